/*
 * Works out which photos of a peer's catalog to fetch. unwantedSHA1s joins the library set, the
 * ignored set (unless shown) and the received set, reading each from disk at every call.
 * sortedWantedRemotePhotos removes those digests from the catalog's original digests. It also
 * drops photos with a malformed digest or an already held modified digest, then orders the rest by
 * date taken. Either method returns nothing as soon as one set file fails.
 */
#include "catalog/MissingPhotoFinder.h"

#include <algorithm>

#include "catalog/ReceivedDatFile.h"
#include "catalog/SHA1DatFile.h"
#include "loomkit/crypto/SHA1Hash.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"

namespace fotello {

MissingPhotoFinder::MissingPhotoFinder(std::string iPhotoLibraryPath, std::shared_ptr<const AlbumData> albumData,
                                       std::string peerName)
    : iPhotoLibraryPath_(std::move(iPhotoLibraryPath)), albumData_(std::move(albumData)), peerName_(std::move(peerName)) {}

std::optional<MissingPhotoFinder::SHA1Set> MissingPhotoFinder::unwantedSHA1s(bool showIgnored,
                                                                             loomkit::Error* error) const {
  SHA1Set unwanted;

  SHA1DatFile library = SHA1DatFile::libraryDatFile(iPhotoLibraryPath_);
  LOG_DEBUG("loading %s", library.description().c_str());
  if (!library.load(error)) return std::nullopt;
  LOG_DEBUG("loaded libraryDatFile %s", library.description().c_str());
  // The library set seeds the result, and the later sets only add to it.
  unwanted = library.allSHA1s();

  if (!showIgnored) {
    SHA1DatFile ignored = SHA1DatFile::ignoredDatFile(iPhotoLibraryPath_);
    LOG_DEBUG("loading ignoredDatFile %s", ignored.description().c_str());
    if (!ignored.load(error)) return std::nullopt;
    LOG_DEBUG("loaded ignoredDatFile %s", ignored.description().c_str());
    unwanted.insert(ignored.allSHA1s().begin(), ignored.allSHA1s().end());
  }

  ReceivedDatFile received(iPhotoLibraryPath_);
  LOG_DEBUG("loading receivedDatFile %s", received.description().c_str());
  auto receivedSHA1s = received.allSHA1s(error);
  if (!receivedSHA1s) return std::nullopt;
  LOG_DEBUG("loaded receivedDatFile %s: %lu sha1s", received.description().c_str(),
            static_cast<unsigned long>(receivedSHA1s->size()));
  // merge moves into unwanted each received digest it does not already hold.
  unwanted.merge(*receivedSHA1s);

  LOG_DEBUG("%lu total unwanted SHA1s", static_cast<unsigned long>(unwanted.size()));
  return unwanted;
}

std::optional<MissingPhotoFinder::PhotoList> MissingPhotoFinder::sortedWantedRemotePhotos(
    bool showIgnored, loomkit::Error* error) const {
  auto unwanted = unwantedSHA1s(showIgnored, error);
  if (!unwanted) return std::nullopt;

  AlbumData::SHA1Set originals = albumData_->originalPhotoSHA1s();
  LOG_DEBUG("remote album data: %lu original SHA1s", static_cast<unsigned long>(originals.size()));
  // Filtering by original digest first leaves only candidates for the per-photo loop. The lookup
  // builds a std::string because SHA1Set hashes std::string keys.
  std::erase_if(originals, [&](std::string_view sha1) { return unwanted->contains(std::string(sha1)); });
  LOG_DEBUG("after removing unwanted SHA1s, %lu original SHA1s", static_cast<unsigned long>(originals.size()));

  PhotoList wanted;
  wanted.reserve(originals.size());
  uint64_t malformed = 0;
  std::string firstMalformed;
  for (std::string_view sha1 : originals) {
    const Photo* photo = albumData_->photoForSHA1(sha1);
    // A digest with no photo in the catalog is skipped without a log line.
    if (!photo) continue;
    // The digests become request paths and file names: a peer's catalog proves nothing about them.
    const std::optional<std::string_view> modified = photo->modifiedSHA1();
    if (!loomkit::SHA1Hash::isDigestText(sha1) || (modified && !loomkit::SHA1Hash::isDigestText(*modified))) {
      // The count covers every bad photo, but only the first culprit is kept, cut to 64
      // characters. When the original digest is valid, the culprit must be the modified one, so
      // that one is quoted.
      if (malformed++ == 0) {
        firstMalformed = std::string(loomkit::SHA1Hash::isDigestText(sha1) ? *modified : sha1).substr(0, 64);
      }
      continue;
    }
    // A photo whose edited version the local side already has or refuses is not fetched, even when
    // its original is new.
    if (modified && unwanted->contains(std::string(*modified))) {
      LOG_TRACE("skipping photo %s because we have its modified version already",
                photo->description().c_str());
      continue;
    }
    wanted.push_back(photo);
  }
  if (malformed > 0) {
    LOG_ERROR("dropped %llu photo%s of %s with a malformed digest, such as \"%s\"",
              static_cast<unsigned long long>(malformed), loomkit::pluralSuffix(static_cast<long long>(malformed)),
              peerName_.c_str(), firstMalformed.c_str());
  }
  LOG_DEBUG("after checking whether we already have each new photo's modified version already, returning %lu "
            "wanted photos",
            static_cast<unsigned long>(wanted.size()));

  // The stable sort keeps photos with equal dates in the order the loop above gave them.
  std::stable_sort(wanted.begin(), wanted.end(),
                   [](const Photo* a, const Photo* b) { return a->dateTaken() < b->dateTaken(); });
  return wanted;
}

}  // namespace fotello
