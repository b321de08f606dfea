#include "loomkit/httpserver/ConnectionServer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

#include "tests/support/HTTPTestPeers.h"
#include "tests/support/TestSupport.h"

using fotello::test::RecordingHandler;
using fotello::test::TestClient;
using fotello::test::TestServer;
using Clock = std::chrono::steady_clock;

namespace {

// The body of RecordingHandler's answer to a request, as a whole response.
std::string answer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body;
}

bool hasErrorLine(const fotello::test::LogCapture& log) { return log.contains("ERROR [thread "); }

// A client of 127.0.0.1:port from sourceAddress that sends `requests` pipelined requests for
// "/icon" and never reads a byte: once its small receive buffer and the server's send buffer are
// full of answers, the server's send waits on it. Closed on destruction.
class NonReadingClient {
 public:
  NonReadingClient(int port, const char* sourceAddress, int requests) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, sourceAddress, &source.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
      ::close(fd_);
      throw std::runtime_error("connect");
    }
    std::string all;
    for (int i = 0; i < requests; ++i) all += "GET /icon HTTP/1.1\r\n\r\n";
    EXPECT_EQ(::send(fd_, all.data(), all.size(), MSG_NOSIGNAL), static_cast<ssize_t>(all.size()));
  }
  ~NonReadingClient() { ::close(fd_); }
  NonReadingClient(const NonReadingClient&) = delete;
  NonReadingClient& operator=(const NonReadingClient&) = delete;

 private:
  int fd_;
};

// The recording handler, with a 1 MiB answer to "/icon": a few of them fill the buffers of a
// connection on loopback.
class IconHandler : public RecordingHandler {
 public:
  bool processRequest(loomkit::ServerHTTPConnection& connection, const loomkit::ServerHTTPRequest& request,
                      loomkit::Error* error) override {
    if (request.pathInfo() != "/icon") return RecordingHandler::processRequest(connection, request, error);
    auto response = connection.responseWithCode(200);
    response->setHeader(std::to_string(icon_.size()), "Content-Length");
    response->setKeepAliveHeader();
    return response->writeFullyWithBytes({reinterpret_cast<const uint8_t*>(icon_.data()), icon_.size()}, error);
  }

 private:
  const std::string icon_ = std::string(1024 * 1024, 'i');
};

// Answers every request with `size` bytes, as bytes in memory or from a file of that size.
class LargeAnswerHandler : public loomkit::ConnectionHandler {
 public:
  LargeAnswerHandler(size_t size, const std::string& filePath) : body_(size, 'x'), filePath_(filePath) {
    fotello::test::writeFile(filePath_, body_);
  }
  bool processRequest(loomkit::ServerHTTPConnection& connection, const loomkit::ServerHTTPRequest& request,
                      loomkit::Error* error) override {
    auto response = connection.responseWithCode(200);
    response->setHeader(std::to_string(body_.size()), "Content-Length");
    response->setKeepAliveHeader();
    bool ok;
    if (request.pathInfo() == "/file") {
      int fd = ::open(filePath_.c_str(), O_RDONLY | O_CLOEXEC);
      ok = response->writeFullyWithFile(fd, 0, body_.size(), error);
      ::close(fd);
    } else {
      ok = response->writeFullyWithBytes({reinterpret_cast<const uint8_t*>(body_.data()), body_.size()}, error);
    }
    if (!ok) failures++;
    return ok;
  }
  void connectionDidEnd() override { ended++; }

  std::atomic<int> failures{0};
  std::atomic<int> ended{0};

 private:
  std::string body_;
  std::string filePath_;
};

TEST(ConnectionServerTest, RequestsOnOneConnectionAreAnsweredInOrderAlsoWhenSentTogether) {
  RecordingHandler handler;
  TestServer server(handler);
  TestClient client(server.port());
  client.get("/status?x=1", "X-QV-Version: 2\r\n");
  EXPECT_EQ(client.readResponse(), answer("GET /status?x=1 1.1 host=test x-qv-version=2"));
  client.get("/iconimage");
  EXPECT_EQ(client.readResponse(), answer("GET /iconimage 1.1 host=test"));

  client.send("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.0\r\n\r\n");
  EXPECT_EQ(client.readResponse(), answer("GET /a 1.1"));
  EXPECT_EQ(client.readResponse(), answer("GET /b 1.0"));
  EXPECT_EQ(server.server().connectionCount(), 1);
  // Connection threads get the small stack (a thread sanitizer adds its own share), not the
  // system's default of 8 MiB.
  EXPECT_GE(handler.stackSize(), 256u * 1024);
  EXPECT_LT(handler.stackSize(), 1024u * 1024);
}

TEST(ConnectionServerTest, SilentClientsAreCutAfterTheReadTimeout) {
  fotello::test::LogCapture log(loomkit::Log::kDebug);
  fotello::test::ScopedReadTimeout timeout(1);
  RecordingHandler handler;
  TestServer server(handler);
  TestClient silent(server.port());
  TestClient stalled(server.port());
  stalled.send("GET /status HTTP/1.1\r\nX-QV-");  // and nothing more
  auto start = Clock::now();
  EXPECT_TRUE(silent.closedByServer());
  EXPECT_TRUE(stalled.closedByServer());
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_TRUE(server.waitForConnectionCount(0));
  EXPECT_EQ(handler.ended, 2);
  EXPECT_FALSE(hasErrorLine(log));  // time-outs are routine
  EXPECT_EQ(log.count("closing connection"), 2u);
}

TEST(ConnectionServerTest, ClientEndIsRoutineButAMalformedRequestIsAnErrorThatEndsTheConnection) {
  fotello::test::LogCapture log(loomkit::Log::kDebug);
  RecordingHandler handler;
  TestServer server(handler);
  {
    TestClient leaving(server.port());
    leaving.get("/status");
    EXPECT_FALSE(leaving.readResponse().empty());
  }
  ASSERT_TRUE(server.waitForConnectionCount(0));
  EXPECT_TRUE(log.contains("EOF while processing connection"));
  EXPECT_FALSE(hasErrorLine(log));

  TestClient wrong(server.port());
  wrong.send("GET /status HTTP/2.0\r\n\r\n");
  EXPECT_TRUE(wrong.closedByServer());
  EXPECT_TRUE(server.waitForConnectionCount(0));
  EXPECT_TRUE(log.contains("error processing connection: invalid response line: GET /status HTTP/2.0"));
}

TEST(ConnectionServerTest, FloodOfIdleConnectionsCannotLockOutOtherPeers) {
  fotello::test::LogCapture log(loomkit::Log::kWarn);
  RecordingHandler handler;
  TestServer server(handler, {.maxConnections = 50});
  // Peers on another host, connected and idle between their requests.
  std::vector<std::unique_ptr<TestClient>> peers;
  for (int i = 0; i < 5; ++i) peers.push_back(std::make_unique<TestClient>(server.port(), "127.0.0.2"));
  // One host opens far more idle connections than the limit, in batches that stay within the
  // listening backlog (beyond it the system itself would hold arrivals back for a second).
  std::vector<std::unique_ptr<TestClient>> flood;
  for (int i = 0; i < 200; ++i) {
    flood.push_back(std::make_unique<TestClient>(server.port()));
    if (i % 50 == 49) {
      ASSERT_TRUE(handler.waitUntilStarted(5 + i + 1));
    }
  }

  TestClient latecomer(server.port());  // a well-behaved client of the flooding host itself
  latecomer.get("/status");
  EXPECT_EQ(latecomer.readResponse(), answer("GET /status 1.1 host=test"));
  for (auto& peer : peers) {
    peer->get("/albumdata");
    EXPECT_EQ(peer->readResponse(), answer("GET /albumdata 1.1 host=test"));
  }
  EXPECT_LE(server.server().connectionCount(), 50);
  EXPECT_TRUE(flood.front()->closedByServer());  // the longest idle ones made room
  EXPECT_EQ(log.count("connection limit of 50 reached; closing idle connections to make room"), 1u);
  EXPECT_FALSE(hasErrorLine(log));

  flood.clear();
  peers.clear();
  EXPECT_TRUE(server.waitForConnectionCount(1));  // the latecomer's
}

TEST(ConnectionServerTest, BusyConnectionsAreNotClosedForRoomAndANewcomerIsRefused) {
  RecordingHandler handler;
  TestServer server(handler, {.maxConnections = 2});
  handler.hold();
  TestClient first(server.port());
  TestClient second(server.port());
  first.get("/fullsize");
  second.get("/fullsize");
  ASSERT_TRUE(handler.waitUntilHolding(2));
  TestClient third(server.port());
  EXPECT_TRUE(third.closedByServer());  // after waiting a second for room
  handler.release();
  EXPECT_EQ(first.readResponse(), answer("GET /fullsize 1.1 host=test"));
  EXPECT_EQ(second.readResponse(), answer("GET /fullsize 1.1 host=test"));
}

// Clients that pipeline requests and never read the answers hold their connections in sends that
// wait on them. They must not take every connection: a client of another host is answered at once.
TEST(ConnectionServerTest, PipelinedAnswersThatNobodyReadsCannotLockOutOtherHosts) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    loomkit::ConnectionServer::Limits limits;
    int attackers;
    std::vector<const char*> attackerHosts;
  };
  loomkit::ConnectionServer::Limits everyConnectionTaken;
  everyConnectionTaken.maxConnections = 20;
  everyConnectionTaken.maxConnectionsPerHost = 20;
  everyConnectionTaken.stalledSendGrace = 200ms;
  const Case cases[] = {
      // One host opens more connections than its share.
      {"one host beyond its share", {.maxConnections = 80}, 100, {"127.0.0.1"}},
      // Several hosts, each within its share, take every connection.
      {"every connection taken", everyConnectionTaken, 24, {"127.0.0.1", "127.0.0.3", "127.0.0.4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IconHandler handler;
    TestServer server(handler, c.limits);
    std::vector<std::unique_ptr<NonReadingClient>> attackers;
    for (int i = 0; i < c.attackers; ++i) {
      const char* host = c.attackerHosts[i % c.attackerHosts.size()];
      attackers.push_back(std::make_unique<NonReadingClient>(server.port(), host, 16));
      if (i % 50 == 49) std::this_thread::sleep_for(50ms);  // within the listening backlog
    }
    // Once the server takes no more of them, every connection it took waits in a send, and has
    // done so for longer than the grace by the time the peer arrives.
    for (int started = -1; started != handler.started;) {
      started = handler.started;
      std::this_thread::sleep_for(300ms);
    }
    std::this_thread::sleep_for(300ms);

    auto start = Clock::now();
    TestClient peer(server.port(), "127.0.0.2");
    peer.get("/status");
    EXPECT_EQ(peer.readResponse(), answer("GET /status 1.1 host=test"));
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_LE(server.server().connectionCount(), c.limits.maxConnections);
    attackers.clear();
    EXPECT_TRUE(server.waitForConnectionCount(1));  // the peer's
  }
}

// The send time-out is about a peer that takes nothing: a slow reader that keeps taking bytes gets
// the whole answer, from memory or from a file, however long it takes; a reader of nothing is cut
// off after the time-out.
TEST(ConnectionServerTest, SendTimeOutCountsFromTheLastProgress) {
  using namespace std::chrono_literals;
  constexpr size_t kSize = 4 * 1024 * 1024;
  fotello::test::TempDir dir;
  for (const char* path : {"/bytes", "/file"}) {
    SCOPED_TRACE(path);
    LargeAnswerHandler handler(kSize, dir.file("answer"));
    // The reader pauses a sixth of the time-out between reads, so that a late wake-up of this
    // thread on a loaded machine (or under a sanitizer) still leaves it well within the time-out.
    TestServer server(handler, {.sendTimeout = 600ms});
    TestClient slow(server.port());
    slow.get(path);
    auto start = Clock::now();
    std::string received;
    size_t headEnd = std::string::npos;
    std::vector<char> chunk(128 * 1024);
    while (headEnd == std::string::npos || received.size() < headEnd + 4 + kSize) {
      std::this_thread::sleep_for(100ms);
      ssize_t n = ::recv(slow.fd(), chunk.data(), chunk.size(), 0);
      if (n <= 0) break;
      received.append(chunk.data(), static_cast<size_t>(n));
      headEnd = received.find("\r\n\r\n");
    }
    EXPECT_GT(Clock::now() - start, 2400ms);  // several times the time-out
    ASSERT_NE(headEnd, std::string::npos);
    EXPECT_EQ(received.size() - headEnd - 4, kSize);
    EXPECT_EQ(handler.failures, 0);

    TestClient silent(server.port());
    silent.get(path);
    start = Clock::now();
    while (handler.failures == 0 && Clock::now() - start < 5s) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(handler.failures, 1);
    EXPECT_TRUE(server.waitForConnectionCount(1));  // the slow reader's, still open
  }
}

// A peer that sends header blocks of one repeated line gets each refused with one log line, not
// one per line: it cannot fill the disk with the log.
TEST(ConnectionServerTest, HeaderFloodsAreRefusedWithOneLogLineEach) {
  constexpr int kRequests = 50;
  std::string flood = "GET /iconimage HTTP/1.1\r\n";
  while (flood.size() < 8000) flood += "a: b\r\n";
  flood += "\r\n";
  fotello::test::LogCapture log(loomkit::Log::kInfo);
  RecordingHandler handler;
  TestServer server(handler);
  for (int i = 0; i < kRequests; ++i) {
    TestClient client(server.port());
    client.send(flood);
    EXPECT_EQ(client.readResponse(), "");  // refused: closed without an answer
  }
  EXPECT_TRUE(server.waitForConnectionCount(0));
  EXPECT_LE(log.lines().size(), static_cast<size_t>(kRequests));
  EXPECT_EQ(log.count("too many request headers"), static_cast<size_t>(kRequests));
}

// A client that pipelines requests and reads no answer gets one answer after another only as its
// side takes them: the server does not make (and buffer) answers for all it asked.
TEST(ConnectionServerTest, PipelinedRequestsAreAnsweredOnlyAsTheClientTakesTheAnswers) {
  using namespace std::chrono_literals;
  struct CountingHandler : RecordingHandler {
    bool processRequest(loomkit::ServerHTTPConnection& connection, const loomkit::ServerHTTPRequest& request,
                        loomkit::Error* error) override {
      ++answered;
      return RecordingHandler::processRequest(connection, request, error);
    }
    std::atomic<int> answered{0};
  };
  constexpr int kRequests = 2000;
  CountingHandler handler;
  TestServer server(handler);
  TestClient reader(server.port());
  std::string requests;
  for (int i = 0; i < kRequests; ++i) requests += "GET /status HTTP/1.1\r\n\r\n";
  {
    NonReadingClient silent(server.port(), "127.0.0.1", kRequests);
    std::this_thread::sleep_for(1s);
    // Its receive buffer holds a few hundred of the 40-byte answers at most.
    EXPECT_LT(handler.answered, kRequests / 2);
  }
  // A client that reads gets every answer to its pipelined requests, in order.
  reader.send(requests.substr(0, 20 * 24));
  for (int i = 0; i < 20; ++i) ASSERT_EQ(reader.readResponse(), answer("GET /status 1.1")) << i;
}

}  // namespace
