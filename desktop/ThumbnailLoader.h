// The thumbnail thread's view of the selected peer: its wanted photos against the local library,
// and their thumbnails from its agent.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/RemoteAlbumData.h"
#include "desktop/RemotePhoto.h"
#include "desktop/SyncComputer.h"
#include "desktop/SyncComputerLoaderResult.h"
#include "loomkit/io/Bytes.h"
#include "loomkit/shared/Error.h"
#include "loomkit/shared/Mutex.h"
#include "loomkit/shared/ThreadAnnotations.h"

namespace fotello {

// Owned by ThumbnailLoaderThread. The setters are called on the main thread, the queries on the
// thumbnail thread (both are safe from any thread):
// - mutex_ (the "ThumbnailLoader lock") guards iPhotoLibraryPath_, selectedSyncComputer_ and
//   remoteAlbumData_; a query copies them under it and lets it go before the wanted-list
//   computation or the request, so the main thread never waits for either;
// - the peer is used only through its thread-safe side (service, name, identifier), the catalog
//   only through what never changes after its load (its AlbumData and its RemotePhotos).
// A query holds its own references to the peer and catalog while it runs: when the main thread
// lets go of them meanwhile, the query's thread drops the last reference.
class ThumbnailLoader {
 public:
  // "ThumbnailLoaderErrorDomain" (no error is made in it: failures are those of the finder and
  // of the requests).
  static std::string_view errorDomain() { return "ThumbnailLoaderErrorDomain"; }

  ThumbnailLoader() = default;
  ThumbnailLoader(const ThumbnailLoader&) = delete;
  ThumbnailLoader& operator=(const ThumbnailLoader&) = delete;

  // The local library: locates its catalog and digest set files.
  void setIPhotoLibraryPath(std::string path) EXCLUDES(mutex_);
  // Takes the result's peer and catalog (none for an offline peer, a peer without a catalog yet
  // or a failed load); nullptr clears both.
  void setSelectedSyncComputer(std::shared_ptr<const SyncComputerLoaderResult> result) EXCLUDES(mutex_);

  // The selected peer's wanted photos (MissingPhotoFinder::sortedWantedRemotePhotos against the
  // library's digest sets), oldest first, as the RemotePhotos of its RemoteAlbumData
  // (remoteOriginalPhotoForSHA1 of each photo's original digest: the grid's own objects, so that
  // a stored thumbnail shows there). No peer, or a peer without a catalog: an empty list. Nothing
  // with the finder's error.
  std::optional<std::vector<std::shared_ptr<RemotePhoto>>> wantedRemotePhotos(bool showIgnored,
                                                                              loomkit::Error* error = nullptr)
      EXCLUDES(mutex_);
  // The selected peer's thumbnail of the photo (SyncComputer::thumbnailDataForOriginalSHA1, at
  // most SyncComputer::kMaxThumbnailLength bytes), or nothing with the request's error; without a
  // peer, kSyncComputerErrorDomain -1. Blocks for the request.
  std::optional<loomkit::Bytes> thumbnailDataForRemotePhoto(const RemotePhoto& photo,
                                                            loomkit::Error* error = nullptr) EXCLUDES(mutex_);

 private:
  // The "ThumbnailLoader lock".
  mutable loomkit::Mutex mutex_;
  std::string iPhotoLibraryPath_ GUARDED_BY(mutex_);
  std::shared_ptr<SyncComputer> selectedSyncComputer_ GUARDED_BY(mutex_);
  std::shared_ptr<RemoteAlbumData> remoteAlbumData_ GUARDED_BY(mutex_);
};

}  // namespace fotello
