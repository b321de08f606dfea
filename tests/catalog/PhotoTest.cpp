/*
 * Checks Photo across its uses. It covers setting fields by name, from index values and from plist
 * dictionaries; parsing the key into a number; and clearing the digests when a file path changes.
 * It then covers SHA-1 hashing of the original and edited files, which re-hashes only files whose
 * size or modification time changed, optionally using stamps taken in advance, and the failure
 * text for each kind of file. The last tests cover copying the original's modification time onto
 * another file, the equality rules, and the binary record, which must round-trip exactly and fail
 * on any truncation.
 */
#include "catalog/Photo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <functional>

#include "loomkit/crypto/SHA1Hash.h"
#include "loomkit/plist/PListEntryValues.h"
#include "tests/catalog/CatalogFixtures.h"
#include "tests/support/TestSupport.h"

using fotello::Photo;
using fotello::test::digest;
using fotello::test::LogCapture;
using fotello::test::photoWith;
using fotello::test::TempDir;
using fotello::test::writeFile;

namespace {

// Moves the file's modification time by a second without changing its content.
void touchForward(const std::string& path) {
  // Only the modification time is moved: times[0] keeps the access time as it was, and flags 0
  // means a symbolic link would be followed.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += 1;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Every test gets fresh files: "original bytes" is 14 bytes long and "edited bytes" is 12, which
// are the sizes the tests below expect.
class PhotoFilesTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string original_ = dir_.file("original.jpg");
  std::string edited_ = dir_.file("edited.jpg");
  void SetUp() override {
    writeFile(original_, "original bytes");
    writeFile(edited_, "edited bytes");
  }
  // The digest a direct hash of the file gives, used to check what the photo stored.
  static std::string photoDigest(const std::string& path) { return *loomkit::SHA1Hash::hashPhoto(path); }
};

}  // namespace

TEST(PhotoTest, IndexValuesFillTheFieldsAndDerivedPaths) {
  Photo unedited("12");
  unedited.setString("/lib/Originals/a.jpg", "ImagePath");
  // An empty caption reads back as absent, not as an empty string.
  unedited.setString("", "Caption");
  unedited.setString("x", "Unknown");
  unedited.setReal(1.5, "Aspect Ratio");
  unedited.setReal(100.25, "DateAsTimerInterval");
  unedited.setReal(9, "Rating");
  EXPECT_EQ(unedited.originalPath(), "/lib/Originals/a.jpg");
  EXPECT_EQ(unedited.modifiedPath(), std::nullopt);
  // The file name is the last component of the original path.
  EXPECT_EQ(unedited.originalFileName(), "a.jpg");
  EXPECT_EQ(unedited.caption(), std::nullopt);
  EXPECT_EQ(unedited.aspectRatio(), 1.5);
  EXPECT_EQ(unedited.dateTaken(), 100.25);

  Photo edited("13");
  // Once an OriginalPath is set, ImagePath is read as the edited file: modifiedPath() and
  // imagePath() both return it.
  edited.setString("/lib/Modified/b.jpg", "ImagePath");
  edited.setString("/lib/Originals/b.jpg", "OriginalPath");
  EXPECT_EQ(edited.originalPath(), "/lib/Originals/b.jpg");
  EXPECT_EQ(edited.modifiedPath(), "/lib/Modified/b.jpg");
  EXPECT_EQ(edited.imagePath(), "/lib/Modified/b.jpg");

  // A value taken from the photo itself survives the photo's text moving.
  edited.setString(*edited.originalPath(), "Caption");
  // Each value handed in is a view into the photo's own text, so setString must take its copy
  // before it replaces the old value.
  edited.setString(*edited.caption(), "ThumbPath");
  EXPECT_EQ(edited.caption(), "/lib/Originals/b.jpg");
  EXPECT_EQ(edited.thumbPath(), "/lib/Originals/b.jpg");
}

TEST(PhotoTest, DictionaryValuesReadForOtherKeysAreFoundByName) {
  static constexpr std::string_view keys[] = {"Roll", "Rating", "Caption", "ImagePath", "Aspect Ratio"};
  // The index passed to each put call is the position of its key in the keys array.
  loomkit::PListEntryValues values(keys);
  values.putInteger(0, 7);
  values.putInteger(1, 5);
  values.putString(2, "Lake");
  values.putString(3, "/lib/Originals/a.jpg");
  values.putInteger(4, 2);
  Photo photo("1");
  photo.setFromPlist(values);
  EXPECT_EQ(photo.rollId(), 7u);
  EXPECT_EQ(photo.caption(), "Lake");
  EXPECT_EQ(photo.originalPath(), "/lib/Originals/a.jpg");
  // An integer given for Aspect Ratio reads back as a real, and DateAsTimerInterval, which is
  // missing here, reads as 0.0.
  EXPECT_EQ(photo.aspectRatio(), 2.0);
  EXPECT_EQ(photo.dateTaken(), 0.0);
}

TEST(PhotoTest, KeyNumberIsTheLeadingDecimalValue) {
  const struct {
    const char* key;
    int32_t number;
  } cases[] = {{"123", 123}, {"12ab", 12}, {"abc", 0}, {"", 0}, {"99999999999", INT32_MAX}, {"-7", -7}};
  for (const auto& c : cases) {
    EXPECT_EQ(Photo(c.key).iPhotoKeyNumber(), c.number) << c.key;
    // The same key must give the same number when the photo is read from a record.
    auto in = fotello::test::over(fotello::test::photoRecord(c.key, digest('a'), std::nullopt, "/a"));
    EXPECT_EQ(Photo::initFromStream(*in)->iPhotoKeyNumber(), c.number) << "read back: " << c.key;
  }
}

TEST(PhotoTest, ReplacingAPathClearsTheDigests) {
  const struct {
    const char* field;
    std::optional<std::string_view> first;  // the value before the change
    const char* second;
    bool cleared;
  } cases[] = {
      {"ImagePath", std::nullopt, "/a.jpg", false},    {"ImagePath", "/a.jpg", "/a.jpg", false},
      {"ImagePath", "/a.jpg", "/b.jpg", true},         {"ImagePath", "/a.jpg", "", true},
      {"OriginalPath", std::nullopt, "/o.jpg", false}, {"OriginalPath", "/o.jpg", "/p.jpg", true},
      {"OriginalPath", "/o.jpg", "", true},
  };
  for (const auto& c : cases) {
    const bool image = std::string_view(c.field) == "ImagePath";
    // For ImagePath cases, the image path starts at c.first and there is no original path; for
    // OriginalPath cases, the image is /start.jpg and the original path starts at c.first.
    Photo photo = photoWith("1", digest('a'), digest('b'), image ? c.first : "/start.jpg",
                            image ? std::nullopt : c.first);
    photo.setString(c.second, c.field);
    const std::string name = std::string(c.field) + " " + std::string(c.first.value_or("-")) + " -> " + c.second;
    // Both digests are expected to be gone when a case clears them, and both present when it does
    // not.
    EXPECT_EQ(!photo.originalSHA1(), c.cleared) << name;
    EXPECT_EQ(!photo.modifiedSHA1(), c.cleared) << name;
  }
  Photo photo = photoWith("1", digest('a'), digest('b'));
  photo.setString("/other-thumb.jpg", "ThumbPath");
  photo.setString("new caption", "Caption");
  EXPECT_TRUE(photo.originalSHA1() && photo.modifiedSHA1()) << "only the two file paths clear the digests";
}

TEST_F(PhotoFilesTest, UneditedPhotoHashesItsImageAndHasNoModifiedState) {
  Photo photo("1");
  photo.setString(original_, "ImagePath");
  loomkit::Error error;
  // The error text is printed only if hashing fails.
  ASSERT_TRUE(photo.updateSHA1s(&error)) << error.text();
  EXPECT_EQ(photo.originalSHA1(), photoDigest(original_));
  EXPECT_EQ(photo.originalFileSize(), 14u);
  EXPECT_EQ(photo.modifiedSHA1(), std::nullopt);
  // An unedited photo keeps all of its modified-file state at zero or absent.
  EXPECT_EQ(photo.modifiedFileSize(), 0u);
  EXPECT_EQ(photo.modifiedMtimeSec(), 0);
}

TEST_F(PhotoFilesTest, EditedPhotoHashesBothFilesAndDropsTheEditWhenItGoes) {
  Photo photo("1");
  photo.setString(edited_, "ImagePath");
  photo.setString(original_, "OriginalPath");
  ASSERT_TRUE(photo.updateSHA1s());
  EXPECT_EQ(photo.originalSHA1(), photoDigest(original_));
  EXPECT_EQ(photo.modifiedSHA1(), photoDigest(edited_));
  EXPECT_EQ(photo.modifiedFileSize(), 12u);
  EXPECT_NE(photo.modifiedMtimeSec(), 0);

  // The edit was reverted: the image is the original again and there is no edited file.
  photo.setString(original_, "ImagePath");
  photo.setString("", "OriginalPath");
  ASSERT_TRUE(photo.updateSHA1s());
  EXPECT_EQ(photo.originalSHA1(), photoDigest(original_));
  EXPECT_EQ(photo.modifiedSHA1(), std::nullopt);
  EXPECT_EQ(photo.modifiedFileSize(), 0u);
  EXPECT_EQ(photo.modifiedMtimeSec(), 0);
  EXPECT_EQ(photo.modifiedMtimeNsec(), 0);
}

TEST_F(PhotoFilesTest, RehashesOnlyFilesWhoseStatusChanged) {
  Photo photo("1");
  photo.setString(edited_, "ImagePath");
  photo.setString(original_, "OriginalPath");
  // The capture records messages down to trace level, so the "NOT re-hashing" lines are visible as
  // well as the hashing ones.
  LogCapture log(loomkit::Log::kTrace);
  ASSERT_TRUE(photo.updateSHA1s());
  EXPECT_EQ(log.count("re-hashing original"), 1u);

  log.clear();
  ASSERT_TRUE(photo.updateSHA1s());
  // No DEBUG line means no file was hashed, because size and modification time both still match
  // what was stored.
  EXPECT_FALSE(log.contains("DEBUG")) << "a second run hashes nothing";
  EXPECT_TRUE(log.contains("NOT re-hashing original " + original_));
  EXPECT_TRUE(log.contains("NOT re-hashing modified " + edited_));

  const std::string before = std::string(*photo.originalSHA1());
  const int64_t mtime = photo.originalMtimeSec();
  // Only the modification time changes, and that alone triggers a re-hash; the content is the
  // same, so the digest is too.
  touchForward(original_);
  log.clear();
  ASSERT_TRUE(photo.updateSHA1s());
  EXPECT_TRUE(log.contains("re-hashing original " + original_));
  EXPECT_TRUE(log.contains("NOT re-hashing modified"));
  EXPECT_EQ(photo.originalSHA1(), before) << "same content, same digest";
  EXPECT_EQ(photo.originalMtimeSec(), mtime + 1);

  // "edited again" has the same 12 bytes as "edited bytes", so size alone cannot show the change,
  // and touchForward makes sure the modification time differs even if the rewrite lands on the
  // same timestamp.
  writeFile(edited_, "edited again");  // same size, new content
  touchForward(edited_);
  ASSERT_TRUE(photo.updateSHA1s());
  EXPECT_EQ(photo.modifiedSHA1(), photoDigest(edited_));
}

TEST_F(PhotoFilesTest, StampsTakenAheadSpareOnlyUnchangedFiles) {
  Photo photo("1");
  photo.setString(edited_, "ImagePath");
  photo.setString(original_, "OriginalPath");
  ASSERT_TRUE(photo.updateSHA1s());
  // A copy of the hashed state, used as a baseline for the cases below.
  const Photo hashed = photo;
  auto stampsNow = [&] {
    return Photo::FileStamps{Photo::stampOfFile(original_.c_str()), Photo::stampOfFile(edited_.c_str())};
  };

  // Matching stamps: nothing is looked at again, so even a file gone since its stamp was taken
  // keeps its digest for this scan.
  Photo::FileStamps stamps = stampsNow();
  ASSERT_TRUE(stamps.original && stamps.modified);
  // The edited file is removed after its stamp was taken: since the stamp matches what the photo
  // recorded, the file is not checked again and its digest stays.
  ASSERT_EQ(::unlink(edited_.c_str()), 0);
  LogCapture log(loomkit::Log::kTrace);
  ASSERT_TRUE(photo.updateSHA1s(stamps));
  EXPECT_FALSE(log.contains("DEBUG"));
  EXPECT_TRUE(log.contains("NOT re-hashing modified " + edited_));
  EXPECT_EQ(photo.originalSHA1(), hashed.originalSHA1());
  EXPECT_EQ(photo.modifiedSHA1(), hashed.modifiedSHA1());

  // A stamp that differs, or none, goes the full way: here the missing edit fails it.
  loomkit::Error error;
  // With no stamp for the edited file, the update checks the file itself, finds it gone and fails
  // with ENOENT.
  EXPECT_FALSE(photo.updateSHA1s(Photo::FileStamps{stamps.original, std::nullopt}, &error));
  EXPECT_EQ(error.code(), ENOENT) << error.text();
  // The new content has a different size, so a fresh stamp no longer matches what the baseline
  // copy recorded and the file is hashed again.
  writeFile(edited_, "edited bytes, changed");
  Photo changed = hashed;
  ASSERT_TRUE(changed.updateSHA1s(stampsNow()));
  EXPECT_EQ(changed.modifiedSHA1(), photoDigest(edited_));

  // An original stamped as an empty file is never taken as unchanged.
  Photo empty = hashed;
  Photo::FileStamps emptyStamps = stampsNow();
  writeFile(original_, "");
  // The stamp is made to match the now empty original, so a size of zero does not count as
  // unchanged: the file is checked and fails the empty-file rule.
  emptyStamps.original->size = 0;
  EXPECT_FALSE(empty.updateSHA1s(emptyStamps, &error));
  EXPECT_EQ(error.description(), original_ + " is an empty file");
}

TEST_F(PhotoFilesTest, FailuresLeaveNoDigest) {
  writeFile(dir_.file("empty.jpg"), "");
  Photo empty("1");
  empty.setString(dir_.file("empty.jpg"), "ImagePath");
  loomkit::Error error;
  EXPECT_FALSE(empty.updateSHA1s(&error));
  // An empty original fails with error code -1 in PhotoErrorDomain, and the message names the
  // file.
  EXPECT_EQ(error, loomkit::Error("PhotoErrorDomain", -1, dir_.file("empty.jpg") + " is an empty file"));
  EXPECT_EQ(empty.originalSHA1(), std::nullopt);

  Photo missing("2");
  missing.setString(dir_.file("gone.jpg"), "ImagePath");
  EXPECT_FALSE(missing.updateSHA1s(&error));
  EXPECT_EQ(error.domain(), "UnixErrorDomain");
  EXPECT_EQ(error.code(), ENOENT);
  EXPECT_EQ(error.description(), dir_.file("gone.jpg") + ": No such file or directory");

  Photo noPath("3");
  EXPECT_FALSE(noPath.updateSHA1s(&error));
  // With no ImagePath there is no original path, and the error names the photo by its
  // description().
  EXPECT_EQ(error.description(), "missing originalPath for photo " + noPath.description());

  // The modified file has no empty-file rule, but a missing one fails.
  Photo editGone("4");
  editGone.setString(dir_.file("gone.jpg"), "ImagePath");
  editGone.setString(original_, "OriginalPath");
  EXPECT_FALSE(editGone.updateSHA1s(&error));
  EXPECT_EQ(error.code(), ENOENT);
  // The original is still hashed and kept, even though the whole call fails on the missing edited
  // file.
  EXPECT_EQ(editGone.originalSHA1(), photoDigest(original_));
}

TEST_F(PhotoFilesTest, FilesThatAreNoPlainPhotoFailOrHashByTheirKind) {
  // A file is opened before anything else is known of it: what cannot be opened is told apart by
  // a stat afterwards, so that every kind fails with the same text as a stat first would give.
  const std::string target = dir_.file("target.jpg");
  const std::string emptyTarget = dir_.file("empty-target.jpg");
  writeFile(target, "target bytes");
  writeFile(emptyTarget, "");
  // The links, the folder and the FIFO give each kind of file a path the photo can point at.
  ASSERT_EQ(::symlink(target.c_str(), dir_.file("link.jpg").c_str()), 0);
  ASSERT_EQ(::symlink(emptyTarget.c_str(), dir_.file("empty-link.jpg").c_str()), 0);
  ASSERT_EQ(::symlink(dir_.file("nowhere.jpg").c_str(), dir_.file("dangling.jpg").c_str()), 0);
  ASSERT_EQ(::mkdir(dir_.file("folder.jpg").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(dir_.file("fifo.jpg").c_str(), 0600), 0);
  // The SHA-1 of zero bytes, expected when an empty edited file hashes successfully.
  const std::string emptySHA1 = loomkit::SHA1Hash::hashData("", 0);
  const struct {
    const char* name;
    bool edited;  // the file is the photo's edited one, the original being original_
    int code;     // 0: success
    std::string description;
    std::optional<std::string> digest;  // of the file, on success
  } cases[] = {
      // A symbolic link is never opened, although a stat follows it.
      {"link.jpg", false, ELOOP, "Too many levels of symbolic links", std::nullopt},
      {"empty-link.jpg", false, -1, dir_.file("empty-link.jpg") + " is an empty file", std::nullopt},
      {"dangling.jpg", false, ENOENT, dir_.file("dangling.jpg") + ": No such file or directory", std::nullopt},
      {"folder.jpg", false, EISDIR, "read(" + dir_.file("folder.jpg") + "): Is a directory", std::nullopt},
      // A FIFO is opened without waiting for a writer and is sized 0.
      {"fifo.jpg", false, -1, dir_.file("fifo.jpg") + " is an empty file", std::nullopt},
      // An edited file has no empty-file rule.
      {"fifo.jpg", true, 0, "", emptySHA1},
      {"empty-target.jpg", true, 0, "", emptySHA1},
      {"link.jpg", true, ELOOP, "Too many levels of symbolic links", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.edited ? " as the edited file" : ""));
    Photo photo("1");
    photo.setString(dir_.file(c.name), "ImagePath");
    if (c.edited) photo.setString(original_, "OriginalPath");
    loomkit::Error error;
    bool updated = false;
    // Each case is run through the support helper with the FIFO's path, and the helper must report
    // true for every case, not only for the FIFO ones.
    EXPECT_TRUE(fotello::test::returnsWithoutOtherEnd(dir_.file("fifo.jpg"), [&] { updated = photo.updateSHA1s(&error); }));
    EXPECT_EQ(updated, c.code == 0);
    if (c.code != 0) {
      EXPECT_EQ(error.code(), c.code) << error.text();
      EXPECT_EQ(error.description(), c.description);
    }
    // A failed case expects no digest for the file it tried.
    EXPECT_EQ(c.edited ? photo.modifiedSHA1() : photo.originalSHA1(), c.digest);
  }
}

TEST_F(PhotoFilesTest, AppliesTheOriginalModificationTime) {
  Photo photo("1");
  photo.setString(original_, "ImagePath");
  ASSERT_TRUE(photo.updateSHA1s());
  const std::string copy = dir_.file("copy.jpg");
  writeFile(copy, "original bytes");
  ASSERT_TRUE(photo.applyOriginalMTimeToFile(copy));
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, photo.originalMtimeSec());
  // The stored nanoseconds are truncated to microseconds when applied: for example, 123456789
  // becomes 123456000.
  EXPECT_EQ(st.st_mtim.tv_nsec, photo.originalMtimeNsec() / 1000 * 1000) << "microseconds, truncated";

  loomkit::Error error;
  // A file in a directory that does not exist fails, and the message names the utimes call.
  EXPECT_FALSE(photo.applyOriginalMTimeToFile(dir_.file("nowhere/x.jpg"), &error));
  EXPECT_EQ(error.description(), "utimes(" + dir_.file("nowhere/x.jpg") + "): No such file or directory");
}

TEST(PhotoTest, AbsentValuesNeverEqualExceptDigestsAndModifiedPath) {
  auto base = [] {
    Photo p = photoWith("5", digest('a'), std::nullopt, "/lib/a.jpg");
    p.setString("cap", "Caption");
    return p;
  };
  EXPECT_EQ(base(), base());
  // Photos that compare equal must also hash equal.
  EXPECT_EQ(base().hash(), base().hash());

  const struct {
    const char* change;
    std::function<void(Photo&)> apply;
  } differences[] = {
      {"caption", [](Photo& p) { p.setString("other", "Caption"); }},
      {"thumbnail", [](Photo& p) { p.setString("/t2.jpg", "ThumbPath"); }},
      {"image type", [](Photo& p) { p.setString("PNG", "ImageType"); }},
      {"date", [](Photo& p) { p.setReal(5, "DateAsTimerInterval"); }},
      {"edited file", [](Photo& p) { p.setString("/lib/orig.jpg", "OriginalPath"); }},
  };
  for (const auto& d : differences) {
    Photo changed = base();
    d.apply(changed);
    EXPECT_FALSE(changed == base()) << d.change;
  }
  Photo noCaption = base(), noCaptionEither = base();
  noCaption.setString("", "Caption");
  noCaptionEither.setString("", "Caption");
  // An absent caption never equals another absent caption, so photos without one are never equal,
  // and two default photos are unequal because neither has a key.
  EXPECT_FALSE(noCaption == noCaptionEither) << "two absent captions are not equal";
  EXPECT_FALSE(Photo() == Photo()) << "absent keys are not equal";
  // Absent digests and absent modified paths do equal each other.
  EXPECT_EQ(photoWith("5", std::nullopt, std::nullopt, "/x", std::nullopt),
            photoWith("5", std::nullopt, std::nullopt, "/x", std::nullopt));
  // Keys compare by number, not as text: 9 comes before 10 although "9" sorts after "10", and
  // "010" equals "10" because both parse to 10.
  EXPECT_LT(Photo("9").compareByIPhotoKey(Photo("10")), 0);
  EXPECT_EQ(Photo("010").compareByIPhotoKey(Photo("10")), 0);
}

TEST(PhotoTest, RecordRoundTripsEveryField) {
  const loomkit::Bytes record =
      fotello::test::photoRecord("42", digest('a'), digest('b'), "/lib/Modified/x.jpg", "/lib/Originals/x.jpg");
  Photo photo = photoWith("42", digest('a'), digest('b'), "/lib/Modified/x.jpg", "/lib/Originals/x.jpg");
  // Writing the photo must give exactly the bytes the fixture builds, field by field and in the
  // same order.
  EXPECT_EQ(fotello::test::written([&](auto& out) { return photo.writeToStream(out); }), record)
      << "the seventeen values in their fixed order";
  // A caption with non-ASCII UTF-8 bytes and a negative date also have to survive the round trip.
  photo.setString("Caption \xC3\xA9", "Caption");
  photo.setReal(0.75, "Aspect Ratio");
  photo.setReal(-12.5, "DateAsTimerInterval");
  const loomkit::Bytes bytes = fotello::test::written([&](auto& out) { return photo.writeToStream(out); });
  auto in = fotello::test::over(bytes);
  std::optional<Photo> back = Photo::initFromStream(*in);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, photo);
  // The value read back is the original path that was written in the record.
  EXPECT_EQ(back->originalPathValue(), "/lib/Originals/x.jpg");
  EXPECT_EQ(back->aspectRatio(), 0.75);
  // The roll of 7 comes from the fixture record and has to come back unchanged.
  EXPECT_EQ(back->rollId(), 7u);
  EXPECT_EQ(back->iPhotoKeyNumber(), 42);
  // Writing the photo read back must give the same bytes again.
  EXPECT_EQ(fotello::test::written([&](auto& out) { return back->writeToStream(out); }), bytes);
}

TEST(PhotoTest, EveryTruncatedRecordFailsToRead) {
  const loomkit::Bytes bytes = fotello::test::photoRecord("42", digest('a'), std::nullopt, "/lib/x.jpg");
  // Every prefix shorter than the whole record, the empty one included, must fail in the buffered
  // stream's error domain, so no field can be read from a partial record.
  for (size_t length = 0; length < bytes.size(); ++length) {
    auto in = fotello::test::over(loomkit::Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length)));
    loomkit::Error error;
    EXPECT_FALSE(Photo::initFromStream(*in, &error)) << length;
    EXPECT_EQ(error.domain(), "BufferedInputStreamErrorDomain") << length;
  }
  auto whole = fotello::test::over(bytes);
  // The whole record reads successfully, which shows the failures above come only from truncation.
  EXPECT_TRUE(Photo::initFromStream(*whole));
}
