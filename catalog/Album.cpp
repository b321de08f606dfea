/*
 * Fills, compares, hashes and serializes one album record. Index values arrive either one at a
 * time through setString, setInteger and setBoolean, each of which acts on a single key and
 * ignores every other key, or as a whole dictionary through setFromPlist. Stream records go
 * through writeToStream and initFromStream, which use the same field order, so a record written by
 * one reads back with the other. Key sets are gathered with PhotoKeySet's builder and take their
 * final form when built.
 */
#include "catalog/Album.h"

#include <functional>

#include "loomkit/io/BooleanIO.h"
#include "loomkit/io/IntegerIO.h"
#include "loomkit/io/StringIO.h"
#include "loomkit/plist/DictNode.h"
#include "loomkit/shared/Format.h"

namespace fotello {

using loomkit::Error;

void Album::setString(std::string_view value, std::string_view key) {
  if (key != "AlbumName") return;
  // An empty value makes the name absent, so setString("", "AlbumName") clears a name set earlier.
  if (value.empty()) name_.reset();
  else name_ = std::string(value);
}

void Album::setInteger(int64_t value, std::string_view key) {
  // Casting through uint32_t keeps the low 32 bits: 4294967297 (2^32 + 1) becomes 1, and
  // 4294967295 becomes -1.
  if (key == "AlbumId") iPhotoId_ = static_cast<int32_t>(static_cast<uint32_t>(value));
}

void Album::setBoolean(bool value, std::string_view key) {
  if (key == "Master") isMaster_ = value;
}

void Album::setFromPlist(const loomkit::DictNode& dict) {
  if (const loomkit::StringNode* name = dict.stringNodeForKey("AlbumName")) {
    // A name node that has no string value is passed on as "", which setString stores as an absent
    // name.
    setString(name->stringValue().value_or(""), "AlbumName");
  }
  if (const loomkit::IntegerNode* id = dict.integerNodeForKey("AlbumId")) setInteger(id->longlongValue(), "AlbumId");
  if (const loomkit::BooleanNode* master = dict.booleanNodeForKey("Master")) {
    setBoolean(master->booleanValue(), "Master");
  }
  if (const loomkit::ArrayNode* keys = dict.arrayNodeForKey("KeyList")) {
    // The index lists an album's keys in its own order: they are sorted once, at the end.
    KeySet::Builder builder;
    // The album's present keys go into the builder first, so a KeyList adds to them instead of
    // replacing them.
    for (const std::string_view key : photoKeys_) (void)builder.add(key);
    for (size_t i = 0; i < keys->size(); ++i) {
      const loomkit::StringNode* key = keys->stringNodeAtIndex(i);
      // Entries of KeyList that are not strings, or whose string value is absent, are skipped.
      if (key && key->stringValue()) (void)builder.add(*key->stringValue());
    }
    photoKeys_ = std::move(builder).build();
  }
}

bool Album::isEqualToAlbum(const Album& other) const {
  // An album without a name is unequal to every album, itself included, because both names must be
  // present.
  return name_ && other.name_ && *name_ == *other.name_ && iPhotoId_ == other.iPhotoId_ &&
         isMaster_ == other.isMaster_ && photoKeys_ == other.photoKeys_;
}

size_t Album::hash() const {
  // An absent name hashes like an empty one, which keeps the hash consistent with the equality
  // test.
  size_t h = std::hash<std::string>()(name_.value_or(""));
  h = h * 31 + static_cast<uint32_t>(iPhotoId_);
  h = h * 31 + (isMaster_ ? 1 : 0);
  // Keys are walked in the set's own order, so equal key sets always give equal hashes.
  for (const std::string_view key : photoKeys_) h = h * 31 + std::hash<std::string_view>()(key);
  return h;
}

bool Album::writeToStream(loomkit::BufferedOutputStream& to, Error* error) const {
  using loomkit::IntegerIO;
  using loomkit::StringIO;
  if (!StringIO::write(name_, to, error) || !IntegerIO::writeInt32(iPhotoId_, to, error) ||
      !loomkit::BooleanIO::write(isMaster_, to, error) || !IntegerIO::writeUInt64(photoKeys_.size(), to, error)) {
    return false;
  }
  for (const std::string_view key : photoKeys_) {
    if (!StringIO::write(key, to, error)) return false;
  }
  return true;
}

std::optional<Album> Album::initFromStream(loomkit::BufferedInputStream& from, uint64_t maxKeyMemory, Error* error) {
  using loomkit::IntegerIO;
  using loomkit::StringIO;
  Album album;
  uint64_t count = 0;
  // The fields are read in exactly the order writeToStream writes them.
  if (!StringIO::read(album.name_, from, error) || !IntegerIO::readInt32(album.iPhotoId_, from, error) ||
      !loomkit::BooleanIO::read(album.isMaster_, from, error) || !IntegerIO::readUInt64(count, from, error)) {
    return std::nullopt;
  }
  std::optional<std::string> key;
  uint64_t keyBytes = 0;
  // Files hold the keys in ascending order, so the builder only appends; keys out of order are
  // sorted once at the end.
  KeySet::Builder keys;
  for (uint64_t i = 0; i < count; ++i) {
    if (!StringIO::read(key, from, error)) return std::nullopt;
    // UINT64_MAX means no bound and skips the cost sum. Example: keyMemory("123") = 12 + 2 * 3 =
    // 18 bytes.
    if (key && maxKeyMemory != UINT64_MAX) {
      keyBytes += keyMemory(*key);
      // The sum is checked after each key, so an oversized album fails as soon as its keys pass
      // the bound, however large the announced count.
      if (keyBytes > maxKeyMemory) {
        loomkit::setError(error, kAlbumErrorDomain, kKeysTooLargeCode,
                          loomkit::strprintf("album %d: photo keys need more than %llu bytes", album.iPhotoId_,
                                             static_cast<unsigned long long>(maxKeyMemory)));
        return std::nullopt;
      }
    }
    // A failed add means the key set's own byte cap was reached, so the error reports
    // PhotoKeySet::kMaxBytes instead of maxKeyMemory.
    if (key && !keys.add(*key)) {
      loomkit::setError(error, kAlbumErrorDomain, kKeysTooLargeCode,
                        loomkit::strprintf("album %d: photo keys need more than %llu bytes", album.iPhotoId_,
                                           static_cast<unsigned long long>(PhotoKeySet::kMaxBytes)));
      return std::nullopt;
    }
  }
  album.photoKeys_ = std::move(keys).build();
  return album;
}

std::string Album::description() const {
  return loomkit::strprintf("<Album: id=%d name=%s %lu keys>", iPhotoId_, name_ ? name_->c_str() : "(null)",
                            static_cast<unsigned long>(photoKeys_.size()));
}

}  // namespace fotello
