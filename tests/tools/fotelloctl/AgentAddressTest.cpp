#include "tools/fotelloctl/AgentAddress.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/tools/fotelloctl/FotelloctlRun.h"

using fotello::AgentAddress;
using fotello::test::runFotelloctlSplit;

namespace {

TEST(AgentAddressTest, AnAddressWithoutPortMeansTheAgentPort) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"kitchen.local", "kitchen.local:17600"},
      {"10.0.0.2", "10.0.0.2:17600"},
      {"10.0.0.2:8080", "10.0.0.2:8080"},
      {"[::1]", "[::1]:17600"},
      {"[fe80::1%eth0]:9", "[fe80::1%eth0]:9"},
      {"::1", "[::1]:17600"},
      {"fe80::1%eth0", "[fe80::1%eth0]:17600"},
      // Not addresses at all: left for the address reader to refuse.
      {"", ""},
      {"[::1", "[::1"},
  };
  for (const auto& [given, meant] : cases) EXPECT_EQ(AgentAddress::withDefaultPort(given), meant) << given;
}

// A port nothing listens on: bound, then closed again.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Every command that asks an agent says once, without warnings before, that none answers.
TEST(AgentAddressTest, ARefusedConnectionIsSaidOnce) {
  const std::string address = "127.0.0.1:" + std::to_string(closedPort());
  const std::string said = "fotelloctl: no agent answers at " + address + " (is fotello-agent running?)\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"status", address}, {"status", "--json", address}, {"get", address, "/status"},
           {"catalog", "fetch", address, "--password=p"}}) {
    auto r = runFotelloctlSplit(args);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, said) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
  }
}

// Without an address "status" asks this computer's own agent, and says where it looks.
TEST(AgentAddressTest, StatusWithoutAddressSaysWhichAgentItAsks) {
  fotello::test::TempDir home;
  auto noConfiguration = runFotelloctlSplit({"status"}, {{"FOTELLO_HOME", home.path()}});
  EXPECT_NE(noConfiguration.err.find("; asking 127.0.0.1:17600\n"), std::string::npos) << noConfiguration.err;
  EXPECT_NE(noConfiguration.err.find("no configuration to find this computer's agent by"), std::string::npos);

  ASSERT_EQ(runFotelloctlSplit({"config", "init"}, {{"FOTELLO_HOME", home.path()}}).status, 0);
  // No avahi-daemon on the bus given: the default address, said once, with no warning before it.
  auto r = runFotelloctlSplit({"status"}, {{"FOTELLO_HOME", home.path()}});
  EXPECT_EQ(r.err.rfind("fotelloctl: DNS-SD is not available (no avahi-daemon); asking 127.0.0.1:17600\n", 0), 0u)
      << r.err;
  EXPECT_EQ(r.err.find("WARN"), std::string::npos) << r.err;
}

}  // namespace
