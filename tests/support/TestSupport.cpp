/*
 * Implements the shared test helpers: a mkdtemp folder removed recursively, a log sink that
 * gathers lines under a mutex, an environment override, file helpers, a guard that frees work
 * blocked on a FIFO, and a forked child that writes to a file in its own TempDir. LogCapture and
 * ScopedEnv change process-wide state and restore it when destroyed, so their lifetimes must nest
 * inside a test.
 */
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "loomkit/shared/MutexLock.h"

extern char** environ;

namespace fotello::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp rewrites the trailing X's in place, so the template must be a writable buffer; an
  // empty TMPDIR counts as unset.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/fotello-test-XXXXXX";
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

LogCapture::LogCapture(int level) : savedLevel_(loomkit::Log::level()) {
  loomkit::Log::setLevel(level);
  // Lines may come from any thread, hence the lock; the sink holds this, so the destructor clears
  // the sink before anything else.
  loomkit::Log::setSink([this](int, const std::string& line) {
    loomkit::MutexLock lock(mutex_);
    lines_.push_back(line);
  });
}

LogCapture::~LogCapture() {
  loomkit::Log::setSink({});
  loomkit::Log::setLevel(savedLevel_);
}

std::vector<std::string> LogCapture::lines() const {
  loomkit::MutexLock lock(mutex_);
  return lines_;
}

bool LogCapture::contains(const std::string& text) const { return count(text) > 0; }

size_t LogCapture::count(const std::string& text) const {
  loomkit::MutexLock lock(mutex_);
  size_t n = 0;
  // Counts matching lines, not occurrences: a line holding the text twice adds one.
  for (const auto& line : lines_) n += line.find(text) != std::string::npos;
  return n;
}

void LogCapture::clear() {
  loomkit::MutexLock lock(mutex_);
  lines_.clear();
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is copied before setenv can replace it; an unset variable leaves saved_ empty,
  // so the destructor unsets it again.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (saved_) ::setenv(name_.c_str(), saved_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, const std::string& contents) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::set<std::string> relativeFilesBelow(const std::string& dir) {
  namespace fs = std::filesystem;
  std::set<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) files.insert(fs::relative(it->path(), dir, ec).string());
  }
  return files;
}

bool returnsWithoutOtherEnd(const std::string& fifoPath, const std::function<void()>& work,
                            std::chrono::milliseconds timeout) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  // The worker captures locals by reference, so this function must join it before returning.
  std::thread worker([&] {
    work();
    done.set_value();
  });
  bool returned = finished.wait_for(timeout) == std::future_status::ready;
  int readEnd = -1;  // kept open, so a writer let go is not killed by SIGPIPE
  // Offers the other ends every 10 ms until work returns, because work may block again after its
  // open, for example in a read; a non-blocking open of a write end fails while no read end is
  // open.
  while (finished.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    if (readEnd < 0) readEnd = ::open(fifoPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int writeEnd = ::open(fifoPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writeEnd >= 0) ::close(writeEnd);
  }
  worker.join();
  if (readEnd >= 0) ::close(readEnd);
  return returned;
}

std::string programPath(const std::string& name) { return std::string(FOTELLO_BINARY_DIR) + "/bin/" + name; }

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv) {
  outputPath_ = dir_.file("output.txt");
  // Everything is built before fork, so the child only calls open, dup2, execve and _exit; an
  // extraEnv key replaces the inherited entry of that name instead of adding a second one.
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    if (!extraEnv.count(key)) envStrings.push_back(entry);
  }
  for (const auto& [k, v] : extraEnv) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (auto& s : argvCopy) args.push_back(s.data());
  args.push_back(nullptr);

  // A failed fork leaves pid_ at -1, which kill then ignores.
  pid_ = ::fork();
  if (pid_ == 0) {
    int fd = ::open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::execve(args[0], args.data(), envp.data());
    // execve takes args[0] as a path, with no search of PATH; a failed exec ends the child with
    // 127.
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (running()) {
    kill(SIGKILL);
    wait(std::chrono::seconds(5));
  }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls with WNOHANG every 20 ms; a zero timeout checks once, and once status_ is set later
  // calls return it at once.
  while (!status_) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // A killed child gives 128 plus the signal: SIGKILL (9) gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

bool ChildProcess::running() { return !wait(std::chrono::milliseconds(0)).has_value(); }

std::string ChildProcess::output() const { return readFile(outputPath_); }

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (output().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ChildProcess::kill(int signal) {
  // No signal once the child has been reaped, so a pid the system has reused is left alone.
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

}  // namespace fotello::test
