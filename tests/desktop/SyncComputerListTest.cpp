/*
 * Tests SyncComputerList on its own, driven by a PollMainLoop and by in-process service discovery.
 * One host belongs to the list, and another publishes peers whose address is a ScriptedServer.
 * Events records each delegate call as a short string, so a test can compare the whole sequence of
 * calls. An observer on the default notification center collects the currentPhoto of every local
 * agent status the list reposts. The tests cover how statuses, saved records, services that come
 * and go, icon fetches, resolve failures and malformed TXT records turn into list entries and
 * delegate calls.
 */
#include "desktop/SyncComputerList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "loomkit/shared/ComputerImage.h"
#include "loomkit/shared/NotificationCenter.h"
#include "loomkit/shared/PollMainLoop.h"
#include "protocol/SyncComputerRecord.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/InProcessNetServices.h"
#include "tests/support/NetServiceEvents.h"
#include "tests/support/OffscreenApplication.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using fotello::IQVAgentStatus;
using fotello::SyncComputer;
using fotello::SyncComputerList;
using fotello::SyncComputerRecord;
using fotello::test::ScriptedAnswer;
using loomkit::Bytes;
using loomkit::NetServices;

namespace {

const std::string kKitchen = "0B5D2F7A-1C3E-4D5F-9A8B-7C6D5E4F3A2B";
const std::string kOffice = "11111111-2222-4333-8444-555555555555";
const std::string kAttic = "AAAAAAAA-2222-4333-8444-555555555555";

// current becomes the status's currentPhoto, which Events prints at the end of each update line.
Bytes statusTXT(const std::string& uuid, const std::string& name, uint64_t current = 0) {
  return IQVAgentStatus(std::nullopt, std::nullopt, std::nullopt, current, 10, uuid, name, "ann").txtRecordData();
}

std::string iconTIFF() {
  auto bytes = loomkit::ComputerImage::tiffRepresentation();
  // Empty when the image has no TIFF form.
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Saves a SyncComputerRecord file for a peer with albums 4 and 8 checked; a failed save ends the
// test through the ASSERT, which only returns from this helper.
void saveRecord(const std::string& uuid, const std::string& name, bool automatic, bool withIcon = false) {
  SyncComputerRecord record;
  record.setUuid(uuid);
  record.setComputerName(name);
  record.setAutomatic(automatic);
  record.setCheckedAlbumIPhotoIds({4, 8});
  if (withIcon) record.setIconImage(std::make_shared<const Bytes>(loomkit::bytesOf(iconTIFF())));
  ASSERT_TRUE(record.saveToFile());
}

// Every delegate call as "will", "reloaded", "added NAME", "updated NAME CURRENT", "removed NAME".
struct Events : fotello::SyncComputerListDelegate {
  std::vector<std::string> events;
  void syncComputerListWillChange(SyncComputerList&) override { events.push_back("will"); }
  void syncComputerListWasReloaded(SyncComputerList&) override { events.push_back("reloaded"); }
  void syncComputerWasAdded(SyncComputerList&, const std::shared_ptr<SyncComputer>& c) override {
    events.push_back("added " + c->computerName());
  }
  void syncComputerWasUpdated(SyncComputerList&, const std::shared_ptr<SyncComputer>& c,
                              const IQVAgentStatus& status) override {
    events.push_back("updated " + c->computerName() + " " + std::to_string(status.currentPhoto()));
  }
  void syncComputerWasRemoved(SyncComputerList&, const std::shared_ptr<SyncComputer>& c) override {
    events.push_back("removed " + c->computerName());
  }
  // Counts the events that start with prefix, so count("added") counts every addition whatever the
  // peer's name.
  size_t count(const std::string& prefix) const {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                             [&](const std::string& e) { return e.starts_with(prefix); }));
  }
};

using Strings = std::vector<std::string>;

class SyncComputerListTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fotello::test::OffscreenApplication::start(); }
  static void TearDownTestSuite() { fotello::test::OffscreenApplication::stop(); }

  SyncComputerListTest() {
    // The poll loop is made the main loop before anything else runs, and it is unset in the
    // destructor.
    loomkit::MainLoop::setMain(&loop_);
    config_.setUuid(kLocal);
    // The shared server answers every icon request with a real image unless a test reroutes it.
    server_.handler.route("/iconimage", ScriptedAnswer::answer(200, iconTIFF()));
    // Records every local status repost; a notification that carries no status fails the test.
    notificationToken_ = loomkit::NotificationCenter::defaultCenter().addObserver(
        SyncComputerList::kLocalAgentStatusDidChange, [this](const loomkit::Notification& n) {
          auto status = SyncComputerList::agentStatusOf(n);
          ASSERT_TRUE(status);
          localStatuses_.push_back(status->currentPhoto());
        });
  }
  ~SyncComputerListTest() override {
    // The observer is removed first so that no repost reaches a half-destroyed fixture; the list
    // then goes before the registrations it discovered.
    loomkit::NotificationCenter::defaultCenter().removeObserver(notificationToken_);
    list_.reset();
    registrations_.clear();
    loomkit::MainLoop::setMain(nullptr);
  }

  // Publishes an agent whose address is the scripted server's.
  loomkit::ServiceRegistration& publish(const std::string& name, const Bytes& txt) {
    // Every registration uses server_'s port, so every peer published here is served by server_.
    registrations_.push_back(peers_->newRegistration(name, NetServices::serviceType(),
                                                     static_cast<uint16_t>(server_.port()), txt, &publisher_));
    return *registrations_.back();
  }
  // Builds and starts a fresh list; a test may pass a presenter for resolve failures and a shorter
  // resolve timeout.
  void start(SyncComputerList::ResolveFailurePresenter presenter = nullptr,
             std::chrono::milliseconds resolveTimeout = NetServices::kResolveTimeout) {
    list_ = std::make_unique<SyncComputerList>(*self_, config_, &events_, std::move(presenter), resolveTimeout);
    list_->startNetServiceBrowser();
  }
  bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5s) {
    // Runs the poll loop until pred holds; returns false after timeout.
    return loop_.runUntil(pred, timeout);
  }
  bool waitForEvents(size_t count) { return waitFor([&] { return events_.events.size() >= count; }); }
  // A predicate that never holds makes this simply run the loop for the given time.
  void settle(std::chrono::milliseconds time = 200ms) { loop_.runUntil([] { return false; }, time); }
  Strings names() const {
    Strings names;
    for (const auto& c : list_->syncComputers()) names.push_back(c->computerName());
    return names;
  }

  // The list's own uuid, set in the config; a service that announces it is treated as the local
  // agent.
  const std::string kLocal = "22222222-3333-4444-8555-666666666666";
  fotello::test::TempDir home_;
  fotello::test::ScopedEnv env_{"FOTELLO_HOME", home_.path()};
  fotello::AppConfig config_{home_.file("app_config.plist")};
  loomkit::PollMainLoop loop_;
  fotello::test::ScriptedServer server_;
  fotello::test::InProcessNetServices network_;
  std::unique_ptr<loomkit::DNSServiceRegistry> self_ = network_.newHost({"127.0.0.1"});
  std::unique_ptr<loomkit::DNSServiceRegistry> peers_ = network_.newHost({"127.0.0.1"});
  fotello::test::NetServiceEvents publisher_;
  std::vector<std::unique_ptr<loomkit::ServiceRegistration>> registrations_;
  Events events_;
  std::vector<uint64_t> localStatuses_;
  loomkit::NotificationCenter::Token notificationToken_ = 0;
  std::unique_ptr<SyncComputerList> list_;
};

}  // namespace

TEST_F(SyncComputerListTest, TheLocalAgentIsNotListedButEachOfItsStatusesIsReposted) {
  start();
  auto& local = publish("Here", statusTXT(kLocal, "Here", 1));
  publish("Kitchen", statusTXT(kKitchen, "Kitchen"));
  // The local agent's first status counts as a repost, even though the local agent is never added.
  ASSERT_TRUE(waitFor([&] { return events_.count("added") == 1 && localStatuses_.size() == 1; }));
  // Each new local record must be reposted, bringing the count to current: first 2, then 3.
  for (uint64_t current : {2, 3}) {
    ASSERT_TRUE(local.setTXTRecordData(statusTXT(kLocal, "Here", current)));
    ASSERT_TRUE(waitFor([&] { return localStatuses_.size() == current; }));
  }
  settle();
  EXPECT_EQ(localStatuses_, std::vector<uint64_t>({1, 2, 3}));
  EXPECT_EQ(names(), Strings({"Kitchen"}));
  ASSERT_TRUE(list_->localNetService());
  EXPECT_EQ(list_->localNetService()->name(), "Here");
  // The icon route is asked once, for Kitchen only.
  EXPECT_EQ(server_.handler.requestCount("/iconimage"), 1) << "only the peer's icon is fetched";
}

TEST_F(SyncComputerListTest, SavedPeersAreListedOfflineBeforeAnyBrowsingResult) {
  // Both records are saved before the list starts; only Office is published, and only Office's
  // record has an icon.
  saveRecord(kOffice, "Office", true, /*withIcon=*/true);
  saveRecord(kKitchen, "Kitchen", true);
  publish("Office", statusTXT(kOffice, "Office", 5));
  start();
  // Right after start the saved peers are already loaded in one reload, before any discovery
  // result arrives.
  EXPECT_EQ(events_.events, Strings({"will", "reloaded"}));
  ASSERT_EQ(list_->syncComputers().size(), 2u);
  for (const auto& c : list_->syncComputers()) {
    EXPECT_FALSE(c->netService()) << c->computerName();
    EXPECT_TRUE(c->automatic());
    EXPECT_EQ(c->checkedAlbumIPhotoIds(), std::set<int32_t>({4, 8}));
    EXPECT_EQ(c->hasIconImage(), c->uuid() == kOffice);
  }

  // The saved peer comes online: it is updated, not added again, and its saved icon spares a fetch.
  ASSERT_TRUE(waitFor([&] { return events_.count("updated") == 1; }));
  settle();
  EXPECT_EQ(events_.events, Strings({"will", "reloaded", "updated Office 5"}));
  EXPECT_EQ(list_->syncComputers().size(), 2u);
  EXPECT_EQ(server_.handler.requestCount("/iconimage"), 0);
  // Only Office gained a service.
  for (const auto& c : list_->syncComputers()) EXPECT_EQ(static_cast<bool>(c->netService()), c->uuid() == kOffice);
}

TEST_F(SyncComputerListTest, APeerThatGoesAwayAndComesBackHasOneEntry) {
  struct Case {
    bool automatic;
    Strings events;  // after the first addition
    std::set<int32_t> albumsAfterReturn;
  };
  // A peer that is not automatic is dropped when its service goes and comes back as a new entry
  // with no checked albums. An automatic one stays listed offline and is updated on return with
  // its albums kept.
  const std::vector<Case> cases = {
      {false, {"will", "removed Kitchen", "will", "added Kitchen"}, {}},
      {true, {"updated Kitchen 2"}, {4, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.automatic ? "automatic" : "not automatic");
    events_.events.clear();
    // Each case starts from a fresh list with no registrations, so the cases cannot see each
    // other.
    list_.reset();
    registrations_.clear();
    start();
    publish("Kitchen", statusTXT(kKitchen, "Kitchen", 1));
    ASSERT_TRUE(waitFor([&] { return events_.count("added") == 1; }));
    auto first = list_->syncComputers().at(0);
    first->setCheckedAlbumIPhotoIds({4, 8});
    first->setAutomatic(c.automatic);
    events_.events.clear();

    registrations_.clear();
    // Clearing the registrations withdraws Kitchen; the wait ends when the entry loses its
    // service.
    ASSERT_TRUE(waitFor([&] { return !first->netService(); }));
    settle();
    EXPECT_EQ(list_->syncComputers().size(), c.automatic ? 1u : 0u);
    publish("Kitchen", statusTXT(kKitchen, "Kitchen", 2));
    ASSERT_TRUE(waitFor([&] { return events_.count("added") + events_.count("updated") == 1; }));
    settle();
    EXPECT_EQ(events_.events, c.events);
    ASSERT_EQ(list_->syncComputers().size(), 1u);
    auto now = list_->syncComputers().at(0);
    // Only the automatic peer is the same object it was before.
    EXPECT_EQ(now == first, c.automatic);
    EXPECT_EQ(now->checkedAlbumIPhotoIds(), c.albumsAfterReturn);
    EXPECT_TRUE(now->netService());
  }
}

TEST_F(SyncComputerListTest, TwoServicesOfOneComputerMakeOnePeerOnTheLastService) {
  start();
  publish("Kitchen", statusTXT(kKitchen, "Kitchen", 1));
  ASSERT_TRUE(waitFor([&] { return events_.count("added") == 1; }));
  // A second service that announces the same uuid updates the existing peer and moves it onto the
  // new service.
  auto& second = publish("Kitchen (wlan)", statusTXT(kKitchen, "Kitchen", 2));
  ASSERT_TRUE(waitFor([&] { return events_.count("updated") == 1; }));
  ASSERT_EQ(list_->syncComputers().size(), 1u);
  EXPECT_EQ(list_->syncComputers()[0]->netService()->name(), "Kitchen (wlan)");

  // The first service going away leaves the peer on the second.
  registrations_.erase(registrations_.begin());
  settle(300ms);
  ASSERT_EQ(list_->syncComputers().size(), 1u);
  ASSERT_TRUE(list_->syncComputers()[0]->netService());
  EXPECT_EQ(list_->syncComputers()[0]->netService()->name(), "Kitchen (wlan)");
  // Updates still arrive through the remaining service, and the peer is never added a second time.
  ASSERT_TRUE(second.setTXTRecordData(statusTXT(kKitchen, "Kitchen", 3)));
  ASSERT_TRUE(waitFor([&] { return events_.count("updated") == 2; }));
  EXPECT_EQ(events_.count("added"), 1u);
}

TEST_F(SyncComputerListTest, ARenamedPeerKeepsItsPlaceUntilTheNextAdditionButItsTitleChangesAtOnce) {
  start();
  auto& kitchen = publish("Kitchen", statusTXT(kKitchen, "Kitchen"));
  ASSERT_TRUE(waitFor([&] { return events_.count("added") == 1; }));
  publish("Office", statusTXT(kOffice, "Office"));
  ASSERT_TRUE(waitFor([&] { return events_.count("added") == 2; }));
  EXPECT_EQ(names(), Strings({"Kitchen", "Office"}));
  auto peer = list_->syncComputers()[0];
  // Only an automatic peer has its new name saved to its record, which the check on the saved
  // record relies on.
  peer->setAutomatic(true);
  Strings titles;
  // The observer collects each new title as it changes.
  peer->setNodeTitleObserver([&](SyncComputer& c) { titles.push_back(c.nodeTitle()); });

  ASSERT_TRUE(kitchen.setTXTRecordData(statusTXT(kKitchen, "Pantry", 1)));
  ASSERT_TRUE(waitFor([&] { return events_.count("updated") == 1; }));
  // The title is the new name followed by the status's last field in parentheses, here "ann".
  EXPECT_EQ(titles, Strings({"Pantry (ann)"}));
  // The list is not re-sorted on a rename: Pantry stays first even though it now sorts after
  // Office.
  EXPECT_EQ(names(), Strings({"Pantry", "Office"}));
  auto saved = SyncComputerRecord::initFromFile(*SyncComputerRecord::pathForUUID(kKitchen));
  ASSERT_TRUE(saved) << "an automatic peer's new name is saved";
  EXPECT_EQ(saved->computerName(), "Pantry");
  ASSERT_TRUE(saved->iconImage()) << "with the icon it fetched";

  publish("Attic", statusTXT(kAttic, "Attic"));
  ASSERT_TRUE(waitFor([&] { return events_.count("added") == 3; }));
  // The next addition re-sorts the whole list.
  EXPECT_EQ(names(), Strings({"Attic", "Office", "Pantry"}));
}

TEST_F(SyncComputerListTest, HostileTXTRecordsAreIgnoredWithAnErrorLine) {
  struct Case {
    const char* what;
    Bytes txt;
    const char* logged;
  };
  // Each bad record is published on a listed peer and must be ignored with exactly one error line,
  // leaving the entry, its name, the delegate calls and the local reposts unchanged.
  const std::vector<Case> cases = {
      {"not a status record", Bytes{3, 'x', 'y', 'z'}, "error parsing TXT record: "},
      {"the empty record", NetServices::emptyTXTRecordData(), "error parsing TXT record: "},
      {"no uuid", statusTXT("", "Kitchen", 7), "missing UUID in status; ignoring"},
      {"a uuid that is a path", statusTXT("../../../config/app_config", "Kitchen", 7),
       "invalid UUID '../../../config/app_config' in status"},
      {"a uuid with a line break", statusTXT(kOffice + "\nERROR forged", "Kitchen", 7),
       "invalid UUID '11111111-2222-4333-8444-555555555555\\nERROR forged' in status"},
      {"almost a uuid", statusTXT(kOffice.substr(1) + "G", "Kitchen", 7), "invalid UUID"},
  };
  start();
  auto& kitchen = publish("Kitchen", statusTXT(kKitchen, "Kitchen", 1));
  ASSERT_TRUE(waitFor([&] { return events_.count("added") == 1; }));
  const Strings before = events_.events;
  auto peer = list_->syncComputers().at(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fotello::test::LogCapture log(loomkit::Log::kError);
    ASSERT_TRUE(kitchen.setTXTRecordData(c.txt));
    ASSERT_TRUE(waitFor([&] { return log.count(c.logged) == 1; })) << c.logged;
    settle(100ms);
    EXPECT_EQ(events_.events, before);
    EXPECT_EQ(list_->syncComputers().size(), 1u);
    EXPECT_EQ(peer->computerName(), "Kitchen");
    EXPECT_EQ(localStatuses_.size(), 0u);
    // The line-break case is logged with an escaped \n, so no logged line may contain a raw
    // newline.
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    ASSERT_TRUE(kitchen.setTXTRecordData(statusTXT(kKitchen, "Kitchen", 1)));  // back to a good record
    ASSERT_TRUE(waitFor([&] { return events_.count("updated") == 1; }));
    // The good record yields one update, which is dropped from the events so that the next case
    // compares against the same start.
    events_.events = before;
  }
  // Only the first listing fetched the icon; neither the bad records nor the good updates fetched
  // it again.
  EXPECT_EQ(server_.handler.requestCount("/iconimage"), 1);
  EXPECT_FALSE(fotello::test::fileExists(SyncComputerRecord::configuredSyncComputersDir()))
      << "nothing was saved for any identifier";
}

TEST_F(SyncComputerListTest, AnEmptyRecordAtResolveTimeMakesNoUpdateTheFirstRealOneDoes) {
  start();
  fotello::test::LogCapture log(loomkit::Log::kError);
  // With an empty TXT record at resolve time the service is counted, but no peer is added and
  // nothing is logged.
  auto& kitchen = publish("Kitchen", Bytes());
  ASSERT_TRUE(waitFor([&] { return list_->netServiceCount() == 1; }));
  settle(300ms);
  EXPECT_EQ(events_.events, Strings({"will", "reloaded"}));
  EXPECT_TRUE(log.lines().empty());
  // The first real status then adds the peer.
  ASSERT_TRUE(kitchen.setTXTRecordData(statusTXT(kKitchen, "Kitchen")));
  ASSERT_TRUE(waitFor([&] { return events_.count("added") == 1; }));
}

TEST_F(SyncComputerListTest, ResolveFailures) {
  struct Answer {
    std::string serviceName, text;
    std::function<void(bool)> answer;
  };
  struct Case {
    const char* what;
    NetServices::Code code;
    std::optional<bool> answer;  // the user's answer to the failure, if one is asked for
    bool listed;
  };
  // Time-outs are retried and logged as warnings without asking. Any other failure asks the
  // presenter once, and the service is retried only if the answer is true.
  const std::vector<Case> cases = {
      {"time-outs are retried without asking", NetServices::kTimeoutError, std::nullopt, true},
      {"another failure, then Retry", NetServices::kNotReadyError, true, true},
      {"another failure, then OK", NetServices::kNotReadyError, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    list_.reset();
    registrations_.clear();
    events_.events.clear();
    std::vector<Answer> asked;
    fotello::test::LogCapture log(loomkit::Log::kWarn);
    // The in-process network fails every resolve with c.code until the failure is cleared.
    network_.setResolveFailure(c.code);
    start([&](const std::string& name, const std::string& text, std::function<void(bool)> answer) {
      asked.push_back({name, text, std::move(answer)});
    }, 50ms);
    publish("Kitchen", statusTXT(kKitchen, "Kitchen"));
    if (c.code == NetServices::kTimeoutError) {
      // Waits for repeated warnings before letting resolves succeed.
      ASSERT_TRUE(waitFor([&] { return log.count("WARN") >= 3; }));
      EXPECT_TRUE(log.contains("timed out resolving Kitchen; retrying"));
      network_.setResolveFailure(std::nullopt);
    } else {
      ASSERT_TRUE(waitFor([&] { return asked.size() == 1; }));
      EXPECT_EQ(asked[0].serviceName, "Kitchen");
      EXPECT_FALSE(asked[0].text.empty());
      EXPECT_TRUE(log.contains("error resolving net service 'Kitchen': error domain=NetServicesErrorDomain code=-72003"));
      network_.setResolveFailure(std::nullopt);
      // The failure is cleared before the answer is given, so a Retry can resolve.
      asked[0].answer(*c.answer);
    }
    // Within one second, only the cases that retry list the peer.
    EXPECT_EQ(waitFor([&] { return events_.count("added") == 1; }, 1s), c.listed);
    EXPECT_EQ(list_->netServiceCount(), c.listed ? 1u : 0u);
    // The presenter is never asked more than once per case.
    EXPECT_LE(asked.size(), 1u);
  }
}

TEST_F(SyncComputerListTest, TheIconIsFetchedOnceAndAPeerWithoutOneIsStillListed) {
  // How the list names the peer in its log lines.
  const std::string peer = "<SyncComputer: netService=Kitchen,uuid=" + kKitchen + ">";
  struct Case {
    const char* what;
    ScriptedAnswer answer;
    bool hasIcon;
    int fetches;         // for three status updates: a peer without an icon tries again each time
    std::string level;    // of the line logged once per fetch, if any
    std::string message;
  };
  // Any answer without a decodable icon leaves the peer listed but iconless. It refetches on each
  // of the two later updates, for three fetches in all, and each fetch is logged once.
  const std::vector<Case> cases = {
      {"a real icon", ScriptedAnswer::answer(200, iconTIFF()), true, 1, "", ""},
      {"garbage", ScriptedAnswer::answer(200, std::string("II*\0garbage", 11)), false, 3, "ERROR",
       "error decoding computer icon from " + peer + ": cannot decode TIFF"},
      {"an empty answer", ScriptedAnswer::answer(200, ""), false, 3, "INFO",
       "no computer icon available from " + peer},
      {"an error answer", ScriptedAnswer::answer(404, "no icon", {{"Content-Type", "text/plain"}}), false, 3, "ERROR",
       "error retrieving computer icon from " + peer + ": no icon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    list_.reset();
    registrations_.clear();
    events_.events.clear();
    // Each case has its own server, so its request count starts at zero.
    fotello::test::ScriptedServer server;
    server.handler.route("/iconimage", c.answer);
    fotello::test::LogCapture log(loomkit::Log::kInfo);
    start();
    // Registered directly, so the service points at this case's server instead of server_.
    auto& kitchen = registrations_.emplace_back(peers_->newRegistration(
        "Kitchen", NetServices::serviceType(), static_cast<uint16_t>(server.port()), statusTXT(kKitchen, "Kitchen"),
        &publisher_));
    ASSERT_TRUE(waitFor([&] { return events_.count("added") == 1; }));
    for (uint64_t current : {1, 2}) {
      ASSERT_TRUE(kitchen->setTXTRecordData(statusTXT(kKitchen, "Kitchen", current)));
      ASSERT_TRUE(waitFor([&] { return events_.count("updated") == current; }));
    }
    ASSERT_EQ(list_->syncComputers().size(), 1u);
    EXPECT_EQ(list_->syncComputers()[0]->hasIconImage(), c.hasIcon);
    if (c.hasIcon) {
      // A decoded icon comes out 16 by 16.
      EXPECT_EQ(list_->syncComputers()[0]->iconImage().size(), QSize(16, 16));
    }
    EXPECT_EQ(server.handler.requestCount("/iconimage"), c.fetches);
    if (!c.level.empty()) {
      size_t found = 0;
      for (const std::string& line : log.lines()) {
        // A line matches when it starts with the level and the thread tag and also contains the
        // message.
        found += line.starts_with(c.level + " [thread") && line.find(c.message) != std::string::npos;
      }
      EXPECT_EQ(found, 3u) << c.message;
    }
    list_.reset();  // before the server goes
  }
}

TEST_F(SyncComputerListTest, StatusesDuringAFetchWaitForItAndOnlyTheLatestIsFetchedFor) {
  std::mutex mutex;
  std::condition_variable changed;
  int released = 0;  // guarded by mutex
  // Request number n is held until release has been called n times.
  server_.handler.route("/iconimage", [&](const loomkit::ServerHTTPRequest&, int number) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return released >= number; });
    return ScriptedAnswer::answer(200, "not an icon");
  });
  auto release = [&] {
    std::lock_guard lock(mutex);
    ++released;
    changed.notify_all();
  };
  start();
  auto& kitchen = publish("Kitchen", statusTXT(kKitchen, "Kitchen", 0));
  // Three statuses arrive while the first fetch is held; none of them may start another fetch or
  // cause any delegate call.
  ASSERT_TRUE(waitFor([&] { return server_.handler.requestCount("/iconimage") == 1; }));
  for (uint64_t current : {1, 2, 3}) {
    ASSERT_TRUE(kitchen.setTXTRecordData(statusTXT(kKitchen, "Kitchen", current)));
    settle(50ms);
  }
  EXPECT_EQ(list_->iconImageLoaderCount(), 1u);
  EXPECT_EQ(server_.handler.requestCount("/iconimage"), 1);
  EXPECT_EQ(events_.events, Strings({"will", "reloaded"})) << "a peer is listed only once its icon is tried";

  release();
  // Releasing the first fetch lists the peer; its answer is not an icon, so the latest status
  // starts one more fetch.
  ASSERT_TRUE(waitFor([&] { return events_.count("added") == 1; }));
  ASSERT_TRUE(waitFor([&] { return server_.handler.requestCount("/iconimage") == 2; }));
  release();
  ASSERT_TRUE(waitFor([&] { return events_.count("updated") == 1; }));
  settle();
  // Statuses 1 and 2 are folded away; only the latest, 3, is reported as an update.
  EXPECT_EQ(events_.events, Strings({"will", "reloaded", "will", "added Kitchen", "updated Kitchen 3"}));
  EXPECT_EQ(server_.handler.requestCount("/iconimage"), 2);
  // No loader is left once both fetches finish.
  EXPECT_EQ(list_->iconImageLoaderCount(), 0u);
}

TEST_F(SyncComputerListTest, DestroyingTheListEndsAFetchInProgressAndReportsNothing) {
  // With a one-second read timeout the destructor must not wait long on the held icon answer; it
  // is allowed three seconds.
  fotello::test::ScopedReadTimeout timeout(1);
  fotello::test::HeldRoute held(server_, "/iconimage", ScriptedAnswer::answer(200, iconTIFF()));
  start();
  publish("Kitchen", statusTXT(kKitchen, "Kitchen"));
  ASSERT_TRUE(waitFor([&] { return server_.handler.requestCount("/iconimage") == 1; }));
  auto destroyed = std::chrono::steady_clock::now();
  list_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - destroyed, 3s);
  // Releasing the answer afterwards must not lead to an addition.
  held.release();
  settle();
  EXPECT_EQ(events_.events, Strings({"will", "reloaded"}));
}

TEST_F(SyncComputerListTest, APeerWhoseServiceGoesAwayDuringItsFirstIconFetchIsNotListed) {
  fotello::test::HeldRoute held(server_, "/iconimage", ScriptedAnswer::answer(200, iconTIFF()));
  start();
  publish("Kitchen", statusTXT(kKitchen, "Kitchen"));
  ASSERT_TRUE(waitFor([&] { return server_.handler.requestCount("/iconimage") == 1; }));
  // The service is withdrawn while its first icon fetch is held.
  registrations_.clear();
  ASSERT_TRUE(waitFor([&] { return list_->netServiceCount() == 0; }));
  held.release();
  // The fetch that finishes afterwards must not list the vanished peer.
  ASSERT_TRUE(waitFor([&] { return list_->iconImageLoaderCount() == 0; }));
  settle();
  EXPECT_EQ(events_.events, Strings({"will", "reloaded"}));
  EXPECT_TRUE(list_->syncComputers().empty());
}

TEST_F(SyncComputerListTest, ThumbnailsAreAskedForByDigestOnly) {
  // Forty-character digests like this one are requested; uppercase, path-like and empty ones fail
  // in kSyncComputerErrorDomain without any request.
  const std::string digest(40, 'a');
  server_.handler.route("/photos/" + digest + "/thumbnail", ScriptedAnswer::answer(200, "thumbnail bytes"));
  // A body of exactly kMaxThumbnailLength bytes is accepted; the 'd' route serves one byte more,
  // which fails.
  const std::string largest(fotello::SyncComputer::kMaxThumbnailLength, 't');
  server_.handler.route("/photos/" + std::string(40, 'c') + "/thumbnail", ScriptedAnswer::answer(200, largest));
  server_.handler.route("/photos/" + std::string(40, 'd') + "/thumbnail", ScriptedAnswer::answer(200, largest + "t"));
  start();
  publish("Kitchen", statusTXT(kKitchen, "Kitchen"));
  ASSERT_TRUE(waitFor([&] { return events_.count("added") == 1; }));
  const auto peer = list_->syncComputers().at(0);
  struct Case {
    std::string sha1;
    std::optional<std::string> body;
    std::string errorDomain;
    bool requested;
  };
  const std::vector<Case> cases = {
      {digest, "thumbnail bytes", "", true},
      {std::string(40, 'b'), std::nullopt, "HTTPErrorDomain", true},  // 404
      {std::string(40, 'c'), largest, "", true},
      {std::string(40, 'd'), std::nullopt, "URLConnectionErrorDomain", true},  // one byte too many
      {std::string(40, 'A'), std::nullopt, fotello::kSyncComputerErrorDomain, false},
      {"../albumdata?", std::nullopt, fotello::kSyncComputerErrorDomain, false},
      {"", std::nullopt, fotello::kSyncComputerErrorDomain, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sha1);
    const int before = server_.handler.requestCount("/photos/" + c.sha1 + "/thumbnail");
    loomkit::Error error;
    auto body = peer->thumbnailDataForOriginalSHA1(c.sha1, &error);
    // Compares the body and the expectation as optional strings, so a missing body and an empty
    // one are told apart.
    EXPECT_EQ(body ? std::optional<std::string>(std::string(body->begin(), body->end())) : std::nullopt, c.body);
    if (!c.body) {
      EXPECT_EQ(error.domain(), c.errorDomain);
    }
    // Counts only this case's route, showing whether the request was sent.
    EXPECT_EQ(server_.handler.requestCount("/photos/" + c.sha1 + "/thumbnail") - before, c.requested ? 1 : 0);
  }
}
