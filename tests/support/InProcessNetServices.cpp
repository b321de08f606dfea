/*
 * Simulates a DNS-SD network in memory. A shared Network lists the announced registrations and the
 * live browsers by raw pointer, and each of these adds itself when it starts and removes itself
 * when it stops or is destroyed. A registration checks its arguments and name collisions in its
 * constructor, then announces itself. The Network passes each announcement, withdrawal and TXT
 * change to every browser, and each browser keeps one InProcessService handle per registration of
 * its type. Handles resolve straight from their registration's addresses and TXT record unless the
 * Network's resolveFailure says otherwise, and die() cuts them off when the registration leaves or
 * their browser goes.
 */
#include "tests/support/InProcessNetServices.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "loomkit/shared/MainLoop.h"

namespace fotello::test {

using loomkit::Bytes;
using loomkit::DNSServiceRegistry;
using loomkit::Error;
using loomkit::MainLoop;
using loomkit::requireMainThread;
using loomkit::NetService;
using loomkit::NetServices;
using loomkit::ServiceAddress;
using loomkit::ServiceBrowser;
using loomkit::ServiceBrowserDelegate;
using loomkit::ServiceRegistration;
using loomkit::ServiceRegistrationDelegate;
using loomkit::strprintf;

namespace {

// DNS labels of instance names are at most 63 bytes.
constexpr size_t kMaxNameLength = 63;

std::string lowered(std::string text) {
  // The cast to unsigned char keeps bytes above 127 out of the negative range that std::tolower
  // does not accept; only ASCII letters change, so "KITCHEN" and "Kitchen" both become "kitchen".
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// "_fotello._tcp" and "_fotello._tcp." name the same type.
std::string withTrailingDot(const std::string& type) { return type.ends_with('.') ? type : type + "."; }

// "_name._tcp." or "_name._udp." with a name of 1 to 15 letters, digits and hyphens.
bool isValidType(const std::string& type) {
  // Example: "_fotello._tcp" becomes "_fotello._tcp.", which is 14 bytes; the label starts after
  // the underscore and runs for 14 - 7 = 7 bytes, giving "fotello".
  std::string t = lowered(withTrailingDot(type));
  if (!t.starts_with('_') || !(t.ends_with("._tcp.") || t.ends_with("._udp."))) return false;
  std::string label = t.substr(1, t.size() - 7);
  return !label.empty() && label.size() <= 15 &&
         std::all_of(label.begin(), label.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

// Declared early because Network stores pointers to both and calls into them before their
// definitions.
class InProcessRegistration;
class InProcessBrowser;

}  // namespace

// The state every host of one network shares; main thread only.
struct InProcessNetServices::Network {
  // Read by each handle when a resolve starts, so a change affects only resolves started
  // afterwards.
  std::optional<NetServices::Code> resolveFailure;
  // Holds only registrations that passed their checks and the collision test; each one erases
  // itself in stop() or in its destructor.
  std::vector<InProcessRegistration*> announced;
  // Only browsers with a valid type are listed; each erases itself in its destructor.
  std::vector<InProcessBrowser*> browsers;

  InProcessRegistration* findAnnounced(const std::string& name, const std::string& type) const;
  void announce(InProcessRegistration* registration);
  void withdraw(InProcessRegistration* registration);
  void txtRecordChanged(InProcessRegistration* registration);
};

namespace {

using Network = InProcessNetServices::Network;

class InProcessRegistration final : public ServiceRegistration {
 public:
  // Stores every host address with this service's port, because hosts keep their addresses with
  // port 0.
  InProcessRegistration(std::shared_ptr<Network> network, const std::vector<ServiceAddress>& hostAddresses,
                        const std::string& name, const std::string& type, uint16_t port, const Bytes& txt,
                        ServiceRegistrationDelegate* delegate)
      : ServiceRegistration(name, type, port, delegate), network_(std::move(network)), txt_(txt) {
    for (const ServiceAddress& address : hostAddresses) addresses_.push_back(address.withPort(port));
    Error error;
    // The argument check comes before the collision test, so a malformed request reports
    // kBadArgumentError even when its name is also taken.
    if (!checkArguments(&error)) {
      deliverNotPublished(error);
    } else if (network_->findAnnounced(name, type)) {
      NetServices::setError(&error, NetServices::kCollisionError, strprintf("the name '%s' is in use", name.c_str()));
      deliverNotPublished(error);
    } else {
      // Published is delivered before the browsers are told, and announced_ is set first so that
      // stop() and the destructor know to withdraw.
      announced_ = true;
      deliverPublished();
      network_->announce(this);
    }
  }

  ~InProcessRegistration() override {
    // Withdraws without deliverStopped: destruction tells browsers of the removal but says nothing
    // to the registration's own delegate.
    if (announced_) network_->withdraw(this);
  }

  bool setTXTRecordData(const Bytes& data, Error* error) override {
    // Validity is checked before readiness, so malformed data on an unannounced registration
    // reports kBadArgumentError rather than kNotReadyError.
    if (!NetServices::isValidTXTRecordData(data)) {
      return NetServices::setError(error, NetServices::kBadArgumentError, "malformed TXT record");
    }
    if (!announced_) {
      return NetServices::setError(error, NetServices::kNotReadyError,
                                   strprintf("'%s' is not registered", name().c_str()));
    }
    // Setting the same record again reaches no browser, so monitors hear only real changes.
    if (data != txt_) {
      txt_ = data;
      network_->txtRecordChanged(this);
    }
    return true;
  }

  void stop() override {
    // Repeated calls, and calls after a failed registration, do nothing; the order is withdrawal
    // from browsers first, then the stopped event.
    if (!announced_) return;
    announced_ = false;
    network_->withdraw(this);
    deliverStopped();
  }

  // The TXT record as browsers see it.
  const Bytes& visibleTXTRecordData() const { return txt_.empty() ? NetServices::emptyTXTRecordData() : txt_; }
  const std::vector<ServiceAddress>& addresses() const { return addresses_; }

 private:
  // The name limit counts bytes rather than characters: 63 is accepted and 64 is refused.
  bool checkArguments(Error* error) const {
    if (name().empty() || name().size() > kMaxNameLength) {
      return NetServices::setError(error, NetServices::kBadArgumentError,
                                   strprintf("invalid service name '%s'", name().c_str()));
    }
    if (!isValidType(type())) {
      return NetServices::setError(error, NetServices::kBadArgumentError,
                                   strprintf("invalid service type '%s'", type().c_str()));
    }
    if (!NetServices::isValidTXTRecordData(txt_)) {
      return NetServices::setError(error, NetServices::kBadArgumentError, "malformed TXT record");
    }
    return true;
  }

  // Shared ownership keeps the Network alive after InProcessNetServices is destroyed, as long as
  // any registration still exists.
  const std::shared_ptr<Network> network_;
  std::vector<ServiceAddress> addresses_;
  Bytes txt_;
  // True only from a successful constructor until stop(); it gates withdrawal and TXT updates.
  bool announced_ = false;
};

// A handle; alive while its registration is announced and its browser exists.
class InProcessService final : public NetService {
 public:
  // The type gets a trailing dot, so a registration of "_fotello._tcp" is found as
  // "_fotello._tcp.".
  InProcessService(const InProcessRegistration& registration, Network& network)
      : NetService(registration.name(), withTrailingDot(registration.type()), NetServices::domain()),
        registration_(&registration),
        network_(&network) {}

  // Cancels any pending time-out timer, whose callback captures this.
  ~InProcessService() override { endResolve(); }

  void resolveWithTimeout(std::chrono::milliseconds timeout) override {
    // A new resolve first abandons the previous one, cancelling its timer and dropping its posted
    // events, so only the newest resolve ever reports.
    endResolve();
    if (!registration_) {
      deliverNotResolved(notFound());
      return;
    }
    std::optional<NetServices::Code> failure = network_->resolveFailure;
    if (!failure) {
      // Remembered so that monitoring later reports only records that differ from what the resolve
      // returned.
      lastKnownTXT_ = registration_->visibleTXTRecordData();
      deliverResolved(registration_->addresses(), lastKnownTXT_);
    } else if (*failure == NetServices::kTimeoutError) {
      resolving_ = true;
      // The handle stays resolving until this timer fires; endResolve, which the destructor,
      // stop() and die() reach, cancels it.
      timer_ = MainLoop::main()->addTimer(timeout, false, [this] {
        // Cleared before delivering, so that endResolve does not try to cancel a timer that has
        // already fired.
        timer_ = 0;
        resolving_ = false;
        Error error;
        NetServices::setError(&error, NetServices::kTimeoutError, strprintf("resolving '%s' timed out", name().c_str()));
        deliverNotResolved(error);
      });
    } else {
      Error error;
      NetServices::setError(&error, *failure, strprintf("resolving '%s' failed", name().c_str()));
      deliverNotResolved(error);
    }
  }

  void startMonitoring() override {
    // A dead handle never starts monitoring, so it hears no TXT changes from a registration that
    // has gone.
    if (registration_) monitoring_ = true;
  }

  void stop() override {
    endResolve();
    monitoring_ = false;
    // Also drops TXT updates that were already posted but not yet delivered.
    dropPendingMonitorEvents();
  }

  // The registration went away or the browser was destroyed: the handle is dead.
  void die() {
    registration_ = nullptr;
    network_ = nullptr;
    monitoring_ = false;
    // Only a pending time-out resolve is still open here; resolves that succeeded or failed at
    // once have already delivered their result.
    if (resolving_) {
      endResolve();
      deliverNotResolved(notFound());
    }
  }

  void txtRecordChanged(const Bytes& data) {
    // Unmonitored handles and repeats of the last reported record are ignored.
    if (!monitoring_ || data == lastKnownTXT_) return;
    lastKnownTXT_ = data;
    deliverTXTRecordData(data);
  }

 private:
  void endResolve() {
    if (timer_) MainLoop::main()->cancel(timer_);
    timer_ = 0;
    resolving_ = false;
    // Drops resolve events that were posted but not yet delivered, so an abandoned resolve stays
    // silent.
    dropPendingResolveEvents();
  }

  Error notFound() const {
    Error error;
    NetServices::setError(&error, NetServices::kNotFoundError, strprintf("'%s' is not on the network", name().c_str()));
    return error;
  }

  const InProcessRegistration* registration_;
  Network* network_;
  bool resolving_ = false;
  bool monitoring_ = false;
  MainLoop::Id timer_ = 0;
  Bytes lastKnownTXT_;
};

class InProcessBrowser final : public ServiceBrowser {
 public:
  InProcessBrowser(std::shared_ptr<Network> network, const std::string& type, ServiceBrowserDelegate* delegate)
      : ServiceBrowser(delegate), network_(std::move(network)), type_(lowered(withTrailingDot(type))) {
    // An invalid browser reports notSearched and never joins the Network, so it finds nothing; its
    // destructor's erase and its loop over services_ then do nothing.
    if (!isValidType(type)) {
      Error error;
      NetServices::setError(&error, NetServices::kBadArgumentError, strprintf("invalid service type '%s'", type.c_str()));
      deliverNotSearched(error);
      return;
    }
    network_->browsers.push_back(this);
    // Registrations announced before this browser existed are reported here, at construction.
    for (InProcessRegistration* registration : network_->announced) appeared(*registration);
  }

  ~InProcessBrowser() override {
    std::erase(network_->browsers, this);
    // Handles the client still holds become dead, so their resolves fail with kNotFoundError
    // instead of touching a registration.
    for (auto& [registration, service] : services_) service->die();
  }

  void appeared(const InProcessRegistration& registration) {
    // Both sides are compared lowercased and with a trailing dot, so "_Fotello._tcp" matches
    // "_fotello._tcp.".
    if (lowered(withTrailingDot(registration.type())) != type_) return;
    auto service = std::make_shared<InProcessService>(registration, *network_);
    // Keyed by the registration's address: a new registration under a returning name gets a new
    // handle, never the old one.
    services_[&registration] = service;
    deliverFound(service);
  }

  void disappeared(const InProcessRegistration& registration) {
    auto it = services_.find(&registration);
    if (it == services_.end()) return;
    std::shared_ptr<InProcessService> service = it->second;
    services_.erase(it);
    // The handle dies before removal is delivered, and the removal carries the same handle that
    // was found.
    service->die();
    deliverRemoved(service);
  }

  void txtRecordChanged(const InProcessRegistration& registration) {
    auto it = services_.find(&registration);
    // Registrations of other types have no entry here and are skipped.
    if (it != services_.end()) it->second->txtRecordChanged(registration.visibleTXTRecordData());
  }

 private:
  const std::shared_ptr<Network> network_;
  const std::string type_;
  std::map<const InProcessRegistration*, std::shared_ptr<InProcessService>> services_;
};

class InProcessHost final : public DNSServiceRegistry {
 public:
  InProcessHost(std::shared_ptr<Network> network, std::vector<ServiceAddress> addresses)
      : network_(std::move(network)), addresses_(std::move(addresses)) {}

  std::unique_ptr<ServiceRegistration> newRegistration(const std::string& name, const std::string& type, uint16_t port,
                                                       const Bytes& txtRecordData,
                                                       ServiceRegistrationDelegate* delegate) override {
    // Requires the main thread because the Network's state is shared without locks.
    requireMainThread();
    return std::make_unique<InProcessRegistration>(network_, addresses_, name, type, port, txtRecordData, delegate);
  }

  std::unique_ptr<ServiceBrowser> newBrowser(const std::string& type, ServiceBrowserDelegate* delegate) override {
    requireMainThread();
    return std::make_unique<InProcessBrowser>(network_, type, delegate);
  }

 private:
  const std::shared_ptr<Network> network_;
  const std::vector<ServiceAddress> addresses_;  // port 0
};

}  // namespace

// A linear scan that compares names case-insensitively and types by their lowered, dot-terminated
// form.
InProcessRegistration* Network::findAnnounced(const std::string& name, const std::string& type) const {
  for (InProcessRegistration* registration : announced) {
    if (lowered(registration->name()) == lowered(name) &&
        lowered(withTrailingDot(registration->type())) == lowered(withTrailingDot(type))) {
      return registration;
    }
  }
  return nullptr;
}

void Network::announce(InProcessRegistration* registration) {
  // Added before browsers are told, and each browser filters by type itself.
  announced.push_back(registration);
  for (InProcessBrowser* browser : browsers) browser->appeared(*registration);
}

void Network::withdraw(InProcessRegistration* registration) {
  // Erased before browsers are told; browsers that never matched the registration ignore the
  // withdrawal.
  std::erase(announced, registration);
  for (InProcessBrowser* browser : browsers) browser->disappeared(*registration);
}

void Network::txtRecordChanged(InProcessRegistration* registration) {
  for (InProcessBrowser* browser : browsers) browser->txtRecordChanged(*registration);
}

InProcessNetServices::InProcessNetServices() : network_(std::make_shared<Network>()) {}

InProcessNetServices::~InProcessNetServices() = default;

std::unique_ptr<DNSServiceRegistry> InProcessNetServices::newHost(const std::vector<std::string>& addresses) {
  std::vector<ServiceAddress> parsed;
  for (const std::string& text : addresses) {
    std::optional<ServiceAddress> address = ServiceAddress::fromNumericHost(text, 0);
    if (!address) {
      // Aborts rather than returning null, so a mistyped address stops the test run at once.
      LOG_ERROR("not a numeric address: %s", text.c_str());
      std::abort();
    }
    parsed.push_back(*address);
  }
  return std::make_unique<InProcessHost>(network_, std::move(parsed));
}

void InProcessNetServices::setResolveFailure(std::optional<NetServices::Code> code) { network_->resolveFailure = code; }

}  // namespace fotello::test
