// fotelloctl wanted: the photos this computer would pull from a peer, against a peer at hand.
#include "tools/fotelloctl/WantedCommand.h"

#include <gtest/gtest.h>

#include "catalog/LibraryDataDirectory.h"
#include "catalog/SHA1DatFile.h"
#include "loomkit/io/FileSystem.h"
#include "protocol/SyncComputerRecord.h"
#include "tests/catalog/CatalogFixtures.h"
#include "tests/support/TestSupport.h"

using fotello::WantedCommand;
using fotello::test::digest;
using namespace std::chrono_literals;

namespace {

// Only the data directory kept for this library path is created, in SetUp; the library folder
// itself is never needed.
const std::string kLibrary = "/home/ann/Pictures/Library";
const std::string kKitchen = "0B5D2F7A-1C3E-4D5F-9A8B-7C6D5E4F3A2B";

// The peer as given reports an empty uuid; the test later expects the catalog request to carry the
// uuid from the peer's status, so the command must ask with the identity the status reports.
struct Peer : fotello::RemoteComputer {
  std::string uuid() const override { return ""; }
  std::string computerName() const override { return "10.0.0.7:17600"; }
  std::shared_ptr<loomkit::NetService> netService() const override { return nullptr; }
};

// A scripted data source: it records the uuid of each catalog request and returns albumData, which
// may be null. Its status reports the kKitchen uuid and a computer name with a terminal escape
// sequence in it, or fails with an error when statusFails is set.
struct Source : fotello::PeerDataSource {
  std::shared_ptr<const fotello::AlbumData> albumData;
  bool statusFails = false;
  std::vector<std::string> albumDataAskedOf;

  std::shared_ptr<const fotello::AlbumData> albumDataFromRemoteComputer(const fotello::RemoteComputer& peer,
                                                                        loomkit::Error*) override {
    albumDataAskedOf.push_back(peer.uuid());
    return albumData;
  }
  std::unique_ptr<fotello::IQVAgentStatus> statusFromRemoteComputer(const fotello::RemoteComputer&,
                                                                    loomkit::Error* error) override {
    if (statusFails) {
      loomkit::setError(error, "HTTPErrorDomain", -1, "connection refused");
      return nullptr;
    }
    return std::make_unique<fotello::IQVAgentStatus>(std::nullopt, std::nullopt, std::nullopt, 0, 0, kKitchen,
                                                     "Kitchen\x1b[2J", "ann");
  }
};

// The date is stored as seconds since 2001 under DateAsTimerInterval, so 100 prints as
// 2001-01-01T00:01:40Z and 300 as 2001-01-01T00:05:00Z.
fotello::Photo photo(std::string_view key, char sha1, double date) {
  fotello::Photo p = fotello::test::photoWith(key, digest(sha1), std::nullopt);
  p.setReal(date, "DateAsTimerInterval");
  return p;
}

class WantedCommandTest : public ::testing::Test {
 protected:
  // The peer's catalog holds photos 1 (digest a), 2 (b) and 3 (c); album 5 holds 2 and 3. The
  // local library's digest set already holds c, so photo 3 is never wanted: album 5 alone yields
  // photo 2, and the whole catalog yields 1 and 2.
  void SetUp() override {
    fotello::Album album;
    album.setInteger(5, "AlbumId");
    album.addPhotoKey("2");
    album.addPhotoKey("3");
    source_.albumData = std::make_shared<fotello::AlbumData>(
        std::nullopt, std::vector<fotello::Photo>{photo("1", 'a', 100), photo("2", 'b', 300), photo("3", 'c', 200)},
        std::vector<fotello::Album>{album}, std::vector<fotello::Roll>{}, 1.0);
    // The data directory must exist before the digest set can be saved into it.
    ASSERT_TRUE(loomkit::FileSystem::ensureParentPathExistsForPath(
        fotello::LibraryDataDirectory::filePath(kLibrary, "x")));
    fotello::SHA1DatFile library = fotello::SHA1DatFile::libraryDatFile(kLibrary);
    library.addSHA1s({digest('c')});
    ASSERT_TRUE(library.save());
  }

  struct Result {
    int status;
    std::string output;
  };
  // The command writes to a temporary file, which is rewound and read back byte by byte to give
  // its whole output.
  Result show(bool json) {
    std::FILE* out = std::tmpfile();
    int status = WantedCommand::show(source_, Peer(), kLibrary, json, out);
    std::string text;
    std::rewind(out);
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    std::fclose(out);
    return {status, text};
  }

  fotello::test::TempDir home_;
  // Declared after home_, so the variable is set to an existing path and restored before the
  // folder is removed.
  fotello::test::ScopedEnv env_{"FOTELLO_HOME", home_.path()};
  Source source_;
};

}  // namespace

TEST_F(WantedCommandTest, ListsWhatTheSavedSelectionPulls) {
  Result r = show(false);
  EXPECT_EQ(r.status, 0);
  // With no saved record for this uuid the peer is not automatic: nothing is listed and the
  // catalog is never requested. The escape byte in the name is printed as '?'.
  EXPECT_EQ(r.output, "Kitchen?[2J (" + kKitchen + ") is not an automatic peer: nothing would be pulled\n");
  EXPECT_TRUE(source_.albumDataAskedOf.empty());

  fotello::SyncComputerRecord record;
  record.setUuid(kKitchen);
  // Selection 1 means checked albums only, here album 5; the saved record is found by uuid under
  // FOTELLO_HOME.
  record.setAutoImportSelectionIndex(1);
  record.setCheckedAlbumIPhotoIds({5});
  ASSERT_TRUE(record.saveToFile());
  r = show(false);
  EXPECT_EQ(r.status, 0);
  // One line per photo: date, original digest, key and caption.
  EXPECT_EQ(r.output, "Kitchen?[2J (" + kKitchen + "): selection 1 (checked albums only), albums 5\n"
                      "1 photo would be pulled\n"
                      "  2001-01-01T00:05:00Z  " + digest('b') + "  2  caption\n");
  EXPECT_EQ(source_.albumDataAskedOf, std::vector<std::string>{kKitchen});

  record.setAutoImportSelectionIndex(0);
  ASSERT_TRUE(record.saveToFile());
  r = show(true);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "{\"uuid\":\"" + kKitchen + "\",\"computerName\":\"Kitchen\\u001b[2J\",\"automatic\":true,"
                      "\"selection\":0,\"albums\":[5],\"photos\":[\n"
                      "{\"key\":\"1\",\"originalSHA1\":\"" + digest('a') + "\",\"modifiedSHA1\":null,"
                      "\"dateTaken\":\"2001-01-01T00:01:40Z\",\"caption\":\"caption\",\"rollId\":7},\n"
                      "{\"key\":\"2\",\"originalSHA1\":\"" + digest('b') + "\",\"modifiedSHA1\":null,"
                      "\"dateTaken\":\"2001-01-01T00:05:00Z\",\"caption\":\"caption\",\"rollId\":7}]}\n");
}

TEST_F(WantedCommandTest, FailsWhenThePeerOrItsCatalogCannotBeRead) {
  // A status that cannot be read fails the command with status 1.
  source_.statusFails = true;
  EXPECT_EQ(show(false).status, 1);
  source_.statusFails = false;
  fotello::SyncComputerRecord record;
  record.setUuid(kKitchen);
  ASSERT_TRUE(record.saveToFile());
  // A saved record lets the command reach the catalog request, which returns null here and fails
  // with status 1.
  source_.albumData = nullptr;
  EXPECT_EQ(show(true).status, 1);
}

TEST_F(WantedCommandTest, TheCommandLineNeedsAnAddressAndAConfiguration) {
  // No port, an empty host or port, a port above 65535 and a port that is not a number are all
  // usage errors with status 2.
  for (const char* address : {"nohost", "10.0.0.7:", ":17600", "10.0.0.7:70000", "10.0.0.7:x"}) {
    fotello::test::ChildProcess child({fotello::test::programPath("fotelloctl"), "wanted", address},
                                      {{"FOTELLO_HOME", home_.path()}});
    EXPECT_EQ(child.wait(10s), 2) << address << ": " << child.output();
  }
  // A bracketed IPv6 address is accepted; with no configuration under this home the command fails
  // with status 1 instead.
  fotello::test::ChildProcess child({fotello::test::programPath("fotelloctl"), "wanted", "[::1]:17600"},
                                    {{"FOTELLO_HOME", home_.path()}});
  EXPECT_EQ(child.wait(10s), 1);
  EXPECT_NE(child.output().find("cannot read the configuration"), std::string::npos) << child.output();
}
