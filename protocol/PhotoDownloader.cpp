#include "protocol/PhotoDownloader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <thread>
#include <vector>

#include "catalog/ApplicationSupport.h"
#include "loomkit/crypto/SHA1Hash.h"
#include "loomkit/http/HTTPConnectionFactory.h"
#include "loomkit/io/FDOutputStream.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/io/PipeStream.h"
#include "loomkit/io/SafeFileName.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "protocol/IQVData.h"
#include "protocol/IQVKeyChain.h"

namespace fotello {

using loomkit::Error;
using loomkit::strprintf;

namespace {

// The download's file: refuses the bytes beyond a bound (what the free-space minimum leaves, and
// the size the peer announced), so that no answer can fill the disk or run on without end. Every
// byte the file takes also goes to copy, when given.
class BoundedFileOutput final : public loomkit::OutputStream {
 public:
  BoundedFileOutput(int fd, uint64_t limit, loomkit::OutputStream* copy, std::string_view domain,
                    const std::atomic<bool>* abandon)
      : out_(fd), limit_(limit), copy_(copy), domain_(domain), abandon_(abandon) {}
  int64_t write(const void* bytes, uint64_t length, Error* error) override {
    if (abandon_ && abandon_->load(std::memory_order_acquire)) {
      abandoned_ = true;
      (void)loomkit::setError(error, domain_, 0, "the download was abandoned");
      return -1;
    }
    if (length > limit_ - out_.bytesWritten()) {
      exceeded_ = true;
      (void)loomkit::setError(error, domain_, 0, "the download exceeds its bound");
      return -1;
    }
    const int64_t taken = out_.write(bytes, length, error);
    // The copy is the digest being computed as the bytes arrive: a byte it missed makes the digest
    // differ from the announced one, which rejects the download.
    if (taken > 0 && copy_) (void)copy_->write(bytes, static_cast<uint64_t>(taken));
    return taken;
  }
  uint64_t bytesWritten() const override { return out_.bytesWritten(); }
  std::string description() const override { return out_.description(); }
  bool exceeded() const { return exceeded_; }
  bool abandoned() const { return abandoned_; }

 private:
  loomkit::FDOutputStream out_;
  const uint64_t limit_;
  loomkit::OutputStream* const copy_;
  const std::string_view domain_;
  const std::atomic<bool>* const abandon_;
  bool exceeded_ = false;
  bool abandoned_ = false;
};

// The photo digest of a download, computed on a thread of its own from the bytes as they arrive,
// so that checking a file costs no second read of it and runs beside the transfer. Only for a
// download of a known length: the digest of a JPEG depends on where the file ends.
class StreamedPhotoDigest {
 public:
  explicit StreamedPhotoDigest(uint64_t length)
      : thread_([this, length] {
          digest_ = loomkit::SHA1Hash::hashPhotoStream(pipe_.input(), length);
          pipe_.closeReading();
        }) {}
  ~StreamedPhotoDigest() { finish(); }
  StreamedPhotoDigest(const StreamedPhotoDigest&) = delete;
  StreamedPhotoDigest& operator=(const StreamedPhotoDigest&) = delete;

  loomkit::OutputStream& output() { return pipe_.output(); }
  // Ends the input and waits for the digest; absent when the bytes made none (a short body, or
  // no photo digest of that length): the file itself then decides.
  const std::optional<std::string>& finish() {
    pipe_.closeWriting();
    if (thread_.joinable()) thread_.join();
    return digest_;
  }

 private:
  loomkit::PipeStream pipe_{4 << 20};
  std::optional<std::string> digest_;  // the thread's until finish() has joined it
  std::thread thread_;
};

// A file being written: removed when it goes out of scope, unless it is kept.
class PartialFile {
 public:
  explicit PartialFile(std::string path) : path_(std::move(path)) {}
  ~PartialFile() {
    if (!kept_) ::unlink(path_.c_str());
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  const std::string path_;
  bool kept_ = false;
};

bool pathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The extension photolib knows the photo's type by, for a file name that has none (a photo its
// peer lists without a path is named after its digest); empty when the type has no such extension.
std::string_view extensionForImageType(std::optional<std::string_view> type) {
  static constexpr std::pair<std::string_view, std::string_view> kExtensions[] = {
      {"JPEG", "jpg"}, {"PNG", "png"},   {"GIF", "gif"},   {"TIFF", "tif"},
      {"BMP", "bmp"},  {"HEIC", "heic"}, {"WEBP", "webp"}, {"MOVIE", "mov"},
  };
  for (const auto& [name, extension] : kExtensions) {
    if (type && *type == name) return extension;
  }
  return {};
}

bool hasExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && dot + 1 < name.size();
}

}  // namespace

PhotoDownloader::PhotoDownloader(const RemoteComputer& peer, Errors errors, const std::atomic<bool>* abandon)
    : peer_(peer), errors_(errors), abandon_(abandon) {}

std::optional<uint64_t> PhotoDownloader::fileSystemFreeBytes(const std::string& path, Error* error) {
  struct statvfs fs;
  if (::statvfs(path.c_str(), &fs) != 0) {
    const int saved = errno;
    loomkit::setUnixError(error, saved,
                          strprintf("statvfs(%s): %s", path.c_str(), loomkit::systemErrorText(saved).c_str()));
    return std::nullopt;
  }
  return static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
}

std::optional<PhotoDownloader::SpaceBudget> PhotoDownloader::checkFreeSpace(const FreeBytes& freeBytes,
                                                                            const std::string& folder,
                                                                            uint64_t minFreeDiskSpaceGB,
                                                                            Error* error) const {
  std::optional<uint64_t> free = freeBytes(folder, error);
  if (!free) return std::nullopt;
  const uint64_t minimum =
      minFreeDiskSpaceGB > UINT64_MAX / kBytesPerGB ? UINT64_MAX : minFreeDiskSpaceGB * kBytesPerGB;
  if (*free < minimum) {
    loomkit::setError(
        error, errors_.domain, errors_.freeSpace,
        strprintf("Free disk space is below the minimum %luGB", static_cast<unsigned long>(minFreeDiskSpaceGB)));
    return std::nullopt;
  }
  LOG_TRACE("%llu free bytes is greater than %llu-byte minimum", static_cast<unsigned long long>(*free),
            static_cast<unsigned long long>(minimum));
  return SpaceBudget{*free - minimum, minFreeDiskSpaceGB};
}

bool PhotoDownloader::makePrivateFolders(const std::string& path, Error* error) {
  std::string partial;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    partial = path.substr(0, slash);
    start = slash + 1;
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      const int saved = errno;
      return loomkit::setUnixError(
          error, saved, strprintf("mkdir(%s): %s", partial.c_str(), loomkit::systemErrorText(saved).c_str()));
    }
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return loomkit::setUnixError(error, ENOTDIR, strprintf("%s is not a folder", path.c_str()));
  }
  return true;
}

std::string PhotoDownloader::defaultDownloadRoot() { return ApplicationSupport::path() + "/Data.noindex/incoming"; }

std::optional<std::string> PhotoDownloader::makeDownloadFolder(const std::string& root, std::string_view prefix,
                                                               const std::function<bool(const std::string&)>& isStale,
                                                               Error* error) {
  if (!makePrivateFolders(root, error)) return std::nullopt;
  ::chmod(root.c_str(), 0700);
  if (DIR* dir = ::opendir(root.c_str())) {
    std::vector<std::string> stale;
    while (struct dirent* entry = ::readdir(dir)) {
      if (!std::string_view(entry->d_name).starts_with(prefix)) continue;
      std::string path = root + "/" + entry->d_name;
      if (!isStale || isStale(path)) stale.push_back(std::move(path));
    }
    ::closedir(dir);
    for (const std::string& path : stale) {
      LOG_INFO("removing the unfinished downloads %s", path.c_str());
      removeDownloadFolder(path);
    }
  }
  std::string pattern = root + "/" + std::string(prefix) + "XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    const int saved = errno;
    loomkit::setUnixError(error, saved,
                          strprintf("mkdtemp(%s): %s", pattern.c_str(), loomkit::systemErrorText(saved).c_str()));
    return std::nullopt;
  }
  return pattern;
}

void PhotoDownloader::removeDownloadFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) LOG_ERROR("error deleting %s: %s", path.c_str(), ec.message().c_str());
}

PhotoDownloader::Destination PhotoDownloader::destinationFor(const std::string& root, const Photo& photo,
                                                             const AlbumData::RollMap& rolls) {
  const std::string sha1(photo.originalSHA1().value_or(""));
  Destination where{root, root, {}};
  const uint64_t rollId = photo.rollId();
  if (rollId <= static_cast<uint64_t>(INT32_MAX)) {
    auto roll = rolls.find(static_cast<int32_t>(rollId));
    if (roll != rolls.end()) {
      const std::string fallback = strprintf("Roll %d", roll->second.iPhotoId());
      where.folder += "/" + loomkit::SafeFileName::component(roll->second.name().value_or(""), fallback);
    }
  }
  where.fileName =
      loomkit::SafeFileName::component(loomkit::FileSystem::lastPathComponent(photo.originalPath().value_or("")), sha1);
  // photolib knows a photo by its extension: a name without one gets the photo's type's.
  if (!hasExtension(where.fileName)) {
    if (std::string_view extension = extensionForImageType(photo.imageType()); !extension.empty()) {
      where.fileName += "." + std::string(extension);
    }
  }
  return where;
}

std::string PhotoDownloader::uniquePath(const std::string& path) {
  if (!pathExists(path)) return path;
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // The extension: the last dot and the word characters after it, to the end.
  size_t extension = path.size();
  size_t dot = path.rfind('.');
  if (dot != std::string::npos && dot > nameStart && dot + 1 < path.size() &&
      std::all_of(path.begin() + static_cast<long>(dot) + 1, path.end(),
                  [](unsigned char c) { return std::isalnum(c) || c == '_'; })) {
    extension = dot;
  }
  const std::string stem = path.substr(0, extension);
  const std::string suffix = path.substr(extension);
  for (unsigned long n = 2;; ++n) {
    std::string candidate = strprintf("%s_%lu%s", stem.c_str(), n, suffix.c_str());
    if (!pathExists(candidate)) return candidate;
  }
}

std::optional<std::string> PhotoDownloader::peerPassword() const {
  Error keychainError;
  std::optional<std::string> password = IQVKeyChain::passwordForUUID(peer_.uuid(), &keychainError);
  if (!password && !keychainError.is(PasswordStore::errorDomain(), PasswordStore::kNotFoundCode)) {
    LOG_ERROR("error reading password for %s: %s", peer_.computerName().c_str(), keychainError.description().c_str());
  }
  return password;
}

std::optional<std::string> PhotoDownloader::downloadOnce(const Photo& photo, const Destination& destination,
                                                         const SpaceBudget& budget, Error* error) const {
  const std::string sha1(photo.originalSHA1().value_or(""));
  if (!peer_.netService()) {
    loomkit::setError(error, errors_.domain, errors_.serviceGone, "The Fotello service went away");
    return std::nullopt;
  }
  if (!loomkit::SHA1Hash::isDigestText(sha1)) {
    // A digest becomes a request path and may become a name.
    loomkit::setError(error, errors_.domain, errors_.digestMismatch,
                      strprintf("%s has no valid original digest", photo.description().c_str()));
    return std::nullopt;
  }

  const IQVData::Headers headers = IQVData::requestHeadersWithPassword(peerPassword());
  Destination where = destination;
  std::optional<Error> lastRequestError;
  for (const std::string& url : IQVData::urlsForRemoteComputer(peer_, strprintf("/photos/%s/fullsize", sha1.c_str()))) {
    std::string path;
    Error transportFailure;
    switch (downloadFrom(url, headers, where, photo, sha1, budget, &path, &transportFailure, error)) {
      case Outcome::kFailed: return std::nullopt;
      case Outcome::kNoAnswer:
        LOG_WARN("%s failed: %s", url.c_str(), transportFailure.description().c_str());
        lastRequestError = transportFailure;
        continue;
      case Outcome::kWritten: return path;
    }
  }
  if (lastRequestError) {
    loomkit::passError(error, *lastRequestError);
  } else {
    loomkit::setError(error, errors_.domain, errors_.serviceGone, "The Fotello service went away");
  }
  return std::nullopt;
}

PhotoDownloader::Outcome PhotoDownloader::downloadFrom(const std::string& url, const IQVData::Headers& headers,
                                                       Destination& where, const Photo& photo, const std::string& sha1,
                                                       const SpaceBudget& budget, std::string* writtenPath,
                                                       Error* transportFailure, Error* error) const {
  std::shared_ptr<loomkit::URLConnection> request =
      loomkit::HTTPConnectionFactory::theFactory().newHTTPConnectionToURL(url, "GET");
  for (const auto& [name, value] : headers) request->setRequestHeader(value, name);

  // The folder and the file are made only for an answer worth keeping; the file is claimed with
  // O_EXCL so that nothing already there is ever written through.
  struct stat st;
  if (where.folder != where.root && ::lstat(where.folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    where.folder = uniquePath(where.folder);
  }
  if (!makePrivateFolders(where.folder, error)) return Outcome::kFailed;
  PartialFile file(uniquePath(where.folder + "/" + where.fileName));
  const std::string& path = file.path();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int saved = errno;
    loomkit::setUnixError(error, saved,
                          strprintf("open(%s): %s", path.c_str(), loomkit::systemErrorText(saved).c_str()));
    file.keep();  // not ours
    return Outcome::kFailed;
  }
  uint64_t limit = budget.aboveMinimum;
  if (photo.originalFileSize() > 0) limit = std::min(limit, photo.originalFileSize());
  std::optional<StreamedPhotoDigest> streamed;
  if (photo.originalFileSize() > 0) streamed.emplace(photo.originalFileSize());
  BoundedFileOutput out(fd, limit, streamed ? &streamed->output() : nullptr, errors_.domain, abandon_);
  uint64_t bytesWritten = 0;
  const bool answered = request->executeRequestWritingBodyTo(out, bytesWritten, transportFailure);
  const int closeErrno = ::close(fd) == 0 ? 0 : errno;
  std::optional<std::string> digest;
  if (streamed) digest = streamed->finish();

  if (out.abandoned()) {
    loomkit::setError(error, errors_.domain, errors_.abandoned, "the download was abandoned");
    return Outcome::kFailed;
  }
  if (out.exceeded()) {
    if (limit == budget.aboveMinimum) {
      loomkit::setError(error, errors_.domain, errors_.freeSpace,
                        strprintf("Free disk space is below the minimum %luGB",
                                  static_cast<unsigned long>(budget.minFreeDiskSpaceGB)));
    } else {
      loomkit::setError(error, errors_.domain, errors_.digestMismatch,
                        strprintf("%s from %s is longer than the %llu bytes announced", where.fileName.c_str(),
                                  url.c_str(), static_cast<unsigned long long>(limit)));
    }
    return Outcome::kFailed;
  }
  if (!answered) return Outcome::kNoAnswer;
  if (const int code = request->responseCode(); code != 200) {
    loomkit::setError(error, IQVData::httpErrorDomain(), code, strprintf("HTTP error %d", code));
    return Outcome::kFailed;
  }
  if (closeErrno != 0) {
    loomkit::setUnixError(error, closeErrno,
                          strprintf("close(%s): %s", path.c_str(), loomkit::systemErrorText(closeErrno).c_str()));
    return Outcome::kFailed;
  }
  // Only a file whose bytes are the announced photo counts. The digest taken on the way settles it
  // when it matches; otherwise the file is read again, as it lies on disk.
  Error hashError;
  if (!digest || *digest != sha1) digest = loomkit::SHA1Hash::hashPhoto(path, &hashError);
  if (!digest) {
    loomkit::passError(error, hashError);
    return Outcome::kFailed;
  }
  if (*digest != sha1) {
    loomkit::setError(error, errors_.domain, errors_.digestMismatch,
                      strprintf("%s from %s has the digest %s instead of %s", where.fileName.c_str(), url.c_str(),
                                digest->c_str(), sha1.c_str()));
    return Outcome::kFailed;
  }
  if (!photo.applyOriginalMTimeToFile(path, error)) return Outcome::kFailed;
  ::chmod(path.c_str(), 0644);
  LOG_TRACE("wrote %llu bytes to %s", static_cast<unsigned long long>(bytesWritten), path.c_str());
  file.keep();
  *writtenPath = path;
  return Outcome::kWritten;
}

}  // namespace fotello
