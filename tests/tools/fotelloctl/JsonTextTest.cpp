#include "tools/fotelloctl/JsonText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using fotello::JsonText;

namespace {

// Dates are ISO 8601 in UTC, milliseconds only when there is a fraction; JSON gets them quoted.
TEST(JsonTextTest, DatesAreIso8601InUtc) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "2001-01-01T00:00:00Z"},
      {100, "2001-01-01T00:01:40Z"},
      {3600.5, "2001-01-01T01:00:00.500Z"},
      {-0.25, "2000-12-31T23:59:59.750Z"},
      {-978307200, "1970-01-01T00:00:00Z"},
      // A fraction that rounds to a whole second stays whole.
      {59.9999, "2001-01-01T00:01:00Z"},
  };
  for (const auto& [since2001, text] : cases) {
    EXPECT_EQ(JsonText::dateText(since2001), text) << since2001;
    EXPECT_EQ(JsonText::date(since2001), "\"" + text + "\"");
  }
  // Beyond the years ISO 8601 writes with four digits: said in seconds.
  EXPECT_EQ(JsonText::dateText(1e300).substr(0, 2), "1e");
  EXPECT_EQ(JsonText::dateText(std::numeric_limits<double>::quiet_NaN()), "(invalid date)");
  EXPECT_EQ(JsonText::date(std::nullopt), "null");
  EXPECT_EQ(JsonText::date(std::numeric_limits<double>::infinity()), "null");
}

}  // namespace
