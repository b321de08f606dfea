/*
 * Tests SyncComputer built from a saved SyncComputerRecord and from an agent status alone. An
 * offscreen application is started once for the whole suite, and FOTELLO_HOME points to a
 * temporary directory, so save() and deleteConfigFile() touch only that directory. record() builds
 * a record with fixed settings and lets each test vary only the uuid and the icon bytes.
 */
#include "desktop/SyncComputer.h"

#include <gtest/gtest.h>

#include "loomkit/shared/ComputerImage.h"
#include "protocol/SyncComputerRecord.h"
#include "tests/support/OffscreenApplication.h"
#include "tests/support/TestSupport.h"

using fotello::IQVAgentStatus;
using fotello::SyncComputer;
using fotello::SyncComputerRecord;
using loomkit::Bytes;

namespace {

const std::string kKitchen = "0B5D2F7A-1C3E-4D5F-9A8B-7C6D5E4F3A2B";

class SyncComputerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fotello::test::OffscreenApplication::start(); }
  static void TearDownTestSuite() { fotello::test::OffscreenApplication::stop(); }

  fotello::test::TempDir home_;
  fotello::test::ScopedEnv env_{"FOTELLO_HOME", home_.path()};
};

SyncComputerRecord record(std::optional<std::string> uuid, std::shared_ptr<const Bytes> icon) {
  SyncComputerRecord r;
  r.setUuid(std::move(uuid));
  r.setComputerName("Kitchen");
  r.setUserName("ann");
  r.setAutomatic(true);
  r.setAutoImportSelectionIndex(3);
  r.setCheckedAlbumIPhotoIds({2, 7});
  r.setIconImage(std::move(icon));
  return r;
}

}  // namespace

// A peer built from a record has no net service, a title of "computer (user)" and a 16x16 icon.
// save() writes the record to pathForUUID; reading it back must give the same XML and the same
// icon bytes, and deleteConfigFile() must remove the file.
TEST_F(SyncComputerTest, ASavedPeerSavesBackWhatItWasLoadedFrom) {
  auto icon = std::make_shared<const Bytes>(*loomkit::ComputerImage::tiffRepresentation());
  auto peer = SyncComputer::newWithSyncComputerRecord(record(kKitchen, icon));
  ASSERT_TRUE(peer);
  EXPECT_FALSE(peer->netService());
  EXPECT_EQ(peer->nodeTitle(), "Kitchen (ann)");
  EXPECT_EQ(peer->iconImage().size(), QSize(16, 16));
  EXPECT_EQ(peer->description(), "<SyncComputer: netService=(null),uuid=" + kKitchen + ">");

  ASSERT_TRUE(peer->save());
  auto saved = SyncComputerRecord::initFromFile(*SyncComputerRecord::pathForUUID(kKitchen));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->XMLData(), record(kKitchen, icon).XMLData());
  ASSERT_TRUE(saved->iconImage());
  EXPECT_EQ(*saved->iconImage(), *icon);

  ASSERT_TRUE(peer->deleteConfigFile());
  EXPECT_FALSE(fotello::test::fileExists(*SyncComputerRecord::pathForUUID(kKitchen)));
}

// A missing uuid or a path-like uuid yields no peer and logs no ERROR. Icon bytes that are not
// TIFF still yield a peer, but without an icon and with the named error logged.
TEST_F(SyncComputerTest, RecordsThatMakeNoPeerOrAPeerWithoutIcon) {
  struct Case {
    const char* what;
    std::optional<std::string> uuid;
    Bytes icon;
    bool peer;
    const char* logged;  // an ERROR line, or nullptr
  };
  const std::vector<Case> cases = {
      {"no uuid", std::nullopt, {}, false, nullptr},
      {"a uuid that is no identifier", "../../secret", {}, false, nullptr},
      {"an icon that is no TIFF", kKitchen, Bytes{'G', 'I', 'F', '8'}, true, "error decoding the saved icon of"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fotello::test::LogCapture log(loomkit::Log::kError);
    auto peer = SyncComputer::newWithSyncComputerRecord(record(c.uuid, std::make_shared<const Bytes>(c.icon)));
    EXPECT_EQ(static_cast<bool>(peer), c.peer);
    if (peer) {
      EXPECT_FALSE(peer->hasIconImage());
    }
    // When a case expects no log line, the check is that no "ERROR" text appears at all.
    EXPECT_EQ(log.contains(c.logged ? c.logged : "ERROR"), c.logged != nullptr);
  }
}

// A status with an empty user name gives a title of the computer name alone, and every saved
// setting (automatic, selection index, checked albums, icon) falls back to its empty default.
TEST_F(SyncComputerTest, APeerFromAStatusHasItsNamesAndNoSettings) {
  IQVAgentStatus status(std::nullopt, std::nullopt, std::nullopt, 0, 0, kKitchen, "Kitchen", "");
  auto peer = SyncComputer::newWithNetService(nullptr, status);
  EXPECT_EQ(peer->uuid(), kKitchen);
  EXPECT_EQ(peer->nodeTitle(), "Kitchen") << "no user name: the computer name alone";
  EXPECT_FALSE(peer->automatic());
  EXPECT_EQ(peer->autoImportSelectionIndex(), 0);
  EXPECT_TRUE(peer->checkedAlbumIPhotoIds().empty());
  EXPECT_FALSE(peer->hasIconImage());
}
