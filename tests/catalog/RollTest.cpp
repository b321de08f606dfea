/*
 * Checks that a Roll is read from an index dictionary, with defaults for missing keys, and that it
 * round-trips through its binary record. The record holds the id, the optional name, the date, the
 * key photo id and the count, in that order. A date stored in the record as an integer is written
 * back unchanged even when a double cannot hold it.
 */
#include <gtest/gtest.h>

#include <limits>

#include "catalog/Roll.h"
#include "loomkit/io/BooleanIO.h"
#include "loomkit/io/DateIO.h"
#include "loomkit/io/IntegerIO.h"
#include "loomkit/io/StringIO.h"
#include "loomkit/plist/DictNode.h"
#include "tests/catalog/CatalogFixtures.h"

using fotello::Roll;

// Every key is present here, so each accessor returns what the dictionary holds.
TEST(RollTest, FromTheIndexWithDefaultsForMissingValues) {
  loomkit::DictNode full;
  full.putInt(4, "RollID");
  full.putString("Import", "RollName");
  full.putDouble(100.5, "RollDateAsTimerInterval");
  // The key photo id is given as the string "17" and still reads as the integer 17; the record
  // test below gives it as an integer instead.
  full.putString("17", "KeyPhotoKey");
  full.putInt(3, "PhotoCount");
  Roll roll(full);
  EXPECT_EQ(roll.iPhotoId(), 4);
  EXPECT_EQ(roll.name(), "Import");
  EXPECT_EQ(roll.date(), 100.5);
  EXPECT_EQ(roll.keyIPhotoId(), 17);
  EXPECT_EQ(roll.photoCount(), 3);

  // A dictionary with no keys gives zero for the numeric fields and no name.
  Roll empty{loomkit::DictNode()};
  EXPECT_EQ(empty.iPhotoId(), 0);
  EXPECT_EQ(empty.name(), std::nullopt);
  EXPECT_EQ(empty.date(), 0.0) << "a missing date is the reference date itself";
  EXPECT_EQ(empty.photoCount(), 0);
}

TEST(RollTest, RecordStoresTheDateAsMillisecondsSince1970) {
  loomkit::DictNode dict;
  dict.putInt(-2, "RollID");
  dict.putDouble(100.5, "RollDateAsTimerInterval");
  dict.putInt(9, "KeyPhotoKey");
  dict.putInt(1, "PhotoCount");
  const Roll roll(dict);
  loomkit::Bytes expected;
  loomkit::IntegerIO::writeInt32(-2, expected);
  loomkit::StringIO::write(std::nullopt, expected);
  // The roll keeps 100.5 seconds after the reference date, while the record is counted from 1970.
  // The test expects 978307200 + 100.5 = 978307300.5 seconds to be passed to DateIO::write.
  loomkit::DateIO::write(978307300.5, expected);
  loomkit::IntegerIO::writeInt32(9, expected);
  loomkit::IntegerIO::writeInt32(1, expected);
  // written collects whatever writeToStream puts on the stream, so the whole record is compared
  // byte for byte.
  const loomkit::Bytes bytes = fotello::test::written([&](auto& out) { return roll.writeToStream(out); });
  EXPECT_EQ(bytes, expected);

  auto in = fotello::test::over(bytes);
  std::optional<Roll> back = Roll::initFromStream(*in);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->iPhotoId(), -2);
  EXPECT_EQ(back->date(), 100.5);
  EXPECT_EQ(back->keyIPhotoId(), 9);

  // Cutting the last byte breaks the final Int32 photo count, so reading fails and returns an
  // empty optional instead of a partial Roll.
  auto truncated = fotello::test::over(loomkit::Bytes(bytes.begin(), bytes.end() - 1));
  EXPECT_FALSE(Roll::initFromStream(*truncated));
}

TEST(RollTest, StoredDatesWriteBackTheirOwnBytes) {
  // Counts that seconds-as-double lose: one millisecond off after subtracting
  // the reference date and adding it back, and the ends of the Int64 range.
  for (int64_t ms :
       {int64_t{-978256869120}, int64_t{1}, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
    loomkit::Bytes record;
    loomkit::IntegerIO::writeInt32(7, record);
    loomkit::StringIO::write(std::string("Trip"), record);
    // The date field is built by hand as a true flag and a raw Int64 count. This lets counts that
    // no double represents exactly reach initFromStream.
    loomkit::BooleanIO::write(true, record);
    loomkit::IntegerIO::writeInt64(ms, record);
    loomkit::IntegerIO::writeInt32(-1, record);
    loomkit::IntegerIO::writeInt32(-1, record);
    auto in = fotello::test::over(record);
    std::optional<Roll> roll = Roll::initFromStream(*in);
    ASSERT_TRUE(roll) << ms;
    // The bytes match only if the roll writes back the count it read, rather than one recomputed
    // from date().
    EXPECT_EQ(fotello::test::written([&](auto& out) { return roll->writeToStream(out); }), record) << ms;
  }
}
