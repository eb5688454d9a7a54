/*
 * Runs TTHreadTimer against a real TMainLoop that moves only while a test pumps it, through
 * RunLoopFor or RunLoopUntil. Ticks start on the timer's own thread, but OnTimer is expected on
 * the loop thread, so ticks_ is a plain int without a lock. Tests wait for ticks with WaitTicks,
 * show silence with TicksFor, and compare the process's thread count with the baseline in threads_
 * to learn whether the timer's thread exists.
 */
#include "icq/works/thread_timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/main_loop.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/process_counts.h"

namespace {

using velmora_test::RunLoopFor;
using velmora_test::RunLoopUntil;
using velmora_test::ThreadCount;
using velmora_test::WaitForCount;

class ThreadTimerTest : public ::testing::Test {
 protected:
  // A timer that counts its ticks and checks each one's thread and Sender.
  std::unique_ptr<TTHreadTimer> Make(int32_t interval) {
    auto timer = std::make_unique<TTHreadTimer>(loop_);
    timer->SetInterval(interval);
    // Captured as a raw pointer because the unique_ptr is moved out on return, while the object it
    // owns keeps its address.
    TTHreadTimer* self = timer.get();
    timer->SetOnTimer([this, self](void* sender) {
      EXPECT_EQ(sender, self);
      EXPECT_TRUE(loop_.IsLoopThread());
      ++ticks_;
    });
    return timer;
  }
  // Compares with the running total, so a caller that wants fresh ticks passes ticks_ plus a
  // number.
  bool WaitTicks(int n) {
    return RunLoopUntil(loop_, [&] { return ticks_ >= n; });
  }
  // Runs the loop a while and tells whether a tick came meanwhile.
  bool TicksFor(int ms) {
    int before = ticks_;
    RunLoopFor(loop_, ms);
    return ticks_ != before;
  }

  platform::TMainLoop loop_;
  // Members are initialised in declaration order, so this counts after loop_ is built and before a
  // test makes a timer; threads_ + 1 later means one timer thread.
  const int threads_ = ThreadCount();
  int ticks_ = 0;
};

TEST_F(ThreadTimerTest, TicksOnTheLoopThreadOnlyWhileEnabled) {
  EXPECT_EQ(TTHreadTimer(loop_).Interval(), 100);
  auto timer = Make(50);
  EXPECT_FALSE(timer->Enabled());
  EXPECT_FALSE(TicksFor(150));
  EXPECT_EQ(ThreadCount(), threads_) << "a timer never enabled needs no thread";

  timer->SetEnabled(true);
  ASSERT_TRUE(WaitTicks(3));
  EXPECT_EQ(ThreadCount(), threads_ + 1);

  // Paused while a tick waits for the loop: that tick is dropped too.
  ASSERT_TRUE(velmora_test::WaitForLoopCall(loop_));
  timer->SetEnabled(false);
  EXPECT_FALSE(TicksFor(150)) << "a tick after the timer was paused";
  EXPECT_EQ(ThreadCount(), threads_ + 1) << "pausing keeps the one thread";
  timer->SetEnabled(true);
  // No tick can slip in between enabling and this read, because ticks_ changes only while the loop
  // runs.
  int resumed_from = ticks_;
  ASSERT_TRUE(WaitTicks(resumed_from + 2));
}

TEST_F(ThreadTimerTest, IntervalsBelowTenStillTick) {
  for (int32_t interval : {9, 1, 0, -5}) {
    SCOPED_TRACE(interval);
    ticks_ = 0;
    auto timer = Make(interval);
    timer->SetEnabled(true);
    EXPECT_TRUE(WaitTicks(20));
  }
  // Each pass destroyed its timer on leaving the loop body, so the count must come back to the
  // baseline.
  EXPECT_EQ(WaitForCount(ThreadCount, threads_), threads_);
}

TEST_F(ThreadTimerTest, SettingEnabledToItsValueChangesNothing) {
  auto timer = Make(20);
  timer->SetEnabled(true);
  timer->SetEnabled(true);
  ASSERT_TRUE(WaitTicks(1));
  EXPECT_EQ(ThreadCount(), threads_ + 1) << "enabling twice started a second thread";
  timer->SetEnabled(false);  // one pause undoes any number of enablings
  EXPECT_FALSE(TicksFor(100));
  timer->SetEnabled(false);
  timer->SetEnabled(true);   // and one enabling undoes any number of pauses
  int before = ticks_;
  EXPECT_TRUE(WaitTicks(before + 1));
}

TEST_F(ThreadTimerTest, DestroyingEndsItsThread) {
  enum class How { kRunning, kPaused, kInsideOnTimer, kWhileATickWaits };
  for (How how : {How::kRunning, How::kPaused, How::kInsideOnTimer, How::kWhileATickWaits}) {
    SCOPED_TRACE(static_cast<int>(how));
    ticks_ = 0;
    auto timer = Make(10);
    timer->SetEnabled(true);
    ASSERT_TRUE(WaitTicks(1));
    switch (how) {
      case How::kRunning:
        timer.reset();
        break;
      case How::kPaused:
        timer->SetEnabled(false);
        timer.reset();
        break;
      case How::kInsideOnTimer:
        // Replaces the handler from Make. The timer is deleted while its own handler is still on
        // the stack, so nothing captured is touched after reset().
        timer->SetOnTimer([&](void*) {
          ++ticks_;
          timer.reset();
        });
        ASSERT_TRUE(RunLoopUntil(loop_, [&] { return timer == nullptr; }));
        break;
      case How::kWhileATickWaits:
        // The thread is blocked handing a tick to a loop that does not run.
        ASSERT_TRUE(velmora_test::WaitForLoopCall(loop_));
        timer.reset();
        break;
    }
    int after = ticks_;
    EXPECT_FALSE(TicksFor(60)) << "a tick after the timer was destroyed";
    EXPECT_EQ(ticks_, after);
    EXPECT_EQ(WaitForCount(ThreadCount, threads_), threads_) << "its thread was left behind";
  }
}

TEST_F(ThreadTimerTest, AFailingHandlerDoesNotStopTheTimer) {
  auto timer = Make(10);
  // Counts before throwing, so a third tick proves the timer went on after two failures.
  timer->SetOnTimer([&](void*) {
    ++ticks_;
    throw std::runtime_error("handler failed");
  });
  timer->SetEnabled(true);
  EXPECT_TRUE(WaitTicks(3));
}

TEST_F(ThreadTimerTest, ALoopThatShutsDownLeavesTheThreadWaitingForTheTimer) {
  auto timer = Make(10);
  timer->SetEnabled(true);
  ASSERT_TRUE(WaitTicks(1));
  // From here the loop accepts no more calls, so the thread can deliver no tick; destroying the
  // timer must still end it.
  loop_.Shutdown();
  RunLoopFor(loop_, 50);
  timer.reset();
  EXPECT_EQ(WaitForCount(ThreadCount, threads_), threads_);
}

}  // namespace
