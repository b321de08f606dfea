/*
 * Text helpers for logs and users: printf-style formatting into std::string, errno text,
 * control-character escaping, thousands grouping and locale date text through ICU with a strftime
 * fallback. The functions share no state.
 */
#include "loomkit/shared/Format.h"

#include <cstdio>
#include <cstring>

#include <unicode/udat.h>
#include <unicode/ustring.h>

namespace loomkit {

std::string vstrprintf(const char* format, va_list args) {
  char small[256];
  va_list copy;
  // vsnprintf uses up a va_list, so the first pass works on a copy and the second pass, needed
  // only when the text is longer than 255 bytes, still has the original args.
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  // A negative count is an encoding failure, which gives an empty string.
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n), '\0');
  // A 300-byte result gives n = 300; out holds 300 chars, and size + 1 lets vsnprintf write its
  // terminator into the slot std::string keeps after the last char.
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

std::string strprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = vstrprintf(format, args);
  va_end(args);
  return out;
}

std::string systemErrorText(int errnum) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  return std::string(strerror_r(errnum, buf, sizeof buf));
}

std::string escapeControlCharacters(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes 0x80 and up pass through unchanged, so UTF-8 stays intact; 0x1b becomes "\x1b".
    if (byte >= 0x20 && byte != 0x7f) {
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xf]);
    }
  }
  return out;
}

std::string groupedNumber(long long value) {
  // Negating LLONG_MIN would overflow, so -(value + 1) stays in range and the + 1ULL is added as
  // unsigned: LLONG_MIN gives 9223372036854775808.
  std::string digits = std::to_string(value < 0 ? -(value + 1) + 1ULL : static_cast<unsigned long long>(value));
  std::string out;
  int count = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    // Walking from the last digit, a comma goes before every fourth one: 1234567 becomes
    // "1,234,567".
    if (count > 0 && count % 3 == 0) out.insert(out.begin(), ',');
    out.insert(out.begin(), *it);
    ++count;
  }
  if (value < 0) out.insert(out.begin(), '-');
  return out;
}

std::string mediumDateShortTimeText(std::time_t when) {
  UErrorCode status = U_ZERO_ERROR;
  // Short time, medium date, default locale and time zone.
  UDateFormat* format = udat_open(UDAT_SHORT, UDAT_MEDIUM, nullptr, nullptr, -1, nullptr, 0, &status);
  if (U_SUCCESS(status)) {
    UChar text[128];
    // UDate counts milliseconds, so seconds are multiplied by 1000.
    int32_t length = udat_format(format, static_cast<UDate>(when) * 1000.0, text, 128, nullptr, &status);
    udat_close(format);
    if (U_SUCCESS(status) && length > 0 && length < 128) {
      char utf8[512];
      int32_t utf8Length = 0;
      u_strToUTF8(utf8, sizeof utf8, &utf8Length, text, length, &status);
      if (U_SUCCESS(status) && utf8Length > 0 && static_cast<size_t>(utf8Length) < sizeof utf8) {
        return std::string(utf8, static_cast<size_t>(utf8Length));
      }
    }
  }
  // Reached whenever ICU fails or its text does not fit either buffer.
  std::tm local{};
  localtime_r(&when, &local);
  char fallback[64];
  std::strftime(fallback, sizeof fallback, "%Y-%m-%d %H:%M", &local);
  return fallback;
}

}  // namespace loomkit
