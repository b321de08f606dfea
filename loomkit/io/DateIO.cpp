/*
 * Converts optional dates between seconds since 1970 held in a double and their binary form, a
 * BooleanIO presence flag followed, for a present date, by an IntegerIO Int64 count of
 * milliseconds. The seconds-based methods only convert: millisecondsFor on the way out, division
 * by 1000 on the way in. Stream work goes through writeMilliseconds and readMilliseconds, so both
 * forms share one layout. Readers clear their output before reading, so a failed read leaves the
 * value absent.
 */
#include "loomkit/io/DateIO.h"

#include <cmath>
#include <limits>

#include "loomkit/io/BooleanIO.h"
#include "loomkit/io/IntegerIO.h"

namespace loomkit {

int64_t DateIO::millisecondsFor(double seconds) {
  // Truncation moves toward zero, so 1.5 s gives 1500 and -0.0019 s gives trunc(-1.9) = -1; an
  // infinite input stays infinite and is clamped below.
  double ms = std::trunc(seconds * 1000.0);
  if (std::isnan(ms)) return 0;
  // Int64 max (2^63 - 1) has no exact double, so any ms at or above 2^63 would overflow the cast;
  // -2^63 is exact and still in range, hence the strict less-than on the low side.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (ms >= kLimit) return std::numeric_limits<int64_t>::max();
  if (ms < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ms);
}

void DateIO::write(std::optional<double> secondsSince1970, Bytes& to) {
  BooleanIO::write(secondsSince1970.has_value(), to);
  // The Bytes overload appends without any chance of failure, so it does not report an error.
  if (secondsSince1970) IntegerIO::writeInt64(millisecondsFor(*secondsSince1970), to);
}

bool DateIO::write(std::optional<double> secondsSince1970, BufferedOutputStream& to, Error* error) {
  std::optional<int64_t> ms;
  if (secondsSince1970) ms = millisecondsFor(*secondsSince1970);
  return writeMilliseconds(ms, to, error);
}

bool DateIO::read(std::optional<double>& secondsSince1970, BufferedInputStream& from, Error* error) {
  secondsSince1970.reset();
  std::optional<int64_t> ms;
  if (!readMilliseconds(ms, from, error)) return false;
  // A stored 1500 reads back as 1.5; large counts lose precision through the double, which
  // readMilliseconds avoids.
  if (ms) secondsSince1970 = static_cast<double>(*ms) / 1000.0;
  return true;
}

bool DateIO::writeMilliseconds(std::optional<int64_t> millisecondsSince1970, BufferedOutputStream& to, Error* error) {
  if (!BooleanIO::write(millisecondsSince1970.has_value(), to, error)) return false;
  return !millisecondsSince1970 || IntegerIO::writeInt64(*millisecondsSince1970, to, error);
}

bool DateIO::readMilliseconds(std::optional<int64_t>& millisecondsSince1970, BufferedInputStream& from, Error* error) {
  millisecondsSince1970.reset();
  bool present;
  int64_t ms;
  if (!BooleanIO::read(present, from, error)) return false;
  // An absent flag means no Int64 follows, so nothing more is consumed.
  if (!present) return true;
  if (!IntegerIO::readInt64(ms, from, error)) return false;
  millisecondsSince1970 = ms;
  return true;
}

}  // namespace loomkit
