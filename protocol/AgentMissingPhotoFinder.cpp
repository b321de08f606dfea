/*
 * Narrows a peer's wanted photos down to those that its saved selection asks for.
 * sortedWantedRemotePhotos fetches the catalog through source_ and keeps it in remoteAlbumData_.
 * It lets MissingPhotoFinder pick and order the wanted photos, then keeps only those that
 * photoMatchesCriteria accepts. The album test and rollsByIPhotoId read the kept catalog, so they
 * reflect the last successful fetch.
 */
#include "protocol/AgentMissingPhotoFinder.h"

#include <chrono>
#include <cstdlib>

#include "loomkit/shared/Log.h"
#include "loomkit/shared/ReferenceDate.h"

namespace fotello {

AgentMissingPhotoFinder::AgentMissingPhotoFinder(std::string iPhotoLibraryPath, std::shared_ptr<const RemoteComputer> asc,
                                                 SavedComputer savedComputer, PeerDataSource& source)
    : iPhotoLibraryPath_(std::move(iPhotoLibraryPath)),
      asc_(std::move(asc)),
      savedComputer_(std::move(savedComputer)),
      source_(source) {
  // Every member reads through asc_, so a null peer stops the process at construction rather than
  // later.
  if (!asc_) {
    LOG_ERROR("AgentMissingPhotoFinder needs a peer");
    std::abort();
  }
}

std::optional<MissingPhotoFinder::PhotoList> AgentMissingPhotoFinder::sortedWantedRemotePhotos(loomkit::Error* error) {
  // Cleared first, so a failed call leaves no list from an earlier call; a failed fetch still
  // keeps the earlier catalog in remoteAlbumData_.
  remotePhotos_.clear();
  auto albumData = source_.albumDataFromRemoteComputer(*asc_, error);
  if (!albumData) return std::nullopt;
  remoteAlbumData_ = std::move(albumData);

  MissingPhotoFinder finder(iPhotoLibraryPath_, remoteAlbumData_, asc_->computerName());
  auto wanted = finder.sortedWantedRemotePhotos(false, error);
  if (!wanted) return std::nullopt;
  // The time is read once, so every photo in the list is judged against the same instant.
  const double current = now();
  for (const Photo* photo : *wanted) {
    if (photoMatchesCriteria(*photo, current)) remotePhotos_.push_back(photo);
  }
  return remotePhotos_;
}

const AlbumData::RollMap& AgentMissingPhotoFinder::rollsByIPhotoId() const {
  // Static so that the returned reference stays valid when no catalog has been fetched yet.
  static const AlbumData::RollMap kNoRolls;
  return remoteAlbumData_ ? remoteAlbumData_->rollsByIPhotoId() : kNoRolls;
}

std::optional<double> AgentMissingPhotoFinder::periodForSelectionIndex(int32_t index) {
  switch (index) {
    case 2: return 2592000.0;
    case 3: return 5184000.0;
    case 4: return 7776000.0;
    case 5: return 15552000.0;
    case 6: return 31536000.0;
    default: return std::nullopt;
  }
}

double AgentMissingPhotoFinder::now() {
  return loomkit::ReferenceDate::now();
}

bool AgentMissingPhotoFinder::photoMatchesCriteria(const Photo& photo, double now) const {
  const int32_t index = savedComputer_.autoImportSelectionIndex();
  if (index == 0) return true;
  // Example: with index 2 and now 1000000000, photos taken after 997408000 pass; older ones can
  // still pass through a checked album. Index 1 and unknown indexes rely on albums alone.
  if (auto period = periodForSelectionIndex(index); period && photo.dateTaken() > now - *period) return true;
  return isInCheckedAlbum(photo);
}

bool AgentMissingPhotoFinder::isInCheckedAlbum(const Photo& photo) const {
  auto key = photo.iPhotoKey();
  if (!key || !remoteAlbumData_) return false;
  const auto& albums = remoteAlbumData_->albumsByIPhotoId();
  for (int32_t id : savedComputer_.iPhotoIdsOfCheckedAlbums()) {
    auto album = albums.find(id);
    if (album != albums.end() && album->second.photoKeys().contains(*key)) return true;
  }
  return false;
}

}  // namespace fotello
