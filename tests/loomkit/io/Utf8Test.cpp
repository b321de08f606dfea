/*
 * Each input passed through withReplacementCharacters must give the expected text, and the result
 * must pass isValid.
 */
#include "loomkit/io/Utf8.h"

#include <gtest/gtest.h>

namespace loomkit {
namespace {

struct ReplacementCase {
  const char* name;
  std::string input;
  std::string expected;
};

// gtest prints a failing parameter through this, showing the case name rather than its bytes.
void PrintTo(const ReplacementCase& c, std::ostream* os) { *os << c.name; }

class Utf8Replacement : public ::testing::TestWithParam<ReplacementCase> {};

TEST_P(Utf8Replacement, ReplacesEachByteThatBeginsNoWellFormedSequence) {
  std::string out = Utf8::withReplacementCharacters(GetParam().input);
  EXPECT_EQ(out, GetParam().expected);
  EXPECT_TRUE(Utf8::isValid(out));
}

#define FFFD "\xEF\xBF\xBD"

// Bytes are replaced one by one: the truncated two-byte tail gives two FFFD, the surrogate three.
// "a\x80" "b" is split so b is not read as a hex digit.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Replacement,
    ::testing::Values(ReplacementCase{"Ascii", "plain text", "plain text"},
                      ReplacementCase{"WellFormed", "caf\xC3\xA9 \xF0\x9F\x93\xB7", "caf\xC3\xA9 \xF0\x9F\x93\xB7"},
                      ReplacementCase{"StrayContinuation", "a\x80" "b", "a" FFFD "b"},
                      ReplacementCase{"TruncatedAtEnd", "ab\xE2\x82", "ab" FFFD FFFD},
                      ReplacementCase{"Overlong", "\xC0\xAF", FFFD FFFD},
                      ReplacementCase{"Surrogate", "\xED\xA0\x80", FFFD FFFD FFFD},
                      ReplacementCase{"AboveUnicode", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
                      ReplacementCase{"NulKept", std::string("a\0b", 3), std::string("a\0b", 3)}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace loomkit
