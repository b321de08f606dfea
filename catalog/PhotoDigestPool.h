// Refreshes photo digests on worker threads: the file work of each photo (Photo::DigestWork) is
// handed in in index order and taken back done in the same order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "catalog/Photo.h"
#include "loomkit/shared/Mutex.h"
#include "loomkit/shared/ThreadAnnotations.h"

namespace fotello {

// Made, fed and drained by one thread (the scanning thread), worked by its own worker threads.
// Jobs pass through a ring of capacity slots: a slot belongs to the feeder until added_ passes it,
// to the one worker that claimed it until it is marked done, and to the feeder again from then
// until it is taken back; mutex_ guards the counters and the done marks, not the work in a slot.
// At most capacity jobs are handed in and not taken back, so memory and threads stay bounded
// however large the library.
class PhotoDigestPool {
 public:
  // Workers for a pool sized to the machine: its hardware threads, at least 1.
  static unsigned machineThreads();
  // A waiting feeder is woken once this many jobs in order, or this many bytes of them, are done
  // (or every job handed in is): one wake-up per photo would cost more than a small photo's digest.
  static constexpr size_t kWakeJobs = 16;
  static constexpr uint64_t kWakeBytes = 4 << 20;

  // Called on a worker with a job it has just claimed, before any of the job's files is opened
  // (tests); the job is dropped unopened when the pool was stopped meanwhile.
  using JobHook = std::function<void(const Photo::DigestWork& work, const PhotoDigestPool& pool)>;

  // Starts threads (at least 1) workers. capacity (at least 1) bounds the jobs handed in and not
  // yet taken back.
  PhotoDigestPool(unsigned threads, size_t capacity, JobHook hook = nullptr);
  // Stops the workers (see stop()).
  ~PhotoDigestPool();
  PhotoDigestPool(const PhotoDigestPool&) = delete;
  PhotoDigestPool& operator=(const PhotoDigestPool&) = delete;

  // How many more jobs add takes now.
  size_t room() const EXCLUDES(mutex_);
  // Hands in the next job; there must be room.
  void add(Photo::DigestWork work) EXCLUDES(mutex_);
  // Waits until the oldest job handed in and not taken back is done, and takes it back; there
  // must be one. Waiting, it lets a few jobs finish before it wakes, not one at a time.
  Photo::DigestWork takeOldest() EXCLUDES(mutex_);
  // Lets each worker finish the job it is on, has none start another, and joins them.
  void stop() EXCLUDES(mutex_);
  // Whether stop() has begun (any thread).
  bool stopping() const { return stopping_.load(); }

 private:
  struct Slot {
    Photo::DigestWork work;
    uint64_t bytes = 0;  // bytes hashed for the job, once done
    bool done = false;   // guarded by mutex_
  };

  void run() EXCLUDES(mutex_);
  // Whether the feeder waiting for feederWants_ jobs has enough ready to be woken.
  bool feederMayGo() const REQUIRES(mutex_);

  const size_t capacity_;
  const JobHook hook_;
  std::vector<Slot> slots_;
  mutable loomkit::Mutex mutex_;
  std::condition_variable workAdded_;  // workers wait here for jobs
  std::condition_variable jobsDone_;   // the feeder waits here for results
  size_t added_ GUARDED_BY(mutex_) = 0;        // jobs handed in
  size_t claimed_ GUARDED_BY(mutex_) = 0;      // jobs workers have taken up
  size_t doneInOrder_ GUARDED_BY(mutex_) = 0;  // jobs done with every earlier one
  size_t returned_ GUARDED_BY(mutex_) = 0;     // jobs taken back
  uint64_t readyBytes_ GUARDED_BY(mutex_) = 0;  // bytes hashed for the jobs in [returned_, doneInOrder_)
  size_t feederWants_ GUARDED_BY(mutex_) = 0;  // while the feeder waits: doneInOrder_ it waits for
  bool feederWaits_ GUARDED_BY(mutex_) = false;
  unsigned idleWorkers_ GUARDED_BY(mutex_) = 0;
  std::atomic<bool> stopping_{false};  // written under mutex_, read anywhere
  std::vector<std::thread> workers_;   // the feeder's
};

}  // namespace fotello
