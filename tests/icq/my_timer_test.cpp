/*
 * Checks when TMyTimer holds a timer in a TMainLoop and when that timer calls its handler.
 * Handlers run on the test's own thread while it drives the loop through RunOnce, so they change
 * captured locals without a lock. Whether the timer runs is read from the loop's next deadline,
 * and whether it fires from what the handler recorded. Each test declares its loop before the
 * timer, so the loop outlives the timer that refers to it.
 */
#include "icq/my_timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// A loop of the test's own thread; "running" means the loop holds a timer.
struct TimerLoop {
  platform::TMainLoop loop;
  bool HasTimer() const { return loop.NextTimeoutMs() >= 0; }
  // Runs the loop until `done` or two seconds have passed.
  template <typename Done>
  void RunUntil(Done done) {
    // 400 passes of 5 ms make up the two seconds. `done` is tested before each pass, and running
    // out of time is not reported, so the caller has to check the outcome afterwards.
    for (int i = 0; i < 400 && !done(); ++i) loop.RunOnce(5);
  }
};

TEST(MyTimer, StartsEnabledWithOneSecondButRunsOnlyWithAHandler) {
  TimerLoop t;
  TMyTimer timer(t.loop);
  EXPECT_TRUE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 1000u);
  EXPECT_FALSE(t.HasTimer());
  timer.SetOnTimer([](void*) {});
  EXPECT_TRUE(t.HasTimer());
  // The default period is 1000 ms; 900 leaves 100 ms for the time between starting the timer and
  // asking.
  EXPECT_GT(t.loop.NextTimeoutMs(), 900);
}

TEST(MyTimer, EachSettingDecidesWhetherItRuns) {
  TimerLoop t;
  TMyTimer timer(t.loop);
  timer.SetOnTimer([](void*) {});
  timer.SetEnabled(false);
  EXPECT_FALSE(t.HasTimer());
  timer.SetEnabled(true);
  EXPECT_TRUE(t.HasTimer());
  // Zero stops the timer although it is enabled and has a handler.
  timer.SetInterval(0);
  EXPECT_FALSE(t.HasTimer());
  timer.SetInterval(30000);
  EXPECT_TRUE(t.HasTimer());
  EXPECT_GT(t.loop.NextTimeoutMs(), 29000);  // restarted under the new interval
  timer.SetOnTimer(nullptr);
  EXPECT_FALSE(t.HasTimer());
}

TEST(MyTimer, FiresPeriodicallyOnTheLoopThreadWithItselfAsSender) {
  TimerLoop t;
  TMyTimer timer(t.loop);
  std::vector<void*> senders;
  std::vector<std::thread::id> threads;
  timer.SetInterval(5);
  timer.SetOnTimer([&](void* sender) {
    senders.push_back(sender);
    threads.push_back(std::this_thread::get_id());
  });
  t.RunUntil([&] { return senders.size() >= 3; });
  ASSERT_GE(senders.size(), 3u);
  for (size_t i = 0; i < senders.size(); ++i) {
    EXPECT_EQ(senders[i], &timer);
    EXPECT_EQ(threads[i], std::this_thread::get_id());
  }
}

TEST(MyTimer, SettingTheSameValueKeepsThePeriod) {
  TimerLoop t;
  TMyTimer timer(t.loop);
  timer.SetInterval(60000);
  timer.SetOnTimer([](void*) {});
  // Let the period run down a little; a restart would bring the deadline back up.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int before = t.loop.NextTimeoutMs();
  timer.SetEnabled(true);
  timer.SetInterval(60000);
  // After the 50 ms sleep `before` is at most about 59950, so a restart would lift the deadline
  // back towards 60000 and fail here.
  EXPECT_LE(t.loop.NextTimeoutMs(), before);
  timer.SetOnTimer([](void*) {});  // assigning the handler always restarts
  EXPECT_GT(t.loop.NextTimeoutMs(), before);
}

TEST(MyTimer, AnEscapingExceptionIsSwallowedAndTheTimerGoesOn) {
  TimerLoop t;
  TMyTimer timer(t.loop);
  int calls = 0;
  timer.SetInterval(5);
  timer.SetOnTimer([&](void*) {
    ++calls;
    throw std::runtime_error("handler failed");
  });
  t.RunUntil([&] { return calls >= 2; });
  EXPECT_GE(calls, 2);
  EXPECT_TRUE(t.HasTimer());
}

TEST(MyTimer, DestroyingStopsIt) {
  TimerLoop t;
  auto timer = std::make_unique<TMyTimer>(t.loop);
  timer->SetOnTimer([](void*) {});
  timer.reset();
  EXPECT_FALSE(t.HasTimer());
}

TEST(MyTimer, MayBeDestroyedFromItsOwnHandler) {
  TimerLoop t;
  auto timer = std::make_unique<TMyTimer>(t.loop);
  int calls = 0;
  timer->SetInterval(5);
  timer->SetOnTimer([&](void*) {
    ++calls;
    // Destroys the timer while its own call is still on the stack; the lambda touches nothing
    // afterwards.
    timer.reset();
  });
  t.RunUntil([&] { return timer == nullptr; });
  // These passes leave room for further 5 ms periods, so a timer left in the loop would raise the
  // count past 1.
  for (int i = 0; i < 5; ++i) t.loop.RunOnce(5);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(t.HasTimer());
}

TEST(MyTimer, AHandlerMayStopItsOwnTimer) {
  TimerLoop t;
  TMyTimer timer(t.loop);
  int calls = 0;
  timer.SetInterval(5);
  timer.SetOnTimer([&](void* sender) {
    ++calls;
    static_cast<TMyTimer*>(sender)->SetEnabled(false);
  });
  t.RunUntil([&] { return calls > 0; });
  for (int i = 0; i < 5; ++i) t.loop.RunOnce(5);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(t.HasTimer());
}

}  // namespace
