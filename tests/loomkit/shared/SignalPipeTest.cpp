#include "loomkit/shared/SignalPipe.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "loomkit/shared/PollMainLoop.h"

using namespace std::chrono_literals;

namespace {

class SignalPipeTest : public ::testing::Test {
 protected:
  SignalPipeTest() { loomkit::MainLoop::setMain(&loop_); }
  ~SignalPipeTest() override { loomkit::MainLoop::setMain(nullptr); }
  loomkit::PollMainLoop loop_;
};

// The call comes from the main loop, not from inside the handler, for each signal caught.
TEST_F(SignalPipeTest, SignalsBecomeCallsOnTheMainLoop) {
  std::vector<int> received;
  {
    loomkit::SignalPipe pipe({SIGUSR1, SIGUSR2}, [&](int signal) { received.push_back(signal); });
    ASSERT_TRUE(pipe.ok());
    ASSERT_EQ(::raise(SIGUSR1), 0);
    ASSERT_EQ(::raise(SIGUSR2), 0);
    // raise() returns after the handler ran; the calls wait for the loop.
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(loop_.runUntil([&] { return received.size() == 2; }, 10s));
    EXPECT_EQ(received, (std::vector<int>{SIGUSR1, SIGUSR2}));
  }
  // The default disposition is back.
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST_F(SignalPipeTest, EarlierDispositionsAreRestored) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &before), 0);
  { loomkit::SignalPipe pipe({SIGUSR2}, [](int) {}); }
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGUSR2, &before, &after), 0);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
}

}  // namespace
