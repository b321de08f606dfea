// Dates in catalogs, status records and the peer protocol count seconds from the reference date,
// 2001-01-01 00:00:00 UTC, as doubles. This is the one home of that epoch and of "now" on it.
#pragma once

#include <ctime>

namespace loomkit {

// Stateless; any thread.
class ReferenceDate {
 public:
  // The reference date in seconds since 1970-01-01 00:00:00 UTC.
  static constexpr double kSince1970 = 978307200.0;

  // The present moment, in seconds since the reference date (the system clock, with fractions).
  static double now();
  // A moment of the UNIX clock (a file's modification time, say) in seconds since the reference date.
  static double fromTimespec(const struct timespec& t);
  static constexpr double fromUnixTime(double secondsSince1970) { return secondsSince1970 - kSince1970; }
  static constexpr double toUnixTime(double secondsSince2001) { return secondsSince2001 + kSince1970; }
};

}  // namespace loomkit
