// DNS-SD against a real avahi-daemon. Run only as
//   tests/netns/with-avahi build/bin/tests/avahi_tests
// which gives the process a network namespace of its own with a veth pair, a private system bus
// and a daemon that may use only that pair: nothing here reaches the machine's network.
#include "platform/AvahiServiceRegistry.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "loomkit/dnssd/NetServices.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/PollMainLoop.h"
#include "tests/support/NetServiceEvents.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using fotello::test::NetServiceEvents;
using loomkit::Bytes;
using loomkit::NetService;
using loomkit::NetServices;

namespace {

// An agent status record: absent values are zero-length items, here also two in a row and last.
const Bytes kStatusTXT = {1, '6', 9, '7', '9', '8', '7', '6', '5', '4', '3', '2', 0, 1, '0', 0, 0, 2, '1', '2', 2,
                          '1', '2', 4, 'u', 'u', 'i', 'd', 7, 'K', 'i', 't', 'c', 'h', 'e', 'n', 0};

// The IPv4 addresses of the namespace's interfaces (lo aside), and whether any has IPv6.
std::set<std::string> namespaceIPv4Addresses(bool* hasIPv6) {
  std::set<std::string> found;
  *hasIPv6 = false;
  ifaddrs* list = nullptr;
  // If getifaddrs fails, the set comes back empty and hasIPv6 stays false, so the comparison at
  // the end of the first test then expects no IPv4 addresses at all.
  if (::getifaddrs(&list) != 0) return found;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // Entries without an address, loopback interfaces and interfaces that are down are skipped,
    // since none of their addresses are expected among a resolved service's addresses.
    if (!entry->ifa_addr || (entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_UP)) continue;
    if (entry->ifa_addr->sa_family == AF_INET) {
      // The address goes in numeric form so that it compares directly with the numericHost() of
      // the resolved addresses.
      found.insert(loomkit::ServiceAddress(*reinterpret_cast<sockaddr_in*>(entry->ifa_addr)).numericHost());
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      *hasIPv6 = true;
    }
  }
  ::freeifaddrs(list);
  return found;
}

// The poll loop becomes the main loop before any registry exists. The destructor destroys the
// registry before clearing the main loop. Members are only destroyed after the destructor body
// runs, so without the explicit reset the registry would be torn down while no main loop is set.
class AvahiServiceRegistryTest : public ::testing::Test {
 protected:
  AvahiServiceRegistryTest() { loomkit::MainLoop::setMain(&loop_); }
  ~AvahiServiceRegistryTest() override {
    registry_.reset();
    loomkit::MainLoop::setMain(nullptr);
  }

  void SetUp() override {
    // Outside the harness these tests would talk to the machine's own daemon and network.
    ASSERT_NE(std::getenv("FOTELLO_NETNS"), nullptr) << "run as: tests/netns/with-avahi build/bin/tests/avahi_tests";
    registry_ = std::make_unique<fotello::AvahiServiceRegistry>();
    // Connecting is asynchronous: the loop has to run, for up to ten seconds, before the registry
    // reports itself connected.
    ASSERT_TRUE(waitFor([&] { return registry_->isConnected(); })) << "no avahi-daemon on the private bus";
  }

  // Runs the loop until pred holds or the timeout passes, and returns runUntil's result, which the
  // tests treat as true when pred held.
  bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
    return loop_.runUntil(pred, timeout);
  }
  // The predicate never holds, so the loop runs for the whole time and delivers whatever events
  // arrive meanwhile.
  void settle(std::chrono::milliseconds time) { loop_.runUntil([] { return false; }, time); }

  // A name no earlier test (or run) used, so that leftovers in the daemon's cache do not matter.
  static std::string uniqueName(const char* base) {
    // The counter is shared by all tests in the process, and the pid separates runs: the second
    // call with "Kitchen" in process 4242 gives "Kitchen 4242-2".
    static int counter = 0;
    return loomkit::strprintf("%s %d-%d", base, static_cast<int>(::getpid()), ++counter);
  }

  // Registers name and waits until it is published and browsing has found it.
  std::shared_ptr<NetService> publishAndFind(const std::string& name, const Bytes& txt, NetServiceEvents& publisher,
                                             NetServiceEvents& browsing,
                                             std::unique_ptr<loomkit::ServiceRegistration>& registration) {
    // Every service here uses port 17600, which the resolve checks expect; the publisher object
    // collects the outcome.
    registration = registry_->newRegistration(name, NetServices::serviceType(), 17600, txt, &publisher);
    // The wait ends on either outcome, so a refusal fails at once instead of waiting out the
    // timeout. Requiring exactly {name} also catches a registration that was published under
    // another name.
    EXPECT_TRUE(waitFor([&] { return !publisher.published.empty() || !publisher.notPublished.empty(); }));
    EXPECT_EQ(publisher.published, std::vector<std::string>{name});
    // EXPECT rather than ASSERT, so a failed find returns nullptr and the caller's ASSERT stops
    // the test.
    EXPECT_TRUE(waitFor([&] { return browsing.foundNamed(name) != nullptr; })) << name;
    return browsing.foundNamed(name);
  }

  loomkit::PollMainLoop loop_;
  std::unique_ptr<fotello::AvahiServiceRegistry> registry_;
};

TEST_F(AvahiServiceRegistryTest, PublishedServicesAreFoundAndResolvedWithTheNamespaceAddresses) {
  const std::string name = uniqueName("Kitchen");
  const std::string bare = uniqueName("Bare");
  NetServiceEvents publisher, barePublisher, browsing;
  // The browser must outlive every find and removal the test waits for, so it is held until the
  // end.
  auto browser = registry_->newBrowser(NetServices::serviceType(), &browsing);
  std::unique_ptr<loomkit::ServiceRegistration> registration, bareRegistration;
  std::shared_ptr<NetService> service = publishAndFind(name, kStatusTXT, publisher, browsing, registration);
  std::shared_ptr<NetService> bareService = publishAndFind(bare, {}, barePublisher, browsing, bareRegistration);
  ASSERT_TRUE(service && bareService);
  EXPECT_EQ(service->type(), "_fotello._tcp.");
  EXPECT_EQ(service->domain(), "local.");

  // The resolve results land in browsing.resolved or browsing.notResolved, which the wait below
  // counts.
  service->setDelegate(&browsing);
  bareService->setDelegate(&browsing);
  service->resolveWithTimeout();
  bareService->resolveWithTimeout();
  // Both services were resolved at once, so the wait is for two outcomes in total, whether
  // successes or failures.
  ASSERT_TRUE(waitFor([&] { return browsing.resolved.size() + browsing.notResolved.size() == 2; }));
  ASSERT_TRUE(browsing.notResolved.empty()) << browsing.notResolved[0].text();

  bool hasIPv6 = false;
  std::set<std::string> expectedIPv4 = namespaceIPv4Addresses(&hasIPv6);
  std::set<std::string> resolvedIPv4;
  bool seenIPv6 = false;
  // Only the first service's addresses are checked; the bare service takes part in the resolve
  // only for its TXT record.
  for (const loomkit::ServiceAddress& address : service->addresses()) {
    EXPECT_EQ(address.port(), 17600);
    if (address.family() == AF_INET) {
      // Once an IPv6 address has been seen, any later IPv4 address breaks the required order.
      EXPECT_FALSE(seenIPv6) << "IPv4 addresses come first";
      resolvedIPv4.insert(address.numericHost());
    } else {
      seenIPv6 = true;
      // Link-local addresses carry their interface, or they could not be reached.
      if (address.numericHost().starts_with("fe80:")) {
        EXPECT_NE(address.numericHost().find('%'), std::string::npos) << address.numericHost();
      }
    }
  }
  // Set equality: every IPv4 address of the namespace was resolved, and no other.
  EXPECT_EQ(resolvedIPv4, expectedIPv4);
  EXPECT_EQ(seenIPv6, hasIPv6);
  EXPECT_EQ(service->port(), 17600);
  EXPECT_EQ(service->txtRecordData(), kStatusTXT) << "absent items travel, in their order";
  // Bytes{0} is one zero-length item, the form the record takes when the service has none.
  EXPECT_EQ(bareService->txtRecordData(), Bytes{0}) << "no TXT record reads as the empty record";
}

TEST_F(AvahiServiceRegistryTest, TXTRecordUpdatesReachAMonitor) {
  const std::string name = uniqueName("Monitored");
  NetServiceEvents publisher, browsing;
  auto browser = registry_->newBrowser(NetServices::serviceType(), &browsing);
  std::unique_ptr<loomkit::ServiceRegistration> registration;
  // Published without a record at first, as the agent does until it knows its status.
  std::shared_ptr<NetService> service = publishAndFind(name, {}, publisher, browsing, registration);
  ASSERT_TRUE(service);
  service->setDelegate(&browsing);
  service->resolveWithTimeout();
  ASSERT_TRUE(waitFor([&] { return browsing.resolved.size() == 1; }));
  EXPECT_EQ(service->txtRecordData(), Bytes{0});
  // Monitoring starts before the first update, so both changes arrive as txtUpdates events.
  service->startMonitoring();

  // Items that need escaping on the way: empty, a lone zero byte, a zero byte in front.
  const Bytes second = {0, 1, 0, 2, 0, 'x', 3, 'a', 'b', 'c'};
  const Bytes third = kStatusTXT;
  // Each update is waited for before the next is sent, so the two are seen as separate events in
  // their order.
  ASSERT_TRUE(registration->setTXTRecordData(second));
  ASSERT_TRUE(waitFor([&] { return !browsing.txtUpdates.empty(); }));
  ASSERT_TRUE(registration->setTXTRecordData(third));
  ASSERT_TRUE(waitFor([&] { return browsing.txtUpdates.size() >= 2; }));
  settle(1500ms);  // the cache drops the old records about a second later: no event for that
  // Exactly two events are allowed, so anything reported while the old records expire fails here.
  EXPECT_EQ(browsing.txtUpdates, (std::vector<Bytes>{second, third}));
  EXPECT_EQ(service->txtRecordData(), third);

  loomkit::Error error;
  // The length byte 5 promises five bytes but only one follows, so the call is refused at once and
  // fills in error.
  EXPECT_FALSE(registration->setTXTRecordData({5, 'a'}, &error));
  EXPECT_EQ(error.code(), NetServices::kBadArgumentError);
}

TEST_F(AvahiServiceRegistryTest, TwoRegistrationsOfOneNameCollide) {
  // The same program twice, and two programs (two clients of the daemon).
  fotello::AvahiServiceRegistry otherProgram;
  ASSERT_TRUE(waitFor([&] { return otherProgram.isConnected(); }));
  // The same sequence runs twice: once with the duplicate from the same registry, once from a
  // second client of the daemon.
  loomkit::DNSServiceRegistry* seconds[] = {registry_.get(), &otherProgram};
  for (loomkit::DNSServiceRegistry* second : seconds) {
    const std::string name = uniqueName("Twice");
    NetServiceEvents first, copy;
    auto original = registry_->newRegistration(name, NetServices::serviceType(), 17600, {}, &first);
    ASSERT_TRUE(waitFor([&] { return first.published.size() == 1; }));
    // The duplicate uses another port, so its service data differs from the original's.
    auto duplicate = second->newRegistration(name, NetServices::serviceType(), 17601, {}, &copy);
    ASSERT_TRUE(waitFor([&] { return !copy.notPublished.empty(); }, 3s));
    EXPECT_TRUE(NetServices::isCollision(copy.notPublished[0])) << copy.notPublished[0].text();
    EXPECT_EQ(copy.notPublished[0].code(), NetServices::kCollisionError);
    EXPECT_TRUE(copy.published.empty());
    // The original keeps its name: the collision is reported to the duplicate alone.
    EXPECT_EQ(first.stopped, 0);
    // A registration that was never published refuses TXT updates.
    EXPECT_FALSE(duplicate->setTXTRecordData({1, 'x'}));
  }
}

TEST_F(AvahiServiceRegistryTest, RemovalIsReportedWithTheHandleOfTheFind) {
  const std::string going = uniqueName("Going");
  const std::string staying = uniqueName("Staying");
  NetServiceEvents goingPublisher, stayingPublisher, browsing;
  auto browser = registry_->newBrowser(NetServices::serviceType(), &browsing);
  std::unique_ptr<loomkit::ServiceRegistration> goingRegistration, stayingRegistration;
  std::shared_ptr<NetService> goingService = publishAndFind(going, {}, goingPublisher, browsing, goingRegistration);
  std::shared_ptr<NetService> stayingService =
      publishAndFind(staying, {}, stayingPublisher, browsing, stayingRegistration);
  ASSERT_TRUE(goingService && stayingService);

  // Earlier tests' services may go away meanwhile too: removals are told apart by handle alone.
  auto removedCount = [&](const std::shared_ptr<NetService>& service) {
    // Removals are matched by pointer identity of the handle that browsing handed out for each
    // find.
    return std::count(browsing.removed.begin(), browsing.removed.end(), service);
  };
  // Destroying the registration withdraws the service.
  goingRegistration.reset();
  ASSERT_TRUE(waitFor([&] { return removedCount(goingService) == 1; }));
  goingService->setDelegate(&browsing);
  goingService->resolveWithTimeout();
  // The service is gone, so the resolve must fail within a second, with the not-found code.
  ASSERT_TRUE(waitFor([&] { return !browsing.notResolved.empty(); }, 1s));
  EXPECT_EQ(browsing.notResolved[0].code(), NetServices::kNotFoundError);
  EXPECT_EQ(removedCount(stayingService), 0);

  // Unlike destruction, stop() reports to the publisher, and the wait checks both that report and
  // the browser's removal.
  stayingRegistration->stop();
  ASSERT_TRUE(waitFor([&] { return stayingPublisher.stopped == 1 && removedCount(stayingService) == 1; }));
  EXPECT_EQ(goingPublisher.stopped, 0) << "destruction withdraws without a word";
}

TEST_F(AvahiServiceRegistryTest, BadArgumentsAreRefused) {
  struct Case {
    const char* what;
    std::string name;
    std::string type;
    Bytes txt;
  };
  const Case cases[] = {
      {"empty name", "", "_fotello._tcp.", {}},
      {"name of 64 bytes", std::string(64, 'n'), "_fotello._tcp.", {}},
      {"type without protocol", "Kitchen", "_fotello.", {}},
      {"malformed TXT record", "Kitchen", "_fotello._tcp.", {4, 'a'}},
  };
  // A 64-byte name is one byte over the 63-byte DNS label limit; the TXT case declares four bytes
  // but supplies one.
  for (const Case& c : cases) {
    NetServiceEvents events;
    auto registration = registry_->newRegistration(c.name, c.type, 17600, c.txt, &events);
    // The wait accepts either outcome, so a case that is wrongly published fails at the next line
    // instead of timing out.
    ASSERT_TRUE(waitFor([&] { return !events.notPublished.empty() || !events.published.empty(); })) << c.what;
    ASSERT_FALSE(events.notPublished.empty()) << c.what;
    EXPECT_EQ(events.notPublished[0].code(), NetServices::kBadArgumentError) << c.what;
  }
  NetServiceEvents events;
  // The type has no leading underscore and no protocol part, so the browse is refused through
  // notSearched.
  auto browser = registry_->newBrowser("fotello", &events);
  ASSERT_TRUE(waitFor([&] { return !events.notSearched.empty(); }));
  EXPECT_EQ(events.notSearched[0].code(), NetServices::kBadArgumentError);
}

TEST_F(AvahiServiceRegistryTest, EverythingComesBackWhenTheDaemonRestarts) {
  const char* pidfile = std::getenv("FOTELLO_AVAHI_PIDFILE");
  ASSERT_NE(pidfile, nullptr);
  // Info-level capture is needed for the disconnect and reconnect messages checked below.
  fotello::test::LogCapture log(loomkit::Log::kInfo);
  const std::string name = uniqueName("Phoenix");
  NetServiceEvents publisher, browsing;
  auto browser = registry_->newBrowser(NetServices::serviceType(), &browsing);
  std::unique_ptr<loomkit::ServiceRegistration> registration;
  std::shared_ptr<NetService> before = publishAndFind(name, {1, 'a'}, publisher, browsing, registration);
  ASSERT_TRUE(before);

  int pid = std::atoi(fotello::test::readFile(pidfile).c_str());
  // atoi yields 0 for text that is not a number, and kill(0, ...) would signal the whole process
  // group, so only a pid above 1 is used.
  ASSERT_GT(pid, 1);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(waitFor([&] {
    return publisher.stopped == 1 && std::count(browsing.removed.begin(), browsing.removed.end(), before) == 1;
  }));
  EXPECT_TRUE(log.contains("DNS-SD: lost the connection to avahi-daemon"));

  // The harness starts the daemon again; the registration and the browser come back with it.
  ASSERT_TRUE(waitFor([&] { return publisher.published.size() == 2; }, 20s));
  EXPECT_TRUE(log.contains("DNS-SD: connected to avahi"));
  ASSERT_TRUE(waitFor([&] {
    auto again = browsing.foundNamed(name);
    // The returned find must be a new handle, since the old one was reported removed.
    return again && again != before;
  }));
  std::shared_ptr<NetService> after = browsing.foundNamed(name);
  after->setDelegate(&browsing);
  after->resolveWithTimeout();
  ASSERT_TRUE(waitFor([&] { return !browsing.resolved.empty(); }));
  // The renewed registration carries the same TXT record as the first.
  EXPECT_EQ(after->txtRecordData(), (Bytes{1, 'a'}));
}

}  // namespace
