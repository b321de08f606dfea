// Peers for the desktop tests: each a scripted server that answers as a computer's agent,
// published under the agents' service type on an in-process network that this computer browses.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "desktop/SyncComputerList.h"
#include "loomkit/io/Bytes.h"
#include "tests/support/InProcessNetServices.h"
#include "tests/support/NetServiceEvents.h"
#include "tests/support/ScriptedServer.h"

namespace fotello::test {

inline ScriptedAnswer binaryAnswer(const std::string& body) {
  return ScriptedAnswer::answer(200, body, {{"Content-Type", "application/octet-stream"}});
}

struct PublishedPeer {
  std::string uuid, name;
  std::unique_ptr<ScriptedServer> server = std::make_unique<ScriptedServer>();
  std::unique_ptr<loomkit::ServiceRegistration> registration;
};

// Main thread of the test.
class PublishedPeers {
 public:
  // The registry this computer's peer list browses.
  loomkit::DNSServiceRegistry& self() { return *self_; }

  // A peer whose agent answers "/status" with status and announces it in its TXT record; the
  // caller adds its other routes.
  PublishedPeer& publish(const std::string& name, const std::string& uuid, const loomkit::Bytes& status) {
    auto peer = std::make_unique<PublishedPeer>();
    peer->uuid = uuid;
    peer->name = name;
    peer->server->handler.route("/status", binaryAnswer(std::string(loomkit::textOf(status))));
    peer->registration = network_->newRegistration(name, loomkit::NetServices::serviceType(),
                                                   static_cast<uint16_t>(peer->server->port()), status, &publisher_);
    peers_.push_back(std::move(peer));
    return *peers_.back();
  }
  // Withdraws every peer and stops its server.
  void clear() { peers_.clear(); }

  // The list's peer of that computer name, or nullptr.
  static std::shared_ptr<SyncComputer> named(const SyncComputerList& list, const std::string& name) {
    for (const auto& peer : list.syncComputers()) {
      if (peer->computerName() == name) return peer;
    }
    return nullptr;
  }

 private:
  InProcessNetServices networkServices_;
  std::unique_ptr<loomkit::DNSServiceRegistry> self_ = networkServices_.newHost({"127.0.0.1"});
  std::unique_ptr<loomkit::DNSServiceRegistry> network_ = networkServices_.newHost({"127.0.0.1"});
  NetServiceEvents publisher_;
  std::vector<std::unique_ptr<PublishedPeer>> peers_;
};

}  // namespace fotello::test
