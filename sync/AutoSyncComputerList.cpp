/*
 * Tracks automatic peers by joining two sources: DNS-SD services whose TXT records carry a peer's
 * identifier, and saved-computer records in a watched directory. A peer reaches the delegate only
 * while it is both live and saved: added when the second of the two appears, removed when either
 * goes, changed when its saved record differs, and told of each TXT update. liveComputersByUUID_
 * and the service sets change only in start and the callbacks, while savedComputersByUUID_ sits
 * under savedMutex_ for savedComputerForUUID and isSaved. start begins everything and runs once.
 */
#include "sync/AutoSyncComputerList.h"

#include <utility>

#include "loomkit/dnssd/NetServices.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/shared/Log.h"
#include "loomkit/shared/MainLoop.h"
#include "loomkit/shared/MutexLock.h"
#include "loomkit/shared/NetServiceDescriptions.h"
#include "protocol/SyncComputerRecord.h"

namespace fotello {

using loomkit::Bytes;
using loomkit::Error;
using loomkit::NetService;

AutoSyncComputerList::AutoSyncComputerList(loomkit::DNSServiceRegistry& registry,
                                           AutoSyncComputerListDelegate* delegate)
    : registry_(registry), delegate_(delegate) {}

// Watcher and browser go first so no new callbacks start; each service then loses its delegate so
// none calls into the destroyed list.
AutoSyncComputerList::~AutoSyncComputerList() {
  watcher_.reset();
  netServiceBrowser_.reset();
  for (const auto& service : netServices_) {
    service->stop();
    service->setDelegate(nullptr);
  }
}

void AutoSyncComputerList::start() {
  loomkit::requireMainThread();
  // started_ makes a second start a no-op.
  if (started_) return;
  started_ = true;
  // Watching starts before the first load, so a record written while loading still triggers a
  // reload.
  startWatching();
  netServiceBrowser_ = registry_.newBrowser(loomkit::NetServices::serviceType(), this);
  Error error;
  // On failure the map stays empty until a directory change reloads it.
  if (auto saved = loadSavedComputers(&error)) {
    loomkit::MutexLock lock(savedMutex_);
    savedComputersByUUID_ = std::move(*saved);
  } else {
    LOG_ERROR("error loading saved computers: %s", error.description().c_str());
  }
}

void AutoSyncComputerList::startWatching() {
  const std::string dir = SyncComputerRecord::configuredSyncComputersDir();
  Error error;
  // The directory the desktop application writes into may not exist yet; an empty one changes
  // nothing for it and lets the watch see the first record.
  if (!loomkit::FileSystem::ensureParentPathExistsForPath(dir + "/.", &error)) {
    LOG_ERROR("error creating %s: %s", dir.c_str(), error.description().c_str());
  }
  watcher_ = std::make_unique<loomkit::DirectoryWatcher>(
      dir, kDirectoryLatency, [this](const std::vector<std::string>& paths) { directoryDidChange(paths); });
  // If the watch fails the list keeps running, only without reloads.
  if (!watcher_->start(&error)) {
    LOG_ERROR("error watching %s: %s", dir.c_str(), error.description().c_str());
  }
}

// Every change reloads the records first; only then does it check whether the directory itself
// changed.
void AutoSyncComputerList::directoryDidChange(const std::vector<std::string>& paths) {
  savedComputersDidChange();
  // The directory itself went away or was replaced: the watch has ended with it. Watch anew,
  // outside the watcher's own callback.
  const std::string& dir = watcher_->directory();
  bool directoryChanged = false;
  for (const std::string& path : paths) directoryChanged = directoryChanged || path == dir;
  if (!directoryChanged) return;
  // The posted task restarts only if watcher_ is still the one that reported, so several posts
  // from one watcher restart it once.
  loomkit::DirectoryWatcher* current = watcher_.get();
  later_.post([this, current] {
    if (watcher_.get() != current) return;
    startWatching();
    // Reloaded again after the new watch starts, picking up records written while no watch was
    // active.
    savedComputersDidChange();
  });
}

std::optional<SavedComputer> AutoSyncComputerList::savedComputerForUUID(const std::string& uuid) const {
  loomkit::MutexLock lock(savedMutex_);
  auto it = savedComputersByUUID_.find(uuid);
  if (it == savedComputersByUUID_.end()) return std::nullopt;
  return it->second;
}

bool AutoSyncComputerList::isSaved(const std::string& uuid) const {
  loomkit::MutexLock lock(savedMutex_);
  return savedComputersByUUID_.contains(uuid);
}

// Records fromRecord rejects are skipped; for a repeated identifier the later record wins.
std::optional<std::map<std::string, SavedComputer>> AutoSyncComputerList::loadSavedComputers(Error* error) {
  auto records = SyncComputerRecord::storedRecords(error);
  if (!records) return std::nullopt;
  std::map<std::string, SavedComputer> saved;
  for (const SyncComputerRecord& record : *records) {
    if (auto computer = SavedComputer::fromRecord(record)) saved.insert_or_assign(computer->uuid(), *computer);
  }
  return saved;
}

void AutoSyncComputerList::savedComputersDidChange() {
  loomkit::requireMainThread();
  Error error;
  auto fresh = loadSavedComputers(&error);
  if (!fresh) {
    LOG_ERROR("error loading saved computers: %s", error.description().c_str());
    return;
  }
  // Events go out with the map already updated, so a delegate that asks savedComputerForUUID
  // sees the settings the event is about.
  std::map<std::string, SavedComputer> current;
  {
    loomkit::MutexLock lock(savedMutex_);
    // Swaps the fresh map in and takes the old one out under one lock.
    current = std::exchange(savedComputersByUUID_, *fresh);
  }
  // A saved entry that vanished is reported only when the peer is live, since only a live one was
  // ever reported as added.
  for (const auto& [uuid, saved] : current) {
    if (fresh->contains(uuid)) continue;
    if (auto live = liveComputersByUUID_.find(uuid); live != liveComputersByUUID_.end() && delegate_) {
      delegate_->autoSyncComputerWasRemoved(autoSyncComputerFor(live->second));
    }
  }
  // For a live peer: present in fresh but not in current gives Added, present in both but unequal
  // gives ConfigDidChange, equal gives nothing.
  for (const auto& [uuid, saved] : *fresh) {
    auto old = current.find(uuid);
    auto live = liveComputersByUUID_.find(uuid);
    if (live == liveComputersByUUID_.end() || !delegate_) continue;
    if (old == current.end()) {
      delegate_->autoSyncComputerWasAdded(autoSyncComputerFor(live->second));
    } else if (!old->second.isEqualToSavedComputer(saved)) {
      delegate_->autoSyncComputerConfigDidChange(autoSyncComputerFor(live->second));
    }
  }
}

AutoSyncComputer AutoSyncComputerList::autoSyncComputerFor(const LiveComputer& live) {
  return AutoSyncComputer(live.uuid(), live.computerName(), live.netService());
}

// netServices_ holds the handle while it resolves and while it is monitored.
void AutoSyncComputerList::serviceBrowserDidFindService(const std::shared_ptr<NetService>& service) {
  netServices_.insert(service);
  LOG_DEBUG("found net service %s", service->name().c_str());
  service->setDelegate(this);
  service->resolveWithTimeout(kResolveTimeout);
}

void AutoSyncComputerList::netServiceDidResolveAddress(const std::shared_ptr<NetService>& service) {
  Bytes txt = service->txtRecordData();
  // A TXT record known at resolve time is handled as an update before monitoring begins.
  if (!txt.empty()) netServiceDidUpdateTXTRecordData(service, txt);
  service->startMonitoring();
  LOG_DEBUG("started monitoring of %s", service->name().c_str());
}

void AutoSyncComputerList::netServiceDidNotResolve(const std::shared_ptr<NetService>& service, const Error& error) {
  LOG_ERROR("error resolving net service '%s': error domain=%s code=%d description=%s", service->name().c_str(),
            error.domain().c_str(), static_cast<int>(error.code()),
            std::string(loomkit::NetServiceDescriptions::descriptionForNetServicesError(error.code())).c_str());
  netServices_.erase(service);
}

void AutoSyncComputerList::netServiceDidUpdateTXTRecordData(const std::shared_ptr<NetService>& service,
                                                            const Bytes& data) {
  LOG_DEBUG("NSNetService %s updated TXT record", service->name().c_str());
  if (data.empty()) return;
  // A single-byte record is ignored without parsing.
  if (data.size() == 1) {
    LOG_INFO("ignoring %lu-byte TXT record", static_cast<unsigned long>(data.size()));
    return;
  }
  Error error;
  auto status = IQVAgentStatus::newWithTXTRecordData(data, &error);
  if (!status) {
    LOG_ERROR("error parsing TXT record: %s", error.description().c_str());
    // insert().second is true only for the first error of a streak, so one notification per
    // service; a later good parse at the erase below re-arms it.
    if (errorNetServices_.insert(service).second && delegate_) {
      delegate_->autoSyncComputerListShouldNotify(
          "Communication error", "Error reading status from " + service->name() + ": " + error.description(),
          "StatusReadError");
    }
    return;
  }
  errorNetServices_.erase(service);
  const std::string& uuid = status->uuid();
  const bool saved = isSaved(uuid);
  auto live = liveComputersByUUID_.find(uuid);
  // The first status for an identifier makes the LiveComputer; later updates keep its first
  // service. A saved newcomer is told Added, then TXTRecordDidChange.
  if (live == liveComputersByUUID_.end()) {
    live = liveComputersByUUID_.emplace(uuid, LiveComputer(service, *status)).first;
    if (saved && delegate_) delegate_->autoSyncComputerWasAdded(autoSyncComputerFor(live->second));
  }
  if (saved && delegate_) delegate_->autoSyncComputerTXTRecordDidChange(autoSyncComputerFor(live->second));
}

void AutoSyncComputerList::serviceBrowserDidRemoveService(const std::shared_ptr<NetService>& service) {
  // The handle is dead from now on: forget it whether or not it became a live computer.
  netServices_.erase(service);
  errorNetServices_.erase(service);
  service->setDelegate(nullptr);
  auto live = liveComputersByUUID_.begin();
  while (live != liveComputersByUUID_.end() && live->second.netService() != service) ++live;
  if (live == liveComputersByUUID_.end()) {
    LOG_ERROR("net service %s not found in liveComputersByUUID!", service->name().c_str());
    return;
  }
  // Built before the erase, which invalidates live.
  const AutoSyncComputer computer = autoSyncComputerFor(live->second);
  const bool saved = isSaved(computer.uuid());
  liveComputersByUUID_.erase(live);
  if (saved && delegate_) delegate_->autoSyncComputerWasRemoved(computer);
  LOG_DEBUG("%s went away", service->name().c_str());
}

// Only logged: the list then finds nothing.
void AutoSyncComputerList::serviceBrowserDidNotSearch(const Error& error) {
  LOG_ERROR("net service search failed; error code %lld", static_cast<long long>(error.code()));
}

}  // namespace fotello
