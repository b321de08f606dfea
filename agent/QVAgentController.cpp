/*
 * Runs the agent for its whole life on the main loop. The constructor fills every missing service
 * with a default and wires the peer list and notifier to the pull thread.
 * applicationDidFinishLaunching must run first: it takes the single-instance lock and loads the
 * configuration. Only then does launchWithLoadedConfiguration start the cataloging, serving and
 * pull threads. Catalogs reported by the cataloging thread pass through takeAlbumData, which hands
 * them to cataloging, serving and pulling in that order and republishes the TXT record. The
 * remaining reports only feed the status line, the status-bar item and desktop notifications, and
 * every shutdown path goes through terminate.
 */
#include "agent/QVAgentController.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "catalog/ApplicationSupport.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/io/SocketInputStream.h"
#include "loomkit/shared/Computer.h"
#include "loomkit/shared/FlockFile.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "loomkit/shared/ReferenceDate.h"
#include "platform/Alert.h"
#include "platform/AvahiServiceRegistry.h"
#include "platform/DetachedProcess.h"
#include "platform/StatusItem.h"
#include "protocol/IQVAgentStatus.h"
#include "protocol/RemoteComputer.h"
#include "sync/AutoPhotoRetriever.h"

namespace fotello {

using loomkit::Error;
using loomkit::Log;

namespace {

// Click context attached to the access-denied notification; the click handler set in the
// constructor opens the desktop application only for this value.
constexpr const char* kAccessDeniedContext = "accessDenied";

// "###,###,##0" for the unsigned counts of the reports.
std::string grouped(uint64_t value) {
  // Clamped so the cast to long long never turns negative: UINT64_MAX is shown as
  // 9,223,372,036,854,775,807.
  return loomkit::groupedNumber(static_cast<long long>(std::min<uint64_t>(value, INT64_MAX)));
}

// The desktop application: $FOTELLO_DESKTOP_APP, else "fotello" beside the agent's folder
// (desktop/fotello in a build tree, the same bin folder when installed), else on the PATH.
bool launchInstalledDesktopApplication(const std::string& agentPath, Error* error) {
  // Each candidate must be an executable file and start; if either fails, the next one is tried.
  std::vector<std::string> candidates;
  // An unset or empty variable adds no candidate.
  if (const char* path = std::getenv("FOTELLO_DESKTOP_APP"); path && *path) candidates.push_back(path);
  std::filesystem::path folder = std::filesystem::path(agentPath).parent_path();
  candidates.push_back((folder / "fotello").string());
  candidates.push_back((folder.parent_path() / "desktop" / "fotello").string());
  for (const std::string& candidate : candidates) {
    if (loomkit::FileSystem::isExecutableFile(candidate) && DetachedProcess::start(candidate, {})) return true;
  }
  // The bare name is not checked for executability, so only the start's result decides.
  if (DetachedProcess::start("fotello", {})) return true;
  // Reached only when every candidate failed; the result of setError is returned as the failure.
  return loomkit::setError(error, "FotelloAgentErrorDomain", -1, "Failed to launch Fotello");
}

}  // namespace

// Built once on first use; the same list is registered as both the available and the default
// notifications.
const std::vector<std::string>& QVAgentController::notificationNames() {
  static const std::vector<std::string> names = {
      "StatusReadError",    "PullWillStart",        "PullDidFinish",     "AccessWasDenied",
      "PasswordReadDidFail", "NetServiceDidResolveAddress", "PullThreadError", "CatalogingWillBegin",
      "CatalogingDidEnd",   "CatalogingDidFail",    "BundleWasDeleted"};
  return names;
}

// Members that take *registry_ or pullThread_ are built after those are set, so their
// initialization order matters here.
QVAgentController::QVAgentController(std::string executablePath, Services services)
    : bundlePath_(std::move(executablePath)), appConfig_(std::make_unique<AppConfig>()) {
  registry_ = services.registry ? std::move(services.registry) : std::make_unique<AvahiServiceRegistry>();
  scanThread_ = services.scanThread ? std::move(services.scanThread) : std::make_unique<ScanThread>();
  serverThread_ = services.serverThread ? std::move(services.serverThread) : std::make_unique<QVServerThread>();
  pullThread_ = services.pullThread ? std::move(services.pullThread)
                                    : std::make_unique<PullThread>(AutoPhotoRetriever::factory());
  // Takes the registry by reference and the pull thread by pointer; neither is owned by the list.
  autoSyncComputerList_ = std::make_unique<AutoSyncComputerList>(*registry_, pullThread_.get());
  pullThread_->setDelegate(this);
  pullThread_->setAutoSyncComputerList(autoSyncComputerList_.get());
  qvNetService_ = std::make_unique<QVNetService>(*registry_, std::move(services.computerName));
  notifier_ = services.notifier ? std::move(services.notifier) : DesktopNotifier::newForSession();
  statusItemAvailable_ = services.statusItemAvailable ? std::move(services.statusItemAvailable)
                                                      : std::function<bool()>(&StatusItem::isAvailable);
  // The lambda captures a copy of the path, not this.
  launchDesktopApplication_ = services.launchDesktopApplication
                                  ? std::move(services.launchDesktopApplication)
                                  : [path = bundlePath_](Error* error) { return launchInstalledDesktopApplication(path, error); };
  // The scan thread can answer status questions from the start; the launch wires the rest.
  scanThread_->setAppConfig(appConfig_.get());
  // Any other context, including none, is ignored.
  notifier_->setClickHandler([this](const std::string& context) {
    if (context == kAccessDeniedContext) openQVApp();
  });
  // The peer list's "StatusReadError": not sticky, no click context.
  pullThread_->setNotificationHandler(
      [this](const std::string& title, const std::string& description, const std::string& name) {
        // Arguments are reordered: notify takes the name first.
        notify(name, title, description);
      });
}

// The timer is cancelled only while a main loop still exists. Members not reset here (notifier,
// net service, server thread, registry, configuration) are destroyed afterwards in reverse
// declaration order.
QVAgentController::~QVAgentController() {
  if (bundleTimer_ && loomkit::MainLoop::main()) loomkit::MainLoop::main()->cancel(bundleTimer_);
  // The cataloging thread goes first: it reports to what follows. The pull thread asks the peer
  // list for saved settings, so it ends before the list, which is gone before the registry.
  scanThread_.reset();
  pullThread_.reset();
  autoSyncComputerList_.reset();
}

void QVAgentController::applicationDidFinishLaunching() {
  loomkit::requireMainThread();
  // Photo syncing is background work: give way to everything the user does.
  ::setpriority(PRIO_PROCESS, 0, 20);
  // getpriority can legitimately return -1, so errno is cleared before the call.
  errno = 0;
  LOG_DEBUG("process priority = %d", ::getpriority(PRIO_PROCESS, 0));
  Log::raw(loomkit::strprintf("Fotello Agent version %s started from %s", FOTELLO_VERSION, bundlePath_.c_str()));

  std::string lockPath = ApplicationSupport::path() + "/QVAgent.lck";
  Error error;
  // An error with code 2 in the lock's domain is reported as another running agent; any other
  // failure logs the path and error. Both quit with status 1.
  if (!loomkit::FlockFile::acquire(lockPath, &error)) {
    if (error.is(loomkit::kFlockFileErrorDomain, 2)) {
      LOG_ERROR("Fotello Agent is already running");
    } else {
      LOG_ERROR("Failed to lock %s: %s", lockPath.c_str(), error.description().c_str());
    }
    terminate(1);
    // terminate only asks the main loop to quit, so the return is what skips the rest of the
    // launch.
    return;
  }

  // The agent never creates the configuration: the desktop application (or fotelloctl) does.
  if (!appConfig_->loadWithCreateNew(false, &error)) {
    std::string message = error.description();
    // Code -1 in the configuration domain gets a hint on how to create one.
    if (error.is(kAppConfigErrorDomain, -1)) {
      message += "; make one with 'fotelloctl config init' (or start the Fotello application)";
    }
    LOG_ERROR("error loading config: %s", message.c_str());
    // Without a display the alert would only log the same text a second time.
    if (Alert::hasDisplay()) Alert::runModal("Failed to load configuration", message, {"Quit"});
    terminate(1);
    return;
  }
  // Messages logged before this point use the default level.
  Log::setLevel(appConfig_->tzLogLevel());
  launchWithLoadedConfiguration();
}

void QVAgentController::launchWithLoadedConfiguration() {
  loomkit::requireMainThread();
  // The status item exists before the threads start, so their first reports already show in it.
  if (appConfig_->statusItemVisible()) addStatusItem();
  // Read once: a later change of the time-out takes effect at the next start.
  loomkit::SocketInputStream::setReadTimeoutSeconds(appConfig_->readTimeoutSeconds());

  // All wiring precedes the threads' start; setting the configuration again repeats the
  // constructor's call.
  scanThread_->setDelegate(this);
  scanThread_->setAppConfig(appConfig_.get());
  scanThread_->setIPhotoLibraryPath(appConfig_->iPhotoLibraryPath());
  serverThread_->setDelegate(this);
  serverThread_->setPasswordRequired(appConfig_->passwordRequired());
  serverThread_->setScanThread(scanThread_.get());

  // The observer is added before monitoring begins, so no reported change finds it missing.
  appConfig_->addObserver([this](AppConfig::Key key) { configurationChanged(key); });
  appConfig_->monitorForChanges();

  pullThread_->setAppConfig(appConfig_.get());

  Error error;
  // A failed cataloging thread is fatal; the serving and pull threads are then never started.
  if (!scanThread_->start(&error)) {
    LOG_ERROR("failed to start the cataloging thread: %s", error.description().c_str());
    terminate(1);
    return;
  }
  // Listens once the first catalog (or its absence) is handed over.
  serverThread_->start();
  // Waits for automatic peers and the first catalog.
  pullThread_->start();

  // Computed after the threads start; with no report yet this gives "Idle".
  resetStatusItemTitle();
  notifier_->registerApplication("Fotello Agent", notificationNames(), notificationNames());

  // The timer id is kept so terminate and the destructor can cancel it; each firing checks that
  // the executable still exists.
  bundleTimer_ = loomkit::MainLoop::main()->addTimer(std::chrono::seconds(2), true, [this] { ensureBundleExists(); });
}

void QVAgentController::serverThreadDidBindAndListen(uint16_t port) {
  loomkit::requireMainThread();
  LOG_DEBUG("server listens on port %d; publishing", static_cast<int>(port));
  // The peer list starts only once the server has a port, i.e. after the first catalog hand-over.
  autoSyncComputerList_->start();
  if (appConfig_->uuid().empty()) {
    LOG_ERROR("uuid may not be nil");
    // An empty uuid aborts the process outright rather than ending the main loop.
    std::abort();
  }
  // The port must be set before publish, which registers with the current port.
  qvNetService_->setPort(port);
  qvNetService_->publish();
}

void QVAgentController::configurationChanged(AppConfig::Key key) {
  switch (key) {
    case AppConfig::Key::kIPhotoLibraryPath:
      // The cataloging thread starts over with the new library.
      albumData_.reset();
      // Nothing more is imported into the library the user left: the pull thread waits for the
      // new library's catalog.
      handOverToPullThread(nullptr);
      // The cataloging thread learns of the new path only after the pull thread's catalog was
      // withdrawn.
      scanThread_->setIPhotoLibraryPath(appConfig_->iPhotoLibraryPath());
      break;
    case AppConfig::Key::kTzLogLevel:
      Log::setLevel(appConfig_->tzLogLevel());
      LOG_INFO("log level set to %s", Log::displayName(appConfig_->tzLogLevel()));
      break;
    case AppConfig::Key::kStatusItemVisible:
      if (appConfig_->statusItemVisible()) {
        addStatusItem();
      } else {
        removeStatusItem();
      }
      break;
    case AppConfig::Key::kPasswordRequired:
      serverThread_->setPasswordRequired(appConfig_->passwordRequired());
      break;
    // Other keys need no reaction.
    default:
      break;
  }
}

// ---- Catalog hand-over ----

void QVAgentController::takeAlbumData(std::shared_ptr<const AlbumData> albumData, bool pullMayUseIt) {
  // An equal catalog republishes nothing. Example: a cached catalog withheld because a rescan
  // follows, then an equal rescan result; pullThreadHasAlbumData_ is false, so only the pull
  // thread receives it.
  if (albumData_ && albumData && albumData_->isEqualToAlbumData(*albumData)) {
    if (pullMayUseIt && !pullThreadHasAlbumData_) handOverToPullThread(albumData_);
    return;
  }
  // A null catalog is accepted and replaces the current one.
  albumData_ = std::move(albumData);
  handOverToWorkers(pullMayUseIt);
  if (albumData_) {
    qvNetService_->setTXTRecord(IQVAgentStatus::newWithAlbumData(*albumData_, *appConfig_));
  } else {
    // No usable catalog: nothing cataloged yet.
    qvNetService_->setTXTRecord(IQVAgentStatus::newWithCurrentPhoto(0, 0, *appConfig_));
  }
}

void QVAgentController::handOverToWorkers(bool pullMayUseIt) {
  scanThread_->setLocalAlbumData(albumData_);
  // The first one binds the listening socket, which runs serverThreadDidBindAndListen before the
  // pull step.
  serverThread_->setLocalAlbumData(albumData_);
  // When withheld, the pull thread is explicitly given nullptr rather than the previous catalog.
  handOverToPullThread(pullMayUseIt ? albumData_ : nullptr);
}

void QVAgentController::handOverToPullThread(std::shared_ptr<const AlbumData> albumData) {
  // Tracks what the pull thread holds so an equal later catalog can still reach it; with no
  // library configured, the path passed is empty.
  pullThreadHasAlbumData_ = albumData != nullptr;
  pullThread_->setLocalAlbumData(std::move(albumData), appConfig_->iPhotoLibraryPath().value_or(""));
}

// ---- Cataloging reports ----

void QVAgentController::scanThreadDidLoadAlbumDataFromCache(std::shared_ptr<const AlbumData> albumData,
                                                            bool rescanFollows) {
  // Logged only when there is a cached catalog to withhold.
  if (albumData && rescanFollows) LOG_INFO("the saved catalog is older than the library; pulling waits for the scan");
  // The cached catalog is served either way; pulling may use it only when no rescan follows.
  takeAlbumData(std::move(albumData), !rescanFollows);
}

void QVAgentController::scanThreadWillBeginScan() {
  // Until a catalog exists, the published record is the cataloging thread's own progress status.
  if (!albumData_) qvNetService_->setTXTRecord(scanThread_->status());
  catalogingStatus_ = "Cataloging photos";
  resetStatusItemTitle();
  std::string description = "Cataloging photos in " + libraryPathText();
  notify("CatalogingWillBegin", "Cataloging photos", description);
  LOG_INFO("%s", description.c_str());
}

void QVAgentController::scanThreadWillContinueScan() {
  if (!albumData_) qvNetService_->setTXTRecord(scanThread_->status());
  uint64_t total = scanThread_->totalPhotos();
  // Examples: total 0 gives "Cataloging photos"; current 5 of total 120 gives "Cataloging 5 of 120
  // photos".
  if (total == 0) {
    catalogingStatus_ = "Cataloging photos";
  } else if (total == 1) {
    catalogingStatus_ = "Cataloging 1 photo";
  } else {
    catalogingStatus_ = loomkit::strprintf("Cataloging %lu of %lu photos",
                                           static_cast<unsigned long>(scanThread_->currentPhoto()),
                                           static_cast<unsigned long>(total));
  }
  resetStatusItemTitle();
}

void QVAgentController::scanThreadDidFinishScan(std::shared_ptr<const AlbumData> albumData) {
  LOG_DEBUG("scan thread did finish scan; updatedAlbumData = %p", static_cast<const void*>(albumData.get()));
  // A finished scan's catalog may always be used for pulling.
  takeAlbumData(std::move(albumData));
  // Clearing the cataloging text lets the status line fall back to the next state.
  catalogingStatus_.reset();
  resetStatusItemTitle();
  std::string description = "Finished cataloging photos in " + libraryPathText();
  notify("CatalogingDidEnd", "Cataloging complete", description);
  LOG_INFO("%s", description.c_str());
}

// An abort leaves the status line and catalog unchanged.
void QVAgentController::scanThreadDidAbortScan() { LOG_DEBUG("scan thread did abort scan"); }

void QVAgentController::scanThreadDidFailScan(const Error& error) {
  LOG_DEBUG("scan thread did fail scan: %s", error.description().c_str());
  scanThread_->localAlbumXMLScanDidFail(error);
  pullThread_->localAlbumXMLScanDidFail(error);
  // The pull thread drops its catalog on a failed scan, so the flag is cleared and an equal
  // catalog later is handed to it again.
  pullThreadHasAlbumData_ = false;
  qvNetService_->setTXTRecord(IQVAgentStatus::newWithScanDate(loomkit::ReferenceDate::now(), error, *appConfig_));
  // The error text stays in the status line until the next cataloging report replaces or clears
  // it.
  catalogingStatus_ = error.description();
  resetStatusItemTitle();
  // The failure stands until the next cataloging report: show it in the icon too.
  if (statusItem_) statusItem_->setError(true);
  // Sticky, so the failure stays visible until dismissed.
  notify("CatalogingDidFail", "Cataloging error", *catalogingStatus_, true);
  LOG_INFO("Cataloging error: %s", catalogingStatus_->c_str());
}

// ---- Serving reports ----

void QVAgentController::serverThreadWillProcessConnection() {
  ++connectionsBeingProcessed_;
  resetStatusItemTitle();
}

void QVAgentController::serverThreadDidProcessConnection() {
  // Guarded so an unmatched end report cannot wrap the counter below zero.
  if (connectionsBeingProcessed_ > 0) --connectionsBeingProcessed_;
  resetStatusItemTitle();
}

void QVAgentController::serverThreadLocalPasswordError(const Error& error) {
  // Runs on the serving thread: the notifier belongs to the main thread, so the notification is
  // handed there without waiting.
  std::string description = "Error reading password from keychain: " + error.description();
  LOG_INFO("Password error: %s", description.c_str());
  // The description is copied into the posted task because the local goes away when this returns.
  loomkit::MainLoop::main()->post([this, description] { notify("PasswordReadDidFail", "Password error", description); });
}

// ---- Pull reports ----

void QVAgentController::pullThreadWillProcessComputer(const std::string& computerName) {
  computerNameBeingProcessed_ = computerName;
  resetStatusItemTitle();
}

void QVAgentController::pullThreadPulled(uint64_t index, uint64_t total, const RemoteComputer& computer) {
  std::string name = computer.computerName();
  // The index is zero-based: index 0 of total 1234 from "Mac" gives "Retrieving 1 of 1,234 items
  // from Mac".
  retrievingStatus_ = "Retrieving " + grouped(index + 1) + " of " + grouped(total) + " items from " + name;
  resetStatusItemTitle();
  // The notification goes out only for the first item of each computer.
  if (index == 0) {
    std::string description = total == 1 ? "Retrieving 1 photo from " + name
                                          : "Retrieving " + grouped(total) + " items from " + name;
    notify("PullWillStart", "Retrieving photos", description);
    LOG_INFO("%s", description.c_str());
  }
}

void QVAgentController::pullThreadDidProcessComputer(const std::string&) {
  retrievingStatus_.reset();
  computerNameBeingProcessed_.reset();
  resetStatusItemTitle();
}

void QVAgentController::pullThreadComputersWereProcessed(const std::map<std::string, uint64_t>& photosByComputerName) {
  computerNameBeingProcessed_.reset();
  resetStatusItemTitle();
  uint64_t sum = 0;
  for (const auto& [name, count] : photosByComputerName) {
    // Saturating add: a sum that would overflow stays at UINT64_MAX.
    sum = count > UINT64_MAX - sum ? UINT64_MAX : sum + count;
  }
  // A round that imported nothing raises no notification.
  if (sum > 0) {
    std::string title = "Imported " + grouped(sum) + " item" + (sum == 1 ? "" : "s");
    // One computer is named; for example three give "3 computers".
    std::string from = photosByComputerName.size() == 1
                           ? photosByComputerName.begin()->first
                           : loomkit::strprintf("%lu computers", static_cast<unsigned long>(photosByComputerName.size()));
    std::string description = "Imported from " + from;
    LOG_INFO("%s - %s", title.c_str(), description.c_str());
    notify("PullDidFinish", title, description);
  }
  retrievingStatus_.reset();
  resetStatusItemTitle();
}

void QVAgentController::pullThreadAccessWasDeniedTo(const std::string& computerName) {
  std::string description = "Access to " + computerName + " was denied. Click to open Fotello.";
  // Sticky, with the context that makes a click open the desktop application.
  notify("AccessWasDenied", "Access denied", description, true, std::string(kAccessDeniedContext));
  LOG_INFO("%s", description.c_str());
  retrievingStatus_.reset();
  resetStatusItemTitle();
}

void QVAgentController::pullThreadError(const std::string& message) {
  notify("PullThreadError", "Error retrieving photos", message);
  LOG_INFO("error retrieving photos: %s", message.c_str());
  retrievingStatus_.reset();
  resetStatusItemTitle();
}

// ---- Status line, status-bar item, notifications ----

void QVAgentController::resetStatusItemTitle() {
  loomkit::requireMainThread();
  // Priority order: retrieving progress, then cataloging, then the computer in progress, then
  // serving, else "Idle".
  if (retrievingStatus_) {
    statusLine_ = *retrievingStatus_;
  } else if (catalogingStatus_) {
    statusLine_ = *catalogingStatus_;
  } else if (computerNameBeingProcessed_) {
    statusLine_ = "Retrieving items from " + *computerNameBeingProcessed_;
  } else if (connectionsBeingProcessed_ > 0) {
    statusLine_ = "Serving photos";
  } else {
    statusLine_ = "Idle";
  }
  if (statusItem_) {
    statusItem_->setStatusLine(statusLine_);
    // Every recomputation clears the error mark; only a failed scan sets it again.
    statusItem_->setError(false);
  }
}

void QVAgentController::addStatusItem() {
  // Adding twice is harmless: an existing item is kept.
  if (statusItem_) return;
  if (!statusItemAvailable_()) {
    LOG_INFO("no status area on this desktop; the status line is kept without a status-bar item");
    return;
  }
  // The item starts with the current status line; its actions call back into this controller,
  // which owns it.
  statusItem_ = std::make_unique<StatusItem>(
      statusLine_, StatusItem::Actions{[this] { openQVApp(); }, [this] { userTerminateQVAgent(); }});
}

void QVAgentController::removeStatusItem() { statusItem_.reset(); }

void QVAgentController::openQVApp() {
  Error error;
  // Uses the injected launcher, or by default the installed desktop application's search.
  if (launchDesktopApplication_(&error)) return;
  LOG_ERROR("%s", error.description().c_str());
  // The error text becomes the alert's title, with an empty message.
  Alert::runModal(error.description(), "", {"OK"});
}

void QVAgentController::userTerminateQVAgent() {
  int button = Alert::runModal("Stop all automatic photo syncing?",
                               "Fotello Agent is the background process that automatically syncs photos to and from "
                               "other computers. Quitting it means all automatic photo syncing will stop.",
                               {"Don't Quit", "Quit"});
  // Only the second button, "Quit", stops the agent; any other result keeps it running.
  if (button == 1) terminate(0);
}

void QVAgentController::notify(const std::string& name, const std::string& title, const std::string& description,
                               bool sticky, std::optional<std::string> clickContext) {
  notifier_->notify(DesktopNotification{name, title, description, sticky, std::move(clickContext)});
}

std::string QVAgentController::libraryPathText() const {
  // "(null)" stands in the report texts when no library path is configured.
  return appConfig_->iPhotoLibraryPath().value_or("(null)");
}

void QVAgentController::ensureBundleExists() {
  // Checks the agent's executable path given to the constructor.
  if (loomkit::FileSystem::exists(bundlePath_)) return;
  // The log has it first, even where no notification service shows it or the session bus is slow
  // to answer.
  LOG_INFO("Fotello Agent exited: Fotello application was deleted");
  notify("BundleWasDeleted", "Fotello Agent exited", "Fotello application was deleted");
  // Quits with status 0, as for a normal stop.
  terminate(0);
}

void QVAgentController::stopOnSignal(int signal) {
  // Any signal other than SIGTERM or SIGINT is named generically.
  const char* name = signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "a signal";
  Log::raw(loomkit::strprintf("Fotello Agent stopped by %s", name));
  terminate(0);
}

void QVAgentController::terminate(int status) {
  // Only the first call's status reaches the main loop; for example, a lock failure's 1 is not
  // replaced by a later signal's 0.
  if (terminating_) return;
  terminating_ = true;
  if (bundleTimer_) loomkit::MainLoop::main()->cancel(bundleTimer_);
  // Zeroed so the destructor does not cancel the timer a second time.
  bundleTimer_ = 0;
  loomkit::MainLoop::main()->quit(status);
}

}  // namespace fotello
