#include "catalog/AlbumXMLScanner.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "loomkit/io/FileInputStream.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/plist/DictNode.h"
#include "loomkit/plist/XMLPlistParser.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "loomkit/shared/ReferenceDate.h"

namespace fotello {

using loomkit::Error;
using loomkit::strprintf;

namespace {

constexpr std::string_view kMasterImageList = "Master Image List";
constexpr std::string_view kListOfAlbums = "List of Albums";
constexpr std::string_view kListOfRolls = "List of Rolls";

bool is(std::optional<std::string_view> key, std::string_view name) { return key && *key == name; }

std::string orNull(std::optional<std::string_view> text) { return text ? std::string(*text) : "(null)"; }

// The number a key spells in plain decimal ("0", "17"; no sign, blank or leading zero), when it
// is below limit.
std::optional<size_t> keyNumber(std::string_view key, size_t limit) {
  if (key.empty() || key.size() > 18 || (key[0] == '0' && key.size() > 1)) return std::nullopt;
  size_t number = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<size_t>(c - '0');
  }
  if (number >= limit) return std::nullopt;
  return number;
}

}  // namespace

AlbumXMLScanner::AlbumXMLScanner(std::string iPhotoLibraryPath)
    : albumXMLPath_(indexPathForLibrary(iPhotoLibraryPath)), iPhotoLibraryPath_(std::move(iPhotoLibraryPath)) {}

std::string AlbumXMLScanner::indexPathForLibrary(std::string_view iPhotoLibraryPath) {
  std::string path(iPhotoLibraryPath);
  if (path.empty() || path.back() != '/') path += '/';
  return path + "AlbumData.xml";
}

std::unique_ptr<AlbumData> AlbumXMLScanner::scan(const AlbumData* previous, bool useSAXParser, Error* error) {
  const double start = loomkit::ReferenceDate::now();
  struct stat st;
  if (::stat(albumXMLPath_.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    loomkit::setError(error, kAlbumXMLScannerErrorDomain, -2, strprintf("%s not found", albumXMLPath_.c_str()));
    return nullptr;
  }
  // Stamps save work only where a previous digest may be reused.
  stampFiles_ = previous && previous->photoCount() > 0;
  previousPhotosByIPhotoKey_.clear();
  previousPhotosByNumber_.clear();
  previousNumberLimit_ = 0;
  if (previous) {
    // The new photos will be about as many: one allocation instead of a growing copy.
    parsedPhotos_.reserve(previous->photoCount());
    // Bounded by the photo count, so that no key, however large, makes a large table.
    previousNumberLimit_ = 2 * previous->photoCount() + 1024;
    for (const Photo& photo : previous->allPhotos()) {
      std::optional<std::string_view> key = photo.iPhotoKey();
      if (!key) continue;
      if (std::optional<size_t> number = keyNumber(*key, previousNumberLimit_)) {
        if (*number >= previousPhotosByNumber_.size()) previousPhotosByNumber_.resize(*number + 1);
        if (!previousPhotosByNumber_[*number]) previousPhotosByNumber_[*number] = &photo;
      } else {
        previousPhotosByIPhotoKey_.emplace(*key, &photo);
      }
    }
  }
  // From the first photo on, a worker thread reads the library digest set and stamps the photos'
  // files as they are parsed, so that the walk below finds an unchanged file's stamp ready
  // instead of waiting on a stat (see startChecker).
  librarySHA1sPath_ = SHA1DatFile::libraryDatFile(iPhotoLibraryPath_).path();
  librarySHA1s_.emplace();
  sha1sLoaded_ = false;
  sha1sError_ = Error();
  Error parseError;
  const bool parsed = useSAXParser ? parseWithSAXParser(&parseError) : parseWithDocumentReader(&parseError);
  if (checker_) {
    PhotoFileChecker::Results found = checker_->finish();
    stamps_ = std::move(found.stamps);
    hashedAhead_ = std::move(found.hashed);
    checker_.reset();
  } else {
    sha1sLoaded_ = librarySHA1s_->load(librarySHA1sPath_, &sha1sError_);
  }
  if (stampPlaces_) {
    // The document reader stamped photos that it dropped later: each kept photo's stamps are
    // found by its number in the order stamped.
    std::vector<Photo::FileStamps> stamped = std::move(stamps_);
    stamps_.assign(stamped.empty() ? 0 : stampPlaces_->size(), {});
    std::vector<std::optional<PhotoFileChecker::HashedWork>> hashed = std::move(hashedAhead_);
    hashedAhead_.clear();
    for (size_t i = 0; i < stampPlaces_->size(); ++i) {
      const size_t place = (*stampPlaces_)[i];
      if (place < stamped.size()) stamps_[i] = std::move(stamped[place]);
      if (place < hashed.size() && hashed[place]) {
        if (hashedAhead_.size() <= i) hashedAhead_.resize(i + 1);
        hashedAhead_[i] = std::move(hashed[place]);
      }
    }
    stampPlaces_.reset();
  }
  if (!parsed) {
    LOG_ERROR("parse error: %s", parseError.description().c_str());
    loomkit::passError(error, parseError);
    return nullptr;
  }
  const bool updated = updateSHA1s(error);
  stamps_ = {};
  hashedAhead_ = std::vector<std::optional<PhotoFileChecker::HashedWork>>();
  if (!updated) return nullptr;

  // The digests the set lacks are taken before the photos go into the catalog, which drops
  // some of them (their digests are kept in the set all the same).
  std::optional<std::vector<std::string>> missing;
  if (sha1sLoaded_) missing = missingSHA1s(*librarySHA1s_, parsedPhotos_);
  auto catalog = std::make_unique<AlbumData>(iPhotoLibraryPath_, std::move(parsedPhotos_), std::move(parsedAlbums_),
                                             std::move(parsedRolls_), start);
  parsedPhotos_.clear();
  Error saveError;
  if (!catalog->save(&saveError)) LOG_ERROR("error saving complete dat file: %s", saveError.description().c_str());
  if (!missing || !addSHA1s(*librarySHA1s_, librarySHA1sPath_, *missing, &sha1sError_)) {
    LOG_ERROR("error saving library sha1s file: %s", sha1sError_.description().c_str());
  }
  librarySHA1s_.reset();
  return catalog;
}

void AlbumXMLScanner::startChecker() {
  // Started at the first photo, not before: an index without photos costs no thread.
  if (checker_) return;
  // A first cataloging hashes every file: the first ones are hashed while the parse goes on.
  using Mode = PhotoFileChecker::Mode;
  const Mode mode = stampFiles_                                   ? Mode::kStamp
                    : digestThreads_ == 0 || hashAheadPhotos_ == 0 ? Mode::kNothing
                    : waitForHashAhead_                            ? Mode::kHashAll
                                                                   : Mode::kHash;
  checker_.emplace([this] { sha1sLoaded_ = librarySHA1s_->load(librarySHA1sPath_, &sha1sError_); }, mode,
                   hashAheadPhotos_);
}

bool AlbumXMLScanner::needsFiles(size_t photo) const {
  const Photo::FileStamps* stamps = stampsOf(photo);
  return !stamps || !parsedPhotos_[photo].hasCurrentDigests(*stamps);
}

bool AlbumXMLScanner::needsPool(size_t photo) const {
  return !(photo < hashedAhead_.size() && hashedAhead_[photo]) && needsFiles(photo);
}

bool AlbumXMLScanner::updateSHA1s(Error* error) {
  LOG_DEBUG("updating SHA1s on %lu parsed photos", static_cast<unsigned long>(parsedPhotos_.size()));
  // Photos whose files need looking at are handed to the pool in index order, as far ahead as
  // it has room, and taken back in the same order; the others are done here. Photos that fail
  // are dropped by moving the survivors down in place: kept photos are [0, done), the ones still
  // to do [next, size); the pool has been handed those in [next, fed) that need files. Photos
  // from next on are not changed until their turn, so an incomplete save sees them as parsed.
  std::optional<PhotoDigestPool> pool;
  const size_t count = parsedPhotos_.size();
  if (digestThreads_ > 0 && count > 0) {
    pool.emplace(digestThreads_, kDigestJobsAhead * digestThreads_, digestJobHook_);
  }
  size_t fed = 0;
  auto lastSave = std::chrono::steady_clock::now();
  size_t done = 0;
  for (size_t next = 0; next < count; ++next) {
    const uint64_t remaining = done + (count - next);
    if (delegate_ && !delegate_->albumXMLScannerShouldContinueWithCurrent(done, remaining)) {
      pool.reset();  // each worker finishes the file it is on and starts no other
      return loomkit::setError(error, kAlbumSetErrorDomain, -7, "abort requested");
    }
    Photo& photo = parsedPhotos_[next];
    Error photoError;
    bool updated;
    if (next < hashedAhead_.size() && hashedAhead_[next]) {
      Photo::DigestWork work = photo.digestWork(stampsOf(next));
      std::move(*hashedAhead_[next]).restoreInto(work);
      hashedAhead_[next].reset();
      updated = photo.applyDigestWork(work, &photoError);
    } else if (!needsFiles(next)) {
      updated = photo.updateSHA1s(*stampsOf(next), &photoError);
    } else if (pool) {
      for (fed = std::max(fed, next); fed < count && pool->room() > 0; ++fed) {
        if (needsPool(fed)) pool->add(parsedPhotos_[fed].digestWork(stampsOf(fed)));
      }
      Photo::DigestWork work = pool->takeOldest();
      updated = photo.applyDigestWork(work, &photoError);
    } else {
      Photo::DigestWork work = photo.digestWork(stampsOf(next));
      Photo::doDigestWork(work);
      updated = photo.applyDigestWork(work, &photoError);
    }
    if (!updated) {
      const std::string path = orNull(photo.originalPath());
      LOG_ERROR("error updating SHA1s for %s: %s", path.c_str(), photoError.description().c_str());
      LOG_WARN("ignoring %s", path.c_str());
      continue;
    }
    if (done != next) parsedPhotos_[done] = std::move(photo);
    ++done;
    if (std::chrono::steady_clock::now() - lastSave > incompleteSaveInterval_) {
      saveIncompleteCatalog(done, next + 1);
      lastSave = std::chrono::steady_clock::now();
    }
  }
  parsedPhotos_.resize(done);
  return true;
}

void AlbumXMLScanner::saveIncompleteCatalog(size_t done, size_t next) {
  LOG_DEBUG("index = %lu; saving albumset plist", static_cast<unsigned long>(done));
  std::vector<Photo> photos(parsedPhotos_.begin(), parsedPhotos_.begin() + static_cast<ptrdiff_t>(done));
  photos.insert(photos.end(), parsedPhotos_.begin() + static_cast<ptrdiff_t>(next), parsedPhotos_.end());
  AlbumData incomplete(iPhotoLibraryPath_, std::move(photos), parsedAlbums_, parsedRolls_, std::nullopt);
  Error error;
  if (!incomplete.save(&error)) LOG_ERROR("error saving incomplete dat file: %s", error.description().c_str());
}

bool AlbumXMLScanner::updateLibrarySHA1sFile(const std::vector<Photo>& photos, Error* error) {
  const std::string path = SHA1DatFile::libraryDatFile(iPhotoLibraryPath_).path();
  SHA1DigestSet set;
  return set.load(path, error) && addSHA1s(set, path, missingSHA1s(set, photos), error);
}

std::vector<std::string> AlbumXMLScanner::missingSHA1s(const SHA1DigestSet& set, const std::vector<Photo>& photos) {
  std::vector<std::string> missing;
  auto note = [&](std::optional<std::string_view> digest) {
    if (digest && !set.contains(*digest)) missing.emplace_back(*digest);
  };
  for (const Photo& photo : photos) {
    note(photo.originalSHA1());
    note(photo.modifiedSHA1());
  }
  return missing;
}

bool AlbumXMLScanner::addSHA1s(SHA1DigestSet& set, const std::string& path, const std::vector<std::string>& missing,
                               Error* error) {
  if (missing.empty()) return true;  // the file already holds every digest
  set.add(missing, path);
  return loomkit::FileSystem::ensureParentPathExistsForPath(path, error) && set.save(path, error);
}

Photo AlbumXMLScanner::photoForKey(Key key) const {
  if (key) {
    if (std::optional<size_t> number = keyNumber(*key, previousNumberLimit_)) {
      if (*number < previousPhotosByNumber_.size() && previousPhotosByNumber_[*number]) {
        return *previousPhotosByNumber_[*number];
      }
    } else if (auto found = previousPhotosByIPhotoKey_.find(*key); found != previousPhotosByIPhotoKey_.end()) {
      return *found->second;
    }
  }
  Photo photo;
  photo.setIPhotoKey(key);
  return photo;
}

// ---- the event reader ----

bool AlbumXMLScanner::parseWithSAXParser(Error* error) {
  LOG_INFO("parsing %s using SAX parser", albumXMLPath_.c_str());
  parseSucceeded_ = true;
  loomkit::XMLPlistParser parser(albumXMLPath_);
  parser.setDelegate(this);
  parser.parse();
  lastPhoto_.reset();
  lastAlbum_.reset();
  lastAlbumKeys_ = PhotoKeySet::Builder();
  if (!parseSucceeded_) return loomkit::passError(error, parseError_);
  return true;
}

void AlbumXMLScanner::didStartDict(loomkit::XMLPlistParser&, Key key) {
  ++treeLevel_;
  if (treeLevel_ == 2 && inMasterImageList_) {
    lastPhoto_ = photoForKey(key);
  } else if (treeLevel_ == 1 && is(key, kMasterImageList)) {
    // Only the root's photo table counts: a dictionary of that name deeper down (a hostile or
    // odd index) neither opens nor closes it.
    inMasterImageList_ = true;
  }
}

void AlbumXMLScanner::didEndDict(loomkit::XMLPlistParser&, Key key) {
  if (treeLevel_ == 2 && lastPhoto_) {
    startChecker();
    checker_->add(*lastPhoto_);
    parsedPhotos_.push_back(std::move(*lastPhoto_));
    lastPhoto_.reset();
  } else if (treeLevel_ == 1 && is(key, kMasterImageList)) {
    inMasterImageList_ = false;
  }
  leaveLevel();
}

void AlbumXMLScanner::didStartDictInArray(loomkit::XMLPlistParser&, Key key) {
  ++treeLevel_;
  if (treeLevel_ == 2 && is(key, kListOfAlbums)) {
    lastAlbum_.emplace();
    lastAlbumKeys_ = PhotoKeySet::Builder();
  }
}

void AlbumXMLScanner::didEndDictInArray(loomkit::XMLPlistParser&, Key key) {
  if (treeLevel_ == 2 && is(key, kListOfAlbums) && lastAlbum_) {
    if (!lastAlbum_->isMaster()) {
      lastAlbum_->setPhotoKeys(std::move(lastAlbumKeys_).build());
      parsedAlbums_.push_back(std::move(*lastAlbum_));
    }
    lastAlbum_.reset();
    lastAlbumKeys_ = PhotoKeySet::Builder();
  }
  leaveLevel();
}

template <class Set>
void AlbumXMLScanner::setValue(Key key, Set set) {
  if (!key) return;
  if (lastPhoto_) set(*lastPhoto_, *key);
  else if (lastAlbum_ && treeLevel_ == 2) set(*lastAlbum_, *key);
}

void AlbumXMLScanner::foundString(loomkit::XMLPlistParser&, std::string_view value, Key key) {
  setValue(key, [&](auto& record, std::string_view k) { record.setString(value, k); });
}

void AlbumXMLScanner::foundInteger(loomkit::XMLPlistParser&, int64_t value, Key key) {
  setValue(key, [&](auto& record, std::string_view k) { record.setInteger(value, k); });
}

void AlbumXMLScanner::foundBoolean(loomkit::XMLPlistParser&, bool value, Key key) {
  setValue(key, [&](auto& record, std::string_view k) { record.setBoolean(value, k); });
}

void AlbumXMLScanner::foundReal(loomkit::XMLPlistParser&, double value, Key key) {
  setValue(key, [&](auto& record, std::string_view k) { record.setReal(value, k); });
}

void AlbumXMLScanner::foundStringInArray(loomkit::XMLPlistParser&, std::string_view value, Key key) {
  // A master album is dropped at its end, so once it is known to be one its keys (every photo
  // of the library) need not be collected.
  if (lastAlbum_ && !lastAlbum_->isMaster() && is(key, "KeyList")) (void)lastAlbumKeys_.add(value);
}

void AlbumXMLScanner::parseErrorOccurred(loomkit::XMLPlistParser&, const Error& error, int64_t line, int64_t column) {
  parseSucceeded_ = false;
  std::string description = strprintf("Error parsing %s at line %li column %li: %s", albumXMLPath_.c_str(),
                                      static_cast<long>(line), static_cast<long>(column), error.description().c_str());
  loomkit::setError(&parseError_, kAlbumXMLScannerErrorDomain, error.code(), std::move(description));
}

// ---- the document reader ----

bool AlbumXMLScanner::parseWithDocumentReader(Error* error) {
  LOG_INFO("parsing %s using NSPropertyListSerialization", albumXMLPath_.c_str());
  // The room kept for the photos goes to the table they are read into, which becomes the list
  // kept at the end: no second list of every photo.
  openPhotos_.photos.swap(parsedPhotos_);
  openPhotos_.stampPlaces.reserve(openPhotos_.photos.capacity());
  Error readError;
  loomkit::FileInputStream in(albumXMLPath_);
  const bool read = loomkit::PListTreeBuilder::dictNodeWithStream(in, *this, &readError) != nullptr;
  openPhotos_ = {};
  openRolls_ = {};
  openAlbums_ = {};
  if (!read) {
    photoTable_ = {};
    parsedRolls_.clear();
    parsedAlbums_.clear();
    // A read error stands as it is; a malformed document is this scanner's -1.
    if (readError.domain() != loomkit::kPListErrorDomain) return loomkit::passError(error, readError);
    return loomkit::setError(error, kAlbumXMLScannerErrorDomain, -1, readError.description());
  }
  LOG_DEBUG("parsed %lu rolls", static_cast<unsigned long>(parsedRolls_.size()));
  if (hasPhotoTable_) {
    LOG_DEBUG("parsed %lu photos", static_cast<unsigned long>(photoTableKeys_));
  }
  keepPhotosInRolls();
  LOG_DEBUG("parsed %lu albums", static_cast<unsigned long>(parsedAlbums_.size()));
  return true;
}

void AlbumXMLScanner::takeEntry(std::string_view rootKey, std::optional<std::string_view> entryKey,
                                std::unique_ptr<loomkit::PListNode> entry) {
  const auto* dict = entry->type() == loomkit::PListNode::kDictType ? static_cast<const loomkit::DictNode*>(entry.get())
                                                                    : nullptr;
  if (entryKey) {
    // The photo table's dictionaries come to takeEntryValues: an entry here is no photo.
    if (rootKey == kMasterImageList && !dict) takePhoto(Photo(*entryKey), false);
    return;
  }
  if (!dict) return;
  if (rootKey == kListOfRolls) {
    openRolls_.emplace_back(*dict);
  } else if (rootKey == kListOfAlbums) {
    Album album;
    album.setFromPlist(*dict);
    openAlbums_.push_back(std::move(album));
  }
}

std::span<const std::string_view> AlbumXMLScanner::entryKeysToRead(std::string_view rootKey) {
  if (rootKey == kMasterImageList) return Photo::kDictionaryKeys;
  return {};
}

void AlbumXMLScanner::takeEntryValues(std::string_view rootKey, std::optional<std::string_view> entryKey,
                                      const loomkit::PListEntryValues& values) {
  if (rootKey != kMasterImageList || !entryKey) return;
  Photo photo = photoForKey(*entryKey);
  photo.setFromPlist(values);
  takePhoto(std::move(photo), true);
}

void AlbumXMLScanner::takePhoto(Photo photo, bool isPhoto) {
  // Every photo is stamped as it comes, before it is known whether it stays: the rolls may come
  // later in the document, and a repeated key may still replace it.
  size_t stampPlace = SIZE_MAX;
  if (isPhoto) {
    startChecker();
    checker_->add(photo);
    stampPlace = checkedPhotos_++;
  }
  openPhotos_.photos.push_back(std::move(photo));
  openPhotos_.isPhoto.push_back(isPhoto);
  openPhotos_.stampPlaces.push_back(stampPlace);
}

void AlbumXMLScanner::didPutRootValue(std::string_view key, const loomkit::PListNode& value) {
  const bool isDict = value.type() == loomkit::PListNode::kDictType;
  const bool isArray = value.type() == loomkit::PListNode::kArrayType;
  if (key == kMasterImageList) {
    hasPhotoTable_ = isDict;
    photoTable_ = isDict ? std::move(openPhotos_) : PhotoTable{};
    photoTableKeys_ = 0;
    if (isDict) settlePhotoTable();
  } else if (key == kListOfRolls) {
    parsedRolls_ = isArray ? std::move(openRolls_) : std::vector<Roll>{};
  } else if (key == kListOfAlbums) {
    parsedAlbums_ = isArray ? std::move(openAlbums_) : std::vector<Album>{};
  }
  // Cleared, not replaced: the room kept for the photos stays until their table comes.
  openPhotos_.photos.clear();
  openPhotos_.isPhoto.clear();
  openPhotos_.stampPlaces.clear();
  openRolls_.clear();
  openAlbums_.clear();
}

void AlbumXMLScanner::settlePhotoTable() {
  PhotoTable& table = photoTable_;
  const size_t count = table.photos.size();
  // A library's keys are ascending numbers, which cannot repeat: only other tables need the
  // look-up of each key's last entry.
  bool ascending = true;
  std::optional<size_t> previous;
  for (size_t i = 0; i < count && ascending; ++i) {
    std::optional<size_t> number = keyNumber(*table.photos[i].iPhotoKey(), SIZE_MAX);
    ascending = number && (!previous || *number > *previous);
    previous = number;
  }
  std::vector<bool> last(count, true);
  photoTableKeys_ = count;
  if (!ascending) {
    std::unordered_map<std::string_view, size_t> lastEntry;
    lastEntry.reserve(count);
    for (size_t i = 0; i < count; ++i) lastEntry[*table.photos[i].iPhotoKey()] = i;
    for (size_t i = 0; i < count; ++i) last[i] = lastEntry[*table.photos[i].iPhotoKey()] == i;
    photoTableKeys_ = lastEntry.size();
  }
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!last[i] || !table.isPhoto[i]) continue;
    if (kept != i) {
      table.photos[kept] = std::move(table.photos[i]);
      table.stampPlaces[kept] = table.stampPlaces[i];
    }
    ++kept;
  }
  table.photos.resize(kept);
  table.stampPlaces.resize(kept);
  table.isPhoto.assign(kept, true);
}

void AlbumXMLScanner::keepPhotosInRolls() {
  std::unordered_set<uint64_t> rollIds;
  for (const Roll& roll : parsedRolls_) rollIds.insert(static_cast<uint64_t>(static_cast<int64_t>(roll.iPhotoId())));
  std::vector<Photo>& photos = photoTable_.photos;
  stampPlaces_.emplace();
  stampPlaces_->reserve(photos.size());
  size_t kept = 0;
  for (size_t i = 0; i < photos.size(); ++i) {
    if (!rollIds.count(photos[i].rollId())) {
      LOG_DEBUG("skipping photo because it's not in a roll: %s", photos[i].description().c_str());
      continue;
    }
    if (kept != i) photos[kept] = std::move(photos[i]);
    ++kept;
    stampPlaces_->push_back(photoTable_.stampPlaces[i]);
  }
  photos.resize(kept);
  parsedPhotos_ = std::move(photos);
  photoTable_ = {};
}

}  // namespace fotello
