/*
 * Walks a folder tree depth first, in name order, and turns each photo or video file into a
 * LibraryIndex photo, with each folder's files forming one roll that is created on the first file
 * taken from it. importFolder drives importDirectory, which calls importFile once per file.
 * importFile examines the file, with Duplicates::kSkip compares its digest with digests_ (filled
 * by learnDigests), copies or moves it through copyOriginal, and queues a thumbnail job for a
 * JPEG. Every folder made and every file copied or moved in is recorded in steps_. rollBack undoes
 * those steps newest first; finishMove clears them once the caller has saved the index and deletes
 * the sources that a move across file systems had to copy.
 */
#include "tools/photolib/PhotoImporter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "catalog/AlbumXMLScanner.h"
#include "loomkit/crypto/SHA1Hash.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/io/Utf8.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/ReferenceDate.h"
#include "tools/photolib/FileMoves.h"
#include "tools/photolib/LibraryLock.h"
#include "tools/photolib/PhotoFile.h"

namespace fotello {

namespace {

using loomkit::strprintf;

// The part after the last slash, or the whole path when there is none: "/a/b/Trip" gives "Trip".
// It becomes the roll's name.
std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Drops the last extension: "IMG_1.JPG" gives "IMG_1". A name whose only dot is its first
// character, such as ".jpg", stays whole.
std::string stem(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Whether the index can hold the text unchanged: UTF-8 without control characters.
bool isIndexable(std::string_view text) {
  if (!loomkit::Utf8::isValid(text)) return false;
  // The cast keeps bytes of 0x80 and above, which are parts of multi-byte UTF-8 sequences, from
  // comparing as negative and counting as control characters.
  return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// The name with every byte the index cannot hold replaced by "_".
std::string indexableName(const std::string& name) {
  if (isIndexable(name)) return name;
  std::string out;
  // Once a name fails the check, every byte from 0x80 up is replaced, including those of valid
  // multi-byte characters: "Café" followed by byte 0x01 and ".jpg" gives "Caf___.jpg" (two bytes
  // for é, one for 0x01).
  for (char c : name) out += static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80 ? '_' : c;
  return out;
}

// "NAME_N.EXT" for "NAME.EXT".
std::string numberedName(const std::string& name, int n) {
  size_t dot = name.rfind('.');
  // Without an extension, or when the only dot starts the name, the number goes at the end:
  // ("a.jpg", 2) gives "a_2.jpg"; (".hidden", 3) gives ".hidden_3".
  if (dot == std::string::npos || dot == 0) dot = name.size();
  return strprintf("%s_%d%s", name.substr(0, dot).c_str(), n, name.substr(dot).c_str());
}

// The photo digest of the regular file at the path, or of the one a link there leads to; nothing
// for anything else: a device or a pipe that an index names is never opened.
std::optional<std::string> digestOfFile(const std::string& path, loomkit::Error* error = nullptr) {
  std::optional<std::string> target = loomkit::FileSystem::realPath(path);
  struct stat st;
  // The type is checked on the resolved target, which is the same path hashPhoto reads, so a link
  // to a device or a pipe is refused just like the device itself.
  if (!target || ::lstat(target->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    loomkit::setError(error, kPhotolibErrorDomain, -1, strprintf("cannot read %s: not a file", path.c_str()));
    return std::nullopt;
  }
  return loomkit::SHA1Hash::hashPhoto(*target, error);
}

}  // namespace

PhotoImporter::PhotoImporter(LibraryIndex& index, Mode mode, Thumbnails thumbnails, Duplicates duplicates)
    : index_(index),
      mode_(mode),
      thumbnails_(thumbnails),
      duplicates_(duplicates),
      knownPaths_(index_.knownPaths()) {}

// The first pass only counts, so that one notice can be printed before the slow reads. The second
// pass iterates a listing but writes through index_.photo(key), so each digest lands in the
// index's own entry and is saved with it. When two photos share a digest, emplace keeps the first
// key.
void PhotoImporter::learnDigests() {
  size_t missing = 0;
  for (const LibraryIndex::Photo& photo : index_.photos()) missing += photo.digest ? 0 : 1;
  if (missing > 0) {
    std::fprintf(stderr, "photolib: reading the %zu photo%s of the library without a digest\n", missing,
                 loomkit::pluralSuffix(static_cast<long long>(missing)));
  }
  for (const LibraryIndex::Photo& listed : index_.photos()) {
    LibraryIndex::Photo& photo = *index_.photo(listed.key);
    if (!photo.digest) {
      // A file gone or unreadable has no digest to compare with; it is tried again next time.
      photo.digest = digestOfFile(photo.originalPath.value_or(photo.imagePath));
    }
    if (photo.digest) digests_.emplace(*photo.digest, photo.key);
  }
}

bool PhotoImporter::importFolder(const std::string& folder, loomkit::Error* error) {
  std::optional<std::string> root = loomkit::FileSystem::realPath(folder);
  struct stat st;
  if (!root || ::stat(root->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return loomkit::setError(error, kPhotolibErrorDomain, -1, strprintf("%s is not a folder", folder.c_str()));
  }
  const std::string& library = index_.libraryPath();
  // The "/" suffix keeps a sibling such as "/x/Lib2" from being taken as inside "/x/Lib". In
  // place, the folder is the library itself, so this check is not made.
  if (mode_ != Mode::kInPlace && (*root == library || root->rfind(library + "/", 0) == 0)) {
    return loomkit::setError(error, kPhotolibErrorDomain, -1,
                             strprintf("%s is inside the library %s", folder.c_str(), library.c_str()));
  }
  // Digests are learned before the walk, so even the first file met can be recognized as a copy of
  // a photo already in the index.
  if (duplicates_ == Duplicates::kSkip) learnDigests();
  // Made whether or not any JPEG turns up. makeDirectory records the folder as a step only when
  // this call created it.
  if (!makeDirectory(library + "/Thumbnails", error)) return false;
  if (mode_ != Mode::kInPlace && !makeDirectory(library + "/Originals", error)) return false;
  // pending is a stack. importDirectory pushes subfolders in reverse, so popping from the back
  // takes them in name order.
  std::vector<std::string> pending = {*root};
  while (!pending.empty()) {
    std::string dir = std::move(pending.back());
    pending.pop_back();
    if (!importDirectory(dir, pending, error)) return false;
  }
  if (thumbnails_ == Thumbnails::kNow) {
    makeThumbnails();
  } else {
    // With kLater the queued jobs are only counted; their photos keep the thumbPath that
    // importFile set.
    thumbnailsPending_ = thumbnailJobs_.size();
  }
  return true;
}

void PhotoImporter::makeThumbnails() {
  std::vector<ThumbnailMaker::Job> jobs;
  for (const auto& entry : thumbnailJobs_) jobs.push_back(entry.second);
  // jobs is built in thumbnailJobs_ order, and results is read by the same index, so results[i],
  // jobs[i] and thumbnailJobs_[i].first all belong to one photo.
  std::vector<ThumbnailMaker::Result> results = ThumbnailMaker::makeAll(jobs);
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (results[i].placeholder) {
      std::fprintf(stderr, "photolib: placeholder thumbnail for %s: %s\n", jobs[i].source.c_str(),
                   results[i].problem.c_str());
    }
    // A thumbnail that was made is recorded as a step so rollBack removes it. One that fails has
    // its photo's thumbPath cleared so the index does not name a missing file.
    if (results[i].made) {
      steps_.push_back({jobs[i].thumbnail, {}});
    } else {
      std::fprintf(stderr, "photolib: no thumbnail for %s: %s\n", jobs[i].source.c_str(), results[i].problem.c_str());
      index_.photo(thumbnailJobs_[i].first)->thumbPath.reset();
    }
  }
  thumbnailJobs_.clear();
}

// An unreadable folder is reported and passed over, not treated as a failure. Names are gathered
// and sorted first, so files and subfolders are taken in byte order whatever order readdir
// returns; names beginning with a dot, including "." and "..", are left out.
bool PhotoImporter::importDirectory(const std::string& dir, std::vector<std::string>& pending, loomkit::Error* error) {
  DIR* handle = ::opendir(dir.c_str());
  if (!handle) {
    skip(strprintf("cannot read the folder %s: %s", dir.c_str(), loomkit::systemErrorText(errno).c_str()));
    return true;
  }
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(handle)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  ::closedir(handle);
  std::sort(names.begin(), names.end());

  const std::string& library = index_.libraryPath();
  std::vector<std::string> folders;
  // Stays 0 until importFile creates this folder's roll on the first file it takes, so a folder
  // whose files are all skipped makes no roll.
  int64_t roll = 0;
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    struct stat st;
    // lstat, so a link to a folder is never walked as a folder. A link with a photo's extension
    // still reaches importFile, whose stat follows it.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      bool own =
          mode_ != Mode::kInPlace ? path == library : dir == library && (name == "Thumbnails" || name == "Modified");
      if (!own) folders.push_back(path);
      continue;
    }
    if (PhotoFile::kindForPath(name) == PhotoFile::Kind::kNone) {
      // In place, the index and the locks are the library's own, not files left out.
      const bool own = mode_ == Mode::kInPlace && (path == AlbumXMLScanner::indexPathForLibrary(library) ||
                                                   path == LibraryLock::lockPathForLibrary(library) ||
                                                   path == ThumbnailMaker::lockPathForLibrary(library));
      if (!own) ++notPhotos_;
      continue;
    }
    // importFile returns false only when the library could not take a file, and that stops the
    // whole walk.
    if (!importFile(dir, name, roll, error)) return false;
  }
  // Depth first, in name order: the first folder is taken next.
  pending.insert(pending.end(), folders.rbegin(), folders.rend());
  return true;
}

bool PhotoImporter::importFile(const std::string& dir, const std::string& name, int64_t& roll, loomkit::Error* error) {
  const std::string path = dir + "/" + name;
  // In place the path itself is stored, so a name that cannot go into the index is skipped. When
  // copying, indexableName rewrites the name instead.
  if (mode_ == Mode::kInPlace) {
    if (knownPaths_.count(path)) return true;
    if (!isIndexable(path)) {
      skip(strprintf("the name of %s is not UTF-8 text", path.c_str()));
      return true;
    }
  }
  struct stat st;
  // Unlike the walk's lstat, stat follows links: a link to a photo is imported as that photo, and
  // a link to anything else is passed over silently.
  if (::stat(path.c_str(), &st) != 0) {
    skip(strprintf("cannot read %s: %s", path.c_str(), loomkit::systemErrorText(errno).c_str()));
    return true;
  }
  if (!S_ISREG(st.st_mode)) return true;  // a link to a folder, a device, ...
  if (st.st_size == 0) {
    skip(strprintf("%s is an empty file", path.c_str()));
    return true;
  }
  loomkit::Error problem;
  std::optional<PhotoFile::Info> info = PhotoFile::examine(path, &problem);
  if (!info) {
    skip(problem.description());
    return true;
  }
  // The digest reads the whole file, so it is made only to be compared.
  std::optional<std::string> digest;
  if (duplicates_ == Duplicates::kSkip) {
    digest = digestOfFile(path, &problem);
    if (!digest) {
      skip(problem.description());
      return true;
    }
    // The digest is entered under nextPhotoKey() before the photo is added, so a second copy met
    // later in the same walk is caught as a duplicate of this one.
    auto [known, added] = digests_.emplace(*digest, index_.nextPhotoKey());
    if (!added) {
      std::fprintf(stderr, "photolib: %s is already in the library as photo %s; skipped\n", path.c_str(),
                   known->second.c_str());
      ++duplicatesSkipped_;
      return true;
    }
  }
  // The roll is created only after every check above has passed.
  if (roll == 0) {
    roll = index_.addRoll(baseName(dir), LibraryIndex::now());
    ++rollsAdded_;
  }
  LibraryIndex::Photo photo;
  photo.imagePath = path;
  // When copying or moving, imagePath is replaced by the path of the copy in the library.
  if (mode_ != Mode::kInPlace && !copyOriginal(path, name, roll, &photo.imagePath, error)) return false;
  photo.caption = stem(indexableName(name));
  photo.digest = std::move(digest);
  photo.imageType = PhotoFile::imageTypeForPath(name);
  photo.mediaType = info->kind == PhotoFile::Kind::kMovie ? "Movie" : "Image";
  // Left unset when examine gives no size (videos and images other than JPEG and PNG). A 4000x3000
  // photo gives 1.333.
  if (info->width > 0 && info->height > 0) photo.aspectRatio = static_cast<double>(info->width) / info->height;
  // The EXIF date wins; otherwise the file's modification time is used. copyOriginal carries that
  // time over to the copy.
  photo.date = info->dateTaken.value_or(loomkit::ReferenceDate::fromTimespec(st.st_mtim));
  photo.modDate = LibraryIndex::now();
  photo.roll = roll;
  std::optional<ThumbnailMaker::Job> thumbnail;
  if (info->kind == PhotoFile::Kind::kJPEG) {
    // The key is new, so a file under its thumbnail's name was left by an import that was killed.
    std::string thumb = index_.libraryPath() + "/Thumbnails/" + index_.nextPhotoKey() + ".jpg";
    // Keys only grow, so a file under the new key's name is no photo's thumbnail: it makes way.
    struct stat existing;
    // Removed only when it is a regular file that the index does not name.
    if (::lstat(thumb.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && !knownPaths_.count(thumb)) {
      ::unlink(thumb.c_str());
    }
    photo.thumbPath = thumb;
    thumbnail = ThumbnailMaker::Job{photo.imagePath, thumb};
  }
  std::string key = index_.addPhoto(std::move(photo));
  // Paired with the key addPhoto returned, so makeThumbnails can clear that photo's thumbPath if
  // its thumbnail fails.
  if (thumbnail) thumbnailJobs_.emplace_back(std::move(key), std::move(*thumbnail));
  ++photosAdded_;
  if (progress_) progress_(photosAdded_);
  return true;
}

bool PhotoImporter::copyOriginal(const std::string& source, const std::string& name, int64_t roll, std::string* copy,
                                 loomkit::Error* error) {
  const std::string dir = strprintf("%s/Originals/%lld", index_.libraryPath().c_str(), static_cast<long long>(roll));
  if (!makeDirectory(dir, error)) return false;
  const std::string wanted = indexableName(name);
  std::string dest = dir + "/" + wanted;
  // A name already taken in a new roll's folder was left by an import that was killed.
  constexpr int kMostNumbers = 10000;
  // Candidate names run: the wanted name, then NAME_2, NAME_3 and so on up to kMostNumbers, after
  // which the call fails with EEXIST. On EXDEV a move falls through to the copy below, keeping the
  // same candidate name.
  for (int n = 2;; ++n) {
    if (n > kMostNumbers) {
      return loomkit::setUnixError(error, EEXIST,
                                   strprintf("cannot copy %s to %s: %s", source.c_str(), dest.c_str(),
                                             loomkit::systemErrorText(EEXIST).c_str()));
    }
    if (mode_ == Mode::kMove) {
      if (FileMoves::renameNoReplace(source, dest)) {
        // Recorded with its source so rollBack moves it back. The early return skips the step and
        // the time copy below, since a rename keeps the file's times.
        steps_.push_back({dest, source});
        *copy = dest;
        return true;
      }
      int e = errno;
      if (e == EEXIST) {
        dest = dir + "/" + numberedName(wanted, n);
        continue;
      }
      if (e != EXDEV) {
        return loomkit::setUnixError(
            error, e,
            strprintf("cannot move %s to %s: %s", source.c_str(), dest.c_str(), loomkit::systemErrorText(e).c_str()));
      }
      // Another file system: copied, and the source removed once the index is saved.
    }
    struct stat taken;
    if (::lstat(dest.c_str(), &taken) == 0) {
      dest = dir + "/" + numberedName(wanted, n);
      continue;
    }
    std::error_code ec;
    // copy_options::none makes copy_file fail rather than overwrite, should the name be taken
    // between the lstat and the copy.
    std::filesystem::copy_file(source, dest, std::filesystem::copy_options::none, ec);
    if (ec) {
      ::unlink(dest.c_str());  // a partial copy
      return loomkit::setUnixError(
          error, ec.value(), strprintf("cannot copy %s to %s: %s", source.c_str(), dest.c_str(), ec.message().c_str()));
    }
    break;
  }
  // Recorded as made from nothing, so rollBack removes it. A moved file's source stays until
  // finishMove, so a failed import still has the original.
  steps_.push_back({dest, {}});
  if (mode_ == Mode::kMove) copiedSources_.push_back(source);
  // The copy keeps the original's modification time, which is also its date when it has no EXIF.
  struct stat st;
  if (::stat(source.c_str(), &st) == 0) {
    // Access and modification times are both copied from the source. A failure here is ignored and
    // leaves the copy's own times.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, dest.c_str(), times, 0);
  }
  *copy = dest;
  return true;
}

// Records the folder only when this call creates it, so rollBack never removes a folder that was
// already there. A non-folder already under the name fails with EEXIST.
bool PhotoImporter::makeDirectory(const std::string& path, loomkit::Error* error) {
  if (::mkdir(path.c_str(), 0755) == 0) {
    steps_.push_back({path, {}});
    return true;
  }
  int e = errno;
  if (e == EEXIST && std::filesystem::is_directory(path)) return true;
  return loomkit::setUnixError(error, e, strprintf("mkdir(%s): %s", path.c_str(), loomkit::systemErrorText(e).c_str()));
}

void PhotoImporter::skip(const std::string& problem) {
  std::fprintf(stderr, "photolib: %s; skipped\n", problem.c_str());
  ++filesSkipped_;
}

void PhotoImporter::rollBack() {
  // Newest first, so files are undone before the folders holding them and remove() finds those
  // folders empty. renameNoReplace keeps a file moving back from overwriting something new at its
  // old path.
  for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
    if (it->from.empty()) {
      if (::remove(it->path.c_str()) != 0) std::fprintf(stderr, "photolib: cannot remove %s\n", it->path.c_str());
    } else if (!FileMoves::renameNoReplace(it->path, it->from)) {
      // Left in the library (its folder stays too): never lost.
      std::fprintf(stderr, "photolib: cannot move %s back to %s: %s\n", it->path.c_str(), it->from.c_str(),
                   loomkit::systemErrorText(errno).c_str());
    }
  }
  steps_.clear();
  // Cleared too, so a later finishMove cannot delete sources whose copies were just removed.
  copiedSources_.clear();
}

void PhotoImporter::finishMove() {
  for (const std::string& source : copiedSources_) {
    if (::unlink(source.c_str()) != 0) {
      std::fprintf(stderr, "photolib: cannot remove %s: %s\n", source.c_str(), loomkit::systemErrorText(errno).c_str());
    }
  }
  copiedSources_.clear();
  // Clearing the steps makes any later rollBack do nothing.
  steps_.clear();
}

}  // namespace fotello
