/*
 * Receives from a connected socket after a poll wait bounded by the process-wide read time-out; an
 * expiry becomes the timeout error and system failures become Unix errors.
 */
#include "loomkit/io/SocketInputStream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "loomkit/io/SocketWait.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"

namespace loomkit {

namespace {

constexpr int64_t kTimeoutCode = SocketInputStream::kReadTimeoutCode;

}  // namespace

std::atomic<int64_t> SocketInputStream::readTimeoutSeconds_{60};

void SocketInputStream::setReadTimeoutSeconds(int64_t seconds) {
  readTimeoutSeconds_.store(seconds, std::memory_order_relaxed);
  LOG_INFO("network read timeout set to %ld seconds", static_cast<long>(seconds));
}

int64_t SocketInputStream::read(void* buffer, uint64_t capacity, Error* error) {
  // The time-out is converted on each call, so a new setting applies to the next read; 0 or less
  // waits without limit.
  const int ready = SocketWait::wait(fd_, POLLIN | POLLPRI, SocketWait::milliseconds(readTimeoutSeconds()), error);
  if (ready < 0) return -1;
  if (ready == 0) {
    setError(error, "InputStreamErrorDomain", kTimeoutCode, "recv timeout");
    return -1;
  }
  // Capped at SSIZE_MAX so that any count recv returns fits its signed result.
  size_t wanted = static_cast<size_t>(std::min<uint64_t>(capacity, SSIZE_MAX));
  ssize_t received;
  do {
    received = ::recv(fd_, buffer, wanted, 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0) {
    int errnum = errno;
    setUnixError(error, errnum, strprintf("recv: %s", systemErrorText(errnum).c_str()));
    return -1;
  }
  return received;
}

std::string SocketInputStream::description() const { return strprintf("<SocketInputStream: fd=%d>", fd_); }

}  // namespace loomkit
