#include "loomkit/shared/FlockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>

#include "loomkit/io/FileSystem.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"

namespace loomkit {

bool FlockFile::acquire(const std::string& path, Error* error) {
  return acquireDescriptor(path, error).has_value();  // the descriptor stays open: the lock lives as long as the process
}

std::optional<int> FlockFile::acquireDescriptor(const std::string& path, Error* error) {
  if (!FileSystem::ensureParentPathExistsForPath(path, error)) return std::nullopt;
  // Close-on-exec: programs the agent starts must not inherit the lock. Not waiting in the open: a
  // FIFO put in the lock file's place is locked like a file instead of holding the start. Not
  // through a final symbolic link, since the holder empties the file it opened.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) {
    int e = errno;
    setUnixError(error, e, strprintf("open lock file %s: %s", path.c_str(), systemErrorText(e).c_str()));
    return std::nullopt;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    std::string text = strprintf("flock(%s): %s", path.c_str(), systemErrorText(e).c_str());
    if (e == EWOULDBLOCK) {
      setError(error, kFlockFileErrorDomain, 2, text);
    } else {
      setUnixError(error, e, text);
    }
    return std::nullopt;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    Error writeError;
    if (!writeOwnPid(fd, path, &writeError)) LOG_WARN("%s", writeError.description().c_str());
  }
  return fd;
}

std::optional<pid_t> FlockFile::holderPid(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::optional<pid_t> pid;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && isHeldExclusively(st.st_dev, st.st_ino)) pid = readPid(fd);
  ::close(fd);
  return pid;
}

namespace {

// The owner of the exclusive flock on the file (device, inode) in /proc/locks. One line a lock,
// e.g. "1: FLOCK  ADVISORY  WRITE 4977 fe:00:10953212 0 EOF": the owner's pid, the device's major
// and minor numbers in hexadecimal and the inode in decimal. A waiter's line has "->" before the
// type. Read, not probed: a probe would hold the lock for a moment, and an acquire elsewhere in that
// moment would fail as if it were held.
std::optional<pid_t> exclusiveFlockOwner(dev_t device, ino_t inode) {
  std::optional<std::string> locks = FileSystem::readRegularFile("/proc/locks", FlockFile::kMaxProcLocksBytes);
  if (!locks) return std::nullopt;
  const std::string wanted = strprintf("%02x:%02x:%llu", major(device), minor(device),
                                       static_cast<unsigned long long>(inode));
  std::string_view rest = *locks;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    char type[16] = {}, mode[16] = {}, where[64] = {};
    long long pid = -1;
    const std::string text(line);
    if (std::sscanf(text.c_str(), "%*d: %15s %*s %15s %lld %63s", type, mode, &pid, where) != 4) continue;
    if (std::string_view(type) == "FLOCK" && std::string_view(mode) == "WRITE" && where == wanted && pid >= 0 &&
        pid <= std::numeric_limits<pid_t>::max()) {
      return static_cast<pid_t>(pid);
    }
  }
  return std::nullopt;
}

}  // namespace

bool FlockFile::isHeldExclusively(dev_t device, ino_t inode) { return exclusiveFlockOwner(device, inode).has_value(); }

std::optional<pid_t> FlockFile::exclusiveLockOwner(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::optional<pid_t> owner;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) owner = exclusiveFlockOwner(st.st_dev, st.st_ino);
  ::close(fd);
  return owner;
}

std::optional<pid_t> FlockFile::parsePid(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.empty() || text.size() > kMaxPidDigits) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value == 0 || value > static_cast<uint64_t>(std::numeric_limits<pid_t>::max())) return std::nullopt;
  return static_cast<pid_t>(value);
}

bool FlockFile::writeOwnPid(int fd, const std::string& path, Error* error) {
  const std::string text = std::to_string(::getpid()) + "\n";
  int e = 0;
  if (::ftruncate(fd, 0) != 0) {
    e = errno;
  } else if (ssize_t n = ::pwrite(fd, text.data(), text.size(), 0); n != static_cast<ssize_t>(text.size())) {
    e = n < 0 ? errno : EIO;  // a short write of a few bytes: the disk is full
  }
  if (e != 0) {
    return setUnixError(error, e, strprintf("write lock file %s: %s", path.c_str(), systemErrorText(e).c_str()));
  }
  return true;
}

std::optional<pid_t> FlockFile::readPid(int fd) {
  // One byte more than the longest valid contents, so that a longer file is seen as such.
  char buffer[kMaxPidDigits + 2];
  ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
  if (n <= 0) return std::nullopt;
  return parsePid(std::string_view(buffer, static_cast<size_t>(n)));
}

}  // namespace loomkit
