/*
 * Holds a found service's resolved state and turns implementation results into delegate events
 * posted to the main loop. Each deliver call posts a closure on resolveEvents_ or monitorEvents_;
 * when it runs, resolved_ is updated under mutex_ and the delegate set at that moment is called,
 * so a dropped event changes nothing.
 */
#include "loomkit/dnssd/NetService.h"

#include <algorithm>

#include "loomkit/shared/MutexLock.h"

namespace loomkit {

NetService::NetService(std::string name, std::string type, std::string domain)
    : name_(std::move(name)), type_(std::move(type)), domain_(std::move(domain)) {}

std::vector<ServiceAddress> NetService::addresses() const {
  MutexLock lock(mutex_);
  return resolved_.addresses;
}

uint16_t NetService::port() const {
  MutexLock lock(mutex_);
  // After deliverResolved's partition the first address is an IPv4 one whenever any exists, so its
  // port is the one reported.
  return resolved_.addresses.empty() ? 0 : resolved_.addresses.front().port();
}

Bytes NetService::txtRecordData() const {
  MutexLock lock(mutex_);
  return resolved_.txtRecordData;
}

void NetService::deliverResolved(std::vector<ServiceAddress> addresses, Bytes txtRecordData) {
  // stable_partition moves IPv4 ahead of IPv6 but keeps each family's order as the implementation
  // gave it.
  std::stable_partition(addresses.begin(), addresses.end(),
                        [](const ServiceAddress& a) { return a.family() == AF_INET; });
  resolveEvents_.post([this, addresses = std::move(addresses), txt = std::move(txtRecordData)]() mutable {
    {
      MutexLock lock(mutex_);
      resolved_.addresses = std::move(addresses);
      resolved_.txtRecordData = std::move(txt);
    }
    // The lock is released before the delegate runs, so the delegate's own calls to addresses() or
    // txtRecordData() take it afresh.
    if (delegate_) delegate_->netServiceDidResolveAddress(shared_from_this());
  });
}

void NetService::deliverNotResolved(Error error) {
  // A failure leaves resolved_ as it was, so the last successful result stays readable.
  resolveEvents_.post([this, error = std::move(error)] {
    if (delegate_) delegate_->netServiceDidNotResolve(shared_from_this(), error);
  });
}

void NetService::deliverTXTRecordData(Bytes txtRecordData) {
  monitorEvents_.post([this, txt = std::move(txtRecordData)] {
    {
      MutexLock lock(mutex_);
      // Copied, not moved, because txt is also handed to the delegate below.
      resolved_.txtRecordData = txt;
    }
    if (delegate_) delegate_->netServiceDidUpdateTXTRecordData(shared_from_this(), txt);
  });
}

}  // namespace loomkit
