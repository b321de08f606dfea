// The desktop application in this process, on one agent's home, with two real agents on the
// private avahi-daemon: it launches its own agent, follows that agent's cataloging in the banner,
// lists the other computer only, and imports photos from it.
#include <gtest/gtest.h>

#include <QItemSelectionModel>
#include <QSettings>
#include <QTreeView>

#include <filesystem>

#include "desktop/MutableSyncComputerController.h"
#include "desktop/PhotoGridView.h"
#include "desktop/RemotePhotoListModel.h"
#include "desktop/QVAppController.h"
#include "desktop/RemoteAlbumData.h"
#include "desktop/SourceListModel.h"
#include "desktop/SourceOutlineController.h"
#include "desktop/SyncComputerList.h"
#include "platform/QtMainLoop.h"
#include "tests/desktop/SheetTesting.h"
#include "tests/platform/avahi/SyncingAgents.h"
#include "tests/support/OffscreenApplication.h"

namespace fotello::test {
namespace {

class DesktopPeerListTest : public SyncingAgentsTest {
 protected:
  static void SetUpTestSuite() { OffscreenApplication::start(); }
  static void TearDownTestSuite() { OffscreenApplication::stop(); }

  void spin(std::chrono::milliseconds duration) override {
    waitUntil([] { return false; }, duration);
  }

  // Saves the window as build/screenshots/NAME.png for the README.
  void screenshot(QWidget& window, const std::string& name) {
    const std::string folder = std::string(FOTELLO_BINARY_DIR) + "/screenshots";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(window.grab().save(QString::fromStdString(folder + "/" + name + ".png")));
  }

  QtMainLoop qtLoop_;  // the main loop from here on
};

TEST_F(DesktopPeerListTest, ListsTheOtherComputerAndFollowsItsOwnAgentsCataloging) {
  SyncingAgent a, b;
  // Photos of other sizes than b's below, so that they are new to b.
  startAgent(a, "a", 3, 24);
  waitUntilServing(a);
  // Enough photos that cataloging them takes a while.
  makeLibrary(b, "b", 120, 64, 200 * 1024);

  // The desktop runs on b's home, with its first-run sheets already seen.
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const auto& [name, value] : b.env()) env.push_back(std::make_unique<ScopedEnv>(name, value));
  env.push_back(std::make_unique<ScopedEnv>("FOTELLO_AGENT", programPath("fotello-agent")));
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(b.home.file("xdg")));
  {
    QSettings settings("Fotello", "Fotello");
    settings.setValue(QVAppController::kDontShowWelcomeAgainKey, true);
    settings.setValue(QVAppController::kAgentWindowShownKey, true);
  }
  std::optional<int> quitStatus;
  QVAppController::Services services;
  services.quit = [&](int status) { quitStatus = status; };
  auto controller = std::make_unique<QVAppController>(programPath("fotello"), std::move(services));
  MainWindow& window = *controller->mainWindow();
  std::vector<MainWindow::Banner> banners;
  QObject::connect(&window, &MainWindow::bannerShown, [&](MainWindow::Banner banner) { banners.push_back(banner); });
  bool catalogingShot = false;
  controller->applicationDidFinishLaunching();
  ASSERT_TRUE(window.isVisible());
  EXPECT_EQ(controller->startupMessageState(), 4);

  // Its own agent catalogs, then serves: the banner comes and goes.
  ASSERT_TRUE(waitFor(
      [&] {
        if (!catalogingShot && window.shownBanner() == MainWindow::Banner::cataloging && !window.isAnimating()) {
          screenshot(window, "main-window-cataloging");
          catalogingShot = true;
        }
        const auto& status = controller->localAgentStatus();
        return status && status->albumDataSHA1() && window.shownBanner() == MainWindow::Banner::none &&
               !window.isAnimating();
      },
      90s))
      << "banners: " << banners.size();
  ASSERT_FALSE(banners.empty());
  EXPECT_EQ(banners.front(), MainWindow::Banner::cataloging);
  EXPECT_EQ(window.catalogingText().toStdString(), "Cataloging photos in " + b.library);

  // The other computer is listed, with its icon; this one is not.
  SyncComputerList& list = *controller->syncComputerList();
  ASSERT_TRUE(waitFor(
      [&] { return list.syncComputers().size() == 1 && list.syncComputers()[0]->hasIconImage(); }, 30s));
  EXPECT_EQ(list.syncComputers()[0]->uuid(), a.uuid);
  EXPECT_TRUE(list.localNetService()) << "its own agent was recognised, not listed";
  SourceListModel& model = *controller->sourceListModel();
  ASSERT_EQ(model.rowCount(model.groupIndex()), 1);
  EXPECT_EQ(model.data(model.index(0, 0, model.groupIndex())).toString().toStdString(),
            list.syncComputers()[0]->nodeTitle());
  // Selected, it loads from the other agent: its three photos.
  window.sourceList()->setCurrentIndex(model.index(0, 0, model.groupIndex()));
  SourceOutlineController& sources = *controller->sourceOutlineController();
  ASSERT_TRUE(waitFor([&] { return sources.rightTabViewSelectedIndex() == SourceOutlineController::kBrowserPane; }, 30s));
  ASSERT_TRUE(sources.shownResult() && sources.shownResult()->remoteAlbumData());
  EXPECT_EQ(sources.shownResult()->remoteAlbumData()->remoteOriginalPhotoCount(), 3u);
  // The browser lists them as new here, with the thumbnails the other agent serves.
  MutableSyncComputerController& browser = *controller->mutableSyncComputerController();
  EXPECT_TRUE(waitFor([&] { return !browser.loading() && browser.remotePhotos().size() == 3; }, 30s))
      << browser.photoCountLabelText();
  EXPECT_TRUE(waitFor(
      [&] {
        for (const auto& photo : browser.remotePhotos()) {
          if (!photo->hasLocalThumbnail()) return false;
        }
        return !browser.remotePhotos().empty();
      },
      60s));
  spin(300ms);
  screenshot(window, "main-window");

  // Two of them imported by hand: in this library with the other computer's digests, no longer
  // offered, nothing left behind.
  std::vector<std::string> chosen;
  for (int row : {0, 2}) chosen.emplace_back(browser.remotePhotos()[static_cast<size_t>(row)]->originalSHA1());
  QItemSelection selection;
  for (int row : {0, 2}) selection.select(browser.photoListModel()->index(row, 0), browser.photoListModel()->index(row, 0));
  browser.imageBrowser()->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  browser.importSelected();
  ASSERT_TRUE(waitFor([&] { return sheetWithMessage("Import complete") != nullptr; }, 120s))
      << (visibleSheets().empty() ? std::string("no sheet")
                                  : visibleSheets().front()->message().toStdString() + ": " +
                                        visibleSheets().front()->informativeText().toStdString());
  EXPECT_EQ(sheetWithMessage("Import complete")->informativeText().toStdString(),
            "Imported 2 items from " + list.syncComputers()[0]->computerName());
  ASSERT_TRUE(answerSheet("Import complete", "OK"));
  const std::map<std::string, int> here = libraryDigests(b.library);
  for (const std::string& digest : chosen) EXPECT_EQ(here.count(digest), 1u) << digest;
  EXPECT_TRUE(strayOriginals(b.library).empty());
  EXPECT_TRUE(!std::filesystem::exists(b.incoming()) || std::filesystem::is_empty(b.incoming()));
  EXPECT_TRUE(waitFor([&] { return !browser.loading() && browser.remotePhotos().size() == 1; }, 60s))
      << browser.photoCountLabelText();

  // Quitting the window leaves the agent running; the test ends it as a reset would.
  ASSERT_TRUE(controller->killAgent());
  EXPECT_FALSE(quitStatus);
  controller.reset();
  killAgent(a);
}

}  // namespace
}  // namespace fotello::test
