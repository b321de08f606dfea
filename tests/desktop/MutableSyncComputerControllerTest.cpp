/*
 * Tests of the photo browser pane against peers served on the local network by scripted HTTP
 * servers, each test on a temporary home and photo library of its own. The fixture builds the main
 * window, source outline, peer list and browser, and start() wires them together before peer
 * browsing begins. A peer is published with a status record, a catalog and one thumbnail per
 * digest. Tests then pick it in the source list, drive the grid, checkboxes and sheets, and check
 * the pane's texts, the library's SHA1 files, the saved peer records and the imports the counting
 * photo application receives.
 */
#include "desktop/MutableSyncComputerController.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <algorithm>
#include <filesystem>
#include <sys/resource.h>

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QItemSelectionModel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QTreeView>

#include "catalog/AlbumData.h"
#include "catalog/ReceivedDatFile.h"
#include "catalog/SHA1DatFile.h"
#include "desktop/ImportProgressSheet.h"
#include "loomkit/crypto/SHA1Hash.h"
#include "desktop/PhotoGridView.h"
#include "desktop/RemotePhotoListModel.h"
#include "desktop/SourceOutlineController.h"
#include "desktop/SyncComputerList.h"
#include "desktop/UserDefaults.h"
#include "loomkit/shared/Format.h"
#include "platform/QtMainLoop.h"
#include "protocol/AppConfig.h"
#include "protocol/SyncComputerRecord.h"
#include "tests/catalog/CatalogFixtures.h"
#include "tests/desktop/SheetTesting.h"
#include "tests/desktop/PublishedPeers.h"
#include "tests/protocol/PeerPhotos.h"
#include "tests/protocol/PhotolibRun.h"
#include "tests/support/OffscreenApplication.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using fotello::IQVAgentStatus;
using fotello::MutableSyncComputerController;
using fotello::RemotePhoto;
using fotello::SyncComputer;
using fotello::test::answerSheet;
using fotello::test::ScriptedAnswer;
using fotello::test::ScriptedServer;
using fotello::test::sheetWithMessage;
using fotello::test::visibleSheets;
using fotello::test::waitUntil;
using loomkit::Bytes;
using ContentView = MutableSyncComputerController::ContentView;

namespace {

const std::string kKitchen = "0B5D2F7A-1C3E-4D5F-9A8B-7C6D5E4F3A2B";
const std::string kOffice = "11111111-2222-4333-8444-555555555555";
const std::string kSelf = "22222222-3333-4444-8555-666666666666";

// Forty zero-padded lowercase hex digits of n + 1, so every index gives a distinct, well-formed
// digest: hexDigest(0) is thirty-nine zeros followed by "1", and hexDigest(9) ends in "a".
std::string hexDigest(size_t n) { return loomkit::strprintf("%040zx", n + 1); }

// A peer that has finished scanning: it has a scan date and a catalog digest, and its current
// photo count equals its total, so the browser treats its catalog as ready.
IQVAgentStatus scanned(const std::string& uuid, const std::string& name, uint64_t photos) {
  return IQVAgentStatus(8.18e8, std::nullopt, fotello::test::digest('e'), photos, photos, uuid, name, "");
}

// Every route these tests add returns a binary body; this only shortens the calls.
ScriptedAnswer binary(const std::string& body) { return fotello::test::binaryAnswer(body); }

// A thumbnail as photolib makes them (360 pixels wide), in a colour of its own.
std::string jpeg(QColor color = Qt::darkCyan) {
  QImage image(360, 270, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    const QColor row = color.lighter(80 + y * 60 / image.height());
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, row.darker(100 + x / 12).rgb());
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG");
  return bytes.toStdString();
}

// The album's name is stored as given, without escaping; the default catalog below relies on that
// to check that markup is shown literally.
fotello::Album album(int32_t id, const std::string& name) {
  fotello::Album album;
  album.setInteger(id, "AlbumId");
  album.setString(name, "AlbumName");
  return album;
}

// A catalog of the photos with these digests (captions and dates taken when given), and albums.
std::string catalogBody(const std::vector<std::string>& digests, const std::vector<std::string>& captions = {},
                        std::vector<fotello::Album> albums = {album(4, "Trips <b>2026</b>")}) {
  std::vector<fotello::Photo> photos;
  for (size_t i = 0; i < digests.size(); ++i) {
    photos.push_back(fotello::test::photoWith(std::to_string(i + 1), digests[i], std::nullopt, "/lib/a.jpg",
                                              std::nullopt, i < captions.size() ? captions[i] : "caption",
                                              8.0e8 - 86400.0 * static_cast<double>(i)));
  }
  fotello::AlbumData catalog(std::nullopt, std::move(photos), std::move(albums), {}, 500.0);
  Bytes bytes = fotello::test::written([&](loomkit::BufferedOutputStream& out) { return catalog.writeToStream(out); });
  return std::string(loomkit::textOf(bytes));
}

using Peer = fotello::test::PublishedPeer;

// The photo application of the browser's imports: takes every file of the folder (removing it)
// and counts the imports.
class CountingApplication final : public fotello::PhotoApplication {
 public:
  explicit CountingApplication(std::string library) : library_(std::move(library)) {}
  std::optional<std::string> currentLibraryPath() override { return library_; }
  std::optional<std::string> version(loomkit::Error*) override { return "9.0"; }
  bool isRunning() override { return false; }
  bool quit(loomkit::Error*) override { return true; }
  bool openLibrary(const std::string&, loomkit::Error*) override { return true; }
  // Accepts every folder and reports success; the two unnamed output parameters are left
  // untouched.
  bool importFolder(const std::string& folder, bool, std::vector<std::string>*, loomkit::Error*) override {
    ++imports;
    std::filesystem::remove_all(folder);
    return true;
  }
  std::atomic<int> imports{0};

 private:
  std::string library_;
};

// The browser with the source list and the peer list around it, as the application wires them,
// on a library of its own whose catalog exists.
class MutableSyncComputerControllerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fotello::test::OffscreenApplication::start(); }
  static void TearDownTestSuite() { fotello::test::OffscreenApplication::stop(); }

  MutableSyncComputerControllerTest() {
    // Native-format, user-scope QSettings are written under the temporary home, so values set
    // here, such as the auto-sync message key, stay inside the test.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(home_.file("settings")));
    config_.setUuid(kSelf);
    config_.setIPhotoLibraryPath(library_);
    // Saving an empty catalog makes the library's catalog exist before any peer is shown.
    fotello::AlbumData local(library_);
    EXPECT_TRUE(local.save());
    // Shown with a fixed size so widget visibility checks and window grabs have real geometry.
    window_.resize(1000, 700);
    window_.show();
  }
  // The thumbnail thread is stopped first, while the photos it loads still exist. The peer list is
  // reset before the servers are cleared, and sheets still on screen are deleted so none survive
  // into the next test.
  ~MutableSyncComputerControllerTest() override {
    browser_.stopThumbnailLoaderThread();
    list_.reset();
    network_.clear();
    for (fotello::Sheet* sheet : visibleSheets()) delete sheet;
  }

  // Each test calls this after publishing or saving any peers it needs. The browser observes the
  // outline's selection and shares its peer list. Network browsing starts last, after all of this
  // wiring.
  void start() {
    outline_.setSelectedSyncComputerObserver(&browser_);
    list_ = std::make_unique<fotello::SyncComputerList>(network_.self(), config_, &outline_);
    outline_.setSyncComputerList(list_.get());
    browser_.setSyncComputerList(list_.get());
    browser_.setSourceOutlineController(&outline_);
    browser_.startThumbnailLoaderThread();
    list_->startNetServiceBrowser();
  }

  // The local agent's status: cataloged (with a digest) or still cataloging.
  void localAgentIs(bool cataloged) {
    // Cataloged: scan date 900, catalog digest of 'f', 1 of 10 photos. Otherwise the date and
    // digest are absent, which WhatThePaneShows expects to keep the pane empty.
    browser_.localAgentStatusDidChange(std::make_shared<const IQVAgentStatus>(
        cataloged ? std::optional<double>(900.0) : std::nullopt, std::nullopt,
        cataloged ? std::optional<std::string>(fotello::test::digest('f')) : std::nullopt, 1, 10, kSelf, "Self", ""));
  }

  // Publishes a peer with these photos, each thumbnail a small JPEG.
  Peer& publish(const std::string& name, const std::string& uuid, const std::vector<std::string>& digests,
                const IQVAgentStatus* status = nullptr, const std::string& catalog = "") {
    // A custom status is used as given. Otherwise the peer is fully scanned with one photo per
    // digest, e.g. three digests give 3 of 3.
    const IQVAgentStatus shown = status ? *status : scanned(uuid, name, digests.size());
    Peer& peer = network_.publish(name, uuid, shown.txtRecordData());
    // An empty catalog string means the default catalog of these digests.
    peer.server->handler.route("/albumdata", binary(catalog.empty() ? catalogBody(digests) : catalog));
    for (size_t i = 0; i < digests.size(); ++i) {
      // The hue steps by 37 degrees and wraps at 360, so neighbouring thumbnails differ: index 1
      // gets hue 37, index 10 gets 370 % 360 = 10.
      peer.server->handler.route("/photos/" + digests[i] + "/thumbnail",
                                 binary(jpeg(QColor::fromHsv(static_cast<int>(i * 37 % 360), 150, 200))));
    }
    return peer;
  }
  std::shared_ptr<SyncComputer> peerNamed(const std::string& name) const {
    return fotello::test::PublishedPeers::named(*list_, name);
  }
  // Waits for discovery, then selects the peer in the source list. It returns true only once the
  // browser reports that name as its selection, so callers may assert on it.
  bool select(const std::string& name) {
    if (!waitUntil([&] { return peerNamed(name) != nullptr; })) return false;
    window_.sourceList()->selectionModel()->select(model_.indexOf(*peerNamed(name)), QItemSelectionModel::ClearAndSelect);
    return waitUntil([&] { return browser_.selectedSyncComputer() && browser_.selectedSyncComputer()->computerName() == name; });
  }
  // The digests in the grid, sorted, once the list came.
  std::vector<std::string> listed() {
    // Sorted so callers compare sets of digests without depending on the grid's date order.
    waitUntil([&] { return !browser_.loading(); });
    std::vector<std::string> digests;
    for (const auto& photo : browser_.remotePhotos()) digests.emplace_back(photo->originalSHA1());
    std::sort(digests.begin(), digests.end());
    return digests;
  }
  // Replaces the grid selection; an empty list clears it.
  void selectGridRows(std::vector<int> rows) {
    QItemSelection selection;
    for (int row : rows) {
      const QModelIndex index = browser_.photoListModel()->index(row, 0);
      selection.select(index, index);
    }
    browser_.imageBrowser()->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  }

  fotello::test::TempDir home_;
  fotello::test::ScopedEnv env_{"FOTELLO_HOME", home_.path()};
  std::string library_ = home_.file("Library.photolib");
  fotello::AppConfig config_{home_.file("app_config.plist")};
  fotello::QtMainLoop loop_;
  fotello::test::PublishedPeers network_;
  fotello::SourceListModel model_;
  fotello::MainWindow window_{&model_};
  fotello::SheetQueue sheets_{&window_};
  fotello::SourceOutlineController outline_{window_, model_, sheets_};
  CountingApplication application_{library_};
  // Imports go to application_; the other service pointers are left null.
  MutableSyncComputerController browser_{
      config_, *window_.browserPane(), sheets_,
      {nullptr, {std::chrono::milliseconds(200), 3}, {nullptr, nullptr, &application_, {}}}};
  std::unique_ptr<fotello::SyncComputerList> list_;
};

}  // namespace

// Uses a hand-made list of catalog photos, so no peer or network is involved.
TEST_F(MutableSyncComputerControllerTest, CountTexts) {
  // A peer's catalog of 1,500 photos; the wanted lists below are parts of it.
  std::vector<fotello::Photo> photos;
  for (size_t i = 0; i < 1500; ++i) photos.push_back(fotello::test::photoWith(std::to_string(i), hexDigest(i), std::nullopt));
  // One catalog of 1,500 photos backs every case, so each list is simply its first N photos.
  auto catalog = fotello::RemoteAlbumData::newWithAlbumData(
      std::make_shared<const fotello::AlbumData>(std::nullopt, std::move(photos), std::vector<fotello::Album>{},
                                                 std::vector<fotello::Roll>{}, 500.0),
      kKitchen, {{}, home_.path()});
  struct Case {
    size_t photos;
    std::vector<int> selected;
    std::string label;
  };
  // The count gets thousands separators, and a selection adds "k of": 5 photos with row 3 selected
  // reads "1 of 5 new photos". With a single photo, selecting it still reads "1 new photo". The
  // import button is enabled only when some row is selected.
  const std::vector<Case> cases = {
      {0, {}, "0 new photos"},         {1, {}, "1 new photo"},           {1234, {}, "1,234 new photos"},
      {1, {0}, "1 new photo"},         {5, {3}, "1 of 5 new photos"},    {1500, {0, 1}, "2 of 1,500 new photos"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::shared_ptr<RemotePhoto>> list;
    for (size_t i = 0; i < c.photos; ++i) list.push_back(catalog->remoteOriginalPhoto(i));
    browser_.manualPhotoPlistChanged(list);
    selectGridRows(c.selected);
    EXPECT_EQ(browser_.photoCountLabelText(), c.label);
    EXPECT_EQ(browser_.importSelectedButtonEnabled(), !c.selected.empty());
  }
}

// Each case publishes a new peer, so selecting it always changes the browser's selection.
TEST_F(MutableSyncComputerControllerTest, WhatThePaneShows) {
  // Still cataloging: no date, no digest, 40 of 12,000 photos.
  const IQVAgentStatus cataloging(std::nullopt, std::nullopt, std::nullopt, 40, 12000, kOffice, "Office", "");
  // A finished scan that failed: it has a date and an error but no digest or photos.
  const IQVAgentStatus failed(1000.0, loomkit::Error("IQVAgentErrorDomain", 3, "The photo library could not be read"),
                              std::nullopt, 0, 0, kOffice, "Office", "");
  start();
  struct Case {
    const char* what;
    const IQVAgentStatus* peerStatus;
    bool localCataloged;
    ContentView view;
    QString header;
  };
  const std::vector<Case> cases = {
      {"the local agent still catalogs", nullptr, false, ContentView::none, "2 unique photos"},
      {"its first status with a digest shows the browser", nullptr, true, ContentView::browser, "2 unique photos"},
      {"a peer that catalogs", &cataloging, true, ContentView::cataloging, "Cataloging 12,000 photos"},
      {"a peer's scan error is told in the header only", &failed, true, ContentView::none,
       "The photo library could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case's index names the peer and makes its uuid: case 0 gives "Peer 0" and
    // "00000000-2222-4333-8444-555555555555".
    const std::string name = std::string("Peer ") + std::to_string(&c - cases.data());
    const std::string uuid = loomkit::strprintf("%08zX-2222-4333-8444-555555555555", static_cast<size_t>(&c - cases.data()));
    // A case status is copied onto this peer's uuid and name, with its digest dropped.
    IQVAgentStatus status = c.peerStatus ? IQVAgentStatus(c.peerStatus->scanDate(), c.peerStatus->scanError(), std::nullopt,
                                                          c.peerStatus->currentPhoto(), c.peerStatus->totalPhotos(), uuid, name, "")
                                         : scanned(uuid, name, 2);
    publish(name, uuid, {hexDigest(1), hexDigest(2)}, &status);
    localAgentIs(c.localCataloged);
    ASSERT_TRUE(select(name));
    EXPECT_TRUE(waitUntil([&] { return browser_.shownView() == c.view; }));
    EXPECT_EQ(browser_.headerPhotoCountText(), c.header);
    EXPECT_EQ(browser_.headerTitleText(), QString::fromStdString(name));
    if (c.view == ContentView::cataloging) {
      // Progress is current over total, here 40 / 12000.
      EXPECT_NEAR(browser_.catalogingProgress(), 40.0 / 12000, 1e-9);
    }
  }
}

// The library already holds hexDigest(0), so the peer's three photos show as two.
TEST_F(MutableSyncComputerControllerTest, IgnoredPhotosLeaveTheGridAndComeBackWhenShown) {
  // This library has the first photo already.
  fotello::SHA1DatFile have = fotello::SHA1DatFile::libraryDatFile(library_);
  have.addSHA1s({hexDigest(0)});
  ASSERT_TRUE(have.save());
  Peer& kitchen = publish("Kitchen", kKitchen, {hexDigest(0), hexDigest(1), hexDigest(2)});
  start();
  localAgentIs(true);
  ASSERT_TRUE(select("Kitchen"));
  ASSERT_EQ(listed(), (std::vector<std::string>{hexDigest(1), hexDigest(2)}));
  // Their thumbnails come, one request each.
  EXPECT_TRUE(waitUntil([&] {
    for (const auto& photo : browser_.remotePhotos()) {
      if (!photo->hasLocalThumbnail()) return false;
    }
    return true;
  }));
  EXPECT_EQ(kitchen.server->handler.requestCount("/photos/" + hexDigest(0) + "/thumbnail"), 0);

  selectGridRows({0});
  // The grid's order is not fixed here, so the ignored and kept digests are read from row 0 rather
  // than assumed.
  const std::string ignoredDigest(browser_.remotePhotos()[0]->originalSHA1());
  const std::string keptDigest = ignoredDigest == hexDigest(1) ? hexDigest(2) : hexDigest(1);
  browser_.ignoreSelected();
  ASSERT_TRUE(answerSheet("Ignore 1 photo?", "Ignore"));
  EXPECT_TRUE(waitUntil([&] { return !browser_.loading() && browser_.remotePhotos().size() == 1; }));
  EXPECT_EQ(listed(), (std::vector<std::string>{keptDigest}));

  // Showing ignored photos lists the ignored one again, now that it is in the ignored file.
  browser_.showIgnoredPhotosCheckBox()->setChecked(true);
  EXPECT_TRUE(waitUntil([&] { return !browser_.loading() && browser_.remotePhotos().size() == 2; }));
  EXPECT_EQ(listed(), (std::vector<std::string>{hexDigest(1), hexDigest(2)}));
  // Cached thumbnails are not asked for again.
  EXPECT_EQ(kitchen.server->handler.requestCount("/photos/" + hexDigest(1) + "/thumbnail"), 1);

  // Cancel asks nothing of the file.
  selectGridRows({0, 1});
  browser_.ignoreSelected();
  ASSERT_TRUE(answerSheet("Ignore 2 photos?", "Cancel"));
  // After cancelling, the ignored file still holds only the photo ignored earlier.
  fotello::SHA1DatFile ignored = fotello::SHA1DatFile::ignoredDatFile(library_);
  ASSERT_TRUE(ignored.load());
  EXPECT_EQ(ignored.allSHA1s(), (fotello::SHA1DatFile::SHA1Set{ignoredDigest}));
}

// The ignored file already holds hexDigest(7) before the peer is shown.
TEST_F(MutableSyncComputerControllerTest, AFailedWriteOfTheIgnoredSetLeavesTheOldFile) {
  fotello::SHA1DatFile before = fotello::SHA1DatFile::ignoredDatFile(library_);
  before.addSHA1s({hexDigest(7)});
  ASSERT_TRUE(before.save());
  const std::string old = fotello::test::readFile(before.path());
  publish("Kitchen", kKitchen, {hexDigest(1), hexDigest(2)});
  start();
  localAgentIs(true);
  ASSERT_TRUE(select("Kitchen"));
  ASSERT_EQ(listed().size(), 2u);
  selectGridRows({0, 1});
  browser_.ignoreSelected();
  {
    // A disk that is full: no file of this process may grow past a few bytes (root is not spared).
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit limit{}, saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    limit = saved;
    limit.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The answer is kept in a variable so the old limit and signal handler come back before
    // ASSERT_TRUE can return from the test.
    const bool answered = answerSheet("Ignore 2 photos?", "Ignore");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    ASSERT_TRUE(answered);
  }
  EXPECT_TRUE(waitUntil([&] { return sheetWithMessage("Error saving ignored photos") != nullptr; }));
  // The failed save leaves the earlier file's bytes unchanged, and the grid still shows both
  // photos.
  EXPECT_EQ(fotello::test::readFile(before.path()), old);
  EXPECT_EQ(listed().size(), 2u);
}

// The peer exists only as a saved record and is never published, so it is listed from the record.
TEST_F(MutableSyncComputerControllerTest, AnOfflineAutomaticPeerKeepsItsAlbumsAndLeavesTheListWhenMadeManual) {
  fotello::SyncComputerRecord record;
  record.setUuid(kKitchen);
  record.setComputerName("Kitchen");
  record.setAutomatic(true);
  record.setAutoImportSelectionIndex(1);
  record.setCheckedAlbumIPhotoIds({4, 8});
  ASSERT_TRUE(record.saveToFile());
  start();
  localAgentIs(true);
  ASSERT_TRUE(select("Kitchen"));
  ASSERT_TRUE(waitUntil([&] { return browser_.shownView() == ContentView::browser; }));
  // An offline peer has no catalog, so its header reads "Offline" and its album and photo lists
  // stay empty. The automatic flag still shows the albums view rather than the manual one.
  EXPECT_EQ(browser_.headerPhotoCountText(), "Offline");
  EXPECT_EQ(browser_.albumsTableView()->model()->rowCount(), 0);
  EXPECT_TRUE(listed().empty());
  EXPECT_TRUE(browser_.albumsView()->isVisibleTo(window_.browserPane()));
  EXPECT_FALSE(browser_.manualModeView()->isVisibleTo(window_.browserPane()));

  browser_.mutableSyncComputer().setAutoImportSelectionIndex(3);
  ASSERT_TRUE(browser_.applyButton()->isEnabled());
  // Setting the don't-show key keeps the auto-sync sheet from opening when changes are applied.
  fotello::UserDefaults::setBoolValue(MutableSyncComputerController::kDontShowAutoSyncMessageAgainKey, true);
  browser_.applyChanges();
  auto saved = fotello::SyncComputerRecord::initFromFile(*fotello::SyncComputerRecord::pathForUUID(kKitchen));
  ASSERT_TRUE(saved);
  // Album ids 4 and 8 are kept on apply although no albums could be listed.
  EXPECT_EQ(saved->checkedAlbumIPhotoIds(), (std::set<int32_t>{4, 8}));
  EXPECT_EQ(saved->autoImportSelectionIndex(), 3);

  // Unchecking automatic on an offline peer drops it from the list and deletes its record file.
  browser_.automaticCheckBox()->setChecked(false);
  EXPECT_TRUE(waitUntil([&] { return peerNamed("Kitchen") == nullptr; }));
  EXPECT_FALSE(browser_.selectedSyncComputer());
  EXPECT_FALSE(fotello::test::fileExists(*fotello::SyncComputerRecord::pathForUUID(kKitchen)));
}

// The peer is published without a record, so it starts in manual mode.
TEST_F(MutableSyncComputerControllerTest, AutomaticModeEditsAndTheAutoSyncSheet) {
  publish("Kitchen", kKitchen, {hexDigest(1)});
  start();
  localAgentIs(true);
  ASSERT_TRUE(select("Kitchen"));
  ASSERT_TRUE(waitUntil([&] { return browser_.shownView() == ContentView::browser; }));
  EXPECT_TRUE(browser_.manualModeView()->isVisibleTo(window_.browserPane()));
  EXPECT_FALSE(browser_.albumsView()->isVisibleTo(window_.browserPane()));

  browser_.automaticCheckBox()->setChecked(true);
  EXPECT_TRUE(browser_.albumsView()->isVisibleTo(window_.browserPane()));
  EXPECT_TRUE(browser_.mutableSyncComputer().dirty());
  // The album's name is shown as it is, markup and all.
  QAbstractItemModel* albums = browser_.albumsTableView()->model();
  ASSERT_EQ(albums->rowCount(), 1);
  EXPECT_EQ(albums->index(0, 0).data().toString(), "Trips <b>2026</b>");
  // Checking and then unchecking the album, and turning automatic off and on again, returns to the
  // same edits. The computer stays dirty because automatic mode itself is still unsaved.
  ASSERT_TRUE(albums->setData(albums->index(0, 0), Qt::Checked, Qt::CheckStateRole));
  ASSERT_TRUE(albums->setData(albums->index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
  browser_.automaticCheckBox()->setChecked(false);
  browser_.automaticCheckBox()->setChecked(true);
  EXPECT_TRUE(browser_.mutableSyncComputer().dirty());

  browser_.applyChanges();
  // The sheet's text is read from the browser so the test matches it exactly.
  const std::string message = browser_.autoSyncMessage();
  EXPECT_NE(message.find("from Kitchen whenever"), std::string::npos);
  EXPECT_FALSE(browser_.mutableSyncComputer().dirty());
  EXPECT_TRUE(peerNamed("Kitchen")->automatic());
  ASSERT_TRUE(waitUntil([&] { return sheetWithMessage(QString::fromStdString(message)) != nullptr; }));
  fotello::Sheet* sheet = sheetWithMessage(QString::fromStdString(message));
  // Ticking the sheet's checkbox before OK stores the don't-show default.
  sheet->checkBox()->setChecked(true);
  ASSERT_TRUE(sheet->press("OK"));
  EXPECT_TRUE(fotello::UserDefaults::boolValue(MutableSyncComputerController::kDontShowAutoSyncMessageAgainKey));
}

// Both modes of the browser, saved as build/screenshots/browser-*.png for the README.
TEST_F(MutableSyncComputerControllerTest, TheTwoModes) {
  // Twelve captioned photos and four albums, for screenshots with a full grid and album list.
  const std::vector<std::string> captions = {"Harbour at dusk", "Grandma's birthday", "First snow", "Lighthouse",
                                             "Market day", "Tulip field", "Old town", "Night train",
                                             "Breakfast", "Summit", "Beach hut", "Fireworks"};
  std::vector<std::string> digests;
  for (size_t i = 0; i < captions.size(); ++i) digests.push_back(hexDigest(100 + i));
  publish("Kitchen", kKitchen, digests, nullptr,
          catalogBody(digests, captions, {album(4, "Trips"), album(8, "Family"), album(9, "Garden"), album(12, "2026")}));
  start();
  localAgentIs(true);
  ASSERT_TRUE(select("Kitchen"));
  ASSERT_TRUE(waitUntil([&] { return !browser_.loading() && browser_.remotePhotos().size() == digests.size(); }));
  // Oldest first: the catalog lists them newest first.
  for (size_t i = 0; i + 1 < browser_.remotePhotos().size(); ++i) {
    // Catalog dates fall one day per index, so shown oldest first means a strictly rising
    // dateTaken.
    EXPECT_LT(browser_.remotePhotos()[i]->dateTaken(), browser_.remotePhotos()[i + 1]->dateTaken());
  }
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& photo : browser_.remotePhotos()) {
      if (!photo->hasLocalThumbnail()) return false;
    }
    return true;
  }));
  window_.resize(960, 640);
  selectGridRows({1, 2});
  // Paints, decodes what is visible, paints again.
  window_.grab();
  waitUntil([&] { return false; }, 300ms);
  const std::string folder = std::string(FOTELLO_BINARY_DIR) + "/screenshots";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(window_.grab().save(QString::fromStdString(folder + "/browser-manual.png")));

  browser_.automaticCheckBox()->setChecked(true);
  // Sets the selection pop-up to its third entry and checks the second album row, so the
  // automatic-mode screenshot shows real choices.
  browser_.selectionIndexPopUp()->setCurrentIndex(2);
  QAbstractItemModel* albums = browser_.albumsTableView()->model();
  ASSERT_EQ(albums->rowCount(), 4);
  ASSERT_TRUE(albums->setData(albums->index(1, 0), Qt::Checked, Qt::CheckStateRole));
  waitUntil([&] { return false; }, 100ms);
  EXPECT_TRUE(window_.grab().save(QString::fromStdString(folder + "/browser-automatic.png")));
}

TEST_F(MutableSyncComputerControllerTest, ImportingSelectedPhotosUnderTheSheet) {
  // Two photos of the peer, with their real bytes and digests, in one roll.
  std::vector<std::string> bodies = {fotello::test::pngFile(120, 80), fotello::test::pngFile(121, 81)};
  std::vector<std::string> digests;
  std::vector<fotello::Photo> photos;
  for (size_t i = 0; i < bodies.size(); ++i) {
    digests.push_back(loomkit::SHA1Hash::hashData(bodies[i].data(), bodies[i].size()));
    photos.push_back(fotello::test::peerPhoto(std::to_string(i + 1), digests[i], loomkit::strprintf("/lib/IMG_%zu.png", i),
                                              1, 8.0e8 + static_cast<double>(i), bodies[i].size()));
  }
  fotello::AlbumData catalog(std::nullopt, std::move(photos), {}, {fotello::test::peerRoll(1, "Trip")}, 500.0);
  Bytes bytes = fotello::test::written([&](loomkit::BufferedOutputStream& out) { return catalog.writeToStream(out); });
  Peer& kitchen = publish("Kitchen", kKitchen, digests, nullptr, std::string(loomkit::textOf(bytes)));
  // A zero minimum free space keeps the disk space check from refusing the import in the temporary
  // directory.
  config_.setMinFreeDiskSpaceGB(0);
  start();
  localAgentIs(true);
  ASSERT_TRUE(select("Kitchen"));
  ASSERT_EQ(listed().size(), 2u);
  // Row 0 may hold either photo, so the body served for it is picked by its digest.
  const std::string first(browser_.remotePhotos()[0]->originalSHA1());
  const std::string fullsize = "/photos/" + first + "/fullsize";

  // Nothing selected: said, nothing started.
  browser_.importSelected();
  EXPECT_TRUE(answerSheet("No photos selected", "OK"));
  EXPECT_EQ(browser_.remotePhotoRetriever(), nullptr);

  // Cancelled while the file is under way: the sheet goes at once, no alert follows, nothing is
  // imported.
  auto held = std::make_unique<fotello::test::HeldRoute>(*kitchen.server, fullsize,
                                                         binary(bodies[first == digests[0] ? 0 : 1]));
  selectGridRows({0});
  ASSERT_TRUE(browser_.importSelectedButton()->isEnabled());
  browser_.importSelectedButton()->click();
  ASSERT_NE(browser_.importingWindow(), nullptr);
  EXPECT_TRUE(browser_.importingWindow()->isVisible());
  EXPECT_EQ(browser_.importingWindow()->text(), "Retrieving 1 photo");
  ASSERT_TRUE(waitUntil([&] { return kitchen.server->handler.requestCount(fullsize) == 1; }));
  {
    // The window with its sheet, for the README.
    waitUntil([&] { return false; }, 100ms);
    QImage shot = window_.grab().toImage();
    const QPixmap sheet = browser_.importingWindow()->grab();
    QPainter painter(&shot);
    // The sheet is drawn centred at the top of the window image. Its frame's top edge lies one
    // pixel above the image, so only the sides and bottom are outlined: a 1000-pixel shot with a
    // 400-pixel sheet puts the frame at x = 300.
    const QRect frame((shot.width() - sheet.width()) / 2, 0, sheet.width(), sheet.height());
    painter.drawPixmap(frame.topLeft(), sheet);
    painter.setPen(QColor(150, 150, 150));
    painter.drawRect(frame.adjusted(0, -1, -1, -1));
    painter.end();
    const std::string folder = std::string(FOTELLO_BINARY_DIR) + "/screenshots";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(shot.save(QString::fromStdString(folder + "/import-progress.png")));
  }
  // Cancelling hides the sheet at once. The held response is released afterwards, and the test
  // waits until the retriever has finished before checking for alerts or imports.
  browser_.importingWindow()->cancelButton()->click();
  EXPECT_FALSE(browser_.importingWindow()->isVisible());
  held->release();
  ASSERT_TRUE(waitUntil([&] { return browser_.remotePhotoRetriever()->finished() && !browser_.importing(); }));
  waitUntil([&] { return false; }, 100ms);
  EXPECT_TRUE(visibleSheets().empty());
  EXPECT_EQ(application_.imports, 0);
  held.reset();

  // Imported: the alert names the peer, the photo is received and leaves the grid.
  kitchen.server->handler.route(fullsize, binary(bodies[first == digests[0] ? 0 : 1]));
  ASSERT_TRUE(waitUntil([&] { return !browser_.loading() && browser_.remotePhotos().size() == 2; }));
  selectGridRows({0});
  browser_.importSelected();
  ASSERT_TRUE(waitUntil([&] { return sheetWithMessage("Import complete") != nullptr; }, 30s));
  EXPECT_EQ(sheetWithMessage("Import complete")->informativeText(), "Imported 1 item from Kitchen");
  EXPECT_FALSE(browser_.importingWindow()->isVisible());
  EXPECT_EQ(application_.imports, 1);
  // The received file now lists the imported digest, which is why the grid drops to the other
  // photo once the alert is dismissed.
  auto received = fotello::ReceivedDatFile(library_).allSHA1s();
  ASSERT_TRUE(received);
  EXPECT_TRUE(received->count(first));
  EXPECT_TRUE(answerSheet("Import complete", "OK"));
  ASSERT_TRUE(waitUntil([&] { return !browser_.loading() && browser_.remotePhotos().size() == 1; }));
  EXPECT_NE(std::string(browser_.remotePhotos()[0]->originalSHA1()), first);
}
