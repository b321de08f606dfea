/*
 * Finds, inspects and signals processes through /proc. The lookups open /proc, keep only numeric
 * entries owned by the effective user, and compare each process's executable file name or comm
 * text with the wanted value. Processes that /proc shows as zombies are then set aside. The
 * per-process questions (which executable, has it ended, does it hold a file open) build a
 * "/proc/PID" path and read its stat, exe, comm or fd entries. The result is found afresh on each
 * call, because no state is kept between calls.
 */
#include "protocol/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "loomkit/io/FileSystem.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"

namespace fotello {

namespace {

// The text of a small /proc file, or nothing.
std::optional<std::string> readProcFile(const std::string& path) {
  // A single read of at most 512 bytes is made, which is enough for the short stat and comm files
  // read here.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[512];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

// Whether the process has ended and only waits to be reaped: the state after the name in its
// stat line is "Z" (or "X").
bool hasEnded(const std::string& dir) {
  std::optional<std::string> stat = readProcFile(dir + "/stat");
  // An unreadable stat file means the process is gone, so it counts as ended.
  if (!stat) return true;
  // The name in parentheses may itself contain ')', so the last one is searched for. In "42 (a)b)
  // Z 1 …" the state 'Z' sits two bytes after it.
  size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return true;
  char state = (*stat)[close + 2];
  return state == 'Z' || state == 'X';
}

// The path of the process's executable, also once that file was removed or replaced.
std::optional<std::string> executablePath(const std::string& dir) {
  char target[4096];
  ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof target);
  // A result that fills the whole buffer may be cut short, so it is refused rather than returned
  // truncated.
  if (n <= 0 || static_cast<size_t>(n) == sizeof target) return std::nullopt;
  std::string path(target, static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";  // the file was replaced while it runs
  if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    path.resize(path.size() - kDeleted.size());
  }
  return path;
}

std::optional<std::string> executableName(const std::string& dir) {
  std::optional<std::string> path = executablePath(dir);
  if (!path) return std::nullopt;
  // With no '/' in the path, rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken
  // as the name.
  return path->substr(path->rfind('/') + 1);
}

std::optional<std::string> processName(const std::string& dir) {
  std::optional<std::string> comm = readProcFile(dir + "/comm");
  // comm ends in a line feed, which is dropped so that the text compares equal to a plain name.
  if (comm && !comm->empty() && comm->back() == '\n') comm->pop_back();
  return comm;
}

bool isPid(const char* name) {
  if (!*name) return false;
  for (const char* c = name; *c; ++c) {
    // Only all-digit names are process directories. "self", "." and other entries in /proc fail
    // this test.
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

}  // namespace

pid_t Process::findProcess(std::string_view key, std::string_view value, std::string_view exceptName) {
  // Any other key matches nothing, so the directory is not even opened.
  if (key != kExecutableNameKey && key != kProcessNameKey) return -1;
  DIR* proc = ::opendir("/proc");
  if (!proc) {
    LOG_WARN("GetNextProcess returned error %d", errno);
    return -1;
  }
  const uid_t me = ::geteuid();
  pid_t found = -1;
  while (struct dirent* entry = ::readdir(proc)) {
    if (!isPid(entry->d_name)) continue;
    const std::string dir = std::string("/proc/") + entry->d_name;
    struct stat st;
    // The owner of /proc/PID is the process's user. Comparing it with the effective uid limits the
    // search to this user's processes.
    if (::stat(dir.c_str(), &st) != 0 || st.st_uid != me) continue;
    std::optional<std::string> entryValue = key == kExecutableNameKey ? executableName(dir) : processName(dir);
    // The cheap name comparison runs before the stat read, so most entries never reach hasEnded.
    if (!entryValue || *entryValue != value || hasEnded(dir)) continue;
    if (!exceptName.empty() && processName(dir) == exceptName) continue;
    // The name has already passed isPid, so stol sees digits only.
    found = static_cast<pid_t>(std::stol(entry->d_name));
    break;
  }
  ::closedir(proc);
  return found;
}

bool Process::isProcessRunningWithKey(std::string_view key, std::string_view value, std::string_view exceptName) {
  bool running = findProcess(key, value, exceptName) >= 0;
  LOG_TRACE("Process with %.*s = %.*s is %srunning", static_cast<int>(key.size()), key.data(),
            static_cast<int>(value.size()), value.data(), running ? "" : "not ");
  return running;
}

pid_t Process::pidOfProcessRunningWithKey(std::string_view key, std::string_view value, loomkit::Error*) {
  // /proc names every process by its id, so a match always has one: the error of a refused
  // lookup never arises here.
  pid_t pid = findProcess(key, value);
  LOG_TRACE("Process with %.*s = %.*s pid = %d", static_cast<int>(key.size()), key.data(),
            static_cast<int>(value.size()), value.data(), static_cast<int>(pid));
  return pid;
}

bool Process::isProcessRunningExecutable(pid_t pid, const std::string& executablePath) {
  if (pid <= 0 || executablePath.empty()) return false;
  const std::string dir = "/proc/" + std::to_string(pid);
  const std::optional<std::string> running = fotello::executablePath(dir);
  // The given path is resolved with realPath first, because the exe link always shows a resolved
  // path. If resolution fails, the path is compared exactly as given.
  return running && *running == loomkit::FileSystem::realPath(executablePath).value_or(executablePath) &&
         !hasEnded(dir);
}

std::string Process::ownExecutablePath(const char* argv0) {
  // When /proc/self cannot answer, the absolute form of argv0 against the working directory is
  // used. The error_code form keeps that call from throwing.
  if (std::optional<std::string> path = executablePathOfProcess(::getpid())) return *path;
  std::error_code ec;
  return std::filesystem::absolute(argv0 ? argv0 : "", ec).string();
}

std::optional<std::string> Process::pathBesideOwnExecutable(std::string_view name) {
  const std::optional<std::string> self = executablePathOfProcess(::getpid());
  if (!self) return std::nullopt;
  // The folder is kept with its trailing slash, so "/opt/f/bin/agent" and "helper" give
  // "/opt/f/bin/helper".
  return self->substr(0, self->rfind('/') + 1) + std::string(name);
}

std::optional<std::string> Process::executablePathOfProcess(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string dir = "/proc/" + std::to_string(pid);
  std::optional<std::string> path = fotello::executablePath(dir);
  if (!path || hasEnded(dir)) return std::nullopt;
  return path;
}

bool Process::hasProcessEnded(pid_t pid) {
  if (pid <= 0) return false;
  // Signal 0 only probes for the process. ESRCH means there is no such process. Any other failure,
  // such as EPERM for another user's process, falls through to the stat check.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  return hasEnded("/proc/" + std::to_string(pid));
}

bool Process::hasFileOpen(pid_t pid, const std::string& path) {
  struct stat file;
  if (pid <= 0 || ::stat(path.c_str(), &file) != 0) return false;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (!dir) return false;
  bool open = false;
  while (struct dirent* entry = ::readdir(dir)) {
    if (!isPid(entry->d_name)) continue;  // the descriptor numbers, without "." and ".."
    struct stat st;
    // stat follows the fd link to the open file. Comparing device and inode therefore matches the
    // file even when it was opened under a different path.
    if (::stat((fds + "/" + entry->d_name).c_str(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino) {
      open = true;
      break;
    }
  }
  ::closedir(dir);
  return open;
}

bool Process::isProcessRunningWithBundleIdentifier(std::string_view identifier) {
  return isProcessRunningWithKey(kExecutableNameKey, identifier);
}

bool Process::isProcessRunningWithBundleIdentifier(std::string_view identifier, std::string_view exceptName) {
  return isProcessRunningWithKey(kExecutableNameKey, identifier, exceptName);
}

bool Process::isProcessRunningWithBundleName(std::string_view name) {
  return isProcessRunningWithKey(kProcessNameKey, name);
}

pid_t Process::pidOfProcessRunningWithBundleIdentifier(std::string_view identifier, loomkit::Error* error) {
  return pidOfProcessRunningWithKey(kExecutableNameKey, identifier, error);
}

bool Process::killProcessWithBundleIdentifier(std::string_view identifier, loomkit::Error* error) {
  pid_t pid = pidOfProcessRunningWithBundleIdentifier(identifier, error);
  // When no process matches, the call returns false and leaves error untouched.
  if (pid < 0) return false;
  if (::kill(pid, SIGKILL) != 0) {
    int e = errno;
    return loomkit::setUnixError(error, e,
                                 loomkit::strprintf("kill(%d, SIGKILL): %s", static_cast<int>(pid),
                                                    loomkit::systemErrorText(e).c_str()));
  }
  return true;
}

const char* Process::descriptionForResultCode(int code) {
  // Codes missing from this switch get the default text.
  switch (code) {
    case 0: return "No error";
    case -600: return "No eligible process with specified process serial number.";
    case -601: return "Not enough room to launch application with special requirements.";
    case -602: return "Addressing mode is 32-bit, but application is not 32-bit clean.";
    case -603: return "app made module calls in improper order";
    case -604: return "Hardware configuration not supported.";
    case -605: return "Partition size specified in SIZE resource is not big enough for launch.";
    case -606: return "Application runs in background only.";
    case -875: return "The application could not launch because the required platform is not available.";
    case -876: return "The application's creator and version are incompatible with the current version of Mac OS.";
    case -877: return "This application will not (or should not) run in Classic.";
    default: return "Unknown error";
  }
}

}  // namespace fotello
