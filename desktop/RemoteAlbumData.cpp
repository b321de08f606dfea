/*
 * Wraps a loaded catalog for display. Each factory obtains an AlbumData and passes it to
 * newWithAlbumData, which picks one original photo per digest, sorts them by digest into a deque,
 * and builds one checked or unchecked RemoteAlbum per album, sorted by name. Photos and albums
 * hold aliasing pointers into the catalog, so the catalog lives as long as any of them. The digest
 * lookup depends on the sort order made here.
 */
#include "desktop/RemoteAlbumData.h"

#include <algorithm>
#include <utility>

#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"

namespace fotello {

using loomkit::Error;

std::unique_ptr<RemoteAlbumData> RemoteAlbumData::newFromRemoteComputer(const RemoteComputer& peer,
                                                                        const Settings& settings,
                                                                        PeerDataSource& source, Error* error) {
  std::shared_ptr<const AlbumData> albumData = source.albumDataFromRemoteComputer(peer, error);
  // A failed load returns nothing, leaving the error as the source set it.
  if (!albumData) return nullptr;
  std::unique_ptr<RemoteAlbumData> data = newWithAlbumData(std::move(albumData), peer.uuid(), settings);
  LOG_DEBUG("loaded RemoteAlbumData for %s", loomkit::escapeControlCharacters(peer.computerName()).c_str());
  return data;
}

std::unique_ptr<RemoteAlbumData> RemoteAlbumData::newFromData(std::shared_ptr<const loomkit::Bytes> bytes,
                                                              std::string_view peerUUID, const Settings& settings,
                                                              Error* error) {
  std::shared_ptr<const AlbumData> albumData = AlbumData::newFromData(std::move(bytes), error);
  if (!albumData) return nullptr;
  return newWithAlbumData(std::move(albumData), peerUUID, settings);
}

std::unique_ptr<RemoteAlbumData> RemoteAlbumData::newWithAlbumData(std::shared_ptr<const AlbumData> albumData,
                                                                   std::string_view peerUUID,
                                                                   const Settings& settings) {
  // The constructor is private, so std::make_unique cannot be used here.
  std::unique_ptr<RemoteAlbumData> data(new RemoteAlbumData(std::move(albumData)));
  const AlbumData& catalog = *data->albumData_;
  std::vector<const Photo*> originals;
  originals.reserve(catalog.originalPhotoSHA1Count());
  for (const auto& [digest, photos] : catalog.photoArraysBySHA1()) {
    // The digest index holds modified digests too: an original photo is one listed under its own
    // original digest, the first such one standing for the others.
    const std::string_view sha1 = digest;
    auto original = std::find_if(photos.begin(), photos.end(),
                                 [sha1](const Photo* photo) { return photo->originalSHA1() == sha1; });
    if (original != photos.end()) originals.push_back(*original);
  }
  // Every photo kept matched its own digest, so dereferencing originalSHA1 is sound here; the
  // binary search in remoteOriginalPhotoForSHA1 relies on this order.
  std::sort(originals.begin(), originals.end(),
            [](const Photo* a, const Photo* b) { return *a->originalSHA1() < *b->originalSHA1(); });
  std::optional<std::string> folder = RemotePhoto::peerThumbnailFolder(settings.dataDirectory, peerUUID);
  // One folder string is shared by all photos of this peer; it is nullptr when the peer's uuid is
  // refused, which leaves every photo without a thumbnail path.
  auto sharedFolder = folder ? std::make_shared<const std::string>(std::move(*folder)) : nullptr;
  for (const Photo* photo : originals) {
    // The aliasing pointer shares ownership of the catalog. A deque never moves its elements on
    // emplace_back, which the non-copyable RemotePhoto needs and which keeps handed-out pointers
    // valid.
    data->photos_->emplace_back(std::shared_ptr<const Photo>(data->albumData_, photo), sharedFolder);
  }
  for (const auto& [id, album] : catalog.albumsByIPhotoId()) {
    data->remoteAlbums_.emplace_back(std::shared_ptr<const Album>(data->albumData_, &album),
                                     settings.checkedAlbumIPhotoIds.contains(album.iPhotoId()));
  }
  // The catalog's map is ordered by id already; a stable sort by name keeps that order among
  // albums of one name.
  std::stable_sort(data->remoteAlbums_.begin(), data->remoteAlbums_.end(),
                   [](const RemoteAlbum& a, const RemoteAlbum& b) { return a.name() < b.name(); });
  return data;
}

std::vector<std::string_view> RemoteAlbumData::remoteOriginalPhotoSHA1s() const {
  std::vector<std::string_view> sha1s;
  sha1s.reserve(photos_->size());
  for (const RemotePhoto& photo : *photos_) sha1s.push_back(photo.originalSHA1());
  return sha1s;
}

std::shared_ptr<RemotePhoto> RemoteAlbumData::remoteOriginalPhotoForSHA1(std::string_view sha1) const {
  // Binary search over the digest order set in newWithAlbumData; it finds the first photo whose
  // digest is not less than sha1.
  auto found = std::lower_bound(photos_->begin(), photos_->end(), sha1, [](const RemotePhoto& photo, std::string_view key) {
    return photo.originalSHA1() < key;
  });
  // A hit must match exactly: for a key that falls between two digests, lower_bound stops at the
  // larger one.
  if (found == photos_->end() || found->originalSHA1() != sha1) return nullptr;
  return std::shared_ptr<RemotePhoto>(photos_, &*found);
}

}  // namespace fotello
