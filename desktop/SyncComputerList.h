// The desktop application's peers: the computers of the local network whose agents announce
// themselves, plus the automatic peers saved on disk while they are offline. The list browses
// for the agents' service type, resolves each service, reads the status in its TXT record and
// keeps one SyncComputer per computer identifier. The local computer's own agent is recognised by
// the configuration's identifier: it is not listed, its status is re-posted in-process as the
// notification kLocalAgentStatusDidChange.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "desktop/IconImageLoader.h"
#include "desktop/IconImageLoaderDelegate.h"
#include "desktop/SyncComputer.h"
#include "desktop/SyncComputerListDelegate.h"
#include "loomkit/dnssd/DNSServiceRegistry.h"
#include "loomkit/shared/CancellableMainThreadCalls.h"
#include "loomkit/shared/NotificationCenter.h"
#include "protocol/AppConfig.h"
#include "protocol/IQVAgentStatus.h"

namespace fotello {

// Main thread only: created, started and destroyed there; every DNS-SD event, icon loader report
// and delegate call runs there. The registry, the configuration and the delegate (not owned)
// must outlive the list.
//
// Icon loaders are bounded: at most one runs per peer identifier. A status that arrives while
// the peer's loader runs waits as that peer's next status (a newer one replaces it) and gets a
// loader of its own when the running one is done. Destroying the list stops every loader.
class SyncComputerList final : public loomkit::ServiceBrowserDelegate,
                               public loomkit::NetServiceDelegate,
                               public IconImageLoaderDelegate {
 public:
  // The in-process notification of the local agent's status, with the status (a
  // std::shared_ptr<const IQVAgentStatus>) under kAgentStatusKey.
  static constexpr const char* kLocalAgentStatusDidChange = "localAgentStatusDidChange";
  static constexpr const char* kAgentStatusKey = "iqvAgentStatus";
  // The status such a notification carries; nullptr for any other.
  static std::shared_ptr<const IQVAgentStatus> agentStatusOf(const loomkit::Notification& notification);

  // Put to the user when a service cannot be resolved (other than a time-out, which is retried at
  // once): the service name and the text of the error code. The presenter answers, now or later,
  // through answer: true resolves again, false drops the service. Answers after the list is gone
  // do nothing.
  using ResolveFailurePresenter = std::function<void(const std::string& serviceName, const std::string& errorText,
                                                     std::function<void(bool retry)> answer)>;

  SyncComputerList(loomkit::DNSServiceRegistry& registry, const AppConfig& appConfig,
                   SyncComputerListDelegate* delegate, ResolveFailurePresenter presentResolveFailure = nullptr,
                   std::chrono::milliseconds resolveTimeout = loomkit::NetServices::kResolveTimeout);
  ~SyncComputerList() override;
  SyncComputerList(const SyncComputerList&) = delete;
  SyncComputerList& operator=(const SyncComputerList&) = delete;

  // The title of the list's group in the source list.
  static constexpr const char* kNodeTitle = "COMPUTERS";

  // Loads the saved peers (in the order the records are listed) and starts browsing. Once.
  void startNetServiceBrowser();

  // Deletes the peer's saved record ("error deleting config file for sync computer: %s" at ERROR
  // on failure) and removes it from the list when it is listed; the delegate hears
  // syncComputerListWillChange first in any case.
  void removeSyncComputer(const std::shared_ptr<SyncComputer>& syncComputer);

  // The peers shown, in order.
  const std::vector<std::shared_ptr<SyncComputer>>& syncComputers() const { return syncComputers_; }
  // The local agent's service once recognised, else nullptr.
  const std::shared_ptr<loomkit::NetService>& localNetService() const { return localNetService_; }
  // For tests and reports: services being resolved or monitored, and icon loaders running.
  size_t netServiceCount() const { return netServices_.size(); }
  size_t iconImageLoaderCount() const { return loaders_.size(); }

  // IconImageLoaderDelegate: the peer enters the list, or the delegate hears of its new status.
  void syncComputerDidUpdate(const std::shared_ptr<SyncComputer>& syncComputer,
                             const std::shared_ptr<const IQVAgentStatus>& status) override;

  // ServiceBrowserDelegate
  void serviceBrowserDidFindService(const std::shared_ptr<loomkit::NetService>& service) override;
  void serviceBrowserDidRemoveService(const std::shared_ptr<loomkit::NetService>& service) override;
  void serviceBrowserDidNotSearch(const loomkit::Error& error) override;
  // NetServiceDelegate
  void netServiceDidResolveAddress(const std::shared_ptr<loomkit::NetService>& service) override;
  void netServiceDidNotResolve(const std::shared_ptr<loomkit::NetService>& service,
                               const loomkit::Error& error) override;
  void netServiceDidUpdateTXTRecordData(const std::shared_ptr<loomkit::NetService>& service,
                                        const loomkit::Bytes& data) override;

 private:
  // The icon loading of one peer: the loader running and the status waiting for it to end.
  struct IconLoad {
    std::unique_ptr<IconImageLoader> running;
    std::shared_ptr<const IQVAgentStatus> next;
  };

  void resolve(const std::shared_ptr<loomkit::NetService>& service);
  void answerResolveFailure(const std::shared_ptr<loomkit::NetService>& service, bool retry);
  // The listed peer of this identifier, else the one whose first status is being announced.
  std::shared_ptr<SyncComputer> syncComputerForUUID(const std::string& uuid) const;
  std::vector<std::shared_ptr<SyncComputer>>::iterator listed(const std::string& uuid);
  void startIconImageLoader(const std::shared_ptr<SyncComputer>& syncComputer,
                            std::shared_ptr<const IQVAgentStatus> status);

  // Constant after construction.
  loomkit::DNSServiceRegistry& registry_;
  const AppConfig& appConfig_;
  SyncComputerListDelegate* const delegate_;
  const ResolveFailurePresenter presentResolveFailure_;
  const std::chrono::milliseconds resolveTimeout_;

  // Main thread only.
  bool started_ = false;
  std::unique_ptr<loomkit::ServiceBrowser> netServiceBrowser_;
  std::set<std::shared_ptr<loomkit::NetService>> netServices_;
  std::shared_ptr<loomkit::NetService> localNetService_;
  std::vector<std::shared_ptr<SyncComputer>> syncComputers_;
  std::map<std::string, IconLoad> loaders_;  // by peer identifier
  // Loaders that reported, destroyed on a later turn (not from within their own report).
  std::vector<std::unique_ptr<IconImageLoader>> finishedLoaders_;
  // Lets answers of the resolve-failure presenter that come after the list is gone do nothing.
  std::shared_ptr<SyncComputerList*> self_;

  loomkit::CancellableMainThreadCalls later_;  // work for a later turn, dropped with the list
};

}  // namespace fotello
