/*
 * Moves bytes through one fixed ring shared by both ends under mutex_; each side waits on changed_
 * and wakes the other after it changes size_ or a close flag.
 */
#include "loomkit/io/PipeStream.h"

#include <algorithm>
#include <cstring>

#include "loomkit/shared/MutexLock.h"

namespace loomkit {

// A capacity of 0 becomes 1, which keeps room for at least one byte and a nonzero modulus.
PipeStream::PipeStream(size_t capacity) : ring_(std::max<size_t>(capacity, 1)) {}

void PipeStream::closeWriting() {
  MutexLock lock(mutex_);
  writingClosed_ = true;
  changed_.notify_all();
}

void PipeStream::closeReading() {
  MutexLock lock(mutex_);
  readingClosed_ = true;
  // Discarding the waiting bytes makes later reads return 0 at once.
  size_ = 0;
  changed_.notify_all();
}

int64_t PipeStream::Output::write(const void* bytes, uint64_t length, Error*) {
  PipeStream& p = pipe_;
  const auto* from = static_cast<const uint8_t*>(bytes);
  uint64_t left = length;
  MutexLock lock(p.mutex_);
  while (left > 0) {
    while (!p.readingClosed_ && p.size_ >= p.ring_.size()) lock.wait(p.changed_);
    if (p.readingClosed_) break;  // nobody reads any more: the rest is dropped
    const size_t capacity = p.ring_.size();
    // Each pass fills up to the free space or the ring's end: capacity 8, head_ 6, size_ 1 gives
    // tail 7 and n at most 1, and the next pass starts at offset 0.
    const size_t tail = (p.head_ + p.size_) % capacity;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, std::min(capacity - p.size_, capacity - tail)));
    std::memcpy(p.ring_.data() + tail, from, n);
    p.size_ += n;
    from += n;
    left -= n;
    p.changed_.notify_all();
  }
  written_ += length;
  return static_cast<int64_t>(length);
}

int64_t PipeStream::Input::read(void* buffer, uint64_t capacity, Error*) {
  PipeStream& p = pipe_;
  MutexLock lock(p.mutex_);
  while (p.size_ == 0 && !p.writingClosed_ && !p.readingClosed_) lock.wait(p.changed_);
  if (p.size_ == 0 || capacity == 0) return 0;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(capacity, std::min(p.size_, p.ring_.size() - p.head_)));
  std::memcpy(buffer, p.ring_.data() + p.head_, n);
  p.head_ = (p.head_ + n) % p.ring_.size();
  p.size_ -= n;
  p.changed_.notify_all();
  return static_cast<int64_t>(n);
}

}  // namespace loomkit
