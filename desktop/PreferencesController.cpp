/*
 * Keeps local mirrors of shared configuration values, shows them in a preferences window built on
 * first use, and writes the user's edits back to the configuration. Each setter updates its mirror
 * and raises a guard while it writes, so the configuration's observer callback ignores the echo.
 * Changes made elsewhere arrive through configurationDidChange, which copies the new value unless
 * that key's guard is up and then refreshes the controls. showMirrors fills the controls with
 * their signals blocked, so a refresh never calls the setters. The password sheet and the library
 * panel report back through connected lambdas, and two SheetQueues show alerts over the window and
 * over the sheet.
 */
#include "desktop/PreferencesController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "desktop/IntegerFormatter.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "platform/LoginItems.h"
#include "protocol/IQVKeyChain.h"

namespace fotello {

using loomkit::Error;
using loomkit::Log;
using loomkit::strprintf;

PreferencesController::PreferencesController(AppConfig& appConfig, std::string agentExecutablePath, QWidget* parent)
    : appConfig_(appConfig), agentExecutablePath_(std::move(agentExecutablePath)), parent_(parent) {
  // The login item is not part of the configuration, so it is read here and read again in
  // showWindow and after every change.
  startAtLogin_ = LoginItems::willStartAtLogin(agentExecutablePath_);
  loadMirrors();
  // The token is kept so that the destructor can remove this observer before its captured this
  // dangles.
  configObserver_ = appConfig_.addObserver([this](AppConfig::Key key) { configurationDidChange(key); });
}

PreferencesController::~PreferencesController() {
  // The observer goes first so that no callback reaches a controller being destroyed. The panel
  // deletes itself on close, and the QPointer tells whether it is still alive.
  appConfig_.removeObserver(configObserver_);
  if (libraryPanel_) delete libraryPanel_.data();
}

const std::vector<std::string>& PreferencesController::logLevels() {
  // Built once on the first call: "None" first, then one display name for each level from
  // Log::kError to Log::kTrace.
  static const std::vector<std::string> levels = [] {
    std::vector<std::string> names = {"None"};
    for (int level = Log::kError; level <= Log::kTrace; ++level) names.emplace_back(Log::displayName(level));
    return names;
  }();
  return levels;
}

// --- The mirrors ------------------------------------------------------------------------------

int PreferencesController::logLevelIndex(int32_t level) {
  // The index is the level itself. With six entries, 3 gives 3, while 6 or -2 give -1.
  return level >= 0 && level < static_cast<int32_t>(logLevels().size()) ? level : -1;
}

void PreferencesController::loadMirrors() {
  iPhotoLibraryPath_ = appConfig_.iPhotoLibraryPath();
  minFreeDiskSpaceGB_ = appConfig_.minFreeDiskSpaceGB();
  // A level outside the list becomes -1, which leaves the pop-up with no selection.
  selectedLogLevelIndex_ = logLevelIndex(appConfig_.tzLogLevel());
  statusItemVisible_ = appConfig_.statusItemVisible();
  autoLaunchIPhoto_ = appConfig_.autoLaunchIPhoto();
}

void PreferencesController::configurationDidChange(AppConfig::Key key) {
  // Each case returns while its own setter is writing that key, so a write does not come back as
  // an outside change.
  switch (key) {
    case AppConfig::Key::kIPhotoLibraryPath:
      if (updatingIPhotoLibraryPath_) return;
      iPhotoLibraryPath_ = appConfig_.iPhotoLibraryPath();
      break;
    case AppConfig::Key::kMinFreeDiskSpaceGB:
      if (updatingMinFreeDiskSpaceGB_) return;
      minFreeDiskSpaceGB_ = appConfig_.minFreeDiskSpaceGB();
      break;
    case AppConfig::Key::kTzLogLevel:
      if (updatingLogLevel_) return;
      selectedLogLevelIndex_ = logLevelIndex(appConfig_.tzLogLevel());
      break;
    case AppConfig::Key::kStatusItemVisible:
      if (updatingStatusItemVisible_) return;
      statusItemVisible_ = appConfig_.statusItemVisible();
      break;
    case AppConfig::Key::kAutoLaunchIPhoto:
      if (updatingAutoLaunchIPhoto_) return;
      autoLaunchIPhoto_ = appConfig_.autoLaunchIPhoto();
      break;
    // This key has no mirror because the check box reads the configuration directly, so only a
    // refresh is needed.
    case AppConfig::Key::kPasswordRequired:
      break;
    // Keys this window does not show need no refresh.
    default:
      return;
  }
  showMirrors();
}

void PreferencesController::setIPhotoLibraryPath(const std::string& path) {
  // An equal path writes nothing, so the configuration saves and notifies observers only on a real
  // change.
  if (iPhotoLibraryPath_ == path) return;
  iPhotoLibraryPath_ = path;
  updatingIPhotoLibraryPath_ = true;
  appConfig_.setIPhotoLibraryPath(path);
  updatingIPhotoLibraryPath_ = false;
  showMirrors();
}

void PreferencesController::setMinFreeDiskSpaceGB(int32_t gigabytes) {
  // Negative values are ignored. Like the two check-box setters below, this setter does not
  // refresh the window, because the control that calls it already shows the value.
  if (gigabytes < 0 || gigabytes == minFreeDiskSpaceGB_) return;
  minFreeDiskSpaceGB_ = gigabytes;
  updatingMinFreeDiskSpaceGB_ = true;
  appConfig_.setMinFreeDiskSpaceGB(gigabytes);
  updatingMinFreeDiskSpaceGB_ = false;
}

void PreferencesController::setSelectedLogLevelIndex(int index) {
  // Out-of-range indices are ignored, including the -1 a cleared pop-up sends.
  if (index < 0 || index >= static_cast<int>(logLevels().size()) || index == selectedLogLevelIndex_) return;
  selectedLogLevelIndex_ = index;
  updatingLogLevel_ = true;
  // The list index is stored as the level value.
  appConfig_.setTzLogLevel(index);
  updatingLogLevel_ = false;
  showMirrors();
}

void PreferencesController::setStatusItemVisible(bool visible) {
  if (visible == statusItemVisible_) return;
  statusItemVisible_ = visible;
  updatingStatusItemVisible_ = true;
  appConfig_.setStatusItemVisible(visible);
  updatingStatusItemVisible_ = false;
}

void PreferencesController::setAutoLaunchIPhoto(bool launch) {
  if (launch == autoLaunchIPhoto_) return;
  autoLaunchIPhoto_ = launch;
  updatingAutoLaunchIPhoto_ = true;
  appConfig_.setAutoLaunchIPhoto(launch);
  updatingAutoLaunchIPhoto_ = false;
}

void PreferencesController::setStartAtLogin(bool start) {
  // The result is not trusted: the mirror is read back, so a failed change leaves the box showing
  // the real state.
  LoginItems::setStartAtLogin(agentExecutablePath_, start);
  // What the autostart folder says now (a folder that cannot be written changed nothing).
  startAtLogin_ = LoginItems::willStartAtLogin(agentExecutablePath_);
  showMirrors();
}

bool PreferencesController::passwordRequired() const { return appConfig_.passwordRequired(); }

void PreferencesController::setPasswordRequired(bool required) {
  // The configuration is written only on a change, but every call with false deletes the local
  // password.
  if (required != appConfig_.passwordRequired()) appConfig_.setPasswordRequired(required);
  if (!required) {
    Error error;
    // A failed delete is only logged, since the requirement is already off.
    if (!IQVKeyChain::deleteLocalPassword(&error)) {
      LOG_ERROR("error deleting local password: %s", error.description().c_str());
    }
  }
  showMirrors();
}

// --- The library ------------------------------------------------------------------------------

void PreferencesController::changeIPhotoLibraryLocation() {
  // Only one panel exists at a time, and a second request brings the open one to the front.
  if (libraryPanel_) {
    libraryPanel_->raise();
    return;
  }
  auto* panel = new QFileDialog(preferencesWindow(), QStringLiteral("Select the photolib Library:"));
  // Deleting on close nulls the QPointer, so the next call builds a new panel.
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setFileMode(QFileDialog::Directory);
  panel->setOption(QFileDialog::DontUseNativeDialog);
  panel->setOption(QFileDialog::ReadOnly);  // may not create folders
  // The panel starts in the current library folder when one is set.
  if (iPhotoLibraryPath_) panel->setDirectory(QString::fromStdString(*iPhotoLibraryPath_));
  libraryPanel_ = panel;
  // With this as the context, the connection ends if the controller is destroyed first.
  connect(panel, &QFileDialog::fileSelected, this,
          [this](const QString& path) { libraryLocationChosen(path.toStdString()); });
  panel->open();
}

void PreferencesController::libraryLocationChosen(const std::string& path) {
  if (path.empty()) return;
  // Called for its side effect of building the window, because sheets_ is created with it.
  preferencesWindow();  // its sheets
  // A folder without AlbumData.xml gets a warning. Button 1 ("Select Anyway") still sets the path,
  // while Cancel (0) leaves the old path.
  if (!loomkit::FileSystem::exists(path + "/AlbumData.xml")) {
    Sheet::Options options;
    options.message = strprintf("%s doesn't look like a photolib Library.", path.c_str());
    options.buttons = {"Cancel", "Select Anyway"};
    options.cancelButton = 0;
    // The path is captured by value because the reply arrives after this call has returned.
    sheets_->present(std::move(options), [this, path](const Sheet::Reply& reply) {
      if (reply.button == 1) setIPhotoLibraryPath(path);
    });
    return;
  }
  setIPhotoLibraryPath(path);
}

// --- The password -----------------------------------------------------------------------------

void PreferencesController::checkRequirePassword() {
  // The box's new state is applied first. Turning it on opens the password sheet, and cancelling
  // that sheet with an empty field turns the requirement off again.
  const bool required = requirePasswordCheckBox_->isChecked();
  setPasswordRequired(required);
  if (required) changePassword();
}

void PreferencesController::changePassword() {
  preferencesWindow();
  passwordField_->clear();
  confirmField_->clear();
  changePasswordWindow_->open();
  passwordField_->setFocus();
}

void PreferencesController::changePasswordConfirm() {
  const QString password = passwordField_->text();
  const QString confirm = confirmField_->text();
  // Both fields must match and not be empty. "a" with "b" gives the mismatch message; two empty
  // fields ask for a password.
  if (!password.isEmpty() && password == confirm) {
    endPasswordSheet(1);
    return;
  }
  presentOnPasswordSheet(password != confirm ? "The passwords do not match." : "Please enter a password.");
}

void PreferencesController::changePasswordCancel() {
  // Read before endPasswordSheet clears the fields.
  const bool noPassword = passwordField_->text().isEmpty();
  endPasswordSheet(0);
  // A requirement is not left on without a password.
  if (noPassword && appConfig_.passwordRequired()) appConfig_.setPasswordRequired(false);
  showMirrors();
}

void PreferencesController::endPasswordSheet(int code) {
  // Taken before the fields are cleared; the fields are emptied on every exit so no password stays
  // in the widgets.
  const std::string password = passwordField_->text().toStdString();
  passwordField_->clear();
  confirmField_->clear();
  changePasswordWindow_->hide();
  // Only code 1, a confirmed password, is stored; any other code just closes the sheet.
  if (code != 1) return;
  Error error;
  if (!IQVKeyChain::setLocalPassword(password, &error)) {
    LOG_ERROR("error saving local password: %s", error.description().c_str());
    // The alert goes to the preferences window's queue because the password sheet is already
    // hidden.
    sheets_->present(Sheet::alert(error.description()), nullptr);
    // Without a stored password the requirement would shut every peer out: off, as on cancel.
    if (!IQVKeyChain::localPassword() && appConfig_.passwordRequired()) appConfig_.setPasswordRequired(false);
    showMirrors();
  }
}

void PreferencesController::presentOnPasswordSheet(const std::string& message) {
  // Once the alert is dismissed, focus goes back to the password field for another try.
  passwordSheets_->present(Sheet::alert(message), [this](const Sheet::Reply&) { passwordField_->setFocus(); });
}

// --- The window -------------------------------------------------------------------------------

void PreferencesController::showWindow() {
  QDialog* window = preferencesWindow();
  // The first-run sheet may have changed the login item since.
  startAtLogin_ = LoginItems::willStartAtLogin(agentExecutablePath_);
  showMirrors();
  window->show();
  window->raise();
  window->activateWindow();
}

QDialog* PreferencesController::preferencesWindow() {
  // Every path that needs the controls or sheets_ goes through here, so the window is built
  // exactly once.
  if (!preferencesWindow_) buildWindow();
  return preferencesWindow_;
}

void PreferencesController::buildWindow() {
  // With a parent, Qt deletes the window along with the parent; without one, ownedWindow_ deletes
  // it along with this controller.
  if (parent_) {
    preferencesWindow_ = new QDialog(parent_, Qt::Window);
  } else {
    ownedWindow_ = std::make_unique<QDialog>(nullptr, Qt::Window);
    preferencesWindow_ = ownedWindow_.get();
  }
  preferencesWindow_->setWindowTitle(QStringLiteral("Preferences"));
  sheets_ = std::make_unique<SheetQueue>(preferencesWindow_);
  auto* column = new QVBoxLayout(preferencesWindow_);
  tabs_ = new QTabWidget(preferencesWindow_);
  column->addWidget(tabs_);

  // The tab of the programs' settings.
  auto* general = new QWidget(tabs_);
  auto* form = new QFormLayout(general);
  auto* libraryRow = new QHBoxLayout();
  libraryPathLabel_ = new QLabel(general);
  libraryPathLabel_->setTextFormat(Qt::PlainText);
  libraryPathLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  libraryRow->addWidget(libraryPathLabel_, 1);
  auto* change = new QPushButton(QStringLiteral("Change..."), general);
  libraryRow->addWidget(change);
  form->addRow(QStringLiteral("photolib library:"), libraryRow);
  startAtLoginCheckBox_ = new QCheckBox(QStringLiteral("Start Fotello Agent when I log in"), general);
  form->addRow(QString(), startAtLoginCheckBox_);
  statusItemVisibleCheckBox_ = new QCheckBox(QStringLiteral("Show Fotello Agent's status in the system tray"), general);
  form->addRow(QString(), statusItemVisibleCheckBox_);
  autoLaunchIPhotoCheckBox_ = new QCheckBox(QStringLiteral("Open photolib after retrieving photos"), general);
  form->addRow(QString(), autoLaunchIPhotoCheckBox_);
  auto* diskRow = new QHBoxLayout();
  minFreeDiskSpaceField_ = new QLineEdit(general);
  minFreeDiskSpaceField_->setValidator(new IntegerFormatter(minFreeDiskSpaceField_));
  minFreeDiskSpaceField_->setMaximumWidth(80);
  diskRow->addWidget(minFreeDiskSpaceField_);
  diskRow->addWidget(new QLabel(QStringLiteral("GB"), general));
  diskRow->addStretch(1);
  form->addRow(QStringLiteral("Keep free on disk at least:"), diskRow);
  logLevelPopUp_ = new QComboBox(general);
  // The items follow the order of logLevels, so a combo index is a list index.
  for (const std::string& level : logLevels()) logLevelPopUp_->addItem(QString::fromStdString(level));
  form->addRow(QStringLiteral("Log level:"), logLevelPopUp_);
  tabs_->addTab(general, QStringLiteral("Fotello"));

  // The tab of the peers' access.
  auto* security = new QWidget(tabs_);
  auto* securityColumn = new QVBoxLayout(security);
  requirePasswordCheckBox_ = new QCheckBox(QStringLiteral("Require a password from other computers"), security);
  securityColumn->addWidget(requirePasswordCheckBox_);
  auto* changePasswordButton = new QPushButton(QStringLiteral("Change Password..."), security);
  securityColumn->addWidget(changePasswordButton, 0, Qt::AlignLeft);
  auto* hint = new QLabel(QStringLiteral("The other computers ask for it once and keep it."), security);
  hint->setEnabled(false);
  securityColumn->addWidget(hint);
  securityColumn->addStretch(1);
  tabs_->addTab(security, QStringLiteral("Security"));

  connect(change, &QPushButton::clicked, this, [this] { changeIPhotoLibraryLocation(); });
  // toggled also fires on setChecked, which is why showMirrors blocks these boxes.
  connect(startAtLoginCheckBox_, &QCheckBox::toggled, this, [this](bool on) { setStartAtLogin(on); });
  connect(statusItemVisibleCheckBox_, &QCheckBox::toggled, this, [this](bool on) { setStatusItemVisible(on); });
  connect(autoLaunchIPhotoCheckBox_, &QCheckBox::toggled, this, [this](bool on) { setAutoLaunchIPhoto(on); });
  // textEdited fires only for the user's typing and not for setText, so showMirrors can update
  // this field without a blocker. Text that IntegerFormatter::valueOf cannot turn into a number
  // leaves the mirror unchanged.
  connect(minFreeDiskSpaceField_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (std::optional<int32_t> value = IntegerFormatter::valueOf(text)) setMinFreeDiskSpaceGB(*value);
  });
  connect(logLevelPopUp_, &QComboBox::currentIndexChanged, this, [this](int index) { setSelectedLogLevelIndex(index); });
  // clicked fires only for the user's click, not for setChecked, so a refresh never opens the
  // password sheet.
  connect(requirePasswordCheckBox_, &QCheckBox::clicked, this, [this] { checkRequirePassword(); });
  connect(changePasswordButton, &QPushButton::clicked, this, [this] { changePassword(); });
  // The sheet is built before the first showMirrors, so every control exists when the window is
  // filled.
  buildPasswordSheet();
  showMirrors();
}

void PreferencesController::buildPasswordSheet() {
  // A window-modal sheet over the preferences window, so the preferences are blocked while a
  // password is entered.
  changePasswordWindow_ = new QDialog(preferencesWindow_, Qt::Sheet);
  changePasswordWindow_->setWindowModality(Qt::WindowModal);
  changePasswordWindow_->setWindowTitle(QStringLiteral("Password"));
  passwordSheets_ = std::make_unique<SheetQueue>(changePasswordWindow_);
  auto* form = new QFormLayout(changePasswordWindow_);
  form->addRow(new QLabel(QStringLiteral("Enter the password other computers must give:"), changePasswordWindow_));
  passwordField_ = new QLineEdit(changePasswordWindow_);
  passwordField_->setEchoMode(QLineEdit::Password);
  form->addRow(QStringLiteral("Password:"), passwordField_);
  confirmField_ = new QLineEdit(changePasswordWindow_);
  confirmField_->setEchoMode(QLineEdit::Password);
  form->addRow(QStringLiteral("Confirm:"), confirmField_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, changePasswordWindow_);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { changePasswordConfirm(); });
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { changePasswordCancel(); });
  // Escape and the window's close button cancel too (the buttons end the sheet with hide(),
  // which does not come here).
  connect(changePasswordWindow_, &QDialog::rejected, this, [this] { changePasswordCancel(); });
}

void PreferencesController::showMirrors() {
  // Before the window exists only the mirrors are kept, and buildWindow fills the controls later.
  if (!preferencesWindow_) return;
  // The disk field is not blocked because its only connection is textEdited.
  const QSignalBlocker a(startAtLoginCheckBox_), b(statusItemVisibleCheckBox_), c(autoLaunchIPhotoCheckBox_),
      d(logLevelPopUp_), e(requirePasswordCheckBox_);
  libraryPathLabel_->setText(QString::fromStdString(iPhotoLibraryPath_.value_or("")));
  startAtLoginCheckBox_->setChecked(startAtLogin_);
  statusItemVisibleCheckBox_->setChecked(statusItemVisible_);
  autoLaunchIPhotoCheckBox_->setChecked(autoLaunchIPhoto_);
  logLevelPopUp_->setCurrentIndex(selectedLogLevelIndex_);
  requirePasswordCheckBox_->setChecked(appConfig_.passwordRequired());
  const QString disk = IntegerFormatter::textOf(minFreeDiskSpaceGB_);
  // A focused field is left as typed, so a normalized value never overwrites what the user is in
  // the middle of entering.
  if (minFreeDiskSpaceField_->text() != disk && !minFreeDiskSpaceField_->hasFocus()) {
    minFreeDiskSpaceField_->setText(disk);
  }
}

}  // namespace fotello
