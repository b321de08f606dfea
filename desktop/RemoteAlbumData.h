// A peer's catalog as the desktop application shows it: one RemotePhoto per original digest and
// one RemoteAlbum per album, in a stable order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <deque>
#include <vector>

#include "catalog/AlbumData.h"
#include "desktop/RemoteAlbum.h"
#include "desktop/RemotePhoto.h"
#include "loomkit/io/Bytes.h"
#include "loomkit/shared/Error.h"
#include "protocol/PeerDataSource.h"
#include "protocol/RemoteComputer.h"

namespace fotello {

// Built on the loader's thread and handed to the main thread inside a loader result; from then on
// the main thread owns it. The catalog and the photos do not change after construction; the
// albums' checked flags are changed on the main thread only. The RemotePhotos are shared with the
// thumbnail thread (see RemotePhoto for their contract): the pointers handed out keep them alive.
// The photos live in one store in order of digest, without an allocation of their own, so that a
// catalog of 100,000 photos is let go of quickly.
class RemoteAlbumData {
 public:
  // What a load needs besides the peer, read on the main thread before the load starts (the
  // peer's main-thread fields must not be read by the loader's thread).
  struct Settings {
    // The peer's albums checked for import (SyncComputer::checkedAlbumIPhotoIds).
    std::set<int32_t> checkedAlbumIPhotoIds;
    // The application's data directory (ApplicationSupport::path()): where thumbnails are cached.
    std::string dataDirectory;
  };

  // The peer's catalog from source (a "/albumdata" request through the peer request client, within
  // AlbumData::peerLoadLimits()), wrapped; logs "loaded RemoteAlbumData for %s" at DEBUG. Nothing
  // with source's error on failure. Blocks the calling thread (never the main thread) for the
  // request.
  static std::unique_ptr<RemoteAlbumData> newFromRemoteComputer(const RemoteComputer& peer, const Settings& settings,
                                                                PeerDataSource& source,
                                                                loomkit::Error* error = nullptr);
  // The same for a catalog at hand: peerUUID names the thumbnail folder.
  static std::unique_ptr<RemoteAlbumData> newWithAlbumData(std::shared_ptr<const AlbumData> albumData,
                                                           std::string_view peerUUID, const Settings& settings);
  // The same for a catalog's bytes (a "/albumdata" body); fails as AlbumData::newFromData does.
  static std::unique_ptr<RemoteAlbumData> newFromData(std::shared_ptr<const loomkit::Bytes> data,
                                                      std::string_view peerUUID, const Settings& settings,
                                                      loomkit::Error* error = nullptr);

  RemoteAlbumData(const RemoteAlbumData&) = delete;
  RemoteAlbumData& operator=(const RemoteAlbumData&) = delete;

  const AlbumData& albumData() const { return *albumData_; }
  // One RemotePhoto per distinct original digest of the catalog, in order of digest; photos that
  // share a digest share its RemotePhoto, made from the first photo listed under it.
  size_t remoteOriginalPhotoCount() const { return photos_->size(); }
  std::shared_ptr<RemotePhoto> remoteOriginalPhoto(size_t index) const {
    return std::shared_ptr<RemotePhoto>(photos_, &(*photos_)[index]);
  }
  // Their digests, in the same order.
  std::vector<std::string_view> remoteOriginalPhotoSHA1s() const;
  // Nullptr for a digest the catalog has no original photo for.
  std::shared_ptr<RemotePhoto> remoteOriginalPhotoForSHA1(std::string_view sha1) const;
  // One per album, by name, then by id (the names compared byte by byte); checked when the peer's
  // checked albums held the album's id at the load.
  const std::vector<RemoteAlbum>& remoteAlbums() const { return remoteAlbums_; }
  // The same, to check and uncheck albums. Main thread.
  std::vector<RemoteAlbum>& remoteAlbums() { return remoteAlbums_; }
  // Seconds since 2001-01-01 UTC; absent in a catalog of an unfinished scan.
  const std::optional<double>& scanDate() const { return albumData_->scanDate(); }

 private:
  explicit RemoteAlbumData(std::shared_ptr<const AlbumData> albumData)
      : albumData_(std::move(albumData)), photos_(std::make_shared<std::deque<RemotePhoto>>()) {}

  const std::shared_ptr<const AlbumData> albumData_;
  // In order of original digest; never changed once built.
  const std::shared_ptr<std::deque<RemotePhoto>> photos_;
  std::vector<RemoteAlbum> remoteAlbums_;
};

}  // namespace fotello
