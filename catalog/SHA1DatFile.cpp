/*
 * Holds a digest set in memory as texts and moves it to and from its file of 32-byte records. load
 * and addSHA1s only add to the set, and save rewrites the whole file from it. The two factories
 * differ only in the file name under the library's data directory.
 */
#include "catalog/SHA1DatFile.h"

#include "catalog/LibraryDataDirectory.h"
#include "catalog/SHA1Records.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/io/Streams.h"
#include "loomkit/shared/Log.h"

namespace fotello {

SHA1DatFile SHA1DatFile::libraryDatFile(std::string_view iPhotoLibraryPath) {
  return SHA1DatFile(LibraryDataDirectory::filePath(iPhotoLibraryPath, "library_sha1s.dat"));
}

SHA1DatFile SHA1DatFile::ignoredDatFile(std::string_view iPhotoLibraryPath) {
  return SHA1DatFile(LibraryDataDirectory::filePath(iPhotoLibraryPath, "ignored_sha1s.dat"));
}

SHA1DatFile::SHA1DatFile(std::string path) : path_(std::move(path)) {}

bool SHA1DatFile::load(loomkit::Error* error) {
  // Inserts into the current set, so load after addSHA1s, or a second load, gives their union.
  return SHA1Records::readFile(path_, [this](std::string sha1) { sha1s_.insert(std::move(sha1)); }, error);
}

void SHA1DatFile::addSHA1s(const SHA1Set& sha1s) { sha1s_.insert(sha1s.begin(), sha1s.end()); }

bool SHA1DatFile::save(loomkit::Error* error) const {
  std::string contents;
  // Reserves 32 bytes per member; members left out below only leave some of this unused.
  contents.reserve(sha1s_.size() * SHA1Records::kRecordSize);
  SHA1Records::Record record;
  for (const std::string& sha1 : sha1s_) {
    if (!SHA1Records::encode(sha1, record)) {
      LOG_WARN("leaving '%s' out of %s: sha1 must be 20 bytes", sha1.c_str(), path_.c_str());
      continue;
    }
    contents.append(reinterpret_cast<const char*>(record), sizeof record);
  }
  // This is also reached when every member was left out above, so a set holding only malformed
  // texts leaves the file untouched.
  if (contents.empty()) return true;
  // Written beside the file and renamed over it: a reader in the other program sees the old set or
  // the new one, and a failed write leaves the old one.
  return loomkit::FileSystem::replaceFileAtomically(
      path_,
      [&contents](loomkit::OutputStream& out, loomkit::Error* e) {
        return loomkit::Streams::writeFully(out, contents.data(), contents.size(), e);
      },
      nullptr, error, 0644);
}

std::string SHA1DatFile::description() const {
  return loomkit::strprintf("<SHA1DatFile: path=%s, %lu sha1s>", path_.c_str(),
                            static_cast<unsigned long>(sha1s_.size()));
}

}  // namespace fotello
