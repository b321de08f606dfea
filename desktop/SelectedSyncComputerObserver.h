// What the source list tells the photo browser about the selected peer.
#pragma once

#include <memory>

#include "desktop/SyncComputerLoaderResult.h"
#include "protocol/IQVAgentStatus.h"

namespace fotello {

// Called on the main thread.
class SelectedSyncComputerObserver {
 public:
  // A load of the selected peer finished (also a reload of the same peer); nullptr when the
  // selection was cleared.
  virtual void selectedSyncComputerDidChange(std::shared_ptr<const SyncComputerLoaderResult> result) = 0;
  // The selected peer announced a new status.
  virtual void selectedSyncComputerAgentStatusDidChange(std::shared_ptr<const IQVAgentStatus> status) = 0;

 protected:
  ~SelectedSyncComputerObserver() = default;
};

}  // namespace fotello
