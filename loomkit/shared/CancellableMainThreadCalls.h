// The one way from a thread, or from a later turn of the main loop, to the main thread: "perform
// on the main thread and wait", cancellable, and "post", dropped once the receiver is gone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <set>

#include "loomkit/shared/Mutex.h"
#include "loomkit/shared/ThreadAnnotations.h"

namespace loomkit {

// Two shapes of call, made through an object that the receiver owns:
//
// - A worker thread that reports to the main thread and waits for each report would deadlock
//   with an owner that, on the main thread, stops the worker and waits for it to end. Its calls
//   can be cancelled: cancelAll() ends every wait at once, and a cancelled call that has not
//   started on the main thread never runs.
// - A main-thread object that hands events to its delegate on a later turn of the loop (so that
//   the delegate never hears from it re-entrantly) posts them; those not yet run are dropped when
//   the object goes away (destroying this one cancels), or when it drops them (dropPending()).
//
// A new worker keeps one of these as a member, calls cancelAll() in its stop (from any thread),
// and joins its thread before the member is destroyed.
//
// Thread-safe: mutex_ guards cancelled_, pending_ and posts_; each pending wait has its own lock
// (Pending::mutex, for its three flags), and each generation of posted calls its own atomic flag.
// mutex_ is never held while a call runs or waits, nor together with a Pending's lock.
class CancellableMainThreadCalls {
 public:
  CancellableMainThreadCalls();
  // Cancels: posted calls that have not run never run. No call may be waiting in performAndWait.
  ~CancellableMainThreadCalls();
  CancellableMainThreadCalls(const CancellableMainThreadCalls&) = delete;
  CancellableMainThreadCalls& operator=(const CancellableMainThreadCalls&) = delete;

  // Runs fn on the main thread and waits for it to return; runs it at once when there is no main
  // loop or this is the main thread. True when fn ran. False, without waiting, when cancelAll()
  // came first or comes before fn starts: fn then never runs. Once fn has started, the call
  // waits for it to return even if cancelAll() comes meanwhile, so what fn uses of the worker
  // stays alive; fn therefore must not stop and join its own worker.
  bool performAndWait(std::function<void()> fn) EXCLUDES(mutex_);

  // Runs fn on the main thread on a later turn of the loop, without waiting (also when called on
  // the main thread); at once when there is no main loop. It never runs once cancelAll() came
  // first, nor after dropPending() or the destruction of this object, as long as those happen on
  // the main thread (where fn runs) before it had its turn. Calls made on one thread run in the
  // order they were made. The owner that posts from a worker must cancel on the main thread
  // before it goes away, so that fn only runs while what it reaches is alive.
  void post(std::function<void()> fn) EXCLUDES(mutex_);

  // Drops every call posted so far that has not run; later posts run as usual. Waits in
  // performAndWait are not affected.
  void dropPending() EXCLUDES(mutex_);

  // Any thread: ends every waiting call that has not started, drops every posted call that has
  // not run, and makes every later one return false (or be dropped) at once. Final.
  void cancelAll() EXCLUDES(mutex_);
  bool cancelled() const EXCLUDES(mutex_);

 private:
  // One call of performAndWait: the waiting thread, the main thread that runs it and cancelAll()
  // meet here.
  struct Pending {
    Mutex mutex;
    std::condition_variable done;  // finished or cancelled
    bool started GUARDED_BY(mutex) = false;
    bool finished GUARDED_BY(mutex) = false;
    bool cancelled GUARDED_BY(mutex) = false;
  };
  // One generation of posted calls: they may run after this object is gone and see it here.
  using Dropped = std::shared_ptr<std::atomic<bool>>;

  mutable Mutex mutex_;
  bool cancelled_ GUARDED_BY(mutex_) = false;
  std::set<std::shared_ptr<Pending>> pending_ GUARDED_BY(mutex_);
  Dropped posts_ GUARDED_BY(mutex_);
};

}  // namespace loomkit
