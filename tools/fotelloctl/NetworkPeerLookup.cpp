/*
 * Finds agents on the local network by name. find starts a DNS-SD browser for the service type and
 * runs the poll loop until a match appears, the search fails or the timeout ends. The browser
 * callback keeps each service it finds and asks it to resolve. The resolve callback decodes the
 * agent status from the TXT record and keeps a peer whose uuid, computer name or service name
 * equals the wanted text, ignoring case, adding each uuid only once. The object is the delegate of
 * every kept service, so the destructor stops each one and detaches it.
 */
#include "tools/fotelloctl/NetworkPeerLookup.h"

#include <strings.h>

#include "loomkit/dnssd/NetServices.h"
#include "loomkit/shared/Log.h"
#include "protocol/IQVAgentStatus.h"

namespace fotello {

using namespace std::chrono_literals;

namespace {

// How long to go on listening after the first match, for another agent of the same name.
constexpr auto kAfterFirstMatch = 500ms;

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  // The empty check makes an empty peer field never match, and an empty wanted text fails the size
  // test against any non-empty field.
  return !a.empty() && a.size() == b.size() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

NetworkPeerLookup::NetworkPeerLookup(loomkit::DNSServiceRegistry& registry, loomkit::PollMainLoop& loop)
    : registry_(registry), loop_(loop) {}

NetworkPeerLookup::~NetworkPeerLookup() {
  for (const auto& service : services_) {
    // Stopped and detached so that no resolve callback reaches this object after it is destroyed.
    service->stop();
    service->setDelegate(nullptr);
  }
}

std::vector<NetworkPeerLookup::Peer> NetworkPeerLookup::find(const std::string& peer,
                                                             std::chrono::milliseconds timeout) {
  wanted_ = peer;
  matches_.clear();
  // The browser lives in a local, so it exists only while find runs.
  auto browser = registry_.newBrowser(loomkit::NetServices::serviceType(), this);
  loop_.runUntil([&] { return !matches_.empty() || searchFailed_; }, timeout);
  // The predicate is never true, so only the time limit ends this second run.
  if (!matches_.empty()) loop_.runUntil([] { return false; }, kAfterFirstMatch);
  return matches_;
}

bool NetworkPeerLookup::matches(const Peer& peer) const {
  return sameIgnoringCase(peer.uuid, wanted_) || sameIgnoringCase(peer.computerName, wanted_) ||
         sameIgnoringCase(peer.serviceName, wanted_);
}

void NetworkPeerLookup::serviceBrowserDidFindService(const std::shared_ptr<loomkit::NetService>& service) {
  services_.push_back(service);
  service->setDelegate(this);
  service->resolveWithTimeout();
}

void NetworkPeerLookup::serviceBrowserDidNotSearch(const loomkit::Error& error) {
  LOG_ERROR("net service search failed: %s", error.description().c_str());
  searchFailed_ = true;
}

void NetworkPeerLookup::netServiceDidResolveAddress(const std::shared_ptr<loomkit::NetService>& service) {
  loomkit::Error error;
  auto status = IQVAgentStatus::newWithTXTRecordData(service->txtRecordData(), &error);
  if (!status) {
    LOG_DEBUG("no status from %s: %s", service->name().c_str(), error.description().c_str());
    return;
  }
  std::vector<loomkit::ServiceAddress> addresses;
  // Each address is given the service's port, so every peer carries complete endpoints.
  for (const auto& address : service->addresses()) addresses.push_back(address.withPort(service->port()));
  Peer peer{status->uuid(), status->computerName(), status->userName(), service->name(), std::move(addresses)};
  if (!matches(peer)) return;
  for (const Peer& known : matches_) {
    // A uuid that is already known adds nothing; the first peer found for it is kept.
    if (known.uuid == peer.uuid) return;
  }
  matches_.push_back(std::move(peer));
}

}  // namespace fotello
