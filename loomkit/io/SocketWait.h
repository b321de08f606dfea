// Waiting on one socket until it is ready, with poll: select cannot watch descriptors numbered
// 1024 or above, and a busy agent holds more.
#pragma once

#include <cstdint>

#include "loomkit/shared/Error.h"

namespace loomkit {

// Stateless; any thread.
class SocketWait {
 public:
  // poll's time-out for a time-out in seconds: -1 (no limit) for 0 or less.
  static int milliseconds(int64_t seconds);
  // Waits until fd is ready for events (POLLIN, POLLOUT, ...; 0 waits for errors and hang-ups
  // only) or timeoutMilliseconds pass (-1: no limit); an interrupted wait goes on. 1 when ready
  // (an error or hang-up counts as ready: the next call on the socket reports it), 0 when the
  // time ran out, -1 on failure with "UnixErrorDomain" "poll: %s".
  static int wait(int fd, short events, int timeoutMilliseconds, Error* error = nullptr);
};

}  // namespace loomkit
