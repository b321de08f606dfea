/*
 * Runs digest jobs on worker threads through a ring of slots indexed by ever-growing counters
 * modulo capacity_. Workers claim slots in claimed_ order and hash without the lock. Each finished
 * worker then advances doneInOrder_ over the unbroken run of done slots, adding their bytes to
 * readyBytes_. The feeder hands jobs in with add and takes them back in the same order with
 * takeOldest, sleeping until enough jobs or bytes are ready.
 */
#include "catalog/PhotoDigestPool.h"

#include <algorithm>

#include "loomkit/shared/MutexLock.h"

namespace fotello {

unsigned PhotoDigestPool::machineThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

// capacity_ is clamped before slots_ is sized from it, which relies on capacity_ being declared
// first.
PhotoDigestPool::PhotoDigestPool(unsigned threads, size_t capacity, JobHook hook)
    : capacity_(std::max<size_t>(capacity, 1)), hook_(std::move(hook)), slots_(capacity_) {
  threads = std::max(threads, 1u);
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
}

PhotoDigestPool::~PhotoDigestPool() { stop(); }

// Clearing workers_ makes the destructor's second call join nothing.
void PhotoDigestPool::stop() {
  {
    loomkit::MutexLock lock(mutex_);
    stopping_ = true;
  }
  workAdded_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
}

size_t PhotoDigestPool::room() const {
  loomkit::MutexLock lock(mutex_);
  // Example: capacity 8, added_ 10, returned_ 4 gives room 2.
  return capacity_ - (added_ - returned_);
}

void PhotoDigestPool::add(Photo::DigestWork work) {
  loomkit::MutexLock lock(mutex_);
  // The slot was taken back (added_ - returned_ < capacity_), so no worker holds it.
  Slot& slot = slots_[added_ % capacity_];
  slot.work = std::move(work);
  slot.bytes = 0;
  slot.done = false;
  ++added_;
  if (idleWorkers_ > 0) workAdded_.notify_one();
}

bool PhotoDigestPool::feederMayGo() const {
  return doneInOrder_ >= feederWants_ || (doneInOrder_ > returned_ && readyBytes_ >= kWakeBytes);
}

Photo::DigestWork PhotoDigestPool::takeOldest() {
  loomkit::MutexLock lock(mutex_);
  // Example: returned_ 5, added_ 30 gives feederWants_ 21, so it wakes at doneInOrder_ 21, or
  // earlier once 4 MiB of at least one job are ready.
  if (doneInOrder_ == returned_) {
    feederWants_ = returned_ + std::min(kWakeJobs, added_ - returned_);
    feederWaits_ = true;
    while (!feederMayGo()) lock.wait(jobsDone_);
    feederWaits_ = false;
  }
  Slot& slot = slots_[returned_ % capacity_];
  ++returned_;
  readyBytes_ -= slot.bytes;
  return std::move(slot.work);
}

void PhotoDigestPool::run() {
  loomkit::MutexLock lock(mutex_);
  for (;;) {
    while (claimed_ == added_ && !stopping_) {
      ++idleWorkers_;
      lock.wait(workAdded_);
      --idleWorkers_;
    }
    if (stopping_) return;
    Slot& slot = slots_[claimed_ % capacity_];
    ++claimed_;
    lock.unlock();
    // A job skipped because stop began is still marked done, with 0 bytes.
    if (hook_) hook_(slot.work, *this);
    uint64_t bytes = 0;
    if (!stopping_) {
      Photo::doDigestWork(slot.work);
      for (const Photo::FileWork* file : {&slot.work.original, &slot.work.modified}) {
        if (file->hashing) bytes += file->hashedStamp.size;
      }
    }
    lock.lock();
    slot.bytes = bytes;
    slot.done = true;
    // One slow earlier job holds back every later done one.
    while (doneInOrder_ < claimed_ && slots_[doneInOrder_ % capacity_].done) {
      readyBytes_ += slots_[doneInOrder_ % capacity_].bytes;
      slots_[doneInOrder_ % capacity_].done = false;
      ++doneInOrder_;
    }
    if (feederWaits_ && feederMayGo()) jobsDone_.notify_one();
  }
}

}  // namespace fotello
