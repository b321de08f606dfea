/*
 * Builds, loads, saves and queries a catalog of photos, albums and rolls. Every load path (a cache
 * file, in-memory bytes, or a bounded stream) ends in loadRecords. It reads the version, photos,
 * albums, rolls and scan date in the order writeToStream writes them, charges an estimate of each
 * record's memory against LoadLimits, and then calls indexPhotos. indexPhotos sorts photos_ by key
 * and fills photoArraysBySHA1_ with pointers and digest views into photos_, so photos_ must not
 * move after indexing. save rotates the old file before writing and touches a completion flag;
 * sha1 and originalPhotoSHA1Count are computed once.
 */
#include "catalog/AlbumData.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "catalog/AlbumXMLScanner.h"
#include "catalog/LibraryDataDirectory.h"
#include "loomkit/crypto/Digest.h"
#include "loomkit/io/BooleanIO.h"
#include "loomkit/io/DataInputStream.h"
#include "loomkit/io/FileInputStreamFactory.h"
#include "loomkit/io/FileOutputStream.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/io/IntegerIO.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "loomkit/shared/ReferenceDate.h"

namespace fotello {

using loomkit::Error;
using loomkit::strprintf;

namespace {

// Rotated copies of this file take the name plus ".N"; rotationNumber recognizes them by this
// prefix.
constexpr const char* kCacheFileName = "albumData.dat";
// Records reserved ahead when the stream's length is unknown; more grow as they arrive.
constexpr uint64_t kBlindReservation = 4096;

// The estimates of LoadLimits::maxMemory. A digest's entry in the index: the map node (key view,
// list, link, hash), the list's one-pointer block and the node's share of the bucket array.
constexpr uint64_t kIndexEntryMemory = 112;
// An album or roll beside its texts: the object in its map node.
constexpr uint64_t kAlbumMemory = sizeof(Album) + 48;
constexpr uint64_t kRollMemory = sizeof(Roll) + 48;

// The heap block of a text of this length: none for one short enough to live inside the string
// object, else the text, its terminator and malloc's header in 16-byte steps.
uint64_t textMemory(uint64_t length) { return length < 16 ? 0 : (length + 1 + 8 + 15) / 16 * 16; }

// Returns setError's result, so callers can return the call directly.
bool failTooLarge(Error* error, std::string description) {
  return loomkit::setError(error, kAlbumDataErrorDomain, AlbumData::kTooLargeCode, std::move(description));
}

std::string tooMuchMemoryText(uint64_t limit) {
  return strprintf("catalog needs more than the limit of %llu bytes of memory", static_cast<unsigned long long>(limit));
}

// Hands on at most limit bytes of the stream it borrows; a byte beyond fails the read with
// kTooLargeCode, so that the decoder never sees more than the limit. Used by the loading thread
// only.
class LimitedInputStream final : public loomkit::InputStream {
 public:
  LimitedInputStream(loomkit::InputStream& in, uint64_t limit) : in_(in), limit_(limit), remaining_(limit) {}

  int64_t read(void* buffer, uint64_t capacity, Error* error) override {
    // A zero-byte request returns 0 without touching the budget, even after the limit is spent.
    if (capacity == 0) return 0;
    // Once the budget is spent, one byte is probed. End of stream (0) or an error from the
    // underlying stream passes through unchanged, so a stream of exactly limit bytes succeeds:
    // with limit 10 and 10 bytes, the probe returns 0. Only a real byte beyond the limit fails.
    if (remaining_ == 0) {
      uint8_t probe;
      int64_t n = in_.read(&probe, 1, error);
      if (n <= 0) return n;
      failTooLarge(error,
                   strprintf("catalog exceeds the limit of %llu bytes", static_cast<unsigned long long>(limit_)));
      return -1;
    }
    // Each read is capped at the remainder, so no byte past the limit ever reaches the buffer
    // above.
    int64_t n = in_.read(buffer, std::min(capacity, remaining_), error);
    if (n > 0) remaining_ -= static_cast<uint64_t>(n);
    return n;
  }

  std::string description() const override {
    return strprintf("<LimitedInputStream: limit=%llu underlying=%s>", static_cast<unsigned long long>(limit_),
                     in_.description().c_str());
  }

 private:
  loomkit::InputStream& in_;
  const uint64_t limit_;
  uint64_t remaining_;
};

// Bounds the texts read from a stream for one load, and restores the stream's bound after it.
// Lives on the loading thread's stack for the load.
class TextLimit {
 public:
  TextLimit(loomkit::BufferedInputStream& from, uint64_t limit) : from_(from), before_(from.maxAppendLength()) {
    // The bound is only ever tightened; a limit above the stream's present bound leaves it
    // unchanged. The destructor restores before_ in either case.
    if (limit < before_) from_.setMaxAppendLength(limit);
  }
  ~TextLimit() { from_.setMaxAppendLength(before_); }
  TextLimit(const TextLimit&) = delete;
  TextLimit& operator=(const TextLimit&) = delete;

 private:
  loomkit::BufferedInputStream& from_;
  const uint64_t before_;
};

// An output stream that feeds everything written into a SHA-1 computation.
class DigestOutputStream final : public loomkit::OutputStream {
 public:
  // This write never fails, so sha1 is the SHA-1 of exactly the bytes writeToStream produced.
  int64_t write(const void* bytes, uint64_t length, Error*) override {
    digest_.update(bytes, length);
    written_ += length;
    return static_cast<int64_t>(length);
  }
  uint64_t bytesWritten() const override { return written_; }
  std::string description() const override { return "<DigestOutputStream>"; }
  std::string finishText() { return digest_.finishText(); }

 private:
  loomkit::Digest digest_{loomkit::Digest::sha1()};
  uint64_t written_ = 0;
};

// Absent keys first, then plain code-point order of the text (the byte order of UTF-8).
bool keyTextLess(const Photo& a, const Photo& b) { return a.iPhotoKey() < b.iPhotoKey(); }

// The scan date's whole seconds as stored: the fraction dropped, clamped to the UInt64 range.
uint64_t storedSeconds(double seconds) {
  // Negative values, zero and NaN give 0, since NaN fails every comparison. Example: 12.9 gives
  // 12.
  if (!(seconds > 0)) return 0;
  // The constant is 2^64; converting a value at or above it would overflow, so such values give
  // UINT64_MAX.
  if (seconds >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(seconds);
}

// "2001-01-01 00:01:40 +0000" for seconds since 2001-01-01 UTC, "(null)" for none.
std::string dateText(const std::optional<double>& since2001) {
  if (!since2001) return "(null)";
  // floor moves a fractional time to the earlier whole second, negative times included.
  time_t t = static_cast<time_t>(std::floor(loomkit::ReferenceDate::toUnixTime(*since2001)));
  struct tm parts;
  char text[64];
  // If conversion or formatting fails, the raw seconds are printed instead, e.g. "100".
  if (!gmtime_r(&t, &parts) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts) == 0) {
    return strprintf("%.0f", *since2001);
  }
  return text;
}

// The status of path; false, logging "stat(%s): %s" at error level unless the file is missing.
bool statForRescan(const std::string& path, struct stat& st) {
  if (::stat(path.c_str(), &st) == 0) return true;
  int e = errno;
  // A missing file is expected here and returns false silently.
  if (e != ENOENT) LOG_ERROR("stat(%s): %s", path.c_str(), loomkit::systemErrorText(e).c_str());
  return false;
}

// The sequence number of a rotated copy's name "albumData.dat.N", or nothing.
std::optional<uint64_t> rotationNumber(std::string_view name) {
  constexpr std::string_view kPrefix = "albumData.dat.";
  // Something must follow the prefix, so "albumData.dat" and "albumData.dat." are both rejected.
  if (name.size() <= kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  uint64_t number = 0;
  for (char c : name.substr(kPrefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    // Overlong digit strings saturate at UINT64_MAX - 1 instead of wrapping, so rotate's last + 1
    // cannot overflow. Example: "albumData.dat.0007" gives 7.
    number = number > UINT64_MAX / 10 - 1 ? UINT64_MAX - 1 : number * 10 + static_cast<uint64_t>(c - '0');
  }
  return number;
}

// Moves the present catalog file to the next rotated name, keeping it and the two newest copies.
void rotate(const std::string& path) {
  // With no present catalog file, there is nothing to move or prune.
  if (!loomkit::FileSystem::exists(path)) return;
  const std::string dir = loomkit::FileSystem::parentPath(path);
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) {
    int e = errno;
    LOG_ERROR("error shuffling dat files: %s", loomkit::systemErrorText(e).c_str());
    return;
  }
  std::vector<std::pair<uint64_t, std::string>> copies;
  while (const dirent* entry = ::readdir(listing)) {
    // The catalog file itself never matches here, because its name is no longer than the prefix.
    if (auto number = rotationNumber(entry->d_name)) copies.emplace_back(*number, entry->d_name);
  }
  ::closedir(listing);
  // By number, so that a copy past 9999 still counts as the newest.
  std::sort(copies.begin(), copies.end());
  // With no copies, last is 0 and the first copy becomes ".0001".
  const uint64_t last = copies.empty() ? 0 : copies.back().first;
  // Every copy except the two highest numbers is removed. Example: copies 1 to 4 lose 1 and 2, and
  // the present file becomes .0005, leaving three copies.
  for (size_t i = 0; copies.size() >= 3 && i + 2 < copies.size(); ++i) {
    const std::string old = dir + "/" + copies[i].second;
    LOG_DEBUG("removing %s", old.c_str());
    if (::unlink(old.c_str()) != 0) {
      int e = errno;
      LOG_ERROR("error removing %s: %s", old.c_str(), loomkit::systemErrorText(e).c_str());
    }
  }
  // "%04llu" pads to four digits; past 9999 the name simply grows longer, which is why the copies
  // are sorted by number and not by name.
  const std::string target = path + strprintf(".%04llu", static_cast<unsigned long long>(last + 1));
  LOG_DEBUG("moving %s to %s", path.c_str(), target.c_str());
  // A failed rename is only logged, and save goes on to write the new catalog at path.
  if (::rename(path.c_str(), target.c_str()) != 0) {
    int e = errno;
    LOG_ERROR("error shuffling dat files: rename(%s, %s): %s", path.c_str(), target.c_str(),
              loomkit::systemErrorText(e).c_str());
  }
}

}  // namespace

AlbumData::AlbumData(std::optional<std::string> iPhotoLibraryPath) : iPhotoLibraryPath_(std::move(iPhotoLibraryPath)) {}

AlbumData::AlbumData(std::optional<std::string> iPhotoLibraryPath, std::vector<Photo> photos,
                     std::vector<Album> albums, std::vector<Roll> rolls, std::optional<double> scanDate)
    : iPhotoLibraryPath_(std::move(iPhotoLibraryPath)), photos_(std::move(photos)), scanDate_(scanDate) {
  // Dropping moves photos within photos_, so it must run before indexPhotos takes pointers into
  // the vector.
  dropRedundantPhotos();
  indexPhotos(true);
  // A later album with the same id replaces the earlier one.
  for (Album& album : albums) albumsByIPhotoId_.insert_or_assign(album.iPhotoId(), std::move(album));
  for (Roll& roll : rolls) rollsByIPhotoId_.insert_or_assign(roll.iPhotoId(), std::move(roll));
}

// A photo is dropped when it has no digest at all, or when its original digest is the modified
// digest of some other photo. When two or more photos share that modified digest, the entry is
// null, and null never equals the photo, so the photo is dropped then too. A photo whose original
// digest equals its own unique modified digest is kept.
void AlbumData::dropRedundantPhotos() {
  // Which photo has each modified digest; null when more than one has it.
  std::unordered_map<std::string_view, const Photo*> editedBy;
  for (const Photo& photo : photos_) {
    if (auto modified = photo.modifiedSHA1()) {
      auto [it, added] = editedBy.emplace(*modified, &photo);
      // A second holder of the same modified digest marks the entry null.
      if (!added) it->second = nullptr;
    }
  }
  std::vector<bool> keep(photos_.size());
  for (size_t i = 0; i < photos_.size(); ++i) {
    const Photo& photo = photos_[i];
    std::optional<std::string_view> original = photo.originalSHA1();
    keep[i] = original || photo.modifiedSHA1();
    if (!original) continue;
    auto it = editedBy.find(*original);
    if (it != editedBy.end() && it->second != &photo) {
      LOG_DEBUG("%s's originalSHA1 matches the modifiedSHA1 of another photo; dropping it", photo.description().c_str());
      keep[i] = false;
    }
  }
  editedBy.clear();  // its keys point into photos_, which moves below
  size_t kept = 0;
  // This is a stable compaction: kept photos keep their order and are moved only once a gap
  // exists.
  for (size_t i = 0; i < photos_.size(); ++i) {
    if (keep[i] && kept != i) photos_[kept] = std::move(photos_[i]);
    if (keep[i]) ++kept;
  }
  photos_.erase(photos_.begin() + static_cast<ptrdiff_t>(kept), photos_.end());
}

void AlbumData::indexPhotos(bool logDuplicates) {
  // Input that is already sorted, such as a catalog saved by writeToStream after indexing, costs
  // only this one pass.
  if (!std::is_sorted(photos_.begin(), photos_.end(), keyTextLess)) {
    // Sorting positions and moving each photo once is cheaper than moving whole photos around.
    // Each position carries its key's first eight bytes, so that most comparisons are decided
    // without reaching into the photos.
    struct Position {
      bool hasKey;
      uint64_t prefix;  // the key's first bytes, big-endian, zero-padded
      size_t index;
    };
    std::vector<Position> positions(photos_.size());
    for (size_t i = 0; i < positions.size(); ++i) {
      std::optional<std::string_view> key = photos_[i].iPhotoKey();
      uint64_t prefix = 0;
      if (key) {
        // Example: key "12" gives the prefix 0x3132000000000000. Shorter keys are padded with
        // zeros, so "1" and "1\0" tie here and fall through to the full comparison.
        for (size_t b = 0; b < 8; ++b) prefix = prefix << 8 | (b < key->size() ? static_cast<uint8_t>((*key)[b]) : 0u);
      }
      positions[i] = {key.has_value(), prefix, i};
    }
    std::sort(positions.begin(), positions.end(), [&](const Position& a, const Position& b) {
      // Absent keys sort first, which agrees with keyTextLess.
      if (a.hasKey != b.hasKey) return b.hasKey;
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      if (keyTextLess(photos_[a.index], photos_[b.index])) return true;
      if (keyTextLess(photos_[b.index], photos_[a.index])) return false;
      return a.index < b.index;  // equal keys keep their order
    });
    std::vector<size_t> order(positions.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = positions[i].index;
    // The positions are freed before the photos move, which lowers peak memory.
    positions = {};
    // Place the photos in that order in place, cycle by cycle: position i takes the photo from
    // order[i]; a done position is marked by order[i] == i.
    for (size_t start = 0; start < order.size(); ++start) {
      // Example with order [2,0,1]: position 0 takes p2, position 2 takes p1, and the held p0
      // lands at position 1, giving [p2,p0,p1].
      if (order[start] == start) continue;
      Photo held = std::move(photos_[start]);
      size_t at = start;
      while (order[at] != start) {
        const size_t from = order[at];
        photos_[at] = std::move(photos_[from]);
        order[at] = at;
        at = from;
      }
      photos_[at] = std::move(held);
      order[at] = at;
    }
  }
  // One entry per photo is reserved; photos with two distinct digests add more entries.
  photoArraysBySHA1_.reserve(photos_.size());
  for (const Photo& photo : photos_) {
    std::optional<std::string_view> original = photo.originalSHA1();
    std::optional<std::string_view> modified = photo.modifiedSHA1();
    if (original) storePhoto(photo, *original, "originalSHA1", logDuplicates);
    // A photo whose edit left the digest unchanged is listed once under it.
    if (modified && modified != original) storePhoto(photo, *modified, "modifiedSHA1", logDuplicates);
  }
}

void AlbumData::storePhoto(const Photo& photo, std::string_view sha1, const char* which, bool logDuplicates) {
  // operator[] creates an empty list the first time a digest is seen.
  PhotoList& list = photoArraysBySHA1_[sha1];
  if (!list.empty() && logDuplicates) {
    LOG_DEBUG("%s's %s is duplicate of %s", photo.description().c_str(), which, list.front()->description().c_str());
  }
  // After the photos with a smaller or equal key number: the list stays sorted, stably.
  auto at = std::upper_bound(list.begin(), list.end(), &photo,
                             [](const Photo* a, const Photo* b) { return a->compareByIPhotoKey(*b) < 0; });
  // upper_bound places the photo after those that compare equal, so photos added earlier stay
  // ahead of it.
  list.insert(at, &photo);
}

std::unique_ptr<AlbumData> AlbumData::newFromCacheForIPhotoLibraryPath(const std::string& iPhotoLibraryPath,
                                                                       Error* error) {
  return newFromCacheFile(cachePathForIPhotoLibraryPath(iPhotoLibraryPath), iPhotoLibraryPath, error);
}

std::unique_ptr<AlbumData> AlbumData::newFromCacheFile(const std::string& path,
                                                       std::optional<std::string> iPhotoLibraryPath, Error* error) {
  struct stat st;
  // Only a missing file yields an empty catalog. Any other lstat failure falls through, and the
  // factory then reports its own error.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return std::make_unique<AlbumData>(std::move(iPhotoLibraryPath));
  std::unique_ptr<loomkit::FileInputStreamFactory> factory = loomkit::FileInputStreamFactory::newWithPath(path, error);
  if (!factory) return nullptr;
  loomkit::BufferedInputStream in(factory->newInputStream());
  // The file's length lets loadRecords bound its reservations by the size of the file.
  return loadFromStream(in, factory->length(), std::move(iPhotoLibraryPath), error);
}

std::unique_ptr<AlbumData> AlbumData::newFromData(std::shared_ptr<const loomkit::Bytes> data, Error* error) {
  // The length is read before the bytes are moved into the stream.
  const uint64_t length = data->size();
  loomkit::BufferedInputStream in(std::make_unique<loomkit::DataInputStream>(std::move(data)));
  return loadFromStream(in, length, std::nullopt, error);
}

std::unique_ptr<AlbumData> AlbumData::newFromStream(loomkit::InputStream& in, const LoadLimits& limits, Error* error) {
  // The limit wraps the raw stream beneath the buffer, so bytes the buffer reads ahead also count
  // against it.
  loomkit::BufferedInputStream from(std::make_unique<LimitedInputStream>(in, limits.maxBytes));
  std::unique_ptr<AlbumData> catalog = loadFromStream(from, limits.maxBytes, std::nullopt, limits, error);
  if (!catalog) return nullptr;
  // The rest, read as a whole body would have been: a damaged trailer still fails the load.
  uint8_t scrap[8192];
  for (;;) {
    int64_t n = from.read(scrap, sizeof scrap, error);
    // An error in the trailer frees the parsed catalog and returns null.
    if (n < 0) return nullptr;
    if (n == 0) return catalog;
  }
}

// Example: a 40-character original digest, a different 40-character modified digest and an
// 8-character key give text 88. textMemory(88) is (88 + 24) / 16 * 16 = 112, plus two index
// entries of 112 bytes each, plus sizeof(Photo).
uint64_t AlbumData::recordMemory(const Photo& photo) {
  uint64_t text = 0;
  for (auto field : {photo.originalSHA1(), photo.modifiedSHA1(), photo.iPhotoKey(), photo.imagePath(),
                     photo.originalPathValue(), photo.thumbPath(), photo.caption(), photo.imageType()}) {
    // All texts are summed into one block estimate, not one block per field.
    if (field) text += field->size();
  }
  const std::optional<std::string_view> original = photo.originalSHA1();
  const std::optional<std::string_view> modified = photo.modifiedSHA1();
  const uint64_t entries = (original ? 1 : 0) + (modified && modified != original ? 1 : 0);
  return sizeof(Photo) + textMemory(text) + entries * kIndexEntryMemory;
}

std::unique_ptr<AlbumData> AlbumData::loadFromStream(loomkit::BufferedInputStream& from, uint64_t byteCount,
                                                     std::optional<std::string> iPhotoLibraryPath, Error* error) {
  return loadFromStream(from, byteCount, std::move(iPhotoLibraryPath), LoadLimits{}, error);
}

std::unique_ptr<AlbumData> AlbumData::loadFromStream(loomkit::BufferedInputStream& from, uint64_t byteCount,
                                                     std::optional<std::string> iPhotoLibraryPath,
                                                     const LoadLimits& limits, Error* error) {
  // The text bound covers the whole of loadRecords and is restored afterwards, on failure too.
  TextLimit textLimit(from, limits.maxTextLength);
  Error local;
  std::unique_ptr<AlbumData> catalog = loadRecords(from, byteCount, std::move(iPhotoLibraryPath), limits, &local);
  if (catalog) return catalog;
  // A text that is too long and an album whose keys are too large are both reported again under
  // kTooLargeCode, so callers see one code for every exceeded limit.
  if (local.is(loomkit::BufferedInputStream::errorDomain(), loomkit::BufferedInputStream::kLengthLimitCode)) {
    failTooLarge(&local, strprintf("catalog text value exceeds the limit of %llu bytes (%s)",
                                   static_cast<unsigned long long>(limits.maxTextLength), local.text().c_str()));
  } else if (local.is(kAlbumErrorDomain, Album::kKeysTooLargeCode)) {
    failTooLarge(&local, tooMuchMemoryText(limits.maxMemory) + " (" + local.text() + ")");
  }
  loomkit::passError(error, local);
  return nullptr;
}

std::unique_ptr<AlbumData> AlbumData::loadRecords(loomkit::BufferedInputStream& from, uint64_t byteCount,
                                                  std::optional<std::string> iPhotoLibraryPath,
                                                  const LoadLimits& limits, Error* error) {
  using loomkit::IntegerIO;
  // start makes reservable count only the bytes consumed by this load.
  const uint64_t start = from.bytesReceived();
  uint64_t memory = 0;  // the estimate of what the records read hold
  auto overBudget = [&](uint64_t more) {
    memory += more;
    if (memory <= limits.maxMemory) return false;
    failTooLarge(error, tooMuchMemoryText(limits.maxMemory));
    return true;
  };
  // The most records of the given minimum size that the unread bytes can hold.
  auto reservable = [&](uint64_t count, uint64_t recordSize) {
    // Example: a 1,000,000-byte file with 100 bytes consumed and an announced count of 10^9
    // reserves at most 999,900 / kMinimumRecordSize records. An unknown length reserves at most
    // 4096.
    if (byteCount == kUnknownLength) return std::min(count, kBlindReservation);
    const uint64_t consumed = from.bytesReceived() - start;
    // When more bytes have been consumed than byteCount, the reservation is 0.
    return std::min(count, (byteCount > consumed ? byteCount - consumed : 0) / recordSize);
  };

  auto catalog = std::make_unique<AlbumData>(std::move(iPhotoLibraryPath));
  uint32_t version = 0;
  if (!IntegerIO::readUInt32(version, from, error)) return nullptr;
  if (version != kVersion) {
    loomkit::setError(error, kAlbumDataErrorDomain, -1,
                      strprintf("invalid AlbumData version %u; expected %u", version, kVersion));
    return nullptr;
  }

  uint64_t count = 0;
  if (!IntegerIO::readUInt64(count, from, error)) return nullptr;
  // The count is checked before anything is reserved.
  if (count > limits.maxPhotos) {
    failTooLarge(error, strprintf("catalog of %llu photos exceeds the limit of %llu photos",
                                  static_cast<unsigned long long>(count),
                                  static_cast<unsigned long long>(limits.maxPhotos)));
    return nullptr;
  }
  catalog->photos_.reserve(reservable(count, Photo::kMinimumRecordSize));
  for (uint64_t i = 0; i < count; ++i) {
    std::optional<Photo> photo = Photo::initFromStream(from, error);
    if (!photo) return nullptr;
    // Skipped photos are read but neither charged nor stored; they still use up the announced
    // count.
    if (!photo->originalSHA1() && !photo->modifiedSHA1()) {
      LOG_WARN("%s has no original SHA1 and no modified SHA1", photo->description().c_str());
      continue;
    }
    if (overBudget(recordMemory(*photo))) return nullptr;
    catalog->photos_.push_back(std::move(*photo));
  }

  if (!IntegerIO::readUInt64(count, from, error)) return nullptr;
  for (uint64_t i = 0; i < count; ++i) {
    // The remaining budget lets Album stop partway through an album's keys. std::min prevents
    // underflow. Example: maxMemory 1000 with 400 used gives 600.
    const uint64_t keyBudget =
        limits.maxMemory == UINT64_MAX ? UINT64_MAX : limits.maxMemory - std::min(memory, limits.maxMemory);
    std::optional<Album> album = Album::initFromStream(from, keyBudget, error);
    if (!album) return nullptr;
    uint64_t albumMemory = kAlbumMemory + textMemory(album->name() ? album->name()->size() : 0);
    for (const std::string_view key : album->photoKeys()) albumMemory += Album::keyMemory(key);
    if (overBudget(albumMemory)) return nullptr;
    // When ids repeat, the later album replaces the earlier one, but both have been charged.
    catalog->albumsByIPhotoId_.insert_or_assign(album->iPhotoId(), std::move(*album));
  }
  if (!IntegerIO::readUInt64(count, from, error)) return nullptr;
  for (uint64_t i = 0; i < count; ++i) {
    std::optional<Roll> roll = Roll::initFromStream(from, error);
    if (!roll) return nullptr;
    if (overBudget(kRollMemory + textMemory(roll->name() ? roll->name()->size() : 0))) return nullptr;
    catalog->rollsByIPhotoId_.insert_or_assign(roll->iPhotoId(), std::move(*roll));
  }

  bool noScanDate = true;
  // The stored flag means "no scan date", matching the inverted value writeToStream writes.
  if (!loomkit::BooleanIO::read(noScanDate, from, error)) return nullptr;
  if (!noScanDate) {
    uint64_t seconds = 0;
    if (!IntegerIO::readUInt64(seconds, from, error)) return nullptr;
    // Only whole seconds are stored, so any fraction of the scan date is already lost in the file.
    catalog->scanDate_ = static_cast<double>(seconds);
  }
  // Duplicate digests are not logged on load.
  catalog->indexPhotos(false);
  return catalog;
}

bool AlbumData::writeToStream(loomkit::BufferedOutputStream& to, Error* error) const {
  using loomkit::IntegerIO;
  if (!IntegerIO::writeUInt32(kVersion, to, error) || !IntegerIO::writeUInt64(photos_.size(), to, error)) return false;
  for (const Photo& photo : photos_) {
    if (!photo.writeToStream(to, error)) return false;
  }
  if (!IntegerIO::writeUInt64(albumsByIPhotoId_.size(), to, error)) return false;
  for (const auto& [id, album] : albumsByIPhotoId_) {
    if (!album.writeToStream(to, error)) return false;
  }
  if (!IntegerIO::writeUInt64(rollsByIPhotoId_.size(), to, error)) return false;
  for (const auto& [id, roll] : rollsByIPhotoId_) {
    if (!roll.writeToStream(to, error)) return false;
  }
  LOG_DEBUG("writing scanDate %s to albumData.dat", dateText(scanDate_).c_str());
  if (!loomkit::BooleanIO::write(!scanDate_, to, error)) return false;
  if (scanDate_ && !IntegerIO::writeUInt64(storedSeconds(*scanDate_), to, error)) return false;
  LOG_DEBUG("AlbumData: saved %lu photos, %lu albums, %lu rolls", static_cast<unsigned long>(photos_.size()),
            static_cast<unsigned long>(albumsByIPhotoId_.size()), static_cast<unsigned long>(rollsByIPhotoId_.size()));
  return true;
}

bool AlbumData::save(Error* error) const {
  if (!iPhotoLibraryPath_) {
    return loomkit::setError(error, kAlbumDataErrorDomain, -1, "a catalog without a library path cannot be saved");
  }
  const std::string path = cachePathForIPhotoLibraryPath(*iPhotoLibraryPath_);
  if (!loomkit::FileSystem::ensureParentPathExistsForPath(path, error)) return false;
  // The rotation runs before the output opens, so the previous catalog survives as a numbered
  // copy.
  rotate(path);
  loomkit::BufferedOutputStream out(std::make_unique<loomkit::FileOutputStream>(path, false));
  if (!writeToStream(out, error) || !out.flush(error)) return false;
  // The flag is touched only for a catalog with a scan date; a failed touch is logged and save
  // still returns true.
  if (scanDate_) {
    const std::string flag = completeFlagPathForIPhotoLibraryPath(*iPhotoLibraryPath_);
    Error touchError;
    if (!loomkit::FileSystem::touchFileAtPath(flag, &touchError)) {
      LOG_ERROR("error touching %s: %s", flag.c_str(), touchError.description().c_str());
    }
  }
  return true;
}

std::vector<std::string_view> AlbumData::allPhotoSHA1s() const {
  std::vector<std::string_view> sha1s;
  sha1s.reserve(photoArraysBySHA1_.size());
  // The digests come in the hash map's order, which is unspecified.
  for (const auto& [sha1, list] : photoArraysBySHA1_) sha1s.push_back(sha1);
  return sha1s;
}

AlbumData::SHA1Set AlbumData::originalPhotoSHA1s() const {
  SHA1Set sha1s;
  for (const Photo& photo : photos_) {
    if (auto sha1 = photo.originalSHA1()) sha1s.insert(*sha1);
  }
  return sha1s;
}

uint64_t AlbumData::originalPhotoSHA1Count() const {
  // Every status record of the agent carries this count: a large catalog must not be walked for
  // each "/status" request or TXT update.
  std::call_once(originalCountOnce_, [this] { originalCount_ = originalPhotoSHA1s().size(); });
  return originalCount_;
}

AlbumData::SHA1Set AlbumData::modifiedPhotoSHA1s() const {
  SHA1Set sha1s;
  for (const Photo& photo : photos_) {
    if (auto sha1 = photo.modifiedSHA1()) sha1s.insert(*sha1);
  }
  return sha1s;
}

const Photo* AlbumData::photoForSHA1(std::string_view sha1) const {
  const PhotoList& list = allPhotosForSHA1(sha1);
  // The first entry is the first photo in the list's order by compareByIPhotoKey.
  return list.empty() ? nullptr : list.front();
}

const AlbumData::PhotoList& AlbumData::allPhotosForSHA1(std::string_view sha1) const {
  // A static empty list lets unknown digests return a reference.
  static const PhotoList kNone;
  auto it = photoArraysBySHA1_.find(sha1);
  return it == photoArraysBySHA1_.end() ? kNone : it->second;
}

const std::optional<std::string>& AlbumData::sha1() const {
  // This runs once, so a catalog without a scan date, or one whose write fails, keeps sha1 absent
  // for good.
  std::call_once(sha1Once_, [this] {
    if (!scanDate_) return;
    auto digest = std::make_unique<DigestOutputStream>();
    // The raw pointer is kept before ownership moves into the buffered stream, so the digest can
    // be read after flush.
    DigestOutputStream* sink = digest.get();
    loomkit::BufferedOutputStream out(std::move(digest));
    Error error;
    if (!writeToStream(out, &error) || !out.flush(&error)) {
      LOG_ERROR("unexpected error writing AlbumData to DataOutputStream: %s", error.description().c_str());
      return;
    }
    sha1_ = sink->finishText();
  });
  return sha1_;
}

bool AlbumData::needsRescan() const {
  bool needs = true;
  // needs stays true unless the scan date, library path and completion flag are all present and
  // both files stat successfully.
  if (scanDate_ && iPhotoLibraryPath_ && loomkit::FileSystem::exists(completeFlagPathForIPhotoLibraryPath(*iPhotoLibraryPath_))) {
    const std::string index = AlbumXMLScanner::indexPathForLibrary(*iPhotoLibraryPath_);
    struct stat indexStat, catalogStat;
    if (statForRescan(index, indexStat) &&
        statForRescan(cachePathForIPhotoLibraryPath(*iPhotoLibraryPath_), catalogStat)) {
      const timespec& a = indexStat.st_mtim;
      const timespec& b = catalogStat.st_mtim;
      // Example: an index modified at 100.5 s and a catalog at 100.2 s need a rescan; equal times
      // do not.
      needs = a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
    }
  }
  LOG_DEBUG("AlbumXML %s rescan", needs ? "needs" : "does not need");
  return needs;
}

bool AlbumData::isEqualToAlbumData(const AlbumData& other) const {
  if (this == &other) return true;
  // A catalog holding any rolls is unequal to every other catalog.
  if (!rollsByIPhotoId_.empty() || !other.rollsByIPhotoId_.empty()) return false;
  // The albums are compared through Album's ==, so albums without names make the maps unequal.
  if (photoArraysBySHA1_.size() != other.photoArraysBySHA1_.size() || albumsByIPhotoId_ != other.albumsByIPhotoId_) {
    return false;
  }
  for (const auto& [sha1, list] : photoArraysBySHA1_) {
    // A digest missing from other gives an empty list, and std::equal with differing lengths
    // returns false.
    const PhotoList& theirs = other.allPhotosForSHA1(sha1);
    if (!std::equal(list.begin(), list.end(), theirs.begin(), theirs.end(),
                    [](const Photo* a, const Photo* b) { return a->isEqualToPhoto(*b); })) {
      return false;
    }
  }
  return true;
}

std::string AlbumData::description() const {
  return strprintf("<AlbumData: %lu photos %lu albums %lu rolls>", static_cast<unsigned long>(photos_.size()),
                   static_cast<unsigned long>(albumsByIPhotoId_.size()),
                   static_cast<unsigned long>(rollsByIPhotoId_.size()));
}

bool AlbumData::existsForIPhotoLibraryPath(const std::string& iPhotoLibraryPath) {
  return loomkit::FileSystem::exists(cachePathForIPhotoLibraryPath(iPhotoLibraryPath));
}

std::string AlbumData::cachePathForIPhotoLibraryPath(const std::string& iPhotoLibraryPath) {
  return LibraryDataDirectory::filePath(iPhotoLibraryPath, kCacheFileName);
}

std::string AlbumData::completeFlagPathForIPhotoLibraryPath(const std::string& iPhotoLibraryPath) {
  // The completion flag sits beside the cache file, with ".complete" appended to its name.
  return cachePathForIPhotoLibraryPath(iPhotoLibraryPath) + ".complete";
}

}  // namespace fotello
