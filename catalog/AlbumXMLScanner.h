// Turns a photo library's index "AlbumData.xml" into its catalog: photos with fresh digests,
// albums and rolls, saved as the catalog file, with the library digest set brought up to date.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/AlbumData.h"
#include "catalog/AlbumXMLScannerDelegate.h"
#include "catalog/PhotoDigestPool.h"
#include "catalog/PhotoFileChecker.h"
#include "catalog/SHA1DatFile.h"
#include "catalog/SHA1DigestSet.h"
#include "loomkit/plist/PListTreeBuilder.h"
#include "loomkit/plist/XMLPlistParserDelegate.h"
#include "loomkit/shared/Error.h"

namespace loomkit {
class DictNode;
}

namespace fotello {

// Domains of the scan's errors: the index ("%s not found" -2, a whole-document parse failure -1,
// an event-parser failure with the XML parser's code), and the abort (-7 "abort requested").
inline constexpr std::string_view kAlbumXMLScannerErrorDomain = "AlbumXMLScannerErrorDomain";
inline constexpr std::string_view kAlbumSetErrorDomain = "AlbumSetErrorDomain";

// A scanner serves one scan on one thread (the cataloging thread): it is made with the library
// path, given a delegate, scanned once and dropped. Two readers fill it, both streaming the index
// without holding it. The event reader (XMLPlistParser) keeps every photo of the photo table and
// the non-master albums, but no rolls and no roll ids. The document reader reads the index as a
// whole property-list document would be read (PListTreeBuilder, its entries taken one at a time
// instead of kept in a tree, a photo's dictionary read only for the values a photo takes): the
// rolls too, only photos whose roll is among them, master albums kept, and every rule of the
// document form (a repeated key replaces the earlier value and moves to the end, a malformed
// document fails). Photos taken over from the previous catalog by key
// keep their digests, so only changed files are hashed again. The files are hashed on a pool of
// worker threads (PhotoDigestPool), which live only during the digest refresh of a scan;
// everything else, the delegate's questions and the logging included, stays on the scanning
// thread and in index order.
class AlbumXMLScanner final : private loomkit::XMLPlistParserDelegate, private loomkit::PListTreeBuilder::EntrySink {
 public:
  // How often a long digest refresh saves what it has as an incomplete catalog.
  static constexpr std::chrono::seconds kIncompleteSaveInterval{120};
  // Photos handed to the digest pool ahead of the one in turn, per worker thread.
  static constexpr size_t kDigestJobsAhead = 64;

  explicit AlbumXMLScanner(std::string iPhotoLibraryPath);

  // The library's index file: "AlbumData.xml" in the library folder.
  static std::string indexPathForLibrary(std::string_view iPhotoLibraryPath);

  // The receiver of the progress questions; not owned; null asks nothing.
  void setDelegate(AlbumXMLScannerDelegate* delegate) { delegate_ = delegate; }
  // Replaces kIncompleteSaveInterval (tests).
  void setIncompleteSaveInterval(std::chrono::duration<double> interval) { incompleteSaveInterval_ = interval; }
  // Worker threads that hash photo files; 0 hashes them on the scanning thread itself. By default
  // the machine's hardware threads.
  void setDigestThreads(unsigned threads) { digestThreads_ = threads; }
  // Passed to the digest pool (tests).
  void setDigestJobHook(PhotoDigestPool::JobHook hook) { digestJobHook_ = std::move(hook); }
  // The photos whose files a first cataloging hashes while the index is parsed, at most (by
  // default PhotoFileChecker::kHashAheadPhotos; 0 hashes none before the parse ends). Hashing
  // ahead needs digest threads. With waitForThem (tests), the parse's end waits until every one
  // of them is hashed, instead of leaving the rest to the digest threads.
  void setHashAheadPhotos(size_t photos, bool waitForThem = false) {
    hashAheadPhotos_ = photos;
    waitForHashAhead_ = waitForThem;
  }

  // Parses the index with the chosen reader, refreshes every photo's digests (a photo whose file
  // is missing, empty or unreadable is left out: "error updating SHA1s for %s: %s", "ignoring
  // %s"), saves the catalog with the scan's start as its date and adds the digests to the library
  // digest set. Save failures are logged and the catalog still returned. Fails, saving nothing
  // more, when the index is missing (-2, before any parsing), cannot be parsed, or the delegate
  // answers false (-7); an incomplete catalog saved along the way stays.
  [[nodiscard]] std::unique_ptr<AlbumData> scan(const AlbumData* previous, bool useSAXParser,
                                                loomkit::Error* error = nullptr);

  // Adds every original and modified digest of the photos to the library's "library_sha1s.dat":
  // load, add, save (no write when the file holds them all already). Fails with the digest set
  // file's error.
  [[nodiscard]] bool updateLibrarySHA1sFile(const std::vector<Photo>& photos, loomkit::Error* error = nullptr);

  const std::string& albumXMLPath() const { return albumXMLPath_; }
  const std::string& iPhotoLibraryPath() const { return iPhotoLibraryPath_; }

 private:
  using Key = loomkit::XMLPlistParserDelegate::Key;

  [[nodiscard]] bool parseWithSAXParser(loomkit::Error* error);
  [[nodiscard]] bool parseWithDocumentReader(loomkit::Error* error);
  // Refreshes the digests of parsedPhotos_, dropping the photos that fail; false on abort.
  [[nodiscard]] bool updateSHA1s(loomkit::Error* error);
  void saveIncompleteCatalog(size_t done, size_t next);
  // Starts the file checker, which first loads librarySHA1s_, unless it runs already. It stamps
  // files only for a rescan: a first cataloging opens every file anyway, and sizes it then.
  void startChecker();
  // The stamps the checker took of the photo's files, or null.
  const Photo::FileStamps* stampsOf(size_t photo) const { return photo < stamps_.size() ? &stamps_[photo] : nullptr; }
  // Whether refreshing the photo's digests needs its files: not when the stamps show them all
  // unchanged.
  bool needsFiles(size_t photo) const;
  // Whether the photo's files go to the digest pool: they are needed and were not hashed ahead.
  bool needsPool(size_t photo) const;
  // The photos' digests that the loaded digest set lacks (perhaps repeated).
  static std::vector<std::string> missingSHA1s(const SHA1DigestSet& set, const std::vector<Photo>& photos);
  // Adds them and saves the set at path; with none missing the file stays as it is.
  [[nodiscard]] static bool addSHA1s(SHA1DigestSet& set, const std::string& path,
                                     const std::vector<std::string>& missing, loomkit::Error* error);
  // The previous catalog's photo of the key, copied, or a new photo with the key.
  Photo photoForKey(Key key) const;

  // Document-reader calls: the entries of the root's tables as they are finished.
  void takeEntry(std::string_view rootKey, std::optional<std::string_view> entryKey,
                 std::unique_ptr<loomkit::PListNode> entry) override;
  void didPutRootValue(std::string_view key, const loomkit::PListNode& value) override;
  // A photo's dictionary is read only for what a photo takes of it.
  std::span<const std::string_view> entryKeysToRead(std::string_view rootKey) override;
  void takeEntryValues(std::string_view rootKey, std::optional<std::string_view> entryKey,
                       const loomkit::PListEntryValues& values) override;
  // A photo table's entry: a photo of the key (isPhoto false: the entry is no dictionary).
  void takePhoto(Photo photo, bool isPhoto);
  // The photo table's entries as the document holds them at its end: each key once, where it
  // was last put, with its last value; keys whose last value is no dictionary left out.
  void settlePhotoTable();
  // Keeps the photos whose roll was read, in order, with their stamps' places.
  void keepPhotosInRolls();

  // Event-reader calls.
  void didStartArray(loomkit::XMLPlistParser&, Key) override { ++treeLevel_; }
  void didEndArray(loomkit::XMLPlistParser&, Key) override { leaveLevel(); }
  void didStartArrayInArray(loomkit::XMLPlistParser&, Key) override { ++treeLevel_; }
  void didEndArrayInArray(loomkit::XMLPlistParser&, Key) override { leaveLevel(); }
  void didStartDict(loomkit::XMLPlistParser& parser, Key key) override;
  void didEndDict(loomkit::XMLPlistParser& parser, Key key) override;
  void didStartDictInArray(loomkit::XMLPlistParser& parser, Key key) override;
  void didEndDictInArray(loomkit::XMLPlistParser& parser, Key key) override;
  void foundString(loomkit::XMLPlistParser& parser, std::string_view value, Key key) override;
  void foundInteger(loomkit::XMLPlistParser& parser, int64_t value, Key key) override;
  void foundBoolean(loomkit::XMLPlistParser& parser, bool value, Key key) override;
  void foundReal(loomkit::XMLPlistParser& parser, double value, Key key) override;
  void foundStringInArray(loomkit::XMLPlistParser& parser, std::string_view value, Key key) override;
  void parseErrorOccurred(loomkit::XMLPlistParser& parser, const loomkit::Error& error, int64_t line,
                          int64_t column) override;
  void leaveLevel() {
    if (treeLevel_ > 0) --treeLevel_;
  }
  // The value setter of the open photo, else of the open album at level 2.
  template <class Set>
  void setValue(Key key, Set set);

  AlbumXMLScannerDelegate* delegate_ = nullptr;
  std::string albumXMLPath_;
  std::string iPhotoLibraryPath_;
  // The previous catalog's photos by key. Keys that are plain decimal numbers below
  // previousNumberLimit_ (every key of a real library) index a table, the rest a hash map: a
  // library's keys come in ascending order, so the table is read front to back.
  std::vector<const Photo*> previousPhotosByNumber_;
  size_t previousNumberLimit_ = 0;
  std::unordered_map<std::string_view, const Photo*> previousPhotosByIPhotoKey_;
  std::vector<Photo> parsedPhotos_;
  std::vector<Album> parsedAlbums_;
  std::vector<Roll> parsedRolls_;
  bool inMasterImageList_ = false;
  std::optional<Photo> lastPhoto_;
  std::optional<Album> lastAlbum_;
  PhotoKeySet::Builder lastAlbumKeys_;  // the keys of lastAlbum_, sorted when it ends
  bool parseSucceeded_ = false;
  loomkit::Error parseError_;
  uint64_t treeLevel_ = 0;  // open containers below the root dictionary
  // The document reader's tables: those of the container now open at the root, and those of
  // the last container put under the table's key, which a later one replaces.
  struct PhotoTable {
    std::vector<Photo> photos;           // in order of their entries; a non-dictionary entry
    std::vector<bool> isPhoto;           //   is a photo with only its key, isPhoto false
    std::vector<size_t> stampPlaces;     // each photo's number in the order handed to checker_
  };
  PhotoTable openPhotos_;
  PhotoTable photoTable_;
  size_t photoTableKeys_ = 0;           // the table's distinct keys, photos or not
  bool hasPhotoTable_ = false;          // the root holds a photo table dictionary
  std::vector<Roll> openRolls_;
  std::vector<Album> openAlbums_;
  size_t checkedPhotos_ = 0;            // photos handed to checker_
  // After the document reader: for each of parsedPhotos_, its number in the order handed to
  // checker_, so that its stamps are found after the photos outside rolls were dropped.
  std::optional<std::vector<size_t>> stampPlaces_;
  // The file checker's thread works on librarySHA1s_, sha1sLoaded_ and sha1sError_ from its
  // start until finish(); the scanning thread does not touch them in that time.
  std::optional<PhotoFileChecker> checker_;  // stamps the parsed photos' files during the parse
  std::vector<Photo::FileStamps> stamps_;    // by index of parsedPhotos_ as parsed
  // A first cataloging: the work of the photos the checker hashed during the parse, by index of
  // parsedPhotos_ as parsed; each is taken in its turn.
  std::vector<std::optional<PhotoFileChecker::HashedWork>> hashedAhead_;
  bool stampFiles_ = false;                  // a rescan: the checker stamps the files
  std::string librarySHA1sPath_;                // the library digest set's file during a scan
  std::optional<SHA1DigestSet> librarySHA1s_;  // the library digest set during a scan
  bool sha1sLoaded_ = false;
  loomkit::Error sha1sError_;
  std::chrono::duration<double> incompleteSaveInterval_ = kIncompleteSaveInterval;
  unsigned digestThreads_ = PhotoDigestPool::machineThreads();
  PhotoDigestPool::JobHook digestJobHook_;
  size_t hashAheadPhotos_ = PhotoFileChecker::kHashAheadPhotos;
  bool waitForHashAhead_ = false;
};

}  // namespace fotello
