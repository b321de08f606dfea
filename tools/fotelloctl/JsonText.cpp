/*
 * Builds pieces of JSON text for the printf formats of the commands. string quotes the text and
 * escapes it, replacing bytes that are not valid UTF-8; optional maps an absent value to null;
 * number uses to_chars. dateText turns seconds since 2001 into an ISO 8601 UTC text through
 * ReferenceDate::toUnixTime and gmtime_r, and date wraps that text as a JSON string.
 */
#include "tools/fotelloctl/JsonText.h"

#include <charconv>
#include <cmath>
#include <ctime>

#include "catalog/Roll.h"
#include "loomkit/io/Utf8.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/ReferenceDate.h"

namespace fotello {

std::string JsonText::string(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7f) out += loomkit::strprintf("\\u%04x", c);
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // The lead byte gives the sequence length: 0xC3 gives 2, 0xE2 gives 3, and 0xF0 or above gives
    // 4. A stray continuation byte (0x80 to 0xBF) gives 1 and is therefore always replaced.
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (length > 1 && i + length <= text.size() && loomkit::Utf8::isValid(text.data() + i, length)) {
      out.append(text, i, length);
      i += length;
    } else {
      out += "\\ufffd";
      ++i;
    }
  }
  return out + "\"";
}

std::string JsonText::optional(const std::optional<std::string_view>& text) { return text ? string(*text) : "null"; }

std::string JsonText::optional(const std::optional<std::string>& text) {
  return text ? string(std::string_view(*text)) : "null";
}

std::string JsonText::number(double value) {
  if (!std::isfinite(value)) return "null";
  char text[64];
  // to_chars with no format gives the shortest text that reads back as the same double, well
  // within 64 bytes.
  auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string JsonText::dateText(double since2001) {
  if (!std::isfinite(since2001)) return "(invalid date)";
  // Rounded to the millisecond first, so that 59.9999 seconds is the next minute.
  const double millisecondsSince1970 = std::round(loomkit::ReferenceDate::toUnixTime(since2001) * 1000);
  // floor, not truncation, keeps the fraction positive before 1970: -1500 ms gives whole = -2 s
  // and millis = 500, which prints as :58.500.
  const double whole = std::floor(millisecondsSince1970 / 1000);
  // Years 1 to 9999 only: the four digits of the form.
  if (whole < -62135596800.0 || whole > 253402300799.0) return loomkit::strprintf("%g seconds after 2001", since2001);
  time_t t = static_cast<time_t>(whole);
  struct tm parts;
  char text[64];
  // If the time cannot be split or formatted, the text falls back to the plain count of seconds.
  if (!gmtime_r(&t, &parts) || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts) == 0) {
    return loomkit::strprintf("%.0f seconds after 2001", since2001);
  }
  // millis is always between 0 and 999 because whole was rounded down.
  const int millis = static_cast<int>(millisecondsSince1970 - whole * 1000);
  if (millis > 0) return loomkit::strprintf("%s.%03dZ", text, millis);
  return std::string(text) + "Z";
}

std::string JsonText::date(std::optional<double> since2001) {
  if (!since2001 || !std::isfinite(*since2001)) return "null";
  return string(dateText(*since2001));
}

}  // namespace fotello
