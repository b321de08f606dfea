/*
 * Computes where a peer photo's thumbnail is cached and writes it there. The two static
 * thumbnailPath overloads build the path from a peer folder, a validated digest and a sanitized
 * file name; the peer folder itself comes from the data directory and a validated uuid. Each
 * instance works out once, in cached_, whether such a path exists, and otherwise rebuilds the path
 * on every call.
 */
#include "desktop/RemotePhoto.h"

#include <utility>

#include "loomkit/crypto/SHA1Hash.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/io/SafeFileName.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "protocol/SyncComputerRecord.h"

namespace fotello {

using loomkit::Error;

namespace {

std::string textOrNull(std::optional<std::string_view> text) {
  return text ? loomkit::escapeControlCharacters(std::string(*text)) : std::string("(null)");
}

}  // namespace

RemotePhoto::RemotePhoto(std::shared_ptr<const Photo> photo, std::shared_ptr<const std::string> peerThumbnailFolder)
    : photo_(std::move(photo)),
      peerThumbnailFolder_(std::move(peerThumbnailFolder)),
      cached_(peerThumbnailFolder_ && photo_->originalSHA1() && loomkit::SHA1Hash::isDigestText(*photo_->originalSHA1())) {}

std::optional<std::string> RemotePhoto::peerThumbnailFolder(const std::string& dataDirectory, std::string_view uuid) {
  // The identifier comes from the peer and names a folder.
  if (!SyncComputerRecord::isValidUUID(uuid)) return std::nullopt;
  // For example, data directory /d and uuid U give /d/Data.noindex/thumbnails/U.
  return dataDirectory + "/Data.noindex/thumbnails/" + std::string(uuid);
}

std::optional<std::string> RemotePhoto::thumbnailPath(const std::string* peerThumbnailFolder,
                                                      std::optional<std::string_view> originalSHA1,
                                                      std::optional<std::string_view> originalFileName) {
  // Digest and file name come from the peer: each must stay the one folder or file it is meant to be.
  if (!peerThumbnailFolder) return std::nullopt;
  if (!originalSHA1 || !loomkit::SHA1Hash::isDigestText(*originalSHA1)) return std::nullopt;
  // An absent name goes in as an empty string, with thumbnail as the fallback.
  const std::string fileName = loomkit::SafeFileName::component(originalFileName.value_or(""), "thumbnail");
  std::string path = *peerThumbnailFolder;
  path += '/';
  path += originalSHA1->substr(0, 2);
  path += '/';
  // The digest is split into a two-character folder and a folder of the rest: digest ab followed
  // by 38 characters gives FOLDER/ab/REST/NAME, REST being those 38 characters.
  path += originalSHA1->substr(2);
  path += '/';
  path += fileName;
  return path;
}

std::optional<std::string> RemotePhoto::thumbnailPath(const std::string& dataDirectory, std::string_view uuid,
                                                      std::optional<std::string_view> originalSHA1,
                                                      std::optional<std::string_view> originalFileName) {
  std::optional<std::string> folder = peerThumbnailFolder(dataDirectory, uuid);
  return thumbnailPath(folder ? &*folder : nullptr, originalSHA1, originalFileName);
}

std::optional<std::string> RemotePhoto::localThumbnailPath() const {
  // Returns before building any string for a photo that can have no path.
  if (!cached_) return std::nullopt;
  return thumbnailPath(peerThumbnailFolder_.get(), photo_->originalSHA1(), photo_->originalFileName());
}

bool RemotePhoto::hasLocalThumbnail() const {
  std::optional<std::string> path = localThumbnailPath();
  return path && loomkit::FileSystem::exists(*path);
}

bool RemotePhoto::storeLocalThumbnail(const loomkit::Bytes& data, Error* error) {
  std::optional<std::string> path = localThumbnailPath();
  if (!path) return loomkit::setError(error, kRemotePhotoErrorDomain, -1, "no thumbnail path for " + description());
  // The parent folders are made first; a failure there returns before anything is written.
  if (!loomkit::FileSystem::ensureParentPathExistsForPath(*path, error)) return false;
  if (!loomkit::FileSystem::writeFileAtomically(*path, data.data(), data.size(), error)) return false;
  LOG_DEBUG("stored thumbnail locally for %s", description().c_str());
  // Incremented only after a successful write; the release half pairs with the acquire load in
  // imageVersion().
  imageVersion_.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

std::string RemotePhoto::description() const {
  return "<RemotePhoto: original SHA1=" + textOrNull(photo_->originalSHA1()) +
         " remote original path=" + textOrNull(photo_->originalPath()) + ">";
}

}  // namespace fotello
