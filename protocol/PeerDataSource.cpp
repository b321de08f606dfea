/*
 * Adapts the peer request client to the PeerDataSource interface. Each fetch collects both the
 * final error and the last transport failure, and shownFailure decides which of the two the caller
 * sees. The instance that reports time-outs substitutes a read time-out for the "failed to get"
 * error; the other always passes the final error on. Two function-local instances, one per
 * setting, are created on first use.
 */
#include "protocol/PeerDataSource.h"

#include "loomkit/io/InputStream.h"
#include "loomkit/io/SocketInputStream.h"
#include "protocol/IQVData.h"

namespace fotello {

namespace {

// Both requests go through the peer request client on the calling thread; each logs its own
// DEBUG line ("getting /albumdata from %s", "getting agent status from %s"). The catalog is
// decoded as its body arrives, within AlbumData::peerLoadLimits(). Constant after construction.
class PeerRequestDataSource final : public PeerDataSource {
 public:
  explicit PeerRequestDataSource(bool reportTimeOuts) : reportTimeOuts_(reportTimeOuts) {}

  std::shared_ptr<const AlbumData> albumDataFromRemoteComputer(const RemoteComputer& peer,
                                                               loomkit::Error* error) override {
    loomkit::Error failure;
    loomkit::Error transportFailure;
    std::shared_ptr<const AlbumData> catalog = IQVData::albumDataFromRemoteComputer(
        peer, IQVData::requestHeadersForRemoteComputer(peer), &transportFailure, &failure);
    // passError runs only on failure. shownFailure returns a reference into the locals above,
    // which live until this function returns.
    if (!catalog) loomkit::passError(error, shownFailure(failure, transportFailure, "/albumdata"));
    return catalog;
  }

  std::unique_ptr<IQVAgentStatus> statusFromRemoteComputer(const RemoteComputer& peer,
                                                           loomkit::Error* error) override {
    loomkit::Error failure;
    loomkit::Error transportFailure;
    std::unique_ptr<IQVAgentStatus> status = IQVAgentStatus::newFromRemoteComputer(
        peer, IQVData::requestHeadersForRemoteComputer(peer), &transportFailure, &failure);
    if (!status) loomkit::passError(error, shownFailure(failure, transportFailure, "/status"));
    return status;
  }

 private:
  // All three conditions must hold: the instance reports time-outs, no address answered this uri,
  // and the last address tried failed with a socket read time-out. A refused connection or an HTTP
  // answer keeps the request client's error.
  const loomkit::Error& shownFailure(const loomkit::Error& failure, const loomkit::Error& transportFailure,
                                     const std::string& uri) const {
    if (reportTimeOuts_ && IQVData::isNoAnswerError(failure, uri) &&
        transportFailure.is(loomkit::kInputStreamErrorDomain, loomkit::SocketInputStream::kReadTimeoutCode)) {
      return transportFailure;
    }
    return failure;
  }

  const bool reportTimeOuts_;
};

}  // namespace

PeerDataSource& PeerDataSource::peerRequestSource() {
  // A function-local static is initialised once, on the first call, even when several threads call
  // at once.
  static PeerRequestDataSource source(false);
  return source;
}

PeerDataSource& PeerDataSource::peerRequestSourceReportingTimeOuts() {
  static PeerRequestDataSource source(true);
  return source;
}

}  // namespace fotello
