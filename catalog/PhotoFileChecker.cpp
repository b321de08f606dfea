#include "catalog/PhotoFileChecker.h"

#include <algorithm>

#include "loomkit/shared/MutexLock.h"

namespace fotello {

namespace {

// Photos stamped between two looks at the ring.
constexpr size_t kBatch = 64;

}  // namespace

PhotoFileChecker::PhotoFileChecker(std::function<void()> firstJob, Mode mode, size_t hashAheadPhotos)
    : slots_(mode == Mode::kNothing ? 0 : kSlots), mode_(mode), hashAheadPhotos_(hashAheadPhotos) {
  worker_ = std::thread([this, job = std::move(firstJob)]() mutable { run(std::move(job)); });
}

PhotoFileChecker::~PhotoFileChecker() {
  {
    loomkit::MutexLock lock(mutex_);
    cancelled_ = true;
  }
  stopHashing_.store(true, std::memory_order_relaxed);  // within the file it is on
  changed_.notify_all();
  stop();
}

void PhotoFileChecker::stop() {
  if (worker_.joinable()) worker_.join();
}

void PhotoFileChecker::add(const Photo& photo) {
  const size_t number = photos_++;
  const bool hashing = mode_ == Mode::kHash || mode_ == Mode::kHashAll;
  if (mode_ == Mode::kNothing || (hashing && number >= hashAheadPhotos_)) return;
  loomkit::MutexLock lock(mutex_);
  if (added_ - taken_ == kSlots) return;
  Slot& slot = slots_[added_ % kSlots];
  // The slot is the feeder's until added_ moves past it: the worker reads only [taken_, added_).
  lock.unlock();
  slot.photo = number;
  if (hashing) {
    slot.work = photo.digestWork();
  } else {
    const std::optional<std::string_view> originalPath = photo.originalPath();
    const std::optional<std::string_view> modifiedPath = photo.modifiedPath();
    slot.hasOriginal = originalPath.has_value();
    slot.hasModified = modifiedPath.has_value();
    if (originalPath) slot.original.assign(*originalPath);  // reuses the slot's buffer
    if (modifiedPath) slot.modified.assign(*modifiedPath);
  }
  lock.lock();
  ++added_;
  // The worker is woken for a whole batch, not for every photo.
  if (workerWaits_ && added_ - taken_ >= kBatch) changed_.notify_all();
}

PhotoFileChecker::Results PhotoFileChecker::finish() {
  {
    loomkit::MutexLock lock(mutex_);
    closed_ = true;
  }
  if (mode_ == Mode::kHash) stopHashing_.store(true, std::memory_order_relaxed);
  changed_.notify_all();
  stop();
  return Results{std::move(stamps_), std::move(hashed_)};
}

void PhotoFileChecker::run(std::function<void()> firstJob) {
  if (firstJob) firstJob();
  loomkit::MutexLock lock(mutex_);
  for (;;) {
    workerWaits_ = true;
    while (added_ - taken_ < kBatch && !closed_ && !cancelled_) lock.wait(changed_);
    workerWaits_ = false;
    if (cancelled_ || taken_ == added_) return;  // cancelled, or closed with nothing left
    if (closed_ && mode_ == Mode::kHash) return;  // the rest is hashed by the scan's own threads
    const size_t begin = taken_;
    const size_t end = std::min(added_, begin + kBatch);
    lock.unlock();
    // Stamp a batch without the lock, freeing its slots at its end; only slots before end are
    // read. Batches stay short, so that a full ring does not pass over many photos.
    for (size_t i = begin; i < end; ++i) {
      Slot& slot = slots_[i % kSlots];
      if (mode_ == Mode::kHash || mode_ == Mode::kHashAll) {
        // One file at most after finish() asked to stop.
        if (stopHashing_.load(std::memory_order_relaxed)) break;
        Photo::doDigestWork(slot.work);
        if (hashed_.size() <= slot.photo) hashed_.resize(slot.photo + 1);
        hashed_[slot.photo].emplace(std::move(slot.work));
        continue;
      }
      Photo::FileStamps stamps;
      if (slot.hasOriginal) stamps.original = Photo::stampOfFile(slot.original.c_str());
      if (slot.hasModified) stamps.modified = Photo::stampOfFile(slot.modified.c_str());
      if (stamps_.size() <= slot.photo) stamps_.resize(slot.photo + 1);
      stamps_[slot.photo] = stamps;
    }
    lock.lock();
    taken_ = end;
  }
}

PhotoFileChecker::HashedWork::HashedWork(Photo::DigestWork&& done) {
  hold(std::move(done.original), original_);
  hold(std::move(done.modified), modified_);
}

void PhotoFileChecker::HashedWork::hold(Photo::FileWork&& done, File& into) {
  using Outcome = Photo::FileWork::Outcome;
  into.looked = done.outcome != Outcome::kNotDone;
  if (!into.looked) return;
  if (done.outcome == Outcome::kHashed && done.hashing && done.digest.size() == sizeof into.digest &&
      done.error.empty() && !done.errorWhere) {
    into.hashedStamp = done.hashedStamp;
    into.unexpectedEndMarker = done.unexpectedEndMarker;
    done.digest.copy(into.digest, sizeof into.digest);
  } else {
    into.whole = std::make_unique<Photo::FileWork>(std::move(done));
    into.whole->path = std::string();  // the photo's own is used
  }
}

void PhotoFileChecker::HashedWork::restore(File&& held, Photo::FileWork& into) {
  if (!held.looked) return;
  if (held.whole) {
    std::string path = std::move(into.path);
    into = std::move(*held.whole);
    into.path = std::move(path);
    return;
  }
  into.outcome = Photo::FileWork::Outcome::kHashed;
  into.hashing = true;
  into.hashedStamp = held.hashedStamp;
  into.unexpectedEndMarker = held.unexpectedEndMarker;
  into.digest.assign(held.digest, sizeof held.digest);
}

void PhotoFileChecker::HashedWork::restoreInto(Photo::DigestWork& work) && {
  restore(std::move(original_), work.original);
  restore(std::move(modified_), work.modified);
}

}  // namespace fotello
