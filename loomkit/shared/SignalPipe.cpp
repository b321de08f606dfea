/*
 * Turns asynchronous signals into main-loop calls. The handler writes each signal number as one
 * byte into a nonblocking pipe, and a readable watch on the main loop drains those bytes and calls
 * the handler for each. The write end is published in a global atomic so the signal handler can
 * reach it.
 */
#include "loomkit/shared/SignalPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"

namespace loomkit {

namespace {

// The write end the handler uses; -1 while no SignalPipe exists.
std::atomic<int> gWriteFd{-1};

void onSignal(int signal) {
  // errno is saved and restored so the interrupted code does not see the write's error.
  const int savedErrno = errno;
  const int fd = gWriteFd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds calls enough; the byte may be dropped.
    [[maybe_unused]] ssize_t written = ::write(fd, &number, 1);
  }
  errno = savedErrno;
}

}  // namespace

SignalPipe::SignalPipe(std::vector<int> caught, Handler handler)
    : signals_(std::move(caught)), handler_(std::move(handler)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int e = errno;
    LOG_ERROR("cannot make the signal pipe: %s", systemErrorText(e).c_str());
    return;
  }
  readFd_ = fds[0];
  writeFd_ = fds[1];
  gWriteFd.store(writeFd_, std::memory_order_relaxed);
  watch_ = MainLoop::main()->watchReadable(readFd_, [this] { drain(); });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets slow system calls interrupted by these signals resume instead of failing with
  // EINTR.
  action.sa_flags = SA_RESTART;
  for (int signal : signals_) {
    struct sigaction old {};
    ::sigaction(signal, &action, &old);
    previous_.push_back(old);
  }
}

SignalPipe::~SignalPipe() {
  if (!ok()) return;
  for (size_t i = 0; i < signals_.size(); ++i) ::sigaction(signals_[i], &previous_[i], nullptr);
  gWriteFd.store(-1, std::memory_order_relaxed);
  if (MainLoop::main()) MainLoop::main()->cancel(watch_);
  ::close(readFd_);
  ::close(writeFd_);
}

void SignalPipe::drain() {
  unsigned char numbers[64];
  for (;;) {
    const ssize_t n = ::read(readFd_, numbers, sizeof numbers);
    if (n < 0 && errno == EINTR) continue;
    // The pipe is nonblocking, so an emptied pipe ends the drain with EAGAIN instead of blocking
    // the loop.
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) handler_(numbers[i]);
  }
}

}  // namespace loomkit
