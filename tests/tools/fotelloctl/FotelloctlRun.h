// Runs the built fotelloctl as a child process and collects what it printed.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace fotello::test {

struct CommandResult {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// Runs fotelloctl with the given arguments.
inline CommandResult runFotelloctl(std::vector<std::string> args) {
  args.insert(args.begin(), programPath("fotelloctl"));
  ChildProcess child(args, {{"FOTELLO_HOME", "/nonexistent-fotello-home"}});
  std::optional<int> status = child.wait(std::chrono::seconds(60));
  EXPECT_TRUE(status) << "fotelloctl did not finish";
  return {status.value_or(-1), child.output()};
}

struct SplitResult {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs fotelloctl with the given arguments and environment (FOTELLO_HOME a missing folder unless
// env names one; DBUS_SYSTEM_BUS_ADDRESS a bus that is not there, so no DNS-SD), keeping standard
// output and standard error apart.
inline SplitResult runFotelloctlSplit(const std::vector<std::string>& args,
                                      std::map<std::string, std::string> env = {}) {
  TempDir dir;
  const std::string errPath = dir.file("stderr");
  std::vector<std::string> argv = {"/bin/sh", "-c", "e=$1; shift; exec \"$0\" \"$@\" 2>\"$e\"",
                                   programPath("fotelloctl"), errPath};
  argv.insert(argv.end(), args.begin(), args.end());
  env.emplace("FOTELLO_HOME", "/nonexistent-fotello-home");
  env.emplace("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.file("no-bus"));
  ChildProcess child(argv, env);
  std::optional<int> status = child.wait(std::chrono::seconds(60));
  EXPECT_TRUE(status) << "fotelloctl did not finish";
  return {status.value_or(-1), child.output(), fileExists(errPath) ? readFile(errPath) : ""};
}

// Runs a shell command line with "$0" set to the fotelloctl program (for redirections).
inline CommandResult runShell(const std::string& commandLine, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {"/bin/sh", "-c", commandLine, programPath("fotelloctl")};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child(argv, {});
  std::optional<int> status = child.wait(std::chrono::seconds(60));
  EXPECT_TRUE(status) << "the shell did not finish";
  return {status.value_or(-1), child.output()};
}

}  // namespace fotello::test
