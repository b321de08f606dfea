/*
 * Exercises SourceOutlineController inside a shown MainWindow, with peers published through
 * PublishedPeers and each backed by a ScriptedServer that serves its status and catalog. Selecting
 * a row in the window's source list makes the controller load that peer. The controller switches
 * the right-hand tab view between the loading, browser and no-selection panes, and reports results
 * and statuses to a SelectedSyncComputerObserver. It raises sheets for failures and password
 * requests. Tests count server requests to prove which changes reload a peer and which do not. The
 * fixture makes the controller the list's delegate and creates the list last.
 */
#include "desktop/SourceOutlineController.h"

#include <gtest/gtest.h>

#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTreeView>

#include <filesystem>

#include "catalog/AlbumData.h"
#include "loomkit/io/SocketInputStream.h"
#include "loomkit/shared/ComputerImage.h"
#include "platform/QtMainLoop.h"
#include "protocol/AppConfig.h"
#include "protocol/IQVKeyChain.h"
#include "tests/catalog/CatalogFixtures.h"
#include "tests/desktop/SheetTesting.h"
#include "tests/desktop/PublishedPeers.h"
#include "tests/support/OffscreenApplication.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using fotello::IQVAgentStatus;
using fotello::SourceOutlineController;
using fotello::SyncComputer;
using fotello::test::answerSheet;
using fotello::test::ScriptedAnswer;
using fotello::test::ScriptedServer;
using fotello::test::sheetWithMessage;
using fotello::test::visibleSheets;
using fotello::test::waitUntil;
using loomkit::Bytes;

namespace {

const std::string kKitchen = "0B5D2F7A-1C3E-4D5F-9A8B-7C6D5E4F3A2B";
const std::string kOffice = "11111111-2222-4333-8444-555555555555";
const std::string kAttic = "AAAAAAAA-2222-4333-8444-555555555555";

// Encodes an agent status as a TXT record; withDigest decides whether a catalog digest is present,
// and current is passed as the currentPhoto value that StatusUpdates checks at the end.
Bytes statusBytes(const std::string& uuid, const std::string& name, bool withDigest = true, uint64_t current = 3) {
  return IQVAgentStatus(1000.0, std::nullopt, withDigest ? std::optional<std::string>(fotello::test::digest('e')) : std::nullopt,
                        current, 3, uuid, name, "")
      .txtRecordData();
}

ScriptedAnswer binary(const std::string& body) { return fotello::test::binaryAnswer(body); }

// Two photos in one album.
std::string catalogBody() {
  fotello::Album trips;
  trips.setInteger(4, "AlbumId");
  trips.setString("Trips", "AlbumName");
  fotello::AlbumData catalog(std::nullopt,
                             {fotello::test::photoWith("1", fotello::test::digest('a'), std::nullopt, "/lib/a.jpg"),
                              fotello::test::photoWith("2", fotello::test::digest('b'), std::nullopt, "/lib/b.jpg")},
                             {trips}, {}, 500.0);
  // The catalog is serialized through the stream writer, and its bytes are returned as text so a
  // binary route can serve them.
  Bytes bytes = fotello::test::written([&](loomkit::BufferedOutputStream& out) { return catalog.writeToStream(out); });
  return std::string(loomkit::textOf(bytes));
}

// What the photo browser hears of the selected peer.
struct BrowserEvents : fotello::SelectedSyncComputerObserver {
  // Every result handed to the browser, in order; a null entry is what the failure cases check to
  // see that the browser was cleared.
  std::vector<std::shared_ptr<const fotello::SyncComputerLoaderResult>> results;
  // Every agent status forwarded for the selected peer, in order.
  std::vector<std::shared_ptr<const IQVAgentStatus>> statuses;
  void selectedSyncComputerDidChange(std::shared_ptr<const fotello::SyncComputerLoaderResult> result) override {
    results.push_back(std::move(result));
  }
  void selectedSyncComputerAgentStatusDidChange(std::shared_ptr<const IQVAgentStatus> status) override {
    statuses.push_back(std::move(status));
  }
};

using Peer = fotello::test::PublishedPeer;

class SourceOutlineControllerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fotello::test::OffscreenApplication::start(); }
  static void TearDownTestSuite() { fotello::test::OffscreenApplication::stop(); }

  SourceOutlineControllerTest() {
    config_.setUuid("22222222-3333-4444-8555-666666666666");
    window_.show();
    // The observer is set and the window shown before the list exists, and the controller is both
    // the list's delegate and its consumer, so the first peer found already reaches a wired-up
    // controller.
    controller_.setSelectedSyncComputerObserver(&browser_);
    list_ = std::make_unique<fotello::SyncComputerList>(network_.self(), config_, &controller_);
    controller_.setSyncComputerList(list_.get());
    list_->startNetServiceBrowser();
  }
  ~SourceOutlineControllerTest() override {
    // The list is destroyed before the network is cleared, and any sheet still on screen is
    // deleted so it does not outlive the fixture's window.
    list_.reset();
    network_.clear();
    for (fotello::Sheet* sheet : visibleSheets()) delete sheet;
  }

  // Publishes a peer whose agent serves its status and a catalog.
  Peer& publish(const std::string& name, const std::string& uuid) {
    Peer& peer = network_.publish(name, uuid, statusBytes(uuid, name));
    // The catalog route is set after publishing, so a test can still replace it before selecting
    // the peer.
    peer.server->handler.route("/albumdata", binary(catalogBody()));
    return peer;
  }
  bool listed(size_t count) {
    // True once the list holds exactly count peers; false if waitUntil times out.
    return waitUntil([&] { return list_->syncComputers().size() == count; });
  }
  std::shared_ptr<SyncComputer> peerNamed(const std::string& name) const {
    return fotello::test::PublishedPeers::named(*list_, name);
  }
  // Selects the peer's row as a click would.
  void select(const std::string& name) {
    std::shared_ptr<SyncComputer> peer = peerNamed(name);
    // An ASSERT in a void helper only returns from the helper, so a missing peer fails the test
    // without selecting anything.
    ASSERT_TRUE(peer) << name;
    window_.sourceList()->selectionModel()->select(model_.indexOf(*peer), QItemSelectionModel::ClearAndSelect);
  }
  std::string selectedName() const {
    // Empty when nothing is selected.
    return controller_.selectedSyncComputer() ? controller_.selectedSyncComputer()->computerName() : "";
  }
  bool settledOn(int pane) {
    // True once the tab view shows the given pane.
    return waitUntil([&] { return controller_.rightTabViewSelectedIndex() == pane; });
  }

  fotello::test::TempDir home_;
  fotello::test::ScopedEnv env_{"FOTELLO_HOME", home_.path()};
  fotello::AppConfig config_{home_.file("app_config.plist")};
  fotello::QtMainLoop loop_;
  fotello::test::PublishedPeers network_;
  // Declaration order matters: the window takes the model, the sheet queue takes the window, and
  // the controller takes all three, so each is destroyed before what it refers to.
  fotello::SourceListModel model_;
  fotello::MainWindow window_{&model_};
  fotello::SheetQueue sheets_{&window_};
  SourceOutlineController controller_{window_, model_, sheets_};
  BrowserEvents browser_;
  std::unique_ptr<fotello::SyncComputerList> list_;
};

}  // namespace

TEST_F(SourceOutlineControllerTest, TheNoSelectionTextSaysWhetherAnyComputerWasFound) {
  // Before any peer is found, the controller and the window show the same not-found text.
  EXPECT_EQ(controller_.noSelectionLabelText(), "No computers running Fotello found");
  EXPECT_EQ(window_.noSelectionText(), "No computers running Fotello found");
  publish("Kitchen", kKitchen);
  ASSERT_TRUE(listed(1));
  // Once a peer is listed the text changes, but the pane stays on no selection because nothing has
  // been selected yet.
  EXPECT_EQ(controller_.noSelectionLabelText(), "No computer selected");
  EXPECT_EQ(controller_.rightTabViewSelectedIndex(), SourceOutlineController::kNoSelectionPane);
}

TEST_F(SourceOutlineControllerTest, ASelectedPeerLoadsAndStaysSelectedAsOthersComeAndGoAboveIt) {
  Peer& office = publish("Office", kOffice);
  ASSERT_TRUE(listed(1));
  select("Office");
  ASSERT_TRUE(settledOn(SourceOutlineController::kBrowserPane));
  ASSERT_TRUE(controller_.shownResult());
  ASSERT_FALSE(browser_.results.empty());
  ASSERT_EQ(browser_.results.back(), controller_.shownResult()) << "the browser shows what was loaded";
  ASSERT_TRUE(controller_.shownResult()->remoteAlbumData());
  EXPECT_EQ(controller_.shownResult()->remoteAlbumData()->remoteOriginalPhotoCount(), 2u);
  EXPECT_EQ(controller_.shownResult()->remoteAlbumData()->remoteAlbums().size(), 1u);
  // The number of catalog loads so far, so the later arrival and departure of Attic can be shown
  // to add none.
  const int loads = office.server->handler.requestCount("/albumdata");

  Peer& attic = publish("Attic", kAttic);  // sorts above Office
  ASSERT_TRUE(listed(2));
  // Office moves to row 1 under Attic, yet the selection must stay on it.
  EXPECT_EQ(model_.indexOf(*peerNamed("Office")).row(), 1);
  attic.registration.reset();
  ASSERT_TRUE(listed(1));
  // Lets the queued selection and model signals run before the selection is read.
  QCoreApplication::processEvents();
  EXPECT_EQ(selectedName(), "Office");
  EXPECT_EQ(controller_.rightTabViewSelectedIndex(), SourceOutlineController::kBrowserPane);
  EXPECT_EQ(office.server->handler.requestCount("/albumdata"), loads) << "neither change reloads the peer";
  EXPECT_TRUE(visibleSheets().empty());
}

TEST_F(SourceOutlineControllerTest, StatusUpdates) {
  Peer& kitchen = publish("Kitchen", kKitchen);
  Peer& office = publish("Office", kOffice);
  ASSERT_TRUE(listed(2));
  select("Office");
  ASSERT_TRUE(settledOn(SourceOutlineController::kBrowserPane));
  struct Case {
    const char* what;
    Peer& peer;
    bool withDigest;
    bool reloads;
  };
  const std::vector<Case> cases = {
      {"another peer's status changes nothing", kitchen, true, false},
      {"the selected peer's new catalog is loaded", office, true, true},
      {"the selected peer cataloging only tells the browser", office, false, false},
  };
  // Starts at zero and is pre-incremented, so the three cases publish 1, 2 and 3; the last one,
  // from Office without a digest, is what the final checks read.
  uint64_t current = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only Office's catalog requests are counted, because Office is the selected peer; a record
    // from Kitchen must not load anything.
    const int before = office.server->handler.requestCount("/albumdata");
    ASSERT_TRUE(c.peer.registration->setTXTRecordData(statusBytes(c.peer.uuid, c.peer.name, c.withDigest, ++current)));
    // Waits until the peer is listed with a service before judging whether a load followed.
    ASSERT_TRUE(waitUntil([&] { return peerNamed(c.peer.name) && peerNamed(c.peer.name)->netService(); }));
    if (c.reloads) {
      ASSERT_TRUE(waitUntil([&] { return office.server->handler.requestCount("/albumdata") == before + 1; }));
    } else {
      // A predicate that never holds turns waitUntil into a plain 300 ms wait, giving an unwanted
      // load time to show up before the count is checked.
      waitUntil([] { return false; }, 300ms);
      EXPECT_EQ(office.server->handler.requestCount("/albumdata"), before);
    }
    ASSERT_TRUE(settledOn(SourceOutlineController::kBrowserPane));
    EXPECT_EQ(selectedName(), "Office");
  }
  ASSERT_FALSE(browser_.statuses.empty());
  // Kitchen's update must never reach the browser.
  for (const auto& status : browser_.statuses) EXPECT_EQ(status->uuid(), kOffice) << "the selected peer's statuses only";
  // The last status is Office's record without a digest, whose currentPhoto is 3.
  EXPECT_FALSE(browser_.statuses.back()->albumDataSHA1());
  EXPECT_EQ(browser_.statuses.back()->currentPhoto(), 3u);
}

TEST_F(SourceOutlineControllerTest, FailedLoads) {
  // Copies a valid status record and changes one byte of it. The byte is checked first, so a
  // change in the encoding fails here instead of serving an unaltered record in the "another data
  // version" case.
  Bytes oldStatus = statusBytes(kKitchen, "Kitchen");
  ASSERT_EQ(oldStatus[1], '6');
  oldStatus[1] = '5';
  struct Case {
    const char* what;
    ScriptedAnswer status;
    ScriptedAnswer albumData;
    int pane;
    std::string alert;  // message; empty for none
    std::string text;
  };
  // Each case scripts the status and catalog answers, selects Kitchen, and checks the resulting
  // pane, any alert and what the browser got; an empty alert marks a quiet outcome.
  const std::vector<Case> cases = {
      {"no catalog yet: the status alone, no alert", binary(std::string(loomkit::textOf(statusBytes(kKitchen, "Kitchen")))),
       ScriptedAnswer::answer(404, "Not Found"), SourceOutlineController::kBrowserPane, "", ""},
      {"another data version", binary(std::string(loomkit::textOf(oldStatus))), binary(catalogBody()),
       SourceOutlineController::kNoSelectionPane, "Invalid Fotello version",
       "Fotello on Kitchen is a different version. Please update Fotello on all computers to the latest version. "
       "Choose \"Check for Updates...\" from the menu to update."},
      {"a catalog that is not one", binary(std::string(loomkit::textOf(statusBytes(kKitchen, "Kitchen")))),
       binary("<plist>truncated"), SourceOutlineController::kNoSelectionPane,
       "There was an error communicating with Kitchen", ""},
  };
  Peer& kitchen = publish("Kitchen", kKitchen);
  ASSERT_TRUE(listed(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Routes are replaced before each selection, so each case loads with its own answers.
    kitchen.server->handler.route("/status", c.status);
    kitchen.server->handler.route("/albumdata", c.albumData);
    select("Kitchen");
    // Waits for loading to end either way, then branches on whether an alert is expected.
    ASSERT_TRUE(waitUntil([&] { return controller_.rightTabViewSelectedIndex() != SourceOutlineController::kLoadingPane; }));
    if (c.alert.empty()) {
      EXPECT_TRUE(visibleSheets().empty());
      EXPECT_EQ(controller_.rightTabViewSelectedIndex(), c.pane);
      ASSERT_FALSE(browser_.results.empty());
      ASSERT_TRUE(browser_.results.back());
      // A 404 for the catalog still gives the browser a result, just one without album data.
      EXPECT_FALSE(browser_.results.back()->remoteAlbumData());
    } else {
      ASSERT_TRUE(waitUntil([&] { return sheetWithMessage(QString::fromStdString(c.alert)) != nullptr; }));
      if (!c.text.empty()) {
        EXPECT_EQ(sheetWithMessage(QString::fromStdString(c.alert))->informativeText().toStdString(), c.text);
      }
      // Cleared at once, before the alert is answered.
      EXPECT_EQ(controller_.rightTabViewSelectedIndex(), c.pane);
      EXPECT_TRUE(window_.sourceList()->selectionModel()->selectedRows().isEmpty());
      EXPECT_FALSE(browser_.results.back()) << "the browser is cleared too";
      ASSERT_TRUE(answerSheet(QString::fromStdString(c.alert), "OK"));
    }
    // Clears the selection so that the next case's select is a new selection and starts a new
    // load.
    window_.sourceList()->selectionModel()->clearSelection();
  }
}

TEST_F(SourceOutlineControllerTest, AStalledPeerTimesOut) {
  // A one-second read timeout, with /status held unanswered, makes the load give up; the wait
  // allows ten seconds for the alert.
  fotello::test::ScopedReadTimeout timeout(1);
  Peer& kitchen = publish("Kitchen", kKitchen);
  fotello::test::HeldRoute held(*kitchen.server, "/status");
  ASSERT_TRUE(listed(1));
  select("Kitchen");
  const QString message = "There was an error communicating with Kitchen";
  const bool alerted = waitUntil([&] { return sheetWithMessage(message) != nullptr; }, 10s);
  // Released before the assertion, so the held route is let go even when the alert never came and
  // the ASSERT returns early.
  held.release();
  ASSERT_TRUE(alerted);
  EXPECT_EQ(sheetWithMessage(message)->informativeText(), "Timed out waiting for a response from Kitchen");
  EXPECT_TRUE(answerSheet(message, "OK"));
}

TEST_F(SourceOutlineControllerTest, SelectingAnotherPeerWhileOneLoadsShowsOnlyTheOther) {
  Peer& kitchen = publish("Kitchen", kKitchen);
  publish("Office", kOffice);
  // Kitchen's catalog answer is held while Office answers at once.
  fotello::test::HeldRoute held(*kitchen.server, "/albumdata", binary(catalogBody()));
  ASSERT_TRUE(listed(2));
  select("Kitchen");
  // Kitchen's catalog request must already be in flight before Office is chosen.
  ASSERT_TRUE(waitUntil([&] { return kitchen.server->handler.requestCount("/albumdata") == 1; }));
  select("Office");
  // Releasing Kitchen's answer after Office is selected lets the stale load finish; the 300 ms
  // wait that follows gives it time to wrongly replace Office's result.
  held.release();
  ASSERT_TRUE(settledOn(SourceOutlineController::kBrowserPane));
  waitUntil([] { return false; }, 300ms);
  ASSERT_TRUE(controller_.shownResult());
  EXPECT_EQ(controller_.shownResult()->syncComputer()->computerName(), "Office");
  EXPECT_EQ(selectedName(), "Office");
}

TEST_F(SourceOutlineControllerTest, APasswordRefusalAsksForOne) {
  Peer& kitchen = publish("Kitchen", kKitchen);
  // Refused until a password comes with the request.
  kitchen.server->handler.route("/albumdata", [](const loomkit::ServerHTTPRequest& request, int) {
    return request.headerForKey("X-QV-PasswordMD5") ? binary(catalogBody()) : ScriptedAnswer::answer(403, "Forbidden");
  });
  ASSERT_TRUE(listed(1));

  struct Case {
    const char* what;
    const char* button;
    bool storeWorks;
    bool loaded;
  };
  // The cases run in order on one peer, so only the last one stores the password and loads the
  // catalog.
  const std::vector<Case> cases = {
      {"cancelled: nothing stored, selection cleared", "Cancel", true, false},
      {"a store that cannot be written: the error, selection cleared", "OK", false, false},
      {"stored: the same peer loads again with it", "OK", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The password store is removed each round; for the failing case a directory is made at its
    // path, so writing the file fails.
    const std::string store = home_.file("passwords.plist");
    std::filesystem::remove_all(store);
    if (!c.storeWorks) std::filesystem::create_directories(store);
    fotello::test::LogCapture log;
    select("Kitchen");
    const QString message = "Kitchen asks for a password";
    ASSERT_TRUE(waitUntil([&] { return sheetWithMessage(message) != nullptr; }));
    // The same text is entered in every case; only the button and the state of the store differ.
    sheetWithMessage(message)->textField()->setText("secret");
    ASSERT_TRUE(sheetWithMessage(message)->press(c.button));
    if (!c.storeWorks) {
      ASSERT_TRUE(answerSheet("error saving password for Kitchen", "OK"));
      EXPECT_TRUE(log.contains("error saving password for Kitchen"));
    }
    if (c.loaded) {
      ASSERT_TRUE(settledOn(SourceOutlineController::kBrowserPane));
      EXPECT_EQ(fotello::IQVKeyChain::passwordForUUID(kKitchen), "secret");
      EXPECT_EQ(selectedName(), "Kitchen");
    } else {
      // Every failed or cancelled case must end with no selection and the no-selection pane.
      EXPECT_EQ(controller_.rightTabViewSelectedIndex(), SourceOutlineController::kNoSelectionPane);
      EXPECT_EQ(selectedName(), "");
      // Only meaningful for a writable store; with the failing store the expression is false, so
      // the check always passes.
      EXPECT_FALSE(c.storeWorks && fotello::IQVKeyChain::passwordForUUID(kKitchen).has_value());
    }
  }
}

TEST_F(SourceOutlineControllerTest, ASelectedPeerThatGoesAwayClearsTheSelection) {
  Peer& kitchen = publish("Kitchen", kKitchen);
  ASSERT_TRUE(listed(1));
  select("Kitchen");
  ASSERT_TRUE(settledOn(SourceOutlineController::kBrowserPane));
  // Withdrawing the only peer's service removes it, which must drop the selection and bring back
  // the not-found text.
  kitchen.registration.reset();
  ASSERT_TRUE(listed(0));
  EXPECT_EQ(controller_.rightTabViewSelectedIndex(), SourceOutlineController::kNoSelectionPane);
  EXPECT_EQ(controller_.noSelectionLabelText(), "No computers running Fotello found");
}

// Two peers with their icons, one of them shown: saved as build/screenshots/source-list.png for
// the README.
TEST_F(SourceOutlineControllerTest, TwoPeersWithTheirIcons) {
  const auto icon = loomkit::ComputerImage::tiffRepresentation();
  ASSERT_TRUE(icon);
  for (auto [name, uuid] : {std::pair{"Kitchen", kKitchen}, std::pair{"Office", kOffice}}) {
    // Both peers serve the same built-in computer image as their icon.
    publish(name, uuid).server->handler.route("/iconimage", binary(std::string(loomkit::textOf(*icon))));
  }
  // Waits until both peers are listed and both have an icon, before the decoration role is checked
  // for each row.
  ASSERT_TRUE(waitUntil([&] {
    return list_->syncComputers().size() == 2 && list_->syncComputers()[0]->hasIconImage() &&
           list_->syncComputers()[1]->hasIconImage();
  }));
  for (int row = 0; row < 2; ++row) {
    EXPECT_FALSE(model_.data(model_.index(row, 0, model_.groupIndex()), Qt::DecorationRole).isNull()) << row;
  }
  select("Office");
  ASSERT_TRUE(settledOn(SourceOutlineController::kBrowserPane));
  // A fixed size and a short pause let the window lay out before it is grabbed and saved.
  window_.resize(720, 420);
  waitUntil([] { return false; }, 100ms);
  const std::string folder = std::string(FOTELLO_BINARY_DIR) + "/screenshots";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(window_.grab().save(QString::fromStdString(folder + "/source-list.png")));
}
