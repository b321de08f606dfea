/*
 * Keeps the local catalog of one photo library up to date on a thread of its own. run() loops over
 * pass(), which sleeps until a wake-up is requested, loads the saved catalog on first use and
 * rescans the library index when the catalog needs it. Wake-ups come from the main thread: a new
 * library path, a watcher event for a newer index, or the presence timer seeing the library folder
 * appear or vanish. Each outcome is reported to the delegate on the main thread while the scan
 * thread waits. mutex_ guards the path, catalog, progress counts and flags, and wakeUp_ signals
 * changes to them.
 */
#include "agent/ScanThread.h"

#include <sys/stat.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "catalog/AlbumXMLScanner.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/shared/DirectoryWatcher.h"
#include "loomkit/shared/Log.h"
#include "loomkit/shared/MutexLock.h"
#include "loomkit/shared/ReferenceDate.h"
#include "protocol/AppConfig.h"

namespace fotello {

using loomkit::Error;

namespace {

// The whole-document index reader recurses once per nesting level of the index.
constexpr size_t kStackSize = 2 * 1024 * 1024;
constexpr auto kWatchLatency = std::chrono::milliseconds(1000);
// How often the main-loop timer checks whether the library folder exists.
constexpr auto kPresenceInterval = std::chrono::milliseconds(1000);
// A scan error with this code counts as aborted: it is reported as aborted rather than failed, and
// it is not retried with the other parser.
constexpr int64_t kAbortCode = -7;

// Hands the free pages of the heap back to the system. A catalog that replaced the previous one
// leaves the previous catalog's and the parse's memory free but still the process's: the
// allocator keeps it for later allocations that an agent at rest never makes.
void giveBackFreedMemory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace

// The default scanner makes a fresh AlbumXMLScanner for each call and reports progress to the
// given delegate, which scan() makes the ScanThread itself.
ScanThread::Scanner ScanThread::libraryScanner() {
  return [](const std::string& path, const AlbumData* previous, bool useSAXParser, AlbumXMLScannerDelegate& delegate,
            Error* error) {
    AlbumXMLScanner scanner(path);
    scanner.setDelegate(&delegate);
    return scanner.scan(previous, useSAXParser, error);
  };
}

ScanThread::ScanThread(Scanner scanner, Clock clock) : scanner_(std::move(scanner)), clock_(std::move(clock)) {}

// Sets stopping_ and wakes the thread first, then cancels pending reports, because the scan thread
// may be blocked in report() waiting on this very thread; only after that can the join finish.
ScanThread::~ScanThread() {
  {
    loomkit::MutexLock lock(mutex_);
    stopping_ = true;
  }
  wakeUp_.notify_all();
  // Ends a report's wait without waiting for the main thread, which is this one.
  mainThreadCalls_.cancelAll();
  if (started_) ::pthread_join(thread_, nullptr);
  stopEventStream();
  if (timerId_ && loomkit::MainLoop::main()) loomkit::MainLoop::main()->cancel(timerId_);
}

// The new thread gets kStackSize of stack. On failure, error carries the pthread code and started_
// stays false, so start may be called again.
bool ScanThread::start(Error* error) {
  if (started_) return true;
  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  ::pthread_attr_setstacksize(&attr, kStackSize);
  int rc = ::pthread_create(&thread_, &attr, &ScanThread::threadMain, this);
  ::pthread_attr_destroy(&attr);
  if (rc != 0) {
    return loomkit::setUnixError(error, rc, "pthread_create: " + loomkit::systemErrorText(rc));
  }
  started_ = true;
  return true;
}

void* ScanThread::threadMain(void* self) {
  static_cast<ScanThread*>(self)->run();
  return nullptr;
}

// The first pass runs without waiting when there is no catalog yet or the catalog needs a rescan.
void ScanThread::run() {
  {
    loomkit::MutexLock lock(mutex_);
    if (!localAlbumData_ || localAlbumData_->needsRescan()) wakeUpRequested_ = true;
  }
  // pass() returns true when a catalog was loaded or a scan ended, and only then is freed memory
  // given back.
  for (;;) {
    {
      loomkit::MutexLock lock(mutex_);
      if (stopping_) return;
    }
    // Once the pass is over, its locals (the previous catalog among them, unless a peer's
    // transfer still holds it) are gone.
    if (pass()) giveBackFreedMemory();
  }
}

bool ScanThread::waitForWakeUp() {
  LOG_DEBUG_OBJ(this, "ScanThread entering wait");
  loomkit::MutexLock lock(mutex_);
  while (!wakeUpRequested_ && !stopping_) lock.wait(wakeUp_);
  // The wake-up flag stays set here; pass() clears it under the lock.
  if (stopping_) return false;
  lock.unlock();
  LOG_DEBUG_OBJ(this, "ScanThread leaving wait");
  return true;
}

// Returns true when a saved catalog was loaded or a scan finished, failed or was aborted, and
// false when stopping or when there was nothing to do.
bool ScanThread::pass() {
  if (!waitForWakeUp()) return false;
  std::optional<std::string> path;
  std::shared_ptr<const AlbumData> current;
  {
    loomkit::MutexLock lock(mutex_);
    // Cleared before scanning. A wake-up requested during the scan therefore makes the scanner
    // stop early, and the next pass then starts at once.
    wakeUpRequested_ = false;
    path = iPhotoLibraryPath_;
    current = localAlbumData_;
    localScanError_.reset();
  }
  if (!path) {
    // Without a library there is nothing to load or scan; the controller still learns that
    // there is no catalog, so the rest of the agent can start.
    LOG_INFO("no photo library configured; nothing to catalog");
    // Reported only while there is no catalog.
    if (!current) report([](ScanThreadDelegate& d) { d.scanThreadDidLoadAlbumDataFromCache(nullptr, false); });
    return false;
  }

  if (!current) {
    current = loadSavedCatalog(*path);
    // A saved catalog that needs no rescan is reported and used as it is; otherwise the scan below
    // starts from it, or from nothing.
    const bool rescan = !current || current->needsRescan();
    report([current, rescan](ScanThreadDelegate& d) { d.scanThreadDidLoadAlbumDataFromCache(current, rescan); });
    if (!rescan) return true;
  } else if (!current->needsRescan()) {
    // A catalog already in place that needs no rescan means this wake-up has nothing to do.
    return false;
  }

  lastNotificationTime_ = paceNotification();
  report([](ScanThreadDelegate& d) { d.scanThreadWillBeginScan(); });
  {
    loomkit::MutexLock lock(mutex_);
    currentPhoto_ = totalPhotos_ = 0;
  }

  Error error;
  bool useSAXParser = appConfig_->useSAXParser();
  std::unique_ptr<AlbumData> scanned = scan(*path, current.get(), useSAXParser, &error);
  // A SAX failure is retried once with the other parser unless the scan was aborted; the second
  // attempt's error replaces the first.
  if (!scanned && useSAXParser && error.code() != kAbortCode) {
    LOG_ERROR("failed to parse AlbumData.xml; trying NSPropertyListSerialization instead");
    scanned = scan(*path, current.get(), false, &error);
  }
  if (!scanned) {
    if (error.code() == kAbortCode) {
      LOG_DEBUG_OBJ(this, "%s", error.description().c_str());
      report([](ScanThreadDelegate& d) { d.scanThreadDidAbortScan(); });
    } else {
      LOG_ERROR("rescan error: %s", error.description().c_str());
      report([error](ScanThreadDelegate& d) { d.scanThreadDidFailScan(error); });
    }
    return true;
  }

  std::shared_ptr<const AlbumData> finished = std::move(scanned);
  LOG_INFO("%s", finished->description().c_str());
  lastNotificationTime_ = paceNotification();
  report([finished](ScanThreadDelegate& d) { d.scanThreadDidFinishScan(finished); });
  return true;
}

std::shared_ptr<const AlbumData> ScanThread::loadSavedCatalog(const std::string& path) {
  Error error;
  std::shared_ptr<const AlbumData> saved = AlbumData::newFromCacheForIPhotoLibraryPath(path, &error);
  if (!saved) LOG_ERROR("error loading album data from cache: %s", error.description().c_str());
  // A cache without a scan date is treated as absent, so a full scan follows.
  if (!saved || !saved->scanDate()) {
    LOG_DEBUG_OBJ(this, "ignoring incomplete albumData cache file");
    return nullptr;
  }
  return saved;
}

std::unique_ptr<AlbumData> ScanThread::scan(const std::string& path, const AlbumData* previous, bool useSAXParser,
                                            Error* error) {
  return scanner_(path, previous, useSAXParser, *this, error);
}

bool ScanThread::albumXMLScannerShouldContinueWithCurrent(uint64_t current, uint64_t total) {
  bool wakeUpRequested;
  {
    loomkit::MutexLock lock(mutex_);
    if (stopping_) return false;
    wakeUpRequested = wakeUpRequested_;
    currentPhoto_ = current;
    totalPhotos_ = total;
  }
  double t = now();
  if (t - lastNotificationTime_ > kNotificationInterval) {
    report([](ScanThreadDelegate& d) { d.scanThreadWillContinueScan(); });
    lastNotificationTime_ = t;
  }
  return !wakeUpRequested;
}

// Example: with an interval of 5, the last report at 100 and now at 102, it sleeps 3 seconds and
// returns the time after waking; at 106 it returns 106 at once.
double ScanThread::paceNotification() {
  double t = now();
  double rest = kNotificationInterval - (t - lastNotificationTime_);
  if (rest > 0) {
    LOG_DEBUG_OBJ(this, "sleeping for %f seconds before updating TXT record", rest);
    sleepFor(rest);
    // The report goes out now: the next one is paced from here, so that reports stay at least
    // the interval apart.
    t = now();
  }
  return t;
}

// Skipped once stopping. Otherwise the scan thread blocks until the delegate has run on the main
// thread, and the destructor's cancelAll ends a wait already in progress.
void ScanThread::report(std::function<void(ScanThreadDelegate&)> fn) {
  {
    loomkit::MutexLock lock(mutex_);
    if (stopping_) return;
  }
  ScanThreadDelegate* delegate = delegate_;
  mainThreadCalls_.performAndWait([delegate, fn = std::move(fn)] { fn(*delegate); });
}

double ScanThread::now() const {
  if (clock_.now) return clock_.now();
  return loomkit::ReferenceDate::now();
}

// With the default clock, waits on wakeUp_ so that stopping cuts the sleep short. A wake-up
// request does not end it: the loop only leaves on time-out or stopping.
void ScanThread::sleepFor(double seconds) {
  if (clock_.sleep) {
    clock_.sleep(seconds);
    return;
  }
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  loomkit::MutexLock lock(mutex_);
  while (!stopping_) {
    if (!lock.waitUntil(wakeUp_, deadline)) break;  // the time is up
  }
}

// The caller holds mutex_.
void ScanThread::requestWakeUpLocked() {
  wakeUpRequested_ = true;
  wakeUp_.notify_all();
}

// The same path as before does nothing. Otherwise the old watch stops, the catalog is dropped and
// a pass is requested, which loads the saved catalog for the new path.
void ScanThread::setIPhotoLibraryPath(const std::optional<std::string>& path) {
  loomkit::requireMainThread();
  {
    loomkit::MutexLock lock(mutex_);
    if (iPhotoLibraryPath_ && path && *iPhotoLibraryPath_ == *path) return;
  }
  stopEventStream();
  bool missing = !path || !loomkit::FileSystem::exists(*path);
  {
    loomkit::MutexLock lock(mutex_);
    iPhotoLibraryPath_ = path;
    localAlbumData_.reset();
    requestWakeUpLocked();
    currentPhoto_ = totalPhotos_ = 0;
    // The presence timer compares against this value.
    rootDirWasMissing_ = missing;
  }
  if (path) startEventStream(*path);
}

void ScanThread::setLocalAlbumData(std::shared_ptr<const AlbumData> albumData) {
  loomkit::MutexLock lock(mutex_);
  localAlbumData_ = std::move(albumData);
  localScanError_.reset();
}

// The failure and its time replace the catalog in status() until setLocalAlbumData or the next
// pass clears them.
void ScanThread::localAlbumXMLScanDidFail(const Error& error) {
  double date = now();
  loomkit::MutexLock lock(mutex_);
  localScanError_ = error;
  localScanErrorDate_ = date;
  localAlbumData_.reset();
}

// Priority: a recorded scan error, then a catalog with a scan date, then the progress counts.
std::unique_ptr<IQVAgentStatus> ScanThread::status() const {
  if (!appConfig_) {
    LOG_ERROR("appConfig may not be nil!");
    std::abort();
  }
  std::optional<Error> scanError;
  std::optional<double> scanErrorDate;
  std::shared_ptr<const AlbumData> albumData;
  uint64_t current, total;
  {
    loomkit::MutexLock lock(mutex_);
    scanError = localScanError_;
    scanErrorDate = localScanErrorDate_;
    albumData = localAlbumData_;
    current = currentPhoto_;
    total = totalPhotos_;
  }
  // Built outside the lock: the first digest of a large catalog takes a while.
  if (scanError) return IQVAgentStatus::newWithScanDate(scanErrorDate, scanError, *appConfig_);
  if (albumData && albumData->scanDate()) return IQVAgentStatus::newWithAlbumData(*albumData, *appConfig_);
  return IQVAgentStatus::newWithCurrentPhoto(current, total, *appConfig_);
}

uint64_t ScanThread::currentPhoto() const {
  loomkit::MutexLock lock(mutex_);
  return currentPhoto_;
}

uint64_t ScanThread::totalPhotos() const {
  loomkit::MutexLock lock(mutex_);
  return totalPhotos_;
}

void ScanThread::startEventStream(const std::string& path) {
  loomkit::requireMainThread();
  struct stat st;
  if (::stat(AlbumXMLScanner::indexPathForLibrary(path).c_str(), &st) == 0) {
    // Only changes from now on count.
    localAlbumDataXMLMTimeSeconds_ = st.st_mtim.tv_sec;
    localAlbumDataXMLMTimeNanoseconds_ = st.st_mtim.tv_nsec;
  } else {
    localAlbumDataXMLMTimeSeconds_ = localAlbumDataXMLMTimeNanoseconds_ = 0;
  }
  watchEnded_ = false;
  watcher_ = std::make_unique<loomkit::DirectoryWatcher>(path, kWatchLatency,
                                                         [this, path](const std::vector<std::string>& paths) {
                                                           // The directory itself went away or moved:
                                                           // its watch ends with it.
                                                           for (const std::string& p : paths) {
                                                             if (p == path) watchEnded_ = true;
                                                           }
                                                           iPhotoLibraryFilesDidChange();
                                                         });
  Error error;
  if (!watcher_->start(&error)) {
    // A missing library is watched once the presence check sees it.
    LOG_WARN("cannot watch %s: %s", path.c_str(), error.description().c_str());
    watchEnded_ = true;
  }
  if (!timerId_) {
    // One repeating presence timer serves all later paths; only the destructor cancels it.
    timerId_ = loomkit::MainLoop::main()->addTimer(kPresenceInterval, true, [this] { timerDidFire(); });
  }
}

void ScanThread::stopEventStream() {
  if (watcher_) watcher_->stop();
  watcher_.reset();
}

void ScanThread::iPhotoLibraryFilesDidChange() {
  std::optional<std::string> library;
  {
    loomkit::MutexLock lock(mutex_);
    library = iPhotoLibraryPath_;
  }
  if (!library) return;
  std::string index = AlbumXMLScanner::indexPathForLibrary(*library);
  struct stat st;
  if (::stat(index.c_str(), &st) == 0) {
    // Only a newer whole second counts, so a change within the recorded second is ignored. A
    // missing index still requests a pass.
    if (st.st_mtim.tv_sec <= localAlbumDataXMLMTimeSeconds_) return;
    localAlbumDataXMLMTimeSeconds_ = st.st_mtim.tv_sec;
    localAlbumDataXMLMTimeNanoseconds_ = st.st_mtim.tv_nsec;
    LOG_DEBUG_OBJ(this, "AlbumData.xml changed");
  } else {
    int e = errno;
    if (e != ENOENT) LOG_ERROR("%s: %s", index.c_str(), loomkit::systemErrorText(e).c_str());
  }
  loomkit::MutexLock lock(mutex_);
  requestWakeUpLocked();
}

// Example: the library is deleted, so missing is true and differs from rootDirWasMissing_, which
// requests a wake-up. When the library is back on a later tick with watchEnded_ set, another
// wake-up follows along with a new watch.
void ScanThread::timerDidFire() {
  std::optional<std::string> library;
  {
    loomkit::MutexLock lock(mutex_);
    library = iPhotoLibraryPath_;
  }
  if (!library) return;
  bool missing = !loomkit::FileSystem::exists(*library);
  // A library folder that is back (or was replaced between two checks) gets a new watch, and
  // whatever it now holds is looked at.
  bool renewWatch = !missing && watchEnded_;
  {
    loomkit::MutexLock lock(mutex_);
    if (missing != rootDirWasMissing_ || renewWatch) {
      LOG_DEBUG_OBJ(this, "%s %s", library->c_str(), missing ? "disappeared" : "appeared");
      requestWakeUpLocked();
    }
    rootDirWasMissing_ = missing;
  }
  if (renewWatch) {
    stopEventStream();
    startEventStream(*library);
  }
}

}  // namespace fotello
