// Hears the results of a SyncComputerLoader.
#pragma once

#include <memory>

#include "desktop/SyncComputerLoaderResult.h"

namespace fotello {

class SyncComputerLoader;

class SyncComputerLoaderDelegate {
 public:
  virtual ~SyncComputerLoaderDelegate() = default;
  // On the main thread, on a turn of the loop of its own, for the latest request only: a request
  // superseded by a later one, or aborted, delivers nothing. The delegate may ask the loader for
  // another load from here, but must not destroy it.
  virtual void syncComputerLoaderDidFinish(SyncComputerLoader& loader,
                                           const std::shared_ptr<const SyncComputerLoaderResult>& result) = 0;
};

}  // namespace fotello
