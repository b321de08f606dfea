#include "sync/AutoPhotoRetriever.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "catalog/ApplicationSupport.h"
#include "catalog/ReceivedDatFile.h"
#include "loomkit/crypto/SHA1Hash.h"
#include "loomkit/http/HTTPConnectionFactory.h"
#include "loomkit/io/FDOutputStream.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/io/PipeStream.h"
#include "loomkit/io/SafeFileName.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "protocol/AgentMissingPhotoFinder.h"
#include "protocol/IPhotoRelauncher.h"
#include "protocol/IQVData.h"
#include "protocol/IQVKeyChain.h"
#include "protocol/PhotolibApplication.h"

namespace fotello {

using loomkit::Error;
using loomkit::strprintf;

namespace {

constexpr const char* kDownloadFolderPrefix = "pass-";
constexpr const char* kImportErrorDomain = "MutableSyncComputerControllerErrorDomain";

[[noreturn]] void programmingError(const char* text) {
  LOG_ERROR("%s", text);
  std::abort();
}

std::optional<uint64_t> statvfsFreeBytes(const std::string& path, Error* error) {
  struct statvfs fs;
  if (::statvfs(path.c_str(), &fs) != 0) {
    const int saved = errno;
    loomkit::setUnixError(error, saved, strprintf("statvfs(%s): %s", path.c_str(), loomkit::systemErrorText(saved).c_str()));
    return std::nullopt;
  }
  return static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
}

// Makes each missing folder of path with mode 0700; an existing one must be a folder.
bool makePrivateFolders(const std::string& path, Error* error) {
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
      return loomkit::setUnixError(error, saved,
                                   strprintf("mkdir(%s): %s", partial.c_str(), loomkit::systemErrorText(saved).c_str()));
    }
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return loomkit::setUnixError(error, ENOTDIR, strprintf("%s is not a folder", path.c_str()));
  }
  return true;
}

// The download's file: refuses the bytes beyond a bound (what the free-space minimum leaves, and
// the size the peer announced), so that no answer can fill the disk or run on without end. Every
// byte the file takes also goes to copy, when given.
class BoundedFileOutput final : public loomkit::OutputStream {
 public:
  BoundedFileOutput(int fd, uint64_t limit, loomkit::OutputStream* copy)
      : out_(fd), limit_(limit), copy_(copy) {}
  int64_t write(const void* bytes, uint64_t length, Error* error) override {
    if (length > limit_ - out_.bytesWritten()) {
      exceeded_ = true;
      (void)loomkit::setError(error, AutoPhotoRetriever::errorDomain(), 0, "the download exceeds its bound");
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

 private:
  loomkit::FDOutputStream out_;
  const uint64_t limit_;
  loomkit::OutputStream* const copy_;
  bool exceeded_ = false;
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

bool hasExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && dot + 1 < name.size();
}

std::string lastPathComponent(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

AutoPhotoRetriever::AutoPhotoRetriever(const PhotoRetrieverRequest& request)
    : AutoPhotoRetriever(request, Environment()) {}

AutoPhotoRetriever::AutoPhotoRetriever(const PhotoRetrieverRequest& request, Environment environment)
    : localIPhotoLibraryPath_(request.localIPhotoLibraryPath),
      localAlbumData_(request.localAlbumData),
      asc_(std::make_shared<AutoSyncComputer>(request.computer)),
      savedComputer_(request.savedComputer),
      appConfig_(request.appConfig),
      delegate_(request.delegate),
      mainThreadCalls_(request.mainThreadCalls ? request.mainThreadCalls : &ownMainThreadCalls_),
      environment_(std::move(environment)),
      backOff_(PhotoBackOff::pathForIPhotoLibraryPath(request.localIPhotoLibraryPath)),
      retrievalLog_(environment_.retrievalLogPath.empty() ? RetrievalLog::defaultPath()
                                                          : environment_.retrievalLogPath) {
  if (!environment_.now) environment_.now = [] { return std::time(nullptr); };
  if (!environment_.freeBytes) environment_.freeBytes = statvfsFreeBytes;
  if (!environment_.sleep) {
    environment_.sleep = [](std::chrono::duration<double> d) { std::this_thread::sleep_for(d); };
  }
  if (!environment_.application) {
    ownApplication_ = std::make_unique<PhotolibApplication>();
    environment_.application = ownApplication_.get();
  }
  if (!environment_.source) environment_.source = &PeerDataSource::peerRequestSource();
  downloadRoot_ = environment_.downloadRoot.empty() ? defaultDownloadRoot() : environment_.downloadRoot;
}

AutoPhotoRetriever::~AutoPhotoRetriever() {
  // The pull loop cleans up after every pass; this only catches a pass that ended early.
  if (!tempDir_.empty() && pathExists(tempDir_)) cleanUp();
}

PhotoRetrieverFactory AutoPhotoRetriever::factory() {
  return [](const PhotoRetrieverRequest& request) -> std::unique_ptr<PhotoRetriever> {
    return std::make_unique<AutoPhotoRetriever>(request);
  };
}

std::string AutoPhotoRetriever::defaultDownloadRoot() {
  return ApplicationSupport::path() + "/Data.noindex/incoming";
}

bool AutoPhotoRetriever::initialize(Error* error) {
  // Again after a failure: start over with a new folder.
  cleanUp();
  tempDir_.clear();
  initialized_ = false;
  index_ = 0;
  pulledPhotosByPath_.clear();
  sortedWantedRemotePhotos_.clear();
  if (!makePrivateFolders(downloadRoot_, error)) return false;
  ::chmod(downloadRoot_.c_str(), 0700);

  // Only the agent's pull loop downloads here, one pass at a time under the agent's single-instance
  // lock: any other download folder was left by a pass that never finished (the agent was killed).
  if (DIR* dir = ::opendir(downloadRoot_.c_str())) {
    std::vector<std::string> stale;
    while (struct dirent* entry = ::readdir(dir)) {
      if (std::string_view(entry->d_name).starts_with(kDownloadFolderPrefix)) stale.push_back(entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : stale) {
      const std::string path = downloadRoot_ + "/" + name;
      LOG_INFO("removing the unfinished downloads %s", path.c_str());
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
      if (ec) LOG_ERROR("error deleting %s: %s", path.c_str(), ec.message().c_str());
    }
  }

  std::string pattern = downloadRoot_ + "/" + kDownloadFolderPrefix + "XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    const int saved = errno;
    return loomkit::setUnixError(error, saved,
                                 strprintf("mkdtemp(%s): %s", pattern.c_str(), loomkit::systemErrorText(saved).c_str()));
  }
  tempDir_ = pattern;

  AgentMissingPhotoFinder finder(localIPhotoLibraryPath_, asc_, savedComputer_, *environment_.source);
  std::optional<MissingPhotoFinder::PhotoList> wanted = finder.sortedWantedRemotePhotos(error);
  if (!wanted) return false;

  // Photos that failed before wait out their back-off; the others keep their order.
  nextRetryTime_.reset();
  const std::time_t now = environment_.now();
  Error backOffError;
  if (!backOff_.load(now, &backOffError)) {
    LOG_ERROR("error reading %s: %s", backOff_.path().c_str(), backOffError.description().c_str());
  }
  uint64_t waiting = 0;
  std::erase_if(*wanted, [&](const Photo* photo) {
    std::optional<std::time_t> until = backOff_.waitingUntil(photo->originalSHA1().value_or(""), now);
    if (!until) return false;
    ++waiting;
    nextRetryTime_ = nextRetryTime_ ? std::min(*nextRetryTime_, *until) : *until;
    return true;
  });
  if (waiting > 0) {
    LOG_INFO("%llu photo%s of %s wait%s to be tried again", static_cast<unsigned long long>(waiting),
             loomkit::pluralSuffix(static_cast<long long>(waiting)), asc_->computerName().c_str(),
             waiting == 1 ? "s" : "");
  }
  sortedWantedRemotePhotos_ = std::move(*wanted);
  remoteAlbumData_ = finder.remoteAlbumData();
  rollsByIPhotoId_ = finder.rollsByIPhotoId();
  initialized_ = true;
  return true;
}

bool AutoPhotoRetriever::hasRemainingItems() const {
  if (!initialized_) programmingError("must call initialize first");
  return index_ < sortedWantedRemotePhotos_.size();
}

bool AutoPhotoRetriever::pullNextItem(Error* error) {
  if (!initialized_) programmingError("must call initialize first");
  if (index_ >= sortedWantedRemotePhotos_.size()) programmingError("index must be less than count");

  std::optional<uint64_t> freeBytes = environment_.freeBytes(tempDir_, error);
  if (!freeBytes) return false;
  const uint64_t minimum =
      minFreeDiskSpaceGB_ > UINT64_MAX / kBytesPerGB ? UINT64_MAX : minFreeDiskSpaceGB_ * kBytesPerGB;
  if (*freeBytes < minimum) {
    return loomkit::setError(error, errorDomain(), kFreeSpaceCode,
                             strprintf("Free disk space is below the minimum %luGB",
                                       static_cast<unsigned long>(minFreeDiskSpaceGB_)));
  }
  LOG_TRACE("%llu free bytes is greater than %llu-byte minimum", static_cast<unsigned long long>(*freeBytes),
            static_cast<unsigned long long>(minimum));
  spaceAboveMinimum_ = *freeBytes - minimum;

  const Photo& photo = *sortedWantedRemotePhotos_[index_];
  double delay = 0.5;
  Error failure;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    LOG_DEBUG("pulling photo %ld of %ld", static_cast<long>(index_), static_cast<long>(sortedWantedRemotePhotos_.size()));
    failure = Error();
    if (copyPhoto(photo, &failure)) {
      ++index_;
      return true;
    }
    if (attempt == kMaxAttempts || failure.is(errorDomain(), kFreeSpaceCode)) break;
    LOG_WARN("failed to pull %s (retrying): %s", photo.description().c_str(), failure.description().c_str());
    delay = std::min(delay * 2, 60.0);
    environment_.sleep(std::chrono::duration<double>(delay));
  }
  return loomkit::passError(error, failure);
}

bool AutoPhotoRetriever::setAsideFailedItem(const Error& failure, bool* firstOfStreak) {
  if (!initialized_) programmingError("must call initialize first");
  if (index_ >= sortedWantedRemotePhotos_.size()) return false;
  // The peer answered, but not with this photo: the other photos may still come.
  // A 4xx answer (but 403, which refuses us every photo) is about the request, so about this photo;
  // a 5xx one is the peer's own trouble and ends the pass.
  const bool photoAlone = (failure.domain() == IQVData::httpErrorDomain() && failure.code() >= 400 &&
                           failure.code() < 500 && failure.code() != 403) ||
                          failure.is(errorDomain(), kDigestMismatchCode);
  if (!photoAlone) return false;
  const Photo& photo = *sortedWantedRemotePhotos_[index_];
  const std::time_t now = environment_.now();
  const std::string_view sha1 = photo.originalSHA1().value_or("");
  const uint32_t failures = backOff_.recordFailure(sha1, now);
  const std::optional<std::time_t> until = backOff_.waitingUntil(sha1, now);
  if (until) nextRetryTime_ = nextRetryTime_ ? std::min(*nextRetryTime_, *until) : *until;
  LOG_ERROR("setting %s of %s aside for %lld s (failure %u in a row): %s", photo.description().c_str(),
            asc_->computerName().c_str(), static_cast<long long>(until ? *until - now : 0), failures,
            failure.description().c_str());
  if (firstOfStreak) *firstOfStreak = failures <= 1;
  ++index_;
  return true;
}

std::optional<std::string> AutoPhotoRetriever::peerPassword() const {
  Error keychainError;
  std::optional<std::string> password = IQVKeyChain::passwordForUUID(asc_->uuid(), &keychainError);
  if (!password && !keychainError.is(PasswordStore::errorDomain(), PasswordStore::kNotFoundCode)) {
    LOG_ERROR("error reading password for %s: %s", asc_->computerName().c_str(), keychainError.description().c_str());
  }
  return password;
}

AutoPhotoRetriever::Destination AutoPhotoRetriever::destinationFor(const Photo& photo, const std::string& sha1) const {
  // A folder per known roll, names reduced to one safe component each.
  Destination where{tempDir_, {}};
  const uint64_t rollId = photo.rollId();
  if (rollId <= static_cast<uint64_t>(INT32_MAX)) {
    auto roll = rollsByIPhotoId_.find(static_cast<int32_t>(rollId));
    if (roll != rollsByIPhotoId_.end()) {
      const std::string fallback = strprintf("Roll %d", roll->second.iPhotoId());
      where.folder += "/" + loomkit::SafeFileName::component(roll->second.name().value_or(""), fallback);
    }
  }
  where.fileName = loomkit::SafeFileName::component(lastPathComponent(photo.originalPath().value_or("")), sha1);
  // photolib knows a photo by its extension: a name without one gets the photo's type's.
  if (!hasExtension(where.fileName)) {
    if (std::string_view extension = extensionForImageType(photo.imageType()); !extension.empty()) {
      where.fileName += "." + std::string(extension);
    }
  }
  return where;
}

bool AutoPhotoRetriever::copyPhoto(const Photo& photo, Error* error) {
  const std::string sha1(photo.originalSHA1().value_or(""));
  const std::string originalName = lastPathComponent(photo.originalPath().value_or(""));
  LOG_DEBUG("pulling photo %s (sha1 %s) from %s", originalName.c_str(), sha1.c_str(), asc_->description().c_str());
  if (!asc_->netService()) {
    return loomkit::setError(error, errorDomain(), kServiceGoneCode, "The Fotello service went away");
  }
  if (!loomkit::SHA1Hash::isDigestText(sha1)) {
    // The wanted list holds none of these; a digest becomes a request path and may become a name.
    return loomkit::setError(error, errorDomain(), kDigestMismatchCode,
                             strprintf("%s has no valid original digest", photo.description().c_str()));
  }

  const IQVData::Headers headers = IQVData::requestHeadersWithPassword(peerPassword());
  Destination where = destinationFor(photo, sha1);
  std::optional<Error> lastRequestError;
  for (const std::string& url : IQVData::urlsForRemoteComputer(*asc_, strprintf("/photos/%s/fullsize", sha1.c_str()))) {
    std::string path;
    Error transportFailure;
    switch (downloadTo(url, headers, where, photo, sha1, &path, &transportFailure, error)) {
      case Download::kFailed:
        return false;
      case Download::kNoAnswer:
        LOG_WARN("%s failed: %s", url.c_str(), transportFailure.description().c_str());
        lastRequestError = transportFailure;
        continue;
      case Download::kPulled:
        break;
    }
    pulledPhotosByPath_[path] = &photo;
    if (delegate_) {
      const uint64_t index = index_;
      const uint64_t total = sortedWantedRemotePhotos_.size();
      // Dropped once the pull thread stops: the photo is pulled all the same.
      mainThreadCalls_->performAndWait([&] { delegate_->autoPhotoRetrieverPulled(index, total, *asc_); });
    }
    return true;
  }
  if (lastRequestError) return loomkit::passError(error, *lastRequestError);
  return loomkit::setError(error, errorDomain(), kServiceGoneCode, "The Fotello service went away");
}

AutoPhotoRetriever::Download AutoPhotoRetriever::downloadTo(const std::string& url, const IQVData::Headers& headers,
                                                            Destination& where, const Photo& photo,
                                                            const std::string& sha1, std::string* pulledPath,
                                                            Error* transportFailure, Error* error) {
  std::shared_ptr<loomkit::URLConnection> request =
      loomkit::HTTPConnectionFactory::theFactory().newHTTPConnectionToURL(url, "GET");
  for (const auto& [name, value] : headers) request->setRequestHeader(value, name);

  // The folder and the file are made only for an answer worth keeping; the file is claimed with
  // O_EXCL so that nothing already there is ever written through.
  struct stat st;
  if (where.folder != tempDir_ && ::lstat(where.folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    where.folder = uniquePath(where.folder);
  }
  if (!makePrivateFolders(where.folder, error)) return Download::kFailed;
  PartialFile file(uniquePath(where.folder + "/" + where.fileName));
  const std::string& path = file.path();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int saved = errno;
    loomkit::setUnixError(error, saved, strprintf("open(%s): %s", path.c_str(), loomkit::systemErrorText(saved).c_str()));
    file.keep();  // not ours
    return Download::kFailed;
  }
  uint64_t limit = spaceAboveMinimum_;
  if (photo.originalFileSize() > 0) limit = std::min(limit, photo.originalFileSize());
  std::optional<StreamedPhotoDigest> streamed;
  if (photo.originalFileSize() > 0) streamed.emplace(photo.originalFileSize());
  BoundedFileOutput out(fd, limit, streamed ? &streamed->output() : nullptr);
  uint64_t bytesWritten = 0;
  const bool answered = request->executeRequestWritingBodyTo(out, bytesWritten, transportFailure);
  const int closeErrno = ::close(fd) == 0 ? 0 : errno;
  std::optional<std::string> digest;
  if (streamed) digest = streamed->finish();

  if (out.exceeded()) {
    if (limit == spaceAboveMinimum_) {
      loomkit::setError(error, errorDomain(), kFreeSpaceCode,
                        strprintf("Free disk space is below the minimum %luGB", static_cast<unsigned long>(minFreeDiskSpaceGB_)));
    } else {
      loomkit::setError(error, errorDomain(), kDigestMismatchCode,
                        strprintf("%s from %s is longer than the %llu bytes announced", where.fileName.c_str(), url.c_str(),
                                  static_cast<unsigned long long>(limit)));
    }
    return Download::kFailed;
  }
  if (!answered) return Download::kNoAnswer;
  if (const int code = request->responseCode(); code != 200) {
    loomkit::setError(error, IQVData::httpErrorDomain(), code, strprintf("HTTP error %d", code));
    return Download::kFailed;
  }
  if (closeErrno != 0) {
    loomkit::setUnixError(error, closeErrno,
                          strprintf("close(%s): %s", path.c_str(), loomkit::systemErrorText(closeErrno).c_str()));
    return Download::kFailed;
  }
  // Only a file whose bytes are the announced photo counts as pulled. The digest taken on the way
  // settles it when it matches; otherwise the file is read again, as it lies on disk.
  Error hashError;
  if (!digest || *digest != sha1) digest = loomkit::SHA1Hash::hashPhoto(path, &hashError);
  if (!digest) {
    loomkit::passError(error, hashError);
    return Download::kFailed;
  }
  if (*digest != sha1) {
    loomkit::setError(error, errorDomain(), kDigestMismatchCode,
                      strprintf("%s from %s has the digest %s instead of %s", where.fileName.c_str(), url.c_str(),
                                digest->c_str(), sha1.c_str()));
    return Download::kFailed;
  }
  if (!photo.applyOriginalMTimeToFile(path, error)) return Download::kFailed;
  ::chmod(path.c_str(), 0644);
  LOG_TRACE("wrote %llu bytes to %s", static_cast<unsigned long long>(bytesWritten), path.c_str());
  file.keep();
  *pulledPath = path;
  return Download::kPulled;
}

std::string AutoPhotoRetriever::uniquePath(const std::string& path) {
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

bool AutoPhotoRetriever::importItemsIntoIPhoto(Error* error) {
  importError_.reset();
  itemsImportedCount_ = 0;
  if (!mainThreadCalls_->performAndWait([this] { importOnMainThread(); })) {
    return loomkit::setError(error, errorDomain(), kImportCancelledCode, "The import was cancelled");
  }
  if (importError_) return loomkit::passError(error, *importError_);
  return true;
}

void AutoPhotoRetriever::importOnMainThread() {
  if (pulledPhotosByPath_.empty()) return;
  IPhotoRelauncher relauncher(localIPhotoLibraryPath_, *environment_.application);
  Error relaunchError;
  if (!relauncher.relaunchIfNecessary(&relaunchError)) {
    importError_ = relaunchError;
    LOG_ERROR("error relaunching iPhoto to use %s", localIPhotoLibraryPath_.c_str());
    return;
  }
  LOG_DEBUG("script: import %s", tempDir_.c_str());
  Error scriptError;
  std::vector<std::string> notImported;
  // The download folder goes anyway (cleanUp), so the files may be moved into the library.
  if (!environment_.application->importFolder(tempDir_, true, &notImported, &scriptError)) {
    Error failure;
    loomkit::setError(&failure, kImportErrorDomain, -1,
                      strprintf("failed to import photos via AppleScript: error %lld: %s",
                                static_cast<long long>(scriptError.code()), scriptError.description().c_str()));
    importError_ = failure;
    return;
  }
  const std::set<std::string> left(notImported.begin(), notImported.end());

  ReceivedDatFile received(localIPhotoLibraryPath_);
  Error folderError;
  if (!loomkit::FileSystem::ensureParentPathExistsForPath(received.datFilePath(), &folderError)) {
    LOG_ERROR("error appending sha1 to received data file: %s", folderError.description().c_str());
  }
  const std::time_t now = std::time(nullptr);
  std::vector<std::string> newlyRefused;
  for (const auto& [path, photo] : pulledPhotosByPath_) {
    const std::string_view sha1 = photo->originalSHA1().value_or("");
    if (left.count(path)) {
      // Not in the library: not received either, so it stays wanted once its back-off ends.
      const uint32_t failures = backOff_.recordFailure(sha1, environment_.now());
      LOG_ERROR("the photo application did not take %s (%s) from %s", lastPathComponent(path).c_str(),
                photo->description().c_str(), asc_->computerName().c_str());
      if (failures <= 1) newlyRefused.push_back(lastPathComponent(path));
      continue;
    }
    backOff_.recordSuccess(sha1);
    retrievalLog_.append(RetrievalLog::retrievalLine(now, asc_->computerName(), std::string(photo->originalPath().value_or(""))));
    Error appendError;
    if (!received.appendSHA1(sha1, &appendError)) {
      LOG_ERROR("error appending sha1 to received data file: %s", appendError.description().c_str());
    }
    ++itemsImportedCount_;
  }
  if (!newlyRefused.empty()) {
    std::string names;
    for (size_t i = 0; i < newlyRefused.size() && i < 5; ++i) names += (i ? ", " : "") + newlyRefused[i];
    if (newlyRefused.size() > 5) names += ", ...";
    Error failure;
    loomkit::setError(&failure, kImportErrorDomain, -2,
                      strprintf("photolib did not take %zu photo%s: %s", newlyRefused.size(),
                                loomkit::pluralSuffix(static_cast<long long>(newlyRefused.size())), names.c_str()));
    importError_ = failure;
  }
}

void AutoPhotoRetriever::cleanUp() {
  if (tempDir_.empty() || !pathExists(tempDir_)) return;
  LOG_DEBUG("deleting %s", tempDir_.c_str());
  std::error_code ec;
  std::filesystem::remove_all(tempDir_, ec);
  if (ec) LOG_ERROR("error deleting %s: %s", tempDir_.c_str(), ec.message().c_str());
}

}  // namespace fotello
