/*
 * Keeps the process-wide loop pointer in an atomic, release on store and acquire on load so other
 * threads see a fully built loop, and builds the blocking hand-off on the virtual post.
 */
#include "loomkit/shared/MainLoop.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>

#include "loomkit/shared/Log.h"
#include "loomkit/shared/Mutex.h"
#include "loomkit/shared/MutexLock.h"

namespace loomkit {

namespace {
std::atomic<MainLoop*> installed{nullptr};
}

MainLoop* MainLoop::main() { return installed.load(std::memory_order_acquire); }

void MainLoop::setMain(MainLoop* loop) { installed.store(loop, std::memory_order_release); }

void MainLoop::performAndWait(Callback fn) {
  // Posting and waiting from the main thread would deadlock, since the loop could never run the
  // closure.
  if (isMainThread()) {
    fn();
    return;
  }
  Mutex doneMutex;
  std::condition_variable doneChanged;
  bool done = false;
  // Capturing locals by reference holds because this frame waits until done is set.
  post([&] {
    fn();
    MutexLock lock(doneMutex);
    done = true;
    doneChanged.notify_one();
  });
  MutexLock lock(doneMutex);
  while (!done) lock.wait(doneChanged);
}

MainLoop& MainLoop::required() {
  MainLoop* loop = main();
  if (!loop) {
    LOG_ERROR("no main loop installed!");
    std::abort();
  }
  return *loop;
}

void requireMainThread() {
  MainLoop* loop = MainLoop::main();
  if (loop && !loop->isMainThread()) {
    LOG_ERROR("must be on main thread!");
    std::abort();
  }
}

}  // namespace loomkit
