// The Qt main loop as workers use it: calls posted from several threads all run on the main thread,
// each thread's in the order it posted them, and a worker's performAndWait returns once its call
// has run there.
#include "platform/QtMainLoop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/OffscreenApplication.h"

namespace {

class QtMainLoopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fotello::test::OffscreenApplication::start(); }
  static void TearDownTestSuite() { fotello::test::OffscreenApplication::stop(); }

  // Runs Qt's event loop until done() or 10 s.
  static bool processUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
  }
};

TEST_F(QtMainLoopTest, PostsFromWorkersRunOnTheMainThreadInEachThreadsOrder) {
  fotello::QtMainLoop loop;
  constexpr int kThreads = 4, kPosts = 500;
  std::map<int, std::vector<int>> seen;  // main thread only
  int offMainThread = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&loop, &seen, &offMainThread, t] {
      for (int i = 0; i < kPosts; ++i) {
        loop.post([&loop, &seen, &offMainThread, t, i] {
          if (!loop.isMainThread()) ++offMainThread;
          seen[t].push_back(i);
        });
      }
    });
  }
  ASSERT_TRUE(processUntil([&] {
    size_t total = 0;
    for (const auto& [t, values] : seen) total += values.size();
    return total == static_cast<size_t>(kThreads * kPosts);
  }));
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(offMainThread, 0);
  for (const auto& [t, values] : seen) {
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(values[i], i) << "thread " << t;
  }
}

TEST_F(QtMainLoopTest, PerformAndWaitReturnsAfterTheCallRanAndAPostFromACallRunsLater) {
  fotello::QtMainLoop loop;
  std::vector<std::string> mainOrder;  // main thread only
  std::string result;                  // written by the call, read by the worker once it returns
  std::string seenByWorker;
  std::atomic<bool> workerDone{false};
  std::thread worker([&] {
    loop.performAndWait([&] {
      mainOrder.push_back("call");
      loop.post([&] { mainOrder.push_back("posted from the call"); });
      result = "made on the main thread";
      mainOrder.push_back("call ends");
    });
    seenByWorker = result;
    workerDone = true;
  });
  ASSERT_TRUE(processUntil([&] { return workerDone.load() && mainOrder.size() == 3; }));
  worker.join();
  EXPECT_EQ(seenByWorker, "made on the main thread");
  EXPECT_EQ(mainOrder, (std::vector<std::string>{"call", "call ends", "posted from the call"}));
}

}  // namespace
