// Loads the selected peer's status and catalog in the background for the source list, and hands
// the result to its delegate on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "desktop/RemoteAlbumData.h"
#include "desktop/SyncComputer.h"
#include "desktop/SyncComputerLoaderDelegate.h"
#include "desktop/SyncComputerLoaderResult.h"
#include "loomkit/shared/CancellableMainThreadCalls.h"
#include "loomkit/shared/Mutex.h"
#include "loomkit/shared/ThreadAnnotations.h"
#include "protocol/PeerDataSource.h"

namespace fotello {

// Made, used and destroyed on the main thread (a main loop must be installed: results come
// through it), which never waits for a load: a request is taken at
// once and its result arrives later through the delegate. One load runs at a time, each on a
// thread of its own; a request made while one runs waits, and a newer request replaces a waiting
// one, so at most one load thread and one waiting request exist however fast peers are selected.
//
// A load reads the peer only through its thread-safe side (service, name, identifier); what it
// needs of the peer's main-thread fields (the checked albums) and the data directory are read by
// loadSyncComputer and handed to it.
//
// Threads and locks:
// - delegate_ and source_ are constant after construction;
// - mutex_ (the "MutableSyncComputerLoader lock") guards waiting_, loading_ and abortRequested_;
//   it is held only to hand requests over, never during a request;
// - latestRequest_ and thread_ are main-thread only;
// - results reach the main thread through mainThreadCalls_, which the destructor cancels.
class SyncComputerLoader {
 public:
  // "SyncComputerLoaderErrorDomain" (no error is made in it: failures are those of the requests).
  static std::string_view errorDomain() { return "SyncComputerLoaderErrorDomain"; }

  // delegate (not owned) must outlive the loader. source: where status and catalog come from; by
  // default the peer request client, reporting a peer that did not answer in time as the read
  // time-out (kInputStreamErrorDomain SocketInputStream::kReadTimeoutCode).
  explicit SyncComputerLoader(SyncComputerLoaderDelegate* delegate,
                              PeerDataSource& source = PeerDataSource::peerRequestSourceReportingTimeOuts());
  // Drops every result not yet delivered and the waiting request, asks the running load to stop
  // after its current request, and joins its thread: this may take until that request ends (the
  // socket read time-out bounds it).
  ~SyncComputerLoader();
  SyncComputerLoader(const SyncComputerLoader&) = delete;
  SyncComputerLoader& operator=(const SyncComputerLoader&) = delete;

  // Asks for a load of syncComputer and returns at once. It supersedes every earlier request: a
  // waiting one is replaced, a running one is asked to abort (it stops before its catalog request
  // when it has not made it yet), and no superseded request's result is ever delivered. The load:
  // - an offline peer (no service): a result with neither catalog nor status;
  // - "/status" fails: a result with its error (logged at ERROR);
  // - "/albumdata" fails with IQVData::httpErrorDomain() 404 (no catalog yet): the status only;
  //   with code -7 (an aborted catalog load): no result; otherwise a result with its error;
  // - otherwise a result with the catalog (RemoteAlbumData) and the status.
  // Main thread.
  void loadSyncComputer(std::shared_ptr<SyncComputer> syncComputer);

 private:
  struct Request {
    uint64_t number = 0;  // latestRequest_ when it was made
    std::shared_ptr<SyncComputer> syncComputer;
    RemoteAlbumData::Settings settings;
  };

  // Main thread: starts the waiting request on a new thread unless a load runs; first joins the
  // previous load thread, whose load is over.
  void startWaitingLoad() EXCLUDES(mutex_);
  // The load thread's body: the load, then the result's hand-over to the main thread.
  void run(Request request) EXCLUDES(mutex_);
  // The load's steps; nullptr for no result.
  std::shared_ptr<const SyncComputerLoaderResult> load(const Request& request) EXCLUDES(mutex_);
  bool abortRequested() const EXCLUDES(mutex_);
  // Main thread: hands a load's result to the delegate when its request is the latest one.
  void deliver(uint64_t requestNumber, const std::shared_ptr<const SyncComputerLoaderResult>& result);

  // Constant after construction.
  SyncComputerLoaderDelegate* const delegate_;
  PeerDataSource& source_;

  loomkit::CancellableMainThreadCalls mainThreadCalls_;

  // The "MutableSyncComputerLoader lock".
  mutable loomkit::Mutex mutex_;
  // The latest request that has not started.
  std::optional<Request> waiting_ GUARDED_BY(mutex_);
  // A load thread runs a load.
  bool loading_ GUARDED_BY(mutex_) = false;
  // Raised by a newer request (and the destructor), cleared when a load starts.
  bool abortRequested_ GUARDED_BY(mutex_) = false;

  // Main thread only.
  uint64_t latestRequest_ = 0;
  std::thread thread_;
};

}  // namespace fotello
