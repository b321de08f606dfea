/*
 * Runs a manual import on a thread of its own. run() claims a fresh download folder, retrieveAll
 * downloads each photo in order with retries, and importIntoLibrary has the application import the
 * folder and records the digests of the photos it took. removeTempDirectory clears the folder
 * after every outcome. Each stage reports to the delegate through report(), which blocks the
 * thread until the main thread has run the call and returns false once the calls are cancelled.
 * abort() and the destructor set atomics that the loop checks before each attempt, and they wake
 * pause() through the condition variable under mutex_.
 */
#include "desktop/RemotePhotoRetriever.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "catalog/ReceivedDatFile.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "loomkit/shared/MutexLock.h"
#include "protocol/IPhotoRelauncher.h"
#include "protocol/PhotolibApplication.h"

namespace fotello {

using loomkit::Error;

namespace {

// The download folders of the runs under way in this process: a new run leaves them alone when it
// clears out the folders that runs killed with the program left behind.
class ActiveFolders {
 public:
  // A function-local static, built on first use and shared by every retriever in the process.
  static ActiveFolders& shared() {
    static ActiveFolders folders;
    return folders;
  }
  // After removal, later runs treat that path as stale if it is still on disk.
  void remove(const std::string& path) EXCLUDES(mutex_) {
    loomkit::MutexLock lock(mutex_);
    paths_.erase(path);
  }
  // Makes a new download folder in root, clearing out the stale ones, and adds it; one run at a
  // time, so that no run takes another's new folder for a stale one.
  std::optional<std::string> makeFolder(const std::string& root, Error* error) EXCLUDES(mutex_) {
    loomkit::MutexLock lock(mutex_);
    // A copy: the filter runs inside the call below, where the analysis cannot see the lock.
    const std::set<std::string> running = paths_;
    // The predicate tells makeDownloadFolder which existing folders it may clear: those not in
    // running.
    std::optional<std::string> folder = PhotoDownloader::makeDownloadFolder(
        root, RemotePhotoRetriever::kDownloadFolderPrefix,
        [&running](const std::string& path) { return running.count(path) == 0; }, error);
    // Added while the lock is still held, so the next run to start sees this folder as running.
    if (folder) paths_.insert(*folder);
    return folder;
  }

 private:
  loomkit::Mutex mutex_;
  std::set<std::string> paths_ GUARDED_BY(mutex_);
};

}  // namespace

RemotePhotoRetriever::RemotePhotoRetriever(RemotePhotoRetrieverDelegate& delegate, const AppConfig& appConfig,
                                           std::shared_ptr<const RemoteComputer> peer,
                                           std::vector<std::shared_ptr<RemotePhoto>> photos,
                                           AlbumData::RollMap rollsByIPhotoId, std::string iPhotoLibraryPath)
    : RemotePhotoRetriever(delegate, appConfig, std::move(peer), std::move(photos), std::move(rollsByIPhotoId),
                           std::move(iPhotoLibraryPath), Environment()) {}

RemotePhotoRetriever::RemotePhotoRetriever(RemotePhotoRetrieverDelegate& delegate, const AppConfig& appConfig,
                                           std::shared_ptr<const RemoteComputer> peer,
                                           std::vector<std::shared_ptr<RemotePhoto>> photos,
                                           AlbumData::RollMap rollsByIPhotoId, std::string iPhotoLibraryPath,
                                           Environment environment)
    : delegate_(delegate),
      appConfig_(appConfig),
      peer_(std::move(peer)),
      remotePhotos_(std::move(photos)),
      rollsByIPhotoId_(std::move(rollsByIPhotoId)),
      iPhotoLibraryPath_(std::move(iPhotoLibraryPath)),
      environment_(std::move(environment)),
      downloader_(*peer_, {errorDomain(), kFreeSpaceCode, kDigestMismatchCode, kServiceGoneCode, kAbandonedCode},
                  &abandoned_) {
  // Empty Environment members are filled with the defaults here, so later code calls them without
  // checking.
  if (!environment_.freeBytes) environment_.freeBytes = PhotoDownloader::fileSystemFreeBytes;
  if (!environment_.sleep) environment_.sleep = [this](std::chrono::duration<double> d) { pause(d); };
  if (!environment_.application) {
    // ownApplication_ keeps the default application alive for the retriever's life; an injected
    // application is not owned.
    ownApplication_ = std::make_unique<PhotolibApplication>();
    environment_.application = ownApplication_.get();
  }
  if (environment_.downloadRoot.empty()) environment_.downloadRoot = PhotoDownloader::defaultDownloadRoot();
}

RemotePhotoRetriever::~RemotePhotoRetriever() {
  // abandoned_ was handed to the downloader for the file under way; abortRequested_ stops the loop
  // before its next attempt.
  abandoned_.store(true, std::memory_order_release);
  abortRequested_.store(true, std::memory_order_release);
  {
    loomkit::MutexLock lock(mutex_);
    pauseEnds_.notify_all();
  }
  // Cancelled before the join, since a thread blocked in report() waits on the main thread, which
  // would itself be blocked in join.
  calls_.cancelAll();
  if (thread_.joinable()) thread_.join();
}

void RemotePhotoRetriever::start() {
  // A second start() while the thread exists is ignored.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    run();
    // Set only after run() returns, so a true finished() means no more reports or member writes
    // follow.
    finished_.store(true, std::memory_order_release);
  });
}

void RemotePhotoRetriever::abort() {
  abortRequested_.store(true, std::memory_order_release);
  loomkit::MutexLock lock(mutex_);
  pauseEnds_.notify_all();
}

void RemotePhotoRetriever::pause(std::chrono::duration<double> duration) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(duration);
  loomkit::MutexLock lock(mutex_);
  // Loops because the wait can wake spuriously; it ends at the deadline or once an abort is
  // requested.
  while (!abortRequested_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline) {
    lock.waitUntil(pauseEnds_, deadline);
  }
}

void RemotePhotoRetriever::run() {
  Error error;
  std::optional<std::string> folder = ActiveFolders::shared().makeFolder(environment_.downloadRoot, &error);
  if (!folder) {
    LOG_ERROR("failed to reset temp directory %s: %s", environment_.downloadRoot.c_str(), error.description().c_str());
    report([&] { delegate_.remotePhotoRetrieverDidFail(*this, error); });
    return;
  }
  // Set before any later report, so retrievedPhotosFolder() is valid from the first
  // remotePhotoRetrieverWillRetrieve on.
  tempPath_ = *folder;

  bool fetched = retrieveAll(&error);
  if (fetched && abortRequested_.load(std::memory_order_acquire)) {
    // Cancelled after the last file: nothing is imported.
    fetched = loomkit::setError(&error, errorDomain(), kAbortCode, "abort requested");
  }
  if (!fetched) {
    // A failure or an abort removes the folder, so no partial downloads stay.
    removeTempDirectory();
    // An abandoned run takes the abort path, but the destructor has cancelled calls_, so that
    // report is dropped.
    if (error.is(errorDomain(), kAbortCode) || error.is(errorDomain(), kAbandonedCode)) {
      report([&] { delegate_.remotePhotoRetrieverDidAbort(*this); });
    } else {
      LOG_ERROR("error getting remote photos: %s", error.description().c_str());
      report([&] { delegate_.remotePhotoRetrieverDidFail(*this, error); });
    }
    return;
  }

  report([&] { delegate_.remotePhotoRetrieverWillImport(*this); });
  const bool imported = importIntoLibrary(&error);
  // photolib removes the folder after an import; after a failure it is still there.
  removeTempDirectory();
  if (!imported) {
    report([&] { delegate_.remotePhotoRetrieverDidFail(*this, error); });
    return;
  }
  report([&] { delegate_.remotePhotoRetrieverDidFinish(*this); });
}

bool RemotePhotoRetriever::retrieveAll(Error* error) {
  const uint64_t total = remotePhotos_.size();
  for (uint64_t i = 0; i < total; ++i) {
    const Photo& photo = remotePhotos_[i]->photo();
    // Checked before every photo: the configuration may change meanwhile.
    const int32_t minimum = appConfig_.minFreeDiskSpaceGB();
    std::optional<PhotoDownloader::SpaceBudget> budget = downloader_.checkFreeSpace(
        environment_.freeBytes, tempPath_, minimum > 0 ? static_cast<uint64_t>(minimum) : 0, error);
    // A failed space check has filled error, and the run stops before this photo.
    if (!budget) return false;
    // False here means the destructor cancelled the calls, so the run ends as abandoned.
    if (!report([&] { delegate_.remotePhotoRetrieverWillRetrieve(*this, i + 1, total); })) {
      return loomkit::setError(error, errorDomain(), kAbandonedCode, "the import was abandoned");
    }
    const PhotoDownloader::Destination destination =
        PhotoDownloader::destinationFor(tempPath_, photo, rollsByIPhotoId_);
    LOG_DEBUG("retrieving %s (sha1 %s) from %s to %s", destination.fileName.c_str(),
              std::string(photo.originalSHA1().value_or("")).c_str(), peer_->computerName().c_str(),
              (destination.folder + "/" + destination.fileName).c_str());
    // The first photo that fails every attempt ends the run; the files already downloaded go with
    // the folder in run().
    if (!retrievePhoto(photo, destination, *budget, error)) return false;
  }
  return true;
}

bool RemotePhotoRetriever::retrievePhoto(const Photo& photo, const PhotoDownloader::Destination& destination,
                                         const PhotoDownloader::SpaceBudget& budget, Error* error) {
  // The delay doubles before each retry, so the pauses are 1, 2, 4, 8 and 16 s for attempts 2 to
  // 6, capped at 60 s.
  double delay = 0.5;
  Error failure;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    if (attempt > 1) {
      LOG_ERROR("failed to retrieve %s (retrying): %s", photo.description().c_str(), failure.description().c_str());
      delay = std::min(delay * 2, 60.0);
      environment_.sleep(std::chrono::duration<double>(delay));
    }
    // Cleared so the previous attempt's error is not taken for this one's.
    failure = Error();
    // Checked after the pause too, so an abort during the pause stops the run before the next
    // download.
    if (abortRequested_.load(std::memory_order_acquire)) {
      return loomkit::setError(error, errorDomain(), kAbortCode, "abort requested");
    }
    if (std::optional<std::string> path = downloader_.downloadOnce(photo, destination, budget, &failure)) {
      // The path is kept with its photo, so the import can tell which photos the application took.
      importedFiles_.emplace_back(std::move(*path), &photo);
      return true;
    }
    // Retrying cannot bring back free space, nor an abandoned run.
    if (failure.is(errorDomain(), kFreeSpaceCode) || failure.is(errorDomain(), kAbandonedCode)) break;
  }
  // Passes on the error of the last attempt made.
  return loomkit::passError(error, failure);
}

bool RemotePhotoRetriever::importIntoLibrary(Error* error) {
  IPhotoRelauncher relauncher(iPhotoLibraryPath_, *environment_.application);
  LOG_DEBUG("importing files from %s into iPhoto", tempPath_.c_str());
  std::vector<std::string> notImported;
  // A failed import returns here, and nothing is recorded as received.
  if (!relauncher.relaunchAndImportFolder(tempPath_, importErrorDomain(), &notImported, error)) return false;
  // The files photolib left in the folder are not in the library: not received either.
  const std::set<std::string> left(notImported.begin(), notImported.end());
  std::vector<const Photo*> received;
  for (const auto& [path, photo] : importedFiles_) {
    if (left.count(path)) {
      LOG_ERROR("photolib did not take %s (%s) from %s", loomkit::FileSystem::lastPathComponent(path).c_str(),
                photo->description().c_str(), peer_->computerName().c_str());
      notImportedNames_.push_back(loomkit::FileSystem::lastPathComponent(path));
    } else {
      received.push_back(photo);
    }
  }
  // Only photos the application took are recorded; the rest will be offered again.
  addRetrievedFilesToReceivedDatFile(received);
  importedCount_ = received.size();
  return true;
}

void RemotePhotoRetriever::addRetrievedFilesToReceivedDatFile(const std::vector<const Photo*>& photos) {
  ReceivedDatFile receivedDatFile(iPhotoLibraryPath_);
  Error folderError;
  // A missing parent folder is only logged; the appends below still run and log their own
  // failures.
  if (!loomkit::FileSystem::ensureParentPathExistsForPath(receivedDatFile.datFilePath(), &folderError)) {
    LOG_ERROR("error appending sha1 to received data file: %s", folderError.description().c_str());
  }
  for (const Photo* photo : photos) {
    const std::string_view sha1 = photo->originalSHA1().value_or("");
    LOG_DEBUG("appending sha1 %s to received dat file", std::string(sha1).c_str());
    Error error;
    // Each failed append is logged and skipped; the import still ends as finished.
    if (!receivedDatFile.appendSHA1(sha1, &error)) {
      LOG_ERROR("error appending sha1 to received data file: %s", error.description().c_str());
    }
  }
}

void RemotePhotoRetriever::removeTempDirectory() {
  // Empty when makeFolder failed, so there is nothing to remove or unregister.
  if (tempPath_.empty()) return;
  struct stat st;
  // lstat checks that the path exists without following a symlink; after an import the application
  // may already have removed it.
  if (::lstat(tempPath_.c_str(), &st) == 0) PhotoDownloader::removeDownloadFolder(tempPath_);
  // Unregistered even when the folder is already gone, so the set of running folders does not grow
  // with each run.
  ActiveFolders::shared().remove(tempPath_);
}

}  // namespace fotello
