#include "catalog/PhotoFileChecker.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "catalog/SHA1Records.h"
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
  const bool hashing = hashes();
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
      if (hashes()) {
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

// The figure kHashAheadPhotos is sized by.
static_assert(sizeof(std::optional<PhotoFileChecker::HashedWork>) <= 72);

bool PhotoFileChecker::HashedWork::fits(const Photo::FileWork& done, Hashed& into) {
  if (done.outcome != Photo::FileWork::Outcome::kHashed || !done.hashing || !done.error.empty() || done.errorWhere ||
      done.digest.size() != 2 * sizeof into.digest || done.hashedStamp.mtimeNsec < 0 ||
      done.hashedStamp.mtimeNsec > INT32_MAX) {
    return false;
  }
  // Told back, an upper-case digest would not be the same text.
  SHA1Records::Record record;
  if (done.digest.find_first_of("ABCDEF") != std::string::npos || !SHA1Records::encode(done.digest, record)) {
    return false;
  }
  std::memcpy(into.digest, record, sizeof into.digest);
  into.size = done.hashedStamp.size;
  into.mtimeSec = done.hashedStamp.mtimeSec;
  into.mtimeNsec = static_cast<uint32_t>(done.hashedStamp.mtimeNsec);
  into.hasEndMarker = done.unexpectedEndMarker.has_value();
  into.endMarker = done.unexpectedEndMarker.value_or(0);
  return true;
}

void PhotoFileChecker::HashedWork::hold(Photo::FileWork&& done, State& state, Hashed& in,
                                        std::unique_ptr<Photo::FileWork> Rare::* whole) {
  if (done.outcome == Photo::FileWork::Outcome::kNotDone) return;
  if (fits(done, in)) {
    state = State::kHashed;
    return;
  }
  state = State::kWhole;
  if (!rare_) rare_ = std::make_unique<Rare>();
  (*rare_).*whole = std::make_unique<Photo::FileWork>(std::move(done));
  ((*rare_).*whole)->path = std::string();  // the photo's own is used
}

PhotoFileChecker::HashedWork::HashedWork(Photo::DigestWork&& done) {
  hold(std::move(done.original), originalState_, original_, &Rare::originalWhole);
  if (done.modified.outcome == Photo::FileWork::Outcome::kNotDone) return;
  // An edited file is rare enough to be held beside the photo.
  Hashed modified;
  hold(std::move(done.modified), modifiedState_, modified, &Rare::modifiedWhole);
  if (modifiedState_ == State::kHashed) {
    if (!rare_) rare_ = std::make_unique<Rare>();
    rare_->modified = modified;
  }
}

void PhotoFileChecker::HashedWork::restore(const Hashed& held, Photo::FileWork& into) {
  into.outcome = Photo::FileWork::Outcome::kHashed;
  into.hashing = true;
  into.hashedStamp = Photo::FileStamp{held.size, held.mtimeSec, static_cast<int64_t>(held.mtimeNsec)};
  into.unexpectedEndMarker = held.hasEndMarker ? std::optional<uint16_t>(held.endMarker) : std::nullopt;
  into.digest = SHA1Records::decode(held.digest);
}

void PhotoFileChecker::HashedWork::restoreWhole(std::unique_ptr<Photo::FileWork>& held, Photo::FileWork& into) {
  std::string path = std::move(into.path);
  into = std::move(*held);
  into.path = std::move(path);
  held.reset();
}

void PhotoFileChecker::HashedWork::restoreInto(Photo::DigestWork& work) && {
  if (originalState_ == State::kHashed) restore(original_, work.original);
  else if (originalState_ == State::kWhole) restoreWhole(rare_->originalWhole, work.original);
  if (modifiedState_ == State::kHashed) restore(*rare_->modified, work.modified);
  else if (modifiedState_ == State::kWhole) restoreWhole(rare_->modifiedWhole, work.modified);
}

}  // namespace fotello
