// fotelloctl auto: the saved peer records, written as the desktop application writes them.
#include <gtest/gtest.h>

#include "protocol/AppConfig.h"
#include "protocol/SyncComputerRecord.h"
#include "tests/support/TestSupport.h"

using fotello::SyncComputerRecord;
using namespace std::chrono_literals;

namespace {

// An identifier in upper case; the first test passes it in lower case to check that add stores it
// upper case. It is also the key that SyncComputerRecord::pathForUUID turns into the record's file
// name.
const std::string kKitchen = "0B5D2F7A-1C3E-4D5F-9A8B-7C6D5E4F3A2B";

// Each test gets a fresh temporary home. FOTELLO_HOME is set twice: for the child in run, and for
// this process through ScopedEnv. That way the records the test reads and writes itself are in the
// same directory the child used.
class AutoCommandTest : public ::testing::Test {
 protected:
  struct Result {
    int status;
    std::string output;
  };
  // Prepends the program path and the "auto" command. It waits at most 10 seconds, and a child
  // that has not finished by then gives status -1 through value_or.
  Result run(std::vector<std::string> args) {
    args.insert(args.begin(), {fotello::test::programPath("fotelloctl"), "auto"});
    fotello::test::ChildProcess child(args, {{"FOTELLO_HOME", home_.path()}});
    auto status = child.wait(10s);
    return {status.value_or(-1), child.output()};
  }
  std::optional<SyncComputerRecord> saved(const std::string& uuid) {
    // Dereferences the path without checking it. An empty optional means no record could be read
    // from that file.
    return SyncComputerRecord::initFromFile(*SyncComputerRecord::pathForUUID(uuid));
  }

  fotello::test::TempDir home_;
  // Declared after home_ because members are initialised in declaration order, so home_.path()
  // already exists here.
  fotello::test::ScopedEnv fotelloHome_{"FOTELLO_HOME", home_.path()};
};

}  // namespace

TEST_F(AutoCommandTest, AddsListsChangesAndRemovesAPeerGivenByIdentifier) {
  Result r = run({"list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "no automatic peers\n");

  std::string lower = kKitchen;
  // Converts through unsigned char because std::tolower needs a value representable as unsigned
  // char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The albums are given twice, 9 before 5, and they read back as the ordered set {5, 9}.
  r = run({"add", lower, "--selection", "3", "--album", "9", "--album", "5"});  // stored in upper case
  ASSERT_EQ(r.status, 0) << r.output;
  auto record = saved(kKitchen);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->uuid(), kKitchen);
  EXPECT_TRUE(record->automatic());
  EXPECT_EQ(record->autoImportSelectionIndex(), 3);
  EXPECT_EQ(record->checkedAlbumIPhotoIds(), std::set<int32_t>({5, 9}));
  // Unset because the command was given only the identifier and no name.
  EXPECT_FALSE(record->computerName());

  // A record the desktop application wrote keeps its name, user and albums when only the
  // selection changes.
  record->setComputerName("Kitchen");
  record->setUserName("ann");
  // Saves the name and user the way the desktop application would. The next add, with only
  // --selection, must merge into this file rather than replace it.
  ASSERT_TRUE(record->saveToFile());
  r = run({"add", kKitchen, "--selection", "0"});
  ASSERT_EQ(r.status, 0) << r.output;
  record = saved(kKitchen);
  EXPECT_EQ(record->autoImportSelectionIndex(), 0);
  // Kept even though the second add gave no --album.
  EXPECT_EQ(record->checkedAlbumIPhotoIds(), std::set<int32_t>({5, 9}));
  EXPECT_EQ(record->computerName(), "Kitchen");

  r = run({"list"});
  EXPECT_EQ(r.status, 0);
  // Fields, separated by two spaces: identifier, name, "user" and the user, the selection index
  // with its text, and the albums comma-joined in ascending order.
  EXPECT_EQ(r.output, kKitchen + "  Kitchen  user ann  selection 0 (all photos)  albums 5,9\n");

  r = run({"remove", "kitchen"});  // by its name, in any case
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(fotello::test::fileExists(*SyncComputerRecord::pathForUUID(kKitchen)));
  r = run({"remove", kKitchen});
  // Removing a peer that is not there counts as a failure (1), not as a usage mistake (2).
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("no automatic peer " + kKitchen), std::string::npos) << r.output;
}

// Each argument set is a usage mistake and must exit 2. Selection 7 is outside 0 to 6, and "x" is
// not a number. 4294967296 is 2^32, so it does not fit an album id. The others are --album with no
// value, add or remove with no peer, and an unknown subcommand.
TEST_F(AutoCommandTest, RefusesBadArguments) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"add", kKitchen, "--selection", "7"},
           {"add", kKitchen, "--selection", "x"},
           {"add", kKitchen, "--album", "4294967296"},
           {"add", kKitchen, "--album"},
           {"add"},
           {"remove"},
           {"frobnicate"}}) {
    Result r = run(args);
    EXPECT_EQ(r.status, 2) << args[0] << " " << (args.size() > 2 ? args[2] : "") << ": " << r.output;
  }
  // Not even the records directory may appear, so every refusal happens before anything is
  // written.
  EXPECT_FALSE(fotello::test::fileExists(SyncComputerRecord::configuredSyncComputersDir()));
}

TEST_F(AutoCommandTest, RefusesThisComputersOwnIdentifier) {
  fotello::AppConfig config;
  // Creates this computer's configuration in the temporary home, giving it its own identifier.
  ASSERT_TRUE(config.loadWithCreateNew(true));
  std::string lower = config.uuid();
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The own identifier is refused with status 1 in its stored form and in lower case.
  for (const std::string& own : {config.uuid(), lower}) {
    Result r = run({"add", own, "--selection=0"});
    EXPECT_EQ(r.status, 1) << own;
    EXPECT_EQ(r.output, "fotelloctl: " + own + " is this computer's own identifier; its agent does not pull from itself\n");
    // No record appears under the own identifier after either attempt.
    EXPECT_FALSE(fotello::test::fileExists(*SyncComputerRecord::pathForUUID(config.uuid())));
  }
  // Another computer's identifier is still taken.
  EXPECT_EQ(run({"add", kKitchen}).status, 0);
}

TEST_F(AutoCommandTest, ListsAsJsonOnePeerPerLine) {
  ASSERT_EQ(run({"add", kKitchen, "--album=4", "--selection", "2"}).status, 0);
  Result r = run({"list", "--json"});
  EXPECT_EQ(r.status, 0);
  // One JSON object per line. A name or user that is absent is null, and selection 2 carries its
  // descriptive text.
  EXPECT_EQ(r.output, "{\"uuid\":\"" + kKitchen + "\",\"computerName\":null,\"userName\":null,\"automatic\":true,"
                      "\"selection\":2,\"selectionText\":\"last 30 days or checked albums\",\"albums\":[4]}\n");
}
