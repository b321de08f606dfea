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
  std::unique_ptr<RemoteAlbumData> data(new RemoteAlbumData(std::move(albumData)));
  const AlbumData& catalog = *data->albumData_;
  data->remotePhotos_.reserve(catalog.originalPhotoSHA1Count());
  for (const auto& [digest, photos] : catalog.photoArraysBySHA1()) {
    // The digest index holds modified digests too: an original photo is one listed under its own
    // original digest, the first such one standing for the others.
    const std::string_view sha1 = digest;
    auto original = std::find_if(photos.begin(), photos.end(),
                                 [sha1](const Photo* photo) { return photo->originalSHA1() == sha1; });
    if (original == photos.end()) continue;
    std::shared_ptr<const Photo> photo(data->albumData_, *original);
    auto remotePhoto = std::make_shared<RemotePhoto>(std::move(photo), peerUUID, settings.dataDirectory);
    std::string_view key = *remotePhoto->photo().originalSHA1();
    data->remotePhotos_.emplace(key, std::move(remotePhoto));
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
  sha1s.reserve(remotePhotos_.size());
  for (const auto& [sha1, photo] : remotePhotos_) sha1s.push_back(sha1);
  return sha1s;
}

std::shared_ptr<RemotePhoto> RemoteAlbumData::remoteOriginalPhotoForSHA1(std::string_view sha1) const {
  auto found = remotePhotos_.find(sha1);
  return found == remotePhotos_.end() ? nullptr : found->second;
}

}  // namespace fotello
