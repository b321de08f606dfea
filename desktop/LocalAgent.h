// The agent of this computer's data directory as the desktop application sees it: where its
// executable is, whether it runs, starting it and ending it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "loomkit/shared/Error.h"

namespace fotello {

inline constexpr const char* kLocalAgentErrorDomain = "LocalAgentErrorDomain";

// Main thread only (kill blocks it for up to its bound). Holds nothing but its two paths, fixed at
// construction; every query looks at the system afresh.
//
// The agent runs when a process holds the flock of the data directory's lock file (the agent takes
// it at start and keeps it open, locked, for its life) and that process's executable has the
// agent's file name. Processes are never matched by name alone: with several data directories,
// several agents run. A lock held by another program is "not running", and that program is never
// signalled.
class LocalAgent {
 public:
  static constexpr const char* kExecutableName = "fotello-agent";
  // Names the agent's executable instead of the one beside this program (tests, development).
  static constexpr const char* kOverrideVariable = "FOTELLO_AGENT";
  static constexpr const char* kLockFileName = "QVAgent.lck";
  // The systemd user unit the agent may run under; a kill stops the unit rather than signal its
  // process, which the unit would start again.
  static constexpr const char* kSystemdUnit = "fotello-agent.service";
  static constexpr std::chrono::milliseconds kDefaultKillBound{10000};
  static constexpr std::chrono::milliseconds kKillCheckInterval{100};

  enum Code {
    kMissing = 1,       // no executable agent at the path
    kLaunchFailed = 2,  // the process could not be started
    kKillRefused = 3,   // the signal was refused, or systemctl failed
    kStillRunning = 4,  // the agent still held its lock when the bound passed
  };

  // The agent of the data directory of the environment (ApplicationSupport::path()), at
  // defaultExecutablePath().
  LocalAgent();
  LocalAgent(std::string executablePath, std::string dataDirectory);

  // $FOTELLO_AGENT when set and not empty, else "fotello-agent" in the folder of this process's
  // own executable.
  static std::string defaultExecutablePath();

  const std::string& executablePath() const { return executablePath_; }
  const std::string& dataDirectory() const { return dataDirectory_; }
  std::string lockFilePath() const { return dataDirectory_ + "/" + kLockFileName; }

  // Whether the executable is there: a regular file (links followed) this user may execute.
  bool exists() const;

  // The pid of the agent of this data directory, or nothing when none runs: the owner of the lock
  // file's flock as the kernel lists it (FlockFile::exclusiveLockOwner; the pid written in the
  // file lags behind a new holder), provided that process has the file open and its executable's
  // file name is kExecutableName or that of executablePath() (an installed agent counts as well as
  // the one beside this program). Nothing for an agent that is ending.
  std::optional<pid_t> runningPid() const;
  // Whether an agent holds the lock: its owner per the kernel's list of locks runs the agent's
  // executable, or is ending (its executable can no longer be told, its lock is not released
  // yet: a new agent started now would find it taken and end at once).
  bool isRunning() const;

  // Starts the agent detached, with this process's environment and standard input from
  // /dev/null: it is not this process's child and outlives it. It does not check whether an agent
  // runs already (a second one exits at once). Failures: kMissing "Fotello Agent is missing: %s",
  // kLaunchFailed "Failed to launch %s: %s".
  [[nodiscard]] bool launch(loomkit::Error* error = nullptr) const;

  // Ends the running agent and waits until no agent holds the lock, checking every
  // kKillCheckInterval, for at most bound in all. An agent under the systemd user unit
  // (userUnitOfCgroup of its /proc/PID/cgroup is kSystemdUnit) is stopped with "systemctl
  // --user stop fotello-agent.service"; when that cannot run or fails, and for any other agent,
  // it is sent SIGKILL after "agent still running; sending SIGKILL to it" (INFO). True at once when
  // no agent runs. Failures: kKillRefused "error killing %s: %s" (also logged at ERROR),
  // kStillRunning "Fotello Agent (pid %d) did not end within %s".
  [[nodiscard]] bool kill(std::chrono::milliseconds bound = kDefaultKillBound, loomkit::Error* error = nullptr) const;

  // The systemd user unit a process belongs to, from the text of its /proc/PID/cgroup: the unified
  // hierarchy's line ("0::PATH"), else the named systemd hierarchy's ("N:name=systemd:PATH"); in
  // PATH, the first component after "user@UID.service" that is not a slice ("*.slice"). Nothing
  // when no such line or component exists (a system service, a process outside the user manager),
  // and for lines that are not of the form "digits:controllers:/path".
  static std::optional<std::string> userUnitOfCgroup(std::string_view cgroupText);

 private:
  // Runs systemctl to stop the unit, waiting until deadline at most (then it is killed).
  bool stopSystemdUnit(std::chrono::steady_clock::time_point deadline, loomkit::Error* error) const;
  // Whether path's file name is the agent's (kExecutableName, or that of executablePath()).
  bool isAgentExecutable(const std::string& path) const;
  // Checks every kKillCheckInterval until no agent holds the lock; kStillRunning at the deadline.
  bool waitUntilEnded(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds bound,
                      std::optional<pid_t> pid, loomkit::Error* error) const;

  const std::string executablePath_;
  const std::string dataDirectory_;
};

}  // namespace fotello
