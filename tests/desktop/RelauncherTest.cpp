// The relaunch: the new process started with this one's pid, its wait for the old one's end, and
// the pid argument it is given.
#include "desktop/Relauncher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <thread>

#include "tests/support/OffscreenApplication.h"
#include "tests/support/TestSupport.h"

namespace {

using fotello::Relauncher;
using fotello::test::ChildProcess;
using fotello::test::TempDir;
using namespace std::chrono_literals;

// One offscreen application serves the suite, and each test gets a fresh temporary folder.
class RelauncherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fotello::test::OffscreenApplication::start(); }
  static void TearDownTestSuite() { fotello::test::OffscreenApplication::stop(); }

  TempDir dir_;
};

// A child that has exited but not been reaped still counts as ended. After reaping, when no
// process has that pid, even a zero bound returns true at once.
TEST_F(RelauncherTest, WaitEndsWhenTheProcessEnds) {
  // Ends after a moment; not reaped, it stays a zombie, which has ended all the same.
  ChildProcess child({"/usr/bin/sleep", "0.3"}, {});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Relauncher::waitForProcessToEnd(child.pid(), 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // Reaped: no process with that pid at all.
  ASSERT_TRUE(child.wait(5s).has_value());
  EXPECT_TRUE(Relauncher::waitForProcessToEnd(child.pid(), 0ms));
}

// At the bound the wait gives up with false, between 300 ms and 2 s after it began, and the child
// is still running.
TEST_F(RelauncherTest, WaitGivesUpAtTheBound) {
  ChildProcess child({"/usr/bin/sleep", "30"}, {});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Relauncher::waitForProcessToEnd(child.pid(), 300ms));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 2s);
  EXPECT_TRUE(child.running());
}

// 0, 1, negative pids and the smallest pid are refused at once, well before the 2 s bound.
TEST_F(RelauncherTest, InvalidPidIsNotWaitedFor) {
  for (pid_t pid : {0, 1, -1, std::numeric_limits<pid_t>::min()}) {
    SCOPED_TRACE(pid);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Relauncher::waitForProcessToEnd(pid, 2s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  }
}

// Only plain ASCII decimal digits are accepted, leading zeros included, from 2 up to 2147483647.
// Signs, spaces, newlines, hex, trailing letters, overflow, other scripts' digits and an embedded
// NUL all give nothing.
TEST_F(RelauncherTest, PidArgument) {
  struct Case {
    std::string text;
    std::optional<pid_t> pid;
  };
  const Case cases[] = {
      {"2", 2},
      {"4242", 4242},
      {"2147483647", 2147483647},
      {"0002", 2},
      {"1", std::nullopt},
      {"0", std::nullopt},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5\n", std::nullopt},
      {"0x10", std::nullopt},
      {"12a", std::nullopt},
      {"2147483648", std::nullopt},
      {"99999999999", std::nullopt},
      {"١٢٣", std::nullopt},  // digits of another script
      {std::string{'1', '2', '\0', '3'}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Relauncher::parsePid(c.text), c.pid);
  }
}

// The new process is started detached with this process's pid after the option.
TEST_F(RelauncherTest, RelaunchStartsTheProgramWithThisPid) {
  const std::string script = dir_.file("fotello");
  const std::string out = dir_.file("arguments");
  // The script writes to a temporary file and renames it, so the test never reads a half-written
  // file.
  fotello::test::writeFile(script,
                           "#!/bin/sh\necho \"$@\" > \"" + out + ".tmp\"\nmv \"" + out + ".tmp\" \"" + out + "\"\n");
  ::chmod(script.c_str(), 0755);
  loomkit::Error error;
  ASSERT_TRUE(Relauncher::relaunch(script, &error)) << error.description();
  // Polls for up to 250 × 20 ms, five seconds, since the program runs detached.
  for (int i = 0; i < 250 && !fotello::test::fileExists(out); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(fotello::test::readFile(out), "--relaunch-after " + std::to_string(::getpid()) + "\n");
}

TEST_F(RelauncherTest, RelaunchOfNoProgramFails) {
  fotello::test::writeFile(dir_.file("plain"), "#!/bin/sh\n");
  ::chmod(dir_.file("plain").c_str(), 0644);
  // A missing file, a file that is not executable, a folder and an empty path each fail with
  // kMissing.
  for (const std::string& path : {dir_.file("missing"), dir_.file("plain"), dir_.path(), std::string()}) {
    SCOPED_TRACE(path);
    loomkit::Error error;
    EXPECT_FALSE(Relauncher::relaunch(path, &error));
    EXPECT_TRUE(error.is(fotello::kRelauncherErrorDomain, Relauncher::kMissing)) << error.text();
  }
}

}  // namespace
