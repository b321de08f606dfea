/*
 * Drives the peer list from DNS-SD events. A found service is resolved, with time-outs retried and
 * other failures put to the presenter, then monitored. Each TXT update is parsed into an agent
 * status, which is either re-posted as the local agent's notification or used to update or create
 * a SyncComputer and start its icon loader. A new peer enters the sorted list only when its loader
 * reports through syncComputerDidUpdate. loaders_ holds at most one running loader and one waiting
 * status per identifier; finished loaders are destroyed on a later main-loop turn.
 */
#include "desktop/SyncComputerList.h"

#include <algorithm>
#include <any>
#include <utility>

#include "loomkit/dnssd/NetServices.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "loomkit/shared/MainLoop.h"
#include "loomkit/shared/NetServiceDescriptions.h"
#include "loomkit/shared/NotificationCenter.h"
#include "protocol/SyncComputerRecord.h"

namespace fotello {

using loomkit::Bytes;
using loomkit::Error;
using loomkit::NetService;

namespace {

std::string escaped(const std::string& text) { return loomkit::escapeControlCharacters(text); }

}  // namespace

// The pointer form of any_cast returns null for a value of another type instead of throwing, so a
// foreign notification yields nullptr.
std::shared_ptr<const IQVAgentStatus> SyncComputerList::agentStatusOf(const loomkit::Notification& notification) {
  auto it = notification.userInfo.find(kAgentStatusKey);
  if (it == notification.userInfo.end()) return nullptr;
  const auto* status = std::any_cast<std::shared_ptr<const IQVAgentStatus>>(&it->second);
  return status ? *status : nullptr;
}

SyncComputerList::SyncComputerList(loomkit::DNSServiceRegistry& registry, const AppConfig& appConfig,
                                   SyncComputerListDelegate* delegate, ResolveFailurePresenter presentResolveFailure,
                                   std::chrono::milliseconds resolveTimeout)
    : registry_(registry),
      appConfig_(appConfig),
      delegate_(delegate),
      presentResolveFailure_(std::move(presentResolveFailure)),
      resolveTimeout_(resolveTimeout),
      self_(std::make_shared<SyncComputerList*>(this)) {}

SyncComputerList::~SyncComputerList() {
  // Cancelled first so the posted clearing of finishedLoaders_ never runs on a destroyed list.
  later_.cancelAll();
  // Each loader cancels its report and joins its worker.
  loaders_.clear();
  finishedLoaders_.clear();
  netServiceBrowser_.reset();
  // Each remaining service is stopped and detached so it no longer names the dying list as its
  // delegate.
  for (const auto& service : netServices_) {
    service->stop();
    service->setDelegate(nullptr);
  }
}

void SyncComputerList::startNetServiceBrowser() {
  loomkit::requireMainThread();
  // A second call does nothing.
  if (started_) return;
  started_ = true;
  if (delegate_) delegate_->syncComputerListWillChange(*this);
  Error error;
  if (auto records = SyncComputerRecord::storedRecords(&error)) {
    for (const SyncComputerRecord& record : *records) {
      if (auto computer = SyncComputer::newWithSyncComputerRecord(record)) {
        // The first record for an identifier wins; later duplicates are skipped without a log.
        if (syncComputerForUUID(computer->uuid())) continue;  // two files naming one identifier
        syncComputers_.push_back(std::move(computer));
      } else {
        LOG_ERROR("ignoring %s: no valid UUID", record.description().c_str());
      }
    }
  } else {
    // A failed load still goes on to browse, with no saved peers listed.
    LOG_ERROR("error loading configured sync computers: %s", error.description().c_str());
  }
  if (delegate_) delegate_->syncComputerListWasReloaded(*this);
  // The browser is created only after the reload is reported, so saved peers are listed before any
  // found service is handled.
  netServiceBrowser_ = registry_.newBrowser(loomkit::NetServices::serviceType(), this);
}

void SyncComputerList::removeSyncComputer(const std::shared_ptr<SyncComputer>& syncComputer) {
  loomkit::requireMainThread();
  if (delegate_) delegate_->syncComputerListWillChange(*this);
  Error error;
  if (!syncComputer->deleteConfigFile(&error)) {
    LOG_ERROR("error deleting config file for sync computer: %s", error.description().c_str());
  }
  // Matched by pointer identity, not by identifier.
  auto it = std::find(syncComputers_.begin(), syncComputers_.end(), syncComputer);
  if (it == syncComputers_.end()) return;
  syncComputers_.erase(it);
  if (delegate_) delegate_->syncComputerWasRemoved(*this, syncComputer);
}

// Searches the listed peers only, unlike syncComputerForUUID, which also finds peers whose first
// icon load runs.
std::vector<std::shared_ptr<SyncComputer>>::iterator SyncComputerList::listed(const std::string& uuid) {
  return std::find_if(syncComputers_.begin(), syncComputers_.end(),
                      [&](const std::shared_ptr<SyncComputer>& c) { return c->uuid() == uuid; });
}

std::shared_ptr<SyncComputer> SyncComputerList::syncComputerForUUID(const std::string& uuid) const {
  for (const auto& computer : syncComputers_) {
    if (computer->uuid() == uuid) return computer;
  }
  // A peer still loading its first icon is found here, so a second status updates that object
  // instead of creating a duplicate.
  if (auto load = loaders_.find(uuid); load != loaders_.end()) return load->second.running->syncComputer();
  return nullptr;
}

void SyncComputerList::serviceBrowserDidFindService(const std::shared_ptr<NetService>& service) {
  LOG_DEBUG("%s found; trying to resolve", escaped(service->name()).c_str());
  // The set keeps the service alive while it is resolved and monitored; the delegate is set before
  // resolving so the result reaches this list.
  netServices_.insert(service);
  service->setDelegate(this);
  resolve(service);
}

void SyncComputerList::resolve(const std::shared_ptr<NetService>& service) { service->resolveWithTimeout(resolveTimeout_); }

void SyncComputerList::netServiceDidNotResolve(const std::shared_ptr<NetService>& service, const Error& error) {
  // A time-out is retried at once with the same timeout, with no bound on the number of tries.
  if (error.code() == loomkit::NetServices::kTimeoutError) {
    LOG_WARN("timed out resolving %s; retrying", escaped(service->name()).c_str());
    resolve(service);
    return;
  }
  const std::string text(loomkit::NetServiceDescriptions::descriptionForNetServicesError(error.code()));
  LOG_ERROR("error resolving net service '%s': error domain=%s code=%d description=%s",
            escaped(service->name()).c_str(), error.domain().c_str(), static_cast<int>(error.code()), text.c_str());
  // Without a presenter, a failure drops the service as a "no" answer would.
  if (!presentResolveFailure_) {
    answerResolveFailure(service, false);
    return;
  }
  std::weak_ptr<SyncComputerList*> self = self_;
  // The service is captured by shared_ptr, the list only weakly, so a late answer neither keeps
  // the list alive nor reaches a destroyed one.
  presentResolveFailure_(service->name(), text, [self, service](bool retry) {
    if (auto list = self.lock()) (*list)->answerResolveFailure(service, retry);
  });
}

void SyncComputerList::answerResolveFailure(const std::shared_ptr<NetService>& service, bool retry) {
  loomkit::requireMainThread();
  // If the browser removed the service while the user was being asked, the answer is ignored.
  if (!netServices_.contains(service)) return;  // removed meanwhile
  if (retry) {
    resolve(service);
    return;
  }
  netServices_.erase(service);
  service->stop();
  service->setDelegate(nullptr);
}

void SyncComputerList::netServiceDidResolveAddress(const std::shared_ptr<NetService>& service) {
  // A service that publishes no TXT data shows the empty record: nothing to read yet.
  const Bytes txt = service->txtRecordData();
  // A non-empty TXT record that differs from the placeholder is read now; either way, monitoring
  // brings later updates here.
  if (!txt.empty() && txt != loomkit::NetServices::emptyTXTRecordData()) netServiceDidUpdateTXTRecordData(service, txt);
  service->startMonitoring();
  LOG_DEBUG("started monitoring of %s", escaped(service->name()).c_str());
}

void SyncComputerList::netServiceDidUpdateTXTRecordData(const std::shared_ptr<NetService>& service,
                                                        const Bytes& data) {
  LOG_DEBUG("NSNetService %s updated TXT record", escaped(service->name()).c_str());
  Error error;
  std::shared_ptr<const IQVAgentStatus> status = IQVAgentStatus::newWithTXTRecordData(data, &error);
  if (!status) {
    LOG_ERROR("error parsing TXT record: %s", escaped(error.description()).c_str());
    return;
  }
  // A reference into *status, which is moved only after its last use below.
  const std::string& uuid = status->uuid();
  if (uuid.empty()) {
    LOG_ERROR("missing UUID in status; ignoring");
    return;
  }
  // The local agent is recognised before the isValidUUID check and is never listed.
  if (uuid == appConfig_.uuid()) {
    localNetService_ = service;
    // Stored as exactly shared_ptr<const IQVAgentStatus>, the type agentStatusOf casts to.
    loomkit::Notification notification{kLocalAgentStatusDidChange, {{kAgentStatusKey, std::any(status)}}};
    loomkit::NotificationCenter::defaultCenter().post(notification);
    return;
  }
  // The identifier names the peer's record file and its password item.
  if (!SyncComputerRecord::isValidUUID(uuid)) {
    LOG_ERROR("invalid UUID '%s' in status; ignoring", escaped(uuid).c_str());
    return;
  }
  std::shared_ptr<SyncComputer> computer = syncComputerForUUID(uuid);
  // A new peer is not listed yet; it enters the list only when its icon loader reports.
  if (!computer) computer = SyncComputer::newWithNetService(service, *status);
  // For a newly made peer the name is unchanged, so this only sets the service: no observer call,
  // no save.
  computer->updateWithNetService(service, *status);
  startIconImageLoader(computer, std::move(status));
}

void SyncComputerList::startIconImageLoader(const std::shared_ptr<SyncComputer>& syncComputer,
                                            std::shared_ptr<const IQVAgentStatus> status) {
  // operator[] makes an empty entry the first time an identifier is seen.
  IconLoad& load = loaders_[syncComputer->uuid()];
  if (load.running) {
    // Only the newest waiting status is kept: if B and then C arrive while A loads, C replaces B
    // and is loaded after A.
    load.next = std::move(status);
    return;
  }
  load.running = std::make_unique<IconImageLoader>(syncComputer, std::move(status), this);
  load.running->loadIconImage();
}

void SyncComputerList::syncComputerDidUpdate(const std::shared_ptr<SyncComputer>& syncComputer,
                                             const std::shared_ptr<const IQVAgentStatus>& status) {
  loomkit::requireMainThread();
  // The loader is reporting from within its worker's wait: it is destroyed on a later turn.
  std::shared_ptr<const IQVAgentStatus> next;
  if (auto load = loaders_.find(syncComputer->uuid()); load != loaders_.end()) {
    // The loader is moved out and its entry erased now; it is destroyed on a later turn by the
    // posted clearing.
    finishedLoaders_.push_back(std::move(load->second.running));
    next = std::move(load->second.next);
    loaders_.erase(load);
    later_.post([this] { finishedLoaders_.clear(); });
  }

  // A listed peer only has its update reported; an unlisted one is added unless it went offline
  // and is not automatic.
  if (listed(syncComputer->uuid()) != syncComputers_.end()) {
    if (delegate_) delegate_->syncComputerWasUpdated(*this, syncComputer, *status);
  } else if (!syncComputer->netService() && !syncComputer->automatic()) {
    // Its service went away while the icon was fetched: there is nothing to list.
    LOG_DEBUG("%s went away before it was listed", syncComputer->description().c_str());
    return;
  } else {
    if (delegate_) delegate_->syncComputerListWillChange(*this);
    syncComputers_.push_back(syncComputer);
    // Stable, so peers with equal names keep their relative order.
    std::stable_sort(syncComputers_.begin(), syncComputers_.end(),
                     [](const std::shared_ptr<SyncComputer>& a, const std::shared_ptr<SyncComputer>& b) {
                       return a->computerName() < b->computerName();
                     });
    if (delegate_) delegate_->syncComputerWasAdded(*this, syncComputer);
  }
  // The entry was erased above, so this makes a fresh one with a new loader.
  if (next) startIconImageLoader(syncComputer, std::move(next));
}

void SyncComputerList::serviceBrowserDidRemoveService(const std::shared_ptr<NetService>& service) {
  // The handle is dead from now on.
  netServices_.erase(service);
  service->setDelegate(nullptr);
  if (localNetService_ == service) localNetService_.reset();
  for (auto& [uuid, load] : loaders_) {
    // Peers still loading lose the service too, so syncComputerDidUpdate then drops them unless
    // they are automatic.
    if (load.running->syncComputer()->netService() == service) load.running->syncComputer()->netServiceDidStop();
  }
  auto it = std::find_if(syncComputers_.begin(), syncComputers_.end(),
                         [&](const std::shared_ptr<SyncComputer>& c) { return c->netService() == service; });
  // Only the first listed peer using this service is handled.
  if (it == syncComputers_.end()) return;
  std::shared_ptr<SyncComputer> computer = *it;
  computer->netServiceDidStop();
  // Automatic peers stay listed while offline.
  if (!computer->automatic()) removeSyncComputer(computer);
}

void SyncComputerList::serviceBrowserDidNotSearch(const Error& error) {
  LOG_ERROR("net service search failed: %s", error.description().c_str());
}

}  // namespace fotello
