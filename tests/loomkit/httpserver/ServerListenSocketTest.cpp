/*
 * Tests ServerListenSocket on the loopback address. Binding a port another socket already holds
 * fails with EADDRINUSE and leaves the socket closed; the port-or-any-port call then falls back to
 * a port the system chooses, which accepts a client and reads its bytes. A free port is bound as
 * asked, and an accept with nothing waiting times out after about a second with kTimeoutErrorCode.
 */
#include "loomkit/httpserver/ServerListenSocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/HTTPTestPeers.h"
#include "tests/support/TestSupport.h"

using loomkit::Error;
using loomkit::ServerListenSocket;
using Clock = std::chrono::steady_clock;

TEST(ServerListenSocketTest, PortInUseFailsThenAnyPortIsChosenAndServes) {
  fotello::test::LogCapture log(loomkit::Log::kDebug);
  ServerListenSocket holder(INADDR_LOOPBACK);
  int busyPort = 0;
  ASSERT_TRUE(holder.bindAndListenAtAnyPort(busyPort));
  EXPECT_GT(busyPort, 0);
  EXPECT_TRUE(log.contains(loomkit::strprintf("listening at port %d", busyPort)));

  ServerListenSocket socket(INADDR_LOOPBACK);
  Error error;
  // The failed bind leaves isOpen false and fd -1, and the same object is then bound again below.
  EXPECT_FALSE(socket.bindAndListenAtPort(busyPort, &error));
  EXPECT_TRUE(error.is("UnixErrorDomain", EADDRINUSE)) << error.text();
  EXPECT_EQ(error.description(), "bind: " + loomkit::systemErrorText(EADDRINUSE));
  EXPECT_FALSE(socket.isOpen());
  EXPECT_EQ(socket.fd(), -1);

  int port = busyPort;
  // port is in and out: it goes in as the busy port and comes back as the one actually bound,
  // which port() also reports.
  ASSERT_TRUE(socket.bindAndListenAtPortOrAnyPort(port, &error)) << error.text();
  EXPECT_TRUE(log.contains(loomkit::strprintf("port %d was in use; binding at a random port", busyPort)));
  EXPECT_NE(port, busyPort);
  EXPECT_EQ(socket.port(), port);

  fotello::test::TestClient client(port);
  auto accepted = socket.acceptWithTimeout(5, &error);
  ASSERT_TRUE(accepted) << error.text();
  client.send("ping");
  char buffer[8];
  EXPECT_EQ(accepted->read(buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");
}

TEST(ServerListenSocketTest, FreePortIsBoundAsAsked) {
  ServerListenSocket probe(INADDR_LOOPBACK);
  int port = 0;
  ASSERT_TRUE(probe.bindAndListenAtAnyPort(port));
  probe.close();  // now free, and address reuse lets it be bound again at once
  ServerListenSocket socket(INADDR_LOOPBACK);
  int wanted = port;
  ASSERT_TRUE(socket.bindAndListenAtPortOrAnyPort(wanted));
  EXPECT_EQ(wanted, port);
}

TEST(ServerListenSocketTest, AcceptWithoutClientTimesOutWithCodeOne) {
  ServerListenSocket socket(INADDR_LOOPBACK);
  int port = 0;
  ASSERT_TRUE(socket.bindAndListenAtAnyPort(port));
  Error error;
  auto start = Clock::now();
  EXPECT_FALSE(socket.acceptWithTimeout(1, &error));
  // This allows 50 ms below the one-second timeout.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(950));
  EXPECT_TRUE(error.is("ServerListenSocketErrorDomain", ServerListenSocket::kTimeoutErrorCode)) << error.text();
  EXPECT_EQ(error.description(), "accept timeout");
}
