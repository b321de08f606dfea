/*
 * Sends to a connected socket after waiting up to a fixed 60 seconds for room, and counts each
 * byte the kernel accepted.
 */
#include "loomkit/io/SocketOutputStream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "loomkit/io/SocketWait.h"
#include "loomkit/shared/Format.h"

namespace loomkit {

namespace {

constexpr int kWriteWaitMilliseconds = 60 * 1000;
constexpr int64_t kTimeoutCode = -11;

}  // namespace

const std::string& SocketOutputStream::errorDomain() {
  // Built on first use and kept for the life of the process, so the returned reference stays
  // valid.
  static const std::string domain = "SocketOutputStreamErrorDomain";
  return domain;
}

int64_t SocketOutputStream::write(const void* bytes, uint64_t length, Error* error) {
  const int ready = SocketWait::wait(fd_, POLLOUT | POLLPRI, kWriteWaitMilliseconds, error);
  if (ready < 0) return -1;
  if (ready == 0) {
    setError(error, errorDomain(), kTimeoutCode, "write timeout");
    return -1;
  }
  // Capped at SSIZE_MAX so that the count send returns fits its signed type.
  size_t offered = static_cast<size_t>(std::min<uint64_t>(length, SSIZE_MAX));
  ssize_t sent;
  do {
    sent = ::send(fd_, bytes, offered, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    int errnum = errno;
    setUnixError(error, errnum, strprintf("write: %s", systemErrorText(errnum).c_str()));
    return -1;
  }
  // Only the bytes actually sent are counted; after a partial send, the rest is left for the
  // caller's next write.
  bytesWritten_ += static_cast<uint64_t>(sent);
  return sent;
}

std::string SocketOutputStream::description() const { return strprintf("<SocketOutputStream: fd=%d>", fd_); }

}  // namespace loomkit
