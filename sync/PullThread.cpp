/*
 * Runs the pull loop on a thread of its own. It takes automatic peers from a to-do list, makes a
 * PhotoRetriever for the front one, pulls and imports its photos, then removes that peer or moves
 * it to the back. The peer list's events arrive on the main thread and change the to-do list, the
 * retry times and the restart flag under mutex_; the loop reads them under the same lock. Delegate
 * reports go through mainThreadCalls_ and block the pull thread until the main thread runs them;
 * stop() cancels them, so neither thread waits on the other forever. No pass starts until
 * setLocalAlbumData has supplied a catalog.
 */
#include "sync/PullThread.h"

#include <algorithm>
#include <ctime>

#include "loomkit/shared/Log.h"
#include "loomkit/shared/MainLoop.h"
#include "loomkit/shared/MutexLock.h"
#include "protocol/IQVData.h"

namespace fotello {

using loomkit::Error;

namespace {

// The domain of the error made when the factory gives no retriever.
constexpr const char* kPullThreadErrorDomain = "PullThreadErrorDomain";
// The code of an exact read that met the end of the stream: the peer went away mid-answer, which
// the retriever's retries already dealt with, so the user hears nothing of it.
constexpr int64_t kEndOfStreamCode = -4;
// Used only when no AppConfig is set.
constexpr uint64_t kDefaultMinFreeDiskSpaceGB = 10;

}  // namespace

PullThread::PullThread(PhotoRetrieverFactory factory) : PullThread(std::move(factory), Timing{}) {}

PullThread::PullThread(PhotoRetrieverFactory factory, Timing timing)
    : factory_(std::move(factory)), timing_(timing) {}

PullThread::~PullThread() {
  // stop() makes pause return and cancels pending main-thread reports, so a pull thread blocked in
  // either comes back and the join can finish.
  stop();
  if (thread_.joinable()) thread_.join();
}

void PullThread::setAutoSyncComputerList(const AutoSyncComputerList* list) {
  if (!list) {
    savedComputerLookup_ = nullptr;
    return;
  }
  // The lookup keeps the list's raw pointer and is called from the pull thread, which
  // savedComputerForUUID permits.
  savedComputerLookup_ = [list](const std::string& uuid) { return list->savedComputerForUUID(uuid); };
}

void PullThread::setLocalAlbumData(std::shared_ptr<const AlbumData> albumData, std::string localIPhotoLibraryPath) {
  loomkit::MutexLock lock(mutex_);
  localAlbumData_ = std::move(albumData);
  localIPhotoLibraryPath_ = std::move(localIPhotoLibraryPath);
  // Setting the flag makes a pass in progress stop at its next check and begin again with the new
  // catalog.
  restartRequested_ = true;
}

void PullThread::localAlbumXMLScanDidFail(const Error&) {
  loomkit::MutexLock lock(mutex_);
  // Without a catalog, waitForWork holds the loop until setLocalAlbumData brings one.
  localAlbumData_.reset();
  restartRequested_ = true;
}

void PullThread::start() {
  // Once a thread was made, further calls do nothing, even after it has ended, since it is joined
  // only in the destructor.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void PullThread::stop() {
  {
    loomkit::MutexLock lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  mainThreadCalls_.cancelAll();
}

bool PullThread::stopping() const {
  loomkit::MutexLock lock(mutex_);
  return stopping_;
}

bool PullThread::restartRequested() const {
  loomkit::MutexLock lock(mutex_);
  return restartRequested_;
}

bool PullThread::pause(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  loomkit::MutexLock lock(mutex_);
  while (!stopping_) {
    // A wake-up for any other reason resumes the wait, so only stop or the deadline end it; the
    // result is false only when stopped.
    if (!lock.waitUntil(changed_, deadline)) break;  // the time is up
  }
  return !stopping_;
}

std::vector<std::string> PullThread::toDoComputerNames() const {
  loomkit::MutexLock lock(mutex_);
  std::vector<std::string> names;
  for (const auto& computer : autoSyncComputersToProcess_) names.push_back(computer.computerName());
  return names;
}

// ---- The peer list's events ----

void PullThread::autoSyncComputerWasAdded(const AutoSyncComputer& computer) {
  loomkit::MutexLock lock(mutex_);
  LOG_DEBUG("%s was added; adding to to-do list", computer.description().c_str());
  autoSyncComputersToProcess_.push_back(computer);
}

void PullThread::autoSyncComputerWasRemoved(const AutoSyncComputer& computer) {
  LOG_DEBUG("%s was removed", computer.description().c_str());
  loomkit::MutexLock lock(mutex_);
  // The peer's pending retries go too, so a back-off that ends later cannot bring back a peer that
  // left.
  std::erase_if(retries_, [&](const auto& retry) { return retry.first == computer; });
  auto it = std::find(autoSyncComputersToProcess_.begin(), autoSyncComputersToProcess_.end(), computer);
  if (it == autoSyncComputersToProcess_.end()) return;
  LOG_DEBUG("removing %s from to-do list", computer.description().c_str());
  autoSyncComputersToProcess_.erase(it);
}

void PullThread::queueDueRetries() {
  // Runs with mutex_ held, from waitForWork. Each due retry queues its peer unless the peer is
  // already queued, and is then removed; retries still in the future stay.
  const std::time_t now = std::time(nullptr);
  // A loop rather than a predicate: the analysis sees a lambda's reads of the to-do list without the lock.
  for (auto retry = retries_.begin(); retry != retries_.end();) {
    if (retry->second > now) {
      ++retry;
      continue;
    }
    if (std::find(autoSyncComputersToProcess_.begin(), autoSyncComputersToProcess_.end(), retry->first) ==
        autoSyncComputersToProcess_.end()) {
      LOG_DEBUG("adding %s to to-do list: a photo's back-off ended", retry->first.description().c_str());
      autoSyncComputersToProcess_.push_back(retry->first);
    }
    retry = retries_.erase(retry);
  }
}

void PullThread::autoSyncComputerConfigDidChange(const AutoSyncComputer& computer) {
  LOG_DEBUG("%s config did change", computer.description().c_str());
  peerDidChange(computer);
}

void PullThread::autoSyncComputerTXTRecordDidChange(const AutoSyncComputer& computer) {
  LOG_DEBUG("%s TXT record did change", computer.description().c_str());
  peerDidChange(computer);
}

void PullThread::peerDidChange(const AutoSyncComputer& computer) {
  loomkit::MutexLock lock(mutex_);
  auto it = std::find(autoSyncComputersToProcess_.begin(), autoSyncComputersToProcess_.end(), computer);
  // Only the front counts as in progress, because runPass always works on the front; a restart
  // ends its pass at the next check. A peer not on the list is appended.
  if (it == autoSyncComputersToProcess_.begin() && it != autoSyncComputersToProcess_.end()) {
    // The peer in progress (or next): its pass starts over with what it announced now.
    LOG_DEBUG("requesting restart of %s", computer.description().c_str());
    restartRequested_ = true;
  } else if (it == autoSyncComputersToProcess_.end()) {
    LOG_DEBUG("adding %s to to-do list", computer.description().c_str());
    autoSyncComputersToProcess_.push_back(computer);
  }
  // Further down the list: it is pulled with its new status when its turn comes.
}

void PullThread::autoSyncComputerListShouldNotify(const std::string& title, const std::string& description,
                                                  const std::string& notificationName) {
  if (notificationHandler_) notificationHandler_(title, description, notificationName);
}

void PullThread::autoPhotoRetrieverPulled(uint64_t index, uint64_t total, const AutoSyncComputer& computer) {
  loomkit::MainLoop* loop = loomkit::MainLoop::main();
  // On the main thread, or with no main loop, the delegate is called directly instead of through
  // mainThreadCalls_.
  if (!loop || loop->isMainThread()) {
    if (delegate_) delegate_->pullThreadPulled(index, total, computer);
    return;
  }
  reportOnMainThread([index, total, computer](PullThreadDelegate& delegate) {
    delegate.pullThreadPulled(index, total, computer);
  });
}

// ---- The loop ----

bool PullThread::reportOnMainThread(std::function<void(PullThreadDelegate&)> fn) {
  // Returns false only when stopping, which callers take as the end of the pass; with no delegate
  // it returns true without running fn.
  PullThreadDelegate* delegate = delegate_;
  {
    loomkit::MutexLock lock(mutex_);
    if (stopping_) return false;
    if (!delegate) return true;
  }
  // stop() may end the wait: the destructor runs on the main thread and must not wait for a pull
  // thread that waits for it.
  return mainThreadCalls_.performAndWait([fn = std::move(fn), delegate] { fn(*delegate); });
}

void PullThread::run() {
  while (waitForWork()) {
    std::map<std::string, uint64_t> photosByComputerName = runPass();
    // The counts of a pass cut short by stop are not reported.
    if (stopping()) break;
    if (!photosByComputerName.empty()) {
      reportOnMainThread([photosByComputerName](PullThreadDelegate& delegate) {
        delegate.pullThreadComputersWereProcessed(photosByComputerName);
      });
    }
  }
}

// Checks for stop, due retries and work under the lock once per waitInterval; returns true only
// with a peer queued and a catalog present. The wait is logged once on entry and once on leaving.
bool PullThread::waitForWork() {
  bool slept = false;
  for (;;) {
    {
      loomkit::MutexLock lock(mutex_);
      if (stopping_) return false;
      queueDueRetries();
      if (!autoSyncComputersToProcess_.empty() && localAlbumData_) break;
    }
    if (!slept) LOG_DEBUG("PullThread entering wait");
    slept = true;
    if (!pause(timing_.waitInterval)) return false;
  }
  if (slept) LOG_DEBUG("PullThread leaving wait");
  return true;
}

std::map<std::string, uint64_t> PullThread::runPass() {
  std::map<std::string, uint64_t> photosByComputerName;
  // The pass ends when the list is empty, or on stop, a restart, or a failed report; each finished
  // peer's import count is collected under its name.
  while (std::optional<PassItem> item = nextPassItem()) {
    const std::string name = item->computer.computerName();
    // A peer in trouble gets a breather, so that one failing peer does not keep the loop spinning.
    if (notifiedAccessDeniedComputerNames_.count(name) || errorComputerNames_.count(name)) {
      if (!pause(timing_.troubleBackOff)) break;
    }
    // nextPassItem cleared the flag, so a set flag here means a change arrived after this item was
    // taken.
    if (restartRequested() || !item->albumData) {
      // A catalog dropped after the pass began (a failed scan) restarts it too: the wait ahead
      // holds the loop until the next one.
      LOG_INFO("PullThread restarting");
      break;
    }
    if (!reportOnMainThread([name](PullThreadDelegate& d) { d.pullThreadWillProcessComputer(name); })) break;

    std::optional<PeerResult> result = pullFromPeer(*item);
    if (!result) break;
    if (!finishPeer(item->computer, *result, photosByComputerName)) break;
  }
  return photosByComputerName;
}

std::optional<PullThread::PassItem> PullThread::nextPassItem() {
  loomkit::MutexLock lock(mutex_);
  if (stopping_) return std::nullopt;
  // Cleared for each item: a restart request ends only the pass it interrupts. The catalog and
  // path are copied so that the item keeps them even if they change meanwhile.
  restartRequested_ = false;
  if (autoSyncComputersToProcess_.empty()) return std::nullopt;
  return PassItem{autoSyncComputersToProcess_.front(), localAlbumData_, localIPhotoLibraryPath_};
}

// Returns nothing when the pass must end (stop, restart, or a failed report); otherwise a result
// for finishPeer.
std::optional<PullThread::PeerResult> PullThread::pullFromPeer(const PassItem& item) {
  const AutoSyncComputer& computer = item.computer;
  const std::string name = computer.computerName();
  PeerResult result;
  std::optional<SavedComputer> saved = savedComputerLookup_ ? savedComputerLookup_(computer.uuid()) : std::nullopt;
  if (!saved) {
    LOG_ERROR("missing SavedComputer for %s!", computer.description().c_str());
    // This result is not failed, so finishPeer drops the peer without queueing it again, and
    // noteOutcome is not called.
    return result;  // counted as done, with nothing imported
  }
  PhotoRetrieverRequest request{item.libraryPath, item.albumData, computer, *saved, appConfig_, this, &mainThreadCalls_};
  std::unique_ptr<PhotoRetriever> retriever = factory_ ? factory_(request) : nullptr;
  if (!retriever) {
    result.failed = true;
    loomkit::setError(&result.failure, kPullThreadErrorDomain, -1, "no photo retriever");
  } else if (!retriever->initialize(&result.failure)) {
    result.failed = true;
  } else {
    result.failed = !pullPhotos(*retriever, computer, &result.failure);
  }
  // The retriever's downloads are removed on every path that leaves this function with a
  // retriever.
  if (!reportOnMainThread([name](PullThreadDelegate& d) { d.pullThreadDidProcessComputer(name); })) {
    if (retriever) retriever->cleanUp();
    return std::nullopt;
  }
  if (retriever) {
    // Importing runs even after a failed pull, so photos fetched before the failure still arrive;
    // importPulledPhotos skips when nothing was pulled.
    importPulledPhotos(*retriever);
    result.imported = retriever->itemsImportedCount();
    result.retryAt = retriever->nextRetryTime();
  }
  LOG_INFO("pulled %lu items from %s", static_cast<unsigned long>(result.imported), name.c_str());
  if (retriever) retriever->cleanUp();
  // An interrupted pull records no outcome, so the peer is not marked as in trouble.
  if (stopping()) return std::nullopt;
  if (restartRequested()) {
    LOG_INFO("restarting");
    return std::nullopt;
  }
  noteOutcome(name, result);
  return result;
}

bool PullThread::pullPhotos(PhotoRetriever& retriever, const AutoSyncComputer& computer, Error* failure) {
  // The loop also ends when the peer has no service left; then true is returned with nothing
  // further pulled.
  while (retriever.hasRemainingItems() && computer.netService()) {
    // Read anew before every photo, so that a change applies at once.
    int32_t minimum =
        appConfig_ ? appConfig_->minFreeDiskSpaceGB() : static_cast<int32_t>(kDefaultMinFreeDiskSpaceGB);
    // A zero or negative setting becomes 0.
    retriever.setMinFreeDiskSpaceGB(minimum > 0 ? static_cast<uint64_t>(minimum) : 0);
    if (restartRequested() || stopping()) break;  // not a failure
    if (retriever.pullNextItem(failure)) continue;
    // One photo that cannot come waits out a back-off of its own; the others go on.
    bool firstOfStreak = false;
    // When the photo cannot be set aside, the error stays in *failure and becomes the peer's
    // result.
    if (!retriever.setAsideFailedItem(*failure, &firstOfStreak)) {
      LOG_DEBUG("pullNextItem failed");
      return false;
    }
    if (firstOfStreak) {
      std::string message = "Error retrieving items from " + computer.computerName() + ": " + failure->description();
      reportOnMainThread([message](PullThreadDelegate& d) { d.pullThreadError(message); });
    }
    *failure = Error();
  }
  return true;
}

void PullThread::importPulledPhotos(PhotoRetriever& retriever) {
  if (retriever.pulledPhotosCount() == 0) return;
  Error importError;
  // A failed import is only reported; it does not mark the peer's result as failed.
  if (!retriever.importItemsIntoIPhoto(&importError)) {
    std::string message = "Error importing photos: " + importError.description();
    reportOnMainThread([message](PullThreadDelegate& d) { d.pullThreadError(message); });
  }
}

void PullThread::noteOutcome(const std::string& name, const PeerResult& result) {
  // Each peer hears of trouble once per streak: the sets remember whom they told, and a success
  // clears both. An end-of-stream failure still enters errorComputerNames_, so the peer gets the
  // breather, but no message is sent.
  if (!result.failed) {
    notifiedAccessDeniedComputerNames_.erase(name);
    errorComputerNames_.erase(name);
  } else if (result.failure.is(IQVData::httpErrorDomain(), 403)) {
    LOG_ERROR("access denied by %s: %s", name.c_str(), result.failure.description().c_str());
    if (!notifiedAccessDeniedComputerNames_.count(name)) {
      reportOnMainThread([name](PullThreadDelegate& d) { d.pullThreadAccessWasDeniedTo(name); });
      notifiedAccessDeniedComputerNames_.insert(name);
    }
  } else {
    if (!errorComputerNames_.count(name)) {
      if (result.failure.code() != kEndOfStreamCode) {
        std::string message = "Error retrieving items from " + name + ": " + result.failure.description();
        reportOnMainThread([message](PullThreadDelegate& d) { d.pullThreadError(message); });
      }
      errorComputerNames_.insert(name);
    }
    LOG_ERROR("error pulling missing photos: %s", result.failure.description().c_str());
  }
}

bool PullThread::finishPeer(const AutoSyncComputer& computer, const PeerResult& result,
                            std::map<std::string, uint64_t>& photosByComputerName) {
  // A catalog the peer cannot serve in a form we take stays that way until it announces a new
  // one: fetching it again before that would only cost the same refusal.
  const bool awaitNewStatus = result.failed && result.failure.domain() == kAlbumDataErrorDomain;
  loomkit::MutexLock lock(mutex_);
  // Recorded before the stop and restart checks, so a restarted pass still retries this peer once
  // its earliest back-off ends.
  if (result.retryAt) {
    std::erase_if(retries_, [&](const auto& retry) { return retry.first == computer; });
    retries_.emplace_back(computer, *result.retryAt);
  }
  if (stopping_ || restartRequested_) return false;
  auto it = std::find(autoSyncComputersToProcess_.begin(), autoSyncComputersToProcess_.end(), computer);
  // A peer removed meanwhile is also not counted.
  if (it == autoSyncComputersToProcess_.end()) return true;  // removed meanwhile: neither counted nor re-queued
  photosByComputerName[computer.computerName()] = result.imported;
  LOG_DEBUG("removed %s from to-do list at index %lu", computer.description().c_str(),
            static_cast<unsigned long>(it - autoSyncComputersToProcess_.begin()));
  autoSyncComputersToProcess_.erase(it);
  // Such a peer leaves the list until a config or TXT record event appends it again; other failed
  // peers go to the back so the rest get their turn, and peers that succeeded leave until an event
  // or a due retry brings them back.
  if (awaitNewStatus) {
    LOG_INFO("waiting for a new status from %s before fetching its catalog again", computer.computerName().c_str());
  } else if (result.failed) {
    autoSyncComputersToProcess_.push_back(computer);
    LOG_DEBUG("re-added %s to the end of the list", computer.description().c_str());
  }
  return true;
}

}  // namespace fotello
