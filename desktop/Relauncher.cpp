/*
 * Starts a fresh copy of the application detached, handing it this process's pid, and lets that
 * copy poll until a given pid has ended. relaunch checks the path before starting and reports each
 * failure with its own code. waitForProcessToEnd polls Process::hasProcessEnded against a
 * steady-clock deadline, and parsePid reads the pid passed after the option.
 */
#include "desktop/Relauncher.h"

#include <unistd.h>

#include <thread>

#include "loomkit/io/FileSystem.h"
#include "loomkit/shared/FlockFile.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "platform/DetachedProcess.h"
#include "protocol/Process.h"

namespace fotello {

using loomkit::strprintf;

bool Relauncher::relaunch(const std::string& executablePath, loomkit::Error* error) {
  // Checked first so that a missing or non-executable file gets kMissing instead of a launch
  // failure.
  if (!loomkit::FileSystem::isExecutableFile(executablePath)) {
    return loomkit::setError(error, kRelauncherErrorDomain, kMissing,
                             strprintf("%s is not an executable file", executablePath.c_str()));
  }
  std::string failure;
  const std::optional<int64_t> pid =
      DetachedProcess::start(executablePath, {kRelaunchAfterOption, std::to_string(::getpid())}, &failure);
  if (!pid) {
    return loomkit::setError(error, kRelauncherErrorDomain, kLaunchFailed,
                             strprintf("Failed to launch %s: %s", executablePath.c_str(), failure.c_str()));
  }
  LOG_DEBUG("started %s %s %d as pid %lld", executablePath.c_str(), kRelaunchAfterOption, static_cast<int>(::getpid()),
            static_cast<long long>(*pid));
  return true;
}

bool Relauncher::waitForProcessToEnd(pid_t pid, std::chrono::milliseconds bound) {
  if (pid <= 1) return false;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (Process::hasProcessEnded(pid)) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Never sleeps past the deadline: with a bound of 120 ms the checks fall near 0, 50, 100 and
    // 120 ms, and the one at 120 ms is the last before false.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kCheckInterval, deadline - now));
  }
}

std::optional<pid_t> Relauncher::parsePid(std::string_view text) {
  // The lock file's reading takes a final newline, which an argument never has.
  if (!text.empty() && text.back() == '\n') return std::nullopt;
  std::optional<pid_t> pid = loomkit::FlockFile::parsePid(text);
  if (!pid || *pid <= 1) return std::nullopt;
  return pid;
}

}  // namespace fotello
