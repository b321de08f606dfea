// The preferences window: the settings both programs share through the configuration file (the
// photolib library, the peers' password, the minimum free disk space, the agent's status item,
// photolib's launch after an import, the log level) and whether the agent starts at login.
//
// Each shared setting has a mirror here that the window's control shows. A change in the window
// is written into the configuration, which saves the file at once (the agent follows the file);
// a change of the configuration, also one read from the file after another program wrote it, is
// shown in the window. Each mirror has a guard, raised while it is being set from the other side,
// so that no change is echoed back and a value that did not change is never written.
#pragma once

#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/SheetQueue.h"
#include "protocol/AppConfig.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QTabWidget;

namespace fotello {

// Main thread only: the window, the configuration's observers (the file watch reloads on the main
// thread) and the sheets' answers all arrive there. The configuration must outlive it.
class PreferencesController final : public QObject {
  Q_OBJECT
 public:
  // agentExecutablePath: the agent whose login item "Start Fotello Agent when I log in" edits.
  PreferencesController(AppConfig& appConfig, std::string agentExecutablePath, QWidget* parent = nullptr);
  ~PreferencesController() override;

  // Shows the window and brings it to the front (made at the first call).
  void showWindow();
  QDialog* preferencesWindow();

  // "None", "Error", "Warn", "Info", "Debug", "Trace": the index is the log level.
  static const std::vector<std::string>& logLevels();
  // The list's index of a configured level; -1 for a level outside the list.
  static int logLevelIndex(int32_t level);

  // The mirrors. Setting one writes the configuration (unless the value is the one shown).
  const std::optional<std::string>& iPhotoLibraryPath() const { return iPhotoLibraryPath_; }
  void setIPhotoLibraryPath(const std::string& path);
  int32_t minFreeDiskSpaceGB() const { return minFreeDiskSpaceGB_; }
  void setMinFreeDiskSpaceGB(int32_t gigabytes);
  // -1 when the configuration holds a level outside the list (another program wrote it).
  int selectedLogLevelIndex() const { return selectedLogLevelIndex_; }
  void setSelectedLogLevelIndex(int index);
  bool statusItemVisible() const { return statusItemVisible_; }
  void setStatusItemVisible(bool visible);
  bool autoLaunchIPhoto() const { return autoLaunchIPhoto_; }
  void setAutoLaunchIPhoto(bool launch);
  // The agent's login item; set at once, no mirror.
  bool startAtLogin() const { return startAtLogin_; }
  void setStartAtLogin(bool start);
  // The configuration's own value; turning it off also deletes the local password.
  bool passwordRequired() const;
  void setPasswordRequired(bool required);

  // Actions.
  // The panel for a new library; then, for a folder without "AlbumData.xml", a warning.
  void changeIPhotoLibraryLocation();
  // What the panel chose (the panel's answer; tests call it directly).
  void libraryLocationChosen(const std::string& path);
  // The require-password box was clicked: asks for a password when it is now on.
  void checkRequirePassword();
  // The password sheet: empty fields, the first one focused.
  void changePassword();
  void changePasswordConfirm();
  void changePasswordCancel();

  // The window's parts, for tests and screenshots (made with the window).
  QFileDialog* libraryPanel() const { return libraryPanel_; }
  QDialog* changePasswordWindow() const { return changePasswordWindow_; }
  QLineEdit* changePasswordPasswordField() const { return passwordField_; }
  QLineEdit* changePasswordConfirmField() const { return confirmField_; }
  QLineEdit* minFreeDiskSpaceField() const { return minFreeDiskSpaceField_; }
  QComboBox* logLevelPopUp() const { return logLevelPopUp_; }
  QCheckBox* requirePasswordCheckBox() const { return requirePasswordCheckBox_; }
  QCheckBox* startAtLoginCheckBox() const { return startAtLoginCheckBox_; }
  QLabel* libraryPathLabel() const { return libraryPathLabel_; }

 private:
  void buildWindow();
  void buildPasswordSheet();
  // The configuration changed: its value goes into the mirror, guarded.
  void configurationDidChange(AppConfig::Key key);
  // The mirrors from the configuration, all at once (the window's first showing).
  void loadMirrors();
  void showMirrors();
  void endPasswordSheet(int code);
  void presentOnPasswordSheet(const std::string& message);

  AppConfig& appConfig_;
  const std::string agentExecutablePath_;
  QWidget* const parent_;
  AppConfig::ObserverToken configObserver_ = 0;

  // The mirrors, each with its guard.
  std::optional<std::string> iPhotoLibraryPath_;
  bool updatingIPhotoLibraryPath_ = false;
  int32_t minFreeDiskSpaceGB_ = 0;
  bool updatingMinFreeDiskSpaceGB_ = false;
  int selectedLogLevelIndex_ = -1;
  bool updatingLogLevel_ = false;
  bool statusItemVisible_ = false;
  bool updatingStatusItemVisible_ = false;
  bool autoLaunchIPhoto_ = false;
  bool updatingAutoLaunchIPhoto_ = false;
  bool startAtLogin_ = false;

  // The window and its controls; the window is a child of parent_ (or deleted with this).
  std::unique_ptr<QDialog> ownedWindow_;
  QDialog* preferencesWindow_ = nullptr;
  std::unique_ptr<SheetQueue> sheets_;
  QTabWidget* tabs_ = nullptr;
  QLabel* libraryPathLabel_ = nullptr;
  QLineEdit* minFreeDiskSpaceField_ = nullptr;
  QComboBox* logLevelPopUp_ = nullptr;
  QCheckBox* statusItemVisibleCheckBox_ = nullptr;
  QCheckBox* autoLaunchIPhotoCheckBox_ = nullptr;
  QCheckBox* startAtLoginCheckBox_ = nullptr;
  QCheckBox* requirePasswordCheckBox_ = nullptr;
  QPointer<QFileDialog> libraryPanel_;
  QDialog* changePasswordWindow_ = nullptr;
  QLineEdit* passwordField_ = nullptr;
  QLineEdit* confirmField_ = nullptr;
  std::unique_ptr<SheetQueue> passwordSheets_;
};

}  // namespace fotello
