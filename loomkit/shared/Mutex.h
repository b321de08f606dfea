// A std::mutex that clang's thread-safety analysis knows as a lock (see ThreadAnnotations.h).
#pragma once

#include <mutex>

#include "loomkit/shared/ThreadAnnotations.h"

#if defined(__SANITIZE_THREAD__)
#define LOOMKIT_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LOOMKIT_THREAD_SANITIZER 1
#endif
#endif
#if defined(LOOMKIT_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

namespace loomkit {

// Any thread. Not recursive. Lock it with MutexLock (scoped); fields it guards say GUARDED_BY.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  ~Mutex() {
#if defined(LOOMKIT_THREAD_SANITIZER)
    // std::mutex ends without a call ThreadSanitizer sees, so a mutex made later at the same
    // address (the next object on a reused stack) would inherit this one's lock order and
    // make a deadlock report out of two unrelated mutexes. Tell it this one is gone.
    __tsan_mutex_destroy(&mutex_, 0);
#endif
  }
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
