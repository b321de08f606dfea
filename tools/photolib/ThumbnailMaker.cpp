/*
 * Makes a library's missing thumbnails, either in the calling process (run) or in a detached
 * worker (startInBackground), and both reach makeMissing only while holding the running byte of
 * the lock file. makeMissing loads the index, keeps the photos whose JPEG thumbnail in
 * LIBRARY/Thumbnails does not exist yet, and hands them to makeAll, which spreads them over
 * threads that each call makeOne. makeOne writes a ".part-PID-NAME" file and renames it into place
 * without replacing anything. removeStaleParts clears the parts left by processes that are gone
 * before any new work starts.
 */
#include "tools/photolib/ThumbnailMaker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "loomkit/shared/Format.h"
#include "protocol/PhotolibApplication.h"
#include "tools/photolib/FileMoves.h"
#include "tools/photolib/LibraryIndex.h"
#include "tools/photolib/PhotoFile.h"

namespace fotello {

namespace {

using loomkit::strprintf;

constexpr off_t kRunningByte = 0;
constexpr off_t kWaitingByte = 1;
constexpr const char* kPartPrefix = ".part-";

// OFD locks belong to the open file description, so forked children that share fd share the lock.
// The call is retried after a signal; with wait false, a byte held elsewhere returns false at
// once.
bool lockByte(int fd, off_t byte, bool wait) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void unlockByte(int fd, off_t byte) {
  struct flock lock = {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  ::fcntl(fd, F_OFD_SETLK, &lock);
}

// O_NOFOLLOW refuses a symlink at the lock path. On failure this prints the reason and returns the
// negative fd, so callers only need to check fd < 0.
int openLockFile(const std::string& library) {
  const std::string path = ThumbnailMaker::lockPathForLibrary(library);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "photolib: cannot make thumbnails: open(%s): %s\n", path.c_str(),
                 loomkit::systemErrorText(errno).c_str());
  }
  return fd;
}

// Counts the processors this process may run on, at least 1. The fallback can report 0, hence its
// max as well.
unsigned processorCount() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

// With no '/', rfind gives npos, so folderOf returns the whole path and nameOf (npos + 1 wraps to
// 0) also returns it. For example, "L/Thumbnails/a.jpg" gives "L/Thumbnails" and "a.jpg".
std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

ThumbnailMaker::Result makeOne(const ThumbnailMaker::Job& job) {
  // For example, pid 4242 and thumbnail "L/Thumbnails/a.jpg" give "L/Thumbnails/.part-4242-a.jpg".
  // The pid keeps concurrent processes off each other's parts.
  const std::string part =
      folderOf(job.thumbnail) + "/" + kPartPrefix + std::to_string(::getpid()) + "-" + nameOf(job.thumbnail);
  loomkit::Error error;
  ThumbnailMaker::Result made{true, {}, false};
  if (!PhotoFile::writeThumbnail(job.source, part, ThumbnailMaker::kThumbnailSize, &error)) {
    // Only the too-large error earns a placeholder; any other failure is reported as not made.
    if (!error.is(kPhotolibErrorDomain, PhotoFile::kTooLargeCode)) return {false, error.description()};
    // Never decoded, now or later: a placeholder gives the photo its thumbnail, so that no later
    // run tries again.
    made = {true, error.description(), true};
    if (!PhotoFile::writePlaceholderThumbnail(job.source, part, ThumbnailMaker::kThumbnailSize, &error)) {
      return {false, error.description()};
    }
  }
  if (FileMoves::renameNoReplace(part, job.thumbnail)) return made;
  // errno is saved first because unlink may overwrite it.
  int e = errno;
  ::unlink(part.c_str());
  if (e == EEXIST) return {true, {}, false};  // made meanwhile (by an edit): that one stands
  return {false, strprintf("cannot make a thumbnail of %s: rename to %s: %s", job.source.c_str(), job.thumbnail.c_str(),
                           loomkit::systemErrorText(e).c_str())};
}

// Removes the parts that runs which no longer exist left behind.
void removeStaleParts(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> stale;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!name.starts_with(kPartPrefix)) continue;
    char* end = nullptr;
    // The digits must be followed by '-', which rejects names such as ".part-x" or ".part-12".
    long pid = std::strtol(entry->d_name + std::char_traits<char>::length(kPartPrefix), &end, 10);
    if (pid <= 0 || *end != '-') continue;
    // ESRCH means no such process. A process that exists but cannot be signalled (EPERM) keeps its
    // parts. Paths are collected and unlinked only after closedir, so the directory is not changed
    // while it is being read.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) stale.push_back(folder + "/" + entry->d_name);
  }
  ::closedir(dir);
  for (const std::string& path : stale) ::unlink(path.c_str());
}

// Makes the missing thumbnails of the index; the caller holds the running byte.
int makeMissing(const std::string& library) {
  const std::string folder = library + "/Thumbnails";
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "photolib: mkdir(%s): %s\n", folder.c_str(), loomkit::systemErrorText(errno).c_str());
    return 1;
  }
  removeStaleParts(folder);
  LibraryIndex index(library);
  loomkit::Error error;
  if (!index.load(&error)) {
    std::fprintf(stderr, "photolib: %s\n", error.description().c_str());
    return 1;
  }
  std::vector<ThumbnailMaker::Job> jobs;
  for (const LibraryIndex::Photo& photo : index.photos()) {
    // Only files of the library's own thumbnail folder are ever written.
    if (!photo.thumbPath || folderOf(*photo.thumbPath) != folder || nameOf(*photo.thumbPath).starts_with('.')) continue;
    if (PhotoFile::kindForPath(photo.imagePath) != PhotoFile::Kind::kJPEG) continue;
    struct stat st;
    // Only a definite ENOENT queues a job; an existing file, a symlink or any other stat error
    // skips the photo.
    if (::lstat(photo.thumbPath->c_str(), &st) == 0 || errno != ENOENT) continue;
    jobs.push_back({photo.imagePath, *photo.thumbPath});
  }
  std::vector<ThumbnailMaker::Result> results = ThumbnailMaker::makeAll(jobs);
  size_t made = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (results[i].placeholder) {
      std::fprintf(stderr, "photolib: placeholder thumbnail for %s: %s\n", jobs[i].source.c_str(),
                   results[i].problem.c_str());
    }
    if (results[i].made) {
      ++made;
    } else {
      std::fprintf(stderr, "photolib: no thumbnail for %s: %s\n", jobs[i].source.c_str(), results[i].problem.c_str());
    }
  }
  std::printf("made %zu thumbnail%s in %s\n", made, loomkit::pluralSuffix(static_cast<long long>(made)),
              library.c_str());
  // Per-photo failures are printed but do not change the status.
  return 0;
}

}  // namespace

std::string ThumbnailMaker::lockPathForLibrary(const std::string& library) {
  return library + "/photolib-thumbnails.lock";
}

std::vector<ThumbnailMaker::Result> ThumbnailMaker::makeAll(const std::vector<Job>& jobs, unsigned threads) {
  std::vector<Result> results(jobs.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    // fetch_add hands each index to exactly one thread. results is sized beforehand, so each
    // thread writes only its own slot, without locking.
    for (size_t i; (i = next.fetch_add(1)) < jobs.size();) results[i] = makeOne(jobs[i]);
  };
  if (threads == 0) threads = processorCount();
  // The calling thread is one of the workers. For example, threads 8 and 3 jobs give 2 helpers
  // plus the caller; no jobs give 0 helpers.
  const size_t helpers = std::min<size_t>(threads, jobs.size()) - (jobs.empty() ? 0 : 1);
  std::vector<std::thread> pool;
  for (size_t i = 0; i < helpers; ++i) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
  return results;
}

int ThumbnailMaker::run(const std::string& library) {
  ::prctl(PR_SET_NAME, PhotolibApplication::kThumbnailProcessName);
  int fd = openLockFile(library);
  if (fd < 0) return 1;
  int status = 1;
  // This blocks until the running byte is free; if locking fails, the status stays 1. close
  // releases the byte.
  if (lockByte(fd, kRunningByte, true)) status = makeMissing(library);
  ::close(fd);
  return status;
}

void ThumbnailMaker::startInBackground(const std::string& library) {
  int fd = openLockFile(library);
  if (fd < 0) return;
  // A run that waits will read the index this import wrote.
  if (!lockByte(fd, kWaitingByte, false)) return (void)::close(fd);
  // Flushing before fork keeps buffered output from being written twice, once by each process.
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) {
    std::fprintf(stderr, "photolib: cannot make thumbnails: fork: %s\n", loomkit::systemErrorText(errno).c_str());
    ::close(fd);
    return;
  }
  if (child == 0) {
    // Renamed before it forks again, so the worker never looks like a running tool, and the
    // caller's pipes are let go before the caller returns.
    ::setsid();
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int stream = 0; stream < 3; ++stream) ::dup2(null, stream);
    ::prctl(PR_SET_NAME, PhotolibApplication::kThumbnailProcessName);
    pid_t worker = ::fork();
    // The intermediate process exits at once, so the caller's waitpid returns quickly and the
    // worker, no longer a session leader, is reparented.
    if (worker != 0) ::_exit(worker < 0 ? 1 : 0);
    if (::nice(10) == -1) {
      // the priority stays as it was
    }
    int status = 1;
    // Taking the running byte before giving up the waiting byte leaves no moment without a holder.
    // A new run can then wait for the next turn, and it will read the index after this one.
    if (lockByte(fd, kRunningByte, true)) {
      unlockByte(fd, kWaitingByte);
      status = makeMissing(library);
    }
    // _exit skips stdio's flushing, so it is done here.
    std::fflush(nullptr);
    ::_exit(status);
  }
  // The children share the open lock file and so hold the waiting byte after this close.
  ::close(fd);
  int status = 0;
  // Reaps only the intermediate process, which ends right after the second fork.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace fotello
