/*
 * Gives every file-writing part shared POSIX helpers: path-string splitting, stat-based checks,
 * directory creation, bounded whole-file reads and atomic replacement. Readers open with
 * O_NONBLOCK and then pass the descriptor to checkRegularFile, which refuses non-regular files and
 * restores blocking reads. Atomic replacement writes a temporary file beside the target through a
 * caller-supplied Filler, flushes it with fsync and renames it over the target. Failures go out
 * through setUnixError or setError with the failing call and path in the message.
 */
#include "loomkit/io/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "loomkit/io/FDOutputStream.h"
#include "loomkit/io/Streams.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"

namespace loomkit {

// Trailing slashes are trimmed but a lone "/" is kept: "/a/b/" becomes "/a/b" and gives "/a"; "/"
// gives "/"; "x" gives "".
std::string FileSystem::parentPath(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::optional<std::string> FileSystem::realPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string result = real;
  std::free(real);
  return result;
}

std::string FileSystem::lastPathComponent(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool FileSystem::exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool FileSystem::isExecutableFile(const std::string& path) {
  struct stat st;
  // The empty-path test comes before any system call.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool FileSystem::isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileSystem::checkRegularFile(int fd, const std::string& path, Error* error) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    return setUnixError(error, e, strprintf("fstat(%s): %s", path.c_str(), systemErrorText(e).c_str()));
  }
  if (!S_ISREG(st.st_mode)) {
    // A directory is reported as EISDIR; a FIFO, device or socket as EINVAL.
    return setUnixError(error, S_ISDIR(st.st_mode) ? EISDIR : EINVAL,
                        strprintf("%s is not a regular file", path.c_str()));
  }
  int flags = ::fcntl(fd, F_GETFL);
  // If F_GETFL fails, the descriptor is left as it is and still counts as a regular file.
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return true;
}

namespace {

// mkdir -p; returns 0 or an errno value.
int makeDirectories(const std::string& dir) {
  // Recursion ends at "" (the parent of a bare relative name) or at any existing directory, such
  // as "/". Creation then runs top-down: for "/a/b/c" with only "/a" present, b is made first,
  // then c.
  if (dir.empty()) return 0;
  struct stat st;
  // An existing non-directory anywhere on the path stops creation with ENOTDIR.
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  int rc = makeDirectories(FileSystem::parentPath(dir));
  if (rc != 0) return rc;
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  // Someone else may have made it meanwhile; anything else in its place (a dangling link) fails.
  int e = errno;
  if (e == EEXIST && FileSystem::isDirectory(dir)) return 0;
  return e;
}

}  // namespace

bool FileSystem::ensureParentPathExistsForPath(const std::string& path, Error* error) {
  std::string parent = parentPath(path);
  // A bare name lives in the current directory, so there is nothing to create.
  if (parent.empty()) return true;
  struct stat st;
  if (::stat(parent.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    return setError(error, kFileErrorDomain, -1,
                    strprintf("parent path %s exists and is not a directory", parent.c_str()));
  }
  int rc = makeDirectories(parent);
  if (rc != 0) {
    return setUnixError(error, rc, strprintf("mkdir(%s): %s", parent.c_str(), systemErrorText(rc).c_str()));
  }
  return true;
}

bool FileSystem::touchFileAtPath(const std::string& path, Error* error) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    struct timeval now[2];
    // Access and modification times are both set to the same whole second.
    now[0].tv_sec = std::time(nullptr);
    now[0].tv_usec = 0;
    now[1] = now[0];
    if (::utimes(path.c_str(), now) != 0) {
      int e = errno;
      return setUnixError(error, e, strprintf("utimes(%s): %s", path.c_str(), systemErrorText(e).c_str()));
    }
    return true;
  }
  // No O_TRUNC, so a file created between the stat and this open is not emptied. The 0777 mode is
  // narrowed by the umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0777);
  if (fd < 0) {
    int e = errno;
    return setUnixError(error, e, systemErrorText(e));
  }
  ::close(fd);
  return true;
}

namespace {

// The whole of a regular file into a std::string or Bytes, read once: the two public forms share it.
template <typename Container>
std::optional<Container> readRegular(const std::string& path, size_t maxLength, Error* error,
                                     FileSystem::FinalLink finalLink) {
  const int noFollow = finalLink == FileSystem::FinalLink::kRefuse ? O_NOFOLLOW : 0;
  const int fd = ::open(path.c_str(), O_RDONLY | noFollow | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int saved = errno;
    setUnixError(error, saved, strprintf("open(%s): %s", path.c_str(), systemErrorText(saved).c_str()));
    return std::nullopt;
  }
  std::optional<Container> contents;
  struct stat st;
  // When any check fails, contents stays empty and the shared close below still runs.
  if (!FileSystem::checkRegularFile(fd, path, error)) {
    // refused: a FIFO, a device, a folder
  } else if (::fstat(fd, &st) != 0) {
    const int saved = errno;
    setUnixError(error, saved, strprintf("fstat(%s): %s", path.c_str(), systemErrorText(saved).c_str()));
  } else if (static_cast<uint64_t>(st.st_size) > maxLength) {
    setUnixError(error, EFBIG, strprintf("%s is longer than %zu bytes", path.c_str(), maxLength));
  } else {
    Container bytes(static_cast<size_t>(st.st_size), 0);
    size_t filled = 0;
    for (;;) {
      // Room for one byte more than the size: a file that grew meanwhile is read to its new end,
      // and refused once it passes maxLength.
      if (filled == bytes.size()) bytes.resize(std::min(maxLength, bytes.size()) + 4096);
      const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int saved = errno;
        setUnixError(error, saved, strprintf("read(%s): %s", path.c_str(), systemErrorText(saved).c_str()));
        ::close(fd);
        return std::nullopt;
      }
      if (n == 0) break;
      filled += static_cast<size_t>(n);
      // Growing to at most maxLength + 4096 is always enough to see the read pass maxLength.
      if (filled > maxLength) {
        setUnixError(error, EFBIG, strprintf("%s is longer than %zu bytes", path.c_str(), maxLength));
        ::close(fd);
        return std::nullopt;
      }
    }
    bytes.resize(filled);
    contents = std::move(bytes);
  }
  ::close(fd);
  return contents;
}

}  // namespace

std::optional<Bytes> FileSystem::readRegularFileBytes(const std::string& path, size_t maxLength, Error* error,
                                                     FinalLink finalLink) {
  return readRegular<Bytes>(path, maxLength, error, finalLink);
}

std::optional<std::string> FileSystem::readRegularFile(const std::string& path, size_t maxLength, Error* error,
                                                       FinalLink finalLink) {
  return readRegular<std::string>(path, maxLength, error, finalLink);
}

bool FileSystem::writeFileAtomically(const std::string& path, const void* bytes, size_t length, Error* error) {
  return replaceFileAtomically(
      path, [&](OutputStream& out, Error* e) { return Streams::writeFully(out, bytes, length, e); }, nullptr, error);
}

bool FileSystem::replaceFileAtomically(const std::string& path, const Filler& fill, uint64_t* bytesWritten,
                                       Error* error, uint32_t mode) {
  const std::string templ = path + ".XXXXXX";
  std::string temp = templ;  // the system fills in the X's, even when it fails
  // mkostemp replaces the X's in temp, so temp names the real temporary file used in later
  // messages and in the unlink.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    return setUnixError(error, e, strprintf("mkstemp(%s): %s", templ.c_str(), systemErrorText(e).c_str()));
  }
  // failWith reads errno first, so it must be called right after the failing call.
  auto failWith = [&](const char* call) {
    int e = errno;
    return setUnixError(error, e, strprintf("%s(%s): %s", call, temp.c_str(), systemErrorText(e).c_str()));
  };
  // FDOutputStream never closes fd; the explicit close below does.
  FDOutputStream out(fd);
  bool ok = true;
  // mkstemp made the file 0600; fchmod is not narrowed by the umask.
  if (mode != 0600 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) ok = failWith("fchmod");
  // fill is skipped once fchmod has failed.
  ok = ok && fill(out, error);
  // The contents reach the disk before the new name does: a crash leaves the old file or the new one.
  if (ok && ::fsync(fd) != 0) ok = failWith("fsync");
  // The close runs on every path so the descriptor never leaks; its error counts only when nothing
  // failed earlier, which keeps the first error.
  if (::close(fd) != 0 && ok) ok = failWith("close");
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ok = setUnixError(error, e,
                      strprintf("rename(%s, %s): %s", temp.c_str(), path.c_str(), systemErrorText(e).c_str()));
  }
  if (!ok) {
    ::unlink(temp.c_str());
    LOG_ERROR("error transferring bytes to %s", path.c_str());
    return false;
  }
  // The count covers every write fill made through out.
  if (bytesWritten) *bytesWritten = out.bytesWritten();
  return true;
}

}  // namespace loomkit
