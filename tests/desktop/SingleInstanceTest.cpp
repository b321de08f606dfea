// One application per data directory: the reopen request from a later instance, data directories
// kept apart, what the socket refuses, and the socket an ended instance left behind.
#include "desktop/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <filesystem>
#include <future>
#include <thread>

#include "protocol/Process.h"
#include "tests/support/OffscreenApplication.h"
#include "tests/support/TestSupport.h"

namespace {

using fotello::SingleInstance;
using fotello::test::TempDir;
using namespace std::chrono_literals;

// A connected socket to the server at path, with reads that give up after a second; -1 on failure.
int connectTo(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  timeval timeout{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fotello::test::OffscreenApplication::start(); }
  static void TearDownTestSuite() { fotello::test::OffscreenApplication::stop(); }

  // Runs work on a thread of its own (as another instance would run in its process) while this
  // thread serves the event loop, until work returns.
  template <typename Work>
  auto whileServing(Work work) {
    auto result = std::async(std::launch::async, work);
    while (result.wait_for(0ms) != std::future_status::ready) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return result.get();
  }
  // Serves the event loop for a while.
  static void serve(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }

  TempDir home_;
};

TEST_F(SingleInstanceTest, LaterInstanceAsksTheFirstToReopen) {
  SingleInstance first(home_.path());
  int reopened = 0;
  loomkit::Error error;
  ASSERT_TRUE(first.listen([&] { ++reopened; }, &error)) << error.description();
  EXPECT_TRUE(first.isListening());

  SingleInstance second(home_.path());
  EXPECT_EQ(second.serverName(), first.serverName());
  EXPECT_TRUE(whileServing([&] { return second.askRunningInstanceToReopen(); }));
  EXPECT_EQ(reopened, 1);
  EXPECT_TRUE(whileServing([&] { return second.askRunningInstanceToReopen(); }));
  EXPECT_EQ(reopened, 2);

  // The first one's socket is never taken over.
  EXPECT_FALSE(second.listen([] {}, &error));
  EXPECT_TRUE(error.is(fotello::kSingleInstanceErrorDomain, SingleInstance::kAlreadyRunning)) << error.text();
  EXPECT_TRUE(whileServing([&] { return second.askRunningInstanceToReopen(); }));
  EXPECT_EQ(reopened, 3);
}

TEST_F(SingleInstanceTest, NoInstanceAnswersWhenNoneListens) {
  SingleInstance alone(home_.path());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(alone.askRunningInstanceToReopen());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(SingleInstanceTest, DataDirectoriesAreKeptApart) {
  TempDir otherHome;
  SingleInstance first(home_.path());
  int reopened = 0;
  ASSERT_TRUE(first.listen([&] { ++reopened; }));
  SingleInstance other(otherHome.path());
  EXPECT_NE(other.serverName(), first.serverName());
  EXPECT_FALSE(whileServing([&] { return other.askRunningInstanceToReopen(); }));
  // Each directory has its own instance.
  int otherReopened = 0;
  ASSERT_TRUE(other.listen([&] { ++otherReopened; }));
  SingleInstance third(otherHome.path());
  EXPECT_TRUE(whileServing([&] { return third.askRunningInstanceToReopen(); }));
  EXPECT_EQ(otherReopened, 1);
  EXPECT_EQ(reopened, 0);
}

TEST_F(SingleInstanceTest, SameDirectoryBySeveralPathsIsOneInstance) {
  std::filesystem::create_directories(home_.file("data"));
  std::filesystem::create_symlink(home_.file("data"), home_.file("link"));
  const std::string name = SingleInstance::serverNameForDataDirectory(home_.file("data"));
  for (const std::string& path :
       {home_.file("link"), home_.file("data/"), home_.file("link/../data"), home_.file("./data")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(SingleInstance::serverNameForDataDirectory(path), name);
  }
  // A directory that does not exist yet gets the name it will have once made.
  const std::string later = SingleInstance::serverNameForDataDirectory(home_.file("link/new"));
  std::filesystem::create_directories(home_.file("data/new"));
  EXPECT_EQ(SingleInstance::serverNameForDataDirectory(home_.file("data/new")), later);
  EXPECT_EQ(std::filesystem::path(name).filename().string().size(), std::string("fotello-").size() + 16);
}

// Only the exact message counts; everything else closes the connection unanswered.
TEST_F(SingleInstanceTest, OtherMessagesAreRefused) {
  SingleInstance first(home_.path());
  int reopened = 0;
  ASSERT_TRUE(first.listen([&] { ++reopened; }));
  const std::string messages[] = {
      "REOPEN\n",
      "reopen \n",
      "reopen\r\n",
      " reopen\n",
      "reopen\nreopen\n",
      "reopen now\n",
      "\n",
      std::string("reo\0pen\n", 8),
      std::string(SingleInstance::kMaxMessageBytes, 'x'),
      std::string(100000, 'x') + "\n",
  };
  for (const std::string& message : messages) {
    SCOPED_TRACE(message.substr(0, 20));
    std::string answer = whileServing([&] {
      int fd = connectTo(first.serverName());
      if (fd < 0) return std::string("no connection");
      // The long message may be refused before all of it is written.
      (void)::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
      char buffer[16];
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      const int e = errno;
      ::close(fd);
      // Closed with what was sent still unread, the connection is reset.
      if (n == 0 || (n < 0 && e == ECONNRESET)) return std::string("closed");
      return n < 0 ? std::string("still open") : std::string(buffer, static_cast<size_t>(n));
    });
    EXPECT_EQ(answer, "closed");
  }
  EXPECT_EQ(reopened, 0);

  // The exact message still works afterwards.
  SingleInstance second(home_.path());
  EXPECT_TRUE(whileServing([&] { return second.askRunningInstanceToReopen(); }));
  EXPECT_EQ(reopened, 1);
}

TEST_F(SingleInstanceTest, SilentConnectionIsClosedAfterTheTimeOut) {
  SingleInstance first(home_.path());
  ASSERT_TRUE(first.listen([] {}));
  int fd = connectTo(first.serverName());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, "reopen", 6, MSG_NOSIGNAL), 6);
  serve(SingleInstance::kMessageTimeout + 500ms);
  char buffer[16];
  EXPECT_EQ(::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT), 0);  // closed
  ::close(fd);
}

// An instance that ended without removing its socket leaves a file nobody listens on; the next
// instance takes its place.
TEST_F(SingleInstanceTest, SocketOfAnEndedInstanceIsReplaced) {
  const std::string name = SingleInstance::serverNameForDataDirectory(home_.path());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", name.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ::close(fd);
  ASSERT_TRUE(fotello::test::fileExists(name));

  SingleInstance next(home_.path());
  EXPECT_FALSE(next.askRunningInstanceToReopen());
  int reopened = 0;
  loomkit::Error error;
  ASSERT_TRUE(next.listen([&] { ++reopened; }, &error)) << error.description();
  SingleInstance later(home_.path());
  EXPECT_TRUE(whileServing([&] { return later.askRunningInstanceToReopen(); }));
  EXPECT_EQ(reopened, 1);
}

// The socket goes with its instance, and the lock with it: the next instance starts cleanly.
TEST_F(SingleInstanceTest, EndedInstanceMakesWayForTheNext) {
  std::string name;
  {
    SingleInstance first(home_.path());
    ASSERT_TRUE(first.listen([] {}));
    name = first.serverName();
    EXPECT_TRUE(fotello::test::fileExists(name));
  }
  EXPECT_FALSE(fotello::test::fileExists(name));
  SingleInstance next(home_.path());
  EXPECT_FALSE(next.askRunningInstanceToReopen());
  loomkit::Error error;
  EXPECT_TRUE(next.listen([] {}, &error)) << error.description();
}

// The programs the application starts (the agent, a relaunched application) do not keep its
// lock or its socket once it has ended.
TEST_F(SingleInstanceTest, ChildProcessesDoNotInheritTheInstance) {
  std::unique_ptr<fotello::test::ChildProcess> child;
  {
    SingleInstance first(home_.path());
    ASSERT_TRUE(first.listen([] {}));
    child = std::make_unique<fotello::test::ChildProcess>(std::vector<std::string>{"/usr/bin/sleep", "30"},
                                                          std::map<std::string, std::string>{});
    // Until it runs sleep, the forked child has every descriptor of this process.
    for (int i = 0;
         i < 250 && !fotello::Process::executablePathOfProcess(child->pid()).value_or("").ends_with("/sleep"); ++i) {
      std::this_thread::sleep_for(20ms);
    }
  }
  ASSERT_TRUE(child->running());
  SingleInstance next(home_.path());
  EXPECT_FALSE(next.askRunningInstanceToReopen());
  loomkit::Error error;
  EXPECT_TRUE(next.listen([] {}, &error)) << error.description();
}

TEST_F(SingleInstanceTest, ListenMakesTheDataDirectory) {
  SingleInstance first(home_.file("new/Fotello"));
  loomkit::Error error;
  ASSERT_TRUE(first.listen([] {}, &error)) << error.description();
  EXPECT_TRUE(fotello::test::fileExists(home_.file("new/Fotello/Fotello.lck")));
}

}  // namespace
