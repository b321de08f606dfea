/*
 * Accepts only a field of unsigned decimal digits whose value fits in int32_t. validate and fixup
 * share valueOf for the parse.
 */
#include "desktop/IntegerFormatter.h"

#include <limits>

namespace fotello {

namespace {

// The length of the leading run of ASCII digits.
qsizetype leadingDigits(const QString& text) {
  qsizetype n = 0;
  while (n < text.size() && text[n] >= u'0' && text[n] <= u'9') ++n;
  return n;
}

}  // namespace

QValidator::State IntegerFormatter::validate(QString& input, int&) const {
  if (input.isEmpty()) return Intermediate;
  if (leadingDigits(input) != input.size()) return Invalid;
  return valueOf(input) ? Acceptable : Invalid;
}

void IntegerFormatter::fixup(QString& input) const {
  input.truncate(leadingDigits(input));
  // A digit run past the range leaves nothing: "99999999999abc" becomes empty.
  if (!input.isEmpty() && !valueOf(input)) input.clear();
}

std::optional<int32_t> IntegerFormatter::valueOf(const QString& text) {
  const qsizetype digits = leadingDigits(text);
  if (digits == 0) return std::nullopt;
  int64_t value = 0;
  for (qsizetype i = 0; i < digits; ++i) {
    value = value * 10 + (text[i].unicode() - u'0');
    // The value is checked after each digit in 64 bits, so it cannot overflow. "2147483648" fails
    // on its last digit, as does any longer run.
    if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

}  // namespace fotello
