/*
 * Drives the thumbnail loader thread against scripted HTTP peers on loopback and records what it
 * reports to its delegate. Each test writes or withholds the library's catalog file and builds a
 * Peer whose server answers thumbnail requests. It then starts the thread and feeds it the library
 * path and the selected peer, and later messages such as localAgentStatusDidChange start new
 * passes. The tests check the list order, which thumbnails are fetched, stored and reported, how
 * failures and 404 answers are retried, how switching peers or stopping interrupts work, and which
 * downloaded bytes count as thumbnails.
 */
#include "desktop/ThumbnailLoaderThread.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "catalog/AlbumData.h"
#include "catalog/ApplicationSupport.h"
#include "catalog/LibraryDataDirectory.h"
#include "catalog/SHA1DatFile.h"
#include "desktop/RemoteAlbumData.h"
#include "desktop/SyncComputer.h"
#include "desktop/SyncComputerLoaderResult.h"
#include "loomkit/io/FileSystem.h"
#include "platform/QtMainLoop.h"
#include "protocol/IQVAgentStatus.h"
#include "tests/catalog/CatalogFixtures.h"
#include "tests/desktop/SheetTesting.h"
#include "tests/support/FixedNetService.h"
#include "tests/support/OffscreenApplication.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using fotello::AlbumData;
using fotello::IQVAgentStatus;
using fotello::Photo;
using fotello::RemoteAlbumData;
using fotello::RemotePhoto;
using fotello::SyncComputer;
using fotello::SyncComputerLoaderResult;
using fotello::ThumbnailLoaderThread;
using fotello::test::digest;
using fotello::test::HeldRoute;
using fotello::test::ScriptedAnswer;
using fotello::test::ScriptedServer;
using fotello::test::waitUntil;
using loomkit::Bytes;

namespace {

// Peer identifiers. The stored-thumbnail folder removed in the failure test is derived from one of
// them.
const std::string kKitchen = "0B5D2F7A-1C3E-4D5F-9A8B-7C6D5E4F3A2B";
const std::string kOffice = "11111111-2222-4333-8444-555555555555";

// An encoded image of the given size and format ("JPEG", "PNG").
Bytes encodedImage(const char* format, int width = 24, int height = 16) {
  // Filled with a single colour. The tests compare stored files with a fresh encoding, so they
  // rely on the same arguments giving the same bytes.
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(200, 120, 40));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // A failed save only fails the expectation, and the empty bytes are still returned.
  EXPECT_TRUE(image.save(&buffer, format));
  return Bytes(bytes.begin(), bytes.end());
}
std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The route the loader requests for a photo's thumbnail. Servers are scripted and their requests
// counted by this path.
std::string thumbnailPath(char digit) { return "/photos/" + digest(digit) + "/thumbnail"; }

ScriptedAnswer jpegAnswer() {
  // The body is the same 24×16 JPEG each time, sent as a generic byte stream.
  return ScriptedAnswer::answer(200, text(encodedImage("JPEG")), {{"Content-Type", "application/octet-stream"}});
}
ScriptedAnswer textAnswer(int code, const std::string& body) {
  return ScriptedAnswer::answer(code, body, {{"Content-Type", "text/plain"}});
}

// photoTaken('b', 100) is older than photoTaken('c', 200), so a list sorted oldest first puts b
// before c.
Photo photoTaken(char digit, double dateTaken) {
  Photo photo = fotello::test::photoWith(std::string(1, digit), digest(digit), std::nullopt,
                                         "/lib/" + std::string(1, digit) + ".jpg");
  photo.setReal(dateTaken, "DateAsTimerInterval");
  return photo;
}

// Records the delegate calls (on the main thread, where the test reads them).
struct Recorder : fotello::ThumbnailLoaderThreadDelegate {
  // Also called from the loader thread: the stop test waits for this flag while the main loop is
  // idle. This is why showIgnored and showIgnoredAsked are atomic.
  bool showIgnoredPhotos() const override {
    showIgnoredAsked = true;
    return showIgnored;
  }
  void manualPhotoPlistChanged(std::vector<std::shared_ptr<RemotePhoto>> photos) override {
    // Flags any delegate call that arrives off the GUI thread, and the tests expect it to stay
    // false.
    offMainThread |= QThread::currentThread() != qApp->thread();
    lists.push_back(std::move(photos));
  }
  void manualPhotoPlistLoadDidFail(const loomkit::Error& error) override {
    offMainThread |= QThread::currentThread() != qApp->thread();
    errors.push_back(error);
  }
  void remotePhotoDidLoad(const std::shared_ptr<RemotePhoto>& photo) override {
    offMainThread |= QThread::currentThread() != qApp->thread();
    loaded.push_back(photo);
  }

  // The digests of the last list, in order.
  std::vector<std::string> lastList() const {
    // Empty until a list arrives, so comparing it with an expected list simply keeps waitUntil
    // waiting.
    std::vector<std::string> sha1s;
    if (!lists.empty()) {
      for (const auto& photo : lists.back()) sha1s.emplace_back(photo->originalSHA1());
    }
    return sha1s;
  }
  void clear() {
    lists.clear();
    errors.clear();
    loaded.clear();
  }
  std::vector<std::string> loadedSHA1s() const {
    std::vector<std::string> sha1s;
    for (const auto& photo : loaded) sha1s.emplace_back(photo->originalSHA1());
    return sha1s;
  }

  std::atomic<bool> showIgnored{false};
  // Mutable because showIgnoredPhotos is const yet records that it was asked.
  mutable std::atomic<bool> showIgnoredAsked{false};
  // Main thread only.
  bool offMainThread = false;
  std::vector<std::vector<std::shared_ptr<RemotePhoto>>> lists;
  std::vector<loomkit::Error> errors;
  std::vector<std::shared_ptr<RemotePhoto>> loaded;
};

// A peer on loopback with its catalog as the catalog loader would hand it over.
struct Peer {
  // Resolves the service to the local server's port and waits for an address before building the
  // SyncComputer, so the thread gets a reachable peer.
  Peer(const std::string& uuid, std::vector<Photo> photos) {
    auto service = std::make_shared<fotello::test::FixedNetService>("Peer " + uuid.substr(0, 4));
    service->resolveToLoopbackPort(server.port());
    EXPECT_TRUE(waitUntil([&] { return !service->addresses().empty(); }));
    syncComputer = SyncComputer::newWithNetService(
        service, IQVAgentStatus(1000.0, std::nullopt, digest('e'), 3, 3, uuid, "Peer", "ann"));
    auto albumData = std::make_shared<AlbumData>(std::nullopt, std::move(photos), std::vector<fotello::Album>{},
                                                 std::vector<fotello::Roll>{}, 500.0);
    // Stored thumbnails go under a folder derived from ApplicationSupport::path() and this uuid,
    // the folder the failure test removes between cases.
    catalog = RemoteAlbumData::newWithAlbumData(albumData, uuid, {{}, fotello::ApplicationSupport::path()});
  }
  std::shared_ptr<const SyncComputerLoaderResult> result() const {
    // The third member is left null: the result carries only the peer and its catalog.
    return std::make_shared<SyncComputerLoaderResult>(syncComputer, catalog, nullptr);
  }
  // Returns the catalog's own RemotePhoto object, which the first test finds in the delivered list
  // by pointer.
  std::shared_ptr<RemotePhoto> photo(char digit) const { return catalog->remoteOriginalPhotoForSHA1(digest(digit)); }
  // Counts every request on that photo's thumbnail route, failed ones included.
  int requests(char digit) { return server.handler.requestCount(thumbnailPath(digit)); }
  void serveThumbnails(const std::string& digits, const ScriptedAnswer& answer) {
    // A later call replaces the earlier answer. The failure test relies on this to make its last
    // pass succeed.
    for (char digit : digits) server.handler.route(thumbnailPath(digit), answer);
  }

  ScriptedServer server;
  std::shared_ptr<SyncComputer> syncComputer;
  std::shared_ptr<RemoteAlbumData> catalog;
};

class ThumbnailLoaderThreadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fotello::test::OffscreenApplication::start(); }
  static void TearDownTestSuite() { fotello::test::OffscreenApplication::stop(); }

  // Destroys the thread in the destructor body, before any member goes away, so it can't call into
  // recorder_ or the main loop after they are gone.
  ~ThumbnailLoaderThreadTest() override { thread_.reset(); }

  // The local agent's catalog of the library exists from now on.
  void writeLibraryCatalog() {
    // Only the file's existence matters: without it the thread makes no list, as the no-catalog
    // test shows.
    const std::string path = AlbumData::cachePathForIPhotoLibraryPath(library_.path());
    ASSERT_TRUE(loomkit::FileSystem::ensureParentPathExistsForPath(path));
    fotello::test::writeFile(path, "catalog");
  }
  // Three photos taken in the order b, c, a.
  static std::vector<Photo> threePhotos() { return {photoTaken('a', 300), photoTaken('b', 100), photoTaken('c', 200)}; }
  // Starts the thread on the library and the peer, as the browser does.
  void startWith(const Peer& peer, ThumbnailLoaderThread::Options options = {}) {
    // The thread is started first, so the library path and the peer reach it as messages to a
    // running thread. The error-path test instead sets the path before start.
    thread_ = std::make_unique<ThumbnailLoaderThread>(recorder_, options);
    thread_->start();
    thread_->iPhotoLibraryPathDidChange(library_.path());
    thread_->selectedSyncComputerDidChange(peer.result());
  }
  // Allows up to 10 s, because each fetch is a real loopback HTTP exchange.
  bool loadedCount(size_t count) { return waitUntil([&] { return recorder_.loaded.size() >= count; }, 10s); }
  bool listed(const std::vector<std::string>& sha1s) {
    return waitUntil([&] { return recorder_.lastList() == sha1s; }, 10s);
  }
  // Runs the main loop for a while: what is delivered meanwhile is recorded.
  void settle(std::chrono::milliseconds time) { waitUntil([] { return false; }, time); }

  fotello::test::TempDir home_;
  // Declared after home_, whose path it reads when constructed.
  fotello::test::ScopedEnv env_{"FOTELLO_HOME", home_.path()};
  fotello::test::TempDir library_;
  fotello::QtMainLoop loop_;
  Recorder recorder_;
  std::unique_ptr<ThumbnailLoaderThread> thread_;
};

}  // namespace

TEST_F(ThumbnailLoaderThreadTest, TheListComesOldestFirstAndEachThumbnailIsStoredAndReportedInThatOrder) {
  writeLibraryCatalog();
  Peer peer(kKitchen, threePhotos());
  peer.serveThumbnails("abc", jpegAnswer());
  startWith(peer);
  ASSERT_TRUE(loadedCount(3));
  // Taken at 300, 100 and 200, the photos a, b and c list oldest first as b, c, a. They are
  // fetched and reported in that same order.
  EXPECT_EQ(recorder_.lastList(), (std::vector<std::string>{digest('b'), digest('c'), digest('a')}));
  EXPECT_EQ(recorder_.loadedSHA1s(), (std::vector<std::string>{digest('b'), digest('c'), digest('a')}));
  for (char digit : std::string("abc")) {
    SCOPED_TRACE(digit);
    // The grid's own objects: their version tells it to redraw.
    EXPECT_EQ(std::count(recorder_.lists.back().begin(), recorder_.lists.back().end(), peer.photo(digit)), 1);
    // Version 1: bumped once, by the single stored thumbnail.
    EXPECT_EQ(peer.photo(digit)->imageVersion(), 1u);
    ASSERT_TRUE(peer.photo(digit)->hasLocalThumbnail());
    // The stored file holds exactly the served bytes.
    EXPECT_EQ(fotello::test::readFile(*peer.photo(digit)->localThumbnailPath()), text(encodedImage("JPEG")));
    EXPECT_EQ(peer.requests(digit), 1);
  }
  EXPECT_FALSE(recorder_.offMainThread);

  // Another message makes the list again; nothing is fetched twice.
  const size_t lists = recorder_.lists.size();
  // A new pass lists again but finds all three cached, so no request and no further delivery
  // follows.
  thread_->localAgentStatusDidChange();
  ASSERT_TRUE(waitUntil([&] { return recorder_.lists.size() > lists && recorder_.lists.back().size() == 3; }));
  // Gives any stray delivery time to arrive before counting.
  settle(100ms);
  EXPECT_EQ(recorder_.loaded.size(), 3u);
  for (char digit : std::string("abc")) EXPECT_EQ(peer.requests(digit), 1);
}

TEST_F(ThumbnailLoaderThreadTest, AThumbnailCachedEarlierCostsNoRequest) {
  writeLibraryCatalog();
  Peer peer(kKitchen, threePhotos());
  peer.serveThumbnails("abc", jpegAnswer());
  // c's thumbnail is stored before the thread starts, so the pass reports only b and a.
  ASSERT_TRUE(peer.photo('c')->storeLocalThumbnail(encodedImage("JPEG")));
  startWith(peer);
  // Waits for two, then settles, so a late third delivery would still be caught.
  ASSERT_TRUE(loadedCount(2));
  settle(100ms);
  EXPECT_EQ(recorder_.loadedSHA1s(), (std::vector<std::string>{digest('b'), digest('a')}));
  EXPECT_EQ(recorder_.lastList().size(), 3u) << "the cached photo is listed all the same";
  EXPECT_EQ(peer.requests('c'), 0);
}

TEST_F(ThumbnailLoaderThreadTest, ThumbnailsThatFailOrAreNoImagesAreNotStoredAndAreTriedAtTheNextPass) {
  const Bytes jpeg = encodedImage("JPEG");
  struct Case {
    const char* what;
    ScriptedAnswer answer;
  };
  const std::vector<Case> cases = {
      {"a server error", textAnswer(500, "disk full")},
      {"access refused", textAnswer(403, "Forbidden")},
      {"a reset connection", ScriptedAnswer::reset()},
      {"a body that is no image",
       ScriptedAnswer::answer(200, "<html>hello</html>", {{"Content-Type", "application/octet-stream"}})},
      {"an empty body", ScriptedAnswer::answer(200, "", {{"Content-Type", "application/octet-stream"}})},
      {"a JPEG cut short in its header",
       ScriptedAnswer::answer(200, text(Bytes(jpeg.begin(), jpeg.begin() + 40)),
                              {{"Content-Type", "application/octet-stream"}})},
  };
  // One catalog file serves every case, and everything else is rebuilt per case.
  writeLibraryCatalog();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh capture per case, so the thresholds of 3 and 6 count only this case's errors.
    fotello::test::LogCapture log;
    recorder_.clear();
    Peer peer(kKitchen, threePhotos());
    peer.serveThumbnails("abc", c.answer);
    startWith(peer);
    ASSERT_TRUE(listed({digest('b'), digest('c'), digest('a')}));
    // One error per photo: three on the first pass.
    ASSERT_TRUE(waitUntil([&] { return log.count("error loading thumbnail for") >= 3; }, 10s));
    EXPECT_TRUE(log.contains("error loading thumbnail for <RemotePhoto: original SHA1=" + digest('b')));

    // The next pass asks again, and takes the thumbnail once it is one.
    thread_->localAgentStatusDidChange();
    // Six errors mean the second pass asked for all three again, so each photo was requested
    // twice.
    ASSERT_TRUE(waitUntil([&] { return log.count("error loading thumbnail for") >= 6; }, 10s));
    EXPECT_TRUE(recorder_.loaded.empty());
    for (char digit : std::string("abc")) {
      EXPECT_FALSE(peer.photo(digit)->hasLocalThumbnail());
      EXPECT_EQ(peer.photo(digit)->imageVersion(), 0u);
      EXPECT_EQ(peer.requests(digit), 2);
    }
    // Replacing the routes with a good JPEG makes the third pass store and report all three.
    peer.serveThumbnails("abc", jpegAnswer());
    thread_->localAgentStatusDidChange();
    ASSERT_TRUE(loadedCount(3));
    // Stops the thread and deletes the peer's stored thumbnails. Every case reuses kKitchen, so
    // without this the next case would find them cached.
    thread_.reset();
    std::filesystem::remove_all(*RemotePhoto::peerThumbnailFolder(fotello::ApplicationSupport::path(), kKitchen));
  }
}

TEST_F(ThumbnailLoaderThreadTest, AThumbnailAnswered404ArrivesByALaterPassWithoutAMessage) {
  writeLibraryCatalog();
  Peer peer(kKitchen, threePhotos());
  peer.serveThumbnails("ac", jpegAnswer());
  // Made by the peer's photo application only after two requests.
  peer.server.handler.route(thumbnailPath('b'), [](const loomkit::ServerHTTPRequest&, int number) {
    // number is the request count on this route: the first two get 404 and the third gets the
    // JPEG.
    return number <= 2 ? textAnswer(404, "Thumbnail not found") : jpegAnswer();
  });
  // Up to three re-passes are allowed. b needs only two, so its first pass and two re-passes make
  // three requests.
  startWith(peer, {200ms, 3});
  ASSERT_TRUE(loadedCount(3));
  // b arrives last, after c and a, on its third request.
  EXPECT_EQ(recorder_.loadedSHA1s(), (std::vector<std::string>{digest('c'), digest('a'), digest('b')}));
  EXPECT_EQ(peer.requests('b'), 3);
  EXPECT_EQ(peer.requests('a'), 1) << "a re-pass skips what is cached";
}

TEST_F(ThumbnailLoaderThreadTest, RePassesFor404StopAfterTheirCountUntilTheNextMessage) {
  writeLibraryCatalog();
  Peer peer(kKitchen, {photoTaken('a', 100)});
  peer.serveThumbnails("a", textAnswer(404, "Thumbnail not found"));
  // Two re-passes after the first pass make three requests, then nothing more while no message
  // arrives.
  startWith(peer, {100ms, 2});
  ASSERT_TRUE(waitUntil([&] { return peer.requests('a') >= 3; }, 10s));
  // 600 ms covers several 100 ms intervals, so a fourth request would have time to show.
  settle(600ms);
  EXPECT_EQ(peer.requests('a'), 3) << "one pass and two re-passes";
  // A message starts another pass and two more re-passes, bringing the total to six.
  thread_->ignoredPhotosFileDidChange();
  ASSERT_TRUE(waitUntil([&] { return peer.requests('a') >= 6; }, 10s));
  settle(600ms);
  EXPECT_EQ(peer.requests('a'), 6);

  // Other failures are not retried without a message.
  Peer failing(kOffice, {photoTaken('d', 100)});
  failing.serveThumbnails("d", textAnswer(500, "disk full"));
  // A 500 answer is not a 404, so after its one pass the new peer's photo is not asked for again.
  thread_->selectedSyncComputerDidChange(failing.result());
  ASSERT_TRUE(waitUntil([&] { return failing.requests('d') >= 1; }, 10s));
  settle(600ms);
  EXPECT_EQ(failing.requests('d'), 1);
}

TEST_F(ThumbnailLoaderThreadTest, SelectingAnotherPeerDuringAThumbnailStopsAfterItAndListsTheNewPeer) {
  writeLibraryCatalog();
  Peer kitchen(kKitchen, threePhotos());
  kitchen.serveThumbnails("ca", jpegAnswer());
  // Holds b's answer until released, so the switch happens while b is being fetched.
  HeldRoute held(kitchen.server, thumbnailPath('b'), jpegAnswer());
  Peer office(kOffice, {photoTaken('d', 100), photoTaken('e', 50)});
  office.serveThumbnails("de", jpegAnswer());
  fotello::test::LogCapture log;
  startWith(kitchen);
  // b is the oldest, so it is requested first. Once the server has its request, the thread is in
  // the middle of that fetch.
  ASSERT_TRUE(waitUntil([&] { return kitchen.requests('b') == 1; }, 10s));
  thread_->selectedSyncComputerDidChange(office.result());
  // Released after the switch: the thread finishes b, then drops the rest of the kitchen pass
  // instead of asking for c and a.
  held.release();
  // e (taken at 50) comes before d (taken at 100).
  ASSERT_TRUE(listed({digest('e'), digest('d')}));
  ASSERT_TRUE(waitUntil([&] { return office.photo('d')->hasLocalThumbnail(); }, 10s));
  EXPECT_EQ(kitchen.requests('c'), 0);
  EXPECT_EQ(kitchen.requests('a'), 0);
  EXPECT_TRUE(kitchen.photo('b')->hasLocalThumbnail()) << "the thumbnail under way is finished";
  EXPECT_TRUE(log.contains("wakeUpRequested: aborting retrieval of thumbnails"));
}

TEST_F(ThumbnailLoaderThreadTest, NoListBeforeTheLibraryCatalogExistsAndAMessageFollows) {
  Peer peer(kKitchen, threePhotos());
  peer.serveThumbnails("abc", jpegAnswer());
  startWith(peer);
  // The thread runs with no catalog file and makes no list.
  settle(300ms);
  writeLibraryCatalog();
  // Writing the file alone starts nothing. Only the following message starts a pass.
  settle(300ms);
  EXPECT_TRUE(recorder_.lists.empty());
  EXPECT_EQ(peer.requests('b'), 0);
  thread_->localAgentStatusDidChange();
  ASSERT_TRUE(listed({digest('b'), digest('c'), digest('a')}));
  ASSERT_TRUE(loadedCount(3));
}

TEST_F(ThumbnailLoaderThreadTest, TheListFollowsTheIgnoredSetAndTheShowIgnoredFlag) {
  writeLibraryCatalog();
  // Creates the library data directory by asking for the parent of a dummy name inside it, so the
  // ignored file can be saved.
  ASSERT_TRUE(loomkit::FileSystem::ensureParentPathExistsForPath(
      fotello::LibraryDataDirectory::filePath(library_.path(), "x")));
  fotello::SHA1DatFile ignored = fotello::SHA1DatFile::ignoredDatFile(library_.path());
  // c is ignored, so it is hidden while the delegate says not to show ignored photos.
  ignored.addSHA1s({digest('c')});
  ASSERT_TRUE(ignored.save());
  Peer peer(kKitchen, threePhotos());
  peer.serveThumbnails("abc", jpegAnswer());
  startWith(peer);
  ASSERT_TRUE(listed({digest('b'), digest('a')}));
  // Set before the message, so the thread reads true when it asks the delegate.
  recorder_.showIgnored = true;
  thread_->showIgnoredPhotosDidChange();
  ASSERT_TRUE(listed({digest('b'), digest('c'), digest('a')}));
  EXPECT_TRUE(recorder_.showIgnoredAsked);
}

TEST_F(ThumbnailLoaderThreadTest, NoPeerOrAnOfflinePeerListsNothingAndAFailedListIsReported) {
  writeLibraryCatalog();
  // Built without options or peer, with the library path set before start.
  thread_ = std::make_unique<ThumbnailLoaderThread>(recorder_);
  thread_->iPhotoLibraryPathDidChange(library_.path());
  thread_->start();
  // With no peer the thread still delivers one list, and it is empty.
  ASSERT_TRUE(waitUntil([&] { return recorder_.lists.size() == 1; }));
  EXPECT_TRUE(recorder_.lists[0].empty()) << "no peer";
  // No net service and no catalog: the list is empty again.
  auto offline = SyncComputer::newWithNetService(
      nullptr, IQVAgentStatus(1000.0, std::nullopt, digest('e'), 3, 3, kKitchen, "Kitchen", "ann"));
  thread_->selectedSyncComputerDidChange(std::make_shared<SyncComputerLoaderResult>(offline, nullptr, nullptr));
  ASSERT_TRUE(waitUntil([&] { return recorder_.lists.size() == 2; }));
  EXPECT_TRUE(recorder_.lists[1].empty()) << "a peer without a catalog";

  // The library's digest set cannot be read.
  std::filesystem::create_directories(fotello::LibraryDataDirectory::filePath(library_.path(), "library_sha1s.dat"));
  Peer peer(kKitchen, threePhotos());
  fotello::test::LogCapture log;
  thread_->selectedSyncComputerDidChange(peer.result());
  // The failure reaches the delegate as one error, with no new list and no fetch.
  ASSERT_TRUE(waitUntil([&] { return recorder_.errors.size() == 1; }));
  EXPECT_TRUE(log.contains("error calculating wanted remote photo list: "));
  EXPECT_EQ(recorder_.lists.size(), 2u);
  EXPECT_EQ(peer.requests('b'), 0);
}

TEST_F(ThumbnailLoaderThreadTest, StopWhileADelegateCallWaitsForTheMainThreadReturnsAndDeliversNothing) {
  writeLibraryCatalog();
  Peer peer(kKitchen, threePhotos());
  peer.serveThumbnails("abc", jpegAnswer());
  // startWith is not used here, so the main loop never runs while the thread works.
  thread_ = std::make_unique<ThumbnailLoaderThread>(recorder_);
  thread_->iPhotoLibraryPathDidChange(library_.path());
  thread_->selectedSyncComputerDidChange(peer.result());
  thread_->start();
  // The main loop does not run: the thread's list waits for it.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!recorder_.showIgnoredAsked && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(recorder_.showIgnoredAsked);
  std::this_thread::sleep_for(100ms);
  // stop must return even though the thread waits on the main thread, and calling it a second time
  // must be harmless.
  thread_->stop();
  thread_->stop();
  // Running the loop now must not deliver the list that was pending.
  settle(100ms);
  EXPECT_TRUE(recorder_.lists.empty());
  EXPECT_EQ(peer.requests('b'), 0);
}

TEST_F(ThumbnailLoaderThreadTest, OnlyImagesOfASaneSizeThatDecodeAreThumbnails) {
  const Bytes jpeg = encodedImage("JPEG", 64, 48);
  // The same JPEG whose frame header claims 60000 x 60000 pixels.
  Bytes huge = jpeg;
  // Looks for a frame header marker, FF C0 or FF C2. After it come a 2-byte length and a 1-byte
  // precision, then height and width as big-endian 16-bit values at offsets 5–6 and 7–8.
  for (size_t i = 0; i + 8 < huge.size(); ++i) {
    if (huge[i] == 0xFF && (huge[i + 1] == 0xC0 || huge[i + 1] == 0xC2)) {
      huge[i + 5] = 60000 >> 8;
      huge[i + 6] = 60000 & 0xFF;
      huge[i + 7] = 60000 >> 8;
      huge[i + 8] = 60000 & 0xFF;
      break;
    }
  }
  // Proves a frame header was found and patched.
  ASSERT_NE(huge, jpeg);
  const std::string hugeText = text(huge);
  struct Case {
    const char* what;
    Bytes data;
    bool image;
    int64_t code;
  };
  // Code -2 marks an image too large, beyond kMaxThumbnailSide or by its patched header, and code
  // -1 marks one that doesn't decode.
  const std::vector<Case> cases = {
      {"a JPEG", jpeg, true, 0},
      {"a PNG", encodedImage("PNG"), true, 0},
      {"a one-pixel PNG", encodedImage("PNG", 1, 1), true, 0},
      {"a PNG at the largest side", encodedImage("PNG", ThumbnailLoaderThread::kMaxThumbnailSide, 1), true, 0},
      {"a PNG beyond the largest side", encodedImage("PNG", ThumbnailLoaderThread::kMaxThumbnailSide + 1, 1), false,
       -2},
      {"nothing", Bytes(), false, -1},
      {"text", Bytes({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}), false, -1},
      {"a JPEG cut in its header", Bytes(jpeg.begin(), jpeg.begin() + 40), false, -1},
      {"a JPEG padded after its end", [&] {
         // Zero bytes after the end of the JPEG are accepted.
         Bytes padded = jpeg;
         padded.resize(jpeg.size() + 16, 0);
         return padded;
       }(), true, 0},
      {"a JPEG cut in its image data", Bytes(jpeg.begin(), jpeg.end() - 40), false, -1},
      {"a PNG cut in its image data", [] {
         Bytes png = encodedImage("PNG", 64, 64);
         return Bytes(png.begin(), png.end() - 30);
       }(), false, -1},
      {"a JPEG header claiming 60000 x 60000", huge, false, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    loomkit::Error error;
    // Printing the error text shows why a case was refused or accepted when it fails.
    EXPECT_EQ(ThumbnailLoaderThread::isThumbnailImage(c.data, &error), c.image) << error.text();
    if (!c.image) {
      // Refusals carry the loader thread's own error domain.
      EXPECT_EQ(error.domain(), ThumbnailLoaderThread::errorDomain());
      EXPECT_EQ(error.code(), c.code) << error.text();
    }
  }
}
