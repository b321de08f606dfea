// A named set of photo keys of the photo library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/PhotoKeySet.h"
#include "loomkit/io/BufferedInputStream.h"
#include "loomkit/io/BufferedOutputStream.h"
#include "loomkit/shared/Error.h"

namespace loomkit {
class DictNode;
}

namespace fotello {

// Domain of the album record's own failures.
inline constexpr std::string_view kAlbumErrorDomain = "AlbumErrorDomain";

// A value: filled by one thread (the index parser), then shared read-only inside a catalog.
// Copies are independent albums with the same name, id, flag and keys.
class Album {
 public:
  // The keys in ascending order of plain code-point comparison ("10" before "9").
  using KeySet = PhotoKeySet;

  Album() = default;

  // "AlbumName" only; an empty value is stored as absent.
  void setString(std::string_view value, std::string_view key);
  // "AlbumId" only; the low 32 bits are kept.
  void setInteger(int64_t value, std::string_view key);
  // "Master" only.
  void setBoolean(bool value, std::string_view key);
  // Accepted and ignored: an album takes no real index values.
  void setReal(double, std::string_view) {}
  // Adds one key (quickly when it sorts after the others); many keys in another order are best
  // given at once with setPhotoKeys. A key that would take the album's keys past
  // PhotoKeySet::kMaxBytes is not added.
  void addPhotoKey(std::string_view key) { (void)photoKeys_.insert(key); }
  void setPhotoKeys(KeySet keys) { photoKeys_ = std::move(keys); }
  // An album's dictionary of the whole-document index reader: "AlbumName", "AlbumId" and
  // "Master" when present, then every string of "KeyList".
  void setFromPlist(const loomkit::DictNode& dict);

  // Both names present and equal, equal ids, flags and key sets.
  bool isEqualToAlbum(const Album& other) const;
  bool operator==(const Album& other) const { return isEqualToAlbum(other); }
  // Agrees with isEqualToAlbum.
  size_t hash() const;

  // Name String, id Int32, master Boolean, key count UInt64 and the keys as Strings in order;
  // stops at the first failed value.
  [[nodiscard]] bool writeToStream(loomkit::BufferedOutputStream& to, loomkit::Error* error = nullptr) const;
  // Reads one record; nothing when any value fails. An absent key adds nothing. Memory grows
  // with the keys actually read, never with the announced count. maxKeyMemory bounds the memory
  // of the keys (keyMemory of each key read): beyond it the read fails with kAlbumErrorDomain
  // kKeysTooLargeCode "album %d: photo keys need more than %llu bytes".
  static std::optional<Album> initFromStream(loomkit::BufferedInputStream& from, uint64_t maxKeyMemory,
                                             loomkit::Error* error = nullptr);
  [[nodiscard]] static std::optional<Album> initFromStream(loomkit::BufferedInputStream& from,
                                                           loomkit::Error* error = nullptr) {
    return initFromStream(from, UINT64_MAX, error);
  }
  static constexpr int64_t kKeysTooLargeCode = -2;
  // What one key may cost in memory while its album is read: its bytes and end as read, and
  // again in the sorted copy with its place in the sort when the keys come out of order.
  static uint64_t keyMemory(std::string_view key) { return kKeyOverhead + 2 * key.size(); }
  static constexpr uint64_t kKeyOverhead = 3 * sizeof(uint32_t);

  const std::optional<std::string>& name() const { return name_; }
  int32_t iPhotoId() const { return iPhotoId_; }
  bool isMaster() const { return isMaster_; }
  const KeySet& photoKeys() const { return photoKeys_; }

  // "<Album: id=%d name=%s %lu keys>".
  std::string description() const;

 private:
  std::optional<std::string> name_;
  int32_t iPhotoId_ = 0;
  bool isMaster_ = false;
  KeySet photoKeys_;
};

}  // namespace fotello
