#include "loomkit/httpserver/ServerSocket.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "loomkit/io/SocketOutputStream.h"
#include "loomkit/io/SocketWait.h"

#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"

namespace loomkit {

namespace {

// The most one sendfile call is asked to move (the system's own limit is just below 2 GiB).
constexpr uint64_t kMaxSendfileStep = 1u << 30;

void setOption(int fd, int level, int name, const void* value, socklen_t length) {
  // Best effort: the option only improves latency or bounds a stall; an AF_UNIX socket refuses
  // the TCP options.
  if (::setsockopt(fd, level, name, value, length) != 0) {
    LOG_TRACE("setsockopt(%d, %d) on fd %d: %s", level, name, fd, systemErrorText(errno).c_str());
  }
}

}  // namespace

ServerSocket::ServerSocket(int fd) : fd_(fd), is_(fd) {
  // Answers are written as a header block and a body: without this, the body's segment would wait
  // for the acknowledgement of the header's (delayed by the client) on every request.
  int on = 1;
  setOption(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Sends wait for room in poll, where the wait is visible and bounded (see waitForRoom); reads
  // wait in poll as well, so the descriptor never needs to block.
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

ServerSocket::~ServerSocket() { close(); }

bool ServerSocket::failClosed(const char* call, Error* error) const {
  return setUnixError(error, EBADF, strprintf("%s: %s", call, systemErrorText(EBADF).c_str()));
}

int64_t ServerSocket::read(void* buffer, uint64_t capacity, Error* error) {
  if (!isOpen()) {
    failClosed("recv", error);
    return -1;
  }
  return is_.read(buffer, capacity, error);
}

std::optional<Bytes> ServerSocket::slurp(Error* error) {
  if (!isOpen()) {
    failClosed("recv", error);
    return std::nullopt;
  }
  return is_.slurp(error);
}

bool ServerSocket::failSend(const char* call, int errnum, Error* error) const {
  if (cut_.load(std::memory_order_relaxed)) {
    return setError(error, errorDomain(), -2, "connection closed to make room");
  }
  if (errnum == EPIPE) LOG_ERROR("broken pipe on fd %d", fd_);
  return setUnixError(error, errnum, strprintf("%s: %s", call, systemErrorText(errnum).c_str()));
}

std::optional<std::chrono::steady_clock::time_point> ServerSocket::sendStalledSince() const {
  int64_t since = stalledSince_.load(std::memory_order_relaxed);
  if (since == 0) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(since));
}

int ServerSocket::unacknowledgedBytes() const {
  int count = 0;
  if (::ioctl(fd_, SIOCOUTQ, &count) != 0) return 0;
  return count;
}

void ServerSocket::cut() {
  cut_.store(true, std::memory_order_relaxed);
  ::shutdown(fd_, SHUT_RDWR);
}

bool ServerSocket::waitForRoom(Error* error) {
  using Clock = std::chrono::steady_clock;
  auto nanoseconds = [](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  };
  // The system lets a send add bytes only once a good part of its buffer is free again, so a peer
  // that reads slowly takes bytes long before the next send may: its progress shows as a shrinking
  // count of bytes it has not acknowledged, looked at every slice of the wait.
  const auto slice = std::clamp<std::chrono::milliseconds>(sendTimeout_ / 4, std::chrono::milliseconds(10),
                                                           std::chrono::milliseconds(250));
  if (stalledSince_.load(std::memory_order_relaxed) == 0) stalledSince_.store(nanoseconds(Clock::now()));
  int unacknowledged = unacknowledgedBytes();
  for (;;) {
    const auto now = Clock::now();
    const auto deadline = Clock::time_point(std::chrono::nanoseconds(stalledSince_.load())) + sendTimeout_;
    if (now >= deadline) return setError(error, SocketOutputStream::errorDomain(), -11, "write timeout");
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(deadline - now, slice));
    const int ready = SocketWait::wait(fd_, POLLOUT, static_cast<int>(wait.count()), error);
    if (ready < 0) return false;
    // Room, or an error or hang-up that the next send reports.
    if (ready > 0) return true;
    int left = unacknowledgedBytes();
    if (left < unacknowledged) stalledSince_.store(nanoseconds(Clock::now()));
    unacknowledged = left;
  }
}

bool ServerSocket::waitUntilAcknowledged(Error* error) {
  if (!isOpen()) return failClosed("write", error);
  using Clock = std::chrono::steady_clock;
  auto nanoseconds = [](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  };
  int unacknowledged = unacknowledgedBytes();
  if (unacknowledged == 0) return true;
  // Nothing announces the acknowledgements: look again after a wait that grows from 1 ms (a peer
  // that reads answers promptly) to 50 ms (one that does not), and is cut short by a broken
  // connection.
  stalledSince_.store(nanoseconds(Clock::now()));
  int pauseMilliseconds = 1;
  for (;;) {
    if (SocketWait::wait(fd_, 0, pauseMilliseconds) != 0) {  // an error or a hang-up
      int socketError = 0;
      socklen_t length = sizeof socketError;
      ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &socketError, &length);
      progressed();
      return failSend("write", socketError != 0 ? socketError : EPIPE, error);
    }
    pauseMilliseconds = std::min(pauseMilliseconds * 2, 50);
    int left = unacknowledgedBytes();
    if (left == 0) {
      progressed();
      return true;
    }
    const auto now = Clock::now();
    if (left < unacknowledged) stalledSince_.store(nanoseconds(now));
    unacknowledged = left;
    if (now >= Clock::time_point(std::chrono::nanoseconds(stalledSince_.load())) + sendTimeout_) {
      progressed();
      return setError(error, SocketOutputStream::errorDomain(), -11, "write timeout");
    }
  }
}

int64_t ServerSocket::write(const void* bytes, uint64_t length, Error* error) {
  if (!isOpen()) {
    failClosed("write", error);
    return -1;
  }
  size_t offered = static_cast<size_t>(std::min<uint64_t>(length, SSIZE_MAX));
  for (;;) {
    ssize_t sent = ::send(fd_, bytes, offered, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      progressed();
      bytesWritten_ += static_cast<uint64_t>(sent);
      return sent;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (waitForRoom(error)) continue;
    } else {
      failSend("write", errno, error);
    }
    progressed();
    return -1;
  }
}

bool ServerSocket::sendFile(int fileFD, uint64_t offset, uint64_t length, Error* error) {
  if (!isOpen()) return failClosed("sendfile", error);
  uint64_t sent = 0;
  while (sent < length) {
    off_t position = static_cast<off_t>(offset + sent);
    size_t step = static_cast<size_t>(std::min(length - sent, kMaxSendfileStep));
    ssize_t n = ::sendfile(fd_, fileFD, &position, step);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (waitForRoom(error)) continue;
      progressed();
      return false;
    }
    progressed();
    if (n < 0) return failSend("sendfile", errno, error);
    if (n == 0) {
      return setError(error, errorDomain(), -1,
                      strprintf("file ended after %llu of %llu bytes", static_cast<unsigned long long>(sent),
                                static_cast<unsigned long long>(length)));
    }
    sent += static_cast<uint64_t>(n);
  }
  return true;
}

void ServerSocket::setCorked(bool corked) {
  if (!isOpen()) return;
  int value = corked ? 1 : 0;
  setOption(fd_, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

bool ServerSocket::shutdownWrite(Error* error) {
  if (!isOpen()) return failClosed("shutdown(SHUT_WR)", error);
  if (::shutdown(fd_, SHUT_WR) != 0) {
    int errnum = errno;
    return setUnixError(error, errnum, strprintf("shutdown(SHUT_WR): %s", systemErrorText(errnum).c_str()));
  }
  return true;
}

void ServerSocket::close() {
  if (!isOpen()) return;
  LOG_TRACE("closing %s", description().c_str());
  // The descriptor is gone whatever close reports (EINTR included), so it is never closed twice.
  if (::close(fd_) != 0) LOG_WARN("close failed: %s", systemErrorText(errno).c_str());
  fd_ = -1;
}

std::string ServerSocket::description() const { return strprintf("<ServerSocket: fd=%d>", fd_); }

}  // namespace loomkit
