#include "loomkit/shared/FlockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "loomkit/io/FileSystem.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"

namespace loomkit {

bool FlockFile::acquire(const std::string& path, Error* error) {
  if (!FileSystem::ensureParentPathExistsForPath(path, error)) return false;
  // Close-on-exec: programs the agent starts must not inherit the lock. Not waiting in the open: a
  // FIFO put in the lock file's place is locked like a file instead of holding the start. Not
  // through a final symbolic link, since the holder empties the file it opened.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) {
    int e = errno;
    return setUnixError(error, e, strprintf("open lock file %s: %s", path.c_str(), systemErrorText(e).c_str()));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    std::string text = strprintf("flock(%s): %s", path.c_str(), systemErrorText(e).c_str());
    if (e == EWOULDBLOCK) return setError(error, kFlockFileErrorDomain, 2, text);
    return setUnixError(error, e, text);
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    Error writeError;
    if (!writeOwnPid(fd, path, &writeError)) LOG_WARN("%s", writeError.description().c_str());
  }
  return true;  // fd stays open: the lock lives as long as the process
}

std::optional<pid_t> FlockFile::holderPid(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::optional<pid_t> pid;
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      struct stat st;
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) pid = readPid(fd);
    }
  }
  ::close(fd);  // also lets go of a shared lock the probe got
  return pid;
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
