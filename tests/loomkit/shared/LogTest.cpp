/*
 * Tests the log line layout for each level, escaping of control characters, level filtering, level
 * names, the trace line written when an Error is set, and the number-formatting helpers.
 * LogCapture collects the lines written at the level it is given.
 */
#include "loomkit/shared/Log.h"

#include <gtest/gtest.h>

#include <regex>

#include "loomkit/shared/Error.h"
#include "tests/support/TestSupport.h"

using loomkit::Log;

TEST(LogTest, LineFormatsByLevel) {
  fotello::test::LogCapture capture(Log::kTrace);
  LOG_ERROR("e %d", 1);
  LOG_WARN("w");
  LOG_INFO("i");
  int object = 0;
  LOG_DEBUG_OBJ(&object, "d %s", "x");
  LOG_TRACE("t");
  Log::raw("Fotello Agent version 1 started from /x");
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 6u);
  // Messages line up: ERROR leaves one space after the thread tag, WARN and INFO two. DEBUG and
  // TRACE add an address and the file and line.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("ERROR \\[thread [0-9a-f]+\\] e 1")));
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("WARN \\[thread [0-9a-f]+\\]  w")));
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("INFO \\[thread [0-9a-f]+\\]  i")));
  EXPECT_TRUE(std::regex_match(lines[3], std::regex("DEBUG \\[thread [0-9a-f]+\\] 0x[0-9a-f]+ LogTest.cpp:[0-9]+ d x")))
      << lines[3];
  EXPECT_TRUE(std::regex_match(lines[4], std::regex("TRACE \\[thread [0-9a-f]+\\] .* LogTest.cpp:[0-9]+ t")));
  // Raw lines carry no prefix.
  EXPECT_EQ(lines[5], "Fotello Agent version 1 started from /x");
  // The thread number is printed in hex.
  EXPECT_NE(lines[0].find(loomkit::strprintf("[thread %x]", Log::threadNumber())), std::string::npos);
}

TEST(LogTest, ControlCharactersInAMessageAreEscapedSoEveryLineIsOneLine) {
  // Newline, CR and tab become backslash letters, and other control bytes and DEL become \x
  // escapes. Non-ASCII text and a literal backslash stay as they are, so a message cannot start a
  // second log line.
  const std::pair<std::string, std::string> cases[] = {
      {"a\nERROR [thread 1] forged", "a\\nERROR [thread 1] forged"},
      {"b\r\n", "b\\r\\n"},
      {"tab\there", "tab\\there"},
      {"bell\x07x\x1b[31m\x7f", "bell\\x07x\\x1b[31m\\x7f"},
      {"caf\u00e9 \\n", "caf\u00e9 \\n"},
  };
  for (const auto& [message, shown] : cases) {
    fotello::test::LogCapture capture(Log::kInfo);
    LOG_INFO("%s", message.c_str());
    Log::raw(message);
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    // INFO's two-space padding comes before the message; raw output is escaped the same way.
    EXPECT_TRUE(lines[0].ends_with("  " + shown)) << lines[0];
    EXPECT_EQ(lines[1], shown);
  }
}

TEST(LogTest, LevelFiltersLines) {
  fotello::test::LogCapture capture(Log::kWarn);
  LOG_ERROR("a");
  LOG_WARN("b");
  LOG_INFO("c");
  LOG_DEBUG("d");
  EXPECT_EQ(capture.lines().size(), 2u);
  Log::setLevel(Log::kNone);
  LOG_ERROR("silent");
  Log::raw("unconditional");
  // kNone silences LOG_ERROR, but Log::raw still writes, so the count goes from 2 to 3.
  EXPECT_EQ(capture.lines().size(), 3u);
}

TEST(LogTest, LevelNames) {
  struct Case {
    const char* name;
    int level;
  } cases[] = {{"error", 1}, {"WARN", 2}, {"Info", 3}, {"debug", 4}, {"tRaCe", 5}, {"none", 0}, {"", 0}, {"errors", 0}};
  // Names match ignoring case; "none", an empty name and anything else, such as "errors", give 0.
  for (const auto& c : cases) EXPECT_EQ(Log::levelForName(c.name), c.level) << c.name;
  EXPECT_STREQ(Log::displayName(1), "Error");
  EXPECT_STREQ(Log::displayName(5), "Trace");
  EXPECT_STREQ(Log::displayName(0), "none");
  // Levels outside 1 to 5 display as "none".
  EXPECT_STREQ(Log::displayName(9), "none");
}

TEST(LogTest, ErrorsAreLoggedOnceAtTraceWhereMade) {
  fotello::test::LogCapture capture(Log::kTrace);
  loomkit::Error error;
  // setError returns false, and the error is logged once at trace level.
  EXPECT_FALSE(loomkit::setError(&error, "PListErrorDomain", -1, "invalid node type"));
  EXPECT_EQ(error.domain(), "PListErrorDomain");
  EXPECT_EQ(error.code(), -1);
  EXPECT_EQ(error.description(), "invalid node type");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_NE(capture.lines()[0].find("TRACE"), std::string::npos);
  EXPECT_NE(capture.lines()[0].find("invalid node type"), std::string::npos);
  // Without an out-parameter the failure is silent apart from the trace line.
  EXPECT_FALSE(loomkit::setUnixError(nullptr, ENOENT, "x"));
  EXPECT_EQ(capture.lines().size(), 2u);
}

TEST(FormatTest, GroupedNumbersAndPlurals) {
  EXPECT_EQ(loomkit::groupedNumber(0), "0");
  EXPECT_EQ(loomkit::groupedNumber(999), "999");
  // Digits are grouped in threes from the right, with the sign in front; pluralSuffix is empty
  // only for 1.
  EXPECT_EQ(loomkit::groupedNumber(1000), "1,000");
  EXPECT_EQ(loomkit::groupedNumber(1234567), "1,234,567");
  EXPECT_EQ(loomkit::groupedNumber(-1234), "-1,234");
  EXPECT_STREQ(loomkit::pluralSuffix(1), "");
  EXPECT_STREQ(loomkit::pluralSuffix(0), "s");
  EXPECT_STREQ(loomkit::pluralSuffix(2), "s");
  std::string longText(1000, 'x');
  // 1000 characters plus the two brackets give 1002, so long results are not truncated.
  EXPECT_EQ(loomkit::strprintf("<%s>", longText.c_str()).size(), 1002u);
}
