// fotelloctl and this computer's own agent on a real avahi-daemon: "status" without an address
// finds it by the configuration's identifier, and "auto add" refuses it also when it is named by
// its computer name. Run only as
//   tests/netns/with-avahi build/bin/tests/avahi_tests
#include "tests/platform/avahi/SyncingAgents.h"

using namespace std::chrono_literals;
using fotello::test::ChildProcess;
using fotello::test::SyncingAgent;

using FotelloctlOwnAgentTest = fotello::test::SyncingAgentsTest;

TEST_F(FotelloctlOwnAgentTest, StatusWithoutAddressFindsItAndAutoAddRefusesIt) {
  SyncingAgent kitchen;
  startAgent(kitchen, "kitchen", 1, 64);
  waitUntilServing(kitchen);
  ASSERT_FALSE(HasFailure());

  ChildProcess status({fotelloctl(), "status", "--json"}, kitchen.env());
  ASSERT_EQ(status.wait(30s), 0) << status.output();
  EXPECT_NE(status.output().find(":" + std::to_string(kitchen.port) + " (found by DNS-SD)\n"), std::string::npos)
      << status.output();
  EXPECT_NE(status.output().find("\"uuid\": \"" + kitchen.uuid + "\""), std::string::npos) << status.output();

  // The computer name the agent announces leads to the agent's own identifier.
  std::string peers;
  run({fotelloctl(), "peers", "--json", "--wait", "3"}, kitchen, &peers);
  const std::string key = "\"computerName\":\"";
  const size_t at = peers.find(key);
  ASSERT_NE(at, std::string::npos) << peers;
  const std::string name = peers.substr(at + key.size(), peers.find('"', at + key.size()) - at - key.size());
  ChildProcess add({fotelloctl(), "auto", "add", name}, kitchen.env());
  EXPECT_EQ(add.wait(30s), 1) << add.output();
  EXPECT_NE(add.output().find(kitchen.uuid + " is this computer's own identifier"), std::string::npos) << add.output();
}
