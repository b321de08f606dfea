/*
 * Tests HTTPConnectionFactory, which hands out URLConnection objects and keeps one entry per
 * thread and per key of method, host and port, so that a later request to the same server can pick
 * up the earlier one. The tests cover the process-wide settings and key format, how entries are
 * replaced and how they are removed after a failed request. They also cover how entries age out
 * through the periodic clean-up, and end with the RFC 2616 date formatter. entries() is read as a
 * snapshot of the pool to count and compare what the factory holds.
 */
#include "loomkit/http/HTTPConnectionFactory.h"

#include <gtest/gtest.h>

#include <thread>

#include "loomkit/http/RFC2616DateFormatter.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestSupport.h"

using fotello::test::ScriptedAnswer;
using fotello::test::ScriptedServer;
using loomkit::HTTPConnectionFactory;
using loomkit::URLConnection;
using Clock = std::chrono::steady_clock;

namespace {

// Counts the pool entries owned by one thread, because entries made on other threads share the
// same keys.
size_t entriesFor(const HTTPConnectionFactory& factory, std::thread::id thread) {
  size_t n = 0;
  for (const auto& entry : factory.entries()) n += entry.thread == thread;
  return n;
}

TEST(HTTPConnectionFactoryTest, TheProcessFactoryKeepsEntriesTwentySecondsAndCleansUpEveryFive) {
  EXPECT_EQ(HTTPConnectionFactory::theFactory().settings().maxConnectionLifetime, 20.0);
  EXPECT_EQ(HTTPConnectionFactory::theFactory().settings().cleanupInterval, 5.0);
  EXPECT_EQ(&HTTPConnectionFactory::theFactory(), &HTTPConnectionFactory::theFactory());
  // The key drops the path and the IPv6 brackets but keeps the zone and the port. When no port is
  // given, as in the second URL, 80 is filled in.
  EXPECT_EQ(HTTPConnectionFactory::keyFor("http://[fe80::1%eth0]:17600/status", "GET"), "GET http://fe80::1%eth0:17600");
  EXPECT_EQ(HTTPConnectionFactory::keyFor("http://10.0.0.2/x", "GET"), "GET http://10.0.0.2:80");
}

TEST(HTTPConnectionFactoryTest, EntriesArePerThreadAndKeyAndReplacedByTheNextRequest) {
  fotello::test::LogCapture log;
  HTTPConnectionFactory factory(HTTPConnectionFactory::Settings{20.0, 5.0});
  auto first = factory.newHTTPConnectionToURL("http://127.0.0.1:9/status", "GET");
  auto second = factory.newHTTPConnectionToURL("http://127.0.0.1:9/albumdata", "GET");  // same key
  auto other = factory.newHTTPConnectionToURL("http://127.0.0.2:9/status", "GET");
  std::shared_ptr<URLConnection> elsewhere;
  // Made on a second thread with the first key, so it needs its own entry rather than replacing
  // this thread's one.
  std::thread([&] { elsewhere = factory.newHTTPConnectionToURL("http://127.0.0.1:9/status", "GET"); }).join();

  auto entries = factory.entries();
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& entry : entries) {
    if (entry.key == "GET http://127.0.0.1:9" && entry.thread == std::this_thread::get_id()) {
      EXPECT_EQ(entry.connection, second);
    } else if (entry.key == "GET http://127.0.0.1:9") {
      EXPECT_EQ(entry.connection, elsewhere);
    } else {
      EXPECT_EQ(entry.key, "GET http://127.0.0.2:9");
      EXPECT_EQ(entry.connection, other);
    }
  }
  // The four calls log three saves and one hit. The hit is the second call, whose object then
  // replaces the first in that entry.
  EXPECT_EQ(log.count("saving new connection"), 3u);
  EXPECT_EQ(log.count("found connection"), 1u);
  EXPECT_EQ(second->creatorThread(), std::this_thread::get_id());

  // A failed request object is not found again.
  loomkit::Error error;
  EXPECT_FALSE(second->executeRequest(&error));  // nothing listens on port 9
  EXPECT_TRUE(second->errorOccurred());
  auto third = factory.newHTTPConnectionToURL("http://127.0.0.1:9/status", "GET");
  EXPECT_EQ(log.count("removing connection"), 1u);
  EXPECT_EQ(entriesFor(factory, std::this_thread::get_id()), 2u);
}

// Runs against a real server so that the reused entry actually carries a live connection.
TEST(HTTPConnectionFactoryTest, OldEntriesAreDroppedWithinOneCleanUpTurnAfterTheirLifetime) {
  // The process factory's 20 s and 5 s, scaled down by 10.
  HTTPConnectionFactory factory(HTTPConnectionFactory::Settings{2.0, 0.5});
  ScriptedServer server;
  server.handler.route("/status", ScriptedAnswer::answer(200, "ok"));
  auto request = factory.newHTTPConnectionToURL(server.url("/status"), "GET");
  ASSERT_TRUE(request->executeRequest());
  // Watches the pooled object without keeping it alive, so its expiry shows when the factory has
  // let go of it.
  std::weak_ptr<URLConnection> pooled = request;
  request.reset();
  // Within the lifetime the entry is found again, with its connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto made = Clock::now();
  auto again = factory.newHTTPConnectionToURL(server.url("/status"), "GET");
  ASSERT_TRUE(again->executeRequest());
  EXPECT_TRUE(again->reusedConnection());
  // Only the factory held the first object after reset(), so its expiry proves the entry now holds
  // the second.
  EXPECT_TRUE(pooled.expired());  // replaced
  std::weak_ptr<URLConnection> latest = again;
  again.reset();
  // Polls every 20 ms, for at most 10 s, until the clean-up drops the factory's last reference.
  while (!latest.expired() && Clock::now() - made < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double gone = std::chrono::duration<double>(Clock::now() - made).count();
  EXPECT_TRUE(latest.expired());
  EXPECT_TRUE(factory.entries().empty());
  // Older than the lifetime from 2 s on, dropped at the next turn (every 0.5 s); a busy machine
  // may add a little.
  EXPECT_GE(gone, 2.0);
  // The upper bound is the 2 s lifetime, plus at most one 0.5 s clean-up turn, plus 0.5 s of
  // slack.
  EXPECT_LE(gone, 2.0 + 0.5 + 0.5);
}

TEST(RFC2616DateFormatterTest, FormatsAndParsesHTTPDatesInGMT) {
  loomkit::RFC2616DateFormatter formatter;
  // Dates are seconds relative to 00:00:00 GMT on 1 January 2001. So -194195423 s falls on 6
  // November 1994 at 08:49:37, and parsing that text gives the same number back.
  EXPECT_EQ(formatter.stringFromDate(0), "Mon, 01 Jan 2001 00:00:00 GMT");
  EXPECT_EQ(formatter.stringFromDate(-194195423.0), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(formatter.dateFromString("Sun, 06 Nov 1994 08:49:37 GMT"), -194195423.0);
  EXPECT_FALSE(formatter.dateFromString("yesterday"));
}

}  // namespace
