// Signals as calls on the main loop: the handler only writes the signal's number into a pipe, and
// the main loop, which watches the pipe's read end, makes the call. Nothing else runs inside the
// handler.
#pragma once

#include <csignal>
#include <functional>
#include <vector>

#include "loomkit/shared/MainLoop.h"

namespace loomkit {

// Main thread only (MainLoop::main()): construct, destroy and receive the calls there. The
// handler runs on whichever thread the kernel picks and touches only the pipe's write end and
// errno. One instance at a time per process.
class SignalPipe {
 public:
  using Handler = std::function<void(int signal)>;

  // Catches the signals in caught (SA_RESTART) until destroyed; handler runs on the main loop
  // once per signal delivered (signals of one kind that arrive together may be merged by the
  // kernel). Without a pipe (descriptors exhausted) the signals keep their dispositions and ok()
  // is false.
  SignalPipe(std::vector<int> caught, Handler handler);
  // Restores the earlier dispositions, stops the watch and closes the pipe.
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  bool ok() const { return readFd_ >= 0; }

 private:
  void drain();

  const std::vector<int> signals_;
  const Handler handler_;
  std::vector<struct sigaction> previous_;
  int readFd_ = -1;
  int writeFd_ = -1;
  MainLoop::Id watch_ = 0;
};

}  // namespace loomkit
