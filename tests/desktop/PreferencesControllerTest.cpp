/*
 * Tests PreferencesController against a real AppConfig file in a temporary home. The fixture makes
 * a library folder with an AlbumData.xml, a folder without one, and a saved config. Only then does
 * it build the controller, with /bin/true as the agent path, and show its window. Tests drive the
 * widgets or the controller's slots, answer its sheets through the SheetTesting helpers, and check
 * the config file, its modification time, the stored local password and the autostart folder.
 * Changes from outside are made by writing through a second AppConfig and calling pathChanged.
 */
#include "desktop/PreferencesController.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <filesystem>

#include "desktop/IntegerFormatter.h"
#include "platform/LoginItems.h"
#include "protocol/AppConfig.h"
#include "protocol/FilePasswordStore.h"
#include "protocol/IQVKeyChain.h"
#include "tests/desktop/SheetTesting.h"
#include "tests/support/OffscreenApplication.h"
#include "tests/support/TestSupport.h"

using fotello::AppConfig;
using fotello::PreferencesController;
using fotello::test::answerSheet;
using fotello::test::sheetWithMessage;
using fotello::test::visibleSheets;
using fotello::test::waitUntil;

namespace {

// The file's modification time, to the nanosecond.
int64_t modified(const std::string& path) {
  // Returns -1 when stat fails; the nanosecond value lets a test tell whether the file was written
  // at all.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

class PreferencesControllerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fotello::test::OffscreenApplication::start(); }
  static void TearDownTestSuite() { fotello::test::OffscreenApplication::stop(); }

  PreferencesControllerTest() {
    // photolib holds an index file and counts as a library; elsewhere has none and draws the
    // warning.
    std::filesystem::create_directories(home_.file("photolib"));
    fotello::test::writeFile(home_.file("photolib/AlbumData.xml"), "<plist/>");
    std::filesystem::create_directories(home_.file("elsewhere"));
    config_.setIPhotoLibraryPath(home_.file("photolib"));
    // The config is saved before the controller exists, so the controller starts from this library
    // path.
    EXPECT_TRUE(config_.save());
    controller_ = std::make_unique<PreferencesController>(config_, agent_);
    controller_->showWindow();
  }
  ~PreferencesControllerTest() override {
    // The controller goes first, then any sheets still open are deleted so none reach the next
    // test.
    controller_.reset();
    for (fotello::Sheet* sheet : visibleSheets()) delete sheet;
  }

  // Another program writes the file; the watch reloads it.
  void anotherProgramSets(const std::function<void(AppConfig&)>& change) {
    AppConfig other(configPath_);
    // Loads the existing file without creating a new one, so the change goes onto what the
    // controller's config wrote.
    ASSERT_TRUE(other.loadWithCreateNew(false));
    change(other);
    // Calls the watch's handler directly instead of waiting for a file event.
    config_.pathChanged(configPath_);
  }

  fotello::test::TempDir home_;
  fotello::test::ScopedEnv env_{"FOTELLO_HOME", home_.path()};
  // Keeps anything placed under the XDG config folder, such as the autostart entries, inside the
  // temporary home.
  fotello::test::ScopedEnv xdgConfig_{"XDG_CONFIG_HOME", home_.file("xdg")};
  std::string configPath_ = home_.file("app_config.plist");
  std::string agent_ = "/bin/true";
  AppConfig config_{configPath_};
  std::unique_ptr<PreferencesController> controller_;
};

}  // namespace

TEST_F(PreferencesControllerTest, ChoosingTheLibrary) {
  struct Case {
    const char* what;
    std::string folder;
    const char* answer;  // to the warning; nullptr when none comes
    std::string library;
  };
  // The cases share one controller: the cancelled choice keeps photolib, the forced one moves to
  // elsewhere, and photolib then comes back with no warning.
  const std::vector<Case> cases = {
      {"a folder without an index, cancelled", home_.file("elsewhere"), "Cancel", home_.file("photolib")},
      {"a folder without an index, chosen anyway", home_.file("elsewhere"), "Select Anyway", home_.file("elsewhere")},
      {"a library, at once", home_.file("photolib"), nullptr, home_.file("photolib")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller_->libraryLocationChosen(c.folder);
    const QString warning = QString::fromStdString(c.folder + " doesn't look like a photolib Library.");
    if (c.answer) {
      ASSERT_TRUE(answerSheet(warning, c.answer));
    } else {
      EXPECT_FALSE(sheetWithMessage(warning));
    }
    EXPECT_EQ(config_.iPhotoLibraryPath(), c.library);
    EXPECT_EQ(controller_->libraryPathLabel()->text().toStdString(), c.library);
  }
  // The same library again writes nothing.
  const int64_t before = modified(configPath_);
  ASSERT_GT(before, 0);
  controller_->libraryLocationChosen(home_.file("photolib"));
  EXPECT_EQ(modified(configPath_), before);
}

TEST_F(PreferencesControllerTest, ThePasswordSheet) {
  struct Case {
    const char* what;
    QString password, confirm;
    const char* alert;  // nullptr: the sheet ends with the password stored
  };
  const std::vector<Case> cases = {
      {"entries that differ", "secret", "secrte", "The passwords do not match."},
      {"both empty", "", "", "Please enter a password."},
      {"equal entries", "secret", "secret", nullptr},
  };
  // Ticking the box turns the requirement on at once and opens the password sheet.
  controller_->requirePasswordCheckBox()->click();
  EXPECT_TRUE(config_.passwordRequired());
  ASSERT_TRUE(controller_->changePasswordWindow()->isVisible());
  // An alert keeps the password sheet open for the next try; only the matching pair closes it and
  // stores "secret".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller_->changePasswordPasswordField()->setText(c.password);
    controller_->changePasswordConfirmField()->setText(c.confirm);
    controller_->changePasswordConfirm();
    if (c.alert) {
      ASSERT_TRUE(answerSheet(c.alert, "OK"));
      EXPECT_TRUE(controller_->changePasswordWindow()->isVisible());
    } else {
      EXPECT_FALSE(controller_->changePasswordWindow()->isVisible());
    }
  }
  EXPECT_EQ(fotello::IQVKeyChain::localPassword(), "secret");
  EXPECT_TRUE(config_.passwordRequired());

  // Off deletes it; on again and cancelled with nothing typed leaves the requirement off.
  controller_->requirePasswordCheckBox()->click();
  EXPECT_FALSE(config_.passwordRequired());
  EXPECT_FALSE(fotello::IQVKeyChain::localPassword());
  controller_->requirePasswordCheckBox()->click();
  ASSERT_TRUE(controller_->changePasswordWindow()->isVisible());
  // Cancelling with nothing stored turns the requirement off again and unticks the box.
  controller_->changePasswordCancel();
  EXPECT_FALSE(config_.passwordRequired());
  EXPECT_FALSE(controller_->requirePasswordCheckBox()->isChecked());
}

TEST_F(PreferencesControllerTest, TheLogLevelFollowsTheFileBothWays) {
  QComboBox* levels = controller_->logLevelPopUp();
  // Six levels, where Debug is index 4 and Error index 1, and the index is what gets written as
  // tzLogLevel.
  ASSERT_EQ(levels->count(), 6);
  levels->setCurrentIndex(levels->findText("Debug"));
  EXPECT_EQ(config_.tzLogLevel(), 4);

  anotherProgramSets([](AppConfig& other) { other.setTzLogLevel(1); });
  EXPECT_EQ(levels->currentText(), "Error");
  EXPECT_EQ(controller_->selectedLogLevelIndex(), 1);

  // A level no list has: nothing selected, nothing written back.
  anotherProgramSets([](AppConfig& other) { other.setTzLogLevel(9); });
  // Level 9 matches no entry, so the list shows no selection.
  EXPECT_EQ(levels->currentIndex(), -1);
  const int64_t before = modified(configPath_);
  // Lets any queued signal run; the file must keep its time, so the empty selection was not
  // written back as a level.
  QCoreApplication::processEvents();
  EXPECT_EQ(config_.tzLogLevel(), 9);
  EXPECT_EQ(modified(configPath_), before);
}

TEST_F(PreferencesControllerTest, TheDiskSpaceFieldTakesDigitsOnly) {
  struct Case {
    const char* what;
    const char* typed;
    QString shown;
    int32_t written;
  };
  // The field keeps the longest typed text that is all digits and fits in 32 bits: "9999999999"
  // stops at nine digits, while 2147483647, the 32-bit maximum, is taken whole. Each accepted
  // value is written to the config at once.
  const std::vector<Case> cases = {
      {"a letter is refused", "12a", "12", 12},
      {"a sign is refused", "-5", "5", 5},
      {"past 32 bits is refused", "9999999999", "999999999", 999999999},
      {"the largest value", "2147483647", "2147483647", 2147483647},
  };
  QLineEdit* field = controller_->minFreeDiskSpaceField();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    field->clear();
    QTest::keyClicks(field, c.typed);
    EXPECT_EQ(field->text(), c.shown);
    EXPECT_EQ(config_.minFreeDiskSpaceGB(), c.written);
  }
  struct Text {
    QString text;
    std::optional<int32_t> value;
  };
  // Trailing text after digits still parses ("42GB" is 42); empty text, a leading letter or
  // 2147483648 give no value.
  for (const Text& t : std::vector<Text>{{"", std::nullopt}, {"42GB", 42}, {"x1", std::nullopt}, {"2147483648", std::nullopt}}) {
    EXPECT_EQ(fotello::IntegerFormatter::valueOf(t.text), t.value) << t.text.toStdString();
  }
}

TEST_F(PreferencesControllerTest, StartAtLoginAddsOneEntryAndRemovesIt) {
  QCheckBox* box = controller_->startAtLoginCheckBox();
  EXPECT_FALSE(box->isChecked());
  const auto entries = [&] {
    std::error_code error;
    size_t count = 0;
    // The error_code overload yields no entries instead of throwing when the folder does not
    // exist.
    for (const auto& entry : std::filesystem::directory_iterator(fotello::LoginItems::autostartFolder(), error)) {
      (void)entry;
      ++count;
    }
    return count;
  };
  controller_->setStartAtLogin(true);
  // A second call with the same value adds no second entry.
  controller_->setStartAtLogin(true);
  EXPECT_EQ(entries(), 1u);
  EXPECT_TRUE(box->isChecked());
  box->click();
  EXPECT_EQ(entries(), 0u);
  EXPECT_FALSE(controller_->startAtLogin());
}

// The window as the README shows it: build/screenshots/preferences.png.
TEST_F(PreferencesControllerTest, TheWindow) {
  QDialog* window = controller_->preferencesWindow();
  window->resize(560, 300);
  QCoreApplication::processEvents();
  // FOTELLO_BINARY_DIR comes from the build, so the picture lands under the build folder.
  const std::string folder = std::string(FOTELLO_BINARY_DIR) + "/screenshots";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(window->grab().save(QString::fromStdString(folder + "/preferences.png")));
}

TEST_F(PreferencesControllerTest, APasswordThatCannotBeStoredIsShownAndTheRequirementGoesOff) {
  // The store's folder is taken by a file.
  fotello::test::writeFile(home_.file("blocked"), "");
  fotello::IQVKeyChain::setPasswordStore(std::make_shared<fotello::FilePasswordStore>(home_.file("blocked/passwords")));
  controller_->requirePasswordCheckBox()->click();
  controller_->changePasswordPasswordField()->setText("secret");
  controller_->changePasswordConfirmField()->setText("secret");
  controller_->changePasswordConfirm();
  // The failure reaches the user as a sheet carrying the system's error text.
  EXPECT_TRUE(waitUntil([] {
    for (fotello::Sheet* sheet : visibleSheets()) {
      if (sheet->message().contains("is not a directory")) return true;
    }
    return false;
  }));
  EXPECT_FALSE(config_.passwordRequired());
  EXPECT_FALSE(controller_->requirePasswordCheckBox()->isChecked());
  // Clears the store set above before the test ends.
  fotello::IQVKeyChain::setPasswordStore(nullptr);
}
