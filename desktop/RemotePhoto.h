// One original photo of a peer's catalog as the desktop application shows it: the peer's photo
// record, and where its thumbnail is cached on this computer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/Photo.h"
#include "loomkit/io/Bytes.h"
#include "loomkit/shared/Error.h"

namespace fotello {

inline constexpr std::string_view kRemotePhotoErrorDomain = "RemotePhotoErrorDomain";

// Built by the catalog loader's thread, then shared (through shared pointers) between the main
// thread (the image grid) and the thumbnail thread:
// - photo_ and localThumbnailPath_ are constant after construction;
// - imageVersion_ is atomic: storeLocalThumbnail increments it on the thumbnail thread, the grid
//   reads it on the main thread to know when to redraw;
// - the cached file is replaced atomically, so a reader sees the old file or the whole new one.
class RemotePhoto {
 public:
  // photo: the peer's record (kept alive by the pointer, usually an alias of its catalog).
  // peerUUID: the peer's computer identifier. dataDirectory: the application's data directory
  // (ApplicationSupport::path()), read by the caller.
  RemotePhoto(std::shared_ptr<const Photo> photo, std::string_view peerUUID, const std::string& dataDirectory);
  RemotePhoto(const RemotePhoto&) = delete;
  RemotePhoto& operator=(const RemotePhoto&) = delete;

  // Where the thumbnail of a photo is cached:
  // DATA/Data.noindex/thumbnails/UUID/SHA1[0..2]/SHA1[2..]/FILENAME. Nothing unless uuid is one
  // SyncComputerRecord::isValidUUID accepts and originalSHA1 is digest text
  // (SHA1Hash::isDigestText); the file name (absent: "thumbnail") passes through
  // SafeFileName::component. So every path made here lies inside DATA/Data.noindex/thumbnails/UUID/.
  static std::optional<std::string> thumbnailPath(const std::string& dataDirectory, std::string_view uuid,
                                                  std::optional<std::string_view> originalSHA1,
                                                  std::optional<std::string_view> originalFileName);

  const Photo& photo() const { return *photo_; }
  // The photo's original digest, "" when it has none; the grid's item identifier.
  std::string_view originalSHA1() const { return photo_->originalSHA1().value_or(std::string_view()); }
  // Seconds since 2001-01-01 UTC.
  double dateTaken() const { return photo_->dateTaken(); }
  // Starts at 0; one more for each stored thumbnail. Any thread.
  uint64_t imageVersion() const { return imageVersion_.load(std::memory_order_acquire); }

  // thumbnailPath() for this photo: nothing for a photo whose thumbnail is never cached (nor
  // requested), because its digest or its peer's identifier cannot name a folder.
  const std::optional<std::string>& localThumbnailPath() const { return localThumbnailPath_; }
  // A file exists at localThumbnailPath(). Any thread.
  bool hasLocalThumbnail() const;
  // Creates the parent folders and replaces the cached file with data atomically, logs "stored
  // thumbnail locally for %s" at DEBUG and increments imageVersion(). Fails with
  // kRemotePhotoErrorDomain -1 without a path, or with the file system's error, leaving the
  // cached file as it was. Any thread (the thumbnail thread).
  [[nodiscard]] bool storeLocalThumbnail(const loomkit::Bytes& data, loomkit::Error* error = nullptr);

  // "<RemotePhoto: original SHA1=%s remote original path=%s>" ("(null)" for absent values).
  std::string description() const;

 private:
  // Constant after construction.
  const std::shared_ptr<const Photo> photo_;
  const std::optional<std::string> localThumbnailPath_;

  std::atomic<uint64_t> imageVersion_{0};
};

}  // namespace fotello
