#include "desktop/LocalAgent.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

#include "catalog/ApplicationSupport.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/shared/FlockFile.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "platform/DetachedProcess.h"
#include "protocol/Process.h"

extern char** environ;

namespace fotello {

namespace {

using loomkit::Error;
using loomkit::strprintf;
using Clock = std::chrono::steady_clock;

// Bound on the read of /proc/PID/cgroup: a dozen lines of a few hundred bytes.
constexpr size_t kMaxCgroupBytes = 64 * 1024;
// How often the wait for systemctl looks whether it has ended.
constexpr std::chrono::milliseconds kSystemctlCheckInterval{20};

std::string fileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// "10 seconds" for whole seconds, else "%lld ms".
std::string durationText(std::chrono::milliseconds duration) {
  const long long ms = duration.count();
  if (ms % 1000 == 0) return strprintf("%lld second%s", ms / 1000, ms == 1000 ? "" : "s");
  return strprintf("%lld ms", ms);
}

// The cgroup path of one line "ID:CONTROLLERS:PATH" when the line belongs to the hierarchy systemd
// keeps its units in (the unified one, ID 0 with no controllers, or the named "name=systemd").
// *unified tells which.
std::optional<std::string_view> systemdCgroupPath(std::string_view line, bool* unified) {
  const size_t firstColon = line.find(':');
  if (firstColon == std::string_view::npos || firstColon == 0) return std::nullopt;
  const std::string_view id = line.substr(0, firstColon);
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const size_t secondColon = line.find(':', firstColon + 1);
  if (secondColon == std::string_view::npos) return std::nullopt;
  const std::string_view controllers = line.substr(firstColon + 1, secondColon - firstColon - 1);
  const std::string_view path = line.substr(secondColon + 1);
  if (path.empty() || path.front() != '/') return std::nullopt;
  if (id == "0" && controllers.empty()) {
    *unified = true;
    return path;
  }
  if (controllers == "name=systemd") {
    *unified = false;
    return path;
  }
  return std::nullopt;
}

// Whether the component is the user manager's own unit, "user@UID.service".
bool isUserManager(std::string_view component) {
  constexpr std::string_view kPrefix = "user@", kSuffix = ".service";
  if (component.size() <= kPrefix.size() + kSuffix.size() || component.substr(0, kPrefix.size()) != kPrefix ||
      !component.ends_with(kSuffix)) {
    return false;
  }
  for (char c : component.substr(kPrefix.size(), component.size() - kPrefix.size() - kSuffix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The user unit in a cgroup path: the first component after the user manager that is not a slice.
std::optional<std::string> userUnitOfPath(std::string_view path) {
  bool belowManager = false;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (component.empty() || component.ends_with(".slice")) continue;
    if (!belowManager) {
      if (!isUserManager(component)) return std::nullopt;  // a system unit, or no unit at all
      belowManager = true;
      continue;
    }
    return std::string(component);
  }
  return std::nullopt;
}

}  // namespace

LocalAgent::LocalAgent() : LocalAgent(defaultExecutablePath(), ApplicationSupport::path()) {}

LocalAgent::LocalAgent(std::string executablePath, std::string dataDirectory)
    : executablePath_(std::move(executablePath)), dataDirectory_(std::move(dataDirectory)) {}

std::string LocalAgent::defaultExecutablePath() {
  if (const char* path = std::getenv(kOverrideVariable); path && *path) return path;
  return Process::pathBesideOwnExecutable(kExecutableName).value_or(kExecutableName);
}

bool LocalAgent::exists() const { return loomkit::FileSystem::isExecutableFile(executablePath_); }

bool LocalAgent::isAgentExecutable(const std::string& path) const {
  const std::string name = fileName(path);
  return name == kExecutableName || name == fileName(executablePath_);
}

std::optional<pid_t> LocalAgent::runningPid() const {
  // The lock's owner as the kernel knows it: the pid in the file is written a moment after the
  // lock is taken, so until then it names the previous holder.
  const std::optional<pid_t> pid = loomkit::FlockFile::exclusiveLockOwner(lockFilePath());
  if (!pid || *pid <= 0) return std::nullopt;
  const std::optional<std::string> executable = Process::executablePathOfProcess(*pid);
  if (!executable || !isAgentExecutable(*executable)) {
    LOG_DEBUG("%s is held by pid %d (%s), which is not Fotello Agent", lockFilePath().c_str(), static_cast<int>(*pid),
              executable ? executable->c_str() : "ending");
    return std::nullopt;
  }
  // The owner may have passed the lock on with its descriptor and ended, and its number gone to
  // another program: the holder keeps the file open.
  if (!Process::hasFileOpen(*pid, lockFilePath())) {
    LOG_DEBUG("%s was locked by pid %d, which does not have it open", lockFilePath().c_str(), static_cast<int>(*pid));
    return std::nullopt;
  }
  return pid;
}

bool LocalAgent::isRunning() const {
  // The lock's owner as the kernel knows it, not as the file says.
  const std::optional<pid_t> owner = loomkit::FlockFile::exclusiveLockOwner(lockFilePath());
  if (!owner) return false;
  if (const std::optional<std::string> executable = Process::executablePathOfProcess(*owner)) {
    return isAgentExecutable(*executable);
  }
  // An owner that still exists but whose executable can no longer be told is ending: SIGKILL takes
  // the process's memory before its files, and its main thread is a zombie while the others still
  // end. Its lock is not released yet, and a new agent would find it taken. An owner that no
  // longer exists passed the lock on with its descriptor to another program.
  return *owner > 0 && (::kill(*owner, 0) == 0 || errno == EPERM);
}

bool LocalAgent::launch(Error* error) const {
  if (!exists()) {
    return loomkit::setError(error, kLocalAgentErrorDomain, kMissing,
                             strprintf("Fotello Agent is missing: %s", executablePath_.c_str()));
  }
  std::string failure;
  const std::optional<int64_t> pid = DetachedProcess::start(executablePath_, {}, &failure);
  if (!pid) {
    return loomkit::setError(error, kLocalAgentErrorDomain, kLaunchFailed,
                             strprintf("Failed to launch %s: %s", executablePath_.c_str(), failure.c_str()));
  }
  LOG_DEBUG("launched %s as pid %lld", executablePath_.c_str(), static_cast<long long>(*pid));
  return true;
}

bool LocalAgent::kill(std::chrono::milliseconds bound, Error* error) const {
  const Clock::time_point deadline = Clock::now() + bound;
  std::optional<pid_t> pid = runningPid();
  // Nothing to signal: no agent, or one that is ending already (then wait for its lock below).
  if (!pid) return !isRunning() || waitUntilEnded(deadline, bound, std::nullopt, error);

  bool stopped = false;
  const std::optional<std::string> cgroup =
      loomkit::FileSystem::readRegularFile(strprintf("/proc/%d/cgroup", static_cast<int>(*pid)), kMaxCgroupBytes);
  if (cgroup && userUnitOfCgroup(*cgroup) == kSystemdUnit) {
    Error stopError;
    stopped = stopSystemdUnit(deadline, &stopError);
    if (!stopped) LOG_ERROR("error stopping %s: %s", kSystemdUnit, stopError.description().c_str());
  }
  if (!stopped) {
    // The process may have ended meanwhile and its pid gone to another program: look again.
    pid = runningPid();
    if (!pid) return true;
    LOG_INFO("agent still running; sending SIGKILL to it");
    if (::kill(*pid, SIGKILL) != 0) {
      const int e = errno;
      if (e != ESRCH) {
        const std::string text =
            strprintf("kill(%d, SIGKILL): %s", static_cast<int>(*pid), loomkit::systemErrorText(e).c_str());
        LOG_ERROR("error killing %s: %s", kExecutableName, text.c_str());
        return loomkit::setError(error, kLocalAgentErrorDomain, kKillRefused,
                                 strprintf("error killing %s: %s", kExecutableName, text.c_str()));
      }
    }
  }

  return waitUntilEnded(deadline, bound, pid, error);
}

bool LocalAgent::waitUntilEnded(Clock::time_point deadline, std::chrono::milliseconds bound, std::optional<pid_t> pid,
                                Error* error) const {
  for (;;) {
    if (!isRunning()) return true;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::min<Clock::duration>(kKillCheckInterval, deadline - Clock::now()));
  }
  const std::string who = pid ? strprintf("Fotello Agent (pid %d)", static_cast<int>(*pid)) : "Fotello Agent";
  return loomkit::setError(error, kLocalAgentErrorDomain, kStillRunning,
                           strprintf("%s did not end within %s", who.c_str(), durationText(bound).c_str()));
}

bool LocalAgent::stopSystemdUnit(Clock::time_point deadline, Error* error) const {
  LOG_INFO("stopping %s with systemctl", kSystemdUnit);
  std::vector<std::string> args = {"systemctl", "--user", "stop", kSystemdUnit};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t child = -1;
  const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return loomkit::setUnixError(error, spawned,
                                 strprintf("cannot run systemctl: %s", loomkit::systemErrorText(spawned).c_str()));
  }
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) {
      const int e = errno;
      return loomkit::setUnixError(error, e, strprintf("waitpid: %s", loomkit::systemErrorText(e).c_str()));
    }
    if (Clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      return loomkit::setError(error, kLocalAgentErrorDomain, kKillRefused, "systemctl did not finish in time");
    }
    std::this_thread::sleep_for(kSystemctlCheckInterval);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return loomkit::setError(error, kLocalAgentErrorDomain, kKillRefused,
                             strprintf("systemctl --user stop %s ended with status %d", kSystemdUnit,
                                       WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
  }
  return true;
}

std::optional<std::string> LocalAgent::userUnitOfCgroup(std::string_view cgroupText) {
  std::optional<std::string_view> unifiedPath, namedPath;
  while (!cgroupText.empty()) {
    const size_t newline = cgroupText.find('\n');
    const std::string_view line = cgroupText.substr(0, newline);
    cgroupText = newline == std::string_view::npos ? std::string_view() : cgroupText.substr(newline + 1);
    bool unified = false;
    if (std::optional<std::string_view> path = systemdCgroupPath(line, &unified)) {
      (unified ? unifiedPath : namedPath) = path;
    }
  }
  // A hybrid system lists both; the unified line of such a system says "/" at the root.
  if (unifiedPath) {
    if (std::optional<std::string> unit = userUnitOfPath(*unifiedPath)) return unit;
  }
  if (namedPath) return userUnitOfPath(*namedPath);
  return std::nullopt;
}

}  // namespace fotello
