/*
 * Creates a non-blocking IPv4 listening socket, binds it, and accepts connections on it. Every
 * bind path first closes any old socket. Any failing step goes through fail(), which closes again
 * and reports the call with its errno, so a failed bind leaves the object closed with port 0.
 * Accepting polls first and only then calls accept4, going back to the poll when the connection
 * vanished in between.
 */
#include "loomkit/httpserver/ServerListenSocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"

namespace loomkit {

namespace {

constexpr int kBacklog = 128;

// 0 or less becomes -1, which poll takes as no limit; 5 becomes 5000. Values above INT_MAX / 1000
// (2147483 for a 32-bit int) clamp to INT_MAX instead of overflowing.
int pollMilliseconds(int seconds) {
  if (seconds <= 0) return -1;
  return seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000;
}

}  // namespace

ServerListenSocket::~ServerListenSocket() { close(); }

void ServerListenSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  port_ = 0;
}

bool ServerListenSocket::fail(const char* call, int errnum, Error* error) {
  close();
  return setUnixError(error, errnum, strprintf("%s: %s", call, systemErrorText(errnum).c_str()));
}

bool ServerListenSocket::bindAndListenAtPort(int port, Error* error) {
  close();
  // Non-blocking, so that an accept after the wait never hangs on a connection that vanished.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return fail("socket", errno, error);
  int reuse = 1;
  if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) return fail("setsockopt", errno, error);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // bindAddress_ and port are held in host byte order, so both are converted to network order
  // here.
  address.sin_addr.s_addr = htonl(bindAddress_);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail("bind", errno, error);
  if (::listen(fd_, kBacklog) != 0) return fail("listen", errno, error);
  port_ = port;
  if (port != 0) LOG_DEBUG("listening at port %d", port);
  return true;
}

bool ServerListenSocket::bindAndListenAtAnyPort(int& port, Error* error) {
  // Port 0 lets the system choose; getsockname then reads the chosen port. It replaces the 0 that
  // bindAndListenAtPort stored, which is also why the DEBUG line is logged here rather than there.
  if (!bindAndListenAtPort(0, error)) return false;
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail("getsockname", errno, error);
  }
  port_ = port = ntohs(address.sin_port);
  LOG_DEBUG("listening at port %d", port);
  return true;
}

bool ServerListenSocket::bindAndListenAtPortOrAnyPort(int& port, Error* error) {
  Error failure;
  if (bindAndListenAtPort(port, &failure)) return true;
  // Only a taken port falls back to a system-chosen one; any other bind failure is passed on
  // unchanged.
  if (!failure.is(kUnixErrorDomain, EADDRINUSE)) return passError(error, failure);
  LOG_WARN("port %d was in use; binding at a random port", port);
  return bindAndListenAtAnyPort(port, error);
}

std::unique_ptr<ServerSocket> ServerListenSocket::acceptWithTimeout(int timeoutSeconds, Error* error) {
  for (;;) {
    pollfd watch{fd_, POLLIN, 0};
    int ready;
    // Each retry after a signal waits the full timeout again, so repeated signals can stretch the
    // wait past timeoutSeconds.
    do {
      ready = ::poll(&watch, 1, pollMilliseconds(timeoutSeconds));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
      int errnum = errno;
      setUnixError(error, errnum, strprintf("select: %s", systemErrorText(errnum).c_str()));
      return nullptr;
    }
    if (ready == 0) {
      setError(error, errorDomain(), kTimeoutErrorCode, "accept timeout");
      return nullptr;
    }
    int fd;
    do {
      fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // Only close-on-exec is asked for here, so the accepted socket does not get the listening
    // socket's non-blocking mode.
    if (fd >= 0) return std::make_unique<ServerSocket>(fd);
    // A connection that vanished between the poll and the accept gives EAGAIN or ECONNABORTED
    // instead of blocking. The loop then polls again with the full timeout.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
    int errnum = errno;
    setUnixError(error, errnum, strprintf("accept: %s", systemErrorText(errnum).c_str()));
    return nullptr;
  }
}

}  // namespace loomkit
