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

RemotePhoto::RemotePhoto(std::shared_ptr<const Photo> photo, std::string_view peerUUID,
                         const std::string& dataDirectory)
    : photo_(std::move(photo)),
      localThumbnailPath_(
          thumbnailPath(dataDirectory, peerUUID, photo_->originalSHA1(), photo_->originalFileName())) {}

std::optional<std::string> RemotePhoto::thumbnailPath(const std::string& dataDirectory, std::string_view uuid,
                                                      std::optional<std::string_view> originalSHA1,
                                                      std::optional<std::string_view> originalFileName) {
  // All four come from the peer; each must stay the one folder or file it is meant to be.
  if (!SyncComputerRecord::isValidUUID(uuid)) return std::nullopt;
  if (!originalSHA1 || !loomkit::SHA1Hash::isDigestText(*originalSHA1)) return std::nullopt;
  const std::string fileName = loomkit::SafeFileName::component(originalFileName.value_or(""), "thumbnail");
  std::string path = dataDirectory;
  path += "/Data.noindex/thumbnails/";
  path += uuid;
  path += '/';
  path += originalSHA1->substr(0, 2);
  path += '/';
  path += originalSHA1->substr(2);
  path += '/';
  path += fileName;
  return path;
}

bool RemotePhoto::hasLocalThumbnail() const {
  return localThumbnailPath_ && loomkit::FileSystem::exists(*localThumbnailPath_);
}

bool RemotePhoto::storeLocalThumbnail(const loomkit::Bytes& data, Error* error) {
  if (!localThumbnailPath_) {
    return loomkit::setError(error, kRemotePhotoErrorDomain, -1, "no thumbnail path for " + description());
  }
  if (!loomkit::FileSystem::ensureParentPathExistsForPath(*localThumbnailPath_, error)) return false;
  if (!loomkit::FileSystem::writeFileAtomically(*localThumbnailPath_, data.data(), data.size(), error)) return false;
  LOG_DEBUG("stored thumbnail locally for %s", description().c_str());
  imageVersion_.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

std::string RemotePhoto::description() const {
  return "<RemotePhoto: original SHA1=" + textOrNull(photo_->originalSHA1()) +
         " remote original path=" + textOrNull(photo_->originalPath()) + ">";
}

}  // namespace fotello
