/*
 * Tests MutableSyncComputer, the editable copy of one sync peer's settings. Each test first hands
 * it a SyncComputerLoaderResult through selectedSyncComputerDidChange, built from a saved peer, an
 * optional catalog and an optional status. It then edits checked albums, the auto-import index or
 * the automatic flag, and checks the header texts, dirty(), applyChanges() and the record file
 * written under the temporary FOTELLO_HOME.
 */
#include "desktop/MutableSyncComputer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "catalog/AlbumData.h"
#include "loomkit/shared/Format.h"
#include "protocol/SyncComputerRecord.h"
#include "tests/catalog/CatalogFixtures.h"
#include "tests/support/TestSupport.h"

using fotello::IQVAgentStatus;
using fotello::MutableSyncComputer;
using fotello::SyncComputer;
using fotello::SyncComputerLoaderResult;
using fotello::SyncComputerRecord;

namespace {

// The peer's UUID, shared by the saved record, the status and the record path that the tests read
// back after an apply.
const std::string kKitchen = "0B5D2F7A-1C3E-4D5F-9A8B-7C6D5E4F3A2B";

// Builds an album with only its id and name set, under the keys "AlbumId" and "AlbumName".
fotello::Album album(int32_t id, const std::string& name) {
  fotello::Album album;
  album.setInteger(id, "AlbumId");
  album.setString(name, "AlbumName");
  return album;
}

// A saved automatic peer with albums 4 and 8 checked, offline.
std::shared_ptr<SyncComputer> savedPeer(bool automatic = true) {
  SyncComputerRecord record;
  record.setUuid(kKitchen);
  record.setComputerName("Kitchen");
  record.setAutomatic(automatic);
  record.setAutoImportSelectionIndex(2);
  record.setCheckedAlbumIPhotoIds({4, 8});
  return SyncComputer::newWithSyncComputerRecord(record);
}

// The peer's catalog: albums Trips (4), Family (8) and Garden (9), checked as the peer says.
std::shared_ptr<fotello::RemoteAlbumData> catalogOf(const SyncComputer& peer) {
  // One photo and three albums; with the peer's checked ids {4, 8}, Garden (9) starts unchecked.
  auto data = std::make_shared<const fotello::AlbumData>(
      std::nullopt, std::vector<fotello::Photo>{fotello::test::photoWith("1", fotello::test::digest('a'), std::nullopt)},
      std::vector<fotello::Album>{album(4, "Trips"), album(8, "Family"), album(9, "Garden")},
      std::vector<fotello::Roll>{}, 500.0);
  // The checked set is taken from the peer, so the remote rows start out matching what is stored
  // and nothing is dirty.
  return fotello::RemoteAlbumData::newWithAlbumData(data, peer.uuid(), {peer.checkedAlbumIPhotoIds(), "/nowhere"});
}

// withCatalog false leaves the catalog null, as for a peer whose albums are not loaded; a null
// status stands for an offline peer.
std::shared_ptr<const SyncComputerLoaderResult> loaded(const std::shared_ptr<SyncComputer>& peer, bool withCatalog,
                                                       std::shared_ptr<const IQVAgentStatus> status) {
  return std::make_shared<const SyncComputerLoaderResult>(peer, withCatalog ? catalogOf(*peer) : nullptr,
                                                          std::move(status));
}

// A missing scanDate gives the "Cataloging" texts; current and total are the progress counts shown
// while cataloging.
std::shared_ptr<const IQVAgentStatus> status(std::optional<double> scanDate, std::optional<loomkit::Error> error,
                                             uint64_t current, uint64_t total) {
  return std::make_shared<const IQVAgentStatus>(scanDate, std::move(error), std::nullopt, current, total, kKitchen,
                                                "Kitchen", "");
}

// Members are built in declaration order, so FOTELLO_HOME already points at the temporary folder
// when settings_ is constructed.
class MutableSyncComputerTest : public ::testing::Test {
 protected:
  fotello::test::TempDir home_;
  fotello::test::ScopedEnv env_{"FOTELLO_HOME", home_.path()};
  MutableSyncComputer settings_;
};

}  // namespace

TEST_F(MutableSyncComputerTest, HeaderTexts) {
  struct Case {
    const char* what;
    std::shared_ptr<const IQVAgentStatus> status;
    std::string photoCount;
    bool scanned;
  };
  // scanned tells whether lastUpdatedDescription starts with "Last scanned"; a date of 1e300 still
  // shows its count but gives no such text. Totals are grouped by thousands, as in 12000 shown as
  // "12,000".
  const std::vector<Case> cases = {
      {"offline", nullptr, "Offline", false},
      {"cataloging before the count is known", status(std::nullopt, std::nullopt, 0, 0), "Cataloging photos", false},
      {"cataloging a counted library", status(std::nullopt, std::nullopt, 40, 12000), "Cataloging 12,000 photos", false},
      {"one photo", status(1000.0, std::nullopt, 1, 1), "1 unique photo", true},
      {"many photos", status(1000.0, std::nullopt, 1234, 1234), "1,234 unique photos", true},
      {"a scan error wins", status(1000.0, loomkit::Error("IQVAgentErrorDomain", 3, "The library is not readable"), 0, 0),
       "The library is not readable", true},
      {"a date far outside any calendar", status(1e300, std::nullopt, 2, 2), "2 unique photos", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same settings_ is reused, and each call replaces the peer that the one before selected.
    settings_.selectedSyncComputerDidChange(loaded(savedPeer(), false, c.status));
    EXPECT_EQ(settings_.photoCountDescription(), c.photoCount);
    const std::string lastScanned = settings_.lastUpdatedDescription();
    // rfind from position 0 is a prefix test.
    EXPECT_EQ(lastScanned.rfind("Last scanned ", 0) == 0, c.scanned) << lastScanned;
  }
}

TEST_F(MutableSyncComputerTest, EditsAreDirtyOnlyWhileTheyDifferFromThePeer) {
  settings_.selectedSyncComputerDidChange(loaded(savedPeer(), true, status(1000.0, std::nullopt, 1, 1)));
  ASSERT_EQ(settings_.remoteAlbumCount(), 3u);
  // Rows are in name order: Family 0, Garden 1, Trips 2.
  EXPECT_EQ(settings_.remoteAlbumName(2), "Trips");  // by name
  EXPECT_TRUE(settings_.isRemoteAlbumChecked(2));
  EXPECT_FALSE(settings_.isRemoteAlbumChecked(1));
  EXPECT_FALSE(settings_.dirty());

  struct Step {
    const char* what;
    std::function<void()> edit;
    bool dirty;
  };
  // The steps run in order on one state, and dirty is judged against the peer's stored values, not
  // the step before. So going back to index 2 or to automatic clears it, and index 7 or row 3
  // leave it clean.
  const std::vector<Step> steps = {
      {"check Garden", [&] { settings_.setRemoteAlbumChecked(1, true); }, true},
      {"uncheck it again", [&] { settings_.setRemoteAlbumChecked(1, false); }, false},
      {"another selection", [&] { settings_.setAutoImportSelectionIndex(5); }, true},
      {"the stored one again", [&] { settings_.setAutoImportSelectionIndex(2); }, false},
      {"an index no menu has is ignored", [&] { settings_.setAutoImportSelectionIndex(7); }, false},
      {"manual", [&] { settings_.setAutomatic(false); }, true},
      {"automatic again", [&] { settings_.setAutomatic(true); }, false},
      {"a row past the end changes nothing", [&] { settings_.setRemoteAlbumChecked(3, true); }, false},
      {"uncheck Trips", [&] { settings_.setRemoteAlbumChecked(2, false); }, true},
      {"cancel", [&] { settings_.cancelChanges(); }, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.edit();
    EXPECT_EQ(settings_.dirty(), step.dirty);
  }
  // Cancel restored Trips' check and index 2 from the peer.
  EXPECT_TRUE(settings_.isRemoteAlbumChecked(2));
  EXPECT_EQ(settings_.autoImportSelectionIndex(), 2);
}

TEST_F(MutableSyncComputerTest, ApplyingSavesAnAutomaticPeerAndDeletesAManualOne) {
  std::shared_ptr<SyncComputer> peer = savedPeer();
  settings_.selectedSyncComputerDidChange(loaded(peer, true, status(1000.0, std::nullopt, 1, 1)));
  // Garden checked and Family unchecked turn {4, 8} into {4, 9}, both in the peer object and in
  // the saved record.
  settings_.setRemoteAlbumChecked(1, true);   // Garden
  settings_.setRemoteAlbumChecked(0, false);  // Family
  settings_.setAutoImportSelectionIndex(1);
  ASSERT_TRUE(settings_.applyChanges());
  EXPECT_FALSE(settings_.dirty());
  EXPECT_EQ(peer->checkedAlbumIPhotoIds(), (std::set<int32_t>{4, 9}));
  auto saved = SyncComputerRecord::initFromFile(*SyncComputerRecord::pathForUUID(kKitchen));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->checkedAlbumIPhotoIds(), (std::set<int32_t>{4, 9}));
  EXPECT_EQ(saved->autoImportSelectionIndex(), 1);

  // Switching to manual and applying removes the peer's record file instead of writing it.
  settings_.setAutomatic(false);
  ASSERT_TRUE(settings_.applyChanges());
  EXPECT_FALSE(fotello::test::fileExists(*SyncComputerRecord::pathForUUID(kKitchen)));
}

TEST_F(MutableSyncComputerTest, AnOfflinePeerKeepsItsAlbumsThroughAnApply) {
  std::shared_ptr<SyncComputer> peer = savedPeer();
  // Without a catalog there are no album rows; applying must keep the peer's stored {4, 8} instead
  // of saving an empty set.
  settings_.selectedSyncComputerDidChange(loaded(peer, false, nullptr));
  EXPECT_EQ(settings_.remoteAlbumCount(), 0u);
  settings_.setAutoImportSelectionIndex(6);
  ASSERT_TRUE(settings_.applyChanges());
  EXPECT_EQ(peer->checkedAlbumIPhotoIds(), (std::set<int32_t>{4, 8}));
  auto saved = SyncComputerRecord::initFromFile(*SyncComputerRecord::pathForUUID(kKitchen));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->checkedAlbumIPhotoIds(), (std::set<int32_t>{4, 8}));
  EXPECT_EQ(saved->autoImportSelectionIndex(), 6);
}

TEST_F(MutableSyncComputerTest, AFailedSaveStaysDirtySoItCanBeAppliedAgain) {
  // The folder of peer records cannot be made: a file stands in its place.
  fotello::test::writeFile(SyncComputerRecord::configuredSyncComputersDir(), "not a folder");
  std::shared_ptr<SyncComputer> peer = savedPeer();
  settings_.selectedSyncComputerDidChange(loaded(peer, true, status(1000.0, std::nullopt, 1, 1)));
  settings_.setAutoImportSelectionIndex(4);
  settings_.setRemoteAlbumChecked(1, true);
  loomkit::Error error;
  // On failure the error is filled in, the edits stay pending, and the peer object keeps its
  // stored values.
  EXPECT_FALSE(settings_.applyChanges(&error));
  EXPECT_FALSE(error.description().empty());
  EXPECT_TRUE(settings_.dirty());
  EXPECT_EQ(peer->autoImportSelectionIndex(), 2) << "the peer keeps what is stored";
  EXPECT_EQ(peer->checkedAlbumIPhotoIds(), (std::set<int32_t>{4, 8}));

  // With the blocking file gone, the same pending edits apply without being entered again.
  std::filesystem::remove(SyncComputerRecord::configuredSyncComputersDir());
  EXPECT_TRUE(settings_.applyChanges());
  EXPECT_FALSE(settings_.dirty());
}
