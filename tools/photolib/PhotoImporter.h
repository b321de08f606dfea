// Brings the photos and videos of a folder tree into a library index: copied or moved into the
// library ("import") or left where they are ("index").
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "loomkit/shared/Error.h"
#include "tools/photolib/LibraryIndex.h"
#include "tools/photolib/ThumbnailMaker.h"

namespace fotello {

// Used by the tool's one thread (thumbnails are made on a pool of threads it waits for). Files it
// cannot read are reported on standard error and skipped; a failure to write into the library
// stops the import, and rollBack() then removes every file and folder the importer made and moves
// every moved file back to where it was, so the library and the folder are as they were (the index
// file is only rewritten by the caller, after a successful import).
class PhotoImporter {
 public:
  enum class Mode {
    kCopy,     // originals copied to LIBRARY/Originals/ROLLID/
    kMove,     // originals renamed there; copied where the folder is on another file system
    kInPlace,  // originals stay; the library's own folders and files are left out of the walk
  };
  enum class Thumbnails {
    kNow,    // made before importFolder returns; a photo whose thumbnail fails gets none
    kLater,  // every JPEG photo gets the path of its thumbnail, to be made by ThumbnailMaker
  };

  enum class Duplicates {
    kSkip,   // a photo whose digest the index holds already is left out (and, moving, left where it is)
    kAllow,  // taken like any other
  };

  // Longest side of a thumbnail, in pixels.
  static constexpr int kThumbnailSize = ThumbnailMaker::kThumbnailSize;

  // The index must outlive the importer.
  PhotoImporter(LibraryIndex& index, Mode mode, Thumbnails thumbnails = Thumbnails::kNow,
                Duplicates duplicates = Duplicates::kSkip);

  // Called after each photo added, with the number added so far; on the importer's thread.
  void setProgress(std::function<void(size_t photosAdded)> progress) { progress_ = std::move(progress); }

  // Adds every photo and video below the folder: the files directly in it form a roll named after
  // it, each folder below its own roll named after that folder (folders without photos make no
  // roll). Hidden entries and links to folders are not followed. In place, files the index already
  // names are left out. With Duplicates::kSkip, the photos of the index without a digest get one
  // first (their files are read once), every photo added gets its digest, and a photo whose digest
  // is already there, also from earlier in the same folder, is reported on standard error
  // ("photolib: PATH is already in the library as photo KEY; skipped") and left out. With
  // Duplicates::kAllow no file is read whole: the photos added get no digest until an import
  // that skips duplicates. Fails with the file system's error when the library cannot take a file.
  bool importFolder(const std::string& folder, loomkit::Error* error = nullptr);
  // Undoes the import, newest step first: files moved in go back to their folder, files and
  // folders made are removed.
  void rollBack();
  // After the index is saved: removes the sources a move had to copy (another file system).
  void finishMove();

  // Thumbnails::kLater: the number of photos whose thumbnail is still to be made.
  size_t thumbnailsPending() const { return thumbnailsPending_; }

  size_t photosAdded() const { return photosAdded_; }
  size_t rollsAdded() const { return rollsAdded_; }
  // Photo files left out because they could not be read or were not what their name said.
  size_t filesSkipped() const { return filesSkipped_; }
  // Photos left out as already in the library.
  size_t duplicatesSkipped() const { return duplicatesSkipped_; }
  // Files left out because their names are not those of photos or videos.
  size_t notPhotos() const { return notPhotos_; }

 private:
  // Imports the files of one folder as one roll; its subfolders are appended to pending.
  bool importDirectory(const std::string& dir, std::vector<std::string>& pending, loomkit::Error* error);
  // Adds one file to the roll (creating the roll on the first file); false only when the library
  // could not take it.
  bool importFile(const std::string& dir, const std::string& name, int64_t& roll, loomkit::Error* error);
  // Copies or moves the original into the roll's folder (made on first use); its new path in
  // *copy. A name already taken there gets a number ("NAME_2.EXT").
  bool copyOriginal(const std::string& source, const std::string& name, int64_t roll, std::string* copy,
                    loomkit::Error* error);
  // Thumbnails::kNow: makes the thumbnails of the photos added; those that fail are dropped from
  // their photos.
  void makeThumbnails();
  // Duplicates::kSkip: gives every photo of the index that has none its digest, and fills digests_.
  void learnDigests();
  // Reports a file or folder left out ("photolib: PROBLEM; skipped").
  void skip(const std::string& problem);
  bool makeDirectory(const std::string& path, loomkit::Error* error);

  // One step to undo: a file or folder made (from empty), or a file moved in from "from".
  struct Step {
    std::string path;
    std::string from;
  };

  LibraryIndex& index_;
  const Mode mode_;
  const Thumbnails thumbnails_;
  const Duplicates duplicates_;
  std::function<void(size_t)> progress_;
  std::unordered_map<std::string, std::string> digests_;  // Duplicates::kSkip: digest -> photo key
  std::unordered_set<std::string> knownPaths_;  // the files the index names already
  std::vector<Step> steps_;                     // in order
  std::vector<std::string> copiedSources_;      // move: sources copied, removed by finishMove
  std::vector<std::pair<std::string, ThumbnailMaker::Job>> thumbnailJobs_;  // photo key, job
  size_t thumbnailsPending_ = 0;
  size_t photosAdded_ = 0;
  size_t rollsAdded_ = 0;
  size_t filesSkipped_ = 0;
  size_t duplicatesSkipped_ = 0;
  size_t notPhotos_ = 0;
};

}  // namespace fotello
