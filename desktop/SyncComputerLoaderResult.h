// What loading one peer gave: its catalog and status, or the failure.
#pragma once

#include <memory>
#include <optional>

#include "desktop/RemoteAlbumData.h"
#include "desktop/SyncComputer.h"
#include "loomkit/shared/Error.h"
#include "protocol/IQVAgentStatus.h"

namespace fotello {

// Immutable once built: made on the loader's thread, then read on the main thread. (The catalog it
// points to is handed over with it; see RemoteAlbumData.)
class SyncComputerLoaderResult {
 public:
  // A load that got through: the catalog (nullptr for an offline peer or one without a catalog
  // yet) and the status (nullptr for an offline peer).
  SyncComputerLoaderResult(std::shared_ptr<SyncComputer> syncComputer, std::shared_ptr<RemoteAlbumData> remoteAlbumData,
                           std::shared_ptr<const IQVAgentStatus> agentStatus)
      : syncComputer_(std::move(syncComputer)),
        remoteAlbumData_(std::move(remoteAlbumData)),
        agentStatus_(std::move(agentStatus)) {}
  // A failed load.
  SyncComputerLoaderResult(std::shared_ptr<SyncComputer> syncComputer, loomkit::Error error)
      : syncComputer_(std::move(syncComputer)), error_(std::move(error)) {}

  const std::shared_ptr<SyncComputer>& syncComputer() const { return syncComputer_; }
  const std::shared_ptr<RemoteAlbumData>& remoteAlbumData() const { return remoteAlbumData_; }
  const std::shared_ptr<const IQVAgentStatus>& agentStatus() const { return agentStatus_; }
  const std::optional<loomkit::Error>& error() const { return error_; }
  // True exactly for a failed load.
  bool errorOccurred() const { return error_.has_value(); }

 private:
  const std::shared_ptr<SyncComputer> syncComputer_;
  const std::shared_ptr<RemoteAlbumData> remoteAlbumData_;
  const std::shared_ptr<const IQVAgentStatus> agentStatus_;
  const std::optional<loomkit::Error> error_;
};

}  // namespace fotello
