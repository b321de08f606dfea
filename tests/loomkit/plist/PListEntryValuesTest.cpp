#include "loomkit/plist/PListEntryValues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using loomkit::PListEntryValues;

// Every key is found at its place, however many keys there are and however long they are, and
// no other key is: the places are sorted by length for speed, so a key of a shared length, a key
// past the 64th and a key of 64 or more characters are the cases where a fault would hide.
TEST(PListEntryValuesTest, FindsEachKeyAtItsPlaceAndNoOther) {
  std::vector<std::string> names = {"Roll", "GUID2", "", "Caption", std::string(64, 'k'), std::string(70, 'k')};
  for (int i = 0; names.size() < 70; ++i) names.push_back("key" + std::to_string(i));
  std::vector<std::string_view> keys(names.begin(), names.end());
  PListEntryValues values(keys);
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(values.indexOf(keys[i]), static_cast<int>(i)) << keys[i];
  for (std::string_view other : {"Rol", "Rolls", "roll", "GUID", "key", "key99", "Caption "}) {
    EXPECT_EQ(values.indexOf(other), -1) << other;
  }
  EXPECT_EQ(values.indexOf(std::string(65, 'k')), -1);
}

// A value put under a key replaces what it held, whatever its type, and clear() empties them all.
TEST(PListEntryValuesTest, EachPutReplacesTheKeysValue) {
  static constexpr std::string_view keys[] = {"A", "B"};
  PListEntryValues values(keys);
  values.putString(0, "text");
  values.putInteger(0, 5);
  EXPECT_EQ(values.string(0), std::nullopt);
  EXPECT_EQ(values.integer(0), 5);
  values.putReal(1, 1.5);
  values.putOther(1);
  EXPECT_EQ(values.real(1), std::nullopt);
  EXPECT_EQ(values.type(1), PListEntryValues::Type::kOther);
  values.putString(1, "again");
  EXPECT_EQ(values.string(1), "again");
  values.clear();
  EXPECT_EQ(values.type(0), PListEntryValues::Type::kNone);
  EXPECT_EQ(values.string(1), std::nullopt);
}
