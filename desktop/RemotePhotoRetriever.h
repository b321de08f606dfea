// A manual import from a peer: downloads the chosen photos' originals into a private folder of
// their own (a subfolder per roll), on a thread of its own, has photolib import the folder, and
// records what arrived in the library's received set, so that no computer offers it again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "catalog/AlbumData.h"
#include "desktop/RemotePhoto.h"
#include "loomkit/shared/CancellableMainThreadCalls.h"
#include "loomkit/shared/Error.h"
#include "loomkit/shared/Mutex.h"
#include "protocol/AppConfig.h"
#include "protocol/PhotoApplication.h"
#include "protocol/PhotoDownloader.h"
#include "protocol/RemoteComputer.h"

namespace fotello {

class RemotePhotoRetriever;

// Hears how an import goes, on the main thread, while the retrieval thread waits. Exactly one of
// the last three ends every run.
class RemotePhotoRetrieverDelegate {
 public:
  virtual ~RemotePhotoRetrieverDelegate() = default;
  // Photo n (from 1) of total is being downloaded.
  virtual void remotePhotoRetrieverWillRetrieve(RemotePhotoRetriever& retriever, uint64_t n, uint64_t total) = 0;
  // The downloads are done; photolib imports them now.
  virtual void remotePhotoRetrieverWillImport(RemotePhotoRetriever& retriever) = 0;
  // The photos are in the library and recorded as received (importedCount() of them).
  virtual void remotePhotoRetrieverDidFinish(RemotePhotoRetriever& retriever) = 0;
  // abort() took effect: nothing was imported.
  virtual void remotePhotoRetrieverDidAbort(RemotePhotoRetriever& retriever) = 0;
  // Nothing was imported, nor recorded as received.
  virtual void remotePhotoRetrieverDidFail(RemotePhotoRetriever& retriever, const loomkit::Error& error) = 0;
};

// Made and destroyed on the main thread, which calls start() once and abort() at any time; run()
// then owns every other member on the retrieval thread. What the constructor sets is constant.
// abortRequested_ and abandoned_ are atomics written by the main thread; mutex_ guards nothing but
// the pause between attempts (pauseEnds_ wakes it on abort). finished_ is written by the retrieval
// thread as its last act. Delegate calls go through calls_, which the destructor cancels before
// it joins the thread, so a report not yet delivered is dropped.
//
// Each run downloads into its own folder, "manual-XXXXXX" (0700) in the download root
// ("Data.noindex/incoming" in the data directory, on the library's disk rather than a RAM-backed
// /tmp), never the agent's "pass-" folders. The folder is gone after every outcome: photolib moves
// the photos out and it is removed; a failure or an abort removes it. Folders of runs that ended
// without cleaning up (the program was killed) go at the next run, those of runs still under way
// in this process stay.
class RemotePhotoRetriever {
 public:
  static std::string_view errorDomain() { return "RemotePhotoRetrieverErrorDomain"; }
  // Free space below the minimum.
  static constexpr int64_t kFreeSpaceCode = -1;
  // Bytes that are not the announced photo (or a photo without a valid digest).
  static constexpr int64_t kDigestMismatchCode = -2;
  // abort() was called.
  static constexpr int64_t kAbortCode = -7;
  // The peer's service is gone.
  static constexpr int64_t kServiceGoneCode = -13;
  // The retriever was destroyed while a file was under way.
  static constexpr int64_t kAbandonedCode = -14;
  // The domain of a failed import by photolib (code -1), and of photos it did not take (-2).
  static std::string_view importErrorDomain() { return "MutableSyncComputerControllerErrorDomain"; }
  // One attempt and up to five more, 1, 2, 4, 8 and 16 seconds apart.
  static constexpr int kMaxAttempts = 6;
  static constexpr const char* kDownloadFolderPrefix = "manual-";

  // What a test replaces; every empty member takes the product's choice.
  struct Environment {
    // The free bytes of the file system holding a path (default: statvfs).
    PhotoDownloader::FreeBytes freeBytes;
    // The pause between attempts (default: waits, ended early by abort()).
    std::function<void(std::chrono::duration<double>)> sleep;
    // The application that imports (default: PhotolibApplication); must outlive the retriever.
    PhotoApplication* application = nullptr;
    // The folder holding the download folders (default: "Data.noindex/incoming" in the data
    // directory).
    std::string downloadRoot;
  };

  // photos: in the order to download; rolls: the peer catalog's, to name the folders; the peer,
  // the configuration (read for the free-space minimum before each photo) and the delegate must
  // outlive the retriever.
  RemotePhotoRetriever(RemotePhotoRetrieverDelegate& delegate, const AppConfig& appConfig,
                       std::shared_ptr<const RemoteComputer> peer, std::vector<std::shared_ptr<RemotePhoto>> photos,
                       AlbumData::RollMap rollsByIPhotoId, std::string iPhotoLibraryPath);
  RemotePhotoRetriever(RemotePhotoRetrieverDelegate& delegate, const AppConfig& appConfig,
                       std::shared_ptr<const RemoteComputer> peer, std::vector<std::shared_ptr<RemotePhoto>> photos,
                       AlbumData::RollMap rollsByIPhotoId, std::string iPhotoLibraryPath, Environment environment);
  // Abandons a run still under way (the file being downloaded fails at its next bytes, a pending
  // report is dropped) and waits for its thread.
  ~RemotePhotoRetriever();
  RemotePhotoRetriever(const RemotePhotoRetriever&) = delete;
  RemotePhotoRetriever& operator=(const RemotePhotoRetriever&) = delete;

  // Starts the run on its thread; once.
  void start();
  // Main thread: the run stops before its next attempt at a photo (a file under way finishes), or
  // before the import, and ends with remotePhotoRetrieverDidAbort; a run already importing ends
  // as the import does.
  void abort();
  // The thread has ended (any thread).
  bool finished() const { return finished_.load(std::memory_order_acquire); }

  const RemoteComputer& syncComputer() const { return *peer_; }
  uint64_t countOfPhotosToRetrieve() const { return remotePhotos_.size(); }
  // After remotePhotoRetrieverDidFinish: the photos in the library, and the names of the files
  // photolib did not take (not recorded as received, so offered again).
  uint64_t importedCount() const { return importedCount_; }
  const std::vector<std::string>& notImportedNames() const { return notImportedNames_; }
  // The run's download folder; read it in or after a report (the thread sets it before the first).
  const std::string& retrievedPhotosFolder() const { return tempPath_; }


 private:
  void run();
  // Downloads every photo into tempPath_; false with the first failure (after its retries).
  bool retrieveAll(loomkit::Error* error);
  bool retrievePhoto(const Photo& photo, const PhotoDownloader::Destination& destination,
                     const PhotoDownloader::SpaceBudget& budget, loomkit::Error* error);
  // Relaunches photolib with the library if needed and imports the folder; records what came in.
  bool importIntoLibrary(loomkit::Error* error);
  void addRetrievedFilesToReceivedDatFile(const std::vector<const Photo*>& photos);
  void removeTempDirectory();
  void pause(std::chrono::duration<double> duration);
  // Runs fn on the main thread and waits; false when the destructor cancelled it.
  bool report(const std::function<void()>& fn) { return calls_.performAndWait(fn); }

  RemotePhotoRetrieverDelegate& delegate_;
  const AppConfig& appConfig_;
  const std::shared_ptr<const RemoteComputer> peer_;
  const std::vector<std::shared_ptr<RemotePhoto>> remotePhotos_;
  const AlbumData::RollMap rollsByIPhotoId_;
  const std::string iPhotoLibraryPath_;
  Environment environment_;
  std::unique_ptr<PhotoApplication> ownApplication_;

  std::atomic<bool> abortRequested_{false};
  std::atomic<bool> abandoned_{false};
  std::atomic<bool> finished_{false};
  loomkit::Mutex mutex_;
  std::condition_variable pauseEnds_;  // signalled under mutex_ by abort() and the destructor
  loomkit::CancellableMainThreadCalls calls_;
  const PhotoDownloader downloader_;

  // The retrieval thread's until finished_; the main thread reads them after the last report.
  std::string tempPath_;
  std::vector<std::pair<std::string, const Photo*>> importedFiles_;
  uint64_t importedCount_ = 0;
  std::vector<std::string> notImportedNames_;

  std::thread thread_;
};

}  // namespace fotello
