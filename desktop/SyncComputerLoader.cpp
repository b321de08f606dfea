/*
 * Loads one peer's catalog on a worker thread, one load at a time. loadSyncComputer numbers each
 * request, keeps only the latest as waiting, and asks a running load to abort. The worker fetches
 * the agent status and then the remote album data, and posts the result to the main thread. There
 * deliver passes on only the latest request's result, and the waiting request is started. mutex_
 * guards waiting_, loading_ and abortRequested_, which both threads touch; latestRequest_ is used
 * only on the main thread.
 */
#include "desktop/SyncComputerLoader.h"

#include <utility>

#include "catalog/ApplicationSupport.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "loomkit/shared/MainLoop.h"
#include "loomkit/shared/MutexLock.h"
#include "protocol/IQVData.h"

namespace fotello {

using loomkit::Error;

namespace {

// The code of an aborted catalog load, whatever its domain.
constexpr int64_t kAbortCode = -7;

std::string escaped(const std::string& text) { return loomkit::escapeControlCharacters(text); }

}  // namespace

SyncComputerLoader::SyncComputerLoader(SyncComputerLoaderDelegate* delegate, PeerDataSource& source)
    : delegate_(delegate), source_(source) {}

SyncComputerLoader::~SyncComputerLoader() {
  // Pending deliveries are cancelled so none runs after destruction; the abort flag lets a running
  // load return early before the join.
  mainThreadCalls_.cancelAll();
  {
    loomkit::MutexLock lock(mutex_);
    waiting_.reset();
    abortRequested_ = true;
  }
  if (thread_.joinable()) thread_.join();
}

void SyncComputerLoader::loadSyncComputer(std::shared_ptr<SyncComputer> syncComputer) {
  loomkit::requireMainThread();
  Request request;
  // Numbers only grow: if requests 1 and 2 are made in a row, request 1's result carries 1, which
  // is not 2, and is dropped.
  request.number = ++latestRequest_;
  request.settings.checkedAlbumIPhotoIds = syncComputer->checkedAlbumIPhotoIds();
  // The settings are copied here on the main thread, so the worker never reads the peer's
  // main-thread fields.
  request.settings.dataDirectory = ApplicationSupport::path();
  request.syncComputer = std::move(syncComputer);
  {
    loomkit::MutexLock lock(mutex_);
    waiting_ = std::move(request);
    // The abort is only seen at the checks in load; it does not stop a request already under way.
    if (loading_) abortRequested_ = true;
  }
  startWaitingLoad();
}

void SyncComputerLoader::startWaitingLoad() {
  std::optional<Request> request;
  {
    loomkit::MutexLock lock(mutex_);
    // A load is running or nothing waits; the running load's posted call tries again when it ends.
    if (loading_ || !waiting_) return;
    request = std::move(waiting_);
    waiting_.reset();
    loading_ = true;
    abortRequested_ = false;
  }
  // The previous thread has handed its result over; only its return is left.
  if (thread_.joinable()) thread_.join();
  // The request is moved into the thread, so the worker owns its peer and settings.
  thread_ = std::thread([this, request = std::move(*request)]() mutable { run(std::move(request)); });
}

void SyncComputerLoader::run(Request request) {
  LOG_DEBUG("new load thread");
  std::shared_ptr<const SyncComputerLoaderResult> result = load(request);
  {
    loomkit::MutexLock lock(mutex_);
    // Cleared before posting, so the posted startWaitingLoad finds the loader idle.
    loading_ = false;
  }
  // Dropped when the loader is going away; otherwise it also starts the request that waited. The
  // peer and the result go with it, so that the main thread lets go of them last.
  mainThreadCalls_.post([this, number = request.number, peer = std::move(request.syncComputer),
                         result = std::move(result)] {
    deliver(number, result);
    startWaitingLoad();
  });
}

std::shared_ptr<const SyncComputerLoaderResult> SyncComputerLoader::load(const Request& request) {
  const std::shared_ptr<SyncComputer>& peer = request.syncComputer;
  // An offline peer gets a result with neither catalog nor status, without any request.
  if (!peer->netService()) return std::make_shared<SyncComputerLoaderResult>(peer, nullptr, nullptr);

  const std::string description = peer->description();
  LOG_DEBUG("getting agent status from %s", description.c_str());
  Error error;
  std::shared_ptr<const IQVAgentStatus> status = source_.statusFromRemoteComputer(*peer, &error);
  if (!status) {
    LOG_ERROR("error getting agent status from %s: %s", description.c_str(), escaped(error.description()).c_str());
    return std::make_shared<SyncComputerLoaderResult>(peer, error);
  }

  const std::string name = escaped(peer->computerName());
  // A newer request came meanwhile: its load follows at once, without waiting for this catalog.
  if (abortRequested()) {
    LOG_DEBUG("abort loading RemoteAlbumData for %s", name.c_str());
    return nullptr;
  }
  LOG_DEBUG("getting RemoteAlbumData from %s", name.c_str());
  std::shared_ptr<RemoteAlbumData> catalog =
      RemoteAlbumData::newFromRemoteComputer(*peer, request.settings, source_, &error);
  if (catalog) {
    LOG_DEBUG("got RemoteAlbumData from %s", name.c_str());
    return std::make_shared<SyncComputerLoaderResult>(peer, std::move(catalog), std::move(status));
  }
  LOG_DEBUG("error getting RemoteAlbumData from %s: %s", name.c_str(), escaped(error.description()).c_str());
  // An aborted catalog load yields nullptr, which deliver ignores.
  if (error.code() == kAbortCode) {
    LOG_DEBUG("abort loading RemoteAlbumData for %s", name.c_str());
    return nullptr;
  }
  // An agent without a catalog yet: the peer is shown without photos.
  if (error.is(IQVData::httpErrorDomain(), 404)) {
    return std::make_shared<SyncComputerLoaderResult>(peer, nullptr, std::move(status));
  }
  return std::make_shared<SyncComputerLoaderResult>(peer, error);
}

bool SyncComputerLoader::abortRequested() const {
  loomkit::MutexLock lock(mutex_);
  return abortRequested_;
}

void SyncComputerLoader::deliver(uint64_t requestNumber, const std::shared_ptr<const SyncComputerLoaderResult>& result) {
  // Nothing is delivered for an aborted load, but the posted call still starts the waiting
  // request.
  if (!result) return;
  if (requestNumber != latestRequest_) {
    LOG_DEBUG("dropping the result of a superseded load of %s", result->syncComputer()->description().c_str());
    return;
  }
  delegate_->syncComputerLoaderDidFinish(*this, result);
}

}  // namespace fotello
