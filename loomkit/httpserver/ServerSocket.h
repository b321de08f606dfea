// One accepted TCP connection of the server: a descriptor with its two socket streams.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "loomkit/io/InputStream.h"
#include "loomkit/io/OutputStream.h"
#include "loomkit/io/SocketInputStream.h"

namespace loomkit {

// Used by one connection thread at a time, except sendStalledSince(), unacknowledgedBytes() and
// cut(), which any thread may call while the descriptor is open. Owns the descriptor from
// construction until close() or destruction. It is itself an input and an output stream without
// buffering: reads go to the socket input stream; sends never block in the system (the
// descriptor is non-blocking) but wait for room with poll, so that the time a send has made no
// progress is known to other threads and bounded by the send time-out. Once closed, reads and
// writes fail with EBADF and never touch the descriptor number, which the system may already
// have given to another file.
class ServerSocket final : public InputStream, public OutputStream {
 public:
  // How long a send may wait without any progress before it fails ("write timeout").
  static constexpr std::chrono::milliseconds kDefaultSendTimeout{60 * 1000};

  // Takes ownership of the connected socket fd and makes it non-blocking.
  explicit ServerSocket(int fd);
  // Calls close().
  ~ServerSocket() override;
  ServerSocket(const ServerSocket&) = delete;
  ServerSocket& operator=(const ServerSocket&) = delete;

  // SocketInputStream::read: waits up to the process read time-out, 0 once the peer closed.
  [[nodiscard]] int64_t read(void* buffer, uint64_t capacity, Error* error = nullptr) override;
  [[nodiscard]] std::optional<Bytes> slurp(Error* error = nullptr) override;
  // Sends what the socket takes at once, waiting for room while it takes nothing, and returns the
  // count sent (possibly fewer than length), or -1: SocketOutputStream::errorDomain() -11 "write
  // timeout" after the send time-out without room, "UnixErrorDomain" "poll: %s" / "write: %s"
  // (a broken connection gives EPIPE or ECONNRESET; a broken pipe is also logged at ERROR as
  // "broken pipe on fd %d"), or errorDomain() -2 "connection closed to make room" after cut().
  // Never raises SIGPIPE.
  [[nodiscard]] int64_t write(const void* bytes, uint64_t length, Error* error = nullptr) override;
  uint64_t bytesWritten() const override { return bytesWritten_; }

  // Sends length bytes of the open file fileFD from offset with sendfile(2), waiting like write()
  // for room to send; the time-out counts from the last progress, so a slow reader that keeps
  // taking bytes gets the whole file. Fails with the same errors as write() ("sendfile: %s" for
  // the system call), or with errorDomain() -1 "file ended after %llu of %llu bytes" when the file
  // is shorter than announced.
  [[nodiscard]] bool sendFile(int fileFD, uint64_t offset, uint64_t length, Error* error = nullptr);

  // Waits until the peer has acknowledged every byte sent. The wait counts as a send waiting for
  // room: sendStalledSince() shows it, it fails after the send time-out without progress ("write
  // timeout") and at once after cut() or when the connection breaks (as write() would).
  [[nodiscard]] bool waitUntilAcknowledged(Error* error = nullptr);

  // The send time-out (kDefaultSendTimeout unless set); set it before the first send.
  void setSendTimeout(std::chrono::milliseconds timeout) { sendTimeout_ = timeout; }
  // Any thread: since when the send under way has been waiting for room without progress;
  // nothing while no send waits.
  std::optional<std::chrono::steady_clock::time_point> sendStalledSince() const;
  // Any thread, while the descriptor is open: the bytes sent (or waiting to be sent) that the peer
  // has not acknowledged yet; 0 when unknown.
  int unacknowledgedBytes() const;
  // Any thread, while the descriptor is open: shuts down both directions, so that a waiting send
  // fails at once (errorDomain() -2, not logged) and a waiting read ends the stream.
  void cut();
  // Holds back partial frames while on (TCP_CORK), so that a header block and the file after it
  // leave in full segments; turning it off sends what is pending. Failures are ignored.
  void setCorked(bool corked);

  // True from construction until close().
  bool isOpen() const { return fd_ >= 0; }
  // Shuts down the sending direction; the peer then reads the end of the stream. Failure:
  // "UnixErrorDomain" "shutdown(SHUT_WR): %s".
  [[nodiscard]] bool shutdownWrite(Error* error = nullptr);
  // Closes the descriptor (nothing when already closed), logging "closing %s" at TRACE and
  // "close failed: %s" at WARN when the system refuses.
  void close();

  // The descriptor, -1 after close().
  int fd() const { return fd_; }
  // "<ServerSocket: fd=%d>".
  std::string description() const override;

  static std::string_view errorDomain() { return "ServerSocketErrorDomain"; }

 private:
  bool failClosed(const char* call, Error* error) const;
  // After a send call failed with errnum: the error to report (logging a broken pipe).
  bool failSend(const char* call, int errnum, Error* error) const;
  // Waits until the socket has room to send, at most the send time-out since the last progress.
  [[nodiscard]] bool waitForRoom(Error* error);
  // A send made progress (or ended): the send no longer waits.
  void progressed() { stalledSince_.store(0, std::memory_order_relaxed); }

  int fd_;
  SocketInputStream is_;
  uint64_t bytesWritten_ = 0;
  std::chrono::milliseconds sendTimeout_ = kDefaultSendTimeout;
  // Steady-clock nanoseconds since the epoch of the first wait for room since the last progress;
  // 0 while no send waits. Written by the connection thread, read by any.
  std::atomic<int64_t> stalledSince_{0};
  std::atomic<bool> cut_{false};  // set by cut()
};

}  // namespace loomkit
