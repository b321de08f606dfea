/*
 * Checks that ASLMessage::description turns a map of ASL keys into one log line of the form "time
 * host sender[pid]: message". The parameterized cases cover a full entry, a padded single-digit
 * day, absent keys, a time that is not a number, bytes that are not valid UTF-8, and an embedded
 * NUL. Each case runs with TZ set to UTC so that the rendered time does not depend on the
 * machine's zone.
 */
#include "platform/ASLMessage.h"

#include <gtest/gtest.h>
#include <time.h>

#include "platform/ASLQuery.h"
#include "tests/support/TestSupport.h"

namespace fotello {
namespace {

struct DescriptionCase {
  const char* name;
  // std::less<> makes the map's comparator transparent, so lookups can use ASLQuery's key
  // constants without building a std::string first.
  std::map<std::string, std::string, std::less<>> values;
  std::string expected;
};

// Lets gtest print a failing case by its name instead of dumping the map's bytes.
void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << c.name; }

class ASLMessageDescription : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(ASLMessageDescription, IsTheLogLineOfTheEntry) {
  // The test expects the time to be rendered in UTC.
  test::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  // Each absent key gives an empty piece, so the separators remain: with only a message, the
  // result starts with two blanks and holds empty brackets.
  EXPECT_EQ(ASLMessage(GetParam().values).description(), GetParam().expected);
}

// The last argument names each instance after its case's name, so names must be unique and usable
// as gtest identifiers.
INSTANTIATE_TEST_SUITE_P(
    Entries, ASLMessageDescription,
    ::testing::Values(
        DescriptionCase{"Complete",
                        {{ASLQuery::kTimeKey, "1765650000"}, {ASLQuery::kHostKey, "kitchen"},
                         {ASLQuery::kSenderKey, "fotello-agent"}, {ASLQuery::kPIDKey, "42"},
                         {ASLQuery::kMessageKey, "INFO [thread 1a]  started"}},
                        "Sat Dec 13 18:20:00 2025 kitchen fotello-agent[42]: INFO [thread 1a]  started"},
        // Single-digit days are padded with a blank, as ctime writes them.
        DescriptionCase{"SingleDigitDay",
                        {{ASLQuery::kTimeKey, "1796845695"}, {ASLQuery::kHostKey, "h"},
                         {ASLQuery::kSenderKey, "fotello"}, {ASLQuery::kPIDKey, "7"}, {ASLQuery::kMessageKey, "m"}},
                        "Wed Dec  9 19:48:15 2026 h fotello[7]: m"},
        DescriptionCase{"MissingFields", {{ASLQuery::kMessageKey, "only"}}, "  []: only"},
        DescriptionCase{"TimeThatIsNoNumber",
                        {{ASLQuery::kTimeKey, "soon"}, {ASLQuery::kMessageKey, "m"}}, "soon  []: m"},
        DescriptionCase{"InvalidUtf8",
                        {{ASLQuery::kSenderKey, "fotello\xff"}, {ASLQuery::kMessageKey, "caf\xc3 \xed\xa0\x80!"}},
                        "  fotello\xEF\xBF\xBD[]: caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!"},
        DescriptionCase{"NulInMessage",
                        {{ASLQuery::kMessageKey, std::string("a\0b", 3)}}, std::string("  []: a\0b", 9)}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace fotello
