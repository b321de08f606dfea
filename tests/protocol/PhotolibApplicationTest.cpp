/*
 * Tests PhotolibApplication against a private copy of the built photolib tool. They cover reading
 * and parsing the tool's version, opening a library, importing folders with or without removing
 * them, finding the tool, and the text for files an import did not take. Each test first makes a
 * PrivatePhotolib so that the tool path and preferences point at a temporary copy. An import needs
 * a library opened before it. Results are read back from the library's AlbumData.xml and the file
 * system, and two tests hold the library's lock files to show that imports and thumbnail runs wait
 * instead of failing.
 */
#include "protocol/PhotolibApplication.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "loomkit/plist/DictNode.h"
#include "loomkit/plist/PListDocumentReader.h"
#include "tests/protocol/PhotolibRun.h"
#include "tests/tools/photolib/TestJpeg.h"

using fotello::PhotoApplication;
using fotello::PhotolibApplication;
using fotello::test::PrivatePhotolib;
using fotello::test::writeFile;

namespace {

// Counts the entries under "Master Image List" in the library's AlbumData.xml. A missing index or
// a missing key counts as zero, so a failed import shows up as a wrong count rather than a crash.
size_t photoCount(const std::string& library) {
  auto index = loomkit::PListDocumentReader::dictNodeWithContentsOfFile(library + "/AlbumData.xml");
  const loomkit::DictNode* photos = index ? index->dictNodeForKey("Master Image List") : nullptr;
  return photos ? photos->size() : 0;
}

// Resolves symbolic links and dot segments so paths compare equal to the form currentLibraryPath
// reports; std::filesystem::canonical throws if the path does not exist.
std::string real(const std::string& path) { return std::filesystem::canonical(path).string(); }

}  // namespace

TEST(PhotolibApplicationTest, VersionHasTheMajorNumberNine) {
  PrivatePhotolib photolib;
  PhotolibApplication application;
  loomkit::Error error;
  std::optional<std::string> version = application.version(&error);
  ASSERT_TRUE(version) << error.text();
  EXPECT_EQ(*version, "9.4.1");
  // majorVersion takes the digits before the first dot, here 9 from "9.4.1".
  EXPECT_EQ(PhotoApplication::majorVersion(*version), 9);
}

TEST(PhotolibApplicationTest, MajorVersionIsTheDigitsBeforeTheFirstDot) {
  // "10.0" gives 10 and "7." gives 7, while text with no dot ("9"), a leading non-digit ("v9.1")
  // or empty text gives no number.
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"9.4.1", 9}, {"10.0", 10}, {"7.", 7}, {"9", std::nullopt}, {"v9.1", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [text, major] : cases) EXPECT_EQ(PhotoApplication::majorVersion(text), major) << text;
}

TEST(PhotolibApplicationTest, OpenMakesTheLibraryCurrent) {
  PrivatePhotolib photolib;
  PhotolibApplication application;
  // A new application has no current library until openLibrary succeeds.
  EXPECT_FALSE(application.currentLibraryPath());
  const std::string library = photolib.library("Lib");
  loomkit::Error error;
  ASSERT_TRUE(application.openLibrary(library, &error)) << error.text();
  EXPECT_EQ(application.currentLibraryPath(), real(library));

  // A folder that is no library is refused with the tool's status and message.
  EXPECT_FALSE(application.openLibrary(photolib.file("nothing"), &error));
  EXPECT_TRUE(error.is(fotello::kPhotoApplicationErrorDomain, 1)) << error.text();
  EXPECT_EQ(error.description(), "photolib: " + photolib.file("nothing") + " is not a photo library");
  // The failed open leaves the library opened earlier current.
  EXPECT_EQ(application.currentLibraryPath(), real(library));
}

TEST(PhotolibApplicationTest, ImportsIntoTheCurrentLibraryAndRemovesTheFolderWhenAsked) {
  PrivatePhotolib photolib;
  PhotolibApplication application;
  const std::string library = photolib.library("Lib");
  const std::string kept = photolib.file("kept"), removed = photolib.file("removed");
  writeFile(kept + "/a.png", fotello::test::pngFile(40, 30));
  writeFile(removed + "/b.png", fotello::test::pngFile(30, 40));

  loomkit::Error error;
  // Without an open library the import is refused, and the folder stays even though removal was
  // asked for.
  EXPECT_FALSE(application.importFolder(kept, true, nullptr, &error));
  EXPECT_EQ(error.description(), "no current photo library");
  EXPECT_TRUE(fotello::test::fileExists(kept + "/a.png"));

  ASSERT_TRUE(application.openLibrary(library, &error)) << error.text();
  // The second argument asks for the folder's removal; with false, a.png stays where it was.
  ASSERT_TRUE(application.importFolder(kept, false, nullptr, &error)) << error.text();
  EXPECT_EQ(photoCount(library), 1u);
  EXPECT_TRUE(fotello::test::fileExists(kept + "/a.png"));
  // With true the whole folder is gone afterwards, not only the file that was imported.
  ASSERT_TRUE(application.importFolder(removed, true, nullptr, &error)) << error.text();
  EXPECT_EQ(photoCount(library), 2u);
  EXPECT_FALSE(fotello::test::fileExists(removed));

  // What photolib leaves in a moved folder is named before the folder goes: a name without a
  // known extension, and bytes that are not the image the name promises.
  const std::string mixed = photolib.file("mixed");
  writeFile(mixed + "/c.png", fotello::test::pngFile(20, 20));
  writeFile(mixed + "/Roll/0123456789abcdef0123456789abcdef01234567", fotello::test::pngFile(20, 30));
  writeFile(mixed + "/Roll/d.jpg", "not a JPEG");
  std::vector<std::string> notImported;
  ASSERT_TRUE(application.importFolder(mixed, true, &notImported, &error)) << error.text();
  EXPECT_EQ(photoCount(library), 3u);
  // Sorted so the comparison does not depend on the order in which the names are reported.
  std::sort(notImported.begin(), notImported.end());
  EXPECT_EQ(notImported, (std::vector<std::string>{mixed + "/Roll/0123456789abcdef0123456789abcdef01234567",
                                                   mixed + "/Roll/d.jpg"}));
  // The folder is removed even though some of its files were not taken.
  EXPECT_FALSE(fotello::test::fileExists(mixed));

  // A failed import leaves the folder in place.
  EXPECT_FALSE(application.importFolder(photolib.file("missing"), true, nullptr, &error));
  // A folder that does not exist fails with error code 1.
  EXPECT_EQ(error.code(), 1);
}

TEST(PhotolibApplicationTest, ToolIsTheOverrideElseFoundOnPath) {
  fotello::test::TempDir dir;
  // A stub script with mode 0755 stands in for the tool in a PATH folder; only its path is
  // compared here.
  writeFile(dir.file("bin/photolib"), "#!/bin/sh\n");
  ::chmod(dir.file("bin/photolib").c_str(), 0755);
  {
    fotello::test::ScopedEnv override("FOTELLO_PHOTOLIB", "/opt/elsewhere/photolib");
    // The FOTELLO_PHOTOLIB value is returned as it stands, even though nothing exists at that
    // path.
    EXPECT_EQ(PhotolibApplication::executablePath(), "/opt/elsewhere/photolib");
  }
  fotello::test::ScopedEnv noOverride("FOTELLO_PHOTOLIB", std::nullopt);
  fotello::test::ScopedEnv path("PATH", "/nonexistent:" + dir.file("bin") + ":/usr/bin");
  // With the override unset, the first PATH entry is skipped because it lacks the tool, and the
  // second entry's copy is returned.
  EXPECT_EQ(PhotolibApplication::executablePath(), dir.file("bin/photolib"));
  fotello::test::ScopedEnv emptyPath("PATH", "/nonexistent");
  // When no PATH entry holds the tool there is no path, and version fails with the message checked
  // below.
  EXPECT_FALSE(PhotolibApplication::executablePath());
  loomkit::Error error;
  EXPECT_FALSE(PhotolibApplication().version(&error));
  EXPECT_EQ(error.description(), "photolib was found neither beside this program nor on PATH");
}

TEST(PhotolibApplicationTest, AnImportThatRemovesTheFolderMovesItsFilesInAndLeavesTheThumbnailsBehind) {
  PrivatePhotolib photolib;
  PhotolibApplication application;
  const std::string library = real(photolib.library("Lib"));
  loomkit::Error error;
  ASSERT_TRUE(application.openLibrary(library, &error)) << error.text();
  const std::string folder = photolib.file("download");
  writeFile(folder + "/Roll/a.jpg", fotello::test::jpegFile(640, 480));
  struct stat source {};
  // The source's inode is recorded so a later stat can tell a rename from a copy: a rename keeps
  // the inode, a copy gets a new one.
  ASSERT_EQ(::stat((folder + "/Roll/a.jpg").c_str(), &source), 0);

  // The test holds the thumbnail runs' lock, so the run the import starts waits meanwhile.
  int lockFile = ::open((library + "/photolib-thumbnails.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  struct flock running = {};
  running.l_type = F_WRLCK;
  running.l_whence = SEEK_SET;
  running.l_len = 1;
  // F_OFD_SETLK takes a write lock on the first byte without blocking, so the assertion fails
  // rather than hangs if someone else already holds it.
  ASSERT_EQ(::fcntl(lockFile, F_OFD_SETLK, &running), 0);
  ASSERT_TRUE(application.importFolder(folder, true, nullptr, &error)) << error.text();
  EXPECT_FALSE(fotello::test::fileExists(folder));
  auto index = loomkit::PListDocumentReader::dictNodeWithContentsOfFile(library + "/AlbumData.xml");
  // The photo in this fresh library is looked up under key "1".
  const loomkit::DictNode* photo = index->dictNodeForKey("Master Image List")->dictNodeForKey("1");
  ASSERT_TRUE(photo);
  struct stat moved {};
  ASSERT_EQ(::stat(photo->stringNodeForKey("ImagePath")->stringValue()->c_str(), &moved), 0);
  EXPECT_EQ(moved.st_ino, source.st_ino) << "renamed into the library";
  const std::string thumbnail = *photo->stringNodeForKey("ThumbPath")->stringValue();
  // No thumbnail exists yet, because its run is waiting for the lock the test holds.
  EXPECT_FALSE(fotello::test::fileExists(thumbnail));
  // The thumbnail run waits for the lock the test holds, so it lives all along; a photolib of
  // another test running beside this one may make the answer true for a moment.
  auto notRunningBy = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls every 50 ms for up to 20 seconds, so a moment of true caused by another test's photolib
  // does not fail the check.
  while (application.isRunning() && std::chrono::steady_clock::now() < notRunningBy) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(application.isRunning()) << "a thumbnail run is not the tool running";

  ::close(lockFile);
  // Closing the descriptor drops the lock and lets the waiting run go on; the thumbnail is then
  // polled for every 20 ms, for up to 30 seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fotello::test::fileExists(thumbnail) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The 640 by 480 source gives a 360 by 270 thumbnail with 3 components, keeping the 4:3 shape.
  EXPECT_EQ(fotello::test::jpegShape(thumbnail), (fotello::test::JpegShape{360, 270, 3}));
}

// The agent counts the files left in a moved folder as refused, and pulls only photos the library
// lacks: a photo the library holds already is taken again, not left behind as refused.
TEST(PhotolibApplicationTest, AMovedPhotoTheLibraryHoldsAlreadyIsNotLeftBehind) {
  PrivatePhotolib photolib;
  PhotolibApplication application;
  const std::string library = photolib.library("Lib");
  loomkit::Error error;
  ASSERT_TRUE(application.openLibrary(library, &error)) << error.text();
  // The same bytes are written twice so that the second import meets a photo the library already
  // holds.
  const std::string photo = fotello::test::jpegFile(64, 48);
  writeFile(photolib.file("first/a.jpg"), photo);
  ASSERT_TRUE(application.importFolder(photolib.file("first"), true, nullptr, &error)) << error.text();

  const std::string folder = photolib.file("second");
  writeFile(folder + "/Roll/again.jpg", photo);
  writeFile(folder + "/Roll/broken.jpg", "not a JPEG");
  std::vector<std::string> notImported;
  ASSERT_TRUE(application.importFolder(folder, true, &notImported, &error)) << error.text();
  // Only the broken file is reported; the repeated photo is not among the files left behind.
  EXPECT_EQ(notImported, std::vector<std::string>{folder + "/Roll/broken.jpg"});
  // The repeated photo is taken in as a second entry, so the count is 2.
  EXPECT_EQ(photoCount(library), 2u);
}

TEST(PhotolibApplicationTest, AnImportWaitsForALibraryAnotherCommandIsChanging) {
  PrivatePhotolib photolib;
  PhotolibApplication application;
  const std::string library = photolib.library("Lib");
  loomkit::Error error;
  ASSERT_TRUE(application.openLibrary(library, &error)) << error.text();
  writeFile(photolib.file("in/a.png"), fotello::test::pngFile(40, 30));
  // The test takes photolib.lock exclusively; LOCK_NB makes the assertion fail instead of blocking
  // if another holder has it.
  int lock = ::open((library + "/photolib.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  // Let go once the import is under way: without waiting it would have failed at once.
  std::thread holder([&] {
    // Closing the descriptor after 500 ms releases the flock while the import below is already
    // waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::close(lock);
  });
  EXPECT_TRUE(application.importFolder(photolib.file("in"), false, nullptr, &error)) << error.text();
  // Joined before the count is checked, so the lock holder has finished.
  holder.join();
  EXPECT_EQ(photoCount(library), 1u);
}

// The text both programs give for photos an import left: one name in the singular, at most five.
TEST(PhotolibApplicationTest, NotTakenTextNamesAtMostFivePhotos) {
  // One name takes the singular. The full count is always given, and names beyond the fifth are
  // replaced by "...".
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"a.jpg"}, "photolib did not take 1 photo: a.jpg"},
      {{"a.jpg", "b.png", "c", "d", "e"}, "photolib did not take 5 photos: a.jpg, b.png, c, d, e"},
      {{"a", "b", "c", "d", "e", "f"}, "photolib did not take 6 photos: a, b, c, d, e, ..."},
  };
  for (const auto& [names, expected] : cases) EXPECT_EQ(PhotolibApplication::notTakenText(names), expected);
}
