// A std::mutex that clang's thread-safety analysis knows as a lock (see ThreadAnnotations.h).
#pragma once

#include <mutex>

#include "loomkit/shared/ThreadAnnotations.h"

namespace loomkit {

// Any thread. Not recursive. Lock it with MutexLock (scoped); fields it guards say GUARDED_BY.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool tryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  // The analysis cannot see a lock a caller holds across a callback; this tells it. No check
  // at run time (std::mutex cannot tell who holds it).
  void assertHeld() const ASSERT_CAPABILITY(this) {}

  // The wrapped mutex, for MutexLock's std::unique_lock (which std::condition_variable needs).
  std::mutex& native() RETURN_CAPABILITY(this) { return mutex_; }

 private:
  std::mutex mutex_;
};

}  // namespace loomkit
