/*
 * Wraps poll for one descriptor, retrying interrupted waits, and converts time-outs in seconds to
 * poll's milliseconds.
 */
#include "loomkit/io/SocketWait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "loomkit/shared/Format.h"

namespace loomkit {

int SocketWait::milliseconds(int64_t seconds) {
  if (seconds <= 0) return -1;
  // Clamped so that the product fits an int: 60 gives 60000, and anything above 2147483 seconds
  // gives 2147483000.
  return static_cast<int>(std::min<int64_t>(seconds, INT_MAX / 1000) * 1000);
}

int SocketWait::wait(int fd, short events, int timeoutMilliseconds, Error* error) {
  pollfd watch{fd, events, 0};
  int ready;
  do {
    ready = ::poll(&watch, 1, timeoutMilliseconds);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    const int errnum = errno;
    setUnixError(error, errnum, strprintf("poll: %s", systemErrorText(errnum).c_str()));
    return -1;
  }
  return ready > 0 ? 1 : 0;
}

}  // namespace loomkit
