/*
 * Converts the system clock and POSIX timespecs into seconds since the reference date, keeping
 * sub-second fractions as doubles.
 */
#include "loomkit/shared/ReferenceDate.h"

#include <chrono>

namespace loomkit {

double ReferenceDate::now() {
  using namespace std::chrono;
  return fromUnixTime(duration<double>(system_clock::now().time_since_epoch()).count());
}

double ReferenceDate::fromTimespec(const struct timespec& t) {
  return fromUnixTime(static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9);
}

}  // namespace loomkit
