/*
 * Tests FileSystem helpers and the file streams inside a temporary directory: creating parent
 * directories, touching files, atomic writes and replacements, refusing FIFOs and folders where
 * regular files are expected, executable checks and last path components. Failures are checked by
 * error domain, code and description. After a failed atomic write or replacement, the tests also
 * check that the old content is still in place and no temporary file is left in the directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <functional>

#include "loomkit/io/FileInputStream.h"
#include "loomkit/io/FileOutputStream.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/io/Streams.h"
#include "loomkit/plist/DictNode.h"
#include "loomkit/shared/FlockFile.h"
#include "loomkit/shared/Format.h"
#include "tests/support/TestSupport.h"

using loomkit::Error;
using loomkit::FileSystem;

TEST(FileSystemTest, EnsureParentPathExists) {
  fotello::test::TempDir dir;
  ASSERT_TRUE(FileSystem::ensureParentPathExistsForPath(dir.file("a/b/c/file")));
  EXPECT_TRUE(FileSystem::isDirectory(dir.file("a/b/c")));
  EXPECT_TRUE(FileSystem::ensureParentPathExistsForPath(dir.file("a/b/c/other")));  // already there

  fotello::test::writeFile(dir.file("plain"), "x");
  Error error;
  // When the direct parent exists as a file, the helper reports it in FileErrorDomain with -1 and
  // names that parent's path.
  EXPECT_FALSE(FileSystem::ensureParentPathExistsForPath(dir.file("plain/file"), &error));
  EXPECT_TRUE(error.is("FileErrorDomain", -1));
  EXPECT_EQ(error.description(), "parent path " + dir.file("plain") + " exists and is not a directory");

  // A file in the way further up, or a dangling link in the parent's place, fails with the
  // system's error.
  EXPECT_FALSE(FileSystem::ensureParentPathExistsForPath(dir.file("plain/sub/file"), &error));
  EXPECT_TRUE(error.is(loomkit::kUnixErrorDomain, ENOTDIR)) << error.text();
  // "nowhere" is a relative target that does not exist, so the link dangles while its name is
  // taken; the helper then fails with EEXIST.
  ASSERT_EQ(::symlink("nowhere", dir.file("dangling").c_str()), 0);
  EXPECT_FALSE(FileSystem::ensureParentPathExistsForPath(dir.file("dangling/file"), &error));
  EXPECT_TRUE(error.is(loomkit::kUnixErrorDomain, EEXIST)) << error.text();
}

TEST(FileSystemTest, TouchCreatesOrRefreshes) {
  fotello::test::TempDir dir;
  std::string path = dir.file("flag");
  ASSERT_TRUE(FileSystem::touchFileAtPath(path));
  EXPECT_EQ(fotello::test::readFile(path), "");

  fotello::test::writeFile(path, "keep");
  // Both times are set to 1000 seconds after the epoch. An mtime at or after `before` then shows
  // the touch refreshed it, a zero nanosecond part shows whole seconds were set, and the kept text
  // shows the touch does not truncate.
  struct timeval old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimes(path.c_str(), old), 0);
  time_t before = std::time(nullptr);
  ASSERT_TRUE(FileSystem::touchFileAtPath(path));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_GE(st.st_mtime, before);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);  // whole seconds
  EXPECT_EQ(fotello::test::readFile(path), "keep");

  Error error;
  EXPECT_FALSE(FileSystem::touchFileAtPath(dir.file("no/such/dir/flag"), &error));
  // The description is the system's text alone, without the path.
  EXPECT_EQ(error.description(), loomkit::systemErrorText(ENOENT));
}

TEST(FileSystemTest, WriteFileAtomicallyReplacesTheFile) {
  fotello::test::TempDir dir;
  std::string path = dir.file("config.plist");
  fotello::test::writeFile(path, "old");
  // 12 is the length of "new contents".
  ASSERT_TRUE(FileSystem::writeFileAtomically(path, "new contents", 12));
  EXPECT_EQ(fotello::test::readFile(path), "new contents");

  Error error;
  std::string blocked = dir.file("config.plist/inside");
  EXPECT_FALSE(FileSystem::writeFileAtomically(blocked, "x", 1, &error));
  // The temporary name is the target with ".XXXXXX" appended, made by mkstemp next to the target.
  // With a regular file in the parent's place, mkstemp fails with ENOTDIR.
  EXPECT_EQ(error.description(), "mkstemp(" + blocked + ".XXXXXX): " + loomkit::systemErrorText(ENOTDIR));

  // A directory in the target's place makes the rename fail; the temporary file goes away.
  fotello::test::LogCapture log(loomkit::Log::kError);
  std::string occupied = dir.file("occupied");
  fotello::test::writeFile(occupied + "/child", "");
  EXPECT_FALSE(FileSystem::writeFileAtomically(occupied, "x", 1, &error));
  EXPECT_TRUE(error.is(loomkit::kUnixErrorDomain, EISDIR)) << error.text();
  // The failing call is the rename of the temporary file, whose name starts with the target's path
  // and a dot.
  EXPECT_EQ(error.description().rfind("rename(" + occupied + ".", 0), 0u) << error.description();
  EXPECT_TRUE(log.contains("error transferring bytes to " + occupied));
  EXPECT_EQ(fotello::test::readFile(dir.file("config.plist")), "new contents");
  // Only config.plist and occupied remain, so the temporary file was removed after the rename
  // failed.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);  // config.plist and occupied
}

TEST(FileSystemTest, ReplaceFileAtomicallyGivesTheModeAndKeepsTheOldFileWhenTheFillFails) {
  fotello::test::TempDir dir;
  const std::string path = dir.file("set.dat");
  // Makes a fill function that writes text to whatever stream it is given. The inner lambda holds
  // its own copy of text, so it outlives the argument.
  auto writes = [](const std::string& text) {
    return [text](loomkit::OutputStream& out, Error* e) { return loomkit::Streams::writeFully(out, text.data(), text.size(), e); };
  };
  // Later passes replace a file that already has the previous mode, so each check shows the new
  // mode is applied rather than kept.
  for (uint32_t mode : {0600u, 0644u, 0666u}) {  // the umask narrows none of them
    Error error;
    uint64_t written = 0;
    ASSERT_TRUE(FileSystem::replaceFileAtomically(path, writes("new"), &written, &error, mode)) << error.text();
    EXPECT_EQ(written, 3u);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
  }
  fotello::test::LogCapture log(loomkit::Log::kError);
  Error error;
  // The fill writes 7 bytes and then fails with its own error. The replace must pass that error
  // through unchanged, keep "new" in the file and leave only set.dat in the directory. No byte
  // count is asked for here.
  EXPECT_FALSE(FileSystem::replaceFileAtomically(
      path,
      [](loomkit::OutputStream& out, Error* e) {
        return loomkit::Streams::writeFully(out, "partial", 7, e) && loomkit::setError(e, "TestDomain", 1, "gave up");
      },
      nullptr, &error, 0644));
  EXPECT_EQ(error, Error("TestDomain", 1, "gave up"));
  EXPECT_EQ(fotello::test::readFile(path), "new");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
  EXPECT_TRUE(log.contains("error transferring bytes to " + path));
}

// Each case points a call at a FIFO with nothing at the other end; returnsWithoutOtherEnd fails
// the case if the call blocks. Readers are refused with EINVAL and a message naming the file, the
// writer gets ENXIO with the system's text, and the lock succeeds.
TEST(FileSystemTest, OpeningFilesOfTheLibraryOrDataDirectoryNeverWaitsOnAFIFO) {
  // Nothing writes to the FIFOs: a reader that waits in its open would wait for good.
  fotello::test::TempDir dir;
  const struct {
    const char* what;
    std::function<bool(const std::string& path, Error* error)> use;
    int64_t code;    // 0: succeeds
    bool namesFile;  // the description is "%s is not a regular file", else the system's text
  } cases[] = {
      {"FileInputStream",
       [](const std::string& path, Error* error) {
         char buffer[16];
         return loomkit::FileInputStream(path).read(buffer, sizeof buffer, error) >= 0;
       },
       EINVAL, true},
      {"DictNode::dictNodeWithContentsOfXMLFile",
       [](const std::string& path, Error* error) {
         return loomkit::DictNode::dictNodeWithContentsOfXMLFile(path, error) != nullptr;
       },
       EINVAL, true},
      // Writers of the data directory's files (logs, digest sets) find no reader.
      {"FileOutputStream",
       [](const std::string& path, Error* error) {
         return loomkit::FileOutputStream(path, true).write("x", 1, error) == 1;
       },
       ENXIO, false},
      // A lock file only needs an inode to lock, which a FIFO has.
      {"FlockFile::acquire",
       [](const std::string& path, Error* error) { return loomkit::FlockFile::acquire(path, error); }, 0, false},
  };
  for (const auto& c : cases) {
    // &c - cases is the index of the case, which gives each case its own FIFO name.
    const std::string fifo = dir.file(std::string("fifo-") + std::to_string(&c - cases));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Error error;
    bool ok = false;
    EXPECT_TRUE(fotello::test::returnsWithoutOtherEnd(fifo, [&] { ok = c.use(fifo, &error); }))
        << c.what << " waited on the FIFO";
    if (c.code == 0) {
      EXPECT_TRUE(ok) << c.what << ": " << error.text();
    } else {
      EXPECT_FALSE(ok) << c.what;
      EXPECT_TRUE(error.is(loomkit::kUnixErrorDomain, c.code)) << c.what << ": " << error.text();
      EXPECT_EQ(error.description(), c.namesFile ? fifo + " is not a regular file" : loomkit::systemErrorText(c.code))
          << c.what;
    }
  }

  // A folder fails the same way, with its own code.
  Error error;
  char buffer[16];
  // A folder read returns -1 with EISDIR and the same "is not a regular file" wording as the FIFO
  // readers.
  EXPECT_EQ(loomkit::FileInputStream(dir.path()).read(buffer, sizeof buffer, &error), -1);
  EXPECT_TRUE(error.is(loomkit::kUnixErrorDomain, EISDIR)) << error.text();
  EXPECT_EQ(error.description(), dir.path() + " is not a regular file");
}

// What may be started as one of our programs: a regular file with an execute bit, links followed;
// a folder that may be entered is not one.
TEST(FileSystemTest, IsExecutableFile) {
  // The link resolves to tool, and so counts. The folder has execute bits but is not a regular
  // file. A missing path and an empty path both give false.
  fotello::test::TempDir dir;
  fotello::test::writeFile(dir.file("tool"), "#!/bin/sh\n");
  ASSERT_EQ(::chmod(dir.file("tool").c_str(), 0755), 0);
  fotello::test::writeFile(dir.file("text"), "not a program\n");
  ASSERT_EQ(::chmod(dir.file("text").c_str(), 0644), 0);
  std::filesystem::create_directories(dir.file("folder"));
  ASSERT_EQ(::symlink(dir.file("tool").c_str(), dir.file("link").c_str()), 0);
  struct Case {
    std::string path;
    bool executable;
  };
  const Case cases[] = {
      {dir.file("tool"), true}, {dir.file("link"), true},     {dir.file("text"), false},
      {dir.file("folder"), false}, {dir.file("missing"), false}, {"", false},
  };
  // The path is printed with a failure, so a failing case can be identified.
  for (const Case& c : cases) EXPECT_EQ(FileSystem::isExecutableFile(c.path), c.executable) << c.path;
}

// A peer's original path names the downloaded file: its last component, whatever the slashes.
TEST(FileSystemTest, LastPathComponent) {
  // A trailing slash is skipped, so "rolls/Summer/" gives "Summer". Repeated slashes act as one.
  // The root and the empty path give an empty component.
  const std::pair<const char*, const char*> cases[] = {
      {"/Users/ann/Pictures/IMG_0001.JPG", "IMG_0001.JPG"},
      {"IMG_0001.JPG", "IMG_0001.JPG"},
      {"rolls/Summer/", "Summer"},
      {"a//b.jpg", "b.jpg"},
      {"/", ""},
      {"", ""},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(loomkit::FileSystem::lastPathComponent(path), expected) << path;
  }
}
