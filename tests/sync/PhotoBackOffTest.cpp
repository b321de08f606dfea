/*
 * Tests a back-off table keyed by 40-character digests and kept in a file. Each failure in a row
 * of the same digest doubles its wait from 60 seconds, up to a day. A new table loading the same
 * file keeps the streak, and a success removes the entry from the file. Loading drops malformed or
 * long-stale lines, keeps the good ones, and fails at once on a path that is not a regular file.
 */
#include "sync/PhotoBackOff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/TestSupport.h"

namespace fotello {
namespace {

const std::string kA(40, 'a');
const std::string kB(40, 'b');
constexpr std::time_t kNow = 1800000000;

TEST(PhotoBackOffTest, EachFailureInARowDoublesTheWaitUpToADay) {
  test::TempDir dir;
  PhotoBackOff table(dir.file("datfiles/photo_backoff.txt"));
  // The wait after failure n is 60·2^(n−1) seconds. The 11th failure gives 61440; the 12th would
  // give 122880 and is capped at 86400, as is every later one.
  const int64_t expected[] = {60, 120, 240, 480, 960, 1920, 3840, 7680, 15360, 30720, 61440, 86400, 86400};
  uint32_t n = 0;
  for (int64_t wait : expected) {
    EXPECT_EQ(table.recordFailure(kA, kNow), ++n);
    EXPECT_EQ(table.waitingUntil(kA, kNow), kNow + wait) << n;
  }
  // Once the clock reaches the end of the capped wait, the digest is no longer waiting. A digest
  // that never failed is not waiting at all.
  EXPECT_FALSE(table.waitingUntil(kA, kNow + PhotoBackOff::kMaxDelaySeconds));
  EXPECT_FALSE(table.waitingUntil(kB, kNow));

  // Kept in the file: a new table (a restarted agent) knows the streak.
  PhotoBackOff reloaded(table.path());
  ASSERT_TRUE(reloaded.load(kNow));
  // The reloaded streak holds 13 failures, so this one counts as the 14th.
  EXPECT_EQ(reloaded.recordFailure(kA, kNow), n + 1);
  reloaded.recordSuccess(kA);
  PhotoBackOff afterSuccess(table.path());
  ASSERT_TRUE(afterSuccess.load(kNow));
  // The success reached the file: a fresh load finds no entry, and the next failure starts a new
  // streak at 1.
  EXPECT_EQ(afterSuccess.size(), 0u);
  EXPECT_EQ(afterSuccess.recordFailure(kA, kNow), 1u);
}

TEST(PhotoBackOffTest, TheFileIsReadAsUntrusted) {
  struct Case {
    const char* label;
    std::string text;
    size_t entries;
  };
  const std::string later = std::to_string(kNow + 100);
  const Case cases[] = {
      {"one good line", kA + " 2 " + later + "\n", 1},
      {"no final line feed", kA + " 2 " + later, 1},
      {"upper case digest", std::string(40, 'A') + " 2 " + later + "\n", 0},
      {"a path for a digest", "../../../../tmp/x 2 " + later + "\n", 0},
      {"no failures", kA + " 0 " + later + "\n", 0},
      {"negative failures", kA + " -2 " + later + "\n", 0},
      {"failures beyond 32 bits", kA + " 99999999999 " + later + "\n", 0},
      {"time not a number", kA + " 2 soon\n", 0},
      {"extra field", kA + " 2 " + later + " x\n", 0},
      {"missing field", kA + " 2\n", 0},
      {"long forgotten", kA + " 2 " + std::to_string(kNow - PhotoBackOff::kForgetAfterSeconds - 1) + "\n", 0},
      {"binary noise then a good line", std::string("\0\xff\n", 3) + kB + " 1 " + later + "\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    test::writeFile(dir.file("photo_backoff.txt"), c.text);
    PhotoBackOff table(dir.file("photo_backoff.txt"));
    ASSERT_TRUE(table.load(kNow));
    EXPECT_EQ(table.size(), c.entries);
  }
}

TEST(PhotoBackOffTest, AFileThatIsNoRegularFileFailsAtOnce) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("photo_backoff.txt").c_str(), 0600), 0);
  PhotoBackOff table(dir.file("photo_backoff.txt"));
  loomkit::Error error;
  EXPECT_FALSE(table.load(kNow, &error));  // would block for ever on a FIFO opened for reading
  EXPECT_EQ(table.size(), 0u);
  PhotoBackOff missing(dir.file("none.txt"));
  // A file that does not exist loads as an empty table rather than as an error.
  EXPECT_TRUE(missing.load(kNow));
}

}  // namespace
}  // namespace fotello
