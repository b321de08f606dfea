/*
 * Tests SHA1DatFile, a set of SHA-1 digests stored as 32-byte records (20 digest bytes and 12 zero
 * bytes), and ReceivedDatFile, which appends one record per call. Reads skip a trailing partial
 * record. A save replaces the whole file, and the tests cover both a save and an append that fail
 * part way under a lowered file-size limit. The fixture points FOTELLO_HOME at a temporary
 * directory, which is where the library paths are built.
 */
#include "catalog/SHA1DatFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "catalog/ReceivedDatFile.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/shared/Format.h"
#include "tests/catalog/CatalogFixtures.h"
#include "tests/support/TestSupport.h"

using fotello::ReceivedDatFile;
using fotello::SHA1DatFile;
using fotello::test::fileExists;
using fotello::test::readFile;
using fotello::test::TempDir;
using fotello::test::writeFile;

namespace {

const std::string kA = "00112233445566778899aabbccddeeff00112233";
const std::string kB = "ffeeddccbbaa99887766554433221100ffeeddcc";

// The 32-byte record of a digest text.
std::string record(const std::string& sha1) {
  std::string bytes;
  // Each pair of hex characters becomes one byte, so "00112233…" gives 0x00, 0x11, 0x22 and so on.
  // The 12 zero bytes then pad the 20 digest bytes to 32.
  for (size_t i = 0; i < 40; i += 2) bytes += static_cast<char>(std::stoi(sha1.substr(i, 2), nullptr, 16));
  return bytes + std::string(12, '\0');
}

// n distinct digests, each starting with the byte seed.
SHA1DatFile::SHA1Set digests(int n, int seed) {
  SHA1DatFile::SHA1Set set;
  // For seed 2 and i 399, the digest is "02" + "00018f" + 32 fives, which is 40 hex characters.
  // Six hex digits keep i distinct up to 2^24.
  for (int i = 0; i < n; ++i) set.insert(loomkit::strprintf("%02x%06x", seed, i) + std::string(32, '5'));
  return set;
}

// The names in a directory.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// While alive, a write that would make any file of this process longer than limit bytes fails
// with EFBIG (the limit holds for root too); the signal it raises is ignored.
class ScopedFileSizeLimit {
 public:
  // The old limit is saved first so the destructor can restore it. SIGXFSZ is ignored before the
  // limit drops, because its default action ends the process; only when it is ignored does the
  // write return EFBIG.
  explicit ScopedFileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  // A copy would restore the limit and the handler twice.
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  struct rlimit saved_ {};
  void (*previous_)(int) = SIG_DFL;
};

class SHA1DatFileTest : public ::testing::Test {
 protected:
  TempDir home_;
  // This is declared after home_ because its initializer reads home_.path(). Members are destroyed
  // in reverse order, so the variable is restored before the directory is removed.
  fotello::test::ScopedEnv env_{"FOTELLO_HOME", home_.path()};
  std::string path_ = home_.file("set.dat");
};

}  // namespace

TEST_F(SHA1DatFileTest, WholeRecordsAreReadAndAPartialLastOneIgnored) {
  // Each tail is under 32 bytes, so the files of 64, 70 and 95 bytes all hold two whole records.
  for (size_t tail : {0, 6, 31}) {
    writeFile(path_, record(kA) + record(kB) + std::string(tail, '\x7f'));
    SHA1DatFile file(path_);
    loomkit::Error error;
    ASSERT_TRUE(file.load(&error)) << tail << ": " << error.text();
    EXPECT_EQ(file.allSHA1s(), SHA1DatFile::SHA1Set({kA, kB})) << 64 + tail << " bytes";
  }
  // A file that does not exist loads successfully as an empty set.
  SHA1DatFile missing(home_.file("none.dat"));
  EXPECT_TRUE(missing.load());
  EXPECT_TRUE(missing.allSHA1s().empty());
}

TEST_F(SHA1DatFileTest, SaveRewritesTheSetAndKeepsOnlyRealDigests) {
  writeFile(path_, record(kA) + record(kB));
  SHA1DatFile file(path_);
  ASSERT_TRUE(file.load());
  ASSERT_TRUE(file.save());
  const std::string saved = readFile(path_);
  // Save fixes no record order, so either order passes.
  EXPECT_TRUE(saved == record(kA) + record(kB) || saved == record(kB) + record(kA));

  const std::string upper = "AABBCCDDEEFF00112233445566778899AABBCCDD";
  // Of these five, only the uppercase one is 40 hex characters; it is read back in lowercase. The
  // others are too short, too long, or contain "zz". kA is already in the set and is stored once.
  file.addSHA1s({upper, "abc", kA + "0", std::string(39, 'a'), std::string(38, 'a') + "zz"});
  ASSERT_TRUE(file.save());
  EXPECT_EQ(readFile(path_).size(), 3 * 32u) << "members that are not 40 hex characters are left out";
  SHA1DatFile back(path_);
  ASSERT_TRUE(back.load());
  EXPECT_EQ(back.allSHA1s(), SHA1DatFile::SHA1Set({kA, kB, "aabbccddeeff00112233445566778899aabbccdd"}));
}

TEST_F(SHA1DatFileTest, AnEmptySetWritesNothing) {
  writeFile(path_, record(kA));
  // Saving an empty set neither changes an existing file nor creates a new one.
  EXPECT_TRUE(SHA1DatFile(path_).save());
  EXPECT_EQ(readFile(path_), record(kA)) << "an existing file keeps its content";
  EXPECT_TRUE(SHA1DatFile(home_.file("new.dat")).save());
  EXPECT_FALSE(fileExists(home_.file("new.dat")));

  // A non-empty save into missing directories fails with ENOENT; save does not create parent
  // directories.
  SHA1DatFile noDirectory(home_.file("missing/dir/set.dat"));
  noDirectory.addSHA1s({kA});
  loomkit::Error error;
  EXPECT_FALSE(noDirectory.save(&error));
  EXPECT_EQ(error.code(), ENOENT);
}

TEST_F(SHA1DatFileTest, LibraryFilesLieInTheLibrarysDataDirectory) {
  // Paths are FOTELLO_HOME, then Data.noindex/datfiles, then the library path. A trailing slash on
  // the library path gives the same directory.
  const std::string dir = home_.path() + "/Data.noindex/datfiles/Users/ann/Pictures/iPhoto Library/";
  EXPECT_EQ(SHA1DatFile::libraryDatFile("/Users/ann/Pictures/iPhoto Library").path(), dir + "library_sha1s.dat");
  EXPECT_EQ(SHA1DatFile::ignoredDatFile("/Users/ann/Pictures/iPhoto Library/").path(), dir + "ignored_sha1s.dat");
  EXPECT_EQ(ReceivedDatFile("/Users/ann/Pictures/iPhoto Library").datFilePath(), dir + "received_sha1s.dat");
  // ".." at the root and "." are dropped, so the path stays under datfiles.
  EXPECT_EQ(SHA1DatFile::libraryDatFile("/../../etc/./x").path(),
            home_.path() + "/Data.noindex/datfiles/etc/x/library_sha1s.dat")
      << "no library path leads outside the data directory";
}

TEST_F(SHA1DatFileTest, ReceivedFileAppendsOneRecordPerCall) {
  ReceivedDatFile received("/lib");
  const std::string path = received.datFilePath();
  // A file that does not exist yet reads as an empty set, not as a failure.
  std::optional<std::unordered_set<std::string>> none = received.allSHA1s();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  loomkit::Error error;
  // The parent directory is missing, so this fails whatever the digest.
  EXPECT_FALSE(received.appendSHA1("abc", &error)) << "no directory yet";
  ASSERT_TRUE(loomkit::FileSystem::ensureParentPathExistsForPath(path));
  // Thirty-nine hex characters cannot make 20 bytes.
  EXPECT_FALSE(received.appendSHA1(kA.substr(1), &error));
  EXPECT_EQ(error, loomkit::Error("ReceivedDatFileErrorDomain", -1, "sha1 must be 20 bytes"));
  EXPECT_FALSE(fileExists(path)) << "a bad digest writes nothing";

  // kA is appended twice and kept twice in the file, while allSHA1s returns it once. The uppercase
  // digest is written with kB's bytes.
  ASSERT_TRUE(received.appendSHA1(kA, &error)) << error.text();
  ASSERT_TRUE(received.appendSHA1(kA));
  ASSERT_TRUE(received.appendSHA1("FFEEDDCCBBAA99887766554433221100FFEEDDCC"));
  EXPECT_EQ(readFile(path), record(kA) + record(kA) + record(kB));
  // The 7-byte tail is less than a record and is skipped.
  writeFile(path, readFile(path) + "partial");  // another program's append in progress
  EXPECT_EQ(received.allSHA1s(), std::unordered_set<std::string>({kA, kB}));
}

TEST_F(SHA1DatFileTest, AWriteThatCannotCompleteLeavesTheOldFileAsItWas) {
  const std::string old = record(kA) + record(kB);
  ReceivedDatFile received("/lib");
  ASSERT_TRUE(loomkit::FileSystem::ensureParentPathExistsForPath(received.datFilePath()));
  const struct {
    const char* what;
    std::string path;
    rlim_t limit;  // bytes any file may grow to: the write stops part way
    std::function<bool(const std::string& path, loomkit::Error* error)> write;
  } cases[] = {
      {"a set saved", path_, 100,
       [](const std::string& path, loomkit::Error* error) {
         SHA1DatFile file(path);
         // Ten records are 320 bytes, past the 100-byte limit.
         file.addSHA1s(digests(10, 1));
         return file.save(error);
       }},
      {"a received digest appended", received.datFilePath(), old.size() + 10,
       [](const std::string&, loomkit::Error* error) { return ReceivedDatFile("/lib").appendSHA1(kA, error); }},
  };
  for (const auto& c : cases) {
    writeFile(c.path, old);
    const std::string dir = loomkit::FileSystem::parentPath(c.path);
    // Listing the directory first lets any file the failed write leaves behind show up.
    const std::vector<std::string> before = entries(dir);
    loomkit::Error error;
    {
      // The limit lives in this block only, so it is lifted before the checks and the next case
      // run.
      fotello::test::LogCapture quiet(loomkit::Log::kNone);
      ScopedFileSizeLimit limit(c.limit);
      EXPECT_FALSE(c.write(c.path, &error)) << c.what;
    }
    // The error must be EFBIG in the Unix domain, described as coming from write.
    EXPECT_TRUE(error.is(loomkit::kUnixErrorDomain, EFBIG)) << c.what << ": " << error.text();
    EXPECT_EQ(error.description(), "write: " + loomkit::systemErrorText(EFBIG)) << c.what;
    EXPECT_EQ(readFile(c.path), old) << c.what << ": the old file, byte for byte";
    EXPECT_EQ(entries(dir), before) << c.what << ": nothing left beside it";
  }
}

TEST_F(SHA1DatFileTest, AReaderDuringRepeatedSavesSeesOneWholeSet) {
  // Sets of different sizes, so that a reader of a file being rewritten would see part of one.
  const SHA1DatFile::SHA1Set sets[] = {digests(3, 1), digests(400, 2)};
  SHA1DatFile first(path_);
  first.addSHA1s(sets[0]);
  ASSERT_TRUE(first.save());

  std::atomic<bool> done{false};
  int loads = 0;
  int partial = 0;
  // A load that fails is reported as a failure. A load whose set matches neither saved set counts
  // as partial.
  std::thread reader([&] {
    while (!done.load()) {
      SHA1DatFile file(path_);
      loomkit::Error error;
      if (!file.load(&error)) ADD_FAILURE() << error.text();
      if (file.allSHA1s() != sets[0] && file.allSHA1s() != sets[1]) ++partial;
      ++loads;
    }
  });
  // Even i writes sets[1] and odd i writes sets[0], so the 60 saves alternate between the two
  // sizes.
  for (int i = 0; i < 60; ++i) {
    SHA1DatFile file(path_);
    file.addSHA1s(sets[(i + 1) % 2]);
    loomkit::Error error;
    EXPECT_TRUE(file.save(&error)) << error.text();
  }
  done = true;
  reader.join();
  EXPECT_GT(loads, 0);
  EXPECT_EQ(partial, 0) << "of " << loads << " loads";
  // Repeated saves leave no other file beside set.dat.
  EXPECT_EQ(entries(home_.path()), std::vector<std::string>{"set.dat"});
}

TEST_F(SHA1DatFileTest, AnAppendAfterACutShortOneStartsOnARecordBoundary) {
  ReceivedDatFile received("/lib");
  const std::string path = received.datFilePath();
  ASSERT_TRUE(loomkit::FileSystem::ensureParentPathExistsForPath(path));
  // The partial record must be dropped before the append, so kB starts at byte 32 and a warning
  // gives the size of the cut.
  for (size_t tail : {1, 20, 31}) {
    writeFile(path, record(kA) + record(kA).substr(0, tail));
    fotello::test::LogCapture log(loomkit::Log::kWarn);
    loomkit::Error error;
    ASSERT_TRUE(received.appendSHA1(kB, &error)) << error.text();
    EXPECT_EQ(readFile(path), record(kA) + record(kB)) << tail;
    EXPECT_EQ(received.allSHA1s(), std::unordered_set<std::string>({kA, kB})) << tail;
    EXPECT_TRUE(log.contains(loomkit::strprintf("dropping a partial record of %zu bytes at the end of %s", tail,
                                                path.c_str())));
  }
}
