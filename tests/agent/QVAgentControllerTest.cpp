// The controller's side of the workers' reports, in-process: what it publishes, which status line
// it shows and which desktop notifications it posts. DNS-SD is an in-process network, the
// notification service a recorder, and the cataloging thread runs a scripted scan on test time.
#include "agent/QVAgentController.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "loomkit/dnssd/NetServices.h"
#include "loomkit/shared/PollMainLoop.h"
#include "platform/StatusItem.h"
#include "protocol/RemoteComputer.h"
#include "protocol/SyncComputerRecord.h"
#include "tests/catalog/CatalogFixtures.h"
#include "tests/support/InProcessNetServices.h"
#include "tests/support/NetServiceEvents.h"
#include "tests/support/OffscreenApplication.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using fotello::AlbumData;
using fotello::DesktopNotification;
using fotello::IQVAgentStatus;
using fotello::QVAgentController;
using fotello::test::LogCapture;
using fotello::test::NetServiceEvents;
using loomkit::Error;
using loomkit::NetServices;

namespace {

// Stands in for the desktop's notification service: it keeps the registration the controller makes
// and every notification posted, in posting order. click passes a context to the inherited
// clicked, the way a user's click on a notification would; in the access-denied test only the
// "accessDenied" context leads to a launch.
struct RecordingNotifier : fotello::DesktopNotifier {
  std::string applicationName;
  std::vector<std::string> allNames, defaultNames;
  std::vector<DesktopNotification> posted;

  void registerApplication(const std::string& name, const std::vector<std::string>& all,
                           const std::vector<std::string>& defaults) override {
    applicationName = name;
    allNames = all;
    defaultNames = defaults;
  }
  void notify(const DesktopNotification& notification) override { posted.push_back(notification); }
  void click(const std::string& context) { clicked(context); }

  // Only the names, in the order posted, so a test can compare the whole sequence with one vector.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& n : posted) out.push_back(n.name);
    return out;
  }
};

// A remote computer for progress reports: its uuid is fixed at "peer-uuid", it has no net service,
// and only its computer name varies.
struct Peer : fotello::RemoteComputer {
  explicit Peer(std::string name) : name_(std::move(name)) {}
  std::string uuid() const override { return "peer-uuid"; }
  std::string computerName() const override { return name_; }
  std::shared_ptr<loomkit::NetService> netService() const override { return nullptr; }
  std::string name_;
};

// Builds a catalog of `photos` photos named "0", "1", …, with no albums or rolls, dated scanDate.
// The same arguments give the same photos, digests and date, which the equal-catalog test depends
// on.
std::unique_ptr<AlbumData> catalogOf(const std::string& library, size_t photos, double scanDate) {
  std::vector<fotello::Photo> list;
  for (size_t i = 0; i < photos; ++i) {
    // The digest seed cycles through six letters, so photo 7 gets 'b' and photos 0 and 6 share a
    // digest.
    list.push_back(fotello::test::photoWith(std::to_string(i), fotello::test::digest("abcdef"[i % 6]), std::nullopt));
  }
  return std::make_unique<AlbumData>(library, std::move(list), std::vector<fotello::Album>{},
                                     std::vector<fotello::Roll>{}, scanDate);
}

class QVAgentControllerTest : public ::testing::Test {
 protected:
  // The poll loop becomes the main loop before anything can post to it. The library folder gets an
  // AlbumData.xml file so that the library path the configuration names exists.
  QVAgentControllerTest() {
    loomkit::MainLoop::setMain(&loop_);
    std::filesystem::create_directories(library_);
    fotello::test::writeFile(library_ + "/AlbumData.xml", "<plist/>");
  }
  // Releasing the gate far past any step count lets a scan blocked in waitForRelease run to its
  // end. The controller goes before the browser, and the main loop is cleared last, after
  // everything that could still post to it.
  ~QVAgentControllerTest() override {
    releaseScan(1000);
    controller_.reset();
    browser_.reset();
    loomkit::MainLoop::setMain(nullptr);
  }

  // The controller with the test's platform; the cataloging thread (started only by a launch)
  // scans photo counts from steps_, one step per releaseScan.
  void makeController(std::function<bool()> statusItemAvailable = [] { return false; }) {
    // The controller takes ownership of the notifier; notifier_ is a borrowed pointer that is
    // valid only while controller_ lives.
    auto notifier = std::make_unique<RecordingNotifier>();
    notifier_ = notifier.get();
    QVAgentController::Services services;
    services.registry = network_.newHost({"10.0.0.1"});
    services.notifier = std::move(notifier);
    // "Kitchen" is the name serverListens looks for when it browses.
    services.computerName = [] { return std::string("Kitchen"); };
    services.statusItemAvailable = std::move(statusItemAvailable);
    // Counts every launch attempt. When launchSucceeds_ is false it fills error with "Failed to
    // launch Fotello" and returns what setError returns.
    services.launchDesktopApplication = [this](Error* error) {
      ++launches_;
      return launchSucceeds_ || loomkit::setError(error, "FotelloAgentErrorDomain", -1, "Failed to launch Fotello");
    };
    // The scan thread reads and advances now_, so its pacing runs on test time and not on the wall
    // clock.
    fotello::ScanThread::Clock clock{[this] { return now_.load(); }, [this](double s) { advance(s); }};
    services.serverThread = std::make_unique<fotello::QVServerThread>(0, INADDR_LOOPBACK);
    // Empty unless the test set pullThread_ first. After the move pullThread_ is empty again, so
    // each new controller needs a fresh one.
    services.pullThread = std::move(pullThread_);
    // Scripted scan. Step k waits for releaseScan(k+1) and then reports steps_[k] as (current,
    // total). If the delegate asks to stop, the scan fails with code -7. One more release returns
    // a 2-photo catalog. With steps {{1,2},{0,1},{0,0}}, releases 1 to 3 give three reports and
    // release 4 ends the scan; with no steps, the first release ends it.
    services.scanThread = std::make_unique<fotello::ScanThread>(
        [this](const std::string& path, const AlbumData*, bool, fotello::AlbumXMLScannerDelegate& delegate,
               Error* error) -> std::unique_ptr<AlbumData> {
          for (size_t k = 0; k < steps_.size(); ++k) {
            waitForRelease(k + 1);
            advance(7);  // past the 6-second pacing, so that every step is reported
            if (!delegate.albumXMLScannerShouldContinueWithCurrent(steps_[k].first, steps_[k].second)) {
              loomkit::setError(error, "AlbumSetErrorDomain", -7, "abort requested");
              return nullptr;
            }
          }
          waitForRelease(steps_.size() + 1);
          return catalogOf(path, 2, now_.load());
        },
        clock);
    // The configuration is created, and the library path set, only after construction, under the
    // FOTELLO_HOME that homeEnv_ points at the temporary directory.
    controller_ = std::make_unique<QVAgentController>(fotello::test::programPath("tests/agent_tests"),
                                                      std::move(services));
    // Inside a void helper, a failed ASSERT returns only from makeController, not from the test.
    auto& config = controller_->appConfig();
    ASSERT_TRUE(config.loadWithCreateNew(true));
    config.setIPhotoLibraryPath(library_);
  }

  // Stands in for the serving thread: it listens, so the service is published.
  void serverListens() {
    // Calls the delegate method through the QVServerThreadDelegate interface with port 17600, as
    // the server thread does once it has bound and is listening. The service is then found from
    // the observer host and resolved.
    static_cast<fotello::QVServerThreadDelegate&>(*controller_).serverThreadDidBindAndListen(17600);
    ASSERT_TRUE(waitFor([&] { return controller_->netService().published(); }));
    browser_ = observer_->newBrowser(NetServices::serviceType(), &browsing_);
    ASSERT_TRUE(waitFor([&] { return browsing_.foundNamed("Kitchen") != nullptr; }));
    service_ = browsing_.foundNamed("Kitchen");
    service_->setDelegate(&browsing_);
    service_->resolveWithTimeout();
    ASSERT_TRUE(waitFor([&] { return !browsing_.resolved.empty(); }));
    // Monitoring makes every later TXT change arrive in browsing_.txtUpdates and keeps
    // txtRecordData current for announced().
    service_->startMonitoring();
  }
  // The status the service announces now.
  std::unique_ptr<IQVAgentStatus> announced() { return IQVAgentStatus::newWithTXTRecordData(service_->txtRecordData()); }

  // Runs the poll loop, so work the controller posts to the main thread gets done, until pred
  // holds or the timeout passes; returns whether pred held.
  bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5s) {
    return loop_.runUntil(pred, timeout);
  }
  // The predicate is never true, so this only runs the loop for 50 ms. Tests use it before
  // checking that something did not happen.
  void settle() { loop_.runUntil([] { return false; }, 50ms); }

  // Compare-and-swap loop: if another thread changed now_, or the weak exchange fails spuriously,
  // t is reloaded and the add is tried again, so no advance is lost.
  void advance(double seconds) {
    double t = now_.load();
    while (!now_.compare_exchange_weak(t, t + seconds)) {
    }
  }
  // Taking the max means the gate never moves back; notify_all wakes the scan thread whichever
  // step it waits on.
  void releaseScan(size_t upTo) {
    std::lock_guard<std::mutex> lock(gateMutex_);
    released_ = std::max(released_, upTo);
    gate_.notify_all();
  }
  // Runs on the scan thread; blocks until the test has released at least `step`.
  void waitForRelease(size_t step) {
    std::unique_lock<std::mutex> lock(gateMutex_);
    gate_.wait(lock, [&] { return released_ >= step; });
  }

  loomkit::PollMainLoop loop_;
  fotello::test::TempDir home_;
  // Declared after home_, so the directory exists before the variable names it; library_ below
  // also relies on home_ being built first.
  fotello::test::ScopedEnv homeEnv_{"FOTELLO_HOME", home_.path()};
  fotello::test::ScopedReadTimeout readTimeout_{60};
  std::string library_ = home_.file("Library");
  fotello::test::InProcessNetServices network_;
  std::unique_ptr<loomkit::DNSServiceRegistry> observer_ = network_.newHost({"10.0.0.2"});
  NetServiceEvents browsing_;
  std::unique_ptr<loomkit::ServiceBrowser> browser_;
  std::shared_ptr<loomkit::NetService> service_;
  RecordingNotifier* notifier_ = nullptr;
  int launches_ = 0;
  bool launchSucceeds_ = true;

  // Test time starts at 1000 seconds and moves only through advance.
  std::atomic<double> now_{1000};
  // The (current, total) pairs the scripted scan reports, in order; they must be set before the
  // launch starts the scan.
  std::vector<std::pair<uint64_t, uint64_t>> steps_;
  std::mutex gateMutex_;
  std::condition_variable gate_;
  size_t released_ = 0;  // guarded by gateMutex_

  std::unique_ptr<fotello::PullThread> pullThread_;  // handed to the next controller when set
  std::unique_ptr<QVAgentController> controller_;
};

TEST_F(QVAgentControllerTest, ScanReportsDriveTheStatusLineTheTXTRecordAndTheNotifications) {
  steps_ = {{1, 2}, {0, 1}, {0, 0}};
  makeController();
  LogCapture log(loomkit::Log::kInfo);
  // The launch registers the notifier under "Fotello Agent" with all eleven names enabled by
  // default, and starts the cataloging thread.
  controller_->launchWithLoadedConfiguration();
  EXPECT_EQ(notifier_->applicationName, "Fotello Agent");
  EXPECT_EQ(notifier_->allNames, QVAgentController::notificationNames());
  EXPECT_EQ(notifier_->defaultNames, QVAgentController::notificationNames());
  ASSERT_EQ(QVAgentController::notificationNames().size(), 11u);

  // The scan's start is shown before any step is released.
  ASSERT_TRUE(waitFor([&] { return controller_->statusLine() == "Cataloging photos"; }));
  serverListens();
  ASSERT_TRUE(announced());
  // No catalog exists yet, so the announcement carries no digest.
  EXPECT_FALSE(announced()->albumDataSHA1());

  // The wording for each step: (1,2) reads "1 of 2", (0,1) gives only the total in the singular,
  // and (0,0) falls back to the plain line.
  const char* lines[] = {"Cataloging 1 of 2 photos", "Cataloging 1 photo", "Cataloging photos"};
  for (size_t k = 0; k < steps_.size(); ++k) {
    releaseScan(k + 1);
    ASSERT_TRUE(waitFor([&] { return controller_->statusLine() == lines[k]; })) << controller_->statusLine();
    // No catalog yet: the announcement follows the scan's progress.
    ASSERT_TRUE(waitFor([&] { return announced() && announced()->totalPhotos() == steps_[k].second; }));
    EXPECT_EQ(announced()->currentPhoto(), steps_[k].first);
    EXPECT_FALSE(announced()->albumDataSHA1());
  }

  // This final release lets the scan return its 2-photo catalog. The line goes to Idle, and the
  // announcement gains a digest and the catalog's total.
  releaseScan(steps_.size() + 1);
  ASSERT_TRUE(waitFor([&] { return controller_->statusLine() == "Idle"; })) << controller_->statusLine();
  ASSERT_TRUE(waitFor([&] { return announced() && announced()->albumDataSHA1(); }));
  EXPECT_EQ(announced()->totalPhotos(), 2u);

  // The progress steps post no notifications; only the start and the end of the scan do.
  ASSERT_EQ(notifier_->names(), (std::vector<std::string>{"CatalogingWillBegin", "CatalogingDidEnd"}));
  EXPECT_EQ(notifier_->posted[0].title, "Cataloging photos");
  EXPECT_EQ(notifier_->posted[0].description, "Cataloging photos in " + library_);
  EXPECT_EQ(notifier_->posted[1].title, "Cataloging complete");
  EXPECT_EQ(notifier_->posted[1].description, "Finished cataloging photos in " + library_);
  for (const auto& n : notifier_->posted) {
    EXPECT_FALSE(n.sticky);
    EXPECT_FALSE(n.clickContext);
  }
  EXPECT_TRUE(log.contains("INFO [thread"));
  EXPECT_TRUE(log.contains("Finished cataloging photos in " + library_));
  // The default statusItemAvailable answers false, which produces this log line.
  EXPECT_TRUE(log.contains("no status area on this desktop"));
}

TEST_F(QVAgentControllerTest, AnEqualCatalogHandsNothingOverButClearsTheTextAndNotifies) {
  makeController();
  serverListens();
  // Loading from the cache announces the 3-photo catalog once; its digest is 40 hex characters.
  controller_->scanThreadDidLoadAlbumDataFromCache(catalogOf(library_, 3, 500), false);
  ASSERT_TRUE(waitFor([&] { return browsing_.txtUpdates.size() == 1; }));
  std::string digest = announced()->albumDataSHA1().value_or("");
  EXPECT_EQ(digest.size(), 40u);

  // Debug level, so that a "setting TXT record" line would be captured if one were written.
  LogCapture log(loomkit::Log::kDebug);
  controller_->scanThreadWillBeginScan();
  EXPECT_EQ(controller_->statusLine(), "Cataloging photos");
  // The same catalog, scanned again into a new object.
  controller_->scanThreadDidFinishScan(catalogOf(library_, 3, 500));
  settle();
  EXPECT_EQ(browsing_.txtUpdates.size(), 1u) << "an equal catalog changes no TXT record";
  EXPECT_FALSE(log.contains("setting TXT record"));
  EXPECT_EQ(controller_->statusLine(), "Idle");
  EXPECT_EQ(notifier_->names(), (std::vector<std::string>{"CatalogingWillBegin", "CatalogingDidEnd"}));

  // A different one is taken and announced.
  controller_->scanThreadDidFinishScan(catalogOf(library_, 4, 600));
  ASSERT_TRUE(waitFor([&] { return browsing_.txtUpdates.size() == 2; }));
  EXPECT_NE(announced()->albumDataSHA1().value_or(""), digest);
  EXPECT_EQ(announced()->totalPhotos(), 4u);
}

TEST_F(QVAgentControllerTest, AFailedScanIsAnnouncedShownAndStickilyNotified) {
  makeController();
  serverListens();
  LogCapture log(loomkit::Log::kInfo);
  Error failure("AlbumXMLScannerErrorDomain", -2, library_ + "/AlbumData.xml not found");
  // The announced scanDate must fall within 5 seconds of this shifted wall-clock time, which shows
  // the failure is stamped when it happens.
  double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
                  978307200.0;
  // One failure report sets the line, the announced error and date, and one sticky notification.
  controller_->scanThreadDidFailScan(failure);
  EXPECT_EQ(controller_->statusLine(), failure.description());
  ASSERT_TRUE(waitFor([&] { return !browsing_.txtUpdates.empty(); }));
  auto status = announced();
  ASSERT_TRUE(status && status->scanError());
  EXPECT_EQ(status->scanError()->domain(), "AlbumXMLScannerErrorDomain");
  EXPECT_EQ(status->scanError()->description(), failure.description());
  ASSERT_TRUE(status->scanDate());
  EXPECT_NEAR(*status->scanDate(), before, 5.0);
  ASSERT_EQ(notifier_->posted.size(), 1u);
  EXPECT_EQ(notifier_->posted[0].name, "CatalogingDidFail");
  EXPECT_EQ(notifier_->posted[0].title, "Cataloging error");
  EXPECT_EQ(notifier_->posted[0].description, failure.description());
  EXPECT_TRUE(notifier_->posted[0].sticky);
  EXPECT_TRUE(log.contains("Cataloging error: " + failure.description()));
  // The failure text stays until the next cataloging report, whatever else happens.
  controller_->serverThreadWillProcessConnection();
  EXPECT_EQ(controller_->statusLine(), failure.description());
  // Only a cataloging report replaces the failure text.
  controller_->scanThreadWillBeginScan();
  EXPECT_EQ(controller_->statusLine(), "Cataloging photos");
}

TEST_F(QVAgentControllerTest, PullPassSummaries) {
  makeController();
  struct Case {
    std::map<std::string, uint64_t> counts;
    std::string title, description;  // empty: nothing posted
  } cases[] = {
      {{}, "", ""},
      {{{"Den", 0}, {"Attic", 0}}, "", ""},
      {{{"Den", 3}, {"Attic", 4}}, "Imported 7 items", "Imported from 2 computers"},
      {{{"Den", 1}}, "Imported 1 item", "Imported from Den"},
      {{{"Attic", 1234567}}, "Imported 1,234,567 items", "Imported from Attic"},
  };
  // Each case begins with Den in progress, so reaching "Idle" shows that the pass summary cleared
  // the line. Totals are summed and printed with thousands separators: 3 + 4 reads "Imported 7
  // items" and names the computer count. One computer is named, one item is singular, and all-zero
  // or empty counts post nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    notifier_->posted.clear();
    LogCapture log(loomkit::Log::kInfo);
    controller_->pullThreadWillProcessComputer("Den");
    controller_->pullThreadComputersWereProcessed(c.counts);
    EXPECT_EQ(controller_->statusLine(), "Idle");
    if (c.title.empty()) {
      EXPECT_TRUE(notifier_->posted.empty());
      continue;
    }
    ASSERT_EQ(notifier_->posted.size(), 1u);
    EXPECT_EQ(notifier_->posted[0].name, "PullDidFinish");
    EXPECT_EQ(notifier_->posted[0].title, c.title);
    EXPECT_EQ(notifier_->posted[0].description, c.description);
    EXPECT_FALSE(notifier_->posted[0].sticky);
    EXPECT_TRUE(log.contains(c.title + " - " + c.description));
  }
}

// The line is not simply the latest report. A per-photo pull report overrides cataloging; when
// Den's pass ends, the line falls back to cataloging; when the scan ends it falls back to serving.
// Serving counts connections: two opened need two closes before "Idle". Photo index 0 is shown as
// 1, and the line keeps "items" even for a total of 1.
TEST_F(QVAgentControllerTest, StatusLinePriority) {
  makeController();
  Peer den("Den");
  struct Step {
    std::function<void()> report;
    std::string line;
  } steps[] = {
      {[&] { controller_->resetStatusItemTitle(); }, "Idle"},
      {[&] { controller_->serverThreadWillProcessConnection(); }, "Serving photos"},
      {[&] { controller_->serverThreadWillProcessConnection(); }, "Serving photos"},
      {[&] { controller_->pullThreadWillProcessComputer("Den"); }, "Retrieving items from Den"},
      {[&] { controller_->scanThreadWillBeginScan(); }, "Cataloging photos"},
      {[&] { controller_->pullThreadPulled(0, 1234, den); }, "Retrieving 1 of 1,234 items from Den"},
      {[&] { controller_->pullThreadPulled(1, 1234, den); }, "Retrieving 2 of 1,234 items from Den"},
      {[&] { controller_->pullThreadDidProcessComputer("Den"); }, "Cataloging photos"},
      {[&] { controller_->scanThreadDidFinishScan(catalogOf(library_, 1, 10)); }, "Serving photos"},
      {[&] { controller_->serverThreadDidProcessConnection(); }, "Serving photos"},
      {[&] { controller_->serverThreadDidProcessConnection(); }, "Idle"},
      {[&] { controller_->pullThreadPulled(0, 1, den); }, "Retrieving 1 of 1 items from Den"},
      {[&] { controller_->pullThreadError("disk full"); }, "Idle"},
  };
  for (const Step& step : steps) {
    step.report();
    EXPECT_EQ(controller_->statusLine(), step.line);
  }
  // One PullWillStart per peer pass, at its first photo, with the total.
  std::vector<DesktopNotification> starts;
  for (const auto& n : notifier_->posted) {
    if (n.name == "PullWillStart") starts.push_back(n);
  }
  // Two passes, two starts. The notification, unlike the status line, says "1 photo" for a total
  // of one.
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].title, "Retrieving photos");
  EXPECT_EQ(starts[0].description, "Retrieving 1,234 items from Den");
  EXPECT_EQ(starts[1].description, "Retrieving 1 photo from Den");
  // The pull error posts last and resets the line to Idle.
  EXPECT_EQ(notifier_->posted.back().name, "PullThreadError");
  EXPECT_EQ(notifier_->posted.back().title, "Error retrieving photos");
  EXPECT_EQ(notifier_->posted.back().description, "disk full");
}

TEST_F(QVAgentControllerTest, AccessDeniedIsStickyAndItsClickOpensTheDesktopApplication) {
  makeController();
  LogCapture log(loomkit::Log::kInfo);
  controller_->pullThreadWillProcessComputer("Den");
  controller_->pullThreadAccessWasDeniedTo("Den");
  // The denial leaves the line as the pass set it.
  EXPECT_EQ(controller_->statusLine(), "Retrieving items from Den");
  ASSERT_EQ(notifier_->posted.size(), 1u);
  const DesktopNotification& n = notifier_->posted[0];
  EXPECT_EQ(n.name, "AccessWasDenied");
  EXPECT_EQ(n.title, "Access denied");
  EXPECT_EQ(n.description, "Access to Den was denied. Click to open Fotello.");
  EXPECT_TRUE(n.sticky);
  EXPECT_EQ(n.clickContext, "accessDenied");
  EXPECT_TRUE(log.contains("Access to Den was denied. Click to open Fotello."));

  // A click with any other context launches nothing.
  notifier_->click("somethingElse");
  EXPECT_EQ(launches_, 0);
  notifier_->click("accessDenied");
  EXPECT_EQ(launches_, 1);
  // Headless, the failure alert is an ERROR line.
  launchSucceeds_ = false;
  notifier_->click("accessDenied");
  EXPECT_EQ(launches_, 2);
  EXPECT_TRUE(log.contains("Failed to launch Fotello"));
}

TEST_F(QVAgentControllerTest, PasswordErrorFromTheServingThreadIsNotifiedOnTheMainThread) {
  makeController();
  LogCapture log(loomkit::Log::kInfo);
  // Reported from another thread. The notification appears only once waitFor runs the main loop,
  // which shows it is delivered there.
  std::thread serving([&] {
    controller_->serverThreadLocalPasswordError(Error("PasswordStoreErrorDomain", -25300, "item not found"));
  });
  serving.join();
  ASSERT_TRUE(waitFor([&] { return !notifier_->posted.empty(); }));
  EXPECT_EQ(notifier_->posted[0].name, "PasswordReadDidFail");
  EXPECT_EQ(notifier_->posted[0].title, "Password error");
  EXPECT_EQ(notifier_->posted[0].description, "Error reading password from keychain: item not found");
  EXPECT_TRUE(log.contains("Password error: Error reading password from keychain: item not found"));
  EXPECT_EQ(controller_->statusLine(), "");  // untouched: never reset in this test
}

TEST_F(QVAgentControllerTest, StatusLineOffTheMainThreadStopsTheProgram) {
  makeController();
  // The "threadsafe" style starts the child by re-running the test binary, not by a bare fork of
  // this process, which has threads of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::thread other([&] { controller_->resetStatusItemTitle(); });
        other.join();
      },
      "must be on main thread!");
}

}  // namespace

// The status-bar item needs a graphical session: an offscreen QApplication. Offscreen there is no
// status area, so the controller is told one exists to show what it does with the item; the real
// answer of the platform is checked last.
class QVAgentControllerStatusItemTest : public QVAgentControllerTest {
 protected:
  // One offscreen QApplication serves the whole suite.
  static void SetUpTestSuite() { fotello::test::OffscreenApplication::start(); }
  static void TearDownTestSuite() { fotello::test::OffscreenApplication::stop(); }
  // The text of the first action in the item's menu, the entry that shows the status line.
  static std::string firstMenuLine(fotello::StatusItem& item) {
    return item.menu().actions().value(0)->text().toStdString();
  }
};

TEST_F(QVAgentControllerStatusItemTest, TheItemFollowsTheStatusLineAndTheVisibilityKey) {
  // The controller is told a status area exists, so it creates the item even offscreen.
  makeController([] { return true; });
  controller_->launchWithLoadedConfiguration();
  ASSERT_TRUE(controller_->statusItem());
  ASSERT_TRUE(waitFor([&] { return controller_->statusLine() == "Cataloging photos"; }));
  EXPECT_EQ(firstMenuLine(*controller_->statusItem()), "Cataloging photos");
  EXPECT_EQ(controller_->statusItem()->trayIcon().toolTip().toStdString(), "Fotello Agent");

  // Hiding removes the item at once.
  controller_->appConfig().setStatusItemVisible(false);
  EXPECT_FALSE(controller_->statusItem());
  // The line is kept up to date while no item shows it.
  releaseScan(1);
  ASSERT_TRUE(waitFor([&] { return controller_->statusLine() == "Idle"; }));

  // A new item picks up the line that was kept while none was shown.
  controller_->appConfig().setStatusItemVisible(true);
  ASSERT_TRUE(controller_->statusItem());
  EXPECT_EQ(firstMenuLine(*controller_->statusItem()), "Idle");
  controller_->serverThreadWillProcessConnection();
  EXPECT_EQ(firstMenuLine(*controller_->statusItem()), "Serving photos");
  // A failed scan shows the error icon until the line is reset by the next report.
  controller_->scanThreadDidFailScan(Error("AlbumXMLScannerErrorDomain", -2, "AlbumData.xml not found"));
  EXPECT_TRUE(controller_->statusItem()->isError());
  EXPECT_EQ(firstMenuLine(*controller_->statusItem()), "AlbumData.xml not found");
  controller_->serverThreadDidProcessConnection();
  EXPECT_FALSE(controller_->statusItem()->isError());
}

TEST_F(QVAgentControllerStatusItemTest, WithoutAStatusAreaOnlyTheLineIsKept) {
  // The platform's real answer decides, so the test checks whichever branch applies.
  makeController(&fotello::StatusItem::isAvailable);
  LogCapture log(loomkit::Log::kInfo);
  controller_->launchWithLoadedConfiguration();
  ASSERT_TRUE(waitFor([&] { return controller_->statusLine() == "Cataloging photos"; }));
  if (fotello::StatusItem::isAvailable()) {
    EXPECT_TRUE(controller_->statusItem());
  } else {
    EXPECT_FALSE(controller_->statusItem());
    EXPECT_TRUE(log.contains("no status area on this desktop; the status line is kept without a status-bar item"));
  }
}

namespace {

// Pulls one photo and imports it.
struct OnePhotoRetriever : fotello::PhotoRetriever {
  // Offers one item. Pulling it reports photo 0 of 1 to the request's delegate, which becomes
  // "Retrieving 1 photo from Den"; the import always counts one item.
  explicit OnePhotoRetriever(const fotello::PhotoRetrieverRequest& request) : request(request) {}
  bool initialize(Error*) override { return true; }
  bool hasRemainingItems() const override { return !pulled; }
  void setMinFreeDiskSpaceGB(uint64_t) override {}
  bool pullNextItem(Error*) override {
    pulled = true;
    request.delegate->autoPhotoRetrieverPulled(0, 1, request.computer);
    return true;
  }
  uint64_t pulledPhotosCount() const override { return pulled ? 1 : 0; }
  bool importItemsIntoIPhoto(Error*) override { return true; }
  uint64_t itemsImportedCount() const override { return 1; }
  void cleanUp() override {}
  fotello::PhotoRetrieverRequest request;
  bool pulled = false;
};

// The automatic peer "Den": its saved record, and its agent announced on a host of its own.
class AutomaticDen {
 public:
  static constexpr const char* kUUID = "0B5D2F7A-1C3E-4D5F-9A8B-7C6D5E4F3A2B";

  explicit AutomaticDen(fotello::test::InProcessNetServices& network) {
    fotello::SyncComputerRecord record;
    record.setUuid(kUUID);
    record.setComputerName("Den");
    record.setAutomatic(true);
    EXPECT_TRUE(record.saveToFile());
    host_ = network.newHost({"10.0.0.3"});
    registration_ = host_->newRegistration(
        "Den", NetServices::serviceType(), 17600,
        IQVAgentStatus(std::nullopt, std::nullopt, std::nullopt, 0, 4, kUUID, "Den", "ann").txtRecordData(),
        &publisher_);
  }

 private:
  NetServiceEvents publisher_;
  std::unique_ptr<loomkit::DNSServiceRegistry> host_;
  std::unique_ptr<loomkit::ServiceRegistration> registration_;
};

// A pull thread whose retrievers each pull one photo, recording the requests they were made for.
struct RecordedPulls {
  // The pull thread calls the factory from its own thread, so each request is recorded under the
  // mutex, and each retriever pulls one photo.
  std::unique_ptr<fotello::PullThread> newPullThread() {
    return std::make_unique<fotello::PullThread>(
        [this](const fotello::PhotoRetrieverRequest& request) -> std::unique_ptr<fotello::PhotoRetriever> {
          std::lock_guard lock(mutex);
          requests.push_back(request);
          return std::make_unique<OnePhotoRetriever>(request);
        },
        fotello::PullThread::Timing{10ms, 30ms});
  }
  std::mutex mutex;
  std::vector<fotello::PhotoRetrieverRequest> requests;  // guarded by mutex
};

}  // namespace

// A saved peer on the network, once the server listens, is tracked, queued and pulled with the
// controller's catalog; its progress and result come back as the pull reports.
TEST_F(QVAgentControllerTest, AnAutomaticPeerIsPulledOnceTheServerListens) {
  AutomaticDen den(network_);
  RecordedPulls pulls;
  // Must be set before makeController, which moves it into the services.
  pullThread_ = pulls.newPullThread();
  makeController();
  controller_->launchWithLoadedConfiguration();
  // With no scripted steps, this first release finishes the scan, which leads to the pull.
  releaseScan(1);
  ASSERT_TRUE(waitFor([&] {
    auto names = notifier_->names();
    return std::find(names.begin(), names.end(), "PullDidFinish") != names.end();
  })) << testing::PrintToString(notifier_->names());
  EXPECT_TRUE(controller_->netService().published());
  // The first notification with the given name as "title: description", or empty if there is none.
  auto posted = [&](const std::string& name) {
    for (const auto& n : notifier_->posted) {
      if (n.name == name) return n.title + ": " + n.description;
    }
    return std::string();
  };
  EXPECT_EQ(posted("PullWillStart"), "Retrieving photos: Retrieving 1 photo from Den");
  EXPECT_EQ(posted("PullDidFinish"), "Imported 1 item: Imported from Den");
  // Locked because the pull thread may still be appending requests.
  std::lock_guard lock(pulls.mutex);
  ASSERT_GE(pulls.requests.size(), 1u);
  EXPECT_EQ(pulls.requests[0].computer.uuid(), AutomaticDen::kUUID);
  EXPECT_EQ(pulls.requests[0].localIPhotoLibraryPath, library_);
  ASSERT_TRUE(pulls.requests[0].localAlbumData);
  // The pull uses the scan's result, catalogOf with 2 photos, not a stored catalog.
  EXPECT_EQ(pulls.requests[0].localAlbumData->photoCount(), 2u);
  EXPECT_EQ(pulls.requests[0].appConfig, &controller_->appConfig());
}

// A saved catalog older than the library's index (the library gained photos while the agent was
// down, for instance from the import it had started when it was killed) is served at once, but the
// pull waits for the rescan that brings the library digest set up to date: pulling with it would
// fetch those photos again. An equal rescan still lets the pull go on.
TEST_F(QVAgentControllerTest, AStaleSavedCatalogIsServedButThePullWaitsForTheRescan) {
  AutomaticDen den(network_);

  // The scan always finds 2. A saved 3 differs from it and a saved 2 equals it; either way the
  // pull must wait and then use the 2-photo catalog.
  for (size_t savedPhotos : {3u, 2u}) {  // the scan finds 2: a different catalog, then an equal one
    SCOPED_TRACE(savedPhotos);
    ASSERT_TRUE(catalogOf(library_, savedPhotos, 500)->save());
    // Setting AlbumData.xml an hour later makes the library's index newer than the catalog just
    // saved.
    const auto later = std::filesystem::last_write_time(library_ + "/AlbumData.xml") + std::chrono::hours(1);
    std::filesystem::last_write_time(library_ + "/AlbumData.xml", later);
    RecordedPulls pulls;
    pullThread_ = pulls.newPullThread();
    {
      // The previous pass left released_ at 1, and this controller's scan must block again at the
      // gate.
      std::lock_guard lock(gateMutex_);
      released_ = 0;
    }
    makeController();
    LogCapture log(loomkit::Log::kInfo);
    controller_->launchWithLoadedConfiguration();

    // Served and announced from the saved catalog, the peer queued: no pull while the scan runs.
    ASSERT_TRUE(waitFor([&] { return !controller_->pullThread().toDoComputerNames().empty(); }));
    EXPECT_TRUE(controller_->netService().published());
    EXPECT_TRUE(log.contains("the saved catalog is older than the library; pulling waits for the scan"));
    // 200 ms with the scan held and no request made shows that the pull is waiting.
    loop_.runUntil([] { return false; }, 200ms);
    {
      std::lock_guard lock(pulls.mutex);
      EXPECT_TRUE(pulls.requests.empty());
    }

    releaseScan(1);
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard lock(pulls.mutex);
      return !pulls.requests.empty();
    }));
    std::lock_guard lock(pulls.mutex);
    ASSERT_TRUE(pulls.requests[0].localAlbumData);
    EXPECT_EQ(pulls.requests[0].localAlbumData->photoCount(), 2u);
    // The controller goes before the next pass builds a new one on the same library and home.
    controller_.reset();
  }
}

// The peer list's unreadable-status notification reaches the desktop through the controller.
TEST_F(QVAgentControllerTest, StatusReadErrorsOfThePeerListAreNotified) {
  // Called directly on the controller's pull thread object. The notification is checked right
  // away, with no loop run, so it is posted synchronously.
  makeController();
  controller_->pullThread().autoSyncComputerListShouldNotify("Communication error", "Error reading status from Den: bad",
                                                             "StatusReadError");
  ASSERT_EQ(notifier_->posted.size(), 1u);
  EXPECT_EQ(notifier_->posted[0].name, "StatusReadError");
  EXPECT_EQ(notifier_->posted[0].title, "Communication error");
  EXPECT_EQ(notifier_->posted[0].description, "Error reading status from Den: bad");
  EXPECT_FALSE(notifier_->posted[0].sticky);
  EXPECT_FALSE(notifier_->posted[0].clickContext);
}
