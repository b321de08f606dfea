// Hears every change of the desktop application's peer list (the source list does).
#pragma once

#include <memory>

#include "desktop/SyncComputer.h"
#include "protocol/IQVAgentStatus.h"

namespace fotello {

class SyncComputerList;

// Every call arrives on the main thread.
class SyncComputerListDelegate {
 public:
  virtual ~SyncComputerListDelegate() = default;
  // Before the peers are reloaded, and before a peer is added or removed.
  virtual void syncComputerListWillChange(SyncComputerList& list) = 0;
  // The saved peers were loaded at start.
  virtual void syncComputerListWasReloaded(SyncComputerList& list) = 0;
  // A peer seen for the first time was added (the list is sorted by computer name again).
  virtual void syncComputerWasAdded(SyncComputerList& list, const std::shared_ptr<SyncComputer>& syncComputer) = 0;
  // A listed peer announced status.
  virtual void syncComputerWasUpdated(SyncComputerList& list, const std::shared_ptr<SyncComputer>& syncComputer,
                                      const IQVAgentStatus& status) = 0;
  // A peer was removed from the list.
  virtual void syncComputerWasRemoved(SyncComputerList& list, const std::shared_ptr<SyncComputer>& syncComputer) = 0;
};

}  // namespace fotello
