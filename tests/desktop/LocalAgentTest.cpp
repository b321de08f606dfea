// The local agent as the desktop application sees it: the real agent started and ended on a data
// directory of its own, locks held by other programs, and the systemd unit of a process.
#include "desktop/LocalAgent.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "loomkit/shared/FlockFile.h"
#include "protocol/AppConfig.h"
#include "protocol/Process.h"
#include "tests/support/OffscreenApplication.h"
#include "tests/support/TestSupport.h"

namespace {

using fotello::LocalAgent;
using fotello::test::ChildProcess;
using fotello::test::ScopedEnv;
using fotello::test::TempDir;
using namespace std::chrono_literals;

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// The parent pid from /proc/PID/stat.
pid_t parentOf(pid_t pid) {
  const std::string stat = fotello::test::readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  int parent = -1;
  char state = 0;
  return std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 ? parent : -1;
}

// A process of another program (sleep) that holds the flock of the file at path for 30 seconds.
// Returns once the shell has become sleep: the lock is then held and the flock process that took
// it, which the kernel names as its owner, has ended. Before that, the owner may be a process that
// is still ending, which counts as an agent that is ending.
std::unique_ptr<ChildProcess> lockHolder(const std::string& path) {
  auto holder = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/bin/sh", "-c", "exec 9>>\"$0\" && /usr/bin/flock 9 && exec /usr/bin/sleep 30", path},
      std::map<std::string, std::string>{});
  const std::string sleep = std::filesystem::canonical("/usr/bin/sleep").string();
  EXPECT_TRUE(waitFor([&] { return fotello::Process::executablePathOfProcess(holder->pid()) == sleep; }, 5s));
  return holder;
}

class LocalAgentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fotello::test::OffscreenApplication::start(); }
  static void TearDownTestSuite() { fotello::test::OffscreenApplication::stop(); }

  LocalAgentTest() {
    // A configuration the agent can load, as the desktop application writes it; no library, so
    // the agent only holds its lock and announces itself.
    fotello::AppConfig config;
    EXPECT_TRUE(config.loadWithCreateNew(true));
  }
  void TearDown() override {
    // A test that failed half-way leaves no agent behind.
    if (std::optional<pid_t> pid = agent_.runningPid()) ::kill(*pid, SIGKILL);
  }

  // Launches the agent and waits until it holds its lock.
  pid_t launchAndWait() {
    loomkit::Error error;
    EXPECT_TRUE(agent_.launch(&error)) << error.description();
    EXPECT_TRUE(waitFor([&] { return agent_.isRunning(); }, 15s));
    return agent_.runningPid().value_or(-1);
  }

  TempDir home_;
  // The agent inherits this environment: this data directory, no session to show anything in.
  ScopedEnv homeEnv_{"FOTELLO_HOME", home_.path()};
  ScopedEnv display_{"DISPLAY", ""};
  ScopedEnv wayland_{"WAYLAND_DISPLAY", ""};
  ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", ""};
  LocalAgent agent_{fotello::test::programPath("fotello-agent"), home_.path()};
};

TEST_F(LocalAgentTest, LaunchedAgentRunsDetachedAndKillEndsIt) {
  ASSERT_TRUE(agent_.exists());
  EXPECT_FALSE(agent_.isRunning());
  const pid_t pid = launchAndWait();
  ASSERT_GT(pid, 1);
  EXPECT_EQ(fotello::Process::executablePathOfProcess(pid),
            std::filesystem::canonical(fotello::test::programPath("fotello-agent")).string());
  // Not a child of this process: it neither becomes a zombie here nor ends with it.
  EXPECT_NE(parentOf(pid), ::getpid());
  EXPECT_NE(::getsid(pid), ::getsid(0));

  fotello::test::LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  loomkit::Error error;
  ASSERT_TRUE(agent_.kill(LocalAgent::kDefaultKillBound, &error)) << error.description();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(agent_.isRunning());
  EXPECT_TRUE(log.contains("agent still running; sending SIGKILL to it"));
  EXPECT_TRUE(waitFor([&] { return fotello::Process::hasProcessEnded(pid); }, 5s));

  // Nothing runs any more: a second kill has nothing to do.
  log.clear();
  EXPECT_TRUE(agent_.kill(100ms, &error));
  EXPECT_FALSE(log.contains("SIGKILL"));
}

TEST_F(LocalAgentTest, AgentKilledFromOutsideIsNotRunning) {
  const pid_t pid = launchAndWait();
  ASSERT_GT(pid, 1);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_TRUE(waitFor([&] { return !agent_.isRunning(); }, 5s));
  // The pid stays in the lock file after the agent's end; it means nothing without the lock.
  EXPECT_EQ(loomkit::FlockFile::parsePid(fotello::test::readFile(agent_.lockFilePath())), pid);
}

// Another data directory's agent is neither this one's nor ever ended by it, even when this
// directory's lock file names it.
TEST_F(LocalAgentTest, AgentOfAnotherDataDirectoryIsNotThisOne) {
  const pid_t pid = launchAndWait();
  ASSERT_GT(pid, 1);
  TempDir other;
  LocalAgent otherAgent(fotello::test::programPath("fotello-agent"), other.path());
  fotello::test::writeFile(otherAgent.lockFilePath(), std::to_string(pid) + "\n");
  EXPECT_FALSE(otherAgent.isRunning());
  // Held by another program that left the agent's pid in it.
  auto holder = lockHolder(otherAgent.lockFilePath());
  ASSERT_TRUE(waitFor([&] { return loomkit::FlockFile::holderPid(otherAgent.lockFilePath()).has_value(); }, 5s));
  EXPECT_FALSE(otherAgent.isRunning());
  loomkit::Error error;
  EXPECT_TRUE(otherAgent.kill(300ms, &error)) << error.description();
  EXPECT_TRUE(agent_.isRunning());
  EXPECT_TRUE(holder->running());
  EXPECT_TRUE(agent_.kill(LocalAgent::kDefaultKillBound, &error)) << error.description();
}

// A lock held by a program that is not the agent, whatever pid its file names: not running, and
// nothing is signalled.
TEST_F(LocalAgentTest, LockOfAnotherProgramIsNotTheAgent) {
  ChildProcess sleeper({"/usr/bin/sleep", "30"}, {});
  ChildProcess ended({"/usr/bin/true"}, {});
  ASSERT_TRUE(ended.wait(5s).has_value());
  struct Case {
    const char* name;
    std::function<std::string(pid_t holder)> contents;
  };
  const Case cases[] = {
      {"the holder's own pid", [](pid_t holder) { return std::to_string(holder) + "\n"; }},
      {"another program's pid", [&](pid_t) { return std::to_string(sleeper.pid()) + "\n"; }},
      {"a pid that has ended", [&](pid_t) { return std::to_string(ended.pid()) + "\n"; }},
      {"no pid", [](pid_t) { return std::string(); }},
      {"not a pid", [](pid_t) { return std::string("fotello-agent\n"); }},
      {"a negative pid", [](pid_t) { return std::string("-1\n"); }},
  };
  const std::string lock = agent_.lockFilePath();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(lock);
    auto holder = lockHolder(lock);
    struct stat st;
    ASSERT_TRUE(waitFor(
        [&] { return ::stat(lock.c_str(), &st) == 0 && loomkit::FlockFile::isHeldExclusively(st.st_dev, st.st_ino); },
        5s));
    fotello::test::writeFile(lock, c.contents(holder->pid()));
    EXPECT_FALSE(agent_.isRunning());
    EXPECT_EQ(agent_.runningPid(), std::nullopt);
    fotello::test::LogCapture log;
    loomkit::Error error;
    EXPECT_TRUE(agent_.kill(300ms, &error)) << error.description();
    EXPECT_FALSE(log.contains("SIGKILL"));
    EXPECT_TRUE(holder->running());
    EXPECT_TRUE(sleeper.running());
  }
}

TEST_F(LocalAgentTest, MissingAgentCannotBeLaunched) {
  fotello::test::writeFile(home_.file("not-executable"), "#!/bin/sh\n");
  ::chmod(home_.file("not-executable").c_str(), 0644);
  std::filesystem::create_directories(home_.file("folder"));
  for (const std::string& path :
       {home_.file("missing/fotello-agent"), home_.file("not-executable"), home_.file("folder"), std::string()}) {
    SCOPED_TRACE(path);
    LocalAgent missing(path, home_.path());
    EXPECT_FALSE(missing.exists());
    loomkit::Error error;
    EXPECT_FALSE(missing.launch(&error));
    EXPECT_TRUE(error.is(fotello::kLocalAgentErrorDomain, LocalAgent::kMissing)) << error.text();
    EXPECT_EQ(error.description(), "Fotello Agent is missing: " + path);
  }
  EXPECT_FALSE(agent_.isRunning());
}

TEST_F(LocalAgentTest, ExecutableIsTheOverrideElseBesideThisProgram) {
  {
    ScopedEnv agent("FOTELLO_AGENT", "/opt/elsewhere/fotello-agent");
    EXPECT_EQ(LocalAgent::defaultExecutablePath(), "/opt/elsewhere/fotello-agent");
    EXPECT_EQ(LocalAgent().executablePath(), "/opt/elsewhere/fotello-agent");
    EXPECT_EQ(LocalAgent().dataDirectory(), home_.path());
  }
  for (const std::optional<std::string>& unset : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv agent("FOTELLO_AGENT", unset);
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    EXPECT_EQ(LocalAgent::defaultExecutablePath(), self.substr(0, self.rfind('/') + 1) + "fotello-agent");
  }
}

TEST(LocalAgentCgroupTest, UserUnitOfCgroup) {
  struct Case {
    const char* text;
    std::optional<std::string> unit;
  };
  const Case cases[] = {
      // The unified hierarchy (cgroup v2).
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/fotello-agent.service\n", "fotello-agent.service"},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/fotello-agent.service", "fotello-agent.service"},
      {"0::/user.slice/user-1000.slice/user@1000.service/fotello-agent.service\n", "fotello-agent.service"},
      // A sub-cgroup of the unit is still the unit.
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/fotello-agent.service/worker\n",
       "fotello-agent.service"},
      // Started from a desktop session: a scope, not the unit.
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-fotello-4242.scope\n",
       "app-gnome-fotello-4242.scope"},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/fotello-agent.service.bak\n",
       "fotello-agent.service.bak"},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/my-fotello-agent.service\n",
       "my-fotello-agent.service"},
      // A login session's scope, or a system service of that name: not the user's manager.
      {"0::/user.slice/user-1000.slice/session-2.scope\n", std::nullopt},
      {"0::/system.slice/fotello-agent.service\n", std::nullopt},
      {"0::/fotello-agent.service\n", std::nullopt},
      {"0::/\n", std::nullopt},
      // cgroup v1, and hybrid systems whose unified line names the root.
      {"12:pids:/user.slice/user-1000.slice/user@1000.service\n"
       "1:name=systemd:/user.slice/user-1000.slice/user@1000.service/app.slice/fotello-agent.service\n",
       "fotello-agent.service"},
      {"9:name=systemd:/user.slice/user-1000.slice/user@1000.service/fotello-agent.service\n"
       "4:memory:/process_api/4d2b\n0::/\n",
       "fotello-agent.service"},
      {"9:name=systemd:/\n4:memory:/user.slice/user-1000.slice/user@1000.service/fotello-agent.service\n0::/\n",
       std::nullopt},
      // Lines of the wrong form count for nothing.
      {"", std::nullopt},
      {"\n\n", std::nullopt},
      {"garbage", std::nullopt},
      {"x::/user.slice/user-1000.slice/user@1000.service/fotello-agent.service\n", std::nullopt},
      {":/user.slice/user-1000.slice/user@1000.service/fotello-agent.service\n", std::nullopt},
      {"0::user.slice/user-1000.slice/user@1000.service/fotello-agent.service\n", std::nullopt},
      {"0:cpu:/user.slice/user-1000.slice/user@1000.service/fotello-agent.service\n", std::nullopt},
      {"0::/user.slice/user-1000.slice/user@.service/fotello-agent.service\n", std::nullopt},
      {"0::/user.slice/user-1000.slice/user@10x0.service/fotello-agent.service\n", std::nullopt},
      {"0::/user.slice/user-1000.slice/user@1000.service\n", std::nullopt},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LocalAgent::userUnitOfCgroup(c.text), c.unit);
  }
  // Only the exact unit is the agent's.
  EXPECT_NE(LocalAgent::userUnitOfCgroup(cases[5].text), LocalAgent::kSystemdUnit);
  EXPECT_NE(LocalAgent::userUnitOfCgroup(cases[6].text), LocalAgent::kSystemdUnit);
}

}  // namespace

// SIGKILL ends the agent's memory before its files: until its lock is released it still counts as
// running, or a new agent started in between would find the lock taken and end at once.
TEST_F(LocalAgentTest, AKilledAgentRunsUntilItsLockIsReleased) {
  for (int round = 0; round < 3; ++round) {
    const pid_t pid = launchAndWait();
    ASSERT_GT(pid, 1);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    bool running = true;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (running && std::chrono::steady_clock::now() < deadline) {
      const bool heldBefore = loomkit::FlockFile::exclusiveLockOwner(agent_.lockFilePath()).has_value();
      running = agent_.isRunning();
      const bool heldAfter = loomkit::FlockFile::exclusiveLockOwner(agent_.lockFilePath()).has_value();
      if (!running) {
        EXPECT_FALSE(heldBefore && heldAfter) << "not running while the lock is held";
      }
    }
    EXPECT_FALSE(running);
  }
}

// Asked to end at once after its launch, the agent ends although it may not have written its pid
// into the lock file yet.
TEST_F(LocalAgentTest, AnAgentKilledAsSoonAsItHoldsItsLockEnds) {
  for (int round = 0; round < 5; ++round) {
    loomkit::Error error;
    ASSERT_TRUE(agent_.launch(&error)) << error.description();
    ASSERT_TRUE(waitFor([&] { return agent_.isRunning(); }, 15s));
    EXPECT_TRUE(agent_.kill(LocalAgent::kDefaultKillBound, &error)) << error.description();
    EXPECT_FALSE(agent_.isRunning());
  }
}
