// The single-instance lock: an exclusive flock on a file, held for the life of the process, with
// the holder's process id in the file.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "loomkit/shared/Error.h"

namespace loomkit {

inline constexpr const char* kFlockFileErrorDomain = "FlockFileErrorDomain";

// Stateless; safe from any thread. The descriptor acquire opens is never closed, so the lock lasts
// until the process exits, and the pid it wrote stays in the file after that: only a held lock
// makes the pid in the file mean anything.
class FlockFile {
 public:
  // The longest pid text a lock file may hold: the digits of the largest pid_t.
  static constexpr size_t kMaxPidDigits = 10;
  // Bound on the read of /proc/locks: a line is under 100 bytes.
  static constexpr size_t kMaxProcLocksBytes = 16 * 1024 * 1024;

  // Creates the parent directory if needed, opens path (read-write without truncating, not through
  // a final symbolic link, created with mode 0700) and takes a non-blocking exclusive flock. Once
  // held, the file is emptied and gets "PID\n"; a file that is not a regular one (a FIFO locks
  // too) or a failed write leaves the lock held without a pid (the latter with a WARN line).
  // Failures: "open lock file %s: %s" (UnixErrorDomain); another holder: "FlockFileErrorDomain" 2
  // "flock(%s): %s"; other lock failures: UnixErrorDomain.
  [[nodiscard]] static bool acquire(const std::string& path, Error* error = nullptr);
  // The same, for a lock held for less than the process's life: the locked descriptor, which the
  // caller closes to let go of the lock; nothing on failure.
  [[nodiscard]] static std::optional<int> acquireDescriptor(const std::string& path, Error* error = nullptr);

  // The pid written in the lock file at path while some process holds its flock (as the kernel's
  // list of locks, /proc/locks, shows; the lock itself is never touched). Nothing when no process
  // holds it (whatever the file says), when the file cannot be opened, or when its contents are
  // not a pid (see parsePid). A holder that has just taken the lock may not have written its pid
  // yet, so the file can still name the previous holder: a caller that acts on the pid checks
  // which program it is first.
  static std::optional<pid_t> holderPid(const std::string& path);

  // Whether some process holds an exclusive flock on the file (device, inode), per /proc/locks.
  static bool isHeldExclusively(dev_t device, ino_t inode);
  // The process that took the exclusive flock on the file at path, as the kernel's list of locks
  // names it (0 for a process outside this pid namespace); nothing when none is held or the file
  // cannot be opened. Unlike the pid in the file, this one cannot be stale.
  static std::optional<pid_t> exclusiveLockOwner(const std::string& path);

  // The holder's pid from a lock file's contents, which any process may have written: decimal
  // digits only, at most kMaxPidDigits, optionally one "\n" after them, greater than 0 and within
  // pid_t. Anything else is nothing.
  static std::optional<pid_t> parsePid(std::string_view text);

  // Empties the open file fd (which the caller holds locked) and writes "PID\n" with this
  // process's pid. Failure: "write lock file %s: %s" (UnixErrorDomain).
  [[nodiscard]] static bool writeOwnPid(int fd, const std::string& path, Error* error = nullptr);

  // The pid in the open file fd, read from its start (at most a few bytes), or nothing.
  static std::optional<pid_t> readPid(int fd);
};

}  // namespace loomkit
