/*
 * Runs RemotePhotoRetriever against a scripted HTTP server that serves a peer's full-size photos,
 * a private photo library and a RecordingApplication that records what it is asked to import. The
 * fixture is the retriever's delegate, and each callback appends an event, so a test compares the
 * sequence from "retrieve n/total" through "import" to "finish", "abort" or "fail". The
 * environment replaces the free-space lookup with freeBytes_ and sleeping with a record in
 * sleeps_, so retry waits cost no time and can be checked. import() builds and starts one
 * retriever, then waits for a last event and for finished().
 */
#include "desktop/RemotePhotoRetriever.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "catalog/ReceivedDatFile.h"
#include "desktop/SyncComputer.h"
#include "loomkit/crypto/SHA1Hash.h"
#include "loomkit/shared/Format.h"
#include "platform/QtMainLoop.h"
#include "protocol/IQVAgentStatus.h"
#include "tests/desktop/SheetTesting.h"
#include "tests/protocol/PeerPhotos.h"
#include "tests/protocol/PhotolibRun.h"
#include "tests/support/FixedNetService.h"
#include "tests/support/OffscreenApplication.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using fotello::AlbumData;
using fotello::RemotePhoto;
using fotello::RemotePhotoRetriever;
using fotello::test::HeldRoute;
using fotello::test::ScriptedAnswer;
using fotello::test::waitUntil;
using loomkit::Error;
namespace fs = std::filesystem;

namespace {

const std::string kKitchen = "0B5D2F7A-1C3E-4D5F-9A8B-7C6D5E4F3A2B";

using fotello::test::relativeFilesBelow;

// The error_code keeps a missing directory from throwing, so a folder never created reads as
// empty.
std::set<std::string> entriesOf(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(entry.path().filename().string());
  return names;
}

// Adding n to both sides gives each photo a PNG of its own size, hence its own bytes and digest.
std::string png(uint32_t n) { return fotello::test::pngFile(100 + n, 50 + n); }

// An application that lists the folder it is asked to import, then removes it, or fails as a
// tool would.
class RecordingApplication final : public fotello::PhotoApplication {
 public:
  explicit RecordingApplication(std::string library) : library_(std::move(library)) {}
  // With opens set, the application reports a library other than the one it was given, and
  // openLibrary always fails, so the retriever cannot switch it back.
  std::optional<std::string> currentLibraryPath() override { return opens ? "/elsewhere" : library_; }
  std::optional<std::string> version(Error*) override { return "9.0"; }
  bool isRunning() override { return false; }
  bool quit(Error*) override { return true; }
  // Set opens to make it use another library, which it then refuses to leave.
  bool openLibrary(const std::string&, Error* error) override {
    return loomkit::setError(error, fotello::kPhotoApplicationErrorDomain, 1, "cannot open");
  }
  // The file list is taken before any failure or removal, so tests see what was handed over even
  // when the import fails.
  bool importFolder(const std::string& folder, bool removeFolder, std::vector<std::string>*, Error* error) override {
    ++imports;
    importedFolder = folder;
    files = relativeFilesBelow(folder);
    if (fails) return loomkit::setError(error, fotello::kPhotoApplicationErrorDomain, 3, "the library is locked");
    if (removeFolder) fs::remove_all(folder);
    return true;
  }

  bool fails = false;
  bool opens = false;
  int imports = 0;
  std::string importedFolder;
  std::set<std::string> files;

 private:
  std::string library_;
};

class RemotePhotoRetrieverTest : public ::testing::Test, public fotello::RemotePhotoRetrieverDelegate {
 protected:
  static void SetUpTestSuite() { fotello::test::OffscreenApplication::start(); }
  static void TearDownTestSuite() { fotello::test::OffscreenApplication::stop(); }

  // Points the config at a private library, sets a 5 GB free-space minimum and resolves the net
  // service to the scripted server's loopback port; waiting for addresses makes the peer built
  // from it reachable before a test runs.
  RemotePhotoRetrieverTest() {
    library_ = photolib_.library("Local.photolibrary");
    EXPECT_EQ(photolib_.run({"open", library_}), 0);
    config_.setIPhotoLibraryPath(library_);
    config_.setMinFreeDiskSpaceGB(5);
    service_->resolveToLoopbackPort(server_.port());
    EXPECT_TRUE(waitUntil([&] { return !service_->addresses().empty(); }));
    peer_ = fotello::SyncComputer::newWithNetService(
        service_, fotello::IQVAgentStatus(8.18e8, std::nullopt, fotello::test::digest('e'), 1, 1, kKitchen, "Kitchen", ""));
  }
  // The retriever calls back into this fixture as its delegate, so it is destroyed here, before
  // any member it could still use.
  ~RemotePhotoRetrieverTest() override { retriever_.reset(); }

  // A photo of the peer, served at its address; its digest is that of bytes unless given.
  std::shared_ptr<RemotePhoto> offer(const std::string& imagePath, const std::string& bytes, uint64_t roll = 1,
                                     std::optional<std::string> announced = std::nullopt) {
    // Announcing a digest other than that of bytes makes the served file fail its check, which the
    // wrong-digest case relies on.
    const std::string sha1 = announced.value_or(loomkit::SHA1Hash::hashData(bytes.data(), bytes.size()));
    // The counter gives each offered photo its own key and a date of 1000 + n.
    const int number = ++photoCount_;
    auto photo = std::make_shared<const fotello::Photo>(
        fotello::test::peerPhoto(std::to_string(number), sha1, imagePath, roll, 1000.0 + number, bytes.size()));
    // The server answers the full-size path of that digest with the bytes, so a photo can be
    // fetched only after offer has routed it.
    server_.handler.route(fullsize(sha1), ScriptedAnswer::answer(200, bytes, {{"Content-Type", "image/png"}}));
    return std::make_shared<RemotePhoto>(photo, nullptr);
  }
  static std::string fullsize(std::string_view sha1) { return "/photos/" + std::string(sha1) + "/fullsize"; }

  RemotePhotoRetriever::Environment environment(fotello::PhotoApplication* application = nullptr) {
    RemotePhotoRetriever::Environment env;
    env.freeBytes = [this](const std::string&, Error*) -> std::optional<uint64_t> { return freeBytes_; };
    // Recording instead of sleeping lets the backoff be checked as numbers, such as {1, 2, 4, 8,
    // 16}.
    env.sleep = [this](std::chrono::duration<double> d) { sleeps_.push_back(d.count()); };
    env.application = application;
    return env;
  }
  // Runs an import of the photos to its end; false when it did not end.
  bool import(std::vector<std::shared_ptr<RemotePhoto>> photos, RemotePhotoRetriever::Environment env,
              AlbumData::RollMap rolls = {}) {
    events_.clear();
    retriever_ = std::make_unique<RemotePhotoRetriever>(*this, config_, peer_, std::move(photos), std::move(rolls),
                                                        library_, std::move(env));
    retriever_->start();
    // Allows 60 seconds for the last event, then waits for the retriever to report it has
    // finished, so no work is still running when the test looks at files.
    return waitUntil([&] { return ended_(); }, 60s) && waitUntil([&] { return retriever_->finished(); });
  }
  bool ended_() const {
    // "finish", "abort" and any event beginning with "fail" end an import; "retrieve" and "import"
    // events come before them.
    return !events_.empty() && (events_.back() == "finish" || events_.back() == "abort" || events_.back().starts_with("fail"));
  }
  std::string incoming() const { return home_.file("Data.noindex/incoming"); }

  // RemotePhotoRetrieverDelegate
  void remotePhotoRetrieverWillRetrieve(RemotePhotoRetriever&, uint64_t n, uint64_t total) override {
    // Marks any callback that arrives off the GUI thread; the first test expects every callback on
    // that thread.
    offMainThread_ |= QThread::currentThread() != qApp->thread();
    events_.push_back(loomkit::strprintf("retrieve %llu/%llu", static_cast<unsigned long long>(n),
                                         static_cast<unsigned long long>(total)));
    if (onRetrieve_) onRetrieve_(n);
  }
  void remotePhotoRetrieverWillImport(RemotePhotoRetriever&) override { events_.push_back("import"); }
  void remotePhotoRetrieverDidFinish(RemotePhotoRetriever&) override { events_.push_back("finish"); }
  void remotePhotoRetrieverDidAbort(RemotePhotoRetriever&) override { events_.push_back("abort"); }
  void remotePhotoRetrieverDidFail(RemotePhotoRetriever&, const Error& error) override {
    offMainThread_ |= QThread::currentThread() != qApp->thread();
    failure_ = error;
    events_.push_back("fail");
  }

  fotello::test::TempDir home_;
  fotello::test::ScopedEnv env_{"FOTELLO_HOME", home_.path()};
  fotello::QtMainLoop loop_;
  fotello::test::PrivatePhotolib photolib_;
  std::string library_;
  fotello::AppConfig config_{home_.file("app_config.plist")};
  fotello::test::ScriptedServer server_;
  std::shared_ptr<fotello::test::FixedNetService> service_ = std::make_shared<fotello::test::FixedNetService>();
  std::shared_ptr<fotello::SyncComputer> peer_;
  int photoCount_ = 0;
  uint64_t freeBytes_ = 500 * fotello::PhotoDownloader::kBytesPerGB;
  std::vector<double> sleeps_;
  std::vector<std::string> events_;
  std::function<void(uint64_t)> onRetrieve_;
  Error failure_;
  bool offMainThread_ = false;
  std::unique_ptr<RemotePhotoRetriever> retriever_;
};

}  // namespace

TEST_F(RemotePhotoRetrieverTest, PhotosLandInAFolderPerRollUnderNamesOfOneComponent) {
  // Roll 2's name tries to climb out of the folder, and the roll 99 of the third photo is missing
  // from this map.
  AlbumData::RollMap rolls = {{1, fotello::test::peerRoll(1, "Trip")}, {2, fotello::test::peerRoll(2, "../../up")}};
  RecordingApplication application(library_);
  ASSERT_TRUE(import({offer("/lib/Trip/IMG_0001.JPG", png(1)), offer("/lib/Other/IMG_0001.JPG", png(2)),
                      offer("/lib/x/../../evil.png", png(3), 99), offer("/lib/a/b.png", png(4), 2)},
                     environment(&application), rolls));
  // Each photo is announced with its number and the total, and then a single import covers all
  // four.
  EXPECT_EQ(events_, (std::vector<std::string>{"retrieve 1/4", "retrieve 2/4", "retrieve 3/4", "retrieve 4/4", "import",
                                               "finish"}));
  EXPECT_FALSE(offMainThread_);
  // Two photos of one name in one roll; a roll the catalog does not know writes into the folder
  // itself; a roll's name is one component, never a way out.
  EXPECT_EQ(application.files, (std::set<std::string>{"Trip/IMG_0001.JPG", "Trip/IMG_0001_2.JPG", "evil.png", "_._.._up/b.png"}));
  // A private folder of this import in the data directory, gone afterwards.
  EXPECT_EQ(fs::path(application.importedFolder).parent_path(), fs::path(incoming()));
  EXPECT_TRUE(fs::path(application.importedFolder).filename().string().starts_with("manual-"));
  EXPECT_TRUE(entriesOf(incoming()).empty());
}

TEST_F(RemotePhotoRetrieverTest, NoPhotoTakesTheFreeSpaceBelowTheMinimum) {
  // The minimum is 5 GB; the photo has this many bytes.
  const std::string bytes = png(1);
  struct Case {
    uint64_t freeBytes;
    std::vector<std::string> events;
  };
  // With a minimum of 5,000,000,000 bytes: 4,999,999,999 fails before any request; exactly
  // 5,000,000,000 passes the first check, but the file would bring the disk below it;
  // 5,000,000,000 plus the file's size leaves exactly the minimum, so the photo imports.
  const Case cases[] = {
      // Below the minimum: nothing is requested.
      {4999999999ull, {"fail"}},
      // At the minimum the photo is requested, but its file would take the disk below it.
      {5000000000ull, {"retrieve 1/1", "fail"}},
      {5000000000ull + bytes.size(), {"retrieve 1/1", "import", "finish"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freeBytes);
    freeBytes_ = c.freeBytes;
    sleeps_.clear();
    RecordingApplication application(library_);
    ASSERT_TRUE(import({offer("/lib/IMG_0001.JPG", bytes)}, environment(&application)));
    EXPECT_EQ(events_, c.events);
    if (c.events.back() == "fail") {
      // A free-space failure carries kFreeSpaceCode in the retriever's own error domain and is
      // never retried.
      EXPECT_TRUE(failure_.is(RemotePhotoRetriever::errorDomain(), RemotePhotoRetriever::kFreeSpaceCode));
      EXPECT_EQ(failure_.description(), "Free disk space is below the minimum 5GB");
      EXPECT_EQ(application.imports, 0);
      EXPECT_TRUE(sleeps_.empty()) << "retrying cannot make space";
    }
    // Whether it fails or imports, no file is left in incoming.
    EXPECT_TRUE(entriesOf(incoming()).empty());
  }
}

TEST_F(RemotePhotoRetrieverTest, AFailingPhotoIsTriedSixTimesThenNothingIsImported) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<RemotePhoto>()> photo;
    int64_t code;
    std::string text;
    int requests;
  };
  // A wrong digest is fetched six times, a first try and five retries. A stopped peer is never
  // requested, yet the same five waits pass before kServiceGoneCode is reported.
  const Case cases[] = {
      {"wrong digest", [&] { return offer("/lib/b.png", png(2), 1, fotello::test::digest('a')); },
       RemotePhotoRetriever::kDigestMismatchCode, "", 6},
      {"peer gone", [&] { peer_->netServiceDidStop(); return offer("/lib/a.png", png(1)); },
       RemotePhotoRetriever::kServiceGoneCode, "The Fotello service went away", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sleeps_.clear();
    RecordingApplication application(library_);
    // In the peer-gone case, c.photo() stops the peer's service before the import starts.
    std::shared_ptr<RemotePhoto> photo = c.photo();
    ASSERT_TRUE(import({photo}, environment(&application)));
    EXPECT_EQ(events_, (std::vector<std::string>{"retrieve 1/1", "fail"}));
    EXPECT_TRUE(failure_.is(RemotePhotoRetriever::errorDomain(), c.code)) << failure_.description();
    if (!c.text.empty()) {
      EXPECT_EQ(failure_.description(), c.text);
    }
    // Waits double from 1 second, five of them between six attempts.
    EXPECT_EQ(sleeps_, (std::vector<double>{1, 2, 4, 8, 16}));
    EXPECT_EQ(server_.handler.requestCount(fullsize(photo->originalSHA1())), c.requests);
    EXPECT_EQ(application.imports, 0);
    EXPECT_TRUE(entriesOf(incoming()).empty());
  }
}

TEST_F(RemotePhotoRetrieverTest, CancellingLetsTheFileUnderWayFinishAndStopsBeforeTheNext) {
  std::shared_ptr<RemotePhoto> first = offer("/lib/a.png", png(1));
  std::shared_ptr<RemotePhoto> second = offer("/lib/b.png", png(2));
  // HeldRoute holds back the first photo's answer until release(), so its file is still under way
  // when abort() is called.
  HeldRoute held(server_, fullsize(first->originalSHA1()), ScriptedAnswer::answer(200, png(1)));
  RecordingApplication application(library_);
  onRetrieve_ = [&](uint64_t n) {
    if (n != 1) return;
    // The first file is under way when the user cancels.
    QTimer::singleShot(0, [&] {
      waitUntil([&] { return server_.handler.requestCount(fullsize(first->originalSHA1())) == 1; });
      retriever_->abort();
      held.release();
    });
  };
  ASSERT_TRUE(import({first, second}, environment(&application)));
  // The second photo is still announced as "retrieve 2/2", but its file is never requested and
  // nothing is imported.
  EXPECT_EQ(events_, (std::vector<std::string>{"retrieve 1/2", "retrieve 2/2", "abort"}));
  EXPECT_EQ(server_.handler.requestCount(fullsize(second->originalSHA1())), 0);
  EXPECT_EQ(application.imports, 0);
  EXPECT_TRUE(entriesOf(incoming()).empty());
}

TEST_F(RemotePhotoRetrieverTest, ImportedPhotosAreInTheLibraryAndReceived) {
  std::shared_ptr<RemotePhoto> photo = offer("/lib/IMG_0001.png", png(1));
  // With no application in the environment, the photo reaches the private library: its digest is
  // in the received list and one file is under Originals.
  ASSERT_TRUE(import({photo}, environment()));
  EXPECT_EQ(events_, (std::vector<std::string>{"retrieve 1/1", "import", "finish"})) << failure_.description();
  EXPECT_EQ(retriever_->importedCount(), 1u);
  auto received = fotello::ReceivedDatFile(library_).allSHA1s();
  ASSERT_TRUE(received);
  EXPECT_TRUE(received->count(std::string(photo->originalSHA1())));
  EXPECT_EQ(relativeFilesBelow(library_ + "/Originals").size(), 1u);
  EXPECT_TRUE(entriesOf(incoming()).empty());
}

TEST_F(RemotePhotoRetrieverTest, AFailedImportRecordsNothingAndLeavesNoFiles) {
  struct Case {
    bool importFails, otherLibrary;
    std::string error;
  };
  // The message names the failed step: the application refusing the import, or its library staying
  // elsewhere after openLibrary fails.
  const Case cases[] = {
      {true, false, "failed to import photos via AppleScript: error 3: the library is locked"},
      {false, true, "failed to launch iPhoto with library " + library_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    RecordingApplication application(library_);
    application.fails = c.importFails;
    application.opens = c.otherLibrary;
    ASSERT_TRUE(import({offer("/lib/a.png", png(1))}, environment(&application)));
    EXPECT_EQ(events_, (std::vector<std::string>{"retrieve 1/1", "import", "fail"}));
    EXPECT_TRUE(failure_.description().starts_with(c.error)) << failure_.description();
    auto received = fotello::ReceivedDatFile(library_).allSHA1s();
    // A missing received file also counts as nothing recorded.
    EXPECT_TRUE(!received || received->empty());
    EXPECT_TRUE(entriesOf(incoming()).empty());
  }
}

TEST_F(RemotePhotoRetrieverTest, LeftoversOfKilledImportsGoTheAgentsFoldersStay) {
  // A "manual-" folder left by an import that never ended is removed by the next import, while a
  // "pass-" folder must stay.
  fs::create_directories(incoming() + "/manual-old1/Trip");
  { std::ofstream(incoming() + "/manual-old1/Trip/a.png") << "x"; }
  fs::create_directories(incoming() + "/pass-abc123");
  RecordingApplication application(library_);
  ASSERT_TRUE(import({offer("/lib/a.png", png(1))}, environment(&application)));
  EXPECT_EQ(entriesOf(incoming()), (std::set<std::string>{"pass-abc123"}));
}
