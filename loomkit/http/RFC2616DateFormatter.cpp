/*
 * Formats and parses HTTP dates in the pattern "EEE, dd MMM yyyy HH:mm:ss z" in GMT with one ICU
 * SimpleDateFormat. It converts between seconds since the reference date and ICU's milliseconds
 * since the Unix epoch. When the formatter cannot be made, formatting gives an empty string and
 * parsing gives nullopt.
 */
#include "loomkit/http/RFC2616DateFormatter.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cstring>

#include "loomkit/shared/Log.h"
#include "loomkit/shared/ReferenceDate.h"

namespace loomkit {

namespace {

// Looks for an exact "en_US" name in ICU's list of available locales.
bool enUSInstalled() {
  int32_t count = 0;
  const icu::Locale* locales = icu::Locale::getAvailableLocales(count);
  for (int32_t i = 0; i < count; ++i) {
    if (std::strcmp(locales[i].getName(), "en_US") == 0) return true;
  }
  return false;
}

}  // namespace

RFC2616DateFormatter::RFC2616DateFormatter() {
  icu::Locale locale("en_US");
  // en_US gives English day and month names; the default locale is only a fallback, and its names
  // may differ.
  if (!enUSInstalled()) {
    LOG_WARN("no en_US locale installed");
    locale = icu::Locale::getDefault();
  }
  UErrorCode status = U_ZERO_ERROR;
  format_ = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("EEE, dd MMM yyyy HH:mm:ss z"), locale, status);
  if (U_FAILURE(status)) {
    LOG_ERROR("cannot create the HTTP date formatter: %s", u_errorName(status));
    format_.reset();
    return;
  }
  // adoptTimeZone takes ownership of the created zone.
  format_->adoptTimeZone(icu::TimeZone::createTimeZone("GMT"));
}

RFC2616DateFormatter::~RFC2616DateFormatter() = default;

std::string RFC2616DateFormatter::stringFromDate(double secondsSince2001) const {
  if (!format_) return "";
  icu::UnicodeString text;
  // UDate counts milliseconds, hence the factor of 1000.
  format_->format(ReferenceDate::toUnixTime(secondsSince2001) * 1000.0, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::optional<double> RFC2616DateFormatter::dateFromString(const std::string& text) const {
  if (!format_) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  icu::ParsePosition position(0);
  icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
  UDate date = format_->parse(input, position);
  (void)status;
  // Rejects both a failed parse and text that has anything left after the date, such as trailing
  // characters.
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
  return ReferenceDate::fromUnixTime(date / 1000.0);
}

}  // namespace loomkit
