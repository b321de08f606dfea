// What the thumbnail thread asks of and tells the photo browser: the show-ignored flag, the
// selected peer's wanted photos (or why there are none), and each thumbnail stored.
#pragma once

#include <memory>
#include <vector>

#include "desktop/RemotePhoto.h"
#include "loomkit/shared/Error.h"

namespace fotello {

class ThumbnailLoaderThreadDelegate {
 public:
  // Read on the thumbnail thread: the implementation makes it thread-safe (an atomic).
  virtual bool showIgnoredPhotos() const = 0;
  // Main thread; performed there while the thumbnail thread waits
  // (CancellableMainThreadCalls::performAndWait). None of them may stop the thread.
  // The selected peer's wanted photos, oldest first: the RemotePhotos of the peer's catalog
  // (shared with its RemoteAlbumData), without a thumbnail yet or with one cached earlier.
  virtual void manualPhotoPlistChanged(std::vector<std::shared_ptr<RemotePhoto>> photos) = 0;
  // The wanted list could not be made (a digest set file failed to load).
  virtual void manualPhotoPlistLoadDidFail(const loomkit::Error& error) = 0;
  // The photo's thumbnail was stored in the cache: its imageVersion() went up.
  virtual void remotePhotoDidLoad(const std::shared_ptr<RemotePhoto>& photo) = 0;

 protected:
  ~ThumbnailLoaderThreadDelegate() = default;
};

}  // namespace fotello
