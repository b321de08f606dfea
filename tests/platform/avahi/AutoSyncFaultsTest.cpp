// Automatic sync between two agent processes when things go wrong: the peer is killed during the
// downloads, the pulling agent is killed during its import, its disk runs below the free-space
// minimum. Each time the pulling agent ends up with every wanted photo exactly once, no download
// left behind, and one notification per streak of failures. Run only as
//   tests/netns/with-avahi build/bin/tests/avahi_tests
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/platform/avahi/SyncingAgents.h"

using namespace std::chrono_literals;
using fotello::test::ChildProcess;
using fotello::test::filesBelow;
using fotello::test::libraryDigests;
using fotello::test::occurrences;
using fotello::test::SyncingAgent;

namespace {

constexpr const char* kRetrievalError = "Error retrieving items from ";
constexpr const char* kErrorNotification = "notification PullThreadError: ";

std::string toolPath(const char* name) {
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    std::string path = std::string(dir) + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return name;
}

// The loopback traffic of the test's own network namespace held to a rate (a token bucket with a
// short queue) while alive, so that downloads take seconds.
class ScopedLoopbackRate {
 public:
  explicit ScopedLoopbackRate(const std::string& rate) {
    ChildProcess tc({toolPath("tc"), "qdisc", "replace", "dev", "lo", "root", "tbf", "rate", rate, "burst", "256kb",
                     "latency", "50ms"},
                    {});
    ok_ = tc.wait(30s).value_or(-1) == 0;
    EXPECT_TRUE(ok_) << "tc: " << tc.output();
  }
  ~ScopedLoopbackRate() {
    if (!ok_) return;
    ChildProcess tc({toolPath("tc"), "qdisc", "del", "dev", "lo", "root"}, {});
    EXPECT_EQ(tc.wait(30s).value_or(-1), 0) << "tc: " << tc.output();
  }
  ScopedLoopbackRate(const ScopedLoopbackRate&) = delete;
  ScopedLoopbackRate& operator=(const ScopedLoopbackRate&) = delete;

 private:
  bool ok_ = false;
};

// A tmpfs of the given size mounted over a folder while alive (detached at the end even while an
// agent still has files open on it).
class ScopedTmpfs {
 public:
  ScopedTmpfs(std::string path, uint64_t bytes) : path_(std::move(path)) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    EXPECT_TRUE(mounted_) << "mount tmpfs on " << path_ << ": " << std::strerror(errno);
  }
  ~ScopedTmpfs() {
    if (mounted_) {
      EXPECT_EQ(::umount2(path_.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    }
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// The most a TCP socket of this namespace keeps in its send buffer.
uint64_t maxSendBuffer() {
  std::istringstream in(fotello::test::readFile("/proc/sys/net/ipv4/tcp_wmem"));
  uint64_t low = 0, initial = 0, high = 0;
  in >> low >> initial >> high;
  return high;
}

uint64_t freeBytes(const std::string& path) {
  struct statvfs fs;
  EXPECT_EQ(::statvfs(path.c_str(), &fs), 0) << std::strerror(errno);
  return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

// The photolib an agent runs in place of the real one: the first import waits until the test lets
// it go, so that the agent can be caught inside it; everything else goes straight to the tool.
class HeldPhotolib {
 public:
  explicit HeldPhotolib(const std::string& real) {
    std::string script = R"(#!/bin/sh
marks='@MARKS@'
if [ "$1" = import ] && mkdir "$marks/held" 2>/dev/null; then
  echo $$ >"$marks/held/pid.new" && mv "$marks/held/pid.new" "$marks/held/pid"
  until [ -e "$marks/go" ]; do
    [ -d "$marks" ] || exit 1
    sleep 0.1
  done
  '@REAL@' "$@"
  echo $? >"$marks/held/status"
  exit 0
fi
exec '@REAL@' "$@"
)";
    for (const auto& [placeholder, value] :
         {std::pair<std::string, std::string>{"@MARKS@", dir_.path()}, {"@REAL@", real}}) {
      for (size_t at; (at = script.find(placeholder)) != std::string::npos;)
        script.replace(at, placeholder.size(), value);
    }
    fotello::test::writeFile(path(), script);
    EXPECT_EQ(::chmod(path().c_str(), 0755), 0);
  }
  std::string path() const { return dir_.file("photolib"); }
  // The first import has begun and waits.
  bool holding() const { return fotello::test::fileExists(dir_.file("held/pid")); }
  pid_t pid() const { return static_cast<pid_t>(std::stol(fotello::test::readFile(dir_.file("held/pid")))); }
  void release() const { fotello::test::writeFile(dir_.file("go"), ""); }
  // The held import ran and ended.
  bool finished() const { return fotello::test::fileExists(dir_.file("held/status")); }

 private:
  fotello::test::TempDir dir_;
};

class AutoSyncFaultsTest : public fotello::test::SyncingAgentsTest {
 protected:
  // den pulls from kitchen from now on.
  void markAutomatic(SyncingAgent& den, const SyncingAgent& kitchen) {
    ASSERT_EQ(run({fotelloctl(), "auto", "add", kitchen.uuid}, den), 0);
  }

  // After the trouble: den's library holds each of the photos once, its downloads are gone, and it
  // reported exactly one failure streak (with the text given, when given).
  void expectSettled(const SyncingAgent& den, const std::map<std::string, int>& photos,
                     const std::string& failure = "") {
    EXPECT_EQ(libraryDigests(den.library), photos);
    EXPECT_EQ(fotello::test::strayOriginals(den.library), std::vector<std::string>{});
    EXPECT_EQ(filesBelow(den.incoming()), std::vector<std::string>{}) << "downloads left behind";
    const std::string out = den.output();
    EXPECT_EQ(occurrences(out, kRetrievalError), 1u) << out;
    EXPECT_EQ(occurrences(out, kErrorNotification), 1u) << out;
    if (!failure.empty()) {
      const size_t at = out.find(kRetrievalError);
      const std::string line = at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
      EXPECT_NE(line.find(failure), std::string::npos) << line;
    }
  }

  static std::map<std::string, int> joined(std::map<std::string, int> a, const std::map<std::string, int>& b) {
    for (const auto& [digest, count] : b) a[digest] += count;
    return a;
  }
};

}  // namespace

TEST_F(AutoSyncFaultsTest, ThePeerKilledDuringTheDownloadsIsPulledFromAgainWhenItComesBack) {
  // Photos longer than all the bytes a killed sender's kernel still delivers (its socket's send
  // buffer), so that the kill breaks a body off.
  const uint64_t photoBytes = std::max<uint64_t>(8'000'000, maxSendBuffer() + 4'000'000);
  SyncingAgent kitchen, den;
  startAgent(kitchen, "kitchen", 4, 64, photoBytes);
  startAgent(den, "den", 1, 200);
  waitUntilServing(kitchen);
  waitUntilServing(den);
  ASSERT_FALSE(HasFailure());
  const std::map<std::string, int> wanted = libraryDigests(kitchen.library);
  const std::map<std::string, int> denOwn = libraryDigests(den.library);
  ASSERT_EQ(wanted.size(), 4u);

  // About 2 s per photo: kitchen dies while den has the first megabyte or two of its second one.
  ScopedLoopbackRate rate("32mbit");
  ASSERT_FALSE(HasFailure());
  markAutomatic(den, kitchen);
  ASSERT_TRUE(waitFor(
      [&] {
        if (den.output().find("Retrieving 4 items from") == std::string::npos) return false;
        for (const std::string& file : filesBelow(den.incoming())) {
          std::error_code ec;
          const uint64_t size = std::filesystem::file_size(file, ec);
          if (!ec && size > 0 && size < 2'000'000) return true;
        }
        return false;
      },
      60s, &den))
      << den.output();
  killAgent(kitchen);
  ASSERT_TRUE(waitFor([&] { return den.output().find(kRetrievalError) != std::string::npos; }, 90s, &den))
      << den.output();
  EXPECT_EQ(logLines(den).size(), 1u) << "den imports what it had before kitchen died";
  EXPECT_NE(den.output().find("bytes received"), std::string::npos) << "no download was broken off: " << den.output();

  // Kitchen comes back on the same home and library; den takes up where it stopped.
  launch(kitchen);
  waitUntilServing(kitchen, false);
  ASSERT_TRUE(waitFor([&] { return logLines(den).size() >= 4; }, 90s, &den)) << den.output();
  pause(2s);
  expectSettled(den, joined(wanted, denOwn));
  EXPECT_EQ(logLines(den).size(), 4u);
  EXPECT_TRUE(den.process->running()) << den.output();
}

TEST_F(AutoSyncFaultsTest, ALowDiskStopsThePullOnceAndItGoesOnWhenSpaceIsBack) {
  SyncingAgent kitchen, den;
  // Den's home (data directory and library) on a disk of 1.1 GB with a minimum of 1 GB free.
  ScopedTmpfs disk(den.home.path(), 1'100'000'000);
  ASSERT_TRUE(disk.mounted());
  startAgent(kitchen, "kitchen", 6, 64, 400'000);
  makeLibrary(den, "den", 1, 200);
  ASSERT_EQ(run({fotelloctl(), "config", "set", "minFreeDiskSpaceGB", "1"}, den), 0);
  launch(den);
  waitUntilServing(kitchen);
  waitUntilServing(den);
  ASSERT_FALSE(HasFailure());
  const std::map<std::string, int> wanted = libraryDigests(kitchen.library);
  const std::map<std::string, int> denOwn = libraryDigests(den.library);

  ScopedLoopbackRate rate("4mbit");
  ASSERT_FALSE(HasFailure());
  markAutomatic(den, kitchen);
  ASSERT_TRUE(waitFor([&] { return den.output().find("Retrieving 6 items from") != std::string::npos; }, 60s, &den))
      << den.output();
  // A file takes the disk down to 0.9 GB free while den pulls.
  const std::string filler = den.home.file("filler");
  {
    const uint64_t free = freeBytes(den.home.path());
    ASSERT_GT(free, 1'000'000'000u);
    const uint64_t fill = free - 900'000'000;
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(fill)), 0);
    ::close(fd);
  }
  // The failure is reported once, though every pass while the disk stays full fails again.
  const std::string lowDisk = "Free disk space is below the minimum 1GB";
  ASSERT_TRUE(
      waitFor([&] { return occurrences(den.output(), "error pulling missing photos: " + lowDisk) >= 2; }, 90s, &den))
      << den.output();
  EXPECT_LT(logLines(den).size(), 6u) << "the disk filled up before den had everything";

  ASSERT_EQ(::unlink(filler.c_str()), 0);
  ASSERT_TRUE(waitFor([&] { return logLines(den).size() >= 6; }, 90s, &den)) << den.output();
  pause(2s);
  expectSettled(den, joined(wanted, denOwn), lowDisk);
  EXPECT_EQ(logLines(den).size(), 6u);
  EXPECT_TRUE(den.process->running()) << den.output();
}

// What becomes of the import den's photolib was running when den was killed.
enum class HeldImportFate { kFinishesBeforeTheAgentIsBack, kDiesWithTheAgent, kGoesOnAfterTheAgentIsBack };

class AutoSyncKilledImportTest : public AutoSyncFaultsTest, public ::testing::WithParamInterface<HeldImportFate> {};

TEST_P(AutoSyncKilledImportTest, TheAgentKilledDuringItsImportEndsWithEachPhotoOnce) {
  SyncingAgent kitchen, den;
  HeldPhotolib held(photolib());
  den.photolib = held.path();
  startAgent(kitchen, "kitchen", 3, 64);
  startAgent(den, "den", 1, 200);
  waitUntilServing(kitchen);
  waitUntilServing(den);
  ASSERT_FALSE(HasFailure());
  const std::map<std::string, int> denOwn = libraryDigests(den.library);
  markAutomatic(den, kitchen);
  ASSERT_TRUE(waitFor([&] { return held.holding(); }, 60s, &den)) << den.output();
  killAgent(den);

  switch (GetParam()) {
    case HeldImportFate::kFinishesBeforeTheAgentIsBack:
      held.release();
      ASSERT_TRUE(waitFor([&] { return held.finished(); }, 60s));
      EXPECT_EQ(libraryDigests(den.library), joined(libraryDigests(kitchen.library), denOwn));
      launch(den);
      // Its saved catalog predates that import: den pulls only once it has cataloged it.
      EXPECT_TRUE(waitFor(
          [&] {
            return den.process->output().find("the saved catalog is older than the library") != std::string::npos;
          },
          60s, &den))
          << den.output();
      break;
    case HeldImportFate::kDiesWithTheAgent:
      ASSERT_EQ(::kill(held.pid(), SIGKILL), 0);
      launch(den);
      break;
    case HeldImportFate::kGoesOnAfterTheAgentIsBack:
      launch(den);
      ASSERT_TRUE(waitFor([&] { return logLines(den).size() >= 3; }, 60s, &den)) << den.output();
      held.release();
      ASSERT_TRUE(waitFor([&] { return held.finished(); }, 60s));
      break;
  }

  // Another pass over kitchen: its new photo arrives, and nothing twice.
  importPhotos(kitchen, "later", 1, 400);
  const std::map<std::string, int> wanted = libraryDigests(kitchen.library);
  ASSERT_EQ(wanted.size(), 4u);
  ASSERT_TRUE(waitFor([&] { return libraryDigests(den.library).size() == 5; }, 60s, &den)) << den.output();
  pause(2s);
  EXPECT_EQ(libraryDigests(den.library), joined(wanted, denOwn)) << den.output();
  EXPECT_EQ(fotello::test::strayOriginals(den.library), std::vector<std::string>{});
  EXPECT_EQ(filesBelow(den.incoming()), std::vector<std::string>{}) << "downloads left behind";
  EXPECT_EQ(occurrences(den.output(), kErrorNotification), 0u) << den.output();
  EXPECT_TRUE(den.process->running()) << den.output();
}

INSTANTIATE_TEST_SUITE_P(AutoSync, AutoSyncKilledImportTest,
                         ::testing::Values(HeldImportFate::kFinishesBeforeTheAgentIsBack,
                                           HeldImportFate::kDiesWithTheAgent,
                                           HeldImportFate::kGoesOnAfterTheAgentIsBack),
                         [](const ::testing::TestParamInfo<HeldImportFate>& info) {
                           switch (info.param) {
                             case HeldImportFate::kFinishesBeforeTheAgentIsBack: return "FinishesBeforeTheAgentIsBack";
                             case HeldImportFate::kDiesWithTheAgent: return "DiesWithTheAgent";
                             case HeldImportFate::kGoesOnAfterTheAgentIsBack: return "GoesOnAfterTheAgentIsBack";
                           }
                           return "";
                         });
