/*
 * Checks Base64 encoding with line feeds. Every 48 input bytes make one 64-character line, each
 * line, the last included, ends in a line feed, and empty input gives an empty string. The
 * parameterised cases cover lengths around one line, and the long test checks the layout over many
 * lines.
 */
#include "loomkit/crypto/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace loomkit {
namespace {

struct Base64Case {
  const char* name;
  std::string input;
  std::string expected;
};

// Prints only the case name, so gtest output stays short for long inputs.
void PrintTo(const Base64Case& c, std::ostream* os) { *os << c.name; }

class Base64Encoding : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64Encoding, WritesLinesOf64CharactersEachEndedByALineFeed) {
  const std::string& input = GetParam().input;
  EXPECT_EQ(Base64::encodeWithLineFeeds({reinterpret_cast<const uint8_t*>(input.data()), input.size()}),
            GetParam().expected);
}

// Three 0xFF bytes encode to four '/', so 48 of them give exactly one line of 64 '/'.
const std::string k48(48, '\xff');
const std::string kLine(64, '/');

INSTANTIATE_TEST_SUITE_P(
    Lengths, Base64Encoding,
    ::testing::Values(Base64Case{"Empty", "", ""}, Base64Case{"OneByte", "f", "Zg==\n"},
                      Base64Case{"TwoBytes", "fo", "Zm8=\n"}, Base64Case{"ThreeBytes", "foo", "Zm9v\n"},
                      Base64Case{"OneFullLine", k48, kLine + "\n"},
                      Base64Case{"OneByteMore", k48 + "f", kLine + "\nZg==\n"},
                      Base64Case{"TwoFullLines", k48 + k48, kLine + "\n" + kLine + "\n"}),
    [](const auto& info) { return info.param.name; });

// Input fed to the encoder in blocks keeps its lines whole across the blocks.
TEST(Base64, LongInputKeepsItsLineLayout) {
  // 3072 full lines of 48 bytes, plus 7 more.
  std::vector<uint8_t> input(48 * 1024 * 3 + 7, 0xff);
  std::string encoded = Base64::encodeWithLineFeeds(input);
  size_t lines = 0;
  for (size_t at = 0; at < encoded.size(); ++lines) {
    size_t newline = encoded.find('\n', at);
    ASSERT_NE(newline, std::string::npos);
    // Every line but the last must be 64 characters, and the last holds the 7 leftover bytes.
    if (newline + 1 < encoded.size()) {
      ASSERT_EQ(newline - at, 64u) << "line " << lines;
    }
    at = newline + 1;
  }
  // 3072 full lines plus the partial one: size / 48 + 1 = 3073.
  EXPECT_EQ(lines, input.size() / 48 + 1);
  // The 7 leftover bytes give two full groups of 4 characters plus "/w==" for the last byte: 12
  // characters and the line feed.
  EXPECT_EQ(encoded.substr(encoded.size() - 13), "/////////w==\n");
}

}  // namespace
}  // namespace loomkit
