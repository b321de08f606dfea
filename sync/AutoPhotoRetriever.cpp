/*
 * Runs one pull pass against one automatic peer. initialize makes a fresh download folder and a
 * wanted list with photos still in back-off taken out. pullNextItem then downloads the photo at
 * index_ with retries, and setAsideFailedItem skips a photo whose failure concerns it alone.
 * importItemsIntoIPhoto hands the folder to the photo application on the main thread. Calls must
 * start with initialize (the others abort otherwise); pulls follow while hasRemainingItems, then
 * the import, then cleanUp. pulledPhotosByPath_ links each downloaded file to its Photo so the
 * import can record a success or a back-off failure per photo in backOff_.
 */
#include "sync/AutoPhotoRetriever.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <set>
#include <thread>
#include <vector>

#include "catalog/ReceivedDatFile.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "protocol/AgentMissingPhotoFinder.h"
#include "protocol/IPhotoRelauncher.h"
#include "protocol/IQVData.h"
#include "protocol/PhotolibApplication.h"

namespace fotello {

using loomkit::Error;

namespace {

// Name prefix of each pass's folder under the download root, handed to makeDownloadFolder.
constexpr const char* kDownloadFolderPrefix = "pass-";
// Domain the relauncher puts on import failures; the "not taken" error built in importOnMainThread
// uses it too.
constexpr const char* kImportErrorDomain = "MutableSyncComputerControllerErrorDomain";

// Reserved for calls made in the wrong order, not for runtime failures: it logs and aborts the
// process.
[[noreturn]] void programmingError(const char* text) {
  LOG_ERROR("%s", text);
  std::abort();
}

// lstat, so a dangling symlink at path still counts as existing; any failure of the call counts as
// absent.
bool pathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

AutoPhotoRetriever::AutoPhotoRetriever(const PhotoRetrieverRequest& request)
    : AutoPhotoRetriever(request, Environment()) {}

// Members initialize in declaration order, which is why retrievalLog_ may read environment_ and
// downloader_ may use *asc_: both are declared earlier.
AutoPhotoRetriever::AutoPhotoRetriever(const PhotoRetrieverRequest& request, Environment environment)
    : localIPhotoLibraryPath_(request.localIPhotoLibraryPath),
      localAlbumData_(request.localAlbumData),
      asc_(std::make_shared<AutoSyncComputer>(request.computer)),
      downloader_(*asc_, {errorDomain(), kFreeSpaceCode, kDigestMismatchCode, kServiceGoneCode}),
      savedComputer_(request.savedComputer),
      appConfig_(request.appConfig),
      delegate_(request.delegate),
      mainThreadCalls_(request.mainThreadCalls ? request.mainThreadCalls : &ownMainThreadCalls_),
      environment_(std::move(environment)),
      backOff_(PhotoBackOff::pathForIPhotoLibraryPath(request.localIPhotoLibraryPath)),
      retrievalLog_(environment_.retrievalLogPath.empty() ? RetrievalLog::defaultPath()
                                                          : environment_.retrievalLogPath) {
  // Each empty Environment member gets the product default here, so later code calls them without
  // checking.
  if (!environment_.now) environment_.now = [] { return std::time(nullptr); };
  if (!environment_.freeBytes) environment_.freeBytes = PhotoDownloader::fileSystemFreeBytes;
  if (!environment_.sleep) {
    environment_.sleep = [](std::chrono::duration<double> d) { std::this_thread::sleep_for(d); };
  }
  // A default application is owned through ownApplication_ and lives as long as the retriever; an
  // injected one is only borrowed.
  if (!environment_.application) {
    ownApplication_ = std::make_unique<PhotolibApplication>();
    environment_.application = ownApplication_.get();
  }
  if (!environment_.source) environment_.source = &PeerDataSource::peerRequestSource();
  downloadRoot_ =
      environment_.downloadRoot.empty() ? PhotoDownloader::defaultDownloadRoot() : environment_.downloadRoot;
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

bool AutoPhotoRetriever::initialize(Error* error) {
  // Again after a failure: start over with a new folder.
  cleanUp();
  // With initialized_ false, a failure in any step below leaves the retriever unusable (the other
  // calls abort) until an initialize succeeds.
  tempDir_.clear();
  initialized_ = false;
  index_ = 0;
  pulledPhotosByPath_.clear();
  sortedWantedRemotePhotos_.clear();
  // Only the agent's pull loop downloads here, one pass at a time under the agent's single-instance
  // lock: any other download folder of a pass was left by one that never finished (the agent was
  // killed).
  std::optional<std::string> folder =
      PhotoDownloader::makeDownloadFolder(downloadRoot_, kDownloadFolderPrefix, nullptr, error);
  // makeDownloadFolder has set error; nothing else was touched.
  if (!folder) return false;
  tempDir_ = std::move(*folder);

  // The finder's catalog is needed below too: remoteAlbumData_ and rollsByIPhotoId_ are taken from
  // it after the list.
  AgentMissingPhotoFinder finder(localIPhotoLibraryPath_, asc_, savedComputer_, *environment_.source);
  std::optional<MissingPhotoFinder::PhotoList> wanted = finder.sortedWantedRemotePhotos(error);
  if (!wanted) return false;

  // Photos that failed before wait out their back-off; the others keep their order.
  nextRetryTime_.reset();
  // Read once, so the load and every waitingUntil below judge against the same instant.
  const std::time_t now = environment_.now();
  Error backOffError;
  // A back-off file that cannot be read is only logged; the pass goes on.
  if (!backOff_.load(now, &backOffError)) {
    LOG_ERROR("error reading %s: %s", backOff_.path().c_str(), backOffError.description().c_str());
  }
  uint64_t waiting = 0;
  // erase_if keeps the others' order. Each removed photo pulls nextRetryTime_ down to the earliest
  // back-off end: photos waiting until 100 and 40 leave 40.
  std::erase_if(*wanted, [&](const Photo* photo) {
    std::optional<std::time_t> until = backOff_.waitingUntil(photo->originalSHA1().value_or(""), now);
    if (!until) return false;
    ++waiting;
    nextRetryTime_ = nextRetryTime_ ? std::min(*nextRetryTime_, *until) : *until;
    return true;
  });
  // 1 logs "1 photo of X waits", 3 logs "3 photos of X wait".
  if (waiting > 0) {
    LOG_INFO("%llu photo%s of %s wait%s to be tried again", static_cast<unsigned long long>(waiting),
             loomkit::pluralSuffix(static_cast<long long>(waiting)), asc_->computerName().c_str(),
             waiting == 1 ? "s" : "");
  }
  sortedWantedRemotePhotos_ = std::move(*wanted);
  // Kept alive because sortedWantedRemotePhotos_ points into this catalog.
  remoteAlbumData_ = finder.remoteAlbumData();
  rollsByIPhotoId_ = finder.rollsByIPhotoId();
  // Set only after every step succeeded.
  initialized_ = true;
  return true;
}

bool AutoPhotoRetriever::hasRemainingItems() const {
  if (!initialized_) programmingError("must call initialize first");
  // index_ counts pulled and set-aside photos alike.
  return index_ < sortedWantedRemotePhotos_.size();
}

bool AutoPhotoRetriever::pullNextItem(Error* error) {
  if (!initialized_) programmingError("must call initialize first");
  // The caller must check hasRemainingItems first.
  if (index_ >= sortedWantedRemotePhotos_.size()) programmingError("index must be less than count");

  // Checked before each photo; budget_ then bounds how much copyPhoto's download may write.
  std::optional<PhotoDownloader::SpaceBudget> budget =
      downloader_.checkFreeSpace(environment_.freeBytes, tempDir_, minFreeDiskSpaceGB_, error);
  if (!budget) return false;
  budget_ = *budget;

  const Photo& photo = *sortedWantedRemotePhotos_[index_];
  // Doubled before each pause, giving 1, 2, 4 and 8 s between the five attempts; the 60 s cap is
  // not reached at kMaxAttempts 5.
  double delay = 0.5;
  Error failure;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    LOG_DEBUG("pulling photo %ld of %ld", static_cast<long>(index_),
              static_cast<long>(sortedWantedRemotePhotos_.size()));
    // Reset each time, so the error handed back is the last attempt's alone.
    failure = Error();
    if (copyPhoto(photo, &failure)) {
      // index_ moves only on success; after a failure it stays on the photo so setAsideFailedItem
      // can act on it.
      ++index_;
      return true;
    }
    // Low free space is not retried, since a pause will not help, and there is no pause after the
    // last attempt.
    if (attempt == kMaxAttempts || failure.is(errorDomain(), kFreeSpaceCode)) break;
    LOG_WARN("failed to pull %s (retrying): %s", photo.description().c_str(), failure.description().c_str());
    delay = std::min(delay * 2, 60.0);
    environment_.sleep(std::chrono::duration<double>(delay));
  }
  return loomkit::passError(error, failure);
}

// False when no photo is current or the failure ends the pass; firstOfStreak may be null.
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
  // recordFailure returns the failures in a row; waitingUntil then gives the end of the back-off
  // that was just recorded, if any.
  const uint32_t failures = backOff_.recordFailure(sha1, now);
  const std::optional<std::time_t> until = backOff_.waitingUntil(sha1, now);
  if (until) nextRetryTime_ = nextRetryTime_ ? std::min(*nextRetryTime_, *until) : *until;
  LOG_ERROR("setting %s of %s aside for %lld s (failure %u in a row): %s", photo.description().c_str(),
            asc_->computerName().c_str(), static_cast<long long>(until ? *until - now : 0), failures,
            failure.description().c_str());
  // True only on the first failure in a row, so the caller can report a streak once.
  if (firstOfStreak) *firstOfStreak = failures <= 1;
  // The skipped photo never enters pulledPhotosByPath_, so the import does not consider it.
  ++index_;
  return true;
}

bool AutoPhotoRetriever::copyPhoto(const Photo& photo, Error* error) {
  const std::string sha1(photo.originalSHA1().value_or(""));
  const std::string originalName = loomkit::FileSystem::lastPathComponent(photo.originalPath().value_or(""));
  LOG_DEBUG("pulling photo %s (sha1 %s) from %s", originalName.c_str(), sha1.c_str(), asc_->description().c_str());
  std::optional<std::string> path = downloader_.downloadOnce(
      photo, PhotoDownloader::destinationFor(tempDir_, photo, rollsByIPhotoId_), budget_, error);
  if (!path) return false;
  // Keyed by the destination path; the import matches the application's not-imported paths against
  // these keys.
  pulledPhotosByPath_[*path] = &photo;
  if (delegate_) {
    // index_ has not been incremented yet, so the first photo reports 0 of N.
    const uint64_t index = index_;
    const uint64_t total = sortedWantedRemotePhotos_.size();
    // Dropped once the pull thread stops: the photo is pulled all the same.
    mainThreadCalls_->performAndWait([&] { delegate_->autoPhotoRetrieverPulled(index, total, *asc_); });
  }
  return true;
}

std::string AutoPhotoRetriever::uniquePath(const std::string& path) { return PhotoDownloader::uniquePath(path); }

bool AutoPhotoRetriever::importItemsIntoIPhoto(Error* error) {
  // Reset so nothing from an earlier import shows through.
  importError_.reset();
  itemsImportedCount_ = 0;
  // False means the call was cancelled before it ran: importError_ and the count stay reset.
  if (!mainThreadCalls_->performAndWait([this] { importOnMainThread(); })) {
    return loomkit::setError(error, errorDomain(), kImportCancelledCode, "The import was cancelled");
  }
  // Whatever the main thread left in importError_ surfaces here, on the pull thread.
  if (importError_) return loomkit::passError(error, *importError_);
  return true;
}

void AutoPhotoRetriever::importOnMainThread() {
  // Nothing pulled: no relaunch, and the import succeeds with a count of 0.
  if (pulledPhotosByPath_.empty()) return;
  IPhotoRelauncher relauncher(localIPhotoLibraryPath_, *environment_.application);
  LOG_DEBUG("script: import %s", tempDir_.c_str());
  std::vector<std::string> notImported;
  // The download folder goes anyway (cleanUp), so the files may be moved into the library.
  Error importFailure;
  // On this failure nothing is recorded: no back-off, log line or digest.
  if (!relauncher.relaunchAndImportFolder(tempDir_, kImportErrorDomain, &notImported, &importFailure)) {
    importError_ = importFailure;
    return;
  }
  const std::set<std::string> left(notImported.begin(), notImported.end());

  ReceivedDatFile received(localIPhotoLibraryPath_);
  Error folderError;
  // Only logged; each append below reports its own failure.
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
      LOG_ERROR("the photo application did not take %s (%s) from %s",
                loomkit::FileSystem::lastPathComponent(path).c_str(), photo->description().c_str(),
                asc_->computerName().c_str());
      // Only a photo's first refusal in a row is named, so one refused again does not fail every
      // import: failures 1 is named, 2 only logged.
      if (failures <= 1) newlyRefused.push_back(loomkit::FileSystem::lastPathComponent(path));
      continue;
    }
    backOff_.recordSuccess(sha1);
    retrievalLog_.append(
        RetrievalLog::retrievalLine(now, asc_->computerName(), std::string(photo->originalPath().value_or(""))));
    Error appendError;
    if (!received.appendSHA1(sha1, &appendError)) {
      LOG_ERROR("error appending sha1 to received data file: %s", appendError.description().c_str());
    }
    ++itemsImportedCount_;
  }
  // Photos the application did take are still counted and recorded although the import returns
  // this error.
  if (!newlyRefused.empty()) {
    Error failure;
    loomkit::setError(&failure, kImportErrorDomain, -2, PhotolibApplication::notTakenText(newlyRefused));
    importError_ = failure;
  }
}

// A no-op before initialize or once the folder is gone; tempDir_ stays set, and the destructor's
// existence check then skips it.
void AutoPhotoRetriever::cleanUp() {
  if (tempDir_.empty() || !pathExists(tempDir_)) return;
  LOG_DEBUG("deleting %s", tempDir_.c_str());
  PhotoDownloader::removeDownloadFolder(tempDir_);
}

}  // namespace fotello
