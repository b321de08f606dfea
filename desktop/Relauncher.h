// Starting the application again after it quit: the new process waits for the old one to end
// before it starts, so that the two never hold the data directory at once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "loomkit/shared/Error.h"

namespace fotello {

inline constexpr const char* kRelauncherErrorDomain = "RelauncherErrorDomain";

// Stateless; relaunch from the main thread (it starts a process), the rest from any thread.
class Relauncher {
 public:
  // The option of the new process, followed by the old process's pid.
  static constexpr const char* kRelaunchAfterOption = "--relaunch-after";
  static constexpr std::chrono::milliseconds kCheckInterval{50};

  enum Code {
    kMissing = 1,       // no executable file at the path
    kLaunchFailed = 2,  // the process could not be started
  };

  // Starts "executablePath --relaunch-after PID" (PID this process's) detached, with this
  // process's environment and standard input from /dev/null: it is not this process's child and
  // outlives it. The caller then quits. Failures: kMissing "%s is not an executable file",
  // kLaunchFailed "Failed to launch %s: %s".
  [[nodiscard]] static bool relaunch(const std::string& executablePath, loomkit::Error* error = nullptr);

  // Waits until the process pid has ended (no such process, or one that only waits to be reaped),
  // checking every kCheckInterval, for at most bound. True when it ended; false when it still ran
  // when the bound passed, and at once for a pid <= 1 (no process of ours to wait for).
  static bool waitForProcessToEnd(pid_t pid, std::chrono::milliseconds bound);

  // The pid after kRelaunchAfterOption: decimal digits only, within pid_t, greater than 1.
  // Anything else is nothing.
  static std::optional<pid_t> parsePid(std::string_view text);
};

}  // namespace fotello
