/*
 * Runs the photolib tool as a child process for each PhotolibApplication call. The tool is looked
 * up afresh each time: the override variable, then beside the program's own executable, then PATH.
 * runTool spawns it with standard input from /dev/null and its output and error streams through
 * pipes. collect drains both pipes until the child closes them, then runTool waits for the exit
 * status and turns a nonzero status into an error. importFolder with removal lists what the tool
 * left in the folder before removing it.
 */
#include "protocol/PhotolibApplication.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "loomkit/io/FileSystem.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "protocol/Defaults.h"
#include "protocol/Process.h"

// Handed to posix_spawn so the child inherits this process's environment, PATH included.
extern char** environ;

namespace fotello {

namespace {

using loomkit::strprintf;

// A candidate that is not an executable file counts as none, so the lookup falls through to PATH.
std::optional<std::string> besideOwnExecutable() {
  std::optional<std::string> candidate = Process::pathBesideOwnExecutable(PhotolibApplication::kExecutableName);
  return candidate && loomkit::FileSystem::isExecutableFile(*candidate) ? candidate : std::nullopt;
}

// Tries PATH's entries in order, skipping empty ones, so "a::b" tries a and then b. An unset PATH
// finds nothing.
std::optional<std::string> onPath() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // The last entry has no colon, so dirs becomes empty and the loop ends after it.
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = std::string(dir) + "/" + PhotolibApplication::kExecutableName;
    if (loomkit::FileSystem::isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

// Trailing newlines and spaces are dropped first, so "x\ny\n\n" gives "y". Text with no newline is
// returned whole.
std::string lastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  size_t newline = text.rfind('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

// Reads both pipes until the child closes them.
void collect(int out, int err, std::string& output, std::string& errors) {
  // poll waits without a timeout on both pipes at once. A pipe ends at end of file or at a read
  // error other than EINTR, and its fd is set to -1, which poll then ignores.
  struct pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* sinks[2] = {&output, &errors};
  int open = 2;
  while (open > 0) {
    // A poll failure other than EINTR stops reading, keeping what has arrived so far.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

std::string PhotolibApplication::notTakenText(const std::vector<std::string>& fileNames) {
  constexpr size_t kNamesShown = 5;
  std::string names;
  for (size_t i = 0; i < fileNames.size() && i < kNamesShown; ++i) names += (i ? ", " : "") + fileNames[i];
  if (fileNames.size() > kNamesShown) names += ", ...";
  return strprintf("photolib did not take %zu photo%s: %s", fileNames.size(),
                   loomkit::pluralSuffix(static_cast<long long>(fileNames.size())), names.c_str());
}

// An empty override value counts as unset.
std::optional<std::string> PhotolibApplication::executablePath() {
  const char* override = std::getenv(kOverrideVariable);
  if (override && *override) return std::string(override);
  if (auto beside = besideOwnExecutable()) return beside;
  return onPath();
}

bool PhotolibApplication::runTool(const std::vector<std::string>& args, std::string* output, loomkit::Error* error) {
  std::optional<std::string> tool = executablePath();
  if (!tool) {
    return loomkit::setError(error, kPhotoApplicationErrorDomain, -1,
                             strprintf("%s was found neither beside this program nor on PATH", kExecutableName));
  }
  // O_CLOEXEC keeps these pipe ends from being inherited by the child; the adddup2 copies at 1 and
  // 2 are the only ones it keeps.
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return loomkit::setUnixError(error, errno, "pipe: " + loomkit::systemErrorText(errno));
  // The first pipe is closed so a failure here leaks no descriptors.
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return loomkit::setUnixError(error, e, "pipe: " + loomkit::systemErrorText(e));
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<std::string> argv = {*tool};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns its error number rather than setting errno.
  int spawned = ::posix_spawn(&pid, tool->c_str(), &actions, nullptr, pointers.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  std::string out, err;
  if (spawned == 0) collect(outPipe[0], errPipe[0], out, err);
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  if (spawned != 0) {
    return loomkit::setError(error, kPhotoApplicationErrorDomain, -1,
                             strprintf("cannot run %s: %s", tool->c_str(), loomkit::systemErrorText(spawned).c_str()));
  }
  int status = 0;
  // waitpid is retried while interrupted by signals.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal reports 128 plus the signal number, so SIGKILL (9) gives 137.
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  LOG_DEBUG("%s %s exited with status %d", tool->c_str(), args.empty() ? "" : args[0].c_str(), code);
  if (code != 0) {
    // The last line written to standard error becomes the message, with a generic text when
    // nothing was written.
    std::string message = lastLine(err);
    if (message.empty()) message = strprintf("%s exited with status %d", kExecutableName, code);
    return loomkit::setError(error, kPhotoApplicationErrorDomain, code, message);
  }
  if (output) *output = std::move(out);
  return true;
}

std::optional<std::string> PhotolibApplication::currentLibraryPath() { return Defaults::iPhotoRootDirectory(); }

std::optional<std::string> PhotolibApplication::version(loomkit::Error* error) {
  std::string output;
  if (!runTool({"--version"}, &output, error)) return std::nullopt;
  // Only the last line of the output is kept, without its trailing newline.
  return lastLine(output);
}

bool PhotolibApplication::isRunning() {
  std::optional<std::string> tool = executablePath();
  if (!tool) return false;
  // A running program's executable is the file a link names, so links are resolved first.
  std::error_code ec;
  // When the path cannot be resolved, its unresolved form is used instead.
  std::filesystem::path file = std::filesystem::canonical(*tool, ec);
  if (ec) file = *tool;
  return Process::isProcessRunningWithBundleIdentifier(file.filename().string(), kThumbnailProcessName);
}

// Always succeeds, doing nothing.
bool PhotolibApplication::quit(loomkit::Error*) { return true; }

bool PhotolibApplication::openLibrary(const std::string& path, loomkit::Error* error) {
  return runTool({"open", path}, nullptr, error);
}

bool PhotolibApplication::importFolder(const std::string& folder, bool removeFolder,
                                       std::vector<std::string>* notImported, loomkit::Error* error) {
  std::optional<std::string> library = currentLibraryPath();
  if (!library) return loomkit::setError(error, kPhotoApplicationErrorDomain, -1, "no current photo library");
  std::vector<std::string> args = {"import", "--thumbnails=later", strprintf("--wait=%d", kBusyLibraryWaitSeconds),
                                   "--allow-duplicates"};
  if (removeFolder) args.push_back("--move");
  // "--" ends the options, so a library or folder path starting with "-" is not taken for an
  // option.
  args.insert(args.end(), {"--", *library, folder});
  if (!runTool(args, nullptr, error)) return false;
  if (!removeFolder) return true;
  std::error_code ec;
  if (notImported) {
    // Moved files are gone from the folder once the index holds them; what is left was not taken.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) notImported->push_back(it->path().string());
    }
    if (ec) LOG_WARN("cannot list what is left in %s: %s", folder.c_str(), ec.message().c_str());
    ec.clear();
  }
  // The folder is removed even when files are left in it; a removal failure is reported with its
  // system error code.
  std::filesystem::remove_all(folder, ec);
  if (ec) {
    return loomkit::setUnixError(error, ec.value(), strprintf("rm -r '%s': %s", folder.c_str(), ec.message().c_str()));
  }
  return true;
}

}  // namespace fotello
