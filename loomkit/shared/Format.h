// printf-style formatting into a std::string.
#pragma once

#include <cstdarg>
#include <ctime>
#include <string>
#include <string_view>

namespace loomkit {

std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vstrprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// The system's text for an error number (strerror), thread-safe.
std::string systemErrorText(int errnum);

// "1,234,567": numbers shown to users are grouped by thousands.
std::string groupedNumber(long long value);

// The local date and time of the given moment in the user's locale, medium date and short time
// ("Dec 11, 2026, 4:05 PM" in English); falls back to "2026-12-11 16:05" when ICU cannot format.
std::string mediumDateShortTimeText(std::time_t when);

// text with every control character (below 0x20, and 0x7f) written as an escape: "\\n", "\\r",
// "\\t", or "\\xHH". Text from elsewhere (a peer's names and paths) goes through this before it
// becomes part of a log line or a line of a text file, so that it can never start a line of its own.
std::string escapeControlCharacters(std::string_view text);

// The value of a hexadecimal digit of either case, -1 for any other character.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "" for exactly 1, "s" otherwise.
inline const char* pluralSuffix(long long count) { return count == 1 ? "" : "s"; }

}  // namespace loomkit
