// The agent's worker that fetches new photos from automatic peers: a to-do list of peers that may
// have something new, fed by the automatic peer list's events, worked through one peer at a time
// with a retriever, and reported to the agent controller.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "catalog/AlbumData.h"
#include "loomkit/shared/CancellableMainThreadCalls.h"
#include "loomkit/shared/Error.h"
#include "loomkit/shared/Mutex.h"
#include "loomkit/shared/ThreadAnnotations.h"
#include "protocol/AppConfig.h"
#include "protocol/SavedComputer.h"
#include "sync/AutoSyncComputer.h"
#include "sync/AutoSyncComputerList.h"
#include "sync/PhotoRetriever.h"
#include "sync/PullThreadDelegate.h"

namespace fotello {

// Threads: the main thread configures the object, hands over catalogs and sends the peer list's
// events; run() is the pull thread (start() makes it); the delegate reports run on the main thread
// while the pull thread waits for them.
//
// "PullThread lock" (mutex_) guards the fields marked GUARDED_BY(mutex_): the local catalog and its
// library path, the restart flag, the to-do list, the peers waiting for a photo's back-off and the
// stop flag; it is held for a few statements only, never while sleeping, pulling, importing or
// reporting. The reports waiting for the main thread (mainThreadCalls_) have a lock of their own.
// The two sets of peers in trouble belong to the pull thread alone. The delegate, the
// configuration, the saved-settings lookup, the retriever factory, the notification handler and the
// timing are set before start() and constant afterwards. Create and destroy the object on the main
// thread; the destructor stops run() and waits for it (a retriever's photo in progress is finished
// first).
class PullThread final : public AutoSyncComputerListDelegate, public PhotoRetrieverDelegate {
 public:
  struct Timing {
    // Between two looks at the to-do list and the catalog while there is nothing to do.
    std::chrono::milliseconds waitInterval{500};
    // Before a peer whose last pass failed.
    std::chrono::milliseconds troubleBackOff{5000};
  };
  using SavedComputerLookup = std::function<std::optional<SavedComputer>(const std::string& uuid)>;
  using NotificationHandler =
      std::function<void(const std::string& title, const std::string& description, const std::string& name)>;

  // factory makes the retriever of each peer's pass; without one every pass fails with
  // "PullThreadErrorDomain" -1.
  explicit PullThread(PhotoRetrieverFactory factory = {});
  PullThread(PhotoRetrieverFactory factory, Timing timing);
  ~PullThread() override;
  PullThread(const PullThread&) = delete;
  PullThread& operator=(const PullThread&) = delete;

  // Before start(). None of them is owned; each must outlive this object's thread.
  void setDelegate(PullThreadDelegate* delegate) { delegate_ = delegate; }
  void setAppConfig(AppConfig* appConfig) { appConfig_ = appConfig; }
  // Where a peer's saved settings come from (any thread may call it).
  void setSavedComputerLookup(SavedComputerLookup lookup) { savedComputerLookup_ = std::move(lookup); }
  // Asks list for the saved settings.
  void setAutoSyncComputerList(const AutoSyncComputerList* list);
  // Receives the peer list's desktop notifications, on the main thread.
  void setNotificationHandler(NotificationHandler handler) { notificationHandler_ = std::move(handler); }

  // Main thread: a new local catalog (nullptr: none) of the library at path; restarts the pass.
  void setLocalAlbumData(std::shared_ptr<const AlbumData> albumData, std::string localIPhotoLibraryPath)
      EXCLUDES(mutex_);
  // Main thread: the scan failed, so there is no local catalog until the next one; restarts the pass.
  void localAlbumXMLScanDidFail(const loomkit::Error& error) EXCLUDES(mutex_);

  // Runs run() on a thread of this object's own, which the destructor joins. Once.
  void start();
  // The pull loop: waits for work, runs a pass over the to-do list, reports its result; returns
  // only after stop().
  void run() EXCLUDES(mutex_);
  // Any thread: ends run() at the next step (after the retriever call in progress) and cancels the
  // reports waiting for the main thread. Final.
  void stop() EXCLUDES(mutex_);

  // For tests and reports: the to-do list's peer names, first first.
  std::vector<std::string> toDoComputerNames() const EXCLUDES(mutex_);

  // AutoSyncComputerListDelegate, main thread.
  void autoSyncComputerWasAdded(const AutoSyncComputer& computer) override EXCLUDES(mutex_);
  void autoSyncComputerWasRemoved(const AutoSyncComputer& computer) override EXCLUDES(mutex_);
  void autoSyncComputerConfigDidChange(const AutoSyncComputer& computer) override EXCLUDES(mutex_);
  void autoSyncComputerTXTRecordDidChange(const AutoSyncComputer& computer) override EXCLUDES(mutex_);
  void autoSyncComputerListShouldNotify(const std::string& title, const std::string& description,
                                        const std::string& notificationName) override;

  // PhotoRetrieverDelegate: forwarded to the delegate. On the main thread it is passed on at
  // once; from the pull thread it is reported like the loop's own reports.
  void autoPhotoRetrieverPulled(uint64_t index, uint64_t total, const AutoSyncComputer& computer) override
      EXCLUDES(mutex_);

 private:
  // The first peer of the to-do list, with the catalog and library it is compared with.
  struct PassItem {
    AutoSyncComputer computer;
    std::shared_ptr<const AlbumData> albumData;
    std::string libraryPath;
  };
  // What one peer's turn in a pass came to.
  struct PeerResult {
    uint64_t imported = 0;
    std::optional<std::time_t> retryAt;  // when the first photo set aside may be tried again
    bool failed = false;
    loomkit::Error failure;
  };

  // Sleeps until the to-do list has a peer and a local catalog is present; false once stopping.
  bool waitForWork() EXCLUDES(mutex_);
  // One pass over the to-do list: the photos imported from each peer that completed, by name.
  std::map<std::string, uint64_t> runPass() EXCLUDES(mutex_);
  // The steps of a pass. nextPassItem: the peer to do next (clearing the restart flag); nothing
  // when stopping or done. pullFromPeer: the peer's turn, from its retriever to its import and
  // the report of its failure; nothing when the pass is to end (stop, restart, a report refused).
  // pullPhotos: pulls until the retriever has nothing left, photos that cannot come set aside;
  // false with the failure that ends the peer's turn. finishPeer: under the lock, takes the peer
  // off the to-do list (back at its end after a failure) and notes its back-off; false when the
  // pass is to end.
  std::optional<PassItem> nextPassItem() EXCLUDES(mutex_);
  std::optional<PeerResult> pullFromPeer(const PassItem& item) EXCLUDES(mutex_);
  bool pullPhotos(PhotoRetriever& retriever, const AutoSyncComputer& computer, loomkit::Error* failure)
      EXCLUDES(mutex_);
  void importPulledPhotos(PhotoRetriever& retriever) EXCLUDES(mutex_);
  // Remembers a peer's access denial or failure, reporting each once until a turn succeeds.
  void noteOutcome(const std::string& name, const PeerResult& result) EXCLUDES(mutex_);
  bool finishPeer(const AutoSyncComputer& computer, const PeerResult& result,
                  std::map<std::string, uint64_t>& photosByComputerName) EXCLUDES(mutex_);
  // The restart flag, read under the lock.
  bool restartRequested() const EXCLUDES(mutex_);
  bool stopping() const EXCLUDES(mutex_);
  // A new status or settings of a peer: restart it when it is first, append it when missing.
  void peerDidChange(const AutoSyncComputer& computer) EXCLUDES(mutex_);
  // The peers whose first photo set aside may be tried again now join the to-do list.
  void queueDueRetries() REQUIRES(mutex_);
  // Runs fn on the main thread and waits for it; false (fn not run) when stop() came first.
  bool reportOnMainThread(std::function<void(PullThreadDelegate&)> fn) EXCLUDES(mutex_);
  // Sleeps up to duration, less when stop() is called; false once stopping.
  bool pause(std::chrono::milliseconds duration) EXCLUDES(mutex_);

  // Constant after start().
  const PhotoRetrieverFactory factory_;
  const Timing timing_;
  PullThreadDelegate* delegate_ = nullptr;
  AppConfig* appConfig_ = nullptr;
  SavedComputerLookup savedComputerLookup_;
  NotificationHandler notificationHandler_;
  std::thread thread_;  // start()'s thread; main thread only

  // Pull thread only.
  std::set<std::string> notifiedAccessDeniedComputerNames_;
  std::set<std::string> errorComputerNames_;

  mutable loomkit::Mutex mutex_;     // "PullThread lock"
  std::condition_variable changed_;  // stopping
  std::shared_ptr<const AlbumData> localAlbumData_ GUARDED_BY(mutex_);
  std::string localIPhotoLibraryPath_ GUARDED_BY(mutex_);
  bool restartRequested_ GUARDED_BY(mutex_) = false;
  std::vector<AutoSyncComputer> autoSyncComputersToProcess_ GUARDED_BY(mutex_);
  // Peers with photos that wait out their back-offs, and when the first of them ends.
  std::vector<std::pair<AutoSyncComputer, std::time_t>> retries_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  // The reports, and the retrievers' progress reports and imports; cancelled by stop().
  loomkit::CancellableMainThreadCalls mainThreadCalls_;
};

}  // namespace fotello
