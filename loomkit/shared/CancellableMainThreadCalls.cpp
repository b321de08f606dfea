#include "loomkit/shared/CancellableMainThreadCalls.h"

#include "loomkit/shared/MainLoop.h"

namespace loomkit {

CancellableMainThreadCalls::CancellableMainThreadCalls() : posts_(std::make_shared<std::atomic<bool>>(false)) {}

CancellableMainThreadCalls::~CancellableMainThreadCalls() { cancelAll(); }

bool CancellableMainThreadCalls::performAndWait(std::function<void()> fn) {
  auto pending = std::make_shared<Pending>();
  {
    std::lock_guard lock(mutex_);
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
        std::lock_guard lock(pending->mutex);
        if (pending->cancelled) return;
        pending->started = true;
      }
      // Not cancelled: the worker waits until fn returns, so whatever fn reaches stays alive.
      fn();
      std::lock_guard lock(pending->mutex);
      pending->finished = true;
      pending->done.notify_all();
    });
    std::unique_lock lock(pending->mutex);
    pending->done.wait(lock, [&] { return pending->finished || (pending->cancelled && !pending->started); });
    finished = pending->finished;
  }
  std::lock_guard lock(mutex_);
  pending_.erase(pending);
  return finished;
}

void CancellableMainThreadCalls::post(std::function<void()> fn) {
  Dropped dropped;
  {
    std::lock_guard lock(mutex_);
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
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  posts_->store(true);
  posts_ = std::make_shared<std::atomic<bool>>(false);
}

void CancellableMainThreadCalls::cancelAll() {
  std::set<std::shared_ptr<Pending>> pending;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    posts_->store(true);
    pending = pending_;
  }
  for (const auto& call : pending) {
    std::lock_guard lock(call->mutex);
    call->cancelled = true;
    call->done.notify_all();
  }
}

bool CancellableMainThreadCalls::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

}  // namespace loomkit
