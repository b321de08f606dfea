/*
 * Runs one background thread that, each time the main thread reports a change, makes the selected
 * peer's wanted-photo list, hands it to the delegate, then fetches, checks and stores each missing
 * thumbnail, telling the delegate after each. mutex_ guards wakeUpRequested_, stopRequested_ and
 * iPhotoLibraryPath_, and the thread sleeps on wakeUp_ until one is raised. Every delegate call
 * goes to the main thread through mainThreadCalls_.performAndWait, and a false return ends the
 * pass. start() is main-thread only, and stop() cancels those calls before it flags the stop and
 * joins the thread. A pass that met a 404 is repeated after notFoundRetryDelay, at most
 * notFoundRetryPasses times.
 */
#include "desktop/ThumbnailLoaderThread.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QSize>

#include <utility>
#include <vector>

#include "catalog/AlbumData.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "loomkit/shared/MainLoop.h"
#include "loomkit/shared/MutexLock.h"
#include "protocol/IQVData.h"

namespace fotello {

using loomkit::Error;

namespace {

// Peer-supplied descriptions and error texts go through this before each log line, so their
// control characters cannot break the log.
std::string escaped(const std::string& text) { return loomkit::escapeControlCharacters(text); }

// The bytes FF D9 among the last few (an encoder may pad after them).
bool endsWithJPEGEndMarker(const loomkit::Bytes& data) {
  // Only the last 32 bytes are searched. For a size of 100, from is 68 and pairs (68,69) through
  // (98,99) are checked. Data shorter than 2 bytes never enters the loop and returns false.
  constexpr size_t kTail = 32;
  const size_t from = data.size() > kTail ? data.size() - kTail : 0;
  for (size_t i = data.size(); i >= from + 2; --i) {
    if (data[i - 2] == 0xFF && data[i - 1] == 0xD9) return true;
  }
  return false;
}

}  // namespace

ThumbnailLoaderThread::ThumbnailLoaderThread(ThumbnailLoaderThreadDelegate& delegate)
    : ThumbnailLoaderThread(delegate, Options()) {}

ThumbnailLoaderThread::ThumbnailLoaderThread(ThumbnailLoaderThreadDelegate& delegate, Options options)
    : delegate_(delegate), options_(options) {}

ThumbnailLoaderThread::~ThumbnailLoaderThread() { stop(); }

void ThumbnailLoaderThread::start() {
  loomkit::requireMainThread();
  if (started_) return;
  started_ = true;
  // When stop() ran first, no thread is made, and started_ keeps a later start() from making one.
  if (mainThreadCalls_.cancelled()) return;  // stopped before it started
  thread_ = std::thread([this] { run(); });
}

// The cancel comes first so that a thread blocked in performAndWait returns and ends its pass;
// otherwise the join below could wait on the main thread forever. Calling stop() again does no
// harm, since thread_ is no longer joinable.
void ThumbnailLoaderThread::stop() {
  // A delegate call the thread waits for returns at once, unrun; later ones are refused.
  mainThreadCalls_.cancelAll();
  {
    loomkit::MutexLock lock(mutex_);
    stopRequested_ = true;
    wakeUp_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void ThumbnailLoaderThread::requestWakeUp() {
  loomkit::MutexLock lock(mutex_);
  wakeUpRequested_ = true;
  wakeUp_.notify_all();
}

// A stop also counts, so a running pass aborts at its next check.
bool ThumbnailLoaderThread::wakeUpRequested() const {
  loomkit::MutexLock lock(mutex_);
  return wakeUpRequested_ || stopRequested_;
}

// Both copies are needed: the loader's path feeds wantedRemotePhotos, and this one feeds runPass's
// check that the catalog exists.
void ThumbnailLoaderThread::iPhotoLibraryPathDidChange(const std::string& path) {
  LOG_DEBUG("iPhoto library path did change");
  thumbnailLoader_.setIPhotoLibraryPath(path);
  loomkit::MutexLock lock(mutex_);
  iPhotoLibraryPath_ = path;
  wakeUpRequested_ = true;
  wakeUp_.notify_all();
}

void ThumbnailLoaderThread::selectedSyncComputerDidChange(std::shared_ptr<const SyncComputerLoaderResult> result) {
  thumbnailLoader_.setSelectedSyncComputer(std::move(result));
  requestWakeUp();
}

void ThumbnailLoaderThread::localAgentStatusDidChange() { requestWakeUp(); }
void ThumbnailLoaderThread::selectedSyncComputerAgentStatusDidChange() { requestWakeUp(); }
void ThumbnailLoaderThread::showIgnoredPhotosDidChange() { requestWakeUp(); }
void ThumbnailLoaderThread::ignoredPhotosFileDidChange() { requestWakeUp(); }

void ThumbnailLoaderThread::receivedPhotosFileDidChange() { requestWakeUp(); }

void ThumbnailLoaderThread::run() {
  LOG_DEBUG("thumbnail thread started");
  // Re-passes left after a 404 pass. With notFoundRetryPasses 3, a wake allows at most three more
  // passes, notFoundRetryDelay apart, while the peer keeps answering 404.
  int retriesLeft = options_.notFoundRetryPasses;
  bool retryScheduled = false;
  for (;;) {
    std::string libraryPath;
    {
      loomkit::MutexLock lock(mutex_);
      if (retryScheduled) {
        const auto deadline = std::chrono::steady_clock::now() + options_.notFoundRetryDelay;
        // The deadline is checked again in the loop, so early or spurious wakes keep waiting until
        // it passes.
        while (!wakeUpRequested_ && !stopRequested_ && std::chrono::steady_clock::now() < deadline) {
          lock.waitUntil(wakeUp_, deadline);
        }
      } else {
        while (!wakeUpRequested_ && !stopRequested_) lock.wait(wakeUp_);
      }
      if (stopRequested_) break;
      // A message (rather than the re-pass's delay) starts the count of re-passes again.
      if (wakeUpRequested_) retriesLeft = options_.notFoundRetryPasses;
      // The flag is cleared before the pass, so a change arriving during the pass stays raised,
      // aborts it and starts a fresh one.
      wakeUpRequested_ = false;
      libraryPath = iPhotoLibraryPath_;
    }
    const PassEnd end = runPass(libraryPath);
    // Only a 404 pass schedules a timed re-pass. Aborted, complete and no-list passes wait for the
    // next wake-up instead.
    retryScheduled = end == PassEnd::kNotFound && retriesLeft > 0;
    if (retryScheduled) {
      --retriesLeft;
      LOG_DEBUG("thumbnails not made yet by the peer: another pass in %lld ms",
                static_cast<long long>(options_.notFoundRetryDelay.count()));
    }
  }
  LOG_DEBUG("thumbnail thread stopped");
}

ThumbnailLoaderThread::PassEnd ThumbnailLoaderThread::runPass(const std::string& iPhotoLibraryPath) {
  // Without the local agent's catalog there is nothing to compare with yet.
  if (iPhotoLibraryPath.empty() || !AlbumData::existsForIPhotoLibraryPath(iPhotoLibraryPath)) {
    return PassEnd::kNoList;
  }

  // One error object serves the list and every photo, and each failing call overwrites it before
  // it is logged.
  Error error;
  auto photos = thumbnailLoader_.wantedRemotePhotos(delegate_.showIgnoredPhotos(), &error);
  // What changed meanwhile may change the list: the next pass makes it again.
  if (wakeUpRequested()) return PassEnd::kAborted;
  if (!photos) {
    LOG_ERROR("error calculating wanted remote photo list: %s", escaped(error.description()).c_str());
    if (!mainThreadCalls_.performAndWait([&] { delegate_.manualPhotoPlistLoadDidFail(error); })) {
      return PassEnd::kAborted;
    }
    return PassEnd::kNoList;
  }
  if (!mainThreadCalls_.performAndWait([&] { delegate_.manualPhotoPlistChanged(*photos); })) {
    return PassEnd::kAborted;
  }

  bool notFound = false;
  for (const std::shared_ptr<RemotePhoto>& photo : *photos) {
    if (wakeUpRequested()) {
      LOG_DEBUG("wakeUpRequested: aborting retrieval of thumbnails");
      return PassEnd::kAborted;
    }
    // Photos that have no thumbnail on the peer, or already have one stored, make no request.
    if (!photo->hasThumbnailPath() || photo->hasLocalThumbnail()) continue;

    const std::string description = escaped(photo->description());
    auto data = thumbnailLoader_.thumbnailDataForRemotePhoto(*photo, &error);
    if (!data) {
      LOG_ERROR("error loading thumbnail for %s: %s", description.c_str(), escaped(error.description()).c_str());
      // Only a 404 marks the pass as not found, which makes run() schedule a re-pass. Any other
      // failure just skips this photo for this pass.
      if (error.is(IQVData::httpErrorDomain(), 404)) notFound = true;
      continue;
    }
    if (!isThumbnailImage(*data, &error)) {
      LOG_ERROR("error loading thumbnail for %s: %s", description.c_str(), escaped(error.description()).c_str());
      continue;
    }
    if (!photo->storeLocalThumbnail(*data, &error)) {
      LOG_ERROR("error storing thumbnail for %s: %s", description.c_str(), escaped(error.description()).c_str());
      continue;
    }
    if (!mainThreadCalls_.performAndWait([&] { delegate_.remotePhotoDidLoad(photo); })) return PassEnd::kAborted;
  }
  return notFound ? PassEnd::kNotFound : PassEnd::kComplete;
}

// The header size is read and checked against kMaxThumbnailSide before any decoding. An oversize
// image fails with -2, and every other refusal fails with -1.
bool ThumbnailLoaderThread::isThumbnailImage(const loomkit::Bytes& data, loomkit::Error* error) {
  // The bytes are only read: the buffer works on them in place.
  QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()),
                                             static_cast<qsizetype>(data.size()));
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return loomkit::setError(error, errorDomain(), -1, "not an image");
  QImageReader reader(&buffer);
  // With auto-transform off, the limit applies to the image's stored dimensions.
  reader.setAutoTransform(false);
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) {
    return loomkit::setError(error, errorDomain(), -1,
                             "not an image (" + reader.errorString().toStdString() + ")");
  }
  if (size.width() > kMaxThumbnailSide || size.height() > kMaxThumbnailSide) {
    return loomkit::setError(error, errorDomain(), -2,
                             loomkit::strprintf("image too large (%dx%d)", size.width(), size.height()));
  }
  // A JPEG cut short in its image data decodes, the missing part grey: one that does not end
  // with its end-of-image marker is refused. (The marker cannot occur inside the coded data.)
  if (reader.format() == "jpeg" && !endsWithJPEGEndMarker(data)) {
    return loomkit::setError(error, errorDomain(), -1, "not an image (JPEG data cut short)");
  }
  QImage image;
  if (!reader.read(&image) || image.isNull()) {
    return loomkit::setError(error, errorDomain(), -1,
                             "not an image (" + reader.errorString().toStdString() + ")");
  }
  return true;
}

}  // namespace fotello
