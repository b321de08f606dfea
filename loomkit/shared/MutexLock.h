// Holds a loomkit::Mutex for a scope, the way the thread-safety analysis can follow; waits on
// condition variables with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "loomkit/shared/Mutex.h"
#include "loomkit/shared/ThreadAnnotations.h"

namespace loomkit {

// The thread that made it, for its scope. The analysis treats the mutex as held from the
// constructor to the destructor, except between unlock() and lock(). A wait gives the mutex up
// while it sleeps and holds it again when it returns, as std::condition_variable does; write the
// condition as a loop around wait() in the locked scope, so the analysis sees the guarded reads
// (a predicate lambda is a separate function to it, and would hold no lock):
//
//   MutexLock lock(mutex_);
//   while (!ready_) lock.wait(changed_);
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.native()) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Gives the mutex up before the scope ends (to call out without it), and takes it again.
  void unlock() RELEASE() { lock_.unlock(); }
  void lock() ACQUIRE() { lock_.lock(); }

  void wait(std::condition_variable& condition) { condition.wait(lock_); }
  // False if the time ran out before a notification (or a spurious wake-up).
  template <class Clock, class Duration>
  bool waitUntil(std::condition_variable& condition, const std::chrono::time_point<Clock, Duration>& deadline) {
    return condition.wait_until(lock_, deadline) == std::cv_status::no_timeout;
  }
  template <class Rep, class Period>
  bool waitFor(std::condition_variable& condition, const std::chrono::duration<Rep, Period>& timeout) {
    return condition.wait_for(lock_, timeout) == std::cv_status::no_timeout;
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace loomkit
