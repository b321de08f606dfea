#include "catalog/PhotoFileChecker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/TestSupport.h"

using fotello::Photo;
using fotello::PhotoFileChecker;
using fotello::test::TempDir;
using fotello::test::writeFile;

namespace {

// A photo of the original file, edited into the edited one when given.
Photo photoOf(const std::string& original, std::optional<std::string> edited = std::nullopt) {
  Photo photo("1");
  if (edited) {
    photo.setString(original, "OriginalPath");
    photo.setString(*edited, "ImagePath");
  } else {
    photo.setString(original, "ImagePath");
  }
  return photo;
}

}  // namespace

TEST(PhotoFileCheckerTest, StampsEveryPhotoItWasHandedInOrder) {
  TempDir dir;
  const size_t count = 3 * PhotoFileChecker::kSlots;  // more than the ring holds at once
  std::atomic<bool> ranFirst{false};
  PhotoFileChecker checker([&] { ranFirst = true; });
  for (size_t i = 0; i < count; ++i) {
    const std::string original = dir.file("p" + std::to_string(i));
    if (i % 5 != 4) writeFile(original, std::string(i % 97 + 1, 'x'));  // every fifth is missing
    const std::string edited = dir.file("e" + std::to_string(i));
    if (i % 3 == 0) writeFile(edited, std::string(i % 13 + 1, 'y'));
    checker.add(photoOf(original, i % 3 == 0 ? std::optional<std::string>(edited) : std::nullopt));
  }
  std::vector<Photo::FileStamps> stamps = checker.finish().stamps;
  EXPECT_TRUE(ranFirst);
  ASSERT_LE(stamps.size(), count);
  size_t stamped = 0;
  for (size_t i = 0; i < stamps.size(); ++i) {
    const Photo::FileStamps& s = stamps[i];
    // A photo passed over while the ring was full has no stamps at all; the others are right.
    if (!s.original && !s.modified) continue;
    ++stamped;
    ASSERT_EQ(s.original.has_value(), i % 5 != 4) << i;
    if (s.original) {
      EXPECT_EQ(s.original->size, i % 97 + 1) << i;
    }
    if (i % 3 == 0) {
      ASSERT_TRUE(s.modified) << i;
      EXPECT_EQ(s.modified->size, i % 13 + 1) << i;
    } else {
      EXPECT_FALSE(s.modified) << i;
    }
  }
  EXPECT_GT(stamped, 0u);
  for (size_t i = 4; i < stamps.size(); i += 5) {
    EXPECT_FALSE(stamps[i].original) << "missing file " << i;
  }
}

TEST(PhotoFileCheckerTest, EndsWithoutFinishAndWithNothingHandedOver) {
  { PhotoFileChecker idle; }
  PhotoFileChecker empty;
  EXPECT_TRUE(empty.finish().stamps.empty());
  {
    // Dropped with photos still waiting: the worker stops without stamping them all.
    PhotoFileChecker abandoned;
    for (int i = 0; i < 1000; ++i) abandoned.add(photoOf("/nonexistent/photo"));
  }
}

// Hashing ahead, the work of each photo it reached is the work the scan would have done itself,
// failures included, and no photo is hashed beyond the limit.
TEST(PhotoFileCheckerTest, HashesAheadWhatTheScanWouldHash) {
  TempDir dir;
  const size_t count = 300;
  std::vector<Photo> photos;
  for (size_t i = 0; i < count; ++i) {
    const std::string original = dir.file("p" + std::to_string(i));
    // Every fifth missing, the first empty, every seventh a JPEG with an odd end marker.
    if (i % 7 == 6) writeFile(original, std::string("\xFF\xD8\xFF\xDA\x00\x04", 6) + "ab" + std::to_string(i) + "\x12\x34");
    else if (i % 5 != 4) writeFile(original, std::string(i % 97, 'x'));
    const std::string edited = dir.file("e" + std::to_string(i));
    if (i % 3 == 0) writeFile(edited, "edited " + std::to_string(i));
    photos.push_back(photoOf(original, i % 3 == 0 ? std::optional<std::string>(edited) : std::nullopt));
  }
  PhotoFileChecker checker(nullptr, PhotoFileChecker::Mode::kHash);
  for (const Photo& photo : photos) checker.add(photo);
  // Time for the worker to reach some photos before it is told to stop (it needs a few
  // milliseconds), so that there is work to compare.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  PhotoFileChecker::Results results = checker.finish();
  EXPECT_TRUE(results.stamps.empty());
  ASSERT_LE(results.hashed.size(), count);
  size_t hashed = 0;
  for (size_t i = 0; i < results.hashed.size(); ++i) {
    if (!results.hashed[i]) continue;
    ++hashed;
    Photo::DigestWork expected = photos[i].digestWork();
    Photo::doDigestWork(expected);
    Photo::DigestWork work = photos[i].digestWork();
    std::move(*results.hashed[i]).restoreInto(work);
    for (auto [done, wanted] : {std::pair{&work.original, &expected.original}, {&work.modified, &expected.modified}}) {
      EXPECT_EQ(done->path, wanted->path) << i;
      EXPECT_EQ(done->outcome, wanted->outcome) << i;
      EXPECT_EQ(done->hashing, wanted->hashing) << i;
      EXPECT_EQ(done->hashedStamp.size, wanted->hashedStamp.size) << i;
      EXPECT_EQ(done->hashedStamp.mtimeSec, wanted->hashedStamp.mtimeSec) << i;
      EXPECT_EQ(done->hashedStamp.mtimeNsec, wanted->hashedStamp.mtimeNsec) << i;
      EXPECT_EQ(done->digest, wanted->digest) << i;
      EXPECT_EQ(done->unexpectedEndMarker, wanted->unexpectedEndMarker) << i;
      EXPECT_EQ(done->error.description(), wanted->error.description()) << i;
    }
  }
  EXPECT_GT(hashed, 0u);

  PhotoFileChecker limited(nullptr, PhotoFileChecker::Mode::kHash);
  for (size_t i = 0; i < PhotoFileChecker::kHashAheadPhotos + 10; ++i) limited.add(photoOf(dir.file("missing")));
  EXPECT_LE(limited.finish().hashed.size(), PhotoFileChecker::kHashAheadPhotos);
}
