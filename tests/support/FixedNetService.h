// A DNS-SD service that resolves to addresses a test gives, as the browser would hand out a
// resolved service: the peer handle of the tests that talk to a loopback server.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "loomkit/dnssd/NetService.h"
#include "loomkit/dnssd/ServiceAddress.h"

namespace fotello::test {

// Made and resolved on the test's main thread. Resolving, stopping and monitoring do nothing by
// themselves; resolveTo delivers a resolve, so its addresses are in place once the main loop has
// run the event (at once when no main loop is installed).
class FixedNetService final : public loomkit::NetService {
 public:
  explicit FixedNetService(std::string name = "Kitchen") : NetService(std::move(name), "_fotello._tcp.", "local.") {}
  void resolveWithTimeout(std::chrono::milliseconds) override {}
  void startMonitoring() override {}
  void stop() override {}
  void resolveTo(std::vector<loomkit::ServiceAddress> addresses) { deliverResolved(std::move(addresses), {}); }
  // The same with one address: 127.0.0.1 and port.
  void resolveToLoopbackPort(int port) {
    resolveTo({*loomkit::ServiceAddress::fromNumericHost("127.0.0.1", static_cast<uint16_t>(port))});
  }
};

}  // namespace fotello::test
