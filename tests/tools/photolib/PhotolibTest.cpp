// photolib run as a process, as the other programs and users run it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "loomkit/plist/DictNode.h"
#include "loomkit/plist/PListDocumentReader.h"
#include "loomkit/shared/Format.h"
#include "protocol/Defaults.h"
#include "tests/protocol/PhotolibRun.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/photolib/TestJpeg.h"

using fotello::test::ChildProcess;
using fotello::test::jpegFile;
using fotello::test::jpegShape;
using fotello::test::JpegShape;
using fotello::test::readFile;
using fotello::test::TempDir;
using fotello::test::writeFile;
using loomkit::DictNode;

namespace {

// The index stores dates as seconds since 2001-01-01, so expected dates subtract this from Unix
// times.
constexpr double kReferenceDate = 978307200;  // 2001-01-01 in Unix time

struct Result {
  int status = -1;
  std::string output;
};

// A scratch folder with the tool's preferences in it; dates are read in UTC.
class Photolib {
 public:
  Result run(std::vector<std::string> args) const {
    args.insert(args.begin(), fotello::test::programPath("photolib"));
    return runArgv(args);
  }
  // Runs the tool with files limited to limitBytes (writing past it fails with EFBIG).
  Result runWithFileSizeLimit(int limitBytes, const std::vector<std::string>& args) const {
    // In bash, ulimit -f counts blocks of 1024 bytes, so 2048 bytes becomes 2. An ignored SIGXFSZ
    // stays ignored across exec, so a write past the limit fails with EFBIG instead of killing the
    // tool. exec "$0" "$@" replaces bash with photolib, whose path is the word after the script,
    // and passes the rest on.
    std::string script = "ulimit -f " + std::to_string(limitBytes / 1024) + "; trap '' XFSZ; exec \"$0\" \"$@\"";
    std::vector<std::string> argv = {"/bin/bash", "-c", script, fotello::test::programPath("photolib")};
    argv.insert(argv.end(), args.begin(), args.end());
    return runArgv(argv);
  }
  // Runs the tool with its address space limited to limitBytes (an allocation past it fails). An
  // address or thread sanitizer reserves terabytes of address space for its own books, so with
  // one the tool runs unlimited.
  Result runWithMemoryLimit(long long limitBytes, const std::vector<std::string>& args) const {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // With a sanitizer the limit is dropped to 0, which the next line turns into "unlimited".
    limitBytes = 0;
#endif
    // ulimit -v counts kilobytes: 512 MiB becomes 524288.
    std::string limit = limitBytes > 0 ? std::to_string(limitBytes / 1024) : "unlimited";
    std::string script = "ulimit -v " + limit + "; exec \"$0\" \"$@\"";
    std::vector<std::string> argv = {"/bin/bash", "-c", script, fotello::test::programPath("photolib")};
    argv.insert(argv.end(), args.begin(), args.end());
    return runArgv(argv);
  }
  Result runArgv(const std::vector<std::string>& args) const {
    // TZ=UTC makes the EXIF dates, which carry no zone, and the modification times come out as the
    // expected seconds. The private XDG_CONFIG_HOME keeps the current-library preference inside
    // this test's folder.
    ChildProcess child(args, {{"XDG_CONFIG_HOME", dir_.file("config")}, {"TZ", "UTC"}});
    std::optional<int> status = child.wait(std::chrono::seconds(60));
    EXPECT_TRUE(status) << "photolib did not finish";
    return {status.value_or(-1), child.output()};
  }
  // Paths are resolved the same way the tool's output and index paths are, so that they compare
  // equal.
  std::string file(const std::string& name) const { return std::filesystem::weakly_canonical(dir_.file(name)); }
  std::string config() const { return dir_.file("config"); }

  // A new library holding the given folder's photos.
  std::string libraryWith(const std::string& folder) const {
    // Always the folder "Lib", so it is meant to be called once per Photolib. Failures are
    // reported with EXPECT and do not stop the caller.
    std::string library = file("Lib");
    EXPECT_EQ(run({"create", library}).status, 0);
    Result r = run({"import", library, folder});
    EXPECT_EQ(r.status, 0) << r.output;
    return library;
  }

 private:
  TempDir dir_;
};

// Parses the library's AlbumData.xml; returns null and records the parse error when it cannot be
// read.
std::unique_ptr<DictNode> index(const std::string& library) {
  loomkit::Error error;
  auto root = loomkit::PListDocumentReader::dictNodeWithContentsOfFile(library + "/AlbumData.xml", &error);
  EXPECT_TRUE(root) << error.text();
  return root;
}

// The photos are a dictionary keyed by photo key.
const DictNode* photos(const DictNode& root) { return root.dictNodeForKey("Master Image List"); }

std::optional<std::string> text(const DictNode& dict, const char* key) {
  const loomkit::StringNode* node = dict.stringNodeForKey(key);
  // nullopt both when the key is absent and when its value is not a string.
  return node ? node->stringValue() : std::nullopt;
}

double real(const DictNode& dict, const char* key) {
  const loomkit::RealNode* node = dict.realNodeForKey(key);
  // -1 marks a missing value.
  return node ? node->doubleValue() : -1;
}

// Linear search for the first photo with this caption; import uses the file name's stem as the
// caption, as the tests show. Null when none matches.
const DictNode* photoWithCaption(const DictNode& root, const std::string& caption) {
  for (const loomkit::PListNode* value : photos(root)->values()) {
    const auto* dict = dynamic_cast<const DictNode*>(value);
    if (dict && text(*dict, "Caption") == caption) return dict;
  }
  return nullptr;
}

std::vector<std::string> keyList(const DictNode& dict) {
  std::vector<std::string> keys;
  if (const loomkit::ArrayNode* list = dict.arrayNodeForKey("KeyList")) {
    // Each entry of KeyList is dereferenced as a string; a missing list gives an empty vector.
    for (size_t i = 0; i < list->size(); ++i) keys.push_back(*list->stringNodeAtIndex(i)->stringValue());
  }
  return keys;
}

std::set<std::string> tree(const std::string& dir) {
  std::set<std::string> paths;
  // Directories are included too, so an extra empty folder also changes the set.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) paths.insert(entry.path().string());
  return paths;
}

void setModificationTime(const std::string& path, time_t when) {
  // Access and modification times are both set to the same value.
  struct timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

// Every file below dir with its contents, by path relative to dir.
std::map<std::string, std::string> filesBelow(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    // Only regular files, keyed by their path relative to dir, so two trees compare by name and
    // contents.
    if (entry.is_regular_file()) files[entry.path().lexically_relative(dir).string()] = readFile(entry.path().string());
  }
  return files;
}

// A file that is renamed keeps its inode, and a copy gets a new one.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// A whole JPEG file: the start-of-image marker first and the end-of-image marker last.
bool isWholeJpeg(const std::string& path) {
  std::string bytes = readFile(path);
  // More than 4 bytes, starting with the start-of-image marker and ending with the end-of-image
  // marker; a file cut off midway fails the last check.
  return bytes.size() > 4 && bytes.starts_with("\xFF\xD8") && bytes.ends_with("\xFF\xD9");
}

// The thumbnail paths the index names, by caption.
std::map<std::string, std::string> thumbnailsOf(const std::string& library) {
  std::map<std::string, std::string> thumbs;
  auto root = index(library);
  for (const loomkit::PListNode* value : photos(*root)->values()) {
    const auto* dict = dynamic_cast<const DictNode*>(value);
    // Photos without ThumbPath are left out; a photo without a caption is keyed by the empty
    // string.
    if (auto thumb = text(*dict, "ThumbPath")) thumbs[text(*dict, "Caption").value_or("")] = *thumb;
  }
  return thumbs;
}

// Waits up to 60 s for every file to exist.
bool appear(const std::vector<std::string>& paths) {
  // Polls every 20 ms until every path exists, or until the 60 seconds are up.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (std::all_of(paths.begin(), paths.end(), [](const std::string& p) { return fotello::test::fileExists(p); }))
      return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Holds one byte of the library's thumbnail lock, as a thumbnail run does, while alive.
class ThumbnailLockByte {
 public:
  ThumbnailLockByte(const std::string& library, off_t byte) {
    // O_CLOEXEC keeps the lock out of any child this test starts, so it lasts only as long as this
    // object's descriptor.
    fd_ = ::open((library + "/photolib-thumbnails.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    // F_OFD_SETLK does not block: held is true only if the byte was free. Open-file-description
    // locks conflict with other opens even in this same process, which lets the test stand in for
    // a thumbnail run. The tests treat byte 0 as a run in progress and byte 1 as a run waiting its
    // turn.
    held_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
  }
  ~ThumbnailLockByte() { release(); }
  bool held() const { return held_; }
  // Closing the descriptor drops the lock; held() still reports whether it was taken. Release is
  // idempotent, so the destructor may call it again.
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// .part- files are thumbnails still being written; the tests use their absence to show that no
// unfinished file is left behind.
std::vector<std::string> partsIn(const std::string& folder) {
  std::vector<std::string> parts;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".part-")) parts.push_back(entry.path().string());
  }
  return parts;
}

}  // namespace

TEST(PhotolibTest, ImportCopiesPhotosIntoOneRollPerFolder) {
  Photolib photolib;
  const std::string src = photolib.file("Holiday");
  writeFile(src + "/a.jpg", jpegFile(800, 600, "2020:05:17 10:30:00"));
  writeFile(src + "/broken.jpg", "not a JPEG at all");
  writeFile(src + "/empty.mov", "");
  writeFile(src + "/notes.txt", "not a photo");
  writeFile(src + "/Day 2/b.jpg", jpegFile(300, 600));
  // b.jpg has no EXIF date, so its modification time becomes its date.
  setModificationTime(src + "/Day 2/b.jpg", 1609459200);  // 2021-01-01 00:00:00 UTC
  writeFile(src + "/Day 2/c.png", fotello::test::pngFile(40, 20));
  writeFile(src + "/Empty/readme.txt", "no photos here");
  const std::string library = photolib.file("Lib");
  ASSERT_EQ(photolib.run({"create", library}).status, 0);

  // Warnings about each skipped file come before the summary, so find is used rather than a
  // whole-output comparison.
  Result r = photolib.run({"import", library, src});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("imported 3 photos in 2 rolls into " + library +
                          "\nskipped 2 files that could not be read\nskipped 2 files that are not photos or videos\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("photolib: " + src + "/broken.jpg is not a JPEG image: "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("photolib: " + src + "/empty.mov is an empty file; skipped"), std::string::npos) << r.output;

  auto root = index(library);
  ASSERT_TRUE(root);
  // The index carries the application version that the tool's --version prints.
  EXPECT_EQ(text(*root, "Application Version"), "9.4.1");
  ASSERT_EQ(photos(*root)->size(), 3u);

  // Rolls appear in the order the walk met their folders: the top folder first, then Day 2 with
  // two photos.
  const loomkit::ArrayNode* rolls = root->arrayNodeForKey("List of Rolls");
  ASSERT_TRUE(rolls);
  ASSERT_EQ(rolls->size(), 2u);
  EXPECT_EQ(text(*rolls->dictNodeAtIndex(0), "RollName"), "Holiday");
  EXPECT_EQ(keyList(*rolls->dictNodeAtIndex(0)).size(), 1u);
  EXPECT_EQ(text(*rolls->dictNodeAtIndex(1), "RollName"), "Day 2");
  EXPECT_EQ(rolls->dictNodeAtIndex(1)->integerNodeForKey("PhotoCount")->longlongValue(), 2);

  const struct {
    const char* caption;
    const char* source;
    double aspectRatio;
    // For c the date is set to -2, which the check below skips: only a and b have a date worth
    // comparing.
    double date;  // seconds since 2001
    std::optional<JpegShape> thumbnail;
  } expected[] = {
      // The camera's date where EXIF has one, else the file's modification time.
      {"a", "/a.jpg", 800.0 / 600, 1589711400 - kReferenceDate, JpegShape{360, 270, 3}},
      {"b", "/Day 2/b.jpg", 0.5, 1609459200 - kReferenceDate, JpegShape{180, 360, 3}},
      {"c", "/Day 2/c.png", 2.0, -2, std::nullopt},
  };
  // Thumbnails keep the aspect ratio with a long side of 360: 800 x 600 gives 360 x 270 and 300 x
  // 600 gives 180 x 360, both in three components; the PNG gets none.
  for (const auto& e : expected) {
    SCOPED_TRACE(e.caption);
    const DictNode* photo = photoWithCaption(*root, e.caption);
    ASSERT_TRUE(photo);
    std::string copy = text(*photo, "ImagePath").value_or("");
    // rfind from position 0 is a starts-with check: the copy lies inside the library's Originals
    // folder.
    EXPECT_EQ(copy.rfind(library + "/Originals/", 0), 0u) << copy;
    EXPECT_EQ(readFile(copy), readFile(src + e.source));
    EXPECT_NEAR(real(*photo, "Aspect Ratio"), e.aspectRatio, 1e-6);
    if (e.date > 0) {
      EXPECT_NEAR(real(*photo, "DateAsTimerInterval"), e.date, 1e-3);
    }
    // OriginalPath appears only once a photo is edited.
    EXPECT_FALSE(photo->containsKey("OriginalPath"));
    if (e.thumbnail) {
      EXPECT_EQ(jpegShape(text(*photo, "ThumbPath").value_or("")), *e.thumbnail);
    } else {
      EXPECT_FALSE(photo->containsKey("ThumbPath"));
    }
  }

  // The master album holds every photo.
  const DictNode* master = root->arrayNodeForKey("List of Albums")->dictNodeAtIndex(0);
  // The master album comes first in the list of albums and holds all three photos.
  EXPECT_TRUE(master->booleanNodeForKey("Master")->booleanValue());
  EXPECT_EQ(keyList(*master).size(), 3u);
}

// The first library has roll 1, so the next import wants Originals/2; a plain file there makes its
// mkdir fail with "File exists".
TEST(PhotolibTest, ImportThatFailsMidwayLeavesTheLibraryAsItWas) {
  Photolib photolib;
  writeFile(photolib.file("first/a.jpg"), jpegFile(64, 48));
  const std::string library = photolib.libraryWith(photolib.file("first"));
  const std::string indexBefore = readFile(library + "/AlbumData.xml");
  // The next import's roll folder cannot be made: a file stands in its place.
  writeFile(library + "/Originals/2", "in the way");
  // Taken after the blocking file is written, so the comparison expects only that file and nothing
  // else from the failed import.
  const std::set<std::string> before = tree(library);
  writeFile(photolib.file("second/b.jpg"), jpegFile(48, 64));
  writeFile(photolib.file("second/c.jpg"), jpegFile(32, 32));

  Result r = photolib.run({"import", library, photolib.file("second")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("photolib: mkdir(" + library + "/Originals/2): File exists"), std::string::npos) << r.output;
  // The index and the tree are both unchanged: whatever the import wrote before failing is removed
  // again.
  EXPECT_EQ(readFile(library + "/AlbumData.xml"), indexBefore);
  EXPECT_EQ(tree(library), before) << "the files of the failed import are removed again";
}

TEST(PhotolibTest, ALibraryInUseIsRefused) {
  Photolib photolib;
  writeFile(photolib.file("first/a.jpg"), jpegFile(64, 48));
  const std::string library = photolib.libraryWith(photolib.file("first"));
  const std::string indexBefore = readFile(library + "/AlbumData.xml");
  {
    // A second open of the lock file; flock locks belong to the open file, so the tool's own open
    // conflicts with this one.
    int fd = ::open((library + "/photolib.lock").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // The tool names the pid written in the file as the holder.
    ASSERT_EQ(::pwrite(fd, "4242\n", 5, 0), 5);
    Result r = photolib.run({"import", library, photolib.file("first")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("library " + library + " is in use by process 4242"), std::string::npos) << r.output;
    ::close(fd);
  }
  EXPECT_EQ(readFile(library + "/AlbumData.xml"), indexBefore);
  // The holder is gone: the stale pid in the file blocks nothing, and a finished command
  // leaves the file empty.
  EXPECT_EQ(photolib.run({"album", library, "Trip", "1"}).status, 0);
  // The lock, not the pid in the file, decides who holds the library: once the descriptor is
  // closed any command proceeds, and it empties the file when done.
  EXPECT_EQ(readFile(library + "/photolib.lock"), "");
}

// The agent's import and the desktop application's may meet: with --wait, the second one waits
// for the first instead of failing.
TEST(PhotolibTest, ABusyLibraryIsWaitedForWhenAsked) {
  // Two runs: --wait 1 outlasts its wait and fails, then --wait=60 gets the library when the lock
  // is dropped.
  Photolib photolib;
  writeFile(photolib.file("first/a.jpg"), jpegFile(64, 48));
  const std::string library = photolib.libraryWith(photolib.file("first"));
  writeFile(photolib.file("second/b.jpg"), jpegFile(48, 64));
  const std::string waiting = "photolib: waiting for library " + library + ", in use by process 4242\n";
  auto holdLock = [&] {
    // Close-on-exec: a photolib started meanwhile must not hold the lock on through a copy.
    int fd = ::open((library + "/photolib.lock").c_str(), O_RDWR | O_CLOEXEC);
    // EXPECT rather than ASSERT, because a lambda that returns a value cannot use ASSERT.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(::pwrite(fd, "4242\n", 5, 0), 5);
    return fd;
  };

  // Held throughout: it waits, then fails as without --wait.
  int fd = holdLock();
  // The wait is given as a separate word here and after "=" below; both forms are accepted.
  Result r = photolib.run({"import", "--wait", "1", library, photolib.file("second")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, waiting + "photolib: library " + library + " is in use by process 4242\n");

  // Let go while it waits: it imports.
  ChildProcess child({fotello::test::programPath("photolib"), "import", "--wait=60", library, photolib.file("second")},
                     {{"XDG_CONFIG_HOME", photolib.config()}});
  // The lock is only dropped after the child has said it is waiting, so the import is known to go
  // through the wait.
  ASSERT_TRUE(child.waitForOutput(waiting, std::chrono::seconds(30))) << child.output();
  ::close(fd);
  ASSERT_EQ(child.wait(std::chrono::seconds(60)), 0) << child.output();
  // The waiting line is printed once, followed by the normal summary.
  EXPECT_EQ(child.output(), waiting + "imported 1 photo in 1 roll into " + library + "\n");
  EXPECT_EQ(photos(*index(library))->size(), 2u);
}

// Each case gives the full expected output, or an empty string for the help text; every error ends
// with the same hint.
TEST(PhotolibTest, CommandLineErrorsAreNamedAndNeverTakenForPaths) {
  Photolib photolib;
  const std::string library = photolib.file("Lib");
  ASSERT_EQ(photolib.run({"create", library}).status, 0);
  const std::string src = photolib.file("src");
  writeFile(src + "/a.jpg", jpegFile(64, 48));
  // Every usage error gets this hint and exit status 2.
  const std::string hint = "\nrun 'photolib --help' for usage\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string output;  // all of it; empty: the help
  } cases[] = {
      {{"--help"}, 0, ""},
      {{"-h"}, 0, ""},
      {{"create", "--help"}, 0, ""},
      {{"import", library, src, "-h"}, 0, ""},
      {{"import", "--version", library, src}, 0, "9.4.1\n"},
      {{"import", "--mvoe", library, src}, 2, "photolib: unknown option --mvoe" + hint},
      {{"import", "-m", library, src}, 2, "photolib: unknown option -m" + hint},
      {{"create", "-odd"}, 2, "photolib: unknown option -odd" + hint},
      {{"create", "-"}, 2, "photolib: unknown option -" + hint},
      {{"create", "--move", library + "2"}, 2, "photolib: option --move does not apply to create" + hint},
      {{"import", "--move=yes", library, src}, 2, "photolib: option --move takes no value" + hint},
      {{"import", library, src, "--wait"}, 2, "photolib: option --wait needs a value" + hint},
      {{"import", "--wait=soon", library, src}, 2,
       "photolib: --wait takes a number of seconds from 0 to 86400, not 'soon'" + hint},
      {{"import", "--wait", "-1", library, src}, 2,
       "photolib: --wait takes a number of seconds from 0 to 86400, not '-1'" + hint},
      {{"import", "--thumbnails", "soon", library, src}, 2,
       "photolib: --thumbnails takes now or later, not 'soon'" + hint},
      {{"import", library}, 2, "photolib: usage: photolib import LIBRARY FOLDER" + hint},
      {{"current", library}, 2, "photolib: usage: photolib current" + hint},
      {{"--move"}, 2, "photolib: no command given" + hint},
      {{"frobnicate"}, 2, "photolib: unknown command frobnicate" + hint},
  };
  // The tree of the whole scratch folder is compared afterwards, so no case may create or import
  // anything.
  const std::set<std::string> before = tree(photolib.file(""));
  for (const auto& c : cases) {
    std::string command;
    for (const std::string& arg : c.args) command += " " + arg;
    SCOPED_TRACE(command);
    Result r = photolib.run(c.args);
    EXPECT_EQ(r.status, c.status);
    // The help goes to the output with status 0, and its text mentions the exit statuses.
    if (c.output.empty()) {
      EXPECT_TRUE(r.output.starts_with("Usage: photolib COMMAND")) << r.output;
      EXPECT_NE(r.output.find("Exit status:"), std::string::npos);
    } else {
      EXPECT_EQ(r.output, c.output);
    }
  }
  EXPECT_EQ(tree(photolib.file("")), before) << "nothing made, nothing imported";
  // No arguments at all prints the help but exits 2.
  Result bare = photolib.run({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_TRUE(bare.output.starts_with("Usage: photolib COMMAND")) << bare.output;

  // Options stand anywhere, with their value after "=" or as the next word; after "--" every
  // word is an operand, also one that starts with "-".
  const std::string work = photolib.file("work");
  std::filesystem::create_directories(work);
  writeFile(src + "2/b.jpg", jpegFile(48, 64));
  // Options after the operands and before the command, in both value forms. The first run adds
  // a.jpg and the second adds b.jpg, which makes two photos.
  const std::vector<std::vector<std::string>> accepted = {
      {"import", library, src, "--thumbnails", "later", "--wait", "5"},
      {"--wait=5", "import", "--thumbnails=now", library, "--allow-duplicates", src + "2"},
  };
  for (const auto& args : accepted) {
    Result r = photolib.run(args);
    EXPECT_EQ(r.status, 0) << r.output;
  }
  EXPECT_EQ(photos(*index(library))->size(), 2u);
  // $0 is the photolib path and $1 the work folder; after "--", "-odd" is a relative library path,
  // created inside work.
  Result r = photolib.runArgv({"/bin/sh", "-c", "cd \"$1\" && exec \"$0\" create -- -odd", fotello::test::programPath("photolib"), work});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(fotello::test::fileExists(work + "/-odd/AlbumData.xml"));
}

// A photo is the same photo whatever its name or metadata: the photo digest leaves the metadata
// out. The library starts with a.jpg.
TEST(PhotolibTest, PhotosAlreadyInTheLibraryAreSkipped) {
  // The same pixels with and without an EXIF date give different files, so a digest of the whole
  // file would not find the duplicate.
  const std::string a = jpegFile(64, 48), other = jpegFile(48, 64), third = jpegFile(32, 32);
  const std::string aWithDate = jpegFile(64, 48, "2020:05:17 10:30:00");
  ASSERT_NE(a, aWithDate);
  const struct {
    const char* name;
    std::map<std::string, std::string> files;  // in the folder imported
    std::map<std::string, std::string> links;  // in the folder, to files outside it
    std::vector<std::string> options;
    // Set to remove the stored digests from the index, so the tool must find the duplicate without
    // them.
    bool indexWithoutDigests;  // the library's index was written before digests were kept
    size_t added;
    std::string summary;                    // after the first line
    std::set<std::string> leftInFolder;     // with --move
  } cases[] = {
      {"a copy under another name", {{"copy.jpg", a}}, {}, {}, false, 0, "skipped 1 photo already in the library\n",
       {}},
      {"the same image with a date", {{"dated.jpg", aWithDate}}, {}, {}, false, 0,
       "skipped 1 photo already in the library\n", {}},
      {"a link to a copy", {}, {{"linked.jpg", a}}, {}, false, 0, "skipped 1 photo already in the library\n", {}},
      {"an index from before digests", {{"copy.jpg", a}}, {}, {}, true, 0, "skipped 1 photo already in the library\n",
       {}},
      {"two copies of a new photo", {{"x.jpg", other}, {"y/x.jpg", other}}, {}, {}, false, 1,
       "skipped 1 photo already in the library\n", {}},
      {"a new photo, one linked", {{"x.jpg", other}}, {{"linked.jpg", third}}, {}, false, 2, "", {}},
      {"duplicates allowed", {{"copy.jpg", a}, {"x.jpg", other}, {"y.jpg", other}}, {}, {"--allow-duplicates"}, false,
       3, "", {}},
      {"moved: the duplicate stays where it was", {{"copy.jpg", a}, {"x.jpg", other}}, {}, {"--move"}, false, 1,
       "skipped 1 photo already in the library\n", {"copy.jpg"}},
  };
  // Each case gets a fresh library that holds a.jpg.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Photolib photolib;
    writeFile(photolib.file("first/a.jpg"), a);
    const std::string library = photolib.libraryWith(photolib.file("first"));
    if (c.indexWithoutDigests) {
      std::string xml = readFile(library + "/AlbumData.xml");
      const size_t at = xml.find("<key>PhotolibDigest</key>");
      ASSERT_NE(at, std::string::npos);
      // Removes from "<key>PhotolibDigest</key>" through the end of the next "</string>" (9
      // characters), which is the key and its value.
      xml.erase(at, xml.find("</string>", at) + 9 - at);
      writeFile(library + "/AlbumData.xml", xml);
    }
    const std::string folder = photolib.file("incoming");
    std::filesystem::create_directories(folder);
    for (const auto& [name, bytes] : c.files) writeFile(folder + "/" + name, bytes);
    for (const auto& [name, bytes] : c.links) {
      writeFile(photolib.file("elsewhere/" + name), bytes);
      // The links point outside the imported folder; a.jpg reached through a link is still a
      // duplicate.
      std::filesystem::create_symlink(photolib.file("elsewhere/" + name), folder + "/" + name);
    }
    std::vector<std::string> args = {"import", library, folder};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Result r = photolib.run(args);
    ASSERT_EQ(r.status, 0) << r.output;
    // Per-file warnings may come before the summary, so the checks start at "imported ".
    const std::string firstLine = r.output.substr(r.output.find("imported "));
    EXPECT_TRUE(firstLine.starts_with(loomkit::strprintf("imported %zu photo", c.added))) << r.output;
    EXPECT_TRUE(firstLine.ends_with("into " + library + "\n" + c.summary)) << r.output;
    // The library starts with one photo, and the index grows by exactly the number added.
    EXPECT_EQ(photos(*index(library))->size(), 1 + c.added);
    // With --move, imported files leave the folder and duplicates stay in it.
    if (c.options == std::vector<std::string>{"--move"}) {
      std::set<std::string> left;
      for (const auto& [name, bytes] : filesBelow(folder)) left.insert(name);
      EXPECT_EQ(left, c.leftInFolder);
    }
  }
}

TEST(PhotolibTest, AFolderWithoutPhotosIsNoFailure) {
  Photolib photolib;
  const std::string library = photolib.file("Lib");
  ASSERT_EQ(photolib.run({"create", library}).status, 0);
  const std::string folder = photolib.file("docs");
  writeFile(folder + "/notes.txt", "no photos here");
  Result r = photolib.run({"import", library, folder});
  EXPECT_EQ(r.status, 0);
  // A folder without photos is not an error: status 0, with a count of the files skipped.
  EXPECT_EQ(r.output, "no photos found in " + folder + "\nskipped 1 file that is not a photo or video\n");
  std::filesystem::create_directories(photolib.file("empty"));
  r = photolib.run({"import", library, photolib.file("empty")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "no photos found in " + photolib.file("empty") + "\n");
}

// Progress goes to a terminal only (every other test reads the output through a file).
TEST(PhotolibTest, ImportProgressIsShownOnATerminal) {
  Photolib photolib;
  const std::string library = photolib.file("Lib");
  ASSERT_EQ(photolib.run({"create", library}).status, 0);
  writeFile(photolib.file("src/a.jpg"), jpegFile(64, 48));
  writeFile(photolib.file("src/b.jpg"), jpegFile(48, 64));
  int terminal = -1;
  // The child runs on a new terminal, so the tool sees one and draws its progress.
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Unlike the scan test, the child builds its environment after the fork with setenv, then
    // replaces itself with execl.
    const std::string tool = fotello::test::programPath("photolib");
    ::setenv("XDG_CONFIG_HOME", photolib.config().c_str(), 1);
    ::execl(tool.c_str(), tool.c_str(), "import", library.c_str(), photolib.file("src").c_str(), nullptr);
    ::_exit(127);
  }
  std::string output;
  char buffer[4096];
  for (;;) {
    // Retries reads interrupted by a signal; any other failure or end of input stops the loop.
    ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n > 0) output.append(buffer, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR) break;  // EIO once the child is gone
  }
  ::close(terminal);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // A progress line per photo shows on the terminal, and the summary follows it.
  EXPECT_NE(output.find("photolib: imported 1 photo..."), std::string::npos) << output;
  EXPECT_NE(output.find("imported 2 photos in 1 roll into " + library), std::string::npos) << output;
}

TEST(PhotolibTest, AlbumsGrowAndEditsKeepTheOriginal) {
  Photolib photolib;
  writeFile(photolib.file("src/a.jpg"), jpegFile(400, 200));
  writeFile(photolib.file("src/b.png"), fotello::test::pngFile(10, 10));
  const std::string library = photolib.libraryWith(photolib.file("src"));

  // The first album call creates "Trip" with id 2, next to the master album; the second adds photo
  // 2 and keeps photo 1 without counting it twice.
  Result r = photolib.run({"album", library, "Trip", "1"});
  EXPECT_EQ(r.output, "album Trip (id 2): 1 photo\n");
  r = photolib.run({"album", library, "Trip", "1", "2"});
  EXPECT_EQ(r.output, "album Trip (id 2): 2 photos\n");
  const std::string indexBefore = readFile(library + "/AlbumData.xml");
  // An unknown key fails the whole command and leaves the index as it was.
  r = photolib.run({"album", library, "Trip", "9"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "photolib: no photo with key 9\n");
  EXPECT_EQ(readFile(library + "/AlbumData.xml"), indexBefore);

  auto photoOne = [&] {
    auto root = index(library);
    // copyDict gives a dictionary that does not depend on the parsed root, which is dropped when
    // the lambda returns.
    return photos(*root)->dictNodeForKey("1")->copyDict();
  };
  const std::string original = *text(*photoOne(), "ImagePath");
  const std::string thumbnailBefore = readFile(*text(*photoOne(), "ThumbPath"));
  // The edit prints the path of the new file, numbered per photo: 1-1 for the first edit of photo
  // 1.
  r = photolib.run({"edit", library, "1"});
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string firstEdit = library + "/Modified/1-1.jpg";
  EXPECT_EQ(r.output, firstEdit + "\n");
  auto edited = photoOne();
  EXPECT_EQ(text(*edited, "ImagePath"), firstEdit);
  EXPECT_EQ(text(*edited, "OriginalPath"), original);
  // The edit is a full-size copy in one component; its thumbnail is made anew, 360 x 180 for a 400
  // x 200 image.
  EXPECT_EQ(jpegShape(firstEdit), (JpegShape{400, 200, 1})) << "a black and white version, full size";
  JpegShape thumbnail = jpegShape(*text(*edited, "ThumbPath"));
  EXPECT_EQ(std::make_pair(thumbnail.width, thumbnail.height), std::make_pair(360, 180));
  EXPECT_NE(readFile(*text(*edited, "ThumbPath")), thumbnailBefore) << "the thumbnail shows the edit";

  // A second edit replaces the first; the original stays the original.
  ASSERT_EQ(photolib.run({"edit", library, "1"}).status, 0);
  // A second edit is numbered 1-2 and deletes 1-1, while OriginalPath keeps pointing at the
  // original.
  edited = photoOne();
  EXPECT_EQ(text(*edited, "ImagePath"), library + "/Modified/1-2.jpg");
  EXPECT_EQ(text(*edited, "OriginalPath"), original);
  EXPECT_FALSE(fotello::test::fileExists(firstEdit));
  EXPECT_TRUE(fotello::test::fileExists(original));

  // The PNG cannot be edited: only JPEG photos can.
  r = photolib.run({"edit", library, "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "photolib: photo 2 is not a JPEG image; only JPEG photos can be edited\n");
}

TEST(PhotolibTest, OpenCurrentCreateAndVersion) {
  Photolib photolib;
  EXPECT_EQ(photolib.run({"--version"}).output, "9.4.1\n");
  // No library has been opened yet in this scratch preference folder.
  Result r = photolib.run({"current"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "photolib: no current library\n");

  const std::string library = photolib.file("Lib");
  EXPECT_EQ(photolib.run({"create", library}).status, 0);
  // Creating over an existing library is refused, and open on a missing path fails.
  r = photolib.run({"create", library});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "photolib: " + library + " is already a photo library\n");
  EXPECT_EQ(photolib.run({"open", photolib.file("nowhere")}).status, 1);

  EXPECT_EQ(photolib.run({"open", library}).status, 0);
  EXPECT_EQ(photolib.run({"current"}).output, library + "\n");
  // The programs read the same preference.
  fotello::test::ScopedEnv config("XDG_CONFIG_HOME", photolib.config());
  // The library path that open saved is the one Defaults reports in this test process, which reads
  // the same config folder.
  EXPECT_EQ(fotello::Defaults::iPhotoRootDirectory(), library);
  EXPECT_EQ(photolib.run({"frobnicate"}).status, 2);
}

TEST(PhotolibTest, IndexMakesAFolderALibraryInPlace) {
  Photolib photolib;
  const std::string pictures = photolib.file("Pictures");
  writeFile(pictures + "/x.jpg", jpegFile(100, 50));
  writeFile(pictures + "/2019/y.jpg", jpegFile(50, 100));
  const std::set<std::string> before = tree(pictures);

  // index leaves files where they are: ImagePath names the file in place, and each subfolder is a
  // roll.
  Result r = photolib.run({"index", pictures});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "indexed 2 photos in 2 rolls into " + pictures + "\n");
  auto root = index(pictures);
  ASSERT_TRUE(root);
  EXPECT_EQ(text(*photoWithCaption(*root, "x"), "ImagePath"), pictures + "/x.jpg");
  EXPECT_EQ(text(*photoWithCaption(*root, "y"), "ImagePath"), pictures + "/2019/y.jpg");
  // A photo smaller than 360 keeps its size in the thumbnail: 100 x 50 stays 100 x 50.
  EXPECT_EQ(jpegShape(*text(*photoWithCaption(*root, "x"), "ThumbPath")), (JpegShape{100, 50, 3}));
  for (const std::string& path : before) EXPECT_TRUE(fotello::test::fileExists(path)) << "nothing moved: " << path;

  // Indexing again adds only what is new; the tool's own thumbnails are no photos.
  writeFile(pictures + "/2019/z.jpg", jpegFile(50, 50));
  // A second run adds only z.jpg; the thumbnails it wrote in this folder the first time are not
  // taken for photos.
  r = photolib.run({"index", pictures});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "indexed 1 photo in 1 roll into " + pictures + "\n");
  EXPECT_EQ(photos(*index(pictures))->size(), 3u);
}

TEST(PhotolibTest, ImportWithMoveRenamesTheFilesIn) {
  Photolib photolib;
  const std::string src = photolib.file("incoming");
  writeFile(src + "/a.jpg", jpegFile(400, 300));
  writeFile(src + "/Roll/b.png", fotello::test::pngFile(20, 10));
  writeFile(src + "/notes.txt", "not a photo");
  setModificationTime(src + "/Roll/b.png", 1609459200);
  // The inodes are taken before the move, to show the files were renamed rather than copied.
  const ino_t a = inodeOf(src + "/a.jpg"), b = inodeOf(src + "/Roll/b.png");
  const std::string library = photolib.file("Lib");
  ASSERT_EQ(photolib.run({"create", library}).status, 0);

  Result r = photolib.run({"import", "--move", library, src});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "imported 2 photos in 2 rolls into " + library + "\nskipped 1 file that is not a photo or video\n");
  auto root = index(library);
  const std::string movedA = *text(*photoWithCaption(*root, "a"), "ImagePath");
  const std::string movedB = *text(*photoWithCaption(*root, "b"), "ImagePath");
  EXPECT_EQ(inodeOf(movedA), a) << "renamed, not copied";
  EXPECT_EQ(inodeOf(movedB), b);
  // b.png has no EXIF data, so its date comes from the modification time set above.
  EXPECT_NEAR(real(*photoWithCaption(*root, "b"), "DateAsTimerInterval"), 1609459200 - kReferenceDate, 1e-3);
  EXPECT_EQ(jpegShape(*text(*photoWithCaption(*root, "a"), "ThumbPath")), (JpegShape{360, 270, 3}));
  // What is no photo stays behind, for the caller to remove with the folder.
  EXPECT_EQ(filesBelow(src), (std::map<std::string, std::string>{{"notes.txt", "not a photo"}}));
}

TEST(PhotolibTest, MoveThatFailsMidwayPutsEveryFileBack) {
  struct Case {
    const char* name;
    std::function<void(const std::string& library)> breakLibrary;
    int fileSizeLimit;  // bytes; 0 for none
    std::string message;
  };
  // The first case fails while the second roll is being made; the second fails only when the index
  // is written.
  const Case cases[] = {
      // The folder's own files are moved into roll 2; roll 3's folder cannot be made.
      {"second roll", [](const std::string& library) { writeFile(library + "/Originals/3", "in the way"); }, 0,
       "/Originals/3): File exists"},
      // Every file is moved; then the index cannot be written.
      {"index", [](const std::string&) {}, 2048, "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Photolib photolib;
    writeFile(photolib.file("first/x.jpg"), jpegFile(64, 48));
    const std::string library = photolib.libraryWith(photolib.file("first"));
    const std::string src = photolib.file("incoming");
    writeFile(src + "/a.jpg", jpegFile(64, 48));
    writeFile(src + "/b.jpg", jpegFile(48, 64));
    writeFile(src + "/Sub/c.png", fotello::test::pngFile(20, 10));
    // The library holds roll 1, so the folder's own files go to roll 2 and Sub to roll 3.
    c.breakLibrary(library);
    const std::map<std::string, std::string> sourceBefore = filesBelow(src);
    const std::map<std::string, std::string> libraryBefore = filesBelow(library);
    const std::set<std::string> treeBefore = tree(library);

    // --thumbnails=later means no thumbnails are written during the import. Moves within one file
    // system are renames, so in the second case the write that fails is the index.
    std::vector<std::string> args = {"import", "--move", "--thumbnails=later", library, src};
    Result r = c.fileSizeLimit ? photolib.runWithFileSizeLimit(c.fileSizeLimit, args) : photolib.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    // Every file is back in the source folder with its contents, and the library has neither new
    // files nor new folders.
    EXPECT_EQ(filesBelow(src), sourceBefore) << "every file is back in the folder";
    EXPECT_EQ(filesBelow(library), libraryBefore);
    EXPECT_EQ(tree(library), treeBefore);
  }
}

TEST(PhotolibTest, MoveFromAnotherFileSystemCopiesAndRemovesTheSourcesOnlyOnceImported) {
  Photolib photolib;
  const std::string mount = photolib.file("tmpfs");
  std::filesystem::create_directories(mount);
  // Mounting needs privileges; without them the test is skipped, not failed.
  if (::mount("fotello-test", mount.c_str(), "tmpfs", 0, "size=16m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  // A lazy unmount in a destructor, so the mount goes away even when an ASSERT leaves the test
  // early.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount};
  const std::string library = photolib.file("Lib");
  ASSERT_EQ(photolib.run({"create", library}).status, 0);
  const std::string src = mount + "/incoming";
  writeFile(src + "/a.jpg", jpegFile(64, 48));
  writeFile(src + "/b.png", fotello::test::pngFile(20, 10));
  setModificationTime(src + "/b.png", 1609459200);
  const std::map<std::string, std::string> sourceBefore = filesBelow(src);
  // On another file system a rename cannot work, so the tool copies; the sources may only go once
  // the import is complete.
  const std::set<std::string> libraryBefore = tree(library);

  // A failed import leaves the sources, and nothing of them in the library.
  Result r = photolib.runWithFileSizeLimit(2048, {"import", "--move", "--thumbnails=later", library, src});
  // Under the 2048-byte file limit the import fails; the sources are untouched and the library
  // unchanged.
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(filesBelow(src), sourceBefore);
  EXPECT_EQ(tree(library), libraryBefore);

  r = photolib.run({"import", "--move", library, src});
  ASSERT_EQ(r.status, 0) << r.output;
  auto root = index(library);
  EXPECT_EQ(readFile(*text(*photoWithCaption(*root, "a"), "ImagePath")), sourceBefore.at("a.jpg"));
  EXPECT_NEAR(real(*photoWithCaption(*root, "b"), "DateAsTimerInterval"), 1609459200 - kReferenceDate, 1e-3);
  // After a successful import the copied sources are removed, and the folder is left with no
  // files.
  EXPECT_TRUE(filesBelow(src).empty()) << "the copied sources are removed";
}

TEST(PhotolibTest, LeftoversOfAKilledImportNeitherBlockNorMislabelTheNextOne) {
  Photolib photolib;
  writeFile(photolib.file("first/x.jpg"), jpegFile(64, 48));
  const std::string library = photolib.libraryWith(photolib.file("first"));
  // A killed import left its roll folder with a file and the thumbnail of the next key.
  writeFile(library + "/Originals/2/a.jpg", "left over");
  // Photo key 2 and roll 2 are what the next import takes, so these leftovers sit exactly where it
  // will write.
  writeFile(library + "/Thumbnails/2.jpg", "left over");
  writeFile(photolib.file("second/a.jpg"), jpegFile(64, 48));

  // The same photo twice, with --allow-duplicates: once with thumbnails made at once and once
  // moved, giving keys 2 and 3.
  for (const char* mode : {"--thumbnails=now", "--move"}) {
    Result r = photolib.run({"import", mode, "--allow-duplicates", library, photolib.file("second")});
    ASSERT_EQ(r.status, 0) << r.output;
  }
  auto root = index(library);
  const DictNode* second = photos(*root)->dictNodeForKey("2");
  ASSERT_TRUE(second);
  // The leftover a.jpg is kept, and the copy gets a "_2" suffix.
  EXPECT_EQ(text(*second, "ImagePath"), library + "/Originals/2/a_2.jpg");
  // The thumbnail is made from the photo (64 x 48) and does not reuse the leftover file.
  EXPECT_EQ(jpegShape(*text(*second, "ThumbPath")), (JpegShape{64, 48, 3}));
  EXPECT_EQ(readFile(library + "/Originals/2/a.jpg"), "left over") << "nothing is overwritten";
  EXPECT_EQ(photos(*root)->size(), 3u);
}

TEST(PhotolibTest, DeferredThumbnailsFollowWithoutHoldingTheLibrary) {
  Photolib photolib;
  const std::string library = photolib.file("Lib");
  ASSERT_EQ(photolib.run({"create", library}).status, 0);
  writeFile(photolib.file("one/a.jpg"), jpegFile(800, 600));
  writeFile(photolib.file("one/b.png"), fotello::test::pngFile(20, 10));
  writeFile(photolib.file("two/c.jpg"), jpegFile(300, 600));

  // With byte 0 held, the first import starts a run that waits on byte 1; the second finds that
  // byte held and starts none.
  std::vector<std::string> thumbs;
  {
    // A run in progress elsewhere: the imports return at once and one run waits its turn.
    ThumbnailLockByte running(library, 0);
    ASSERT_TRUE(running.held());
    // Both imports return while the thumbnail work is still blocked.
    for (const char* folder : {"one", "two"}) {
      Result r = photolib.run({"import", "--thumbnails=later", library, photolib.file(folder)});
      ASSERT_EQ(r.status, 0) << r.output;
    }
    std::map<std::string, std::string> named = thumbnailsOf(library);
    // The PNG gets no thumbnail, so only a.jpg and c.jpg name one.
    ASSERT_EQ(named.size(), 2u) << "every JPEG photo names its thumbnail at once";
    for (const auto& [caption, path] : named) thumbs.push_back(path);
    // A short pause gives a wrongly started run time to write files before their absence is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (const std::string& thumb : thumbs) EXPECT_FALSE(fotello::test::fileExists(thumb));
    // The empty lock file shows the library is not held while the background run waits.
    EXPECT_EQ(readFile(library + "/photolib.lock"), "") << "the library is not held meanwhile";
    ThumbnailLockByte waiting(library, 1);
    // The background run holds byte 1, so this attempt fails.
    EXPECT_FALSE(waiting.held()) << "one run waits";
  }
  // The waiting run read the index after the second import.
  ASSERT_TRUE(appear(thumbs));
  // When the locks are dropped, the waiting run also makes c's thumbnail: it read the index only
  // after the second import.
  EXPECT_EQ(jpegShape(thumbnailsOf(library).at("a")), (JpegShape{360, 270, 3}));
  EXPECT_EQ(jpegShape(thumbnailsOf(library).at("c")), (JpegShape{180, 360, 3}));
  // A run from the command line waits for the background one and finds nothing left to do.
  Result r = photolib.run({"thumbnails", library});
  // This run waits for the background one and then finds every thumbnail already made.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "made 0 thumbnails in " + library + "\n");
  EXPECT_TRUE(partsIn(library + "/Thumbnails").empty());
}

TEST(PhotolibTest, AThumbnailRunKilledMidwayIsFinishedByTheNextOne) {
  Photolib photolib;
  const std::string library = photolib.file("Lib");
  ASSERT_EQ(photolib.run({"create", library}).status, 0);
  // One 1600 x 1200 image written 40 times, so --allow-duplicates is needed to import them all.
  const std::string jpeg = jpegFile(1600, 1200);
  for (int i = 0; i < 40; ++i) writeFile(photolib.file("src/p" + std::to_string(i) + ".jpg"), jpeg);
  std::vector<std::string> thumbs;
  {
    // With a run waiting already, the import starts none: the command line's run below does the
    // work.
    ThumbnailLockByte running(library, 0), waiting(library, 1);
    // Both bytes are held, so the import starts no background run and no thumbnail is made yet.
    ASSERT_EQ(
        photolib.run({"import", "--thumbnails=later", "--allow-duplicates", library, photolib.file("src")}).status,
        0);
    for (const auto& [caption, path] : thumbnailsOf(library)) thumbs.push_back(path);
    ASSERT_EQ(thumbs.size(), 40u);
    // The part a run that is gone left behind.
    pid_t gone = ::fork();
    // A child that exits at once, once reaped, gives a process id that is no longer running; the
    // .part file named after it stands for a run that is gone.
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    writeFile(library + "/Thumbnails/.part-" + std::to_string(gone) + "-1.jpg", "half");
    running.release();
    waiting.release();
    // Started with both locks free and killed after 150 ms, so it leaves some thumbnails made, and
    // possibly a .part file of its own.
    ChildProcess killed({fotello::test::programPath("photolib"), "thumbnails", library}, {});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    killed.kill(SIGKILL);
    killed.wait(std::chrono::seconds(10));
  }
  Result r = photolib.run({"thumbnails", library});
  ASSERT_EQ(r.status, 0) << r.output;
  // The next run finishes every thumbnail as a whole JPEG and removes every .part file.
  for (const std::string& thumb : thumbs) EXPECT_TRUE(isWholeJpeg(thumb)) << thumb;
  EXPECT_TRUE(partsIn(library + "/Thumbnails").empty());
}

TEST(PhotolibTest, PhotosBeyondTheDecodeBudgetGetAPlaceholderWithinBoundedMemory) {
  // Headers that claim more than their files hold: a decoder of a progressive JPEG keeps the whole
  // image's coefficients (2 bytes per pixel and component), whatever the scale of its output.
  const std::string tiny = jpegFile(16, 16, std::nullopt, false);
  // The frames claim sizes far beyond what the tiny images hold, so only the headers make these
  // photos expensive.
  const std::string tinyProgressive = jpegFile(16, 16, std::nullopt, true);
  const struct {
    const char* name;
    std::string bytes;
    JpegShape thumbnail;
    // A pixel limit of 250 megapixels applies to every image; 20000 x 13000 is 260 million pixels,
    // so the limit is hit even without progressive coding.
    const char* placeholderReason;  // null: a real thumbnail
  } cases[] = {
      // 1.2 GB of coefficients.
      {"claims-20000x20000.jpg",
       fotello::test::withFrameSize(tinyProgressive, 20000, 20000),
       {360, 360, 3},
       "20000 x 20000 pixels is above the limit of 250 megapixels"},
      // Cheap to decode when scaled, but more pixels than any camera makes.
      {"claims-20000x13000.jpg",
       fotello::test::withFrameSize(tiny, 20000, 13000),
       {360, 234, 3},
       "20000 x 13000 pixels is above the limit of 250 megapixels"},
      // Within the pixel limit, but its coefficients take more memory than allowed.
      {"claims-16000x6000.jpg",
       fotello::test::withFrameSize(tinyProgressive, 16000, 6000),
       {360, 135, 3},
       "decoding it takes 275 MiB, above the limit of 256 MiB"},
      // Real photos, one of them progressive, still get their own thumbnails.
      {"photo-4000x3000.jpg", jpegFile(4000, 3000), {360, 270, 3}, nullptr},
      {"progressive-3000x4000.jpg", jpegFile(3000, 4000, std::nullopt, true), {270, 360, 3}, nullptr},
  };
  // The placeholders keep the claimed aspect ratio: 20000 x 13000 gives 360 x 234 and 16000 x 6000
  // gives 360 x 135.
  Photolib photolib;
  const std::string library = photolib.file("Lib");
  ASSERT_EQ(photolib.run({"create", library}).status, 0);
  for (const auto& c : cases) writeFile(photolib.file(std::string("src/") + c.name), c.bytes);
  {
    // No run in the background: the one below, with its memory limited, makes them all. The
    // claims made of the same tiny image are one photo to the digest, which leaves headers out.
    ThumbnailLockByte running(library, 0), waiting(library, 1);
    // Both lock bytes are held, so the import starts no background thumbnail run.
    Result r = photolib.run({"import", "--thumbnails=later", "--allow-duplicates", library, photolib.file("src")});
    ASSERT_EQ(r.status, 0) << r.output;
  }
  // The thumbnail run gets 512 MiB of address space, which is below what the claimed images would
  // need if they were decoded.
  Result r = photolib.runWithMemoryLimit(512LL << 20, {"thumbnails", library});
  ASSERT_EQ(r.status, 0) << r.output;
  // Placeholders count as made: 5 thumbnails for the 5 photos.
  EXPECT_NE(r.output.find("made 5 thumbnails in " + library), std::string::npos) << r.output;
  auto root = index(library);
  for (const auto& c : cases) {
    // Captions are file names without their extension, which is how each case finds its photo.
    const DictNode* photo = photoWithCaption(*root, std::filesystem::path(c.name).stem().string());
    ASSERT_TRUE(photo) << c.name;
    const std::string source = text(*photo, "ImagePath").value_or("");
    // For a real photo the reason is empty, so this prefix must not appear anywhere in the output.
    const std::string placeholderLine = "photolib: placeholder thumbnail for " + source +
                                        ": cannot make a thumbnail of " + source + ": " +
                                        (c.placeholderReason ? c.placeholderReason : "");
    const bool saysPlaceholder = r.output.find(placeholderLine) != std::string::npos;
    EXPECT_EQ(saysPlaceholder, c.placeholderReason != nullptr) << c.name << "\n" << r.output;
    EXPECT_EQ(jpegShape(text(*photo, "ThumbPath").value_or("")), c.thumbnail) << c.name;
  }
  // Each photo has its thumbnail now, so no later run tries them again.
  r = photolib.runWithMemoryLimit(512LL << 20, {"thumbnails", library});
  // A placeholder is a thumbnail like any other, so a second run has nothing left to do.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "made 0 thumbnails in " + library + "\n");

  // The edit, which decodes at full size, refuses the same photo with the same reason.
  std::string key;
  // Keys come from import order, so the photo is looked up by its caption.
  for (const std::string& k : photos(*root)->orderedKeySet()) {
    if (text(*photos(*root)->dictNodeForKey(k), "Caption") == "claims-20000x20000") key = k;
  }
  ASSERT_FALSE(key.empty());
  const std::string source = text(*photos(*root)->dictNodeForKey(key), "ImagePath").value_or("");
  // Under the same memory limit, the full-size edit is refused with the same pixel-limit reason.
  r = photolib.runWithMemoryLimit(512LL << 20, {"edit", library, key});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "photolib: cannot make a black and white copy of " + source +
                          ": 20000 x 20000 pixels is above the limit of 250 megapixels\n");
  // The failed edit leaves no file in Modified.
  EXPECT_TRUE(std::filesystem::is_empty(library + "/Modified")) << "nothing left of the copy";
}

TEST(PhotolibTest, RemoveTakesPhotosOutOfEveryListAndDeletesTheirFiles) {
  Photolib photolib;
  writeFile(photolib.file("src/a.jpg"), jpegFile(64, 48));
  writeFile(photolib.file("src/b.jpg"), jpegFile(48, 64));
  writeFile(photolib.file("src/day 2/c.jpg"), jpegFile(32, 32));
  const std::string library = photolib.libraryWith(photolib.file("src"));
  ASSERT_EQ(photolib.run({"album", library, "Trip", "1", "2"}).status, 0);
  ASSERT_EQ(photolib.run({"edit", library, "1"}).status, 0);
  // Photo 1 is in the Trip album and has been edited, so it has three files; photo 3 is alone in
  // the second roll.
  auto before = index(library);
  ASSERT_TRUE(before);
  auto filesOf = [&](const DictNode& root, const char* key) {
    std::vector<std::string> files;
    const DictNode* photo = photos(root)->dictNodeForKey(key);
    for (const char* field : {"ImagePath", "OriginalPath", "ThumbPath"}) {
      if (auto path = text(*photo, field)) files.push_back(*path);
    }
    return files;
  };
  const std::vector<std::string> doomed[] = {filesOf(*before, "1"), filesOf(*before, "3")};
  const std::vector<std::string> kept = filesOf(*before, "2");
  // An edited photo has three files: the edited image, the original and the thumbnail.
  ASSERT_EQ(doomed[0].size(), 3u) << "edited, original and thumbnail";

  // One unknown key refuses the whole command.
  const std::string indexBefore = readFile(library + "/AlbumData.xml");
  const std::set<std::string> treeBefore = tree(library);
  // One unknown key refuses the whole command: the index and the file tree are unchanged.
  Result r = photolib.run({"remove", library, "1", "9"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "photolib: no photo with key 9\n");
  EXPECT_EQ(readFile(library + "/AlbumData.xml"), indexBefore);
  EXPECT_EQ(tree(library), treeBefore);

  // A key given twice counts once: "3 1 3" removes 2 photos.
  r = photolib.run({"remove", library, "3", "1", "3"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "removed 2 photos from " + library + "\n");
  auto after = index(library);
  ASSERT_TRUE(after);
  ASSERT_EQ(photos(*after)->size(), 1u);
  EXPECT_TRUE(photos(*after)->containsKey("2"));
  const loomkit::ArrayNode* albums = after->arrayNodeForKey("List of Albums");
  // Every album, the master album and Trip, is left holding only photo 2, with its count updated.
  for (size_t i = 0; i < albums->size(); ++i) {
    EXPECT_EQ(keyList(*albums->dictNodeAtIndex(i)), std::vector<std::string>{"2"}) << "album " << i;
    EXPECT_EQ(albums->dictNodeAtIndex(i)->integerNodeForKey("PhotoCount")->longlongValue(), 1);
  }
  // A roll left empty stays, so that a later import never takes its id or folder.
  const loomkit::ArrayNode* rolls = after->arrayNodeForKey("List of Rolls");
  ASSERT_EQ(rolls->size(), 2u);
  // The first roll keeps photo 2; the second, now empty, stays in the list with a count of 0.
  EXPECT_EQ(keyList(*rolls->dictNodeAtIndex(0)), std::vector<std::string>{"2"});
  EXPECT_EQ(rolls->dictNodeAtIndex(1)->integerNodeForKey("PhotoCount")->longlongValue(), 0);
  for (const auto& files : doomed) {
    for (const std::string& file : files) EXPECT_FALSE(fotello::test::fileExists(file)) << file;
  }
  for (const std::string& file : kept) EXPECT_TRUE(fotello::test::fileExists(file)) << file;
  writeFile(photolib.file("more/d.jpg"), jpegFile(40, 40));
  // The next import gets roll id 3, because the empty roll still holds id 2.
  ASSERT_EQ(photolib.run({"import", library, photolib.file("more")}).status, 0);
  EXPECT_EQ(index(library)
                ->arrayNodeForKey("List of Rolls")
                ->dictNodeAtIndex(2)
                ->integerNodeForKey("RollID")
                ->longlongValue(),
            3);

  // An index that names a file outside the library does not get it deleted.
  const std::string outside = photolib.file("outside.jpg");
  writeFile(outside, jpegFile(20, 20));
  std::string xml = readFile(library + "/AlbumData.xml");
  // kept[0] is photo 2's ImagePath; the index is rewritten so that it names a file outside the
  // library.
  const std::string ownPath = "<string>" + kept[0] + "</string>";
  ASSERT_NE(xml.find(ownPath), std::string::npos);
  xml.replace(xml.find(ownPath), ownPath.size(), "<string>" + outside + "</string>");
  writeFile(library + "/AlbumData.xml", xml);
  // The photo leaves the index, while the file outside the library is reported and kept.
  r = photolib.run({"remove", library, "2"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("photolib: " + outside + " is outside the library; left alone"), std::string::npos)
      << r.output;
  EXPECT_TRUE(fotello::test::fileExists(outside));
  EXPECT_FALSE(photos(*index(library))->containsKey("2"));
}

// An import killed midway (the agent that ran it stopped with its process group, say) leaves
// copies and thumbnails that no index names, under the roll id and photo keys the next import
// takes again. They must not stop that import, or every later one.
TEST(PhotolibTest, LeftoversOfAKilledImportDoNotBlockTheNextOne) {
  Photolib photolib;
  writeFile(photolib.file("first/a.jpg"), jpegFile(64, 48));
  const std::string library = photolib.libraryWith(photolib.file("first"));
  const std::string source = photolib.file("second");
  writeFile(source + "/b.jpg", jpegFile(120, 60));
  writeFile(source + "/c.jpg", jpegFile(60, 120));
  // A full copy of b.jpg as the roll 2 file, and a thumbnail cut off after 100 bytes for key 2,
  // neither of them named by the index.
  writeFile(library + "/Originals/2/b.jpg", readFile(source + "/b.jpg"));
  writeFile(library + "/Thumbnails/2.jpg", readFile(source + "/b.jpg").substr(0, 100));

  Result r = photolib.run({"import", library, source});
  ASSERT_EQ(r.status, 0) << r.output;
  // Both photos are imported into one roll, and the leftover copy is not taken for a duplicate.
  EXPECT_EQ(r.output, "imported 2 photos in 1 roll into " + library + "\n");
  auto root = index(library);
  ASSERT_TRUE(root);
  for (const char* caption : {"b", "c"}) {
    SCOPED_TRACE(caption);
    const DictNode* photo = photoWithCaption(*root, caption);
    ASSERT_TRUE(photo);
    EXPECT_EQ(readFile(text(*photo, "ImagePath").value_or("")), readFile(source + "/" + caption + ".jpg"));
    const JpegShape thumbnail = jpegShape(text(*photo, "ThumbPath").value_or(""));
    // Width times 1000 divided by height tells each thumbnail apart: b (120 x 60) gives 2000 and c
    // (60 x 120) gives 500, so a reused leftover would show here.
    EXPECT_EQ(thumbnail.width * 1000 / thumbnail.height, caption[0] == 'b' ? 2000 : 500) << "its own thumbnail";
  }
}
