#include "protocol/Process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "tests/support/TestSupport.h"

using fotello::Process;
using fotello::test::ChildProcess;

namespace {

// Polls the condition for up to 10 seconds.
template <class Condition>
bool eventually(Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

TEST(ProcessTest, FindsAndKillsAProcessByItsExecutableName) {
  // A copy of sleep under a name no other process has.
  fotello::test::TempDir dir;
  const std::string name = "fotello-sleeper";
  std::filesystem::copy_file("/bin/sleep", dir.file(name));
  ChildProcess child({dir.file(name), "60"}, {});
  ASSERT_TRUE(eventually([&] { return Process::isProcessRunningWithBundleIdentifier(name); }));
  EXPECT_TRUE(Process::isProcessRunningWithBundleName(name));
  loomkit::Error error;
  EXPECT_EQ(Process::pidOfProcessRunningWithBundleIdentifier(name, &error), child.pid());
  EXPECT_TRUE(error.empty());

  ASSERT_TRUE(Process::killProcessWithBundleIdentifier(name, &error)) << error.text();
  // The killed child is not reaped yet: an ended process no longer counts as running.
  EXPECT_TRUE(eventually([&] { return !Process::isProcessRunningWithBundleIdentifier(name); }));
  EXPECT_EQ(child.wait(std::chrono::seconds(10)), 128 + SIGKILL);
}

TEST(ProcessTest, NoSuchProcessIsMinusOneWithoutAnError) {
  fotello::test::LogCapture log;
  loomkit::Error error;
  EXPECT_FALSE(Process::isProcessRunningWithBundleIdentifier("no-such-program-here"));
  EXPECT_TRUE(log.contains("Process with ExecutableName = no-such-program-here is not running"));
  EXPECT_EQ(Process::pidOfProcessRunningWithBundleIdentifier("no-such-program-here", &error), -1);
  EXPECT_TRUE(log.contains("Process with ExecutableName = no-such-program-here pid = -1"));
  EXPECT_FALSE(Process::killProcessWithBundleIdentifier("no-such-program-here", &error));
  EXPECT_TRUE(error.empty()) << error.text();
  EXPECT_FALSE(Process::isProcessRunningWithKey("SomeOtherKey", "sleep"));
}

TEST(ProcessTest, ResultCodeTexts) {
  const std::pair<int, const char*> cases[] = {
      {0, "No error"},
      {-600, "No eligible process with specified process serial number."},
      {-606, "Application runs in background only."},
      {-877, "This application will not (or should not) run in Classic."},
      {-1, "Unknown error"},
      {600, "Unknown error"},
  };
  for (const auto& [code, text] : cases) EXPECT_STREQ(Process::descriptionForResultCode(code), text) << code;
}

TEST(ProcessTest, TellsWhetherAPidRunsAnExecutable) {
  fotello::test::TempDir dir;
  const std::string agent = dir.file("fotello-agent");
  std::filesystem::copy_file("/bin/sleep", agent);
  std::filesystem::copy_file("/bin/sleep", dir.file("other"));
  std::filesystem::create_symlink(agent, dir.file("link-to-agent"));
  ChildProcess child({agent, "60"}, {});
  // Until the child's exec, its pid still runs the test program.
  ASSERT_TRUE(eventually([&] { return Process::isProcessRunningExecutable(child.pid(), agent); }));

  const struct {
    const char* what;
    pid_t pid;
    std::string path;
    bool expected;
  } cases[] = {
      {"a symbolic link to the executable", child.pid(), dir.file("link-to-agent"), true},
      {"the path spelt another way", child.pid(), dir.path() + "/./fotello-agent", true},
      {"an identical copy elsewhere", child.pid(), dir.file("other"), false},
      {"a path that is a prefix of the executable's", child.pid(), dir.file("fotello-agen"), false},
      {"the program it was copied from", child.pid(), "/bin/sleep", false},
      {"an empty path", child.pid(), "", false},
      {"another process", ::getpid(), agent, false},
      {"pid 0", 0, agent, false},
      {"a negative pid", -1, agent, false},
  };
  for (const auto& c : cases) EXPECT_EQ(Process::isProcessRunningExecutable(c.pid, c.path), c.expected) << c.what;

  // The executable removed, and then replaced by a new file: the link ends in " (deleted)", and
  // the process is still the one that was started from that path.
  ASSERT_EQ(::unlink(agent.c_str()), 0);
  EXPECT_TRUE(Process::isProcessRunningExecutable(child.pid(), agent));
  std::filesystem::copy_file("/bin/sleep", agent);
  EXPECT_TRUE(Process::isProcessRunningExecutable(child.pid(), agent));

  // Killed: the zombie no longer counts, nor its pid once reaped.
  child.kill(SIGKILL);
  EXPECT_TRUE(eventually([&] { return !Process::isProcessRunningExecutable(child.pid(), agent); }));
  EXPECT_EQ(child.wait(std::chrono::seconds(10)), 128 + SIGKILL);
  EXPECT_FALSE(Process::isProcessRunningExecutable(child.pid(), agent));
}

TEST(ProcessTest, ExecutableOpenFilesAndEndOfAPid) {
  fotello::test::TempDir dir;
  const std::string program = dir.file("fotello-agent");
  std::filesystem::copy_file("/bin/sleep", program);
  fotello::test::writeFile(dir.file("held"), "");
  fotello::test::writeFile(dir.file("other"), "");
  std::filesystem::create_symlink(dir.file("held"), dir.file("link-to-held"));
  // The shell opens the file as descriptor 9 and becomes the program, which keeps it.
  ChildProcess child({"/bin/sh", "-c", "exec 9<\"$0\" && exec \"$1\" 60", dir.file("held"), program}, {});
  ASSERT_TRUE(eventually([&] { return Process::executablePathOfProcess(child.pid()) == program; }));
  EXPECT_FALSE(Process::hasProcessEnded(child.pid()));

  const struct {
    const char* what;
    pid_t pid;
    std::string path;
    bool open;
  } cases[] = {
      {"the open file", child.pid(), dir.file("held"), true},
      {"a link to it", child.pid(), dir.file("link-to-held"), true},
      {"another file", child.pid(), dir.file("other"), false},
      {"no file", child.pid(), dir.file("missing"), false},
      {"another process", ::getpid(), dir.file("held"), false},
      {"pid 0", 0, dir.file("held"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(Process::hasFileOpen(c.pid, c.path), c.open) << c.what;

  // Replaced while it runs, the executable is still named by its path.
  ASSERT_EQ(::unlink(program.c_str()), 0);
  EXPECT_EQ(Process::executablePathOfProcess(child.pid()), program);

  // Killed and not yet reaped, and then reaped: ended both times, with no executable.
  child.kill(SIGKILL);
  EXPECT_TRUE(eventually([&] { return Process::hasProcessEnded(child.pid()); }));
  EXPECT_EQ(Process::executablePathOfProcess(child.pid()), std::nullopt);
  EXPECT_EQ(child.wait(std::chrono::seconds(10)), 128 + SIGKILL);
  EXPECT_TRUE(Process::hasProcessEnded(child.pid()));
  EXPECT_EQ(Process::executablePathOfProcess(child.pid()), std::nullopt);

  EXPECT_FALSE(Process::hasProcessEnded(0));
  EXPECT_FALSE(Process::hasProcessEnded(-1));
  EXPECT_FALSE(Process::hasProcessEnded(::getpid()));
  EXPECT_EQ(Process::executablePathOfProcess(0), std::nullopt);
}
