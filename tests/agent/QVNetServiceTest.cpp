// The agent's announcement on an in-process DNS-SD network: the name it ends up with when names
// are taken, and the TXT record it carries before and after publication.
#include "agent/QVNetService.h"

#include <gtest/gtest.h>

#include "loomkit/dnssd/NetServices.h"
#include "loomkit/shared/PollMainLoop.h"
#include "tests/support/InProcessNetServices.h"
#include "tests/support/NetServiceEvents.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using fotello::IQVAgentStatus;
using fotello::QVNetService;
using fotello::test::LogCapture;
using fotello::test::NetServiceEvents;
using loomkit::NetServices;

namespace {

// Builds a status for a scan in progress: the first three fields are empty, the current and total
// photo counts are set, and the uuid and name strings are fixed. The TXT test calls it twice with
// (5, 10) and expects the same description and byte count both times.
std::shared_ptr<const IQVAgentStatus> progress(uint64_t current, uint64_t total) {
  return std::make_shared<IQVAgentStatus>(std::nullopt, std::nullopt, std::nullopt, current, total, "uuid-1",
                                          "Kitchen", "cook");
}

class QVNetServiceTest : public ::testing::Test {
 protected:
  QVNetServiceTest() { loomkit::MainLoop::setMain(&loop_); }
  // The service and the other registrations are dropped while the loop is still the main loop, and
  // only then is the main loop unset.
  ~QVNetServiceTest() override {
    service_.reset();
    others_.clear();
    loomkit::MainLoop::setMain(nullptr);
  }

  // Turns the loop until pred holds or 2 s pass, and returns whether it held. settle turns it for
  // a fixed 50 ms with a predicate that never holds, so that pending events get delivered.
  bool waitFor(const std::function<bool()>& pred) { return loop_.runUntil(pred, 2s); }
  void settle() { loop_.runUntil([] { return false; }, 50ms); }

  // Another computer on the network already announcing name.
  void takeName(const std::string& name) {
    // Registers the name on the other host with port 1 and an empty TXT record. It then waits for
    // one more publish report on that host, so the name is surely taken before the agent
    // publishes, and it fails the test with the name otherwise.
    others_.push_back(otherHost_->newRegistration(name, NetServices::serviceType(), 1, {}, &otherEvents_));
    size_t before = otherEvents_.published.size();
    ASSERT_TRUE(waitFor([&] { return otherEvents_.published.size() > before; })) << name;
  }

  // Publishes under computerName and waits for the outcome.
  void publishAs(const std::string& computerName) {
    // Replaces any earlier service, and its name callback always returns computerName. The wait's
    // result is ignored, so callers check published() themselves, as the empty-name test does when
    // publication never succeeds.
    service_ = std::make_unique<QVNetService>(*host_, [computerName] { return computerName; });
    service_->setPort(17600);
    service_->publish();
    waitFor([&] { return service_->published(); });
  }

  // Creates the browser on the other host only once. It waits until the service is found by name,
  // then resolves it with the fixture's events as delegate, and returns nullptr if either wait
  // runs out its 2 s.
  std::shared_ptr<loomkit::NetService> resolveOnBrowser(const std::string& name) {
    if (!browser_) browser_ = otherHost_->newBrowser(NetServices::serviceType(), &browsing_);
    if (!waitFor([&] { return browsing_.foundNamed(name) != nullptr; })) return nullptr;
    auto found = browsing_.foundNamed(name);
    found->setDelegate(&browsing_);
    size_t before = browsing_.resolved.size();
    found->resolveWithTimeout();
    if (!waitFor([&] { return browsing_.resolved.size() > before; })) return nullptr;
    return found;
  }

  loomkit::PollMainLoop loop_;
  fotello::test::InProcessNetServices network_;
  std::unique_ptr<loomkit::DNSServiceRegistry> host_ = network_.newHost();
  std::unique_ptr<loomkit::DNSServiceRegistry> otherHost_ = network_.newHost({"10.0.0.2"});
  NetServiceEvents otherEvents_, browsing_;
  std::vector<std::unique_ptr<loomkit::ServiceRegistration>> others_;
  std::unique_ptr<loomkit::ServiceBrowser> browser_;
  std::unique_ptr<QVNetService> service_;
};

// Each case first drops the other registrations and gives the removals 50 ms to settle, then takes
// the listed names and publishes. In the last case a taken 63-byte name is cut to 61 bytes so that
// "-1" still fits in 63.
TEST_F(QVNetServiceTest, CollidingNamesTakeTheNextFreeSuffix) {
  const std::string long63(63, 'L');
  struct Case {
    std::string computerName;
    std::vector<std::string> taken;
    std::string published;
  } cases[] = {
      {"Kitchen", {}, "Kitchen"},
      {"Kitchen", {"Kitchen"}, "Kitchen-1"},
      {"Kitchen", {"Kitchen", "Kitchen-1"}, "Kitchen-2"},
      {long63, {long63}, std::string(61, 'L') + "-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.computerName + " with " + std::to_string(c.taken.size()) + " taken");
    others_.clear();
    settle();
    for (const std::string& name : c.taken) takeName(name);
    LogCapture log(loomkit::Log::kDebug);
    publishAs(c.computerName);
    ASSERT_TRUE(service_->published()) << "never published";
    EXPECT_EQ(service_->name(), c.published);
    EXPECT_TRUE(log.contains("netServiceDidPublish: name = " + c.published));
    EXPECT_TRUE(log.contains("publishing my net service '" + c.published + "'"));
    // One collision line is logged per taken name: with "Kitchen" and "Kitchen-1" taken, two
    // retries lead to "Kitchen-2". The first failure always names the first taken name.
    EXPECT_EQ(log.count("name collision; retrying with a different name"), c.taken.size());
    if (!c.taken.empty()) {
      EXPECT_TRUE(log.contains("did not publish name " + c.taken[0] + ": name collision; retrying with a different name"));
    }
    service_.reset();
  }
}

// candidateName is called directly, without the network, with the computer name and the set of
// names that already failed.
TEST_F(QVNetServiceTest, CandidateNamesStayWithinOneDNSLabel) {
  const std::string u = "\xc3\xbc";  // two bytes of UTF-8
  std::string umlauts;
  // 32 characters of two bytes make 64 bytes, one byte too many, so even the bare name must be
  // cut, and it is cut to 62 bytes rather than splitting a character.
  for (int i = 0; i < 32; ++i) umlauts += u;  // 64 bytes
  struct Case {
    std::string computerName;
    std::set<std::string> failed;
    std::string expected;
  } cases[] = {
      // Too long for a label even without a suffix: cut, or it could never be published.
      {std::string(70, 'x'), {}, std::string(63, 'x')},
      {std::string(70, 'x'), {std::string(63, 'x')}, std::string(61, 'x') + "-1"},
      // Cuts never split a character: 31 of them (62 bytes), then 30 before "-1".
      {umlauts, {}, umlauts.substr(0, 62)},
      {umlauts, {umlauts.substr(0, 62)}, umlauts.substr(0, 60) + "-1"},
      // Nine suffixes taken: "-10" needs one more byte of room.
      {std::string(63, 'a'),
       {std::string(63, 'a'), std::string(61, 'a') + "-1", std::string(61, 'a') + "-2", std::string(61, 'a') + "-3",
        std::string(61, 'a') + "-4", std::string(61, 'a') + "-5", std::string(61, 'a') + "-6",
        std::string(61, 'a') + "-7", std::string(61, 'a') + "-8", std::string(61, 'a') + "-9"},
       std::string(60, 'a') + "-10"},
  };
  for (const Case& c : cases) {
    std::string name = QVNetService::candidateName(c.computerName, c.failed);
    EXPECT_EQ(name, c.expected);
    EXPECT_LE(name.size(), QVNetService::kMaxNameLength);
  }
  // A long name is published, not refused.
  publishAs(std::string(70, 'x'));
  EXPECT_TRUE(service_->published());
  EXPECT_EQ(service_->name(), std::string(63, 'x'));
}

// A status set before publish() is only kept, not sent. Only the last one, 5 of 10, becomes the
// TXT record once publication happens.
TEST_F(QVNetServiceTest, StatusBeforePublicationBecomesTheTXTRecordOnPublish) {
  service_ = std::make_unique<QVNetService>(*host_, [] { return std::string("Kitchen"); });
  LogCapture log(loomkit::Log::kDebug);
  service_->setTXTRecord(progress(1, 10));
  service_->setTXTRecord(progress(5, 10));
  EXPECT_FALSE(log.contains("setting TXT record")) << "nothing is sent before publication";
  service_->setPort(17600);
  service_->publish();
  ASSERT_TRUE(waitFor([&] { return service_->published(); }));
  // The log line carries the description and the TXT byte count of the status that was set last.
  EXPECT_TRUE(log.contains("setting TXT record to " + progress(5, 10)->description() + " (" +
                           std::to_string(progress(5, 10)->txtRecordData().size()) + " bytes)"));

  // Browsing from the other host must see the port and the TXT record exactly as they were
  // published.
  auto found = resolveOnBrowser("Kitchen");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->port(), 17600);
  // A fresh agent still scanning: progress counts, no catalog digest.
  auto seen = IQVAgentStatus::newWithTXTRecordData(found->txtRecordData());
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->currentPhoto(), 5u);
  EXPECT_EQ(seen->totalPhotos(), 10u);
  EXPECT_FALSE(seen->albumDataSHA1());

  // After publication every change goes out at once.
  found->startMonitoring();
  // A finished status: the first field is 100.0, the digest has 40 characters, and the count is 10
  // of 10.
  auto complete = std::make_shared<IQVAgentStatus>(100.0, std::nullopt, std::string(40, 'a'), 10, 10, "uuid-1",
                                                   "Kitchen", "cook");
  service_->setTXTRecord(complete);
  ASSERT_TRUE(waitFor([&] { return !browsing_.txtUpdates.empty(); }));
  EXPECT_EQ(browsing_.txtUpdates.back(), complete->txtRecordData());
}

// An empty name fails with an error other than a collision. The error is logged, and 50 ms of
// settling show that publishing was attempted exactly once, with no retry.
TEST_F(QVNetServiceTest, OtherPublishFailuresAreLoggedAndNotRetried) {
  LogCapture log(loomkit::Log::kDebug);
  publishAs("");  // no DNS-SD service takes an empty instance name
  settle();
  EXPECT_FALSE(service_->published());
  EXPECT_TRUE(log.contains("net service publish error domain=NetServicesErrorDomain code=-72004"));
  EXPECT_EQ(log.count("publishing my net service"), 1u);
}

}  // namespace
