/*
 * Tests how request heads are parsed when read from a real loopback socket. Each case writes raw
 * bytes from the client end and reads one request through a ServerHTTPConnection built on a
 * duplicate of the server end. The checks cover how a start line splits into method, path, query
 * and version; header names in any case, the blank after the colon, and repeated names; the byte
 * and header-count limits; several requests read back to back from one buffer; and a time bound on
 * lines with long runs of blanks. Failures are checked by error domain, code and exact description
 * text.
 */
#include "loomkit/httpserver/ServerHTTPRequest.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "loomkit/httpserver/ServerHTTPConnection.h"
#include "tests/support/LoopbackTcp.h"
#include "tests/support/TestSupport.h"

using loomkit::Error;
using loomkit::ServerHTTPConnection;
using loomkit::ServerHTTPRequest;
using loomkit::ServerSocket;

namespace {

// The server end of a loopback connection as the HTTP server sees it; the client end sends bytes.
class RequestOverSocket {
 public:
  // dup gives the connection a descriptor of its own, apart from the one the pair holds. tcp_ is
  // declared before connection_, so members are initialised in that order and tcp_.server() is
  // already open when dup runs.
  RequestOverSocket() : connection_(std::make_shared<ServerSocket>(::dup(tcp_.server()))) {}

  void send(const std::string& bytes) {
    // An ASSERT in a helper returns only from the helper. A short send marks the test failed, but
    // the caller keeps running.
    ASSERT_EQ(::send(tcp_.client(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // Shutting down only the write side lets the server end see end of stream after the bytes
  // already sent, while the socket stays open.
  void closeClient() { ::shutdown(tcp_.client(), SHUT_WR); }
  // The default of 8192 is the limit that HeaderBlockMayTakeTheLimitButNotOneByteMore probes.
  // Tests that check only the result pass a null error.
  std::unique_ptr<ServerHTTPRequest> read(Error* error, uint64_t maxLength = 8192) {
    return connection_.requestWithMaxLength(maxLength, error);
  }

 private:
  fotello::test::LoopbackTcpPair tcp_;
  ServerHTTPConnection connection_;
};

// query is nullopt when the target has no "?" and an empty string when "?" ends it, so the two
// cases stay apart.
struct StartLineCase {
  const char* line;  // without CR LF
  const char* method;
  const char* path;
  std::optional<std::string> query;
  const char* protocol;
};

TEST(ServerHTTPRequestTest, StartLinesGiveMethodPathQueryAndVersion) {
  // Each line is followed by CR LF and an empty line, so the request carries no headers; the last
  // check of each case relies on that. Bytes above ASCII in the path come back unchanged.
  const StartLineCase cases[] = {
      {"GET /photos/abc/thumbnail HTTP/1.1", "GET", "/photos/abc/thumbnail", std::nullopt, "1.1"},
      {"GET /status?x=1 HTTP/1.0", "GET", "/status", "x=1", "1.0"},
      {"GET /a?b?c HTTP/1.1", "GET", "/a", "b?c", "1.1"},  // the query runs from the first "?"
      {"GET /status? HTTP/1.1", "GET", "/status", "", "1.1"},
      {"frob  /x\tHTTP/1.1", "frob", "/x", std::nullopt, "1.1"},  // the method is not checked
      {"GET /r\xc3\xa9sum\xc3\xa9 HTTP/1.1", "GET", "/r\xc3\xa9sum\xc3\xa9", std::nullopt, "1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A fresh socket pair per case means a failed parse cannot leave bytes behind for the next
    // case.
    RequestOverSocket peer;
    peer.send(std::string(c.line) + "\r\n\r\n");
    Error error;
    auto request = peer.read(&error);
    ASSERT_TRUE(request) << error.text();
    EXPECT_EQ(request->method(), c.method);
    EXPECT_EQ(request->pathInfo(), c.path);
    EXPECT_EQ(request->queryString(), c.query);
    EXPECT_EQ(request->protocol(), c.protocol);
    EXPECT_TRUE(request->headers().empty());
  }
}

TEST(ServerHTTPRequestTest, MalformedStartLinesAreRefusedNamingTheLine) {
  // The cases are an unknown version, a version with an extra digit, a missing version, a blank
  // inside a target with no query, and a missing method. Each is refused with the line, including
  // its CR LF, quoted in the description.
  const char* lines[] = {
      "GET /status HTTP/2.0",
      "GET /status HTTP/1.10",
      "GET /status",
      "GET /a b HTTP/1.1",  // without a query string the target has no blank
      "/status HTTP/1.1",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    RequestOverSocket peer;
    peer.send(std::string(line) + "\r\n\r\n");
    Error error;
    EXPECT_FALSE(peer.read(&error));
    EXPECT_TRUE(error.is("HTTPErrorDomain", -1)) << error.text();
    EXPECT_EQ(error.description(), "invalid response line: " + std::string(line) + "\r\n");
  }
}

// Stored names are lower-case, which is why headers().at needs "x-qv-version" while headerForKey
// matches any case. Blanks and tabs after the colon are dropped; trailing ones are kept.
TEST(ServerHTTPRequestTest, HeaderNeedsBlankAfterColonAndIsFoundInAnyCase) {
  {
    RequestOverSocket peer;
    peer.send("GET /status HTTP/1.1\r\nX-QV-Version:2\r\n\r\n");
    Error error;
    EXPECT_FALSE(peer.read(&error));
    // Header errors come from HTTPResponseErrorDomain, unlike start-line errors, which come from
    // HTTPErrorDomain.
    EXPECT_TRUE(error.is("HTTPResponseErrorDomain", -1)) << error.text();
    EXPECT_EQ(error.description(), "invalid response header: X-QV-Version:2\r\n");
  }
  RequestOverSocket peer;
  peer.send("GET /status HTTP/1.1\r\nX-QV-Version: 2\r\nX-QV-ComputerName:\t  Anna's  \r\n\r\n");
  Error error;
  auto request = peer.read(&error);
  ASSERT_TRUE(request) << error.text();
  EXPECT_EQ(request->headers().at("x-qv-version"), "2");
  EXPECT_EQ(request->headerForKey("X-QV-Version"), "2");
  EXPECT_EQ(request->headerForKey("x-qv-computername"), "Anna's  ");  // the value as sent after the blanks
  EXPECT_EQ(request->headerForKey("X-QV-PasswordMD5"), std::nullopt);
}

TEST(ServerHTTPRequestTest, MalformedHeaderLinesAreRefused) {
  // The cases are no colon, a colon followed only by a blank, an empty name, and nothing after the
  // colon. Each is refused with the line quoted.
  const char* lines[] = {"NoColon", "Empty: ", ": value", "Name:"};
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    RequestOverSocket peer;
    peer.send("GET / HTTP/1.1\r\n" + std::string(line) + "\r\n\r\n");
    Error error;
    EXPECT_FALSE(peer.read(&error));
    EXPECT_EQ(error.description(), "invalid response header: " + std::string(line) + "\r\n");
  }
}

// Names compare without case, so the later value replaces the earlier one, the map keeps one
// entry, and the dropped value is logged at warning level.
TEST(ServerHTTPRequestTest, RepeatedHeaderReplacesTheEarlierValueWithAWarning) {
  fotello::test::LogCapture log(loomkit::Log::kWarn);
  RequestOverSocket peer;
  peer.send("GET / HTTP/1.1\r\nX-Thing: one\r\nx-thing: two\r\n\r\n");
  auto request = peer.read(nullptr);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->headerForKey("X-Thing"), "two");
  EXPECT_EQ(request->headers().size(), 1u);
  EXPECT_TRUE(log.contains("dumping request header x-thing = one"));
}

// A request whose start line and header lines take exactly `total` bytes.
std::string requestOfLength(size_t total) {
  std::string start = "GET /status HTTP/1.1\r\n";
  std::string header = "X-Pad: ";
  // start is 22 bytes and "X-Pad: " is 7; with its CR LF and the empty line that makes 33 fixed
  // bytes, so a total of 8192 gives 8159 bytes of padding. total must be at least 33.
  size_t padding = total - start.size() - header.size() - 2 /* its CR LF */ - 2 /* the empty line */;
  return start + header + std::string(padding, 'p') + "\r\n\r\n";
}

// The limit counts the whole head up to and including the empty line. A head of 8192 bytes is
// read; one of 8193 fails in the input stream, before the HTTP parser sees it.
TEST(ServerHTTPRequestTest, HeaderBlockMayTakeTheLimitButNotOneByteMore) {
  {
    RequestOverSocket peer;
    peer.send(requestOfLength(8192));
    Error error;
    EXPECT_TRUE(peer.read(&error)) << error.text();
  }
  RequestOverSocket peer;
  peer.send(requestOfLength(8193));
  Error error;
  EXPECT_FALSE(peer.read(&error));
  EXPECT_TRUE(error.is("InputStreamErrorDomain", -1)) << error.text();
  EXPECT_EQ(error.description().rfind("exceeded maxLength ", 0), 0u) << error.description();
}

TEST(ServerHTTPRequestTest, ManySmallHeadersWithinTheByteLimitAreStillBounded) {
  std::string request = "GET / HTTP/1.1\r\n";
  // i runs from 0 through kMaxHeaderCount, which gives exactly one header more than allowed. The
  // error text shows that the count limit, not the byte limit, stops the request.
  for (size_t i = 0; i <= ServerHTTPRequest::kMaxHeaderCount; ++i) request += "h" + std::to_string(i) + ": v\r\n";
  RequestOverSocket peer;
  peer.send(request + "\r\n");
  Error error;
  EXPECT_FALSE(peer.read(&error));
  EXPECT_TRUE(error.is("HTTPResponseErrorDomain", -1)) << error.text();
  EXPECT_EQ(error.description(), "too many request headers");
}

// Repeated header names cost a peer nothing to send: they count against the line limit like any
// other, and the values they replace make at most one log line per request, none when the request
// is refused.
TEST(ServerHTTPRequestTest, RepeatedHeadersAreBoundedAndLoggedOncePerRequest) {
  // Builds the longest run of whole copies of line that fits in bytes. "a: b\r\n" is 6 bytes, so
  // 8000 gives 1333 copies (7998 bytes), and 100 * 6 gives exactly 100 lines.
  auto repeated = [](const std::string& line, size_t bytes) {
    std::string block;
    while (block.size() + line.size() <= bytes) block += line;
    return block;
  };
  struct Case {
    const char* name;
    std::string headers;
    bool accepted;
    std::vector<std::string> logged;  // the whole WARN lines' endings
  };
  // In "several repeats", A: 3 replaces A: 1, B: 4 replaces B: 2, and A: 5 replaces A: 3: three
  // replacements, logged as the first plus 2 more. The hundred identical lines make 99
  // replacements, logged as the first plus 98. Refused blocks log nothing.
  const Case cases[] = {
      {"8 KB of one repeated header", repeated("a: b\r\n", 8000), false, {}},
      {"two names taking turns", repeated("a: b\r\nc: d\r\n", 8000), false, {}},
      {"one repeat", "X-Thing: one\r\nx-thing: two\r\n", true, {"dumping request header x-thing = one"}},
      {"several repeats",
       "A: 1\r\nB: 2\r\nA: 3\r\nB: 4\r\nA: 5\r\n",
       true,
       {"dumping request header a = 1 (and 2 more repeated headers)"}},
      {"one hundred lines, all repeats",
       repeated("a: b\r\n", 100 * 6),
       true,
       {"dumping request header a = b (and 98 more repeated headers)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fotello::test::LogCapture log(loomkit::Log::kWarn);
    RequestOverSocket peer;
    peer.send("GET /status HTTP/1.1\r\n" + c.headers + "\r\n");
    Error error;
    auto request = peer.read(&error);
    EXPECT_EQ(request != nullptr, c.accepted) << error.description();
    if (!c.accepted) {
      EXPECT_EQ(error.description(), "too many request headers");
    }
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), c.logged.size());
    // Log lines carry a prefix before the message, so only their endings are compared.
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].ends_with(c.logged[i])) << lines[i];
  }
}

TEST(ServerHTTPRequestTest, BackToBackRequestsAreReadInOrderFromOneBuffer) {
  // Both requests arrive in one send, so the second is parsed from bytes already buffered by the
  // first read.
  RequestOverSocket peer;
  peer.send("GET /first HTTP/1.1\r\nA: 1\r\n\r\nGET /second?q HTTP/1.1\r\nB: 2\r\n\r\n");
  peer.closeClient();
  auto first = peer.read(nullptr);
  auto second = peer.read(nullptr);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->pathInfo(), "/first");
  EXPECT_EQ(first->headerForKey("a"), "1");
  EXPECT_EQ(second->pathInfo(), "/second");
  EXPECT_EQ(second->queryString(), "q");
  EXPECT_EQ(second->headerForKey("b"), "2");
  Error error;
  EXPECT_FALSE(peer.read(&error));  // then the client's end of stream
  EXPECT_TRUE(error.is("BufferedInputStreamErrorDomain", -4)) << error.text();
}

// Long runs of white space make the patterns backtrack over every split of the run; such lines are
// refused after a bounded effort instead of costing about a second each.
TEST(ServerHTTPRequestTest, LinesThatWouldBacktrackForeverAreRefusedQuickly) {
  // 8000 blanks keep each head under the 8192-byte limit, so the bytes reach the line patterns.
  // The shapes are blanks after the method, blanks on both sides of a "?", and blanks after a
  // header colon ending in a bare LF.
  const std::string blanks(8000, ' ');
  const std::string requests[] = {
      "GET" + blanks + "\r\n\r\n",
      "GET" + blanks.substr(0, 4000) + "?" + blanks.substr(0, 4000) + "\r\n\r\n",
      "GET / HTTP/1.1\r\nName:" + blanks + "\n\r\n\r\n",
  };
  auto start = std::chrono::steady_clock::now();
  // Repeating the three shapes five times lets a per-line slowdown add up well past the bound,
  // while a bounded refusal stays far under it. Only the code is compared across the shapes.
  for (int round = 0; round < 5; ++round) {
    for (const auto& bytes : requests) {
      RequestOverSocket peer;
      peer.send(bytes);
      Error error;
      EXPECT_FALSE(peer.read(&error));
      EXPECT_EQ(error.code(), -1) << error.text();
    }
  }
  // Unbounded, these 15 lines take about 10 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
