/*
 * Drives the desktop application controller through start-up, the first-run sheets, agent
 * supervision, database reset, banners and peer resolution, with its outside effects routed into
 * hooks the fixture records. Each test's fixture first points FOTELLO_HOME, XDG_CONFIG_HOME and
 * FOTELLO_PHOTOLIB at temporary folders. start() then hands the controller a Services bundle: an
 * in-process network registry, a LogDesktopNotifier, FakeAgent's closures (unless a real agent is
 * asked for), and lambdas that record quit status, relaunches and opened paths instead of acting
 * on them. Tests answer sheets by message and button, then check what those hooks and the saved
 * configuration and settings show.
 */
#include "desktop/QVAppController.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QMenu>
#include <QSettings>

#include <filesystem>

#include "catalog/ApplicationSupport.h"
#include "desktop/LocalAgent.h"
#include "desktop/SourceListModel.h"
#include "desktop/SyncComputerList.h"
#include "loomkit/shared/NotificationCenter.h"
#include "platform/DesktopNotifier.h"
#include "platform/LoginItems.h"
#include "platform/QtMainLoop.h"
#include "protocol/AppConfig.h"
#include "tests/desktop/SheetTesting.h"
#include "tests/support/InProcessNetServices.h"
#include "tests/support/NetServiceEvents.h"
#include "tests/support/OffscreenApplication.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using fotello::AppConfig;
using fotello::IQVAgentStatus;
using fotello::MainWindow;
using fotello::QVAppController;
using fotello::test::answerSheet;
using fotello::test::sheetWithMessage;
using fotello::test::visibleSheets;
using fotello::test::waitUntil;

namespace {

// The agent as the controller sees it, with what was asked of it.
struct FakeAgent {
  // What exists() reports to the controller; a test sets it false to reach the failed-launch
  // sheet.
  bool exists = true;
  bool running = false;
  // When false, kill reports an error and leaves running as it was, so a reset cannot get past
  // stopping the agent.
  bool killWorks = true;
  int launches = 0;
  int kills = 0;

  // The closures capture this, so the FakeAgent must outlive the returned control. Reassigning its
  // fields, as agent_ = {} does, keeps every closure working on the same object.
  QVAppController::AgentControl control(const std::string& path) {
    QVAppController::AgentControl c;
    c.executablePath = path;
    c.exists = [this] { return exists; };
    c.isRunning = [this] { return running; };
    // Launch ignores its error argument, always succeeds and marks the agent running, so later
    // isRunning checks see it alive.
    c.launch = [this](loomkit::Error*) {
      ++launches;
      running = true;
      return true;
    };
    c.kill = [this](loomkit::Error* error) {
      ++kills;
      // The failure is reported through setError, and running stays as it was.
      if (!killWorks) return loomkit::setError(error, "Test", 1, "it would not end");
      running = false;
      return true;
    };
    return c;
  }
};

// Where the application and the agent keep the configuration.
std::string configPath() { return AppConfig().appConfigPath(); }

// Builds a local agent status with the given progress counts, optional digest and optional error.
// Its uuid is the same one writeConfig saves. For example, status(5, 20, nullopt) is what moves
// the progress bar to 0.25.
std::shared_ptr<const IQVAgentStatus> status(uint64_t current, uint64_t total, std::optional<std::string> digest,
                                             std::optional<loomkit::Error> error = std::nullopt) {
  return std::make_shared<const IQVAgentStatus>(std::nullopt, std::move(error), std::move(digest), current, total,
                                                "22222222-3333-4444-8555-666666666666", "Here", "ann");
}

// Posts under the local-agent status name on the default center, so the controller takes the
// status as if the agent had sent it. The progress test reads the result right after posting,
// without waiting.
void postLocalStatus(std::shared_ptr<const IQVAgentStatus> s) {
  loomkit::NotificationCenter::defaultCenter().post(
      {fotello::SyncComputerList::kLocalAgentStatusDidChange, {{fotello::SyncComputerList::kAgentStatusKey, s}}});
}

class QVAppControllerTest : public ::testing::Test {
 protected:
  // Qt widgets need an application object, so one offscreen application lives for the whole suite.
  static void SetUpTestSuite() { fotello::test::OffscreenApplication::start(); }
  static void TearDownTestSuite() { fotello::test::OffscreenApplication::stop(); }

  // The members are built before this body runs, so the environment variables already point at
  // this test's folders. The default photolib reports 8.0, a version the version test shows
  // passing. The library folder is created so it exists when a test selects it.
  QVAppControllerTest() {
    // Qt settles where its settings live once per process: point it at this test's folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(config_.path()));
    writePhotolib("8.0");
    std::filesystem::create_directories(library_);
  }
  // The controller goes first, while the loop, network and fake agent it uses are still alive.
  // Only after that are the sheets it left on screen deleted.
  ~QVAppControllerTest() override {
    controller_.reset();
    for (fotello::Sheet* sheet : visibleSheets()) delete sheet;
  }

  // A photolib stand-in that answers --version with the text.
  void writePhotolib(const std::string& version) {
    // The script prints the version only when its first argument is --version, and exits 0 either
    // way; chmod makes it runnable.
    fotello::test::writeFile(photolib_, "#!/bin/sh\n[ \"$1\" = --version ] && echo '" + version + "'\nexit 0\n");
    ::chmod(photolib_.c_str(), 0755);
  }
  // Saves the fixed uuid, and the library path unless told not to. The ASSERT on save returns only
  // from this helper, not from the calling test.
  void writeConfig(bool withLibrary = true) {
    AppConfig config(configPath());
    config.setUuid("22222222-3333-4444-8555-666666666666");
    if (withLibrary) config.setIPhotoLibraryPath(library_);
    ASSERT_TRUE(config.save());
  }
  // The two first-run flags go into the QSettings path set in the constructor; sync writes them
  // out so the controller's own QSettings reads them.
  static void setDefaults(bool dontShowWelcome, bool agentWindowShown) {
    QSettings settings("Fotello", "Fotello");
    settings.setValue(QVAppController::kDontShowWelcomeAgainKey, dontShowWelcome);
    settings.setValue(QVAppController::kAgentWindowShownKey, agentWindowShown);
    settings.sync();
  }
  // An absent key reads as false, so a run that never set the flag looks like the sheet was never
  // seen.
  static bool agentWindowShown() {
    return QSettings("Fotello", "Fotello").value(QVAppController::kAgentWindowShownKey, false).toBool();
  }

  // With realAgent, the agent is the built fotello-agent on this test's data directory.
  void start(bool realAgent = false) {
    // Every hook lives on the fixture, so each start() builds a fresh bundle, and any earlier
    // controller must be reset before a test starts again.
    QVAppController::Services services;
    // The controller gets its own host on the in-process network; a test adds peers on other hosts
    // of the same network.
    services.registry = network_.newHost({"127.0.0.1"});
    services.notifier = std::make_unique<fotello::LogDesktopNotifier>();
    // With realAgent the agent member is left unset, and the test supplies the real program
    // through FOTELLO_AGENT.
    if (!realAgent) services.agent = agent_.control(home_.file("bin/fotello-agent"));
    // Recording the status in place of exiting lets a test check both a user quit (0) and a
    // failure quit (1).
    services.quit = [this](int status) { quitStatus_ = status; };
    services.relaunch = [this](loomkit::Error*) {
      ++relaunches_;
      return true;
    };
    // openWorks_ decides the result, so a test can make opening the retrieval log fail.
    services.openPath = [this](const std::string& path) {
      opened_.push_back(path);
      return openWorks_;
    };
    services.openHelp = [this](const std::string& anchor) {
      opened_.push_back("help#" + anchor);
      return true;
    };
    // The banner test still polls until the window is no longer animating, so no test depends on
    // this value alone.
    services.bannerAnimationMs = 0;
    controller_ = std::make_unique<QVAppController>("/usr/bin/fotello", std::move(services));
    // Runs the whole start-up sequence at once; the sheets it raises stay up until a test answers
    // them.
    controller_->applicationDidFinishLaunching();
  }
  // Starts with a configuration and both first-run sheets already seen.
  void startReady(bool realAgent = false) {
    // Both flags true skips the welcome and agent sheets, so the agent is launched straight away.
    writeConfig();
    setDefaults(true, true);
    start(realAgent);
  }
  MainWindow& window() { return *controller_->mainWindow(); }

  // The environment members below read these folders' paths, so they must stay declared after
  // them; members are built in declaration order.
  fotello::test::TempDir home_;
  fotello::test::TempDir config_;
  fotello::test::ScopedEnv homeEnv_{"FOTELLO_HOME", home_.path()};
  fotello::test::ScopedEnv configEnv_{"XDG_CONFIG_HOME", config_.path()};
  // The photolib script sits in the configuration folder and is found through FOTELLO_PHOTOLIB,
  // set on the next line.
  const std::string photolib_ = config_.file("photolib");
  fotello::test::ScopedEnv photolibEnv_{"FOTELLO_PHOTOLIB", photolib_};
  const std::string library_ = home_.file("Pictures/Library");
  fotello::QtMainLoop loop_;
  fotello::test::InProcessNetServices network_;
  FakeAgent agent_;
  // Stays empty until the controller asks to quit.
  std::optional<int> quitStatus_;
  int relaunches_ = 0;
  bool openWorks_ = true;
  // Holds opened paths, and help anchors as "help#" plus the anchor.
  std::vector<std::string> opened_;
  // Declared last, so it is destroyed before every other member even without the explicit reset.
  std::unique_ptr<QVAppController> controller_;
};

}  // namespace

// Without a configuration, the first start writes one with a 36-character uuid and asks for the
// library. Cancelling the panel quits with 0 before any window or agent launch.
TEST_F(QVAppControllerTest, AFirstStartCreatesTheConfigurationAndACancelledLibraryChoiceQuits) {
  start();
  AppConfig saved(configPath());
  ASSERT_TRUE(saved.loadWithCreateNew(false));
  EXPECT_EQ(saved.uuid(), controller_->appConfig().uuid());
  EXPECT_EQ(saved.uuid().size(), 36u);
  ASSERT_TRUE(controller_->libraryPanel());
  EXPECT_EQ(controller_->libraryPanel()->windowTitle(), "Select the photolib Library:");
  controller_->libraryPanel()->reject();
  EXPECT_EQ(quitStatus_, 0);
  EXPECT_FALSE(window().isVisible());
  EXPECT_EQ(agent_.launches, 0);
}

TEST_F(QVAppControllerTest, TheChosenLibraryIsSavedAndStartUpGoesOn) {
  setDefaults(true, true);
  start();
  ASSERT_TRUE(controller_->libraryPanel());
  // Emitting fileSelected directly stands for the user's choice; the controller saves it and goes
  // on to show the window and launch the agent.
  controller_->libraryPanel()->fileSelected(QString::fromStdString(library_));
  EXPECT_TRUE(window().isVisible());
  AppConfig saved(configPath());
  ASSERT_TRUE(saved.loadWithCreateNew(false));
  EXPECT_EQ(saved.iPhotoLibraryPath(), library_);
  EXPECT_EQ(agent_.launches, 1);
}

// Versions below 7 fail; 7.1.5 and 8.0 pass. A plain "9" also passes, but logs that it has no
// major version to read.
TEST_F(QVAppControllerTest, PhotolibVersions) {
  struct Case {
    std::string version;
    bool passes;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"6.0.6", false, ""},
      {"7.1.5", true, ""},
      {"8.0", true, ""},
      {"9", true, "major version not found in '9'"},
  };
  writeConfig();
  setDefaults(true, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    writePhotolib(c.version);
    // Each case starts clean: the quit status is cleared, the agent's counters and flags are
    // reset, and the log capture covers only this run.
    quitStatus_.reset();
    agent_ = {};
    fotello::test::LogCapture log;
    start();
    if (c.passes) {
      EXPECT_FALSE(quitStatus_);
      EXPECT_TRUE(window().isVisible());
      EXPECT_EQ(agent_.launches, 1);
    } else {
      EXPECT_FALSE(window().isVisible());
      EXPECT_TRUE(answerSheet("Unsupported photolib version", "Quit"));
      EXPECT_EQ(quitStatus_, 1);
      EXPECT_EQ(agent_.launches, 0);
    }
    if (!c.logged.empty()) {
      EXPECT_TRUE(log.contains(c.logged));
    }
    // The controller is destroyed before the next case starts a new one.
    controller_.reset();
  }
}

// With the variable unset and PATH pointed at a missing folder, no photolib can be found. The
// sheet's details name FOTELLO_PHOTOLIB, and Quit gives status 1 with no agent launched.
TEST_F(QVAppControllerTest, WithoutPhotolibTheUserIsToldHowToInstallItAndTheApplicationQuits) {
  fotello::test::ScopedEnv noPhotolib("FOTELLO_PHOTOLIB", std::nullopt);
  fotello::test::ScopedEnv emptyPath("PATH", "/nonexistent");
  writeConfig();
  start();
  ASSERT_TRUE(waitUntil([] { return sheetWithMessage("photolib was not found") != nullptr; }));
  EXPECT_TRUE(sheetWithMessage("photolib was not found")->informativeText().contains("FOTELLO_PHOTOLIB"));
  EXPECT_TRUE(answerSheet("photolib was not found", "Quit"));
  EXPECT_EQ(quitStatus_, 1);
  EXPECT_EQ(agent_.launches, 0);
}

// The agent is launched once without any sheet, the startup state reaches 4, and the periodic
// agent check starts.
TEST_F(QVAppControllerTest, WithBothFirstRunSheetsSeenTheAgentIsLaunchedAtOnce) {
  startReady();
  EXPECT_TRUE(visibleSheets().empty());
  EXPECT_EQ(agent_.launches, 1);
  EXPECT_EQ(controller_->startupMessageState(), 4);
  EXPECT_TRUE(controller_->isAgentCheckTimerRunning());
  EXPECT_TRUE(controller_->agentWasRunning());
}

// The welcome sheet comes first (state 1). Its Getting Started button opens the help anchor, and
// only then does the agent sheet appear. The agent is launched only when that sheet is accepted,
// which also saves the flag.
TEST_F(QVAppControllerTest, TheFirstRunSheetsComeInTurnThenTheAgentStarts) {
  writeConfig();
  start();
  EXPECT_EQ(controller_->startupMessageState(), 1);
  ASSERT_TRUE(answerSheet("Welcome to Fotello", "Getting Started"));
  EXPECT_EQ(opened_, std::vector<std::string>({"help#GettingStarted"}));
  ASSERT_TRUE(waitUntil([] { return sheetWithMessage("Fotello Agent") != nullptr; }));
  EXPECT_EQ(agent_.launches, 0);
  ASSERT_TRUE(answerSheet("Fotello Agent", "Launch Fotello Agent"));
  EXPECT_EQ(agent_.launches, 1);
  EXPECT_TRUE(agentWindowShown());
  EXPECT_EQ(controller_->startupMessageState(), 4);
}

// Quitting at the agent sheet leaves its flag false, so the sheet is shown again on the next
// start. No launch happens and no check timer starts.
TEST_F(QVAppControllerTest, DontLaunchAgentQuitsAndTheAgentSheetComesBackNextTime) {
  writeConfig();
  setDefaults(true, false);
  start();
  ASSERT_TRUE(answerSheet("Fotello Agent", "Quit"));
  EXPECT_EQ(quitStatus_, 0);
  EXPECT_FALSE(agentWindowShown());
  EXPECT_EQ(agent_.launches, 0);
  EXPECT_FALSE(controller_->isAgentCheckTimerRunning());
}

// setDefaults runs on each pass because accepting the sheet sets its flag true. Both passes tick
// start-at-login, yet the autostart folder ends with one entry, and that entry names the agent's
// path.
TEST_F(QVAppControllerTest, StartAtLoginChosenTwiceLeavesOneAutostartEntry) {
  writeConfig();
  for (int run = 0; run < 2; ++run) {
    setDefaults(true, false);
    start();
    ASSERT_TRUE(waitUntil([] { return sheetWithMessage("Fotello Agent") != nullptr; }));
    fotello::Sheet* sheet = sheetWithMessage("Fotello Agent");
    ASSERT_TRUE(sheet->checkBox());
    sheet->checkBox()->setChecked(true);
    ASSERT_TRUE(sheet->press("Launch Fotello Agent"));
    controller_.reset();
  }
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(fotello::LoginItems::autostartFolder())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
  EXPECT_TRUE(fotello::LoginItems::willStartAtLogin(home_.file("bin/fotello-agent")));
}

// An agent already running is not launched again. Once it stops, three checks in a row raise only
// one sheet; processEvents lets any queued duplicate show before the count. Restart launches it
// once and marks it running again.
TEST_F(QVAppControllerTest, ARunningAgentIsNotLaunchedAgainAndItsEndRaisesTheSheetOnce) {
  agent_.running = true;
  startReady();
  EXPECT_EQ(agent_.launches, 0);
  EXPECT_TRUE(controller_->agentWasRunning());
  controller_->ensureAgentIsRunning();
  EXPECT_TRUE(visibleSheets().empty());

  agent_.running = false;
  for (int tick = 0; tick < 3; ++tick) controller_->ensureAgentIsRunning();
  ASSERT_TRUE(waitUntil([] { return !visibleSheets().empty(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(visibleSheets().size(), 1u);
  ASSERT_TRUE(answerSheet("Fotello Agent is not running.", "Restart Fotello Agent"));
  EXPECT_EQ(agent_.launches, 1);
  EXPECT_TRUE(controller_->agentWasRunning());
}

// After killAgent the check timer is stopped, so a later check on the stopped agent raises no
// sheet.
TEST_F(QVAppControllerTest, AnAgentNeverSeenRunningNeverRaisesTheSheet) {
  startReady();
  ASSERT_TRUE(controller_->killAgent());
  EXPECT_FALSE(controller_->isAgentCheckTimerRunning());
  controller_->ensureAgentIsRunning();
  QCoreApplication::processEvents();
  EXPECT_TRUE(visibleSheets().empty());
}

// A missing agent is reported with a fixed explanation, and Quit ends with status 1.
TEST_F(QVAppControllerTest, AMissingAgentIsReportedAndQuits) {
  agent_.exists = false;
  startReady();
  ASSERT_TRUE(waitUntil([] { return sheetWithMessage("Failed to launch Fotello Agent") != nullptr; }));
  EXPECT_EQ(sheetWithMessage("Failed to launch Fotello Agent")->informativeText(), "Fotello Agent.app is missing");
  ASSERT_TRUE(answerSheet("Failed to launch Fotello Agent", "Quit"));
  EXPECT_EQ(quitStatus_, 1);
}

// Cancel leaves the files, the agent and the relaunch count untouched. Accepting kills the agent
// once, removes Data.noindex alone, keeps the configuration, SyncComputers and Logs, then
// relaunches once and quits with 0.
TEST_F(QVAppControllerTest, ResetRemovesTheCatalogOnlyAndRestarts) {
  startReady();
  const std::string data = fotello::ApplicationSupport::path();
  fotello::test::writeFile(data + "/Data.noindex/thumbnails/x.jpg", "thumb");
  fotello::test::writeFile(data + "/SyncComputers/peer.plist", "peer");
  fotello::test::writeFile(data + "/Logs/retrieval.log", "log");

  controller_->resetDatabase();
  ASSERT_TRUE(answerSheet("Reset the Fotello database?", "Cancel"));
  EXPECT_TRUE(fotello::test::fileExists(data + "/Data.noindex/thumbnails/x.jpg"));
  EXPECT_EQ(agent_.kills, 0);
  EXPECT_EQ(relaunches_, 0);

  controller_->resetDatabase();
  ASSERT_TRUE(answerSheet("Reset the Fotello database?", "Reset Database"));
  EXPECT_EQ(agent_.kills, 1);
  EXPECT_FALSE(std::filesystem::exists(data + "/Data.noindex"));
  EXPECT_TRUE(fotello::test::fileExists(configPath()));
  for (const char* kept : {"/SyncComputers/peer.plist", "/Logs/retrieval.log"}) {
    EXPECT_TRUE(fotello::test::fileExists(data + kept)) << kept;
  }
  EXPECT_EQ(relaunches_, 1);
  EXPECT_EQ(quitStatus_, 0);
}

// An agent that will not end raises a second sheet. The catalog then stays, with no relaunch and
// no quit.
TEST_F(QVAppControllerTest, AResetWhoseAgentWillNotEndRemovesNothing) {
  agent_.running = true;
  agent_.killWorks = false;
  startReady();
  const std::string catalog = fotello::ApplicationSupport::path() + "/Data.noindex/catalog";
  fotello::test::writeFile(catalog, "catalog");
  controller_->resetDatabase();
  ASSERT_TRUE(answerSheet("Reset the Fotello database?", "Reset Database"));
  ASSERT_TRUE(answerSheet("Fotello Agent did not quit", "OK"));
  EXPECT_TRUE(fotello::test::fileExists(catalog));
  EXPECT_EQ(relaunches_, 0);
  EXPECT_FALSE(quitStatus_);
}

// The static rule is checked first for each case, null included. An error wins over a ready
// catalog, and a ready catalog digest with equal counts shows no banner.
TEST_F(QVAppControllerTest, BannerRules) {
  struct Case {
    const char* what;
    std::shared_ptr<const IQVAgentStatus> status;
    MainWindow::Banner banner;
  };
  const loomkit::Error scanError("IQVAgentStatusErrorDomain", -1, "The library could not be read");
  const std::string digest(40, 'a');
  const std::vector<Case> cases = {
      {"no status", nullptr, MainWindow::Banner::none},
      {"cataloging", status(3, 10, std::nullopt), MainWindow::Banner::cataloging},
      {"catalog ready", status(10, 10, digest), MainWindow::Banner::none},
      {"error", status(0, 0, std::nullopt, scanError), MainWindow::Banner::error},
      {"error beside a catalog", status(10, 10, digest, scanError), MainWindow::Banner::error},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QVAppController::bannerForStatus(c.status.get()), c.banner) << c.what;
  }

  // And in the window, from one to the next through the banner's slide out and in.
  startReady();
  // The null case is skipped here since there is nothing to post. Each status is posted in table
  // order, and the wait covers the slide from the previous banner.
  for (const Case& c : cases) {
    if (!c.status) continue;
    SCOPED_TRACE(c.what);
    postLocalStatus(c.status);
    ASSERT_TRUE(waitUntil([&] { return window().shownBanner() == c.banner && !window().isAnimating(); }));
  }
  // The last case's error leaves its text in the window.
  EXPECT_EQ(window().errorText(), "The library could not be read");
}

// 5 of 20 gives 0.25, shown as 250 per mille; 0 of 0 gives 0.0.
TEST_F(QVAppControllerTest, TheLocalStatusMovesTheProgressBar) {
  startReady();
  postLocalStatus(status(5, 20, std::nullopt));
  EXPECT_DOUBLE_EQ(controller_->progress(), 0.25);
  EXPECT_EQ(window().progressPerMille(), 250);
  postLocalStatus(status(0, 0, std::nullopt));
  EXPECT_DOUBLE_EQ(controller_->progress(), 0.0);
}

// Changing the library path through the controller's own configuration replaces the finished
// status with one of zero photos. The cataloging banner then names the new path, and progress
// drops to 0.
TEST_F(QVAppControllerTest, ANewLibraryPathShowsItsCatalogingBanner) {
  startReady();
  postLocalStatus(status(10, 10, std::string(40, 'b')));
  ASSERT_TRUE(waitUntil([&] { return !window().isAnimating(); }));
  EXPECT_EQ(window().shownBanner(), MainWindow::Banner::none);

  const std::string newLibrary = home_.file("Other Library");
  controller_->appConfig().setIPhotoLibraryPath(newLibrary);
  ASSERT_TRUE(waitUntil([&] { return window().shownBanner() == MainWindow::Banner::cataloging; }));
  EXPECT_EQ(window().catalogingText().toStdString(), "Cataloging photos in " + newLibrary);
  EXPECT_EQ(window().progressPerMille(), 0);
  ASSERT_TRUE(controller_->localAgentStatus());
  EXPECT_EQ(controller_->localAgentStatus()->totalPhotos(), 0u);
}

// A truncated plist is logged, and kept byte for byte beside the path with the .unreadable suffix.
// A fresh configuration is saved in its place, so the library has to be chosen again.
TEST_F(QVAppControllerTest, AnUnreadableConfigurationIsMovedAsideNotOverwritten) {
  const std::string path = configPath();
  const std::string garbage = "<?xml version=\"1.0\"?><plist><dict><key>uuid</key><string>";
  fotello::test::writeFile(path, garbage);
  setDefaults(true, true);
  fotello::test::LogCapture log;
  start();
  EXPECT_TRUE(log.contains("error loading config"));
  EXPECT_EQ(fotello::test::readFile(path + ".unreadable"), garbage);
  AppConfig saved(path);
  EXPECT_TRUE(saved.loadWithCreateNew(false)) << "a fresh configuration took its place";
  EXPECT_TRUE(controller_->libraryPanel()) << "and the library is asked for again";
}

// The update command only tells the user updates come from the package manager. Opening the
// retrieval log creates the file before it is handed to openPath. A failed open, like a failed
// photolib launch, ends in an OK sheet.
TEST_F(QVAppControllerTest, MenuCommandsThatOpenFiles) {
  startReady();
  ASSERT_GE(window().appMenu()->actions().size(), 2);
  EXPECT_EQ(window().appMenu()->actions().at(1)->text(), "Check for Updates...");
  window().actions().checkForUpdates->trigger();
  ASSERT_TRUE(answerSheet("Fotello is updated by your package manager", "OK"));

  controller_->openRetrievalLog();
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_TRUE(fotello::test::fileExists(opened_[0])) << "the log is created before it is opened";

  openWorks_ = false;
  controller_->openRetrievalLog();
  ASSERT_TRUE(answerSheet("Unable to open log file", "OK"));

  controller_->openIPhoto();
  ASSERT_TRUE(answerSheet("Failed to launch photolib", "OK"));
}

TEST_F(QVAppControllerTest, ASecondStartBringsTheWindowBack) {
  startReady();
  window().hide();
  // Handling the reopen itself, the controller returns false and shows the hidden window again.
  EXPECT_FALSE(controller_->applicationShouldHandleReopen());
  EXPECT_TRUE(window().isVisible());
}

TEST_F(QVAppControllerTest, ARealAgentKilledFromOutsideRaisesTheSheetAndKillAgentEndsIt) {
  // The agent without a desktop session: its alerts and notifications go to its log.
  fotello::test::ScopedEnv agentPath("FOTELLO_AGENT", fotello::test::programPath("fotello-agent"));
  // Emptying these variables leaves the agent without a desktop session.
  fotello::test::ScopedEnv display("DISPLAY", "");
  fotello::test::ScopedEnv wayland("WAYLAND_DISPLAY", "");
  fotello::test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "");
  fotello::LocalAgent agent;
  // Whatever happens, no agent outlives the test (it would hold the test's output open).
  struct Reaper {
    fotello::LocalAgent& agent;
    ~Reaper() { (void)agent.kill(); }
  } reaper{agent};
  startReady(/*realAgent=*/true);
  ASSERT_TRUE(waitUntil([&] { return agent.isRunning(); }, 20s));
  ASSERT_TRUE(controller_->agentWasRunning());

  // SIGKILL stands for a death the controller did not cause; the next check must notice it and
  // offer a restart.
  ASSERT_EQ(::kill(*agent.runningPid(), SIGKILL), 0);
  ASSERT_TRUE(waitUntil([&] { return !agent.isRunning(); }, 10s));
  controller_->ensureAgentIsRunning();
  ASSERT_TRUE(answerSheet("Fotello Agent is not running.", "Restart Fotello Agent"));
  ASSERT_TRUE(waitUntil([&] { return agent.isRunning(); }, 20s));

  // Within its bound, or it fails.
  EXPECT_TRUE(controller_->killAgent());
  EXPECT_FALSE(agent.isRunning());
  // Once killAgent has ended the agent, the controller no longer counts it as running.
  EXPECT_FALSE(controller_->agentWasRunning());
}

// Every resolve fails from the start. Two peers are published on port 9, each with a TXT record
// built from its own status.
TEST_F(QVAppControllerTest, ResolveFailuresAreAskedAboutOneSheetAtATime) {
  network_.setResolveFailure(loomkit::NetServices::kNotReadyError);
  startReady();
  auto peers = network_.newHost({"127.0.0.1"});
  fotello::test::NetServiceEvents publisher;
  std::vector<std::unique_ptr<loomkit::ServiceRegistration>> registrations;
  for (const char* name : {"Kitchen", "Office"}) {
    auto txt = IQVAgentStatus(std::nullopt, std::nullopt, std::nullopt, 0, 1,
                              name == std::string("Kitchen") ? "11111111-2222-4333-8444-555555555555"
                                                             : "33333333-2222-4333-8444-555555555555",
                              name, "")
                   .txtRecordData();
    registrations.push_back(peers->newRegistration(name, loomkit::NetServices::serviceType(), 9, txt, &publisher));
  }
  ASSERT_TRUE(waitUntil([] { return !visibleSheets().empty(); }));
  QCoreApplication::processEvents();
  // Two failures arrive, but only one sheet is shown; the second waits behind it.
  ASSERT_EQ(visibleSheets().size(), 1u) << "the second failure waits for the first sheet";
  const QString first = visibleSheets()[0]->message();
  EXPECT_TRUE(first.startsWith("Failed to resolve the address of '")) << first.toStdString();

  // Dropped with OK; the other one, once the network works again, resolved with Retry.
  ASSERT_TRUE(answerSheet(first, "OK"));
  ASSERT_TRUE(waitUntil([&] { return !visibleSheets().empty() && visibleSheets()[0]->message() != first; }));
  network_.setResolveFailure(std::nullopt);
  ASSERT_TRUE(visibleSheets()[0]->press("Retry"));
  ASSERT_TRUE(waitUntil([&] { return controller_->syncComputerList()->syncComputers().size() == 1; }));
  EXPECT_TRUE(visibleSheets().empty());
}
