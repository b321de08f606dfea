/*
 * Checks the pool that hashes photo files on worker threads. The first test shows that jobs handed
 * in with add() come back from takeOldest() in the same order, whatever order the workers finish
 * them in, and that failed jobs keep their place too. The second shows that once stop() has begun,
 * no worker claims a job it had not yet started.
 */
#include "catalog/PhotoDigestPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "loomkit/crypto/SHA1Hash.h"
#include "tests/support/TestSupport.h"

using fotello::Photo;
using fotello::PhotoDigestPool;
using fotello::test::TempDir;
using fotello::test::writeFile;

TEST(PhotoDigestPoolTest, JobsComeBackInTheOrderHandedInWhateverOrderTheyFinish) {
  TempDir dir;
  constexpr size_t kPhotos = 150;
  std::vector<std::string> paths;
  for (size_t i = 0; i < kPhotos; ++i) {
    paths.push_back(dir.file("p" + std::to_string(i) + ".jpg"));
    // Every seventh file is missing, so failures travel in order too.
    if (i % 7 != 3) writeFile(paths.back(), "photo " + std::to_string(i));
  }
  // Each case pairs a thread count with a queue capacity: capacity 1 allows only one job in the
  // pool at a time, while 200 is more than the 150 photos, so every job can be queued at once.
  const struct {
    unsigned threads;
    size_t capacity;
  } cases[] = {{1, 1}, {2, 3}, {3, 16}, {4, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, capacity " + std::to_string(c.capacity));
    // Some jobs are held up, so that later ones finish first.
    PhotoDigestPool pool(c.threads, c.capacity, [](const Photo::DigestWork& work, const PhotoDigestPool&) {
      // Path lengths change with the number of digits in the file name, so a changing subset of
      // jobs sleeps and later jobs overtake them.
      if (work.original.path.size() % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    });
    size_t added = 0;
    for (size_t taken = 0; taken < kPhotos; ++taken) {
      // Jobs are added only while room() is above zero, so the jobs queued but not yet taken never
      // exceed the capacity, which the next assert checks.
      for (; added < kPhotos && pool.room() > 0; ++added) {
        Photo photo(std::to_string(added));
        photo.setString(paths[added], "ImagePath");
        pool.add(photo.digestWork());
      }
      ASSERT_LE(added - taken, c.capacity);
      Photo::DigestWork work = pool.takeOldest();
      ASSERT_EQ(work.original.path, paths[taken]);
      // The same rule that left these files unwritten, so these jobs must fail with ENOENT.
      if (taken % 7 == 3) {
        EXPECT_EQ(work.original.outcome, Photo::FileWork::Outcome::kFailed);
        EXPECT_EQ(work.original.error.code(), ENOENT);
      } else {
        EXPECT_EQ(work.original.outcome, Photo::FileWork::Outcome::kHashed);
        EXPECT_EQ(work.original.digest, *loomkit::SHA1Hash::hashPhoto(paths[taken]));
      }
    }
  }
}

TEST(PhotoDigestPoolTest, StopLeavesTheJobsNotStartedUndone) {
  TempDir dir;
  const std::string path = dir.file("p.jpg");
  writeFile(path, "photo");
  std::atomic<size_t> claimed{0};
  // Every worker holds its first job until stop() has begun.
  PhotoDigestPool pool(2, 64, [&](const Photo::DigestWork&, const PhotoDigestPool& p) {
    // With two threads and a hook that blocks until stopping() is true, at most two jobs can be
    // claimed before stop(), and none after it.
    ++claimed;
    while (!p.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  Photo photo("1");
  photo.setString(path, "ImagePath");
  for (int i = 0; i < 64; ++i) pool.add(photo.digestWork());
  pool.stop();
  EXPECT_LE(claimed.load(), 2u) << "a worker took up another job after stop()";
  EXPECT_TRUE(pool.stopping());
}
