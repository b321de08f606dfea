#include "protocol/PeerDataSource.h"

#include "protocol/IQVData.h"

namespace fotello {

namespace {

// Both requests go through the peer request client on the calling thread; each logs its own
// DEBUG line ("getting /albumdata from %s", "getting agent status from %s"). The catalog is
// decoded as its body arrives, within AlbumData::peerLoadLimits().
class PeerRequestDataSource final : public PeerDataSource {
 public:
  std::shared_ptr<const AlbumData> albumDataFromRemoteComputer(const RemoteComputer& peer,
                                                               loomkit::Error* error) override {
    return IQVData::albumDataFromRemoteComputer(peer, error);
  }

  std::unique_ptr<IQVAgentStatus> statusFromRemoteComputer(const RemoteComputer& peer,
                                                           loomkit::Error* error) override {
    return IQVAgentStatus::newFromRemoteComputer(peer, error);
  }
};

}  // namespace

PeerDataSource& PeerDataSource::peerRequestSource() {
  static PeerRequestDataSource source;
  return source;
}

}  // namespace fotello
