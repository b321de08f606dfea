/*
 * Builds the desktop application's controller and drives its start-up as a chain of steps: loading
 * the configuration, checking photolib, choosing a library, then the first-run sheets and
 * launching the agent. The constructor fills every empty service with the real one, then creates
 * the configuration, model, window, sheet queue and controllers, each taking references to ones
 * made before it. The destructor tears them down in a fixed order. Agent status notifications from
 * the peer list update the progress, the error text and the banner through takeLocalAgentStatus
 * and setViews. Every alert goes through the one sheet queue, and quit is guarded so that only its
 * first call acts.
 */
#include "desktop/QVAppController.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QTimer>
#include <QUrl>

#include <cstring>
#include <filesystem>

#include "catalog/ApplicationSupport.h"
#include "desktop/LocalAgent.h"
#include "desktop/Relauncher.h"
#include "desktop/SourceListModel.h"
#include "desktop/SourceOutlineController.h"
#include "desktop/SyncComputerList.h"
#include "desktop/MutableSyncComputerController.h"
#include "desktop/PreferencesController.h"
#include "desktop/SendLogController.h"
#include "desktop/UserDefaults.h"
#include "loomkit/io/SocketInputStream.h"
#include "loomkit/shared/Computer.h"
#include "loomkit/shared/Log.h"
#include "loomkit/shared/MainLoop.h"
#include "loomkit/shared/Format.h"
#include "platform/AvahiServiceRegistry.h"
#include "platform/DesktopNotifier.h"
#include "platform/LoginItems.h"
#include "protocol/PhotoApplication.h"
#include "protocol/PhotolibApplication.h"
#include "protocol/Process.h"
#include "protocol/RetrievalLog.h"

namespace fotello {

using loomkit::Error;
using loomkit::Log;
using loomkit::strprintf;

namespace {

constexpr const char* kApplicationName = "Fotello";
// The folder under the application support path that resetDatabase removes whole.
constexpr const char* kDataDirectoryName = "Data.noindex";

// A sheet of a message, a text and buttons (the first the default, the last for closing it).
Sheet::Options sheet(std::string message, std::string informative, std::vector<std::string> buttons) {
  Sheet::Options options;
  options.message = std::move(message);
  options.informative = std::move(informative);
  options.buttons = std::move(buttons);
  return options;
}

// The same with a check box.
Sheet::Options sheet(std::string message, std::string informative, std::vector<std::string> buttons,
                     std::string checkBox, bool checked) {
  // The check box's state comes back to the answer as Reply::checked, which the start-up sheets
  // read.
  Sheet::Options options = sheet(std::move(message), std::move(informative), std::move(buttons));
  options.checkBox = std::move(checkBox);
  options.checked = checked;
  return options;
}

// The default for Services::openPath; returns whatever QDesktopServices reports.
bool openWithDesktop(const std::string& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

// The help pages: installed beside the programs' share folder, else the source tree's.
std::optional<std::string> helpPagePath() {
  // Candidates are tried in order, so an installed page wins over the source tree's.
  std::vector<std::filesystem::path> candidates;
  if (std::optional<std::string> installed = Process::pathBesideOwnExecutable("../share/fotello/help/index.html")) {
    candidates.emplace_back(*installed);
  }
#ifdef FOTELLO_SOURCE_HELP_PAGE
  candidates.emplace_back(FOTELLO_SOURCE_HELP_PAGE);
#endif
  // The error_code overload makes a missing or unreadable candidate count as absent instead of
  // throwing.
  std::error_code ec;
  for (const auto& candidate : candidates) {
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
  }
  return std::nullopt;
}

// The default for Services::openHelp; an anchor of "Credits" opens .../index.html#Credits. Logs
// and returns false when no page is found.
bool openHelpPage(const std::string& anchor) {
  std::optional<std::string> page = helpPagePath();
  if (!page) {
    LOG_ERROR("help pages not found");
    return false;
  }
  QUrl url = QUrl::fromLocalFile(QString::fromStdString(*page));
  url.setFragment(QString::fromStdString(anchor));
  return QDesktopServices::openUrl(url);
}

// The LocalAgent is shared by every lambda, so it stays alive as long as any copy of the returned
// control does. kill always uses LocalAgent::kDefaultKillBound.
QVAppController::AgentControl installedAgent() {
  auto agent = std::make_shared<LocalAgent>();
  QVAppController::AgentControl control;
  control.executablePath = agent->executablePath();
  control.exists = [agent] { return agent->exists(); };
  control.isRunning = [agent] { return agent->isRunning(); };
  control.launch = [agent](Error* error) { return agent->launch(error); };
  control.kill = [agent](Error* error) { return agent->kill(LocalAgent::kDefaultKillBound, error); };
  return control;
}

}  // namespace

// Delegates with an empty Services, so every member gets the real implementation.
QVAppController::QVAppController(std::string executablePath)
    : QVAppController(std::move(executablePath), Services()) {}

// Empty services are filled before anything else is built, because the objects below take
// references to the registry and read the other services.
QVAppController::QVAppController(std::string executablePath, Services services)
    : executablePath_(std::move(executablePath)), services_(std::move(services)) {
  if (!services_.registry) services_.registry = std::make_unique<AvahiServiceRegistry>();
  if (!services_.notifier) services_.notifier = DesktopNotifier::newForSession();
  agent_ = services_.agent ? *services_.agent : installedAgent();
  if (!services_.quit) {
    // The exit is posted with a zero-delay timer, so the handler that called quit finishes before
    // the event loop ends.
    services_.quit = [](int status) { QTimer::singleShot(0, qApp, [status] { QCoreApplication::exit(status); }); };
  }
  if (!services_.relaunch) {
    // Captures a copy of the path, so the function does not depend on this controller's lifetime.
    services_.relaunch = [path = executablePath_](Error* error) { return Relauncher::relaunch(path, error); };
  }
  if (!services_.openPath) services_.openPath = openWithDesktop;
  if (!services_.openHelp) services_.openHelp = openHelpPage;

  // The order matters: the window takes the model, the sheet queue takes the window, and the
  // outline controller holds references to all three.
  appConfig_ = std::make_unique<AppConfig>();
  sourceListModel_ = std::make_unique<SourceListModel>();
  mainWindow_ = std::make_unique<MainWindow>(sourceListModel_.get());
  mainWindow_->setAnimationMilliseconds(services_.bannerAnimationMs);
  sheets_ = std::make_unique<SheetQueue>(mainWindow_.get());
  sourceOutlineController_ = std::make_unique<SourceOutlineController>(
      *mainWindow_, *sourceListModel_, *sheets_,
      services_.peerDataSource ? *services_.peerDataSource : PeerDataSource::peerRequestSourceReportingTimeOuts());
  // Resolve failures from the peer list become a sheet here, and the user's choice is handed back
  // through the answer callback.
  syncComputerList_ = std::make_unique<SyncComputerList>(
      *services_.registry, *appConfig_, sourceOutlineController_.get(),
      [this](const std::string& name, const std::string& text, std::function<void(bool)> answer) {
        presentResolveFailure(name, text, std::move(answer));
      });
  // The two-way links are set only once both objects exist.
  sourceOutlineController_->setSyncComputerList(syncComputerList_.get());
  MutableSyncComputerController::Services browserServices;
  // Routes through this->openHelp, so a substituted services_.openHelp also reaches the browser.
  browserServices.openHelp = [this](const std::string& anchor) { return openHelp(anchor); };
  // The browser keeps its own default delay unless one is given.
  if (services_.thumbnailNotFoundRetryDelay) {
    browserServices.thumbnails.notFoundRetryDelay = *services_.thumbnailNotFoundRetryDelay;
  }
  mutableSyncComputerController_ = std::make_unique<MutableSyncComputerController>(
      *appConfig_, *mainWindow_->browserPane(), *sheets_, std::move(browserServices));
  mutableSyncComputerController_->setSourceOutlineController(sourceOutlineController_.get());
  mutableSyncComputerController_->setSyncComputerList(syncComputerList_.get());
  // The browser follows the outline's selection; the destructor clears this link before the
  // browser goes.
  sourceOutlineController_->setSelectedSyncComputerObserver(mutableSyncComputerController_.get());
  // The preferences window gets the agent's executable path, the same one used for the login item.
  preferencesController_ = std::make_unique<PreferencesController>(*appConfig_, agent_.executablePath, mainWindow_.get());

  // Each lambda captures this and uses this as the context object, so the connections end with the
  // controller.
  const MainWindow::Actions& actions = mainWindow_->actions();
  connect(actions.about, &QAction::triggered, this, [this] {
    // The About sheet's second button, index 1, is Credits.
    presentSheet(sheet(strprintf("Fotello %s", FOTELLO_VERSION),
                       "Keeps the photo libraries of the computers on one local network in step.",
                       {"OK", "Credits"}),
                 [this](const Sheet::Reply& reply) {
                   if (reply.button == 1) viewCredits();
                 });
  });
  connect(actions.checkForUpdates, &QAction::triggered, this, [this] { checkForUpdates(); });
  connect(actions.preferences, &QAction::triggered, this, [this] { showPreferences(); });
  connect(actions.sendLog, &QAction::triggered, this, [this] { sendLog(); });
  connect(actions.openIPhoto, &QAction::triggered, this, [this] { openIPhoto(); });
  connect(actions.openRetrievalLog, &QAction::triggered, this, [this] { openRetrievalLog(); });
  connect(actions.resetDatabase, &QAction::triggered, this, [this] { resetDatabase(); });
  connect(actions.quit, &QAction::triggered, this, [this] { quit(0); });
  connect(actions.showMainWindow, &QAction::triggered, this, [this] { showMainWindow(); });
  connect(actions.gettingStarted, &QAction::triggered, this, [this] { openHelp("GettingStarted"); });
  connect(actions.howItWorks, &QAction::triggered, this, [this] { showHowItWorksHelp(); });
  connect(actions.credits, &QAction::triggered, this, [this] { viewCredits(); });
}

QVAppController::~QVAppController() {
  // Both observers are removed first, so no callback reaches members that are about to be
  // destroyed.
  if (statusObserver_) loomkit::NotificationCenter::defaultCenter().removeObserver(statusObserver_);
  if (configObserver_) appConfig_->removeObserver(configObserver_);
  stopAgentCheckTimer();
  // The QPointer is null once the dialog has closed and deleted itself, so only a dialog still
  // open is deleted here.
  if (libraryPanel_) delete libraryPanel_.data();
  // The peer list stops its workers before its delegate goes; the source list stops its loader
  // before the window, model and sheets go.
  preferencesController_.reset();
  // Joins its workers: a collection ends at its next entry, an upload with its request.
  sendLogController_.reset();
  // The browser stops its thumbnail thread before its widgets go.
  syncComputerList_.reset();
  // Cleared while the outline controller still exists and just before the browser it points at is
  // destroyed.
  sourceOutlineController_->setSelectedSyncComputerObserver(nullptr);
  mutableSyncComputerController_.reset();
  sourceOutlineController_.reset();
  // The sheet queue was built on the window, so it goes first.
  sheets_.reset();
  mainWindow_.reset();
}

// --- Start-up ---------------------------------------------------------------------------------

void QVAppController::applicationDidFinishLaunching() {
  // Start-up touches widgets and timers, so it must run on the main thread.
  loomkit::requireMainThread();
  Log::raw(strprintf("%s version %s started from %s", kApplicationName, FOTELLO_VERSION, executablePath_.c_str()));
  // Registers the one notification kind used here, "StatusReadError", both as available and as
  // enabled by default.
  services_.notifier->registerApplication(kApplicationName, {"StatusReadError"}, {"StatusReadError"});

  // Loaded before the read timeout and log level are taken from it; on failure those come from the
  // defaults.
  loadConfiguration();
  loomkit::SocketInputStream::setReadTimeoutSeconds(appConfig_->readTimeoutSeconds());
  Log::setLevel(appConfig_->tzLogLevel());

  // When the check fails, a sheet that quits is already queued, so start-up stops here.
  if (!verifyMinimumIPhotoVersion()) return;
  chooseLibraryThenContinue();
}

void QVAppController::loadConfiguration() {
  Error error;
  // The true argument allows a new configuration to be created when none exists.
  if (appConfig_->loadWithCreateNew(true, &error)) return;
  LOG_ERROR("error loading config: %s", error.description().c_str());
  // A file that is there but cannot be read is moved aside before anything saves over it, so
  // that nothing in it is lost; start-up goes on with the defaults.
  const std::string& path = appConfig_->appConfigPath();
  std::error_code ec;
  // With no file on disk there is nothing to keep, so the defaults are used as they are.
  if (!std::filesystem::exists(path, ec)) return;
  std::string aside = path + ".unreadable";
  // Picks the first free name. For example, if config.unreadable already exists, the next try is
  // config.unreadable-2, then -3, stopping at -999.
  for (int n = 2; std::filesystem::exists(aside, ec) && n < 1000; ++n) {
    aside = strprintf("%s.unreadable-%d", path.c_str(), n);
  }
  std::filesystem::rename(path, aside, ec);
  if (ec) {
    LOG_ERROR("could not move the unreadable configuration %s aside: %s", path.c_str(), ec.message().c_str());
    return;
  }
  LOG_ERROR("moved the unreadable configuration %s to %s; starting with the defaults", path.c_str(), aside.c_str());
  // Writes the defaults to the original path, which is now free.
  if (!appConfig_->save(&error)) LOG_ERROR("error saving config: %s", error.description().c_str());
}

bool QVAppController::verifyMinimumIPhotoVersion() {
  // Without the photolib program nothing can be imported, so the only answer quits with status 1.
  if (!PhotolibApplication::executablePath()) {
    LOG_WARN("iPhoto path not found");
    presentSheet(sheet("photolib was not found",
                  strprintf("Fotello imports the photos it fetches into photolib's library, and cannot run "
                            "without it. Install the fotello package (it provides photolib), or set %s to "
                            "the photolib program, then start Fotello again.",
                            PhotolibApplication::kOverrideVariable),
                  {"Quit"}),
                 [this](const Sheet::Reply&) { quit(1); });
    return false;
  }
  PhotolibApplication photolib;
  Error error;
  std::optional<std::string> version = photolib.version(&error);
  // An unreadable or unparsable version does not block start-up; it is only logged.
  if (!version) {
    LOG_ERROR("version not found in iPhoto bundle");
    return true;
  }
  std::optional<int> major = PhotoApplication::majorVersion(*version);
  if (!major) {
    LOG_ERROR("major version not found in '%s'", version->c_str());
    return true;
  }
  // Version 6 or lower is refused with a quitting sheet, while a major version of 7 passes.
  if (*major <= 6) {
    presentSheet(sheet("Unsupported photolib version", "Fotello requires photolib 7 or later", {"Quit"}),
                 [this](const Sheet::Reply&) { quit(1); });
    return false;
  }
  return true;
}

void QVAppController::chooseLibraryThenContinue() {
  // A library that is already configured skips the dialog.
  if (appConfig_->iPhotoLibraryPath()) {
    continueStartup();
    return;
  }
  auto* panel = new QFileDialog(nullptr, QStringLiteral("Select the photolib Library:"), QDir::homePath());
  // The dialog deletes itself on close, which clears the QPointer libraryPanel_.
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setFileMode(QFileDialog::Directory);
  panel->setOption(QFileDialog::DontUseNativeDialog);
  panel->setOption(QFileDialog::ReadOnly);  // may not create folders
  libraryPanel_ = panel;
  // The chosen path is kept in memory and start-up goes on even when saving it fails; the failure
  // is only logged.
  connect(panel, &QFileDialog::fileSelected, this, [this](const QString& path) {
    appConfig_->setIPhotoLibraryPath(path.toStdString());
    Error error;
    if (!appConfig_->save(&error)) LOG_ERROR("error saving config: %s", error.description().c_str());
    continueStartup();
  });
  // Cancelling the library choice ends the application with status 0.
  connect(panel, &QFileDialog::rejected, this, [this] { quit(0); });
  panel->open();
}

void QVAppController::continueStartup() {
  showMainWindow();
  // An empty string when no library is set; the cataloging label shows it as it is.
  iPhotoLibraryPath_ = appConfig_->iPhotoLibraryPath().value_or("");
  setViews();

  // Reacts only to the library path key; other configuration changes are ignored here.
  configObserver_ = appConfig_->addObserver([this](AppConfig::Key key) {
    if (key == AppConfig::Key::kIPhotoLibraryPath) iPhotoLibraryPathDidChange();
  });
  // Watching starts after the observer is in place, so no change is missed.
  appConfig_->monitorForChanges();
  statusObserver_ = loomkit::NotificationCenter::defaultCenter().addObserver(
      SyncComputerList::kLocalAgentStatusDidChange,
      [this](const loomkit::Notification& notification) { localAgentStatusDidChange(notification); });
  // The peer browser, the image data store and the thumbnail thread all start before the first-run
  // sheets.
  syncComputerList_->startNetServiceBrowser();
  loomkit::Computer::storeImageData(ApplicationSupport::path());
  mutableSyncComputerController_->startThumbnailLoaderThread();
  showStartupMessagesAndLaunchAgent();
}

void QVAppController::showStartupMessagesAndLaunchAgent() {
  // A small state machine: 0 means the welcome sheet is next, 1 means the agent sheet is next, 3
  // and 2 only pass through, and 4 means done. The state is advanced before each sheet, and the
  // sheet's answer calls back in to resume. On a first run the path is 0 to 1 (welcome), then 3
  // (agent sheet), then 2 and 4 (launch). With both defaults set, one call goes from 0 straight to
  // 4. Any later call does nothing.
  switch (startupMessageState_) {
    case 0:
      startupMessageState_ = 1;
      if (!UserDefaults::boolValue(kDontShowWelcomeAgainKey)) {
        presentSheet(sheet("Welcome to Fotello",
                      "Fotello keeps the photo libraries of the computers on your network in step. Each "
                      "computer runs Fotello Agent, which catalogs its photolib library and shares it; this "
                      "window lists the other computers and the photos they have that you do not.",
                      {"Getting Started", "Skip"},
                      "Don't show this again",
                      false),
                     [this](const Sheet::Reply& reply) {
                       welcomeSheetDidEnd(reply.checked);
                       if (reply.button == 0) openHelp("GettingStarted");
                       // Resumes whichever button was pressed.
                       showStartupMessagesAndLaunchAgent();
                     });
        return;
      }
      [[fallthrough]];
    case 1:
      startupMessageState_ = 3;
      if (!UserDefaults::boolValue(kAgentWindowShownKey)) {
        presentSheet(sheet("Fotello Agent",
                      "Fotello Agent is the background program that catalogs your photos, shares them with "
                      "the other computers and fetches theirs. It keeps running after you quit Fotello.",
                      {"Launch Fotello Agent", "Quit"},
                      "Start Fotello Agent when I log in",
                      launchAgentAtLogin_),
                     [this](const Sheet::Reply& reply) { agentSheetDidEnd(reply.button == 0 ? 1 : 0, reply.checked); });
        return;
      }
      [[fallthrough]];
    case 3:
      startupMessageState_ = 2;
      [[fallthrough]];
    case 2:
      startupMessageState_ = 4;
      launchAgent();
      startAgentCheckTimer();
      return;
    default:
      return;
  }
}

void QVAppController::welcomeSheetDidEnd(bool dontShowAgain) {
  if (dontShowAgain) UserDefaults::setBoolValue(kDontShowWelcomeAgainKey, true);
}

void QVAppController::agentSheetDidEnd(int returnCode, bool launchAtLogin) {
  // Quitting here stores nothing, so the agent sheet appears again at the next start.
  if (returnCode == 0) {
    quit(0);
    return;
  }
  launchAgentAtLogin_ = launchAtLogin;
  // Marked as shown only when the user chooses to launch.
  UserDefaults::setBoolValue(kAgentWindowShownKey, true);
  // The login item follows the check box, on or off.
  LoginItems::setStartAtLogin(agent_.executablePath, launchAgentAtLogin_);
  showStartupMessagesAndLaunchAgent();
}

// --- The agent --------------------------------------------------------------------------------

void QVAppController::launchAgent() {
  // A missing executable leaves only a sheet whose answer quits with status 1.
  if (!agent_.exists()) {
    LOG_ERROR("Fotello Agent not found at %s", agent_.executablePath.c_str());
    presentSheet(sheet("Failed to launch Fotello Agent", "Fotello Agent.app is missing", {"Quit"}),
                 [this](const Sheet::Reply&) { quit(1); });
    return;
  }
  // An agent that is already running is not launched again; the flag is set so the watch will
  // notice if it later disappears.
  if (agent_.isRunning()) {
    agentWasRunning_ = true;
    return;
  }
  LOG_INFO("launching %s at %s", "fotello-agent", agent_.executablePath.c_str());
  Error error;
  if (!agent_.launch(&error)) {
    LOG_ERROR("error launching %s: %s", agent_.executablePath.c_str(), error.description().c_str());
    presentSheet(sheet("Failed to launch Fotello Agent", "", {"Quit"}), [this](const Sheet::Reply&) { quit(1); });
    return;
  }
  // The agent's own windows (a first-run alert, its tray item) may come up over ours.
  QTimer::singleShot(2000, this, [this] { showMainWindow(); });
  // Lets ensureAgentIsRunning report the agent if it later stops.
  agentWasRunning_ = true;
}

void QVAppController::startAgentCheckTimer() {
  // Stops any earlier timer first, so repeated starts never leave two timers running.
  stopAgentCheckTimer();
  agentCheckTimer_ = new QTimer(this);
  connect(agentCheckTimer_, &QTimer::timeout, this, [this] { ensureAgentIsRunning(); });
  agentCheckTimer_->start(services_.agentCheckIntervalMs);
}

void QVAppController::stopAgentCheckTimer() {
  if (!agentCheckTimer_) return;
  agentCheckTimer_->stop();
  // Deletion is deferred to the event loop, so this can run from inside the timer's own timeout
  // handler, for example through quit.
  agentCheckTimer_->deleteLater();
  agentCheckTimer_ = nullptr;
}

bool QVAppController::isAgentCheckTimerRunning() const { return agentCheckTimer_ && agentCheckTimer_->isActive(); }

void QVAppController::ensureAgentIsRunning() {
  if (agent_.isRunning()) return;
  // The flag is cleared before the sheet, so later ticks while the sheet is up do nothing. Only
  // launchAgent sets it again.
  if (!agentWasRunning_) return;
  agentWasRunning_ = false;
  presentSheet(sheet("Fotello Agent is not running.",
                "Fotello doesn't function properly without Fotello Agent; it's the background process that "
                "catalogs and syncs your photos.",
                {"Restart Fotello Agent", "Quit Fotello"}),
               [this](const Sheet::Reply& reply) {
                 if (reply.button == 0) {
                   launchAgent();
                 } else {
                   quit(0);
                 }
               });
}

bool QVAppController::killAgent() {
  LOG_DEBUG("invalidating agentCheckTimer");
  // The watch is stopped first, so a tick cannot report the agent's intended end as a failure.
  stopAgentCheckTimer();
  // Stays true when the agent was not running at all.
  bool ended = true;
  if (agent_.isRunning()) {
    Error error;
    if (!agent_.kill(&error)) {
      LOG_ERROR("error killing %s: %s", "fotello-agent", error.description().c_str());
      presentSheet(Sheet::alert("Fotello Agent did not quit", error.description()), nullptr);
      ended = false;
    }
  }
  // Cleared whatever the outcome, so the watch will not report this agent again.
  agentWasRunning_ = false;
  return ended;
}

// --- The local agent's status -----------------------------------------------------------------

void QVAppController::localAgentStatusDidChange(const loomkit::Notification& notification) {
  std::shared_ptr<const IQVAgentStatus> status = SyncComputerList::agentStatusOf(notification);
  // A notification without a status is ignored.
  if (!status) return;
  takeLocalAgentStatus(std::move(status));
  LOG_DEBUG("localAgentStatusDidChange: %s", localAgentStatus_->description().c_str());
  setViews();
}

void QVAppController::takeLocalAgentStatus(std::shared_ptr<const IQVAgentStatus> status) {
  localAgentStatus_ = std::move(status);
  // Reset on every status, so a status without a scan error clears the error label.
  catalogingErrorLabelText_.reset();
  if (localAgentStatus_ && localAgentStatus_->scanError()) {
    catalogingErrorLabelText_ = localAgentStatus_->scanError()->description();
  }
  mainWindow_->setProgress(progress());
  mainWindow_->setErrorText(QString::fromStdString(catalogingErrorLabelText_.value_or("")));
}

void QVAppController::iPhotoLibraryPathDidChange() {
  iPhotoLibraryPath_ = appConfig_->iPhotoLibraryPath().value_or("");
  // Until the agent reports on the new library, it is cataloging it from the start.
  takeLocalAgentStatus(IQVAgentStatus::newWithCurrentPhoto(0, 0, *appConfig_));
  setViews();
}

double QVAppController::progress() const {
  // A total of 0 gives 0 rather than dividing by zero; 250 of 1000 gives 0.25.
  if (!localAgentStatus_ || localAgentStatus_->totalPhotos() == 0) return 0;
  return static_cast<double>(localAgentStatus_->currentPhoto()) / static_cast<double>(localAgentStatus_->totalPhotos());
}

std::string QVAppController::localCatalogingLabelText() const {
  return strprintf("Cataloging photos in %s", iPhotoLibraryPath_.c_str());
}

MainWindow::Banner QVAppController::bannerForStatus(const IQVAgentStatus* status) {
  if (!status) return MainWindow::Banner::none;
  if (status->scanError()) return MainWindow::Banner::error;
  // A status without a catalog digest means cataloging is still going on.
  if (!status->albumDataSHA1()) return MainWindow::Banner::cataloging;
  return MainWindow::Banner::none;
}

void QVAppController::setViews() {
  MainWindow& window = *mainWindow_;
  // The label text is updated even while a banner animates.
  window.setCatalogingText(QString::fromStdString(localCatalogingLabelText()));
  // A banner moving in or out calls again when it is done.
  if (window.isAnimating()) return;
  const MainWindow::Banner wanted = bannerForStatus(localAgentStatus_.get());
  const MainWindow::Banner shown = window.shownBanner();
  // Nothing to do when the right banner is already up.
  if (wanted == shown) return;
  if (shown == MainWindow::Banner::cataloging) window.setProgressAnimating(false);
  // A shown banner is removed first, and its completion calls setViews again, which then shows the
  // wanted one. Going from cataloging to error therefore takes two passes.
  if (shown != MainWindow::Banner::none) {
    window.removeBanner([this] { setViews(); });
    return;
  }
  // The progress animation runs only while the cataloging banner is up.
  if (wanted == MainWindow::Banner::cataloging) window.setProgressAnimating(true);
  window.showBanner(wanted, [this] { setViews(); });
}

// --- Commands ---------------------------------------------------------------------------------

void QVAppController::showMainWindow() {
  mainWindow_->show();
  mainWindow_->raise();
  mainWindow_->activateWindow();
}

bool QVAppController::applicationShouldHandleReopen() {
  // Shows a hidden window, then brings it to the front either way.
  if (!mainWindow_->isVisible()) mainWindow_->show();
  mainWindow_->raise();
  mainWindow_->activateWindow();
  return false;
}

void QVAppController::openIPhoto() {
  std::optional<std::string> path = appConfig_->iPhotoLibraryPath();
  PhotolibApplication photolib;
  Error error;
  bool opened = false;
  // Each step runs only if the one before it succeeded; any failure leads to the same single
  // alert.
  if (!path) {
    LOG_ERROR("no photo library is configured");
  } else if (!photolib.openLibrary(*path, &error)) {
    LOG_ERROR("error opening %s with photolib: %s", path->c_str(), error.description().c_str());
  } else if (!services_.openPath(*path)) {
    LOG_ERROR("could not show %s in the file manager", path->c_str());
  } else {
    opened = true;
  }
  if (!opened) {
    presentSheet(Sheet::alert("Failed to launch photolib", "Please launch photolib to finish importing photos."),
                 nullptr);
  }
}

void QVAppController::openRetrievalLog() {
  const std::string path = RetrievalLog::defaultPath();
  std::error_code ec;
  // A failure here is only logged; the open below will fail and be logged too.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) LOG_ERROR("%s", ec.message().c_str());
  // Creates the file if it is missing, so the viewer has something to open. O_NOFOLLOW refuses a
  // symbolic link as the last part of the path, and the descriptor is closed right away.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    LOG_ERROR("open(%s): %s", path.c_str(), std::strerror(errno));
  } else {
    ::close(fd);
  }
  if (!services_.openPath(path)) {
    presentSheet(Sheet::alert("Unable to open log file", strprintf("Unable to open %s", path.c_str())), nullptr);
  }
}

void QVAppController::resetDatabase() {
  Sheet::Options question = sheet("Reset the Fotello database?",
                                  "Photos which have been ignored or have been imported and deleted from photolib "
                                  "may be re-imported. Fotello and Fotello Agent will restart.",
                                  {"Cancel", "Reset Database"});
  // Index 0 is marked as the cancel button.
  question.cancelButton = 0;
  presentSheet(std::move(question),
               [this](const Sheet::Reply& reply) {
                 // Only "Reset Database" (button 1) goes on.
                 if (reply.button != 1) return;
                 // The agent's files go only once the agent is gone: a running agent would write
                 // them again under us.
                 if (!killAgent()) return;
                 // Only the data folder is removed, not the whole application support folder.
                 const std::string path = ApplicationSupport::path() + "/" + kDataDirectoryName;
                 std::error_code ec;
                 std::filesystem::remove_all(path, ec);
                 if (ec) {
                   LOG_ERROR("error removing %s: %s", path.c_str(), ec.message().c_str());
                   // Even after a failed removal, the application restarts once the alert is
                   // dismissed.
                   presentSheet(Sheet::alert(strprintf("error removing %s", path.c_str()), ec.message()),
                                [this](const Sheet::Reply&) { relaunch(); });
                   return;
                 }
                 relaunch();
               });
}

void QVAppController::relaunch() {
  LOG_INFO("relaunching %s at %s via %s", "fotello", executablePath_.c_str(), executablePath_.c_str());
  Error error;
  // On failure the user is asked to start the program again by hand, and the sheet quits with
  // status 1. On success the application quits with status 0.
  if (!services_.relaunch(&error)) {
    LOG_ERROR("error relaunching: %s", error.description().c_str());
    presentSheet(sheet("Fotello could not restart itself", error.description() + "\n\nPlease start Fotello again.",
                  {"Quit"}),
                 [this](const Sheet::Reply&) { quit(1); });
    return;
  }
  quit(0);
}

void QVAppController::checkForUpdates() {
  presentSheet(Sheet::alert("Fotello is updated by your package manager",
                            "Use your desktop's software updater, or run: sudo apt update && sudo apt upgrade"),
               nullptr);
}

void QVAppController::showPreferences() { preferencesController_->showWindow(); }

void QVAppController::sendLog() {
  // Created on first use and then kept, so the window keeps its state between openings. Its alerts
  // go through the same sheet queue.
  if (!sendLogController_) {
    SendLogController::Options options;
    options.presentAlert = [this](Sheet::Options sheetOptions, Sheet::Answer answer) {
      presentSheet(std::move(sheetOptions), std::move(answer));
    };
    sendLogController_ = std::make_unique<SendLogController>(mainWindow_.get(), std::move(options));
  }
  sendLogController_->showWindow();
}

void QVAppController::showHowItWorksHelp() { openHelp("Components"); }
void QVAppController::viewCredits() { openHelp("Credits"); }

// Every help request goes through the service, so tests can substitute it.
bool QVAppController::openHelp(const std::string& anchor) { return services_.openHelp(anchor); }

void QVAppController::quit(int status) {
  // Only the first call acts; for example, a second sheet answering with quit does nothing.
  if (quitting_) return;
  quitting_ = true;
  // The sheet queue and the agent watch are stopped before the exit is posted.
  sheets_->stop();
  stopAgentCheckTimer();
  services_.quit(status);
}

// --- Sheets -----------------------------------------------------------------------------------

void QVAppController::presentResolveFailure(const std::string& serviceName, const std::string& errorText,
                                            std::function<void(bool retry)> answer) {
  // Retry is button 1, so OK or closing the sheet answers false.
  presentSheet(sheet(strprintf("Failed to resolve the address of '%s'", serviceName.c_str()), errorText, {"OK", "Retry"}),
               [answer = std::move(answer)](const Sheet::Reply& reply) { answer(reply.button == 1); });
}

void QVAppController::presentSheet(Sheet::Options options, Sheet::Answer answer) {
  // Every sheet and alert in the controller goes through this one queue.
  sheets_->present(std::move(options), std::move(answer));
}

}  // namespace fotello
