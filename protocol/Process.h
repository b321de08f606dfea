// The few process operations both programs need: is a program running, which process is it, and
// kill it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "loomkit/shared/Error.h"

namespace fotello {

// Domain of process lookup errors.
inline constexpr std::string_view kProcessErrorDomain = "ProcessErrorDomain";

// Stateless; safe from any thread. Processes are found through /proc among the current user's
// processes, in the order /proc lists them, skipping processes that have already ended (zombies).
// Linux has no bundle information, so a process is described by two entries: its executable's
// file name (the target of /proc/PID/exe without its folder), which stands for the bundle
// identifier, and its process name (/proc/PID/comm, at most 15 bytes), which stands for the
// bundle name.
class Process {
 public:
  // The two keys of a process's information.
  static constexpr std::string_view kExecutableNameKey = "ExecutableName";
  static constexpr std::string_view kProcessNameKey = "ProcessName";

  static std::string_view errorDomain() { return kProcessErrorDomain; }

  // Whether a process with that executable name, or process name, exists.
  static bool isProcessRunningWithBundleIdentifier(std::string_view identifier);
  // Whether a process with that executable name exists whose process name is not exceptName:
  // a program's helper processes rename themselves to be told apart.
  static bool isProcessRunningWithBundleIdentifier(std::string_view identifier, std::string_view exceptName);
  static bool isProcessRunningWithBundleName(std::string_view name);
  // The first such process's id, or -1 (with no error) when there is none.
  static pid_t pidOfProcessRunningWithBundleIdentifier(std::string_view identifier, loomkit::Error* error = nullptr);
  // Sends SIGKILL to the first process with that executable name. No such process: false without
  // an error. A refused signal: "kill(%d, SIGKILL): %s" (UnixErrorDomain).
  [[nodiscard]] static bool killProcessWithBundleIdentifier(std::string_view identifier,
                                                            loomkit::Error* error = nullptr);
  // Whether the process pid runs the executable at executablePath: the target of /proc/PID/exe
  // equals the path resolved (realpath; as given when that fails), or that followed by
  // " (deleted)", which the link shows once the file it ran from was removed or replaced. False
  // for a pid of no process, of a process that has ended, or of one whose link may not be read. For
  // checking a pid read from a file before signalling it.
  static bool isProcessRunningExecutable(pid_t pid, const std::string& executablePath);
  // The path of the executable the process pid runs: the target of /proc/PID/exe, without the
  // " (deleted)" the link shows once the file was removed or replaced. Nothing for a pid of no
  // process, of one that has ended, or of one whose link may not be read.
  static std::optional<std::string> executablePathOfProcess(pid_t pid);
  // This program's own executable, for its start line and to start it again: /proc/self/exe, else
  // argv0 made absolute.
  static std::string ownExecutablePath(const char* argv0);
  // The path of a program called name in the folder of this program's executable (where the
  // build tree and an installation put all of Fotello's programs), whether or not it exists;
  // nothing when this program's executable cannot be told.
  static std::optional<std::string> pathBesideOwnExecutable(std::string_view name);
  // Whether the process pid has ended: there is no such process, or it only waits to be reaped (a
  // zombie). False for a pid <= 0, which names no single process.
  static bool hasProcessEnded(pid_t pid);
  // Whether the process pid has the file at path open: one of its descriptors (/proc/PID/fd) is
  // the same file (device and inode). False when the file or the process's descriptors may not be
  // looked at (another user's process).
  static bool hasFileOpen(pid_t pid, const std::string& path);
  // The text of a process-manager result code ("No error" for 0, "Unknown error" for codes not in
  // the table).
  static const char* descriptionForResultCode(int code);

  // The general forms: the entry under key (one of the two keys above; any other key matches
  // nothing) compared with value exactly. Both end with a TRACE line, "Process with %s = %s is
  // %srunning" or "Process with %s = %s pid = %d". An unreadable /proc logs "GetNextProcess
  // returned error %d" (the errno) at WARN and counts as no match. A process whose process name
  // is exceptName (when given) does not count.
  static bool isProcessRunningWithKey(std::string_view key, std::string_view value, std::string_view exceptName = {});
  static pid_t pidOfProcessRunningWithKey(std::string_view key, std::string_view value, loomkit::Error* error = nullptr);

 private:
  // The first matching process whose process name is not exceptName (when given), or -1.
  static pid_t findProcess(std::string_view key, std::string_view value, std::string_view exceptName = {});
};

}  // namespace fotello
