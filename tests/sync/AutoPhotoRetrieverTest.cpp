/*
 * Tests AutoPhotoRetriever: it reads a peer's catalog, downloads each wanted photo into a private
 * folder under FOTELLO_HOME, checks its digest, imports the batch into a photo library, and only
 * after the import records the photos in the received file and the retrieval log. The fixture
 * serves the catalog and the photo bytes from a ScriptedServer reached through a FixedNetService
 * resolved to loopback, keeps a real library through PrivatePhotolib, and supplies free space,
 * sleeping and the clock through the retriever's Environment, so back-off waits are recorded
 * rather than slept. Tests call initialize, then pullNextItem while items remain, then
 * importItemsIntoIPhoto and cleanUp; runPass adds setAsideFailedItem the way the pull loop does,
 * and the last test drives a PullThread to see how a stop meets a retriever waiting for the main
 * loop.
 */
#include "sync/AutoPhotoRetriever.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "agent/QVServerThread.h"
#include "catalog/ReceivedDatFile.h"
#include "loomkit/crypto/SHA1Hash.h"
#include "loomkit/io/StringIO.h"
#include "loomkit/plist/DictNode.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/PollMainLoop.h"
#include "protocol/IQVData.h"
#include "sync/PhotoBackOff.h"
#include "sync/PullThread.h"
#include "tests/catalog/CatalogFixtures.h"
#include "tests/protocol/PeerPhotos.h"
#include "tests/protocol/PhotolibRun.h"
#include "tests/support/FixedNetService.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using fotello::AlbumData;
using fotello::AutoPhotoRetriever;
using fotello::AutoSyncComputer;
using fotello::Photo;
using fotello::PhotoRetrieverRequest;
using fotello::Roll;
using fotello::SavedComputer;
using fotello::test::FixedNetService;
using fotello::test::ScriptedAnswer;
using loomkit::Bytes;
using loomkit::Error;
namespace fs = std::filesystem;

namespace {

const std::string kPeerUUID = "0B5D2F7A-1C3E-4D5F-9A8B-7C6D5E4F3A2B";
constexpr int64_t kMTime = fotello::test::kPeerPhotoMTime;
using fotello::test::peerPhoto;

Roll roll(int32_t id, std::optional<std::string> name) { return fotello::test::peerRoll(id, std::move(name)); }

// A PNG the photo library takes, made distinct by its size.
std::string png(uint32_t n) { return fotello::test::pngFile(100 + n, 50 + n); }

using fotello::test::relativeFilesBelow;

// Turns each progress report into "index/total name"; offMainThread is set if any report arrives
// on a thread other than the main loop's, which the pass run on a separate thread expects to stay
// false.
struct Progress : fotello::PhotoRetrieverDelegate {
  std::vector<std::string> calls;
  std::atomic<bool> offMainThread{false};
  void autoPhotoRetrieverPulled(uint64_t index, uint64_t total, const AutoSyncComputer& computer) override {
    if (!loomkit::MainLoop::main()->isMainThread()) offMainThread = true;
    calls.push_back(loomkit::strprintf("%llu/%llu %s", static_cast<unsigned long long>(index),
                                       static_cast<unsigned long long>(total), computer.computerName().c_str()));
  }
};

// An application whose import fails as a tool would.
class FailingImport final : public fotello::PhotoApplication {
 public:
  explicit FailingImport(std::string library) : library_(std::move(library)) {}
  std::optional<std::string> currentLibraryPath() override { return library_; }
  std::optional<std::string> version(Error*) override { return "9.0"; }
  bool isRunning() override { return false; }
  bool quit(Error*) override { return true; }
  bool openLibrary(const std::string&, Error*) override { return true; }
  // Every import fails with code 3 in the photo application's error domain, so a test can check
  // the message the retriever builds around it and that nothing is recorded.
  bool importFolder(const std::string&, bool, std::vector<std::string>*, Error* error) override {
    return loomkit::setError(error, fotello::kPhotoApplicationErrorDomain, 3, "the library is locked");
  }

 private:
  std::string library_;
};

// Each test gets a fresh home, a private library, a scripted peer server whose /albumdata answer
// is rebuilt from photos_ and rolls_ on every request, and an Environment whose free-space and
// sleep calls are recorded.
class AutoPhotoRetrieverTest : public ::testing::Test {
 protected:
  // Opens the library with photolib, then turns the loop until the fixed service reports the
  // server's address, so retrievers made later find it resolved.
  AutoPhotoRetrieverTest() : home_("FOTELLO_HOME", homeDir_.path()) {
    library_ = photolib_.library("Local.photolibrary");
    EXPECT_EQ(photolib_.run({"open", library_}), 0);
    service_->resolveTo({*loomkit::ServiceAddress::fromNumericHost("127.0.0.1", static_cast<uint16_t>(server_.port()))});
    EXPECT_TRUE(loop_.runUntil([&] { return !service_->addresses().empty(); }, 5s));
    // The route runs on a connection thread for each request, so photos offered after construction
    // appear in the next initialize; photos_ is copied under the lock because the catalog takes
    // the vector by move.
    server_.handler.route("/albumdata", [this](const loomkit::ServerHTTPRequest&, int) {
      std::lock_guard lock(catalogMutex_);
      std::vector<Photo> photos = photos_;
      AlbumData catalog(std::nullopt, std::move(photos), {}, rolls_, 100.0);
      Bytes bytes = fotello::test::written([&](loomkit::BufferedOutputStream& out) { return catalog.writeToStream(out); });
      return ScriptedAnswer::answer(200, std::string(bytes.begin(), bytes.end()));
    });
  }

  // Offers a photo in the catalog and serves its bytes; returns its digest.
  std::string offer(const std::string& imagePath, const std::string& bytes, uint64_t rollId = 1,
                    uint64_t announcedSize = 0) {
    // The digest is SHA-1 of exactly the bytes served; ids count up from 1 and the fifth value
    // from 1000, so the third offer gets id "3" and 1002.0. An announcedSize of 0 gives the
    // catalog no size.
    const std::string sha1 = loomkit::SHA1Hash::hashData(bytes.data(), bytes.size());
    std::lock_guard lock(catalogMutex_);
    photos_.push_back(peerPhoto(std::to_string(photos_.size() + 1), sha1, imagePath, rollId,
                                1000.0 + static_cast<double>(photos_.size()), announcedSize));
    server_.handler.route(fullsize(sha1), ScriptedAnswer::answer(200, bytes, {{"Content-Type", "image/png"}}));
    return sha1;
  }
  // Lists a photo under the given digest, whatever its bytes, and serves bytes for it.
  void offerAs(const std::string& sha1, const std::string& imagePath, const std::string& bytes) {
    // Unlike offer, the digest is taken as given, so a test can list digests that are malformed or
    // that do not match the bytes.
    std::lock_guard lock(catalogMutex_);
    photos_.push_back(peerPhoto(std::to_string(photos_.size() + 1), sha1, imagePath, 1,
                                1000.0 + static_cast<double>(photos_.size())));
    server_.handler.route(fullsize(sha1), ScriptedAnswer::answer(200, bytes, {{"Content-Type", "image/png"}}));
  }
  void addRoll(int32_t id, std::optional<std::string> name) {
    std::lock_guard lock(catalogMutex_);
    rolls_.push_back(roll(id, std::move(name)));
  }
  // The path the retriever requests for a photo's bytes, matching how the routes are registered.
  static std::string fullsize(const std::string& sha1) { return "/photos/" + sha1 + "/fullsize"; }

  AutoPhotoRetriever::Environment environment() {
    AutoPhotoRetriever::Environment env;
    // Records every path asked about and answers freeBytes_ as it is at that moment, so a test can
    // change it between pulls.
    env.freeBytes = [this](const std::string& path, Error*) -> std::optional<uint64_t> {
      freeSpacePaths_.push_back(path);
      return freeBytes_;
    };
    // Records the wait in seconds and runs onSleep_ instead of sleeping, so back-off sequences
    // such as 1, 2, 4, 8 take no time.
    env.sleep = [this](std::chrono::duration<double> d) {
      sleeps_.push_back(d.count());
      if (onSleep_) onSleep_();
    };
    return env;
  }
  std::unique_ptr<AutoPhotoRetriever> retriever(AutoPhotoRetriever::Environment env,
                                                std::shared_ptr<loomkit::NetService> service) {
    // Every retriever reports to the same progress_, so its calls pile up across retrievers within
    // one test; a null service models a peer that cannot be reached.
    PhotoRetrieverRequest request{library_, nullptr, AutoSyncComputer(kPeerUUID, "Kitchen", std::move(service)),
                                  SavedComputer(kPeerUUID, 0, {}), nullptr, &progress_};
    return std::make_unique<AutoPhotoRetriever>(request, std::move(env));
  }
  std::unique_ptr<AutoPhotoRetriever> retriever() { return retriever(environment(), service_); }

  std::vector<std::string> retrievalLogLines() const {
    std::vector<std::string> lines;
    // A missing log file reads as no lines.
    std::ifstream in(fotello::RetrievalLog::defaultPath());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::unordered_set<std::string> received() const {
    // A library with no received file yet counts as having received nothing.
    return fotello::ReceivedDatFile(library_).allSHA1s().value_or(std::unordered_set<std::string>{});
  }
  // The photos in the local library's originals.
  std::set<std::string> libraryOriginals() const { return relativeFilesBelow(library_ + "/Originals"); }

  // Declared first, so FOTELLO_HOME points at the temporary home before the library, the server
  // and the retrievers are made, and stays set until after they are destroyed.
  fotello::test::TempDir homeDir_;
  fotello::test::ScopedEnv home_;
  loomkit::PollMainLoop loop_;
  struct Installed {
    // Declared after loop_, so the main loop pointer is cleared before loop_ itself is destroyed.
    explicit Installed(loomkit::MainLoop& loop) { loomkit::MainLoop::setMain(&loop); }
    ~Installed() { loomkit::MainLoop::setMain(nullptr); }
  } installed_{loop_};
  fotello::test::PrivatePhotolib photolib_;
  std::string library_;
  fotello::test::ScriptedServer server_;
  std::shared_ptr<FixedNetService> service_ = std::make_shared<FixedNetService>();
  std::mutex catalogMutex_;
  std::vector<Photo> photos_;  // guarded by catalogMutex_
  std::vector<Roll> rolls_;    // guarded by catalogMutex_
  Progress progress_;
  // Ample by default, so the free-space check passes unless a test lowers it.
  uint64_t freeBytes_ = 500 * AutoPhotoRetriever::kBytesPerGB;
  std::vector<std::string> freeSpacePaths_;
  std::vector<double> sleeps_;
  std::function<void()> onSleep_;
};

// Runs a whole pass as the pull loop does, setting aside the photos that fail alone; the
// reported failures go to *reported.
bool runPass(AutoPhotoRetriever& r, std::vector<std::string>* reported, Error* error) {
  // A failed initialize ends the pass with its error, without cleanUp.
  if (!r.initialize(error)) return false;
  while (r.hasRemainingItems()) {
    Error failure;
    if (r.pullNextItem(&failure)) continue;
    bool first = false;
    // False means the failure is not the photo's own, such as a refusing peer or a full disk, so
    // the pass stops with it; otherwise the photo is set aside, and only its first failure in a
    // row is reported.
    if (!r.setAsideFailedItem(failure, &first)) return loomkit::passError(error, failure);
    if (first && reported) reported->push_back(failure.description());
  }
  Error importError;
  // An import failure is reported but the pass still counts as run; cleanUp follows the import
  // either way.
  if (!r.importItemsIntoIPhoto(&importError) && reported) reported->push_back(importError.description());
  r.cleanUp();
  return true;
}

// Initialize removes the pass folder of an earlier agent and makes a new one with mode 0700 under
// an incoming folder that is also 0700; with nothing wanted, the import adds and records nothing.
TEST_F(AutoPhotoRetrieverTest, NothingWantedMakesAPrivateFolderAndImportsNothing) {
  // A pass of an agent that was killed left its partial download behind.
  const std::string stale = homeDir_.path() + "/Data.noindex/incoming/pass-OLD123";
  fs::create_directories(stale);
  fotello::test::writeFile(stale + "/half.jpg", "half");
  auto r = retriever();
  Error error;
  ASSERT_TRUE(r->initialize(&error)) << error.text();
  EXPECT_FALSE(r->hasRemainingItems());
  EXPECT_EQ(r->wantedCount(), 0u);

  const std::string root = homeDir_.path() + "/Data.noindex/incoming";
  EXPECT_EQ(fs::path(r->tempDir()).parent_path().string(), root);
  struct stat st;
  ASSERT_EQ(::stat(r->tempDir().c_str(), &st), 0);
  // Only the owner may read, write or enter it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(stale));

  EXPECT_TRUE(r->importItemsIntoIPhoto(&error));
  EXPECT_EQ(r->itemsImportedCount(), 0u);
  EXPECT_TRUE(libraryOriginals().empty());
  EXPECT_TRUE(retrievalLogLines().empty());

  // A folder of someone else's beside ours stays; only our own goes.
  const std::string other = root + "/manual-1";
  // Made after initialize, beside the retriever's folder: cleanUp removes only its own folder.
  fs::create_directory(other);
  r->cleanUp();
  EXPECT_FALSE(fs::exists(r->tempDir()));
  EXPECT_TRUE(fs::exists(other));
}

// The pull runs on its own thread while this thread turns loop_, because the retriever's progress
// reports must reach the main loop; a report made off it would set offMainThread.
TEST_F(AutoPhotoRetrieverTest, PassOnThePullThreadStoresByRollImportsAndRecords) {
  addRoll(1, "Summer");
  const std::string a = offer("/peer/Originals/Summer/IMG.PNG", png(1), 1);
  const std::string b = offer("/peer/Originals/Other/IMG.PNG", png(2), 1);
  const std::string c = offer("/peer/Originals/x/solo.png", png(3), 99);  // unknown roll

  auto r = retriever();
  std::set<std::string> files;
  std::vector<std::string> logBeforeImport;
  std::unordered_set<std::string> receivedBeforeImport;
  struct stat solo {};
  Error error;
  bool ok = false;
  std::atomic<bool> done{false};
  std::thread pull([&] {
    r->setMinFreeDiskSpaceGB(10);
    ok = r->initialize(&error);
    while (ok && r->hasRemainingItems()) ok = r->pullNextItem(&error);
    if (ok) {
      files = relativeFilesBelow(r->tempDir());
      ::stat((r->tempDir() + "/solo.png").c_str(), &solo);
      logBeforeImport = retrievalLogLines();
      receivedBeforeImport = received();
      ok = r->importItemsIntoIPhoto(&error);
    }
    done = true;
  });
  ASSERT_TRUE(loop_.runUntil([&] { return done.load(); }, 60s));
  pull.join();
  ASSERT_TRUE(ok) << error.text();

  // Both roll-1 photos go into the folder named after roll 1, "Summer", whatever their peer
  // folders, and the second IMG.PNG is numbered IMG_2.PNG; roll 99 has no entry, so solo.png sits
  // at the top level.
  EXPECT_EQ(files, (std::set<std::string>{"Summer/IMG.PNG", "Summer/IMG_2.PNG", "solo.png"}));
  EXPECT_EQ(r->pulledPhotosCount(), 3u);
  // A zero-based index and one report per photo.
  EXPECT_EQ(progress_.calls, (std::vector<std::string>{"0/3 Kitchen", "1/3 Kitchen", "2/3 Kitchen"}));
  EXPECT_FALSE(progress_.offMainThread);
  // The downloaded file carries the peer photo's time, kMTime.
  EXPECT_EQ(solo.st_mtime, kMTime);
  EXPECT_FALSE(fs::exists(r->tempDir())) << "the import moved the downloads and removed the folder";
  // One free-space query per photo, each for the download folder.
  EXPECT_EQ(freeSpacePaths_, std::vector<std::string>(3, r->tempDir()));
  EXPECT_TRUE(sleeps_.empty());

  // Taken before the import: the log and the received file are written only by the import.
  EXPECT_TRUE(logBeforeImport.empty());
  EXPECT_TRUE(receivedBeforeImport.empty());
  EXPECT_EQ(r->itemsImportedCount(), 3u);
  EXPECT_EQ(libraryOriginals().size(), 3u);
  EXPECT_EQ(received(), (std::unordered_set<std::string>{a, b, c}));
  std::vector<std::string> lines = retrievalLogLines();
  ASSERT_EQ(lines.size(), 3u);
  std::multiset<std::string> tails;
  // Compares each line from " retrieved " on, in any order, so whatever the line begins with is
  // ignored.
  for (const std::string& line : lines) tails.insert(line.substr(line.find(" retrieved ")));
  EXPECT_EQ(tails, (std::multiset<std::string>{" retrieved Kitchen:/peer/Originals/Summer/IMG.PNG",
                                               " retrieved Kitchen:/peer/Originals/Other/IMG.PNG",
                                               " retrieved Kitchen:/peer/Originals/x/solo.png"}));

  r->cleanUp();
  EXPECT_FALSE(fs::exists(r->tempDir()));

  // What was received is not wanted again.
  auto again = retriever();
  ASSERT_TRUE(again->initialize(&error)) << error.text();
  EXPECT_FALSE(again->hasRemainingItems());
}

TEST_F(AutoPhotoRetrieverTest, HostileNamesStayInsideTheDownloadFolder) {
  struct Case {
    std::optional<std::string> rollName;
    std::string imagePath;
  };
  // Each case gets a roll of its own, with a roll name and an image path that try to climb out,
  // point elsewhere, be empty, or hold control characters or a line feed; photo i lies in roll i +
  // 1.
  const std::vector<Case> cases = {
      {"../x", "/peer/../x"},   {"/etc/y", "/etc/y"},      {"", "/peer/"},         {std::nullopt, "/peer/.."},
      {"..", "/peer/\x01.png"}, {".", "/peer/a\\..\\b"},   {"a/../../z", "/peer/."}, {"ok\nroll", "relative"}, {"fine", ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    addRoll(static_cast<int32_t>(i + 1), cases[i].rollName);
    offer(cases[i].imagePath, png(static_cast<uint32_t>(i)), i + 1);
  }
  auto r = retriever();
  Error error;
  ASSERT_TRUE(r->initialize(&error)) << error.text();
  while (r->hasRemainingItems()) ASSERT_TRUE(r->pullNextItem(&error)) << error.text();

  const std::string root = homeDir_.path() + "/Data.noindex/incoming";
  // One file per case in the folder, and the same count in all of incoming, so no file landed
  // beside the folder.
  EXPECT_EQ(relativeFilesBelow(r->tempDir()).size(), cases.size());
  EXPECT_EQ(relativeFilesBelow(root).size(), cases.size());  // nothing landed beside the folder
  for (const auto& [path, photo] : r->pulledPhotosByPath()) {
    const std::string relative = fs::relative(path, r->tempDir()).string();
    const fs::path parts(relative);
    // At most a roll folder and a file name.
    EXPECT_LE(std::distance(parts.begin(), parts.end()), 2) << relative;
    for (const fs::path& part : parts) EXPECT_TRUE(part != ".." && part != "." && !part.empty()) << relative;
    // weakly_canonical resolves any .. and any symbolic links that exist, so this checks where the
    // file really is.
    EXPECT_EQ(fs::weakly_canonical(path).string().rfind(r->tempDir() + "/", 0), 0u) << path;
    const std::string name = fs::path(path).filename().string();
    EXPECT_NE(name[0], '.') << name;
    for (char ch : relative) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << relative;
  }
  EXPECT_FALSE(fs::exists(homeDir_.path() + "/Data.noindex/x"));
  EXPECT_FALSE(fs::exists(homeDir_.path() + "/z"));
}

TEST_F(AutoPhotoRetrieverTest, FreeSpaceBelowTheMinimumFailsAtOnce) {
  const std::string sha1 = offer("/peer/a.png", png(1));
  auto r = retriever();
  Error error;
  ASSERT_TRUE(r->initialize(&error));
  r->setMinFreeDiskSpaceGB(10);

  // Below the minimum before the download: the call fails without a request and without a back-off
  // wait.
  freeBytes_ = 9900000000ULL;
  EXPECT_FALSE(r->pullNextItem(&error));
  EXPECT_TRUE(error.is(AutoPhotoRetriever::errorDomain(), AutoPhotoRetriever::kFreeSpaceCode));
  EXPECT_EQ(error.description(), "Free disk space is below the minimum 10GB");
  EXPECT_EQ(server_.handler.requestCount(fullsize(sha1)), 0);
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_EQ(r->pulledPhotosCount(), 0u);

  // A file may not take the space below the minimum either: it stops at once and is removed.
  freeBytes_ = 10 * AutoPhotoRetriever::kBytesPerGB + png(1).size() - 1;
  // The minimum plus the file's size, minus one byte: the photo is fetched once, but keeping it
  // would leave one byte less than the minimum, so it is removed and the call fails; one byte more
  // passes, so the limit is inclusive.
  EXPECT_FALSE(r->pullNextItem(&error));
  EXPECT_EQ(error.description(), "Free disk space is below the minimum 10GB");
  EXPECT_EQ(server_.handler.requestCount(fullsize(sha1)), 1);
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_TRUE(relativeFilesBelow(r->tempDir()).empty());

  freeBytes_ += 1;  // just enough
  EXPECT_TRUE(r->pullNextItem(&error)) << error.text();
  // Three calls, three queries: each pull asks for the free space once.
  EXPECT_EQ(freeSpacePaths_, std::vector<std::string>(3, r->tempDir()));
}

TEST_F(AutoPhotoRetrieverTest, TheFileSystemOfTheDownloadFolderIsAskedByDefault) {
  offer("/peer/a.png", png(1));
  AutoPhotoRetriever::Environment env = environment();
  // With no freeBytes function, the retriever asks the real file system that holds the download
  // folder.
  env.freeBytes = nullptr;
  auto r = retriever(std::move(env), service_);
  Error error;
  ASSERT_TRUE(r->initialize(&error));
  r->setMinFreeDiskSpaceGB(1000000000);  // no disk has an exabyte free
  EXPECT_FALSE(r->pullNextItem(&error));
  EXPECT_EQ(error.description(), "Free disk space is below the minimum 1000000000GB");
  r->setMinFreeDiskSpaceGB(UINT64_MAX / 1000);  // would wrap around if multiplied out
  EXPECT_FALSE(r->pullNextItem(&error));
  EXPECT_TRUE(error.is(AutoPhotoRetriever::errorDomain(), AutoPhotoRetriever::kFreeSpaceCode));
  // A minimum of zero lets the pull go on.
  r->setMinFreeDiskSpaceGB(0);
  EXPECT_TRUE(r->pullNextItem(&error)) << error.text();
}

TEST_F(AutoPhotoRetrieverTest, FailedAttemptsBackOffAndLeaveNoFile) {
  const std::string bytes = png(7);
  const std::string sha1 = offer("/peer/Roll/a.png", bytes);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n";
  struct Case {
    const char* name;
    std::function<ScriptedAnswer()> failure;
    bool resendsOnce = false;
  };
  // Each case fails the first three requests its own way, then serves the right bytes: a 503
  // status, a body cut in half before the server closes, a reset connection, and a full answer
  // with another photo's bytes.
  const std::vector<Case> cases = {
      {"status 503", [] { return ScriptedAnswer::answer(503, "busy", {{"Content-Type", "text/plain"}}); }},
      {"body cut off", [&] { return ScriptedAnswer::raw(head + bytes.substr(0, bytes.size() / 2), true); }},
      {"reset", [] { return ScriptedAnswer::reset(); }, true},
      {"other bytes", [] { return ScriptedAnswer::answer(200, png(8)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sleeps_.clear();
    // Shared with the route, which stays registered in the handler after this iteration; the
    // fourth request gets the real bytes.
    auto requests = std::make_shared<std::atomic<int>>(0);
    server_.handler.route(fullsize(sha1), [&, requests](const loomkit::ServerHTTPRequest&, int) {
      return ++*requests <= 3 ? c.failure() : ScriptedAnswer::answer(200, bytes);
    });
    auto r = retriever();
    std::vector<size_t> filesWhileWaiting;
    // Counts the files in the download folder at each wait, so a failed attempt must not leave a
    // partial file behind.
    onSleep_ = [&] { filesWhileWaiting.push_back(relativeFilesBelow(r->tempDir()).size()); };
    Error error;
    ASSERT_TRUE(r->initialize(&error));
    ASSERT_TRUE(r->pullNextItem(&error)) << error.text();
    EXPECT_EQ(requests->load(), 4);
    if (c.resendsOnce) {
      // The client itself sends a request once more when a kept-alive connection was reset
      // before any answer, so the retriever may see one failure fewer.
      EXPECT_EQ(sleeps_, (std::vector<double>{1, 2}));
    } else {
      // Three failures give three waits, doubling from 1 s.
      EXPECT_EQ(sleeps_, (std::vector<double>{1, 2, 4}));
    }
    EXPECT_EQ(filesWhileWaiting, std::vector<size_t>(sleeps_.size(), 0));
    // The photo keeps the file name of its peer path, a.png.
    EXPECT_EQ(relativeFilesBelow(r->tempDir()), std::set<std::string>{"a.png"});
    EXPECT_EQ(*loomkit::SHA1Hash::hashFile(r->tempDir() + "/a.png"), sha1);
    onSleep_ = nullptr;
    r->cleanUp();
  }
}

TEST_F(AutoPhotoRetrieverTest, FiveFailuresEndThePhotoAndNothingIsImported) {
  const std::string sha1 = offer("/peer/a.png", png(1), 1, png(1).size());
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    std::string domain;
    int64_t code;
  };
  // Each answer fails every attempt; the catalog announces the size of png(1), so a body 1 MiB
  // longer fails as a digest mismatch, as other bytes do.
  const std::vector<Case> cases = {
      {"status", ScriptedAnswer::answer(500, "oops"), "HTTPErrorDomain", 500},
      {"digest", ScriptedAnswer::answer(200, png(2)), std::string(AutoPhotoRetriever::errorDomain()),
       AutoPhotoRetriever::kDigestMismatchCode},
      {"longer than announced", ScriptedAnswer::answer(200, png(1) + std::string(1 << 20, 'x')),
       std::string(AutoPhotoRetriever::errorDomain()), AutoPhotoRetriever::kDigestMismatchCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sleeps_.clear();
    server_.handler.route(fullsize(sha1), c.answer);
    auto r = retriever();
    Error error;
    ASSERT_TRUE(r->initialize(&error));
    EXPECT_FALSE(r->pullNextItem(&error));
    EXPECT_TRUE(error.is(c.domain, c.code)) << error.text();
    // Five attempts with four waits between them, 1, 2, 4 and 8 s, after which the last attempt's
    // error is returned.
    EXPECT_EQ(sleeps_, (std::vector<double>{1, 2, 4, 8}));
    EXPECT_EQ(r->pulledPhotosCount(), 0u);
    // The failed photo stays queued; setting it aside is left to the caller.
    EXPECT_TRUE(r->hasRemainingItems());
    EXPECT_TRUE(relativeFilesBelow(r->tempDir()).empty());
    EXPECT_TRUE(r->importItemsIntoIPhoto(&error));
    EXPECT_EQ(r->itemsImportedCount(), 0u);
    r->cleanUp();
  }
  EXPECT_TRUE(libraryOriginals().empty());
  EXPECT_TRUE(received().empty());
  EXPECT_TRUE(retrievalLogLines().empty());
}

TEST_F(AutoPhotoRetrieverTest, AJpegCountsByItsImageDataDigest) {
  // Metadata in front of the scan: the photo digest leaves it out, the plain digest does not.
  std::string jpeg = "\xFF\xD8\xFF\xE1";
  jpeg += std::string("\x00\x06", 2) + "meta";
  jpeg += "\xFF\xDA";
  jpeg += std::string("\x00\x04\x01\x02", 4) + "image data" + "\xFF\xD9";
  const std::string path = homeDir_.file("probe.jpg");
  fotello::test::writeFile(path, jpeg);
  // hashPhoto digests the image data only, so it differs from the whole-file digest; the route
  // serves the file under the photo digest.
  const std::string photoDigest = *loomkit::SHA1Hash::hashPhoto(path);
  ASSERT_NE(photoDigest, *loomkit::SHA1Hash::hashFile(path));
  server_.handler.route(fullsize(photoDigest), ScriptedAnswer::answer(200, jpeg));
  // The digest is taken as the bytes arrive when the catalog gives the file's size (where a JPEG
  // ends decides its digest); with no size, or one the body falls short of, the file decides.
  for (uint64_t announced : {uint64_t{0}, uint64_t{jpeg.size()}, uint64_t{jpeg.size() + 10}}) {
    SCOPED_TRACE(announced);
    {
      std::lock_guard lock(catalogMutex_);
      photos_ = {peerPhoto("1", photoDigest, "/peer/p.jpg", 1, 1000, announced)};
    }
    auto r = retriever();
    Error error;
    ASSERT_TRUE(r->initialize(&error));
    EXPECT_TRUE(r->pullNextItem(&error)) << error.text();
    // No wait in any of the three cases means the first attempt matched, so every path compared
    // the photo digest.
    EXPECT_TRUE(sleeps_.empty());
    r->cleanUp();
  }
}

TEST_F(AutoPhotoRetrieverTest, AFailedImportRecordsNothing) {
  offer("/peer/a.png", png(1));
  FailingImport application(library_);
  AutoPhotoRetriever::Environment env = environment();
  // FailingImport replaces the real application; the download itself succeeds.
  env.application = &application;
  auto r = retriever(std::move(env), service_);
  Error error;
  ASSERT_TRUE(r->initialize(&error));
  ASSERT_TRUE(r->pullNextItem(&error));
  EXPECT_FALSE(r->importItemsIntoIPhoto(&error));
  // The retriever reports the import under its own domain with code -1, followed by the tool's
  // code and text.
  EXPECT_TRUE(error.is("MutableSyncComputerControllerErrorDomain", -1));
  EXPECT_EQ(error.description(), "failed to import photos via AppleScript: error 3: the library is locked");
  EXPECT_EQ(r->itemsImportedCount(), 0u);
  EXPECT_TRUE(received().empty());
  EXPECT_TRUE(retrievalLogLines().empty());
}

// A catalog at hand, for a peer that cannot be asked.
struct FixedSource final : fotello::PeerDataSource {
  // Hands out a fixed catalog, so initialize needs no peer; every status request fails.
  std::shared_ptr<const AlbumData> catalog;
  std::shared_ptr<const AlbumData> albumDataFromRemoteComputer(const fotello::RemoteComputer&, Error*) override {
    return catalog;
  }
  std::unique_ptr<fotello::IQVAgentStatus> statusFromRemoteComputer(const fotello::RemoteComputer&,
                                                                    Error* error) override {
    loomkit::setError(error, "FixedSource", -1, "no status");
    return nullptr;
  }
};

TEST_F(AutoPhotoRetrieverTest, APeerWithoutItsServiceFailsEveryAttempt) {
  FixedSource source;
  // Forty lower-case hexadecimal digits make the digest well formed, so the photo is wanted.
  source.catalog = std::make_shared<AlbumData>(
      std::nullopt, std::vector<Photo>{peerPhoto("1", std::string(40, 'a'), "/peer/a.png", 1, 1000)},
      std::vector<fotello::Album>{}, std::vector<Roll>{}, 100.0);
  AutoPhotoRetriever::Environment env = environment();
  env.source = &source;
  // No service: every attempt fails with kServiceGoneCode, and the usual four waits come before
  // the failure is returned.
  auto r = retriever(std::move(env), nullptr);
  Error error;
  ASSERT_TRUE(r->initialize(&error)) << error.text();
  ASSERT_TRUE(r->hasRemainingItems());
  EXPECT_FALSE(r->pullNextItem(&error));
  EXPECT_TRUE(error.is(AutoPhotoRetriever::errorDomain(), AutoPhotoRetriever::kServiceGoneCode));
  EXPECT_EQ(error.description(), "The Fotello service went away");
  EXPECT_EQ(sleeps_, (std::vector<double>{1, 2, 4, 8}));
}

struct QuietServerDelegate final : fotello::QVServerThreadDelegate {
  // Ignores every server event; the test needs only the server's answers.
  void serverThreadDidBindAndListen(uint16_t) override {}
  void serverThreadWillProcessConnection(fotello::QVServerThread&) override {}
  void serverThreadDidProcessConnection(fotello::QVServerThread&) override {}
  void serverThreadLocalPasswordError(const Error&) override {}
};

TEST_F(AutoPhotoRetrieverTest, PullsFromTheAgentsOwnServer) {
  // The peer: real files in a folder, cataloged with their digests, served by the agent's server.
  fotello::test::TempDir peerDir;
  std::vector<Photo> photos;
  std::set<std::string> peerDigests;
  for (int i = 0; i < 3; ++i) {
    const std::string path = peerDir.file(loomkit::strprintf("shot%d.png", i));
    fotello::test::writeFile(path, png(static_cast<uint32_t>(20 + i)));
    Photo photo(std::to_string(i + 1));
    photo.setString(path, "ImagePath");
    photo.setReal(1000.0 + i, "DateAsTimerInterval");
    // updateSHA1s computes the digests from the file at ImagePath; the photos the library takes
    // must give them back.
    ASSERT_TRUE(photo.updateSHA1s());
    peerDigests.insert(std::string(*photo.originalSHA1()));
    photos.push_back(std::move(photo));
  }
  QuietServerDelegate delegate;
  // Port 0 lets the system pick a free loopback port, read back through port().
  fotello::QVServerThread agent(0, INADDR_LOOPBACK);
  agent.setDelegate(&delegate);
  agent.start();
  agent.setLocalAlbumData(std::make_shared<AlbumData>(peerDir.path(), std::move(photos), std::vector<fotello::Album>{},
                                                      std::vector<Roll>{}, 100.0));
  auto service = std::make_shared<FixedNetService>();
  // Points the retriever at the agent's server instead of the scripted one.
  service->resolveTo({*loomkit::ServiceAddress::fromNumericHost("127.0.0.1", static_cast<uint16_t>(agent.port()))});
  ASSERT_TRUE(loop_.runUntil([&] { return !service->addresses().empty(); }, 5s));

  auto r = retriever(environment(), service);
  Error error;
  bool ok = false;
  std::atomic<bool> done{false};
  std::thread pull([&] {
    ok = r->initialize(&error);
    while (ok && r->hasRemainingItems()) ok = r->pullNextItem(&error);
    if (ok) ok = r->importItemsIntoIPhoto(&error);
    done = true;
  });
  ASSERT_TRUE(loop_.runUntil([&] { return done.load(); }, 60s));
  pull.join();
  ASSERT_TRUE(ok) << error.text();
  r->cleanUp();
  agent.stop();

  std::set<std::string> importedDigests;
  for (const std::string& name : libraryOriginals()) {
    // The photo digest of each imported original must match one of the peer's digests.
    importedDigests.insert(*loomkit::SHA1Hash::hashPhoto(library_ + "/Originals/" + name));
  }
  EXPECT_EQ(importedDigests, peerDigests);
  EXPECT_EQ(retrievalLogLines().size(), 3u);
  EXPECT_EQ(received().size(), 3u);
}

TEST(AutoPhotoRetrieverNames, UniquePathsNumberBeforeTheExtension) {
  fotello::test::TempDir dir;
  auto taken = [&](const std::string& name) { fotello::test::writeFile(dir.file(name), "x"); };
  taken("IMG.JPG");
  taken("IMG_2.JPG");
  taken("README");
  taken("x.tar.gz");
  taken("odd.jp-g");
  // A taken name gets _2, or the next free number, before its last extension: IMG.JPG and
  // IMG_2.JPG are taken, so IMG_3.JPG; a name with no extension, or whose part after the last dot
  // holds a hyphen, is numbered at its end; x.tar.gz splits at the last dot; a free name stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"IMG.JPG", "IMG_3.JPG"}, {"README", "README_2"},         {"x.tar.gz", "x.tar_2.gz"},
      {"odd.jp-g", "odd.jp-g_2"}, {"new.png", "new.png"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(AutoPhotoRetriever::uniquePath(dir.file(name)), dir.file(expected)) << name;
  }
}

}  // namespace

TEST_F(AutoPhotoRetrieverTest, DigestsThatAreNotDigestTextsNeverBecomeRequestsOrNames) {
  const std::string outside = homeDir_.path() + "/outside";
  // Eight digests that are not 40 lower-case hexadecimal digits: paths that climb out or are
  // absolute, upper case, wrong lengths, a letter that is not hexadecimal, a line feed and a NUL.
  const std::vector<std::string> hostile = {
      "../../../../" + outside.substr(1),
      "/" + outside.substr(1) + "/abs",
      std::string(40, 'A'),                                // upper case
      std::string(39, 'a'),                                // too short
      std::string(41, 'a'),                                // too long
      std::string(39, 'a') + "g",                          // not hexadecimal
      std::string(20, 'a') + "\n" + std::string(19, 'a'),  // a line feed
      std::string(39, 'a') + '\0',
  };
  for (const std::string& sha1 : hostile) offerAs(sha1, "", png(9));
  // The one valid photo, with an empty image path.
  const std::string good = offer("", png(1));
  fotello::test::LogCapture log(loomkit::Log::kError);
  auto r = retriever();
  Error error;
  ASSERT_TRUE(r->initialize(&error)) << error.text();
  EXPECT_EQ(r->wantedCount(), 1u);
  // One error line covers all of them, plus a summary with the count.
  EXPECT_EQ(log.count("of Kitchen with a malformed digest"), 1u);
  EXPECT_TRUE(log.contains("dropped 8 photos of Kitchen"));
  while (r->hasRemainingItems()) ASSERT_TRUE(r->pullNextItem(&error)) << error.text();
  // Named after its digest, with the extension of its type, so that photolib takes it.
  EXPECT_EQ(relativeFilesBelow(r->tempDir()), std::set<std::string>{good + ".png"});
  ASSERT_TRUE(r->importItemsIntoIPhoto(&error)) << error.text();
  EXPECT_EQ(r->itemsImportedCount(), 1u);
  EXPECT_EQ(libraryOriginals().size(), 1u);
  EXPECT_EQ(received(), std::unordered_set<std::string>{good});
  // No request was made for any malformed digest, and nothing appeared outside the download
  // folder.
  for (const std::string& sha1 : hostile) EXPECT_EQ(server_.handler.requestCount(fullsize(sha1)), 0) << sha1;
  EXPECT_FALSE(fs::exists(outside));
}

TEST_F(AutoPhotoRetrieverTest, APhotoThatNeverArrivesWaitsAndTheNewerOnesComeFirst) {
  const std::string gone = offer("/peer/gone.png", png(1));
  const std::string wrong = offer("/peer/wrong.png", png(2));
  const std::string fine = offer("/peer/fine.png", png(3));
  server_.handler.route(fullsize(gone), ScriptedAnswer::answer(404, "Image file not found"));
  server_.handler.route(fullsize(wrong), ScriptedAnswer::answer(200, png(4)));
  // A fixed clock the test moves by hand.
  std::time_t now = 1800000000;
  auto env = [&] {
    AutoPhotoRetriever::Environment e = environment();
    // Captures now by reference, so moving now moves the clock of every retriever made through
    // env.
    e.now = [&now] { return now; };
    return e;
  };

  std::vector<std::string> reported;
  Error error;
  auto first = retriever(env(), service_);
  ASSERT_TRUE(runPass(*first, &reported, &error)) << error.text();
  EXPECT_EQ(received(), std::unordered_set<std::string>{fine});
  // gone is reported as its HTTP error, wrong as a digest mismatch that names the URL and both
  // digests; only fine is received.
  EXPECT_EQ(reported, (std::vector<std::string>{"HTTP error 404", "wrong.png from http://127.0.0.1:" +
                                                                       std::to_string(server_.port()) + "/photos/" +
                                                                       wrong + "/fullsize has the digest " +
                                                                       loomkit::SHA1Hash::hashData(png(4).data(), png(4).size()) +
                                                                       " instead of " + wrong}));
  // The retry time lies one first delay after now.
  EXPECT_EQ(first->nextRetryTime(), now + fotello::PhotoBackOff::kFirstDelaySeconds);

  // The back-offs outlive the retriever (and the agent): until they end, nothing is asked again.
  const int goneRequests = server_.handler.requestCount(fullsize(gone));
  auto waiting = retriever(env(), service_);
  ASSERT_TRUE(waiting->initialize(&error)) << error.text();
  // The back-offs were saved with the library, so a new retriever at the same time wants nothing.
  EXPECT_EQ(waiting->wantedCount(), 0u);
  EXPECT_EQ(waiting->nextRetryTime(), now + fotello::PhotoBackOff::kFirstDelaySeconds);
  waiting->cleanUp();

  // Once they end, each is tried again; a second failure in a row is not reported again and
  // waits twice as long; a photo that arrives is forgotten.
  now += fotello::PhotoBackOff::kFirstDelaySeconds;
  // wrong now serves its true bytes, so this pass receives it and its back-off is dropped.
  server_.handler.route(fullsize(wrong), ScriptedAnswer::answer(200, png(2)));
  reported.clear();
  auto again = retriever(env(), service_);
  ASSERT_TRUE(runPass(*again, &reported, &error)) << error.text();
  EXPECT_GT(server_.handler.requestCount(fullsize(gone)), goneRequests);
  EXPECT_TRUE(reported.empty()) << reported.front();
  EXPECT_EQ(received(), (std::unordered_set<std::string>{fine, wrong}));
  // gone failed again, so its wait doubles to two first delays from the new now.
  EXPECT_EQ(again->nextRetryTime(), now + 2 * fotello::PhotoBackOff::kFirstDelaySeconds);
  fotello::PhotoBackOff saved(fotello::PhotoBackOff::pathForIPhotoLibraryPath(library_));
  ASSERT_TRUE(saved.load(now));
  // Only gone is left among the saved back-offs.
  EXPECT_EQ(saved.size(), 1u);
  EXPECT_TRUE(saved.waitingUntil(gone, now));
}

TEST_F(AutoPhotoRetrieverTest, OnlyPhotosTheLibraryTookAreRecordedAsReceived) {
  // A name photolib does not know, and bytes that are not what the name says: the download is
  // fine, but the library does not take them.
  const std::string unknown = offer("/peer/notes.xyz", png(1));
  const std::string mislabelled = offer("/peer/b.jpg", png(2));
  const std::string fine = offer("/peer/c.png", png(3));
  std::vector<std::string> reported;
  Error error;
  auto r = retriever();
  ASSERT_TRUE(runPass(*r, &reported, &error)) << error.text();
  EXPECT_EQ(r->itemsImportedCount(), 1u);
  EXPECT_EQ(received(), std::unordered_set<std::string>{fine});
  ASSERT_EQ(retrievalLogLines().size(), 1u);
  EXPECT_NE(retrievalLogLines()[0].find("Kitchen:/peer/c.png"), std::string::npos);
  // Both rejected photos come in one report, and each gets a back-off instead of being recorded as
  // received.
  EXPECT_EQ(reported, std::vector<std::string>{"photolib did not take 2 photos: b.jpg, notes.xyz"});
  EXPECT_EQ(libraryOriginals().size(), 1u);
  // Still wanted, once their back-off ends.
  fotello::PhotoBackOff saved(fotello::PhotoBackOff::pathForIPhotoLibraryPath(library_));
  // Loaded at the real time, since this test leaves the clock alone.
  ASSERT_TRUE(saved.load(std::time(nullptr)));
  EXPECT_TRUE(saved.waitingUntil(unknown, std::time(nullptr)));
  EXPECT_TRUE(saved.waitingUntil(mislabelled, std::time(nullptr)));
}

TEST_F(AutoPhotoRetrieverTest, FailuresOfThePeerItselfAreNotSetAside) {
  const std::string sha1 = offer("/peer/a.png", png(1));
  // Failures of the peer or of this machine rather than of the photo: refused access, a busy peer,
  // a gone service, a full disk and a refused connection.
  const std::vector<std::pair<const char*, Error>> cases = {
      {"access denied", Error(std::string(fotello::IQVData::httpErrorDomain()), 403, "HTTP error 403")},
      {"busy", Error(std::string(fotello::IQVData::httpErrorDomain()), 503, "HTTP error 503")},
      {"gone", Error(std::string(AutoPhotoRetriever::errorDomain()), AutoPhotoRetriever::kServiceGoneCode, "gone")},
      {"disk", Error(std::string(AutoPhotoRetriever::errorDomain()), AutoPhotoRetriever::kFreeSpaceCode, "full")},
      {"refused", Error(std::string(loomkit::kUnixErrorDomain), ECONNREFUSED, "refused")},
  };
  for (const auto& [name, failure] : cases) {
    SCOPED_TRACE(name);
    auto r = retriever();
    Error error;
    ASSERT_TRUE(r->initialize(&error)) << error.text();
    bool first = false;
    // Each is refused: setAsideFailedItem returns false, the photo stays queued and no retry time
    // is set, so runPass would stop instead of backing the photo off.
    EXPECT_FALSE(r->setAsideFailedItem(failure, &first));
    EXPECT_TRUE(r->hasRemainingItems());
    EXPECT_FALSE(r->nextRetryTime());
    r->cleanUp();
  }
}

namespace {

// The pull loop's reports, as the agent's controller hears them (main thread).
struct PullReports : fotello::PullThreadDelegate {
  // Every delegate call as one line, in arrival order; saw looks for an exact line.
  std::vector<std::string> all;
  void pullThreadWillProcessComputer(const std::string& name) override { all.push_back("will " + name); }
  void pullThreadPulled(uint64_t index, uint64_t total, const fotello::RemoteComputer& computer) override {
    all.push_back(loomkit::strprintf("pulled %llu/%llu %s", static_cast<unsigned long long>(index),
                                     static_cast<unsigned long long>(total), computer.computerName().c_str()));
  }
  void pullThreadDidProcessComputer(const std::string& name) override { all.push_back("did " + name); }
  void pullThreadComputersWereProcessed(const std::map<std::string, uint64_t>&) override { all.push_back("processed"); }
  void pullThreadAccessWasDeniedTo(const std::string& name) override { all.push_back("denied " + name); }
  void pullThreadError(const std::string& message) override { all.push_back("error " + message); }
  bool saw(const std::string& line) const { return std::find(all.begin(), all.end(), line) != all.end(); }
};

}  // namespace

// The agent stops its pull thread on the main thread, which then no longer turns its loop: a
// call of the retriever waiting for the main thread at that moment must not hold the stop up, and
// what it asked for never happens.
TEST_F(AutoPhotoRetrieverTest, StoppingThePullThreadEndsTheRetrieversWaitForTheMainThread) {
  const std::string bytes = png(1);
  const std::string sha1 = offer("/peer/a.png", bytes);
  std::atomic<bool> served{false};
  server_.handler.route(fullsize(sha1), [&served, bytes](const loomkit::ServerHTTPRequest&, int) {
    served = true;
    return ScriptedAnswer::answer(200, bytes, {{"Content-Type", "image/png"}});
  });
  struct Case {
    const char* label;
    const char* lastReport;  // the main loop stops turning once this report arrived
    std::vector<std::string> reports;
  };
  // lastReport is where this thread stops turning loop_; reports is everything that must have
  // arrived once the stop and any late calls are done.
  const Case cases[] = {
      {"the progress report is pending", "will Kitchen", {"will Kitchen"}},
      {"the import is pending", "did Kitchen", {"will Kitchen", "pulled 0/1 Kitchen", "did Kitchen"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    served = false;
    PullReports reports;
    // The pull thread builds each retriever with the fixture's Environment, so its downloads land
    // under homeDir_.
    auto pull = std::make_unique<fotello::PullThread>([this](const PhotoRetrieverRequest& request) {
      return std::make_unique<AutoPhotoRetriever>(request, environment());
    });
    pull->setDelegate(&reports);
    pull->setSavedComputerLookup([](const std::string& uuid) { return SavedComputer(uuid, 0, {}); });
    pull->setLocalAlbumData(std::make_shared<AlbumData>(library_), library_);
    pull->autoSyncComputerWasAdded(AutoSyncComputer(kPeerUUID, "Kitchen", service_));
    pull->start();
    // Turns the main loop only until lastReport; from then on nothing on this thread runs the
    // loop, as in the agent after a stop.
    ASSERT_TRUE(loop_.runUntil([&] { return reports.saw(c.lastReport); }, 30s));
    // The photo came; its report, or the import after it, now waits for the main thread.
    for (int i = 0; i < 3000 && !served; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(served);
    // After the photo's request was served, time for the retriever to reach its wait for the main
    // thread before the stop begins.
    std::this_thread::sleep_for(300ms);

    std::atomic<bool> stopped{false};
    // The stop runs on its own thread, so this one can see whether it returns within 3 s without
    // turning the loop.
    std::thread stopper([&] {
      pull.reset();
      stopped = true;
    });
    for (int i = 0; i < 300 && !stopped; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(stopped) << "the stop waited for the main thread";
    if (!stopped) loop_.runUntil([&] { return stopped.load(); }, 60s);  // lets a stuck stop end
    stopper.join();

    loop_.runUntil([] { return false; }, 100ms);  // the cancelled call, delivered late, does nothing
    EXPECT_EQ(reports.all, c.reports);
    // Nothing was imported or recorded, and the pass folder is gone.
    EXPECT_TRUE(received().empty());
    EXPECT_TRUE(retrievalLogLines().empty());
    EXPECT_TRUE(libraryOriginals().empty());
    EXPECT_TRUE(relativeFilesBelow(homeDir_.path() + "/Data.noindex/incoming").empty()) << "the downloads are removed";
  }
}
