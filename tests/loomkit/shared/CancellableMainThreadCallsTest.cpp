#include "loomkit/shared/CancellableMainThreadCalls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <chrono>
#include <thread>
#include <vector>

#include "loomkit/shared/PollMainLoop.h"

namespace loomkit {
namespace {

using namespace std::chrono_literals;

class CancellableMainThreadCallsTest : public ::testing::Test {
 protected:
  CancellableMainThreadCallsTest() { MainLoop::setMain(&loop_); }
  ~CancellableMainThreadCallsTest() override { MainLoop::setMain(nullptr); }
  PollMainLoop loop_;
  CancellableMainThreadCalls calls_;
};

TEST_F(CancellableMainThreadCallsTest, AWorkerWaitsForItsCallToRunOnTheMainThread) {
  std::atomic<bool> ranOnMain{false}, returned{false}, result{false};
  std::thread worker([&] {
    result = calls_.performAndWait([&] { ranOnMain = loop_.isMainThread(); });
    returned = true;
  });
  EXPECT_TRUE(loop_.runUntil([&] { return returned.load(); }, 5s));
  worker.join();
  EXPECT_TRUE(ranOnMain);
  EXPECT_TRUE(result);

  bool direct = false;
  EXPECT_TRUE(calls_.performAndWait([&] { direct = true; }));  // on the main thread: at once
  EXPECT_TRUE(direct);
}

TEST_F(CancellableMainThreadCallsTest, ACallThatStartedIsWaitedForEvenWhenCancelledMeanwhile) {
  std::atomic<bool> finished{false}, finishedWhenReturned{false}, returned{false}, result{false};
  std::thread worker([&] {
    result = calls_.performAndWait([&] {
      calls_.cancelAll();  // as a stop from another thread while the call runs
      std::this_thread::sleep_for(50ms);
      finished = true;
    });
    finishedWhenReturned = finished.load();
    returned = true;
  });
  EXPECT_TRUE(loop_.runUntil([&] { return returned.load(); }, 5s));
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_TRUE(finishedWhenReturned) << "what the call uses of the worker must outlive it";
  EXPECT_FALSE(calls_.performAndWait([] {}));
}

TEST_F(CancellableMainThreadCallsTest, CancellingEndsAWaitAndTheCallNeverRuns) {
  std::atomic<bool> ran{false}, returned{false}, result{true};
  std::thread worker([&] {
    result = calls_.performAndWait([&] { ran = true; });
    returned = true;
  });
  // The main thread does not serve its loop (as when it is busy destroying the worker's owner).
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned);
  calls_.cancelAll();
  worker.join();
  EXPECT_FALSE(result);
  loop_.runUntil([] { return false; }, 100ms);  // the posted call, delivered late, does nothing
  EXPECT_FALSE(ran);

  bool later = false;
  EXPECT_FALSE(calls_.performAndWait([&] { later = true; }));
  EXPECT_FALSE(later);
  EXPECT_TRUE(calls_.cancelled());
}

}  // namespace
}  // namespace loomkit

namespace loomkit {
namespace {

TEST_F(CancellableMainThreadCallsTest, PostedCallsRunLaterInOrderUnlessCancelledFirst) {
  std::vector<int> ran;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) calls_.post([&ran, i] { ran.push_back(i); });
  });
  worker.join();  // the worker did not wait for the main thread
  EXPECT_TRUE(ran.empty());
  loop_.runUntil([&] { return ran.size() == 3; }, 5s);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));

  // Posted, then cancelled and its owner gone before the main thread turns: it never runs.
  bool late = false;
  {
    CancellableMainThreadCalls owner;
    std::thread([&] { owner.post([&] { late = true; }); }).join();
    owner.cancelAll();
  }
  loop_.runUntil([] { return false; }, 100ms);
  EXPECT_FALSE(late);
  calls_.cancelAll();
  calls_.post([&] { late = true; });
  EXPECT_FALSE(late) << "not even on the main thread once cancelled";
}

// Posted on the main thread (as an object defers its delegate's events to a later turn): the
// call waits for that turn, and its receiver can drop it before.
TEST_F(CancellableMainThreadCallsTest, PostsFromTheMainThreadWaitForTheirTurnAndCanBeDropped) {
  struct Case {
    const char* label;
    std::function<void(std::unique_ptr<CancellableMainThreadCalls>&)> before;  // before the turn
    bool runs;
  };
  const Case cases[] = {
      {"nothing", [](auto&) {}, true},
      {"receiver gone", [](auto& calls) { calls.reset(); }, false},
      {"pending dropped", [](auto& calls) { calls->dropPending(); }, false},
      {"cancelled", [](auto& calls) { calls->cancelAll(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto calls = std::make_unique<CancellableMainThreadCalls>();
    bool ran = false;
    calls->post([&] { ran = true; });
    EXPECT_FALSE(ran) << "not at once";
    c.before(calls);
    loop_.runUntil([&] { return ran; }, 100ms);
    EXPECT_EQ(ran, c.runs);
    if (calls && !calls->cancelled()) {
      bool later = false;
      calls->post([&] { later = true; });
      EXPECT_TRUE(loop_.runUntil([&] { return later; }, 5s)) << "later posts run as usual";
    }
  }
}

}  // namespace
}  // namespace loomkit
