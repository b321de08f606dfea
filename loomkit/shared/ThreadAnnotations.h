// Lock contracts the compiler checks: under clang (-Wthread-safety, see FOTELLO_THREAD_SAFETY_ANALYSIS
// in the top CMakeLists) these expand to its thread-safety attributes, elsewhere to nothing.
//
//   class Counter {
//     loomkit::Mutex mutex_;
//     int value_ GUARDED_BY(mutex_) = 0;
//     void bumpLocked() REQUIRES(mutex_);        // callers hold mutex_
//    public:
//     void bump() EXCLUDES(mutex_) { loomkit::MutexLock lock(mutex_); bumpLocked(); }
//   };
//
// Only loomkit::Mutex (and the scoped loomkit::MutexLock) carry the capability; a std::mutex is
// invisible to the analysis.
#pragma once

#if defined(__clang__)
#define LOOMKIT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define LOOMKIT_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (loomkit::Mutex), and a type that holds one for its scope (MutexLock).
#define CAPABILITY(name) LOOMKIT_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY LOOMKIT_THREAD_ANNOTATION(scoped_lockable)

// A field read or written only with the lock held; a pointer whose pointee is.
#define GUARDED_BY(lock) LOOMKIT_THREAD_ANNOTATION(guarded_by(lock))
#define PT_GUARDED_BY(lock) LOOMKIT_THREAD_ANNOTATION(pt_guarded_by(lock))

// Lock order: this lock is taken after (before) the others.
#define ACQUIRED_AFTER(...) LOOMKIT_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) LOOMKIT_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))

// A function its callers must call with the locks held (REQUIRES) or not held (EXCLUDES, for a
// function that takes them itself).
#define REQUIRES(...) LOOMKIT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) LOOMKIT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// A function that takes (ACQUIRE), gives up (RELEASE) or tries to take (TRY_ACQUIRE, the first
// argument being the result on success) a lock and returns with it so; with no argument, the
// object's own lock.
#define ACQUIRE(...) LOOMKIT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) LOOMKIT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) LOOMKIT_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// A function that checks at run time that the lock is held, and tells the analysis so.
#define ASSERT_CAPABILITY(lock) LOOMKIT_THREAD_ANNOTATION(assert_capability(lock))
// A function returning a reference to the lock given.
#define RETURN_CAPABILITY(lock) LOOMKIT_THREAD_ANNOTATION(lock_returned(lock))

// The analysis skips this function: for code whose locking it cannot follow (say a lock handed
// between objects); the comment beside it says why the access is safe.
#define NO_THREAD_SAFETY_ANALYSIS LOOMKIT_THREAD_ANNOTATION(no_thread_safety_analysis)
