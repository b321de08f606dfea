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
// - photo_, peerThumbnailFolder_ and cached_ are constant after construction;
// - imageVersion_ is atomic: storeLocalThumbnail increments it on the thumbnail thread, the grid
//   reads it on the main thread to know when to redraw;
// - the cached file is replaced atomically, so a reader sees the old file or the whole new one.
// A peer's catalog holds many of these: the cache path is made when asked for, not stored.
class RemotePhoto {
 public:
  // photo: the peer's record (kept alive by the pointer, usually an alias of its catalog).
  // peerThumbnailFolder: the peer's folder of thumbnails (peerThumbnailFolder()), shared by the
  // photos of one peer; nullptr when the peer has none.
  RemotePhoto(std::shared_ptr<const Photo> photo, std::shared_ptr<const std::string> peerThumbnailFolder);
  RemotePhoto(const RemotePhoto&) = delete;
  RemotePhoto& operator=(const RemotePhoto&) = delete;

  // DATA/Data.noindex/thumbnails/UUID, DATA being the application's data directory
  // (ApplicationSupport::path(), read by the caller); nothing for a uuid that
  // SyncComputerRecord::isValidUUID refuses.
  static std::optional<std::string> peerThumbnailFolder(const std::string& dataDirectory, std::string_view uuid);
  // Where the thumbnail of a photo is cached: the peer's folder + /SHA1[0..2]/SHA1[2..]/FILENAME.
  // Nothing without a peer folder, or unless originalSHA1 is digest text
  // (SHA1Hash::isDigestText); the file name (absent: "thumbnail") passes through
  // SafeFileName::component. So every path made here lies inside the peer's folder.
  static std::optional<std::string> thumbnailPath(const std::string* peerThumbnailFolder,
                                                  std::optional<std::string_view> originalSHA1,
                                                  std::optional<std::string_view> originalFileName);
  // The same from the data directory and the peer's identifier.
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
  // requested), because its digest or its peer's identifier cannot name a folder. Any thread.
  std::optional<std::string> localThumbnailPath() const;
  // localThumbnailPath() is not nothing.
  bool hasThumbnailPath() const { return cached_; }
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
  const std::shared_ptr<const std::string> peerThumbnailFolder_;
  const bool cached_;

  std::atomic<uint64_t> imageVersion_{0};
};

}  // namespace fotello
