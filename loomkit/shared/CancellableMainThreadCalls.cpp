/*
 * Lets worker threads and later loop turns reach the main thread through MainLoop. performAndWait
 * records a Pending in pending_ so that cancelAll() can reach it, then either runs fn directly or
 * posts a wrapper and waits on the Pending. post wraps fn with the current generation's flag,
 * which dropPending() and cancelAll() set.
 */
#include "loomkit/shared/CancellableMainThreadCalls.h"

#include "loomkit/shared/MainLoop.h"
#include "loomkit/shared/MutexLock.h"

namespace loomkit {

CancellableMainThreadCalls::CancellableMainThreadCalls() : posts_(std::make_shared<std::atomic<bool>>(false)) {}

CancellableMainThreadCalls::~CancellableMainThreadCalls() { cancelAll(); }

bool CancellableMainThreadCalls::performAndWait(std::function<void()> fn) {
  auto pending = std::make_shared<Pending>();
  {
    MutexLock lock(mutex_);
    if (cancelled_) return false;
    pending_.insert(pending);
  }
  bool finished = true;
  MainLoop* loop = MainLoop::main();
  if (!loop || loop->isMainThread()) {
    fn();
  } else {
    loop->post([pending, fn = std::move(fn)] {
      {
        MutexLock lock(pending->mutex);
        // A cancelled call that the main thread reaches later returns without running fn.
        if (pending->cancelled) return;
        pending->started = true;
      }
      // Not cancelled: the worker waits until fn returns, so whatever fn reaches stays alive.
      fn();
      MutexLock lock(pending->mutex);
      pending->finished = true;
      pending->done.notify_all();
    });
    MutexLock lock(pending->mutex);
    while (!pending->finished && !(pending->cancelled && !pending->started)) lock.wait(pending->done);
    finished = pending->finished;
  }
  MutexLock lock(mutex_);
  pending_.erase(pending);
  return finished;
}

void CancellableMainThreadCalls::post(std::function<void()> fn) {
  Dropped dropped;
  {
    MutexLock lock(mutex_);
    if (cancelled_) return;
    dropped = posts_;
  }
  MainLoop* loop = MainLoop::main();
  if (!loop) {
    fn();
    return;
  }
  loop->post([dropped = std::move(dropped), fn = std::move(fn)] {
    if (!dropped->load()) fn();
  });
}

void CancellableMainThreadCalls::dropPending() {
  MutexLock lock(mutex_);
  if (cancelled_) return;
  // Setting the old flag drops the calls already posted, while later posts carry the fresh, unset
  // flag.
  posts_->store(true);
  posts_ = std::make_shared<std::atomic<bool>>(false);
}

void CancellableMainThreadCalls::cancelAll() {
  std::set<std::shared_ptr<Pending>> pending;
  {
    MutexLock lock(mutex_);
    cancelled_ = true;
    posts_->store(true);
    pending = pending_;
  }
  for (const auto& call : pending) {
    MutexLock lock(call->mutex);
    call->cancelled = true;
    call->done.notify_all();
  }
}

bool CancellableMainThreadCalls::cancelled() const {
  MutexLock lock(mutex_);
  return cancelled_;
}

}  // namespace loomkit
