// Looks at photo files on a thread of its own while the index is still being parsed: in a rescan
// it takes their stamps (size, modification time), so that an unchanged library finds them ready;
// in a first cataloging it hashes the first photos, so that the parse and the hashing overlap.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "catalog/Photo.h"
#include "catalog/SHA1Records.h"
#include "loomkit/shared/Mutex.h"
#include "loomkit/shared/ThreadAnnotations.h"

namespace fotello {

// Made and fed by one thread (the scanning thread), worked by its own worker thread. The worker
// reads only copies of what it is handed, through a ring of slots that the two threads pass
// between them under mutex_; stamps_ and hashed_ belong to the worker until finish() has joined
// it. At most kSlots photos wait at a time. The feeder never waits for the worker: a photo added
// while the ring is full (the worker is behind, or gets no processor) is passed over and gets no
// stamps or digests, so the checker only ever saves work.
class PhotoFileChecker {
 public:
  static constexpr size_t kSlots = 4096;
  // The photos a first cataloging hashes ahead by default, at most: their finished work is held
  // until the parse ends (HashedWork, 72 bytes each as held, so at most 36 MiB).
  static constexpr size_t kHashAheadPhotos = 1 << 19;

  enum class Mode {
    kStamp,    // stamp every photo's files
    kHash,     // hash the files of the first hashAheadPhotos photos; finish() ends at once
    kHashAll,  // the same, but finish() waits until every photo handed over is hashed (tests)
    kNothing,  // only the first job
  };
  // A photo's digest work done ahead, held compactly until its turn: the usual outcome of an
  // original file (hashed, a digest of 40 lower-case hexadecimal digits, no error) in place as
  // 20 bytes, anything else (an edited file, an error, an odd digest) whole beside it. The paths
  // are not held; they are the photo's own.
  class HashedWork {
   public:
    explicit HashedWork(Photo::DigestWork&& done);
    // Puts what was found into work, the photo's own digestWork() of the same files.
    void restoreInto(Photo::DigestWork& work) &&;

   private:
    // A file simply hashed.
    struct Hashed {
      uint64_t size = 0;
      int64_t mtimeSec = 0;
      uint32_t mtimeNsec = 0;
      uint16_t endMarker = 0;
      bool hasEndMarker = false;
      uint8_t digest[SHA1Records::kDigestSize] = {};
    };
    enum class State : uint8_t { kNotLooked, kHashed, kWhole };
    // What is not held in place: the edited file's work, and any work that is not simply hashed.
    struct Rare {
      std::optional<Hashed> modified;
      std::unique_ptr<Photo::FileWork> originalWhole;
      std::unique_ptr<Photo::FileWork> modifiedWhole;
    };
    // Holds done as into, when it fits.
    static bool fits(const Photo::FileWork& done, Hashed& into);
    static void restore(const Hashed& held, Photo::FileWork& into);
    static void restoreWhole(std::unique_ptr<Photo::FileWork>& held, Photo::FileWork& into);
    // The work of a file that was looked at: in place, or whole.
    void hold(Photo::FileWork&& done, State& state, Hashed& in, std::unique_ptr<Photo::FileWork> Rare::* whole);

    Hashed original_;
    State originalState_ = State::kNotLooked;
    State modifiedState_ = State::kNotLooked;
    std::unique_ptr<Rare> rare_;
  };
  // What the worker found, by photo in the order of add; either vector may end early, and a
  // photo passed over has empty stamps or no work.
  struct Results {
    std::vector<Photo::FileStamps> stamps;
    std::vector<std::optional<HashedWork>> hashed;  // done with Photo::doDigestWork
  };

  // Starts the worker, which first runs firstJob (when given), then works on the photos handed to
  // it in order as the mode says.
  explicit PhotoFileChecker(std::function<void()> firstJob = nullptr, Mode mode = Mode::kStamp,
                            size_t hashAheadPhotos = kHashAheadPhotos);
  // Stops and joins the worker without waiting for the photos not yet stamped.
  ~PhotoFileChecker();
  PhotoFileChecker(const PhotoFileChecker&) = delete;
  PhotoFileChecker& operator=(const PhotoFileChecker&) = delete;

  // Hands over the next photo's files (absent paths are not looked at), unless the ring is full.
  void add(const Photo& photo) EXCLUDES(mutex_);
  // Stamping: waits until every photo handed over is stamped. Hashing: the worker finishes the
  // file it is on and hashes no more. Then, the worker ended, what it found.
  Results finish() EXCLUDES(mutex_);

 private:
  struct Slot {
    std::string original;
    std::string modified;
    bool hasOriginal = false;
    bool hasModified = false;
    Photo::DigestWork work;  // hashing
    size_t photo = 0;  // the photo's number in the order of add
  };

  bool hashes() const { return mode_ == Mode::kHash || mode_ == Mode::kHashAll; }
  void run(std::function<void()> firstJob) EXCLUDES(mutex_);
  void stop();

  // Not guarded: a slot belongs to the feeder before added_ passes it, to the worker from then
  // until taken_ does.
  std::vector<Slot> slots_;
  const Mode mode_;
  const size_t hashAheadPhotos_;
  std::atomic<bool> stopHashing_{false};
  loomkit::Mutex mutex_;
  std::condition_variable changed_;
  size_t photos_ = 0;  // photos offered to add (feeder only)
  size_t added_ GUARDED_BY(mutex_) = 0;  // photos handed over; slot added_ % kSlots is the feeder's next
  size_t taken_ GUARDED_BY(mutex_) = 0;  // photos the worker has stamped
  bool closed_ GUARDED_BY(mutex_) = false;  // nothing more will be added
  bool cancelled_ GUARDED_BY(mutex_) = false;
  bool workerWaits_ GUARDED_BY(mutex_) = false;
  std::vector<Photo::FileStamps> stamps_;                  // the worker's until finish() has joined it
  std::vector<std::optional<HashedWork>> hashed_;         // the same
  std::thread worker_;
};

}  // namespace fotello
