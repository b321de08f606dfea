#include "desktop/ThumbnailLoader.h"

#include <utility>

#include "catalog/MissingPhotoFinder.h"
#include "loomkit/shared/MutexLock.h"

namespace fotello {

void ThumbnailLoader::setIPhotoLibraryPath(std::string path) {
  loomkit::MutexLock lock(mutex_);
  iPhotoLibraryPath_ = std::move(path);
}

void ThumbnailLoader::setSelectedSyncComputer(std::shared_ptr<const SyncComputerLoaderResult> result) {
  std::shared_ptr<SyncComputer> peer = result ? result->syncComputer() : nullptr;
  std::shared_ptr<RemoteAlbumData> catalog = result ? result->remoteAlbumData() : nullptr;
  loomkit::MutexLock lock(mutex_);
  // The previous ones are let go of after the lock, at the end of this scope's locals (declared
  // before the lock, so destroyed after it is released).
  std::swap(selectedSyncComputer_, peer);
  std::swap(remoteAlbumData_, catalog);
}

std::optional<std::vector<std::shared_ptr<RemotePhoto>>> ThumbnailLoader::wantedRemotePhotos(bool showIgnored,
                                                                                              loomkit::Error* error) {
  std::string libraryPath;
  std::shared_ptr<SyncComputer> peer;
  std::shared_ptr<RemoteAlbumData> catalog;
  {
    loomkit::MutexLock lock(mutex_);
    libraryPath = iPhotoLibraryPath_;
    peer = selectedSyncComputer_;
    catalog = remoteAlbumData_;
  }
  std::vector<std::shared_ptr<RemotePhoto>> photos;
  if (!peer || !catalog) return photos;

  // The finder keeps the catalog's AlbumData, which lives as long as the RemoteAlbumData.
  std::shared_ptr<const AlbumData> albumData(catalog, &catalog->albumData());
  MissingPhotoFinder finder(std::move(libraryPath), std::move(albumData), peer->computerName());
  auto wanted = finder.sortedWantedRemotePhotos(showIgnored, error);
  if (!wanted) return std::nullopt;
  photos.reserve(wanted->size());
  for (const Photo* photo : *wanted) {
    // Every wanted photo has an original digest of the catalog, so this finds it.
    if (auto remote = catalog->remoteOriginalPhotoForSHA1(photo->originalSHA1().value_or(std::string_view()))) {
      photos.push_back(std::move(remote));
    }
  }
  return photos;
}

std::optional<loomkit::Bytes> ThumbnailLoader::thumbnailDataForRemotePhoto(const RemotePhoto& photo,
                                                                          loomkit::Error* error) {
  std::shared_ptr<SyncComputer> peer;
  {
    loomkit::MutexLock lock(mutex_);
    peer = selectedSyncComputer_;
  }
  if (!peer) {
    loomkit::setError(error, kSyncComputerErrorDomain, -1, "no peer selected");
    return std::nullopt;
  }
  return peer->thumbnailDataForOriginalSHA1(std::string(photo.originalSHA1()), error);
}

}  // namespace fotello
