// The desktop application's controller: runs the start-up (configuration, photolib check, choice
// of the library, first-run sheets), starts this computer's agent and watches it every five
// seconds, shows the local agent's cataloging progress or error as a banner over the main window,
// and carries the application-wide commands (open photolib, open the retrieval log, reset the
// database, help). It owns the main window, the peer list and the source list's model.
//
// The application never talks to its local agent directly: it learns the agent's status from the
// agent's own DNS-SD announcement, which the peer list recognises by this computer's identifier
// and re-posts in-process as "localAgentStatusDidChange". Settings reach the agent through the
// shared configuration file, which both programs save and watch.
#pragma once

#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <chrono>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/MainWindow.h"
#include "desktop/Sheet.h"
#include "desktop/SheetQueue.h"
#include "loomkit/dnssd/DNSServiceRegistry.h"
#include "loomkit/shared/Error.h"
#include "loomkit/shared/NotificationCenter.h"
#include "platform/DesktopNotifier.h"
#include "protocol/AppConfig.h"
#include "protocol/IQVAgentStatus.h"

class QTimer;

namespace fotello {

class MutableSyncComputerController;
class PreferencesController;
class SendLogController;
class PeerDataSource;
class SourceListModel;
class SourceOutlineController;
class SyncComputerList;

// Main thread only: every event, sheet answer, timer and notification it handles arrives there.
// It blocks the main thread in one place only, killAgent, for at most the agent's kill bound.
class QVAppController final : public QObject {
  Q_OBJECT

 public:
  // The agent of this data directory, as the controller drives it.
  struct AgentControl {
    std::string executablePath;               // for the log and the login item
    std::function<bool()> exists;             // the executable is there
    std::function<bool()> isRunning;          // it holds this data directory's lock
    std::function<bool(loomkit::Error*)> launch;
    std::function<bool(loomkit::Error*)> kill;  // ends it within its bound, or fails
  };

  // What the controller uses from outside; every empty member gets the real one.
  struct Services {
    std::unique_ptr<loomkit::DNSServiceRegistry> registry;  // avahi
    std::unique_ptr<DesktopNotifier> notifier;              // the session's notification service
    std::optional<AgentControl> agent;                      // the installed fotello-agent
    // Ends the application with the status, on a later turn.
    std::function<void(int status)> quit;
    // Starts this program again once this process has ended (the caller quits right after).
    std::function<bool(loomkit::Error*)> relaunch;
    // Opens a file or folder with the desktop's default application.
    std::function<bool(const std::string& path)> openPath;
    // Opens the help page at the anchor.
    std::function<bool(const std::string& anchor)> openHelp;
    // Where the source list loads peers from (tests); by default the peer request client.
    PeerDataSource* peerDataSource = nullptr;
    // The thumbnail thread's pauses (tests shorten them).
    std::optional<std::chrono::milliseconds> thumbnailNotFoundRetryDelay;
    int agentCheckIntervalMs = 5000;
    int bannerAnimationMs = 200;
  };

  // The per-user defaults (QSettings), all false until set.
  static constexpr const char* kDontShowWelcomeAgainKey = "dontShowWelcomeAgain";
  static constexpr const char* kAgentWindowShownKey = "agentWindowShown";

  // executablePath: this program, for the start line and the relaunch.
  explicit QVAppController(std::string executablePath);
  QVAppController(std::string executablePath, Services services);
  ~QVAppController() override;

  // Application events.
  void applicationDidFinishLaunching();
  // The user started the application again: the main window comes to the front. Answers false
  // (nothing else is to be reopened).
  bool applicationShouldHandleReopen();

  // User actions.
  void showMainWindow();
  void openIPhoto();
  void openRetrievalLog();
  void resetDatabase();
  void showHowItWorksHelp();
  void viewCredits();
  void checkForUpdates();
  void showPreferences();
  void sendLog();

  // The agent watch (every agentCheckIntervalMs once the agent is launched).
  void ensureAgentIsRunning();
  // Stops the watch and ends the agent; false (after an alert) when it outlived its bound.
  bool killAgent();

  // Observable state.
  MainWindow* mainWindow() const { return mainWindow_.get(); }
  SyncComputerList* syncComputerList() const { return syncComputerList_.get(); }
  SourceListModel* sourceListModel() const { return sourceListModel_.get(); }
  SourceOutlineController* sourceOutlineController() const { return sourceOutlineController_.get(); }
  MutableSyncComputerController* mutableSyncComputerController() const { return mutableSyncComputerController_.get(); }
  PreferencesController* preferencesController() const { return preferencesController_.get(); }
  SendLogController* sendLogController() const { return sendLogController_.get(); }
  AppConfig& appConfig() { return *appConfig_; }
  int32_t startupMessageState() const { return startupMessageState_; }
  bool agentWasRunning() const { return agentWasRunning_; }
  bool isAgentCheckTimerRunning() const;
  const std::shared_ptr<const IQVAgentStatus>& localAgentStatus() const { return localAgentStatus_; }
  double progress() const;
  std::string localCatalogingLabelText() const;
  const std::optional<std::string>& catalogingErrorLabelText() const { return catalogingErrorLabelText_; }
  QFileDialog* libraryPanel() const { return libraryPanel_; }

  // The banner a status calls for: none without a status, the error banner for a status with a
  // scan error, the cataloging banner for one with neither an error nor a catalog digest.
  static MainWindow::Banner bannerForStatus(const IQVAgentStatus* status);

 private:
  void loadConfiguration();
  // True when start-up may go on; false after an alert that ends the application.
  bool verifyMinimumIPhotoVersion();
  void chooseLibraryThenContinue();
  void continueStartup();
  void showStartupMessagesAndLaunchAgent();
  void welcomeSheetDidEnd(bool dontShowAgain);
  void agentSheetDidEnd(int returnCode, bool launchAtLogin);
  void launchAgent();
  void startAgentCheckTimer();
  void stopAgentCheckTimer();
  void localAgentStatusDidChange(const loomkit::Notification& notification);
  void iPhotoLibraryPathDidChange();
  void takeLocalAgentStatus(std::shared_ptr<const IQVAgentStatus> status);
  void setViews();
  void relaunch();
  void quit(int status);
  bool openHelp(const std::string& anchor);

  void presentSheet(Sheet::Options options, Sheet::Answer answer);
  void presentResolveFailure(const std::string& serviceName, const std::string& errorText,
                             std::function<void(bool retry)> answer);

  const std::string executablePath_;
  Services services_;
  AgentControl agent_;

  std::unique_ptr<AppConfig> appConfig_;
  std::unique_ptr<SourceListModel> sourceListModel_;
  std::unique_ptr<MainWindow> mainWindow_;
  std::unique_ptr<SheetQueue> sheets_;
  std::unique_ptr<SourceOutlineController> sourceOutlineController_;
  std::unique_ptr<SyncComputerList> syncComputerList_;
  std::unique_ptr<MutableSyncComputerController> mutableSyncComputerController_;
  std::unique_ptr<PreferencesController> preferencesController_;
  std::unique_ptr<SendLogController> sendLogController_;

  std::string iPhotoLibraryPath_;
  std::shared_ptr<const IQVAgentStatus> localAgentStatus_;
  std::optional<std::string> catalogingErrorLabelText_;
  bool agentWasRunning_ = false;
  bool launchAgentAtLogin_ = false;
  bool quitting_ = false;
  int32_t startupMessageState_ = 0;
  QTimer* agentCheckTimer_ = nullptr;  // child of this
  QPointer<QFileDialog> libraryPanel_;


  AppConfig::ObserverToken configObserver_ = 0;
  loomkit::NotificationCenter::Token statusObserver_ = 0;
};

}  // namespace fotello
