// The desktop application's thumbnail thread: whenever something the photo browser shows changes,
// it computes the selected peer's wanted photos, hands the list to the browser, then fetches their
// thumbnails one by one, oldest first, into the local thumbnail cache.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <string>
#include <thread>

#include "desktop/ThumbnailLoader.h"
#include "desktop/ThumbnailLoaderThreadDelegate.h"
#include "loomkit/io/Bytes.h"
#include "loomkit/shared/CancellableMainThreadCalls.h"
#include "loomkit/shared/Error.h"
#include "loomkit/shared/Mutex.h"
#include "loomkit/shared/ThreadAnnotations.h"

namespace fotello {

// Made, started, stopped and destroyed on the main thread (a main loop must run there: the
// delegate is called through it); one thread for the life of the browser.
//
// The thread sleeps on a condition variable until a change message (or stop) wakes it, then runs
// a pass: with the library's catalog present (AlbumData::existsForIPhotoLibraryPath), the wanted
// list goes to the delegate (manualPhotoPlistChanged, or manualPhotoPlistLoadDidFail with the
// error), then the thumbnails of the list not cached yet are fetched strictly one at a time in
// list order, and each one that decodes as an image (isThumbnailImage) is stored
// (RemotePhoto::storeLocalThumbnail) and reported (remotePhotoDidLoad). A failed fetch, a body
// that is not an image, or a failed store is logged at ERROR and skipped: it is tried again at the
// next pass, the grid keeping its placeholder meanwhile. A message that comes during a pass stops
// it before the next fetch (the thumbnail under way is finished) and starts a new one; a list made
// while a message came is not delivered, since the next pass makes it again.
//
// The first pass runs at start(), without waiting for a message, so that a library and a peer
// given before start() are shown at once.
//
// The agent answers 404 for a thumbnail its photo application has not made yet, and no status
// change follows when it is made: after a whole pass in which a thumbnail was answered 404, the
// thread runs another pass after Options::notFoundRetryDelay (a message comes first when one
// arrives), at most Options::notFoundRetryPasses times in a row; each message starts the count
// again.
//
// Threads and locks:
// - delegate_ and options_ are constant after construction; delegate_ (not owned) must outlive
//   the thread; its showIgnoredPhotos() is read on the thumbnail thread, its other calls run on
//   the main thread through mainThreadCalls_ (performAndWait) while the thumbnail thread waits;
// - mutex_ (the "ThumbnailLoaderThread lock") guards iPhotoLibraryPath_, wakeUpRequested_ and
//   stopRequested_; wakeUp_ is signalled under it. It is held only to read or change those;
// - thumbnailLoader_ has its own lock (the "ThumbnailLoader lock"); the two are never held
//   together;
// - thread_ and started_ are main-thread only.
// stop() cancels the delegate calls (a pending one returns at once, unrun), wakes the thread and
// joins it: it returns once the thread has finished the request under way, if any (the socket
// read time-out bounds it). Nothing is delivered after stop() has begun.
class ThumbnailLoaderThread {
 public:
  struct Options {
    // A pass in which thumbnails were answered 404 is run again after this...
    std::chrono::milliseconds notFoundRetryDelay{15000};
    // ...at most this many times in a row.
    int notFoundRetryPasses = 3;
  };

  // The largest thumbnail accepted, in pixels on either side: a peer's thumbnails are small, and
  // a header claiming more is refused before anything is decoded.
  static constexpr int kMaxThumbnailSide = 4096;

  // With the default Options (the two constructors stand for one with "Options options = {}",
  // which the compiler refuses for a nested class with member initializers).
  explicit ThumbnailLoaderThread(ThumbnailLoaderThreadDelegate& delegate);
  ThumbnailLoaderThread(ThumbnailLoaderThreadDelegate& delegate, Options options);
  // stop().
  ~ThumbnailLoaderThread();
  ThumbnailLoaderThread(const ThumbnailLoaderThread&) = delete;
  ThumbnailLoaderThread& operator=(const ThumbnailLoaderThread&) = delete;

  // Starts the thread, which runs its first pass at once. Once; main thread. Nothing after stop().
  void start();
  // Main thread: cancels the pending delegate calls, wakes the thread and joins it. Idempotent.
  void stop() EXCLUDES(mutex_);

  // Main-thread messages: each requests a new pass (sets the wake-up flag under the lock and
  // signals the thread).
  // Logs "iPhoto library path did change" at DEBUG; the path goes to the loader too.
  void iPhotoLibraryPathDidChange(const std::string& path) EXCLUDES(mutex_);
  // The loader takes the result's peer and catalog (nullptr: none).
  void selectedSyncComputerDidChange(std::shared_ptr<const SyncComputerLoaderResult> result) EXCLUDES(mutex_);
  void localAgentStatusDidChange() EXCLUDES(mutex_);
  void selectedSyncComputerAgentStatusDidChange() EXCLUDES(mutex_);
  void showIgnoredPhotosDidChange() EXCLUDES(mutex_);
  void ignoredPhotosFileDidChange() EXCLUDES(mutex_);
  // An import added photos to the library's received set.
  void receivedPhotosFileDidChange() EXCLUDES(mutex_);

  // True when a thumbnail body, which comes from the peer, is an image Qt decodes: its header
  // names a size of at least one and at most kMaxThumbnailSide pixels on each side, a JPEG ends
  // with its end-of-image marker (give or take 30 bytes of padding: one cut short would decode
  // with its missing part grey), and the whole image decodes (within QImageReader's allocation
  // limit). Otherwise false with
  // errorDomain() -1 "not an image" (with the reader's reason) or -2 "image too large (WxH)".
  // Any thread.
  [[nodiscard]] static bool isThumbnailImage(const loomkit::Bytes& data, loomkit::Error* error = nullptr);

  // "ThumbnailLoaderThreadErrorDomain": the thumbnails refused by isThumbnailImage.
  static std::string_view errorDomain() { return "ThumbnailLoaderThreadErrorDomain"; }

 private:
  enum class PassEnd {
    kComplete,   // the list was delivered and every thumbnail tried, none answered 404
    kNotFound,   // the same, and some thumbnail was answered 404
    kNoList,     // no catalog of the library, or the list failed
    kAborted,    // a message (or stop) came during the pass
  };

  // The thread's body: waits for a message (or a scheduled re-pass), then runs a pass.
  void run() EXCLUDES(mutex_);
  PassEnd runPass(const std::string& iPhotoLibraryPath) EXCLUDES(mutex_);
  // Sets wakeUpRequested_ and signals the thread.
  void requestWakeUp() EXCLUDES(mutex_);
  // A message or stop() came since the pass began.
  bool wakeUpRequested() const EXCLUDES(mutex_);

  // Constant after construction.
  ThumbnailLoaderThreadDelegate& delegate_;
  const Options options_;

  ThumbnailLoader thumbnailLoader_;
  loomkit::CancellableMainThreadCalls mainThreadCalls_;

  // The "ThumbnailLoaderThread lock".
  mutable loomkit::Mutex mutex_;
  std::condition_variable wakeUp_;  // signalled under mutex_ when wakeUpRequested_ or stopRequested_ is set
  std::string iPhotoLibraryPath_ GUARDED_BY(mutex_);
  // Set by every message, cleared as a pass begins; true at first, so that the first pass runs.
  bool wakeUpRequested_ GUARDED_BY(mutex_) = true;
  bool stopRequested_ GUARDED_BY(mutex_) = false;

  // Main thread only.
  bool started_ = false;
  std::thread thread_;
};

}  // namespace fotello
