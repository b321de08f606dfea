/*
 * Checks that PhotoKeySet, whether filled key by key with insert() or built all at once with a
 * Builder, holds each distinct key once and in the same order as a std::set of strings. It also
 * checks that lookups find exactly the keys held, and that equality compares the keys themselves
 * rather than their joined bytes.
 */
#include "catalog/PhotoKeySet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

using fotello::PhotoKeySet;

namespace {

std::vector<std::string> keysOf(const PhotoKeySet& set) { return {set.begin(), set.end()}; }

// The same keys in code-point order, repeats dropped: what a std::set of them holds.
std::vector<std::string> expectedOf(const std::vector<std::string>& keys) {
  // std::set drops repeats and orders std::string by unsigned byte value, which gives the
  // reference order the tests compare against.
  const std::set<std::string> sorted(keys.begin(), keys.end());
  return {sorted.begin(), sorted.end()};
}

}  // namespace

// Whichever way the keys arrive, one at a time or all at once, the set holds each once, in
// code-point order, and finds exactly those.
TEST(PhotoKeySetTest, KeysInAnyOrderEndInCodePointOrderOnce) {
  std::vector<std::string> numbers;
  for (int i = 1; i <= 1200; ++i) numbers.push_back(std::to_string(i));
  std::vector<std::string> shuffled = numbers;
  // A fixed seed makes the shuffled order the same on every run.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  std::vector<std::string> reversed(numbers.rbegin(), numbers.rend());
  std::vector<std::string> repeated = {"5", "1", "5", "", "10", "1", "", "9"};
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"ascending numbers", numbers},
      {"shuffled", shuffled},
      {"descending", reversed},
      {"repeats and an empty key", repeated},
      {"texts and bytes above 0x7f", {"b", "\xc3\xa9t\xc3\xa9", "B", "a b", "ab", "\xff", "a"}},
      {"none", {}},
  };
  for (const auto& [name, keys] : cases) {
    SCOPED_TRACE(name);
    const std::vector<std::string> expected = expectedOf(keys);
    PhotoKeySet inserted;
    PhotoKeySet::Builder builder;
    for (const std::string& key : keys) {
      // Both insert() and add() are expected to return true for every key handed in, the repeats
      // and the empty key included.
      EXPECT_TRUE(inserted.insert(key));
      EXPECT_TRUE(builder.add(key));
    }
    const PhotoKeySet built = std::move(builder).build();
    EXPECT_EQ(keysOf(inserted), expected);
    EXPECT_EQ(keysOf(built), expected);
    // A set filled by insert() and one made by the Builder must compare equal when they hold the
    // same keys.
    EXPECT_TRUE(inserted == built);
    EXPECT_EQ(built.size(), expected.size());
    for (const std::string& key : expected) EXPECT_TRUE(built.contains(key)) << key;
    // The expected result is worked out per case, so a probe such as "0" or "1 " is only expected
    // to be found if that case actually holds it.
    for (const char* absent : {"0", "12000", "1 ", "x"}) {
      EXPECT_EQ(built.contains(absent), std::count(expected.begin(), expected.end(), absent) > 0) << absent;
    }
  }
}

TEST(PhotoKeySetTest, SetsOfOtherKeysDiffer) {
  const PhotoKeySet ab{"a", "b"};
  // The repeated "b" collapses, so this set equals {"a", "b"}.
  EXPECT_TRUE(ab == (PhotoKeySet{"b", "a", "b"}));
  // Same bytes, other boundaries.
  EXPECT_FALSE(ab == (PhotoKeySet{"ab"}));
  EXPECT_FALSE(ab == (PhotoKeySet{"a"}));
  EXPECT_FALSE(ab == PhotoKeySet());
}
