/*
 * Runs one timer to its end and cancels another, and checks that the callback count and fired()
 * agree.
 */
#include "cursesui/timer.h"

#include <atomic>

#include <gtest/gtest.h>

namespace cursesui {
namespace {

TEST(OneShotTimer, RunsOnceAfterItsDelayUnlessCancelled) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> runs{0};
    OneShotTimer fired(std::chrono::milliseconds(1), [&] { ++runs; });
    fired.start();
    fired.wait();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(fired.fired());

    OneShotTimer cancelled(std::chrono::seconds(30), [&] { ++runs; });
    cancelled.start();
    cancelled.cancel();
    // Returns because of the cancel, long before the 30 seconds; runs stays at the 1 left by the
    // first timer.
    cancelled.wait();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_FALSE(cancelled.fired());
  }
}

TEST(OneShotTimer, DestroyingAnUnstartedTimerIsHarmless) {
  OneShotTimer timer(std::chrono::seconds(1), [] {});
}

}  // namespace
}  // namespace cursesui
