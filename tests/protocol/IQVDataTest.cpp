/*
 * Tests how IQVData fetches data from a peer over HTTP. Each FakeAgent runs a ScriptedServer whose
 * routes check the protocol version header and an optional password digest before they answer, and
 * TestPeer gives IQVData a fixed list of addresses. Each test points a peer at one or more agents,
 * makes a fetch, and then checks the result, the error's domain, code and description, the headers
 * the server recorded, and the captured log lines. A second agent that never receives a connection
 * shows that a failure was final and the remaining addresses were not tried.
 */
#include "protocol/IQVData.h"

#include <gtest/gtest.h>

#include "catalog/AlbumData.h"
#include "loomkit/crypto/MD5Hash.h"
#include "loomkit/http/URLConnection.h"
#include "loomkit/io/Gzip.h"
#include "loomkit/shared/Computer.h"
#include "loomkit/shared/Format.h"
#include "protocol/AddressRemoteComputer.h"
#include "protocol/IQVAgentStatus.h"
#include "protocol/IQVKeyChain.h"
#include "tests/catalog/CatalogFixtures.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestSupport.h"

using fotello::AddressRemoteComputer;
using fotello::AlbumData;
using fotello::IQVAgentStatus;
using fotello::IQVData;
using fotello::test::ScriptedAnswer;
using fotello::test::ScriptedServer;
using loomkit::Error;
using loomkit::ServiceAddress;

namespace {

// Serves as the peer's uuid, as the uuid in the served status record, and as the key under which
// tests store a password, so all three agree.
constexpr const char* kPeerUUID = "6A1C7E0D-3F4B-4C5D-9E8F-0123456789AB";

// Text answers carry a text/plain Content-Type. The "/binary" case shows that an answer without
// one is described by its status alone.
ScriptedAnswer text(int code, const std::string& message) {
  return ScriptedAnswer::answer(code, message, {{"Content-Type", "text/plain"}});
}

// The agent's side as far as the client needs it: the version and password checks, "/status",
// "/albumdata" with or without a catalog, and a failing path.
class FakeAgent {
 public:
  FakeAgent() {
    // Built once as TXT record bytes. Test 233 reads back "Kitchen" and the 40-character digest
    // from it, which shows the record round-trips through "/status".
    status_ = IQVAgentStatus(100.0, std::nullopt, std::string(40, 'a'), 2, 2, kPeerUUID, "Kitchen", "ann").txtRecordData();
    guard("/status", [this](int) { return ScriptedAnswer::answer(200, std::string(loomkit::textOf(status_))); });
    guard("/albumdata", [this](int) {
      // An empty catalog_ means none has been served yet, so the client gets the 404 that the
      // error table expects.
      if (catalog_.empty()) return text(404, "Album data not available");
      return ScriptedAnswer::answer(200, catalog_, {{"Content-Type", "application/octet-stream"}, {"Content-Encoding", "gzip"}});
    });
    guard("/boom", [](int) { return text(500, "Error serializing album data: disk full"); });
  }

  // Requests must carry the digest of password from now on; none: no check.
  void requirePassword(const std::optional<std::string>& password) {
    std::lock_guard lock(mutex_);
    // An empty digest_ turns the check off in guard, so requirePassword(std::nullopt) lets every
    // request through.
    digest_ = password ? loomkit::MD5Hash::hashString(*password) : "";
  }
  // The catalog is stored already gzip-compressed and is served with Content-Encoding gzip. The
  // client must therefore inflate it before AlbumData can load it.
  void serveCatalog(const loomkit::Bytes& bytes) { catalog_ = loomkit::textOf(*loomkit::Gzip::gzipDeflate(bytes)); }
  // Answers the next n requests of path with a reset.
  void resetFirst(const std::string& path, int n) { resets_[path] = n; }

  ServiceAddress ipv4() const { return *ServiceAddress::fromNumericHost("127.0.0.1", static_cast<uint16_t>(server.port())); }
  // Uses the same port as ipv4(). The server listens on IPv4 only, so this address refuses
  // connections, which is what the warning test needs.
  ServiceAddress ipv6() const { return *ServiceAddress::fromNumericHost("::1", static_cast<uint16_t>(server.port())); }

  ScriptedServer server;

 private:
  // Every route goes through the same checks in a fixed order: a scripted reset, then the version
  // header, then the password digest, and only then the real answer. A request with a wrong
  // version is therefore refused before its password is looked at.
  void guard(const std::string& path, std::function<ScriptedAnswer(int)> answer) {
    server.handler.route(path, [this, path, answer](const loomkit::ServerHTTPRequest& request, int number) {
      // With resetFirst(path, 1), only the first request is reset, so the retry in the status test
      // gets a real answer on its second request.
      if (number <= resets_[path]) return ScriptedAnswer::reset();
      if (request.headerForKey("X-QV-Version") != "2") return text(403, "Access denied: invalid Fotello version");
      std::string digest;
      {
        // The digest is copied under the lock because tests change it with requirePassword between
        // fetches while connection threads read it.
        std::lock_guard lock(mutex_);
        digest = digest_;
      }
      if (!digest.empty() && request.headerForKey("X-QV-PasswordMD5") != digest) return text(403, "Access denied");
      return answer(number);
    });
  }

  loomkit::Bytes status_;
  std::string catalog_;
  std::mutex mutex_;
  std::string digest_;  // guarded by mutex_
  std::map<std::string, int> resets_;  // read by connection threads; set before any request
};

// netService() returns null, so IQVData has to work from addresses() alone. The URLs are built and
// tried in the order of this list.
class TestPeer final : public fotello::RemoteComputer {
 public:
  explicit TestPeer(std::vector<ServiceAddress> addresses) : addresses_(std::move(addresses)) {}
  std::string uuid() const override { return kPeerUUID; }
  std::string computerName() const override { return "Kitchen"; }
  std::shared_ptr<loomkit::NetService> netService() const override { return nullptr; }
  std::vector<ServiceAddress> addresses() const override { return addresses_; }

 private:
  std::vector<ServiceAddress> addresses_;
};

// Members are built in declaration order, so FOTELLO_HOME already points at the temporary
// directory before the agent and any test code run.
class IQVDataTest : public ::testing::Test {
 protected:
  fotello::test::TempDir home_;
  fotello::test::ScopedEnv fotelloHome_{"FOTELLO_HOME", home_.path()};
  FakeAgent agent_;
};

// The first fetch runs with no stored password. It must send the version and computer-name
// headers, no digest, and log no warning. Once "sesame" is stored and required, the digest header
// must equal its MD5.
TEST_F(IQVDataTest, SendsTheProtocolHeadersAndTheDigestOnlyWhenAPasswordIsStored) {
  fotello::test::LogCapture log;
  TestPeer peer({agent_.ipv4()});
  Error error;
  auto data = IQVData::dataFromRemoteComputer(peer, "/status", &error);
  ASSERT_TRUE(data) << error.text();
  EXPECT_TRUE(IQVAgentStatus::newWithTXTRecordData(*data));
  auto headers = agent_.server.handler.requests().back();
  EXPECT_EQ(headers["x-qv-version"], "2");
  EXPECT_EQ(headers["x-qv-computername"], loomkit::Computer::name());
  EXPECT_EQ(headers.count("x-qv-passwordmd5"), 0u);
  EXPECT_FALSE(log.contains("error reading password"));
  EXPECT_FALSE(log.contains("WARN"));

  ASSERT_TRUE(fotello::IQVKeyChain::setPasswordForUUID("sesame", kPeerUUID));
  agent_.requirePassword("sesame");
  ASSERT_TRUE(IQVData::dataFromRemoteComputer(peer, "/status", &error)) << error.text();
  EXPECT_EQ(agent_.server.handler.requests().back()["x-qv-passwordmd5"], loomkit::MD5Hash::hashString("sesame"));
}

// The IPv6 URL is bracketed and comes first. Its connect failure costs exactly one warning line,
// and then the IPv4 address answers.
TEST_F(IQVDataTest, AnUnreachableIPv6AddressCostsOneWarningBeforeIPv4Answers) {
  fotello::test::LogCapture log(loomkit::Log::kWarn);
  TestPeer peer({agent_.ipv6(), agent_.ipv4()});  // the agent listens on IPv4 only
  EXPECT_EQ(IQVData::urlsForRemoteComputer(peer, "/status"),
            (std::vector<std::string>{"http://[::1]:" + std::to_string(agent_.server.port()) + "/status",
                                      "http://127.0.0.1:" + std::to_string(agent_.server.port()) + "/status"}));
  Error error;
  EXPECT_TRUE(IQVData::dataFromRemoteComputer(peer, "/status", &error)) << error.text();
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("WARN"), std::string::npos);
  EXPECT_NE(log.lines()[0].find("http://[::1]:" + std::to_string(agent_.server.port()) + "/status failed: connect: "),
            std::string::npos)
      << log.lines()[0];
}

TEST_F(IQVDataTest, AnswersOtherThan200BecomeErrorsAndTheFirstAnswerIsFinal) {
  // The stored "wrong" password only matters for the "/status" case, where the agent demands
  // "right". That mismatch yields the 403.
  ASSERT_TRUE(fotello::IQVKeyChain::setPasswordForUUID("wrong", kPeerUUID));
  FakeAgent second;
  TestPeer peer({agent_.ipv4(), second.ipv4()});
  struct Case {
    const char* path;
    bool password;
    std::string domain;
    int64_t code;
    const char* description;
  } cases[] = {
      {"/status", true, "HTTPErrorDomain", 403, "Access denied"},
      {"/nowhere", false, "HTTPErrorDomain", 404, "Path not found"},
      {"/albumdata", false, "HTTPErrorDomain", 404, "Album data not available"},
      {"/boom", false, "NSDataIQVErrorDomain", -1, "Error serializing album data: disk full"},
  };
  // Client errors such as 403 and 404 keep the HTTP domain and status code. A 500 becomes
  // NSDataIQVErrorDomain code -1 with the body as its description. "/nowhere" has no route, so the
  // server's own 404 text comes back.
  for (const Case& c : cases) {
    agent_.requirePassword(c.password ? std::optional<std::string>("right") : std::nullopt);
    Error error;
    EXPECT_FALSE(IQVData::dataFromRemoteComputer(peer, c.path, &error)) << c.path;
    EXPECT_EQ(error.domain(), c.domain) << c.path;
    EXPECT_EQ(error.code(), c.code) << c.path;
    EXPECT_EQ(error.description(), c.description) << c.path;
  }
  // None of these answers moves on to the second address, because each one is final.
  EXPECT_EQ(second.server.handler.connections, 0);  // never asked
  // An answer that is not text is described by its status alone.
  agent_.server.handler.route("/binary", ScriptedAnswer::answer(503, "\x01\x02"));
  Error error;
  EXPECT_FALSE(IQVData::dataFromRemoteComputer(peer, "/binary", &error));
  EXPECT_EQ(error.description(), "HTTP error 503");
}

// The bound applies whether the length is announced up front or not. A chunked body must be
// counted while it is read and refused as soon as it passes the bound.
TEST_F(IQVDataTest, ABodyHeldInMemoryIsBoundedAndOneTooLongIsFinal) {
  FakeAgent second;  // answers in full, but a peer that sent too much is not asked again
  second.server.handler.route("/big", ScriptedAnswer::answer(200, "small"));
  TestPeer peer({agent_.ipv4(), second.ipv4()});
  constexpr uint64_t kFourMiB = 4ull * 1024 * 1024;
  auto chunked = [](const std::string& body) {
    std::string bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The body is cut into 65536-byte chunks. For 4 MiB exactly that gives 4194304 / 65536 = 64
    // chunks of "10000" hex. One byte more adds a 65th chunk written as "1\r\n".
    for (size_t at = 0; at < body.size(); at += 65536) {
      const std::string chunk = body.substr(at, 65536);
      bytes += loomkit::strprintf("%zx\r\n", chunk.size()) + chunk + "\r\n";
    }
    return bytes + "0\r\n\r\n";
  };
  const struct {
    const char* what;
    std::optional<uint64_t> bound;  // none: the default bound
    uint64_t length;
    bool isChunked;  // else announced with Content-Length
  } cases[] = {
      {"default bound, exactly", std::nullopt, IQVData::kMaxDataBodyLength, false},
      {"default bound, one byte more", std::nullopt, IQVData::kMaxDataBodyLength + 1, false},
      {"4 MiB, exactly", kFourMiB, kFourMiB, false},
      {"4 MiB, one byte more", kFourMiB, kFourMiB + 1, false},
      {"4 MiB chunked, exactly", kFourMiB, kFourMiB, true},
      {"4 MiB chunked, one byte more", kFourMiB, kFourMiB + 1, true},
  };
  for (const auto& c : cases) {
    const std::string body(c.length, 's');
    agent_.server.handler.route("/big", c.isChunked ? ScriptedAnswer::raw(chunked(body)) : ScriptedAnswer::answer(200, body));
    // The default bound is resolved here so that the expected "exceeds N bytes" message can be
    // checked for both overloads.
    const uint64_t bound = c.bound.value_or(IQVData::kMaxDataBodyLength);
    Error error;
    auto data = c.bound ? IQVData::dataFromRemoteComputer(peer, "/big", *c.bound, &error)
                        : IQVData::dataFromRemoteComputer(peer, "/big", &error);
    if (c.length <= bound) {
      ASSERT_TRUE(data) << c.what << ": " << error.text();
      EXPECT_EQ(data->size(), body.size()) << c.what;
      continue;
    }
    // Refused before it is held, with the reason, and without asking the next address.
    EXPECT_FALSE(data) << c.what;
    EXPECT_TRUE(error.is(loomkit::URLConnection::errorDomain(), loomkit::URLConnection::kBodyTooLongCode))
        << c.what << ": " << error.text();
    EXPECT_NE(error.description().find(loomkit::strprintf("exceeds %llu bytes", static_cast<unsigned long long>(bound))),
              std::string::npos)
        << c.what << ": " << error.description();
  }
  // An oversized body is final, so across all six cases the second agent never sees a connection.
  EXPECT_EQ(second.server.handler.connections, 0);
}

// All three lists end in the same generic error naming the path: an empty list, a port of 0, and
// port 1, where no agent listens.
TEST_F(IQVDataTest, APeerWithoutUsableAddressesFailsWithFailedToGet) {
  for (const auto& addresses : {std::vector<ServiceAddress>{},
                                std::vector<ServiceAddress>{agent_.ipv4().withPort(0)},
                                std::vector<ServiceAddress>{*ServiceAddress::fromNumericHost("127.0.0.1", 1)}}) {
    TestPeer peer(addresses);
    Error error;
    EXPECT_FALSE(IQVData::dataFromRemoteComputer(peer, "/status", &error));
    EXPECT_TRUE(error.is("NSDataIQVErrorDomain", -1)) << error.text();
    EXPECT_EQ(error.description(), "failed to get /status");
  }
}

// A connection reset while fetching status is retried once and logged at debug level, so the
// second request succeeds. Two resets in a row give the generic failure after exactly two
// requests. A 403 is not retried and makes one request only.
TEST_F(IQVDataTest, AStatusFetchThatMeetsAResetIsMadeOnceMore) {
  fotello::test::LogCapture log(loomkit::Log::kDebug);
  TestPeer peer({agent_.ipv4()});
  agent_.resetFirst("/status", 1);
  Error error;
  // The same error object is reused across the three fetches. Each check reads only what the
  // latest failure set.
  auto status = IQVAgentStatus::newFromRemoteComputer(peer, &error);
  ASSERT_TRUE(status) << error.text();
  EXPECT_EQ(status->computerName(), "Kitchen");
  EXPECT_EQ(status->albumDataSHA1(), std::string(40, 'a'));
  EXPECT_EQ(agent_.server.handler.requestCount("/status"), 2);
  EXPECT_TRUE(log.contains("connection was reset getting status from Kitchen; retrying"));

  // Two resets in a row: the second failure is final.
  FakeAgent twice;
  twice.resetFirst("/status", 2);
  TestPeer stubborn({twice.ipv4()});
  EXPECT_FALSE(IQVAgentStatus::newFromRemoteComputer(stubborn, &error));
  EXPECT_EQ(error.description(), "failed to get /status");
  EXPECT_EQ(twice.server.handler.requestCount("/status"), 2);

  // Another failure is not repeated.
  FakeAgent denying;
  denying.requirePassword("secret");
  TestPeer denied({denying.ipv4()});
  EXPECT_FALSE(IQVAgentStatus::newFromRemoteComputer(denied, &error));
  EXPECT_TRUE(error.is("HTTPErrorDomain", 403));
  EXPECT_EQ(denying.server.handler.requestCount("/status"), 1);
}

// The peer is built from a "host:port" string rather than TestPeer. The gzip body must inflate and
// load into a catalog equal to the served one, with the same sha1 and no library path.
TEST_F(IQVDataTest, APeersCatalogArrivesDecompressedAndLoads) {
  using fotello::test::digest;
  using fotello::test::photoWith;
  AlbumData served(std::nullopt, {photoWith("1", digest('a'), std::nullopt), photoWith("2", digest('b'), digest('c'))},
                   {}, {}, 100.0);
  agent_.serveCatalog(fotello::test::written([&](loomkit::BufferedOutputStream& out) { return served.writeToStream(out); }));
  auto peer = AddressRemoteComputer::fromHostAndPort("127.0.0.1:" + std::to_string(agent_.server.port()));
  ASSERT_TRUE(peer);
  Error error;
  auto catalog = IQVData::albumDataFromRemoteComputer(*peer, &error);
  ASSERT_TRUE(catalog) << error.text();
  EXPECT_TRUE(catalog->isEqualToAlbumData(served));
  EXPECT_EQ(catalog->sha1(), served.sha1());
  EXPECT_FALSE(catalog->iPhotoLibraryPath());
}

// fromHostAndPort needs a port from 1 to 65535 and made only of digits, and it needs brackets
// around an IPv6 host, so "::1:80" is refused. A host name such as localhost is resolved to
// addresses. Each refusal is described as "invalid peer address " followed by the input.
TEST(AddressRemoteComputerTest, NamesPeersByAddressAndPort) {
  auto v4 = AddressRemoteComputer::fromHostAndPort("10.0.0.2:17600");
  ASSERT_TRUE(v4);
  EXPECT_EQ(IQVData::urlsForRemoteComputer(*v4, "/status"), std::vector<std::string>{"http://10.0.0.2:17600/status"});
  auto v6 = AddressRemoteComputer::fromHostAndPort("[::1]:80", "some-uuid");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->uuid(), "some-uuid");
  EXPECT_EQ(IQVData::urlsForRemoteComputer(*v6, "/x"), std::vector<std::string>{"http://[::1]:80/x"});
  auto named = AddressRemoteComputer::fromHostAndPort("localhost:8");
  ASSERT_TRUE(named);
  EXPECT_FALSE(named->addresses().empty());
  for (const char* bad : {"10.0.0.2", "10.0.0.2:", ":80", "::1:80", "[::1]", "10.0.0.2:0", "10.0.0.2:65536", "h:8x"}) {
    Error error;
    EXPECT_FALSE(AddressRemoteComputer::fromHostAndPort(bad, "", &error)) << bad;
    EXPECT_EQ(error.description(), std::string("invalid peer address ") + bad);
  }
}

}  // namespace
