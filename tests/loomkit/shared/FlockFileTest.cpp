#include "loomkit/shared/FlockFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "tests/support/TestSupport.h"

TEST(FlockFileTest, SecondHolderIsRefusedWithCode2) {
  fotello::test::TempDir dir;
  std::string path = dir.file("nested/QVAgent.lck");
  loomkit::Error error;
  ASSERT_TRUE(loomkit::FlockFile::acquire(path, &error)) << error.text();
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0700u & ~mask);
  // flock locks belong to the open file description, so a second acquire conflicts even here.
  EXPECT_FALSE(loomkit::FlockFile::acquire(path, &error));
  EXPECT_TRUE(error.is(loomkit::kFlockFileErrorDomain, 2)) << error.text();
  EXPECT_EQ(error.description().rfind("flock(" + path + "): ", 0), 0u);
  EXPECT_EQ(fotello::test::readFile(path), std::to_string(::getpid()) + "\n");
  EXPECT_EQ(loomkit::FlockFile::holderPid(path), ::getpid());
}

TEST(FlockFileTest, UnopenableLockFileIsAUnixError) {
  fotello::test::TempDir dir;
  fotello::test::writeFile(dir.file("file"), "x");
  loomkit::Error error;
  // The parent is a plain file: the parent-directory check fails first.
  EXPECT_FALSE(loomkit::FlockFile::acquire(dir.file("file/QVAgent.lck"), &error));
  EXPECT_EQ(error.domain(), "FileErrorDomain");
  ::chmod(dir.path().c_str(), 0500);
  bool root = ::geteuid() == 0;
  bool ok = loomkit::FlockFile::acquire(dir.file("QVAgent.lck"), &error);
  ::chmod(dir.path().c_str(), 0700);
  if (!root) {
    EXPECT_FALSE(ok);
    EXPECT_TRUE(error.is(loomkit::kUnixErrorDomain, EACCES));
    EXPECT_EQ(error.description().rfind("open lock file ", 0), 0u);
  }
}

namespace {

// A child process that takes the lock with FlockFile::acquire and holds it until release().
class ChildLockHolder {
 public:
  explicit ChildLockHolder(const std::string& path) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      char ok = loomkit::FlockFile::acquire(path) ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      char byte;
      (void)!::read(release[0], &byte, 1);  // returns once the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 0;
    held_ = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
  }
  ~ChildLockHolder() { release(); }

  pid_t pid() const { return pid_; }
  bool held() const { return held_; }
  // Lets the child end and reaps it.
  void release() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

// Holds an exclusive flock on path through a descriptor of this process, as another holder would.
class InProcessHolder {
 public:
  explicit InProcessHolder(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT, 0600)) {
    locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~InProcessHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

}  // namespace

TEST(FlockFileTest, HolderPidNamesTheProcessHoldingTheLock) {
  fotello::test::TempDir dir;
  const std::string path = dir.file("QVAgent.lck");
  // A longer pid of an earlier holder is replaced whole.
  fotello::test::writeFile(path, "1234567890\n");
  ChildLockHolder holder(path);
  ASSERT_TRUE(holder.held());
  EXPECT_EQ(fotello::test::readFile(path), std::to_string(holder.pid()) + "\n");
  EXPECT_EQ(loomkit::FlockFile::holderPid(path), holder.pid());
  // Asking did not disturb the holder: a second acquire is still refused.
  loomkit::Error error;
  EXPECT_FALSE(loomkit::FlockFile::acquire(path, &error));
  EXPECT_TRUE(error.is(loomkit::kFlockFileErrorDomain, 2)) << error.text();

  // The holder gone, its pid stays in the file but no longer counts.
  const pid_t gone = holder.pid();
  holder.release();
  EXPECT_EQ(fotello::test::readFile(path), std::to_string(gone) + "\n");
  EXPECT_EQ(loomkit::FlockFile::holderPid(path), std::nullopt);
  // And the lock can be taken again.
  ASSERT_TRUE(loomkit::FlockFile::acquire(path, &error)) << error.text();
  EXPECT_EQ(loomkit::FlockFile::holderPid(path), ::getpid());
}

TEST(FlockFileTest, HolderPidIsNothingWithoutAHolderOrAPid) {
  fotello::test::TempDir dir;
  EXPECT_EQ(loomkit::FlockFile::holderPid(dir.file("missing.lck")), std::nullopt);

  const std::string own = std::to_string(::getpid());
  const struct {
    const char* what;
    std::string contents;
    bool held;
    std::optional<pid_t> expected;
  } cases[] = {
      {"a pid, held", own + "\n", true, ::getpid()},
      {"a pid without the newline, held", own, true, ::getpid()},
      {"a live pid, not held", own + "\n", false, std::nullopt},
      {"empty, held", "", true, std::nullopt},
      {"text, held", "agent\n", true, std::nullopt},
      {"a sign, held", "+" + own + "\n", true, std::nullopt},
      {"a negative pid, held", "-" + own + "\n", true, std::nullopt},
      {"zero, held", "0\n", true, std::nullopt},
      {"a space before, held", " " + own + "\n", true, std::nullopt},
      {"two newlines, held", own + "\n\n", true, std::nullopt},
      {"a NUL inside, held", std::string("12\0" "34\n", 6), true, std::nullopt},
      {"beyond pid_t, held", "2147483648\n", true, std::nullopt},
      {"eleven digits, held", "00000000042\n", true, std::nullopt},
      {"a long file starting with a pid, held", own + "\n" + std::string(100000, 'x'), true, std::nullopt},
      {"binary bytes, held", "\xff\xfe\x01\x80", true, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(std::string("lock-") + std::to_string(&c - cases));
    fotello::test::writeFile(path, c.contents);
    std::optional<InProcessHolder> holder;
    if (c.held) {
      holder.emplace(path);
      ASSERT_TRUE(holder->locked()) << c.what;
    }
    EXPECT_EQ(loomkit::FlockFile::holderPid(path), c.expected) << c.what;
  }
  EXPECT_EQ(loomkit::FlockFile::parsePid("2147483647"), 2147483647);
  EXPECT_EQ(loomkit::FlockFile::parsePid("0000000042\n"), 42);
}

TEST(FlockFileTest, LockFileIsNotOpenedThroughASymbolicLink) {
  fotello::test::TempDir dir;
  // The holder empties the file it locks, which must never be one the link points to.
  fotello::test::writeFile(dir.file("precious"), "keep me");
  ASSERT_EQ(::symlink(dir.file("precious").c_str(), dir.file("QVAgent.lck").c_str()), 0);
  loomkit::Error error;
  EXPECT_FALSE(loomkit::FlockFile::acquire(dir.file("QVAgent.lck"), &error));
  EXPECT_TRUE(error.is(loomkit::kUnixErrorDomain, ELOOP)) << error.text();
  EXPECT_EQ(error.description().rfind("open lock file ", 0), 0u);
  EXPECT_EQ(fotello::test::readFile(dir.file("precious")), "keep me");
}
