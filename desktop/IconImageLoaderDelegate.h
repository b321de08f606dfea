// Hears that an icon loader is done with one status update of a peer.
#pragma once

#include <memory>

#include "desktop/SyncComputer.h"
#include "protocol/IQVAgentStatus.h"

namespace fotello {

class IconImageLoaderDelegate {
 public:
  virtual ~IconImageLoaderDelegate() = default;
  // On the main thread, once per loader: the peer's icon was fetched, was there already, or could
  // not be had; status is the update that started the loader.
  virtual void syncComputerDidUpdate(const std::shared_ptr<SyncComputer>& syncComputer,
                                     const std::shared_ptr<const IQVAgentStatus>& status) = 0;
};

}  // namespace fotello
