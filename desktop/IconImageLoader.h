// Fetches a peer's computer icon ("/iconimage") once, on a thread of its own, before the peer list
// announces the status update that started it.
#pragma once

#include <memory>
#include <thread>

#include "desktop/IconImageLoaderDelegate.h"
#include "desktop/SyncComputer.h"
#include "loomkit/shared/CancellableMainThreadCalls.h"
#include "protocol/IQVAgentStatus.h"

namespace fotello {

// Made, started and destroyed on the main thread. Its worker thread reads only the constant
// fields (the peer through its thread-safe RemoteComputer side) and reaches the main thread
// through mainThreadCalls_, which sets the icon and calls the delegate there. Destroying the
// loader cancels that call (a result not yet delivered is dropped) and joins the worker, which
// may take until the request under way ends (the socket read time-out bounds it). The delegate
// (not owned) must outlive the loader and must not destroy it from within its call.
class IconImageLoader {
 public:
  IconImageLoader(std::shared_ptr<SyncComputer> syncComputer, std::shared_ptr<const IQVAgentStatus> status,
                  IconImageLoaderDelegate* delegate);
  ~IconImageLoader();
  IconImageLoader(const IconImageLoader&) = delete;
  IconImageLoader& operator=(const IconImageLoader&) = delete;

  // Once, on the main thread. A peer without an icon but with a service gets its icon fetched on
  // the worker; otherwise the delegate is called on a later turn of the main loop. Either way the
  // delegate hears syncComputerDidUpdate exactly once, unless the loader is destroyed first.
  void loadIconImage();

  const std::shared_ptr<SyncComputer>& syncComputer() const { return syncComputer_; }

 private:
  // The worker's body: "/iconimage", decoded; then the icon and the delegate call on the main
  // thread, the worker waiting.
  void retrieveIconImage();

  // Constant after construction.
  const std::shared_ptr<SyncComputer> syncComputer_;
  const std::shared_ptr<const IQVAgentStatus> status_;
  IconImageLoaderDelegate* const delegate_;

  loomkit::CancellableMainThreadCalls mainThreadCalls_;
  // Main thread only: started by loadIconImage, joined by the destructor.
  std::thread thread_;
};

}  // namespace fotello
