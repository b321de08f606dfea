/*
 * Tests the loader that fetches a peer's status and then its catalog over HTTP, and reports each
 * load to its delegate as one result. Each test makes a PollMainLoop the main loop and scripts
 * local ScriptedServers with /status and /albumdata routes. It points a SyncComputer at those
 * servers through a FixedNetService, then runs the loop until the Recorder delegate holds the
 * expected results. HeldRoute stalls a route, so tests can observe read time-outs, a newer load
 * superseding a running one, a waiting request being replaced, and the loader being destroyed
 * mid-load. FOTELLO_HOME goes to a temporary directory, so a test can check that loading writes
 * nothing there.
 */
#include "desktop/SyncComputerLoader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "loomkit/io/InputStream.h"
#include "loomkit/io/SocketInputStream.h"
#include "loomkit/shared/PollMainLoop.h"
#include "protocol/IQVData.h"
#include "tests/catalog/CatalogFixtures.h"
#include "tests/support/FixedNetService.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using fotello::AlbumData;
using fotello::IQVAgentStatus;
using fotello::IQVData;
using fotello::SyncComputer;
using fotello::SyncComputerLoader;
using fotello::SyncComputerLoaderResult;
using fotello::test::digest;
using fotello::test::HeldRoute;
using fotello::test::photoWith;
using fotello::test::ScriptedAnswer;
using fotello::test::ScriptedServer;
using loomkit::Bytes;

namespace {

const std::string kKitchen = "0B5D2F7A-1C3E-4D5F-9A8B-7C6D5E4F3A2B";
const std::string kOffice = "11111111-2222-4333-8444-555555555555";
const std::string kAttic = "AAAAAAAA-2222-4333-8444-555555555555";

// Every other field is fixed, so statuses built here differ only by uuid and name.
IQVAgentStatus status(const std::string& uuid, const std::string& name) {
  return IQVAgentStatus(1000.0, std::nullopt, digest('e'), 3, 3, uuid, name, "ann");
}

// The body is the status's TXT record bytes carried in a string, which is the form a /status
// answer takes.
std::string statusBody(const std::string& uuid, const std::string& name) {
  return std::string(loomkit::textOf(status(uuid, name).txtRecordData()));
}

// The catalog of a peer: three photos (two of them one original), two albums.
std::string catalogBody() {
  fotello::Album trips;
  trips.setInteger(4, "AlbumId");
  trips.setString("Trips", "AlbumName");
  // Photos 1 and 2 share digest 'a', so three photos give two originals;
  // ResultsByWhatThePeerAnswers checks this as remoteOriginalPhotoCount() == 2 and checks the scan
  // date 500.0. Album id 4 is the id that TheCheckedAlbumsAreThoseOfThePeerWhenTheLoadWasAsked
  // checks.
  AlbumData catalog(std::nullopt,
                    {photoWith("1", digest('a'), std::nullopt, "/lib/a.jpg"),
                     photoWith("2", digest('a'), std::nullopt, "/lib/a copy.jpg"),
                     photoWith("3", digest('b'), std::nullopt, "/lib/b.jpg")},
                    {trips}, {}, 500.0);
  Bytes bytes = fotello::test::written([&](loomkit::BufferedOutputStream& out) { return catalog.writeToStream(out); });
  return std::string(loomkit::textOf(bytes));
}

// Answers 200 with an octet-stream body, the way the agent serves status and catalog; text() lets
// a case choose both the code and a plain-text body.
ScriptedAnswer binary(const std::string& body) {
  return ScriptedAnswer::answer(200, body, {{"Content-Type", "application/octet-stream"}});
}
ScriptedAnswer text(int code, const std::string& body) {
  return ScriptedAnswer::answer(code, body, {{"Content-Type", "text/plain"}});
}
// Keeps every delivered result in order, so tests can count deliveries and compare the sequence of
// peers through names(), e.g. {"Office"}.
struct Recorder : fotello::SyncComputerLoaderDelegate {
  std::vector<std::shared_ptr<const SyncComputerLoaderResult>> results;
  void syncComputerLoaderDidFinish(SyncComputerLoader&,
                                   const std::shared_ptr<const SyncComputerLoaderResult>& result) override {
    results.push_back(result);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (const auto& r : results) names.push_back(r->syncComputer()->computerName());
    return names;
  }
};

class SyncComputerLoaderTest : public ::testing::Test {
 protected:
  SyncComputerLoaderTest() { loomkit::MainLoop::setMain(&loop_); }
  // The loader is reset while loop_ is still the main loop and before setMain(nullptr), so its
  // teardown runs against a live loop; clearing main afterwards leaves no pointer to the destroyed
  // loop_.
  ~SyncComputerLoaderTest() override {
    loader_.reset();
    loomkit::MainLoop::setMain(nullptr);
  }

  // A peer whose service points at server.
  std::shared_ptr<SyncComputer> peerAt(ScriptedServer& server, const std::string& uuid, const std::string& name) {
    auto service = std::make_shared<fotello::test::FixedNetService>(name);
    service->resolveToLoopbackPort(server.port());
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns
    // a value; the wait gives up after 5s.
    EXPECT_TRUE(loop_.runUntil([&] { return !service->addresses().empty(); }, 5s));
    return SyncComputer::newWithNetService(service, status(uuid, name));
  }
  // A peer serving its status and catalog as the agent does.
  void serveAgent(ScriptedServer& server, const std::string& uuid, const std::string& name) {
    server.handler.route("/status", binary(statusBody(uuid, name)));
    server.handler.route("/albumdata", binary(catalogBody()));
  }
  // The check is >= so that surplus results still end the wait; the call returns false if the
  // timeout passes first.
  bool waitForResults(size_t count, std::chrono::milliseconds timeout = 10s) {
    return loop_.runUntil([&] { return recorder_.results.size() >= count; }, timeout);
  }
  bool waitForRequest(ScriptedServer& server, const std::string& path) {
    return loop_.runUntil([&] { return server.handler.requestCount(path) > 0; }, 5s);
  }
  // The predicate never holds, so the loop runs for the whole time; any late delivery can arrive
  // before the test checks that none came.
  void settle(std::chrono::milliseconds time) { loop_.runUntil([] { return false; }, time); }
  bool thumbnailsExist() const { return std::filesystem::exists(home_.path() + "/Data.noindex"); }

  fotello::test::TempDir home_;
  // Declared after home_, so home_.path() already exists when the variable is set.
  fotello::test::ScopedEnv env_{"FOTELLO_HOME", home_.path()};
  loomkit::PollMainLoop loop_;
  Recorder recorder_;
  // Declared last, so recorder_ exists before the loader is built and is still alive whenever the
  // loader delivers.
  std::unique_ptr<SyncComputerLoader> loader_ = std::make_unique<SyncComputerLoader>(&recorder_);
};

}  // namespace

// Each case uses a fresh server and compares which parts of the result are present with the
// error's domain and code. errorDomain "*" accepts any error without checking its domain or code.
TEST_F(SyncComputerLoaderTest, ResultsByWhatThePeerAnswers) {
  // The status as the agent would send it, but of data version 5.
  Bytes oldStatus = status(kKitchen, "Kitchen").txtRecordData();
  // The assertion makes sure byte 1 still holds '6', so that the edit below changes that byte and
  // the case fails as a version mismatch (code -3) rather than as an unreadable status.
  ASSERT_EQ(oldStatus[1], '6');
  oldStatus[1] = '5';
  const std::string catalog = catalogBody();
  struct Case {
    const char* what;
    bool online;
    ScriptedAnswer status;
    ScriptedAnswer albumData;
    bool catalog;
    bool agentStatus;
    std::string errorDomain;  // "" for no error; "*" for any
    int64_t errorCode;
  };
  const std::vector<Case> cases = {
      {"a peer with its catalog", true, binary(statusBody(kKitchen, "Kitchen")), binary(catalog), true, true, "", 0},
      {"an offline peer", false, binary(""), binary(""), false, false, "", 0},
      {"a peer without a catalog yet", true, binary(statusBody(kKitchen, "Kitchen")),
       text(404, "Album data not available"), false, true, "", 0},
      {"a peer that refuses the password", true, binary(statusBody(kKitchen, "Kitchen")), text(403, "Forbidden"),
       false, false, std::string(IQVData::httpErrorDomain()), 403},
      {"a peer of another data version", true, binary(std::string(loomkit::textOf(oldStatus))), binary(catalog),
       false, false, std::string(IQVAgentStatus::errorDomain()), -3},
      {"a status that is no status", true, binary("\x05hello\xff"), binary(catalog), false, false,
       std::string(IQVAgentStatus::errorDomain()), -1},
      {"a status answer that fails", true, text(500, "disk full"), binary(catalog), false, false,
       std::string(IQVData::errorDomain()), -1},
      {"a catalog cut short", true, binary(statusBody(kKitchen, "Kitchen")),
       binary(catalog.substr(0, catalog.size() / 2)), false, false, "*", 0},
      {"a catalog that is no catalog", true, binary(statusBody(kKitchen, "Kitchen")),
       binary("<html>not a catalog</html>"), false, false, "*", 0},
      {"a catalog answer that fails", true, binary(statusBody(kKitchen, "Kitchen")), text(500, "disk full"), false,
       false, std::string(IQVData::errorDomain()), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server;
    server.handler.route("/status", c.status);
    server.handler.route("/albumdata", c.albumData);
    // An offline peer has no net service, so the loader must report without contacting the server;
    // the check at 179 confirms that no /status request was made.
    auto peer = c.online ? peerAt(server, kKitchen, "Kitchen")
                         : SyncComputer::newWithNetService(nullptr, status(kKitchen, "Kitchen"));
    // The recorder is shared by every case, so each case starts from an empty list and reads its
    // result at index 0.
    recorder_.results.clear();
    loader_->loadSyncComputer(peer);
    ASSERT_TRUE(waitForResults(1));
    const auto& result = *recorder_.results[0];
    EXPECT_EQ(result.syncComputer(), peer);
    EXPECT_EQ(static_cast<bool>(result.remoteAlbumData()), c.catalog);
    EXPECT_EQ(static_cast<bool>(result.agentStatus()), c.agentStatus);
    EXPECT_EQ(result.errorOccurred(), !c.errorDomain.empty());
    EXPECT_EQ(result.error().has_value(), result.errorOccurred());
    if (result.error() && c.errorDomain != "*") {
      EXPECT_EQ(result.error()->domain(), c.errorDomain) << result.error()->text();
      EXPECT_EQ(result.error()->code(), c.errorCode) << result.error()->text();
    }
    if (result.remoteAlbumData()) {
      EXPECT_EQ(result.remoteAlbumData()->remoteOriginalPhotoCount(), 2u);
      EXPECT_EQ(result.remoteAlbumData()->scanDate(), 500.0);
    }
    if (!c.online) {
      EXPECT_EQ(server.handler.requestCount("/status"), 0);
    }
    EXPECT_FALSE(thumbnailsExist()) << "loading caches nothing";
    // Giving the loop 50ms more lets a second delivery for the same load show up if one were sent.
    settle(50ms);
    EXPECT_EQ(recorder_.results.size(), 1u) << "one result per load";
  }
}

// The loader must take the checked album ids at the moment of the call. Clearing them right after
// loadSyncComputer must not change the result: album 4 ("Trips") still comes back checked.
TEST_F(SyncComputerLoaderTest, TheCheckedAlbumsAreThoseOfThePeerWhenTheLoadWasAsked) {
  ScriptedServer server;
  serveAgent(server, kKitchen, "Kitchen");
  auto peer = peerAt(server, kKitchen, "Kitchen");
  peer->setCheckedAlbumIPhotoIds({4});
  loader_->loadSyncComputer(peer);
  peer->setCheckedAlbumIPhotoIds({});
  ASSERT_TRUE(waitForResults(1));
  const auto& albums = recorder_.results[0]->remoteAlbumData()->remoteAlbums();
  ASSERT_EQ(albums.size(), 1u);
  EXPECT_EQ(albums[0].name(), "Trips");
  EXPECT_TRUE(albums[0].isChecked());
}

TEST_F(SyncComputerLoaderTest, APeerThatDoesNotAnswerInTimeFailsWithTheReadTimeOut) {
  // Shortens the read time-out so that a held route fails quickly instead of stalling the test.
  fotello::test::ScopedReadTimeout timeout(1);
  // One pass stalls the status request and the other stalls the catalog request; either way the
  // result must carry the socket read time-out from the InputStream domain.
  for (const std::string path : {"/status", "/albumdata"}) {
    SCOPED_TRACE(path);
    ScriptedServer server;
    serveAgent(server, kKitchen, "Kitchen");
    HeldRoute stall(server, path);
    recorder_.results.clear();
    loader_->loadSyncComputer(peerAt(server, kKitchen, "Kitchen"));
    ASSERT_TRUE(waitForResults(1));
    const auto& result = *recorder_.results[0];
    ASSERT_TRUE(result.error());
    EXPECT_TRUE(result.error()->is(loomkit::kInputStreamErrorDomain, loomkit::SocketInputStream::kReadTimeoutCode))
        << result.error()->text();
  }
}

// The first address stalls and the second answers 500. The reported error is that 500 (IQVData
// domain, code -1, description "disk full") rather than the time-out, so after a time-out the
// loader goes on to the next address and reports what it answers.
TEST_F(SyncComputerLoaderTest, AnAddressThatTimesOutBeforeOneThatAnswersGivesThatAnswer) {
  fotello::test::ScopedReadTimeout timeout(1);
  ScriptedServer stalled, answering;
  HeldRoute stall(stalled, "/status");
  answering.handler.route("/status", text(500, "disk full"));
  auto service = std::make_shared<fotello::test::FixedNetService>("Kitchen");
  service->resolveTo({*loomkit::ServiceAddress::fromNumericHost("127.0.0.1", static_cast<uint16_t>(stalled.port())),
                      *loomkit::ServiceAddress::fromNumericHost("127.0.0.1", static_cast<uint16_t>(answering.port()))});
  // Both addresses must be resolved before loading; otherwise the loader might see only the
  // stalled one.
  ASSERT_TRUE(loop_.runUntil([&] { return service->addresses().size() == 2; }, 5s));
  loader_->loadSyncComputer(SyncComputer::newWithNetService(service, status(kKitchen, "Kitchen")));
  ASSERT_TRUE(waitForResults(1));
  const auto& error = recorder_.results[0]->error();
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is(IQVData::errorDomain(), -1)) << error->text();
  EXPECT_EQ(error->description(), "disk full");
}

TEST_F(SyncComputerLoaderTest, ALaterSelectionWinsOverTheRunningLoad) {
  fotello::test::ScopedReadTimeout timeout(1);
  ScriptedServer a, b;
  serveAgent(a, kKitchen, "Kitchen");
  HeldRoute stall(a, "/status");
  serveAgent(b, kOffice, "Office");
  auto office = peerAt(b, kOffice, "Office");
  loader_->loadSyncComputer(peerAt(a, kKitchen, "Kitchen"));
  // Waiting until the stalled request has reached the server ensures the Kitchen load is really
  // running when Office is asked for.
  ASSERT_TRUE(waitForRequest(a, "/status"));
  const auto asked = std::chrono::steady_clock::now();
  loader_->loadSyncComputer(office);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 200ms) << "the main thread does not wait for a running load";
  ASSERT_TRUE(waitForResults(1));
  EXPECT_EQ(recorder_.names(), std::vector<std::string>{"Office"});
  EXPECT_FALSE(recorder_.results[0]->errorOccurred());
  // After the extra 300ms the stalled Kitchen load has had time to deliver late, and it must not
  // have done so.
  settle(300ms);
  EXPECT_EQ(recorder_.names(), std::vector<std::string>{"Office"}) << "the superseded load delivers nothing";
}

TEST_F(SyncComputerLoaderTest, ANewerRequestReplacesTheWaitingOne) {
  fotello::test::ScopedReadTimeout timeout(1);
  ScriptedServer a, b, c;
  serveAgent(a, kKitchen, "Kitchen");
  HeldRoute stall(a, "/status");
  serveAgent(b, kOffice, "Office");
  serveAgent(c, kAttic, "Attic");
  auto office = peerAt(b, kOffice, "Office");
  auto attic = peerAt(c, kAttic, "Attic");
  loader_->loadSyncComputer(peerAt(a, kKitchen, "Kitchen"));
  ASSERT_TRUE(waitForRequest(a, "/status"));
  // The 20 calls alternate: even i asks for office and odd i asks for attic, so the last call (i =
  // 19) is attic. Only that last waiting request may run, which the request counts at 270 and 271
  // confirm.
  for (int i = 0; i < 20; ++i) loader_->loadSyncComputer(i % 2 ? attic : office);
  ASSERT_TRUE(waitForResults(1));
  settle(300ms);
  EXPECT_EQ(recorder_.names(), std::vector<std::string>{"Attic"});
  EXPECT_EQ(b.handler.requestCount("/status"), 0) << "a request that waited and was replaced never runs";
  EXPECT_EQ(c.handler.requestCount("/status"), 1);
}

TEST_F(SyncComputerLoaderTest, ALoadSupersededDuringItsStatusSkipsTheCatalog) {
  ScriptedServer a, b;
  serveAgent(a, kKitchen, "Kitchen");
  // This HeldRoute holds the status answer until release(). Because Office is asked for before
  // release, the Kitchen load gets its status only after it has been superseded, and it must stop
  // before /albumdata.
  HeldRoute held(a, "/status", binary(statusBody(kKitchen, "Kitchen")));
  serveAgent(b, kOffice, "Office");
  loader_->loadSyncComputer(peerAt(a, kKitchen, "Kitchen"));
  ASSERT_TRUE(waitForRequest(a, "/status"));
  loader_->loadSyncComputer(peerAt(b, kOffice, "Office"));
  held.release();
  ASSERT_TRUE(waitForResults(1));
  EXPECT_EQ(recorder_.names(), std::vector<std::string>{"Office"});
  EXPECT_EQ(a.handler.requestCount("/albumdata"), 0);
}

TEST_F(SyncComputerLoaderTest, DestroyingTheLoaderMidLoadDeliversNothing) {
  fotello::test::ScopedReadTimeout timeout(1);
  ScriptedServer server;
  serveAgent(server, kKitchen, "Kitchen");
  HeldRoute stall(server, "/status");
  auto peer = peerAt(server, kKitchen, "Kitchen");
  loader_->loadSyncComputer(peer);
  ASSERT_TRUE(waitForRequest(server, "/status"));
  // A second load queued behind the running one must be dropped along with the loader; the /status
  // count stays at 1.
  loader_->loadSyncComputer(peer);  // waits behind the running load; dropped with the loader
  const auto start = std::chrono::steady_clock::now();
  // Destruction may block on the stalled read, but only until the short read time-out fails it,
  // hence the 3s bound below.
  loader_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "bounded by the read time-out";
  settle(300ms);
  EXPECT_TRUE(recorder_.results.empty());
  EXPECT_EQ(server.handler.requestCount("/status"), 1);
}

// Asking for the next load from inside the delegate call must work. Both loads fetch the catalog,
// so /albumdata is requested twice.
TEST_F(SyncComputerLoaderTest, TheDelegateMayAskForTheNextLoadFromItsCall) {
  ScriptedServer server;
  serveAgent(server, kKitchen, "Kitchen");
  auto peer = peerAt(server, kKitchen, "Kitchen");
  struct Again : Recorder {
    std::shared_ptr<SyncComputer> peer;
    void syncComputerLoaderDidFinish(SyncComputerLoader& loader,
                                     const std::shared_ptr<const SyncComputerLoaderResult>& result) override {
      Recorder::syncComputerLoaderDidFinish(loader, result);
      // The guard asks again only after the first result; otherwise every result would start
      // another load and the test would never end.
      if (results.size() == 1) loader.loadSyncComputer(peer);
    }
  } again;
  again.peer = peer;
  // Uses a local loader bound to the Again delegate instead of loader_, which reports to
  // recorder_.
  SyncComputerLoader loader(&again);
  loader.loadSyncComputer(peer);
  ASSERT_TRUE(loop_.runUntil([&] { return again.results.size() >= 2; }, 10s));
  EXPECT_EQ(server.handler.requestCount("/albumdata"), 2);
}
