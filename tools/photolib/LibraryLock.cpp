/*
 * Takes and releases a library's lock. acquire opens or creates the lock file, polls a
 * non-blocking exclusive flock until it succeeds or the wait runs out, writes its own pid into the
 * file and hands the descriptor to the LibraryLock; the destructor empties the file and closes the
 * descriptor, which drops the flock. While it waits, the holder's pid read from the file is
 * reported once on standard error, and again in the error if it gives up.
 */
#include "tools/photolib/LibraryLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <thread>

#include "loomkit/shared/FlockFile.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "tools/photolib/LibraryIndex.h"

namespace fotello {

std::string LibraryLock::lockPathForLibrary(const std::string& libraryPath) { return libraryPath + "/photolib.lock"; }

namespace {

// "(unknown)" unless the file holds a well-formed pid (any process may have written it).
std::string holderText(int fd) {
  std::optional<pid_t> holder = loomkit::FlockFile::readPid(fd);
  return holder ? std::to_string(*holder) : "(unknown)";
}

}  // namespace

bool LibraryLock::acquire(const std::string& libraryPath, LibraryLock* lock, loomkit::Error* error,
                          std::chrono::milliseconds wait) {
  const std::string path = lockPathForLibrary(libraryPath);
  // O_CREAT lets the first acquire on a library create the file, and O_NOFOLLOW makes open fail on
  // a symbolic link at the lock path instead of locking whatever it points to.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    int e = errno;
    return loomkit::setUnixError(error, e, loomkit::strprintf("open(%s): %s", path.c_str(), loomkit::systemErrorText(e).c_str()));
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  bool said = false;
  // With the default wait of 0 the deadline has already passed at the first EWOULDBLOCK, so a busy
  // lock fails at once, without sleeping or printing.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    // An interrupted flock is simply retried; the deadline is unchanged.
    if (e == EINTR) continue;
    if (e != EWOULDBLOCK) {
      ::close(fd);
      return loomkit::setUnixError(error, e, loomkit::strprintf("flock(%s): %s", path.c_str(), loomkit::systemErrorText(e).c_str()));
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      std::string holder = holderText(fd);
      ::close(fd);
      return loomkit::setError(error, kPhotolibErrorDomain, -1,
                               loomkit::strprintf("library %s is in use by process %s", libraryPath.c_str(),
                                                  holder.c_str()));
    }
    if (!said) {
      std::fprintf(stderr, "photolib: waiting for library %s, in use by process %s\n", libraryPath.c_str(),
                   holderText(fd).c_str());
      said = true;
    }
    // The sleep never runs past the deadline: with a 300 ms wait it sleeps 200 ms, then 100 ms,
    // then fails on the next busy attempt.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kRetryInterval, deadline - now));
  }
  // The pid is written only once the flock is held, so only the current holder ever writes it.
  if (!loomkit::FlockFile::writeOwnPid(fd, path, error)) {
    ::close(fd);
    return false;
  }
  // From here the LibraryLock owns the descriptor, and its destructor closes it.
  lock->fd_ = fd;
  return true;
}

LibraryLock::~LibraryLock() {
  // A lock that was never acquired holds -1 and has nothing to release.
  if (fd_ < 0) return;
  // Emptied while still held, so a reader never sees a pid of a process that let go.
  if (::ftruncate(fd_, 0) != 0) LOG_DEBUG("cannot empty the library lock file: %s", loomkit::systemErrorText(errno).c_str());
  ::close(fd_);
}

}  // namespace fotello
