/*
 * Checks TMainLoop: posted calls, calls that Synchronize hands over while its caller blocks,
 * timers, shutdown and the wake-up descriptor. The test's own thread is the loop thread, and
 * queued calls stay put until it runs the loop, which lets a test hold a call in the queue and
 * cancel it there. A worker blocked in Synchronize has to be served, cancelled or shut out before
 * it is joined, or the join would never return.
 */
#include "platform/main_loop.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace {

using platform::TMainLoop;

// Runs the loop until `done` or 5 s.
template <typename Pred>
bool RunUntil(TMainLoop& loop, Pred done) {
  // done() is tested before the first pass, so a condition that already holds runs nothing. The
  // short 20 ms passes let it be tested again even when nothing wakes the loop.
  uint64_t end = platform::TickCountMs() + 5000;
  while (!done()) {
    if (platform::TickCountMs() > end) return false;
    loop.RunOnce(20);
  }
  return true;
}

bool Readable(int fd, int timeout_ms = 0) {
  pollfd pfd{fd, POLLIN, 0};
  // poll gives 0 on a timeout and -1 on an error, and a lone hang-up or error event does not count
  // as readable. The default timeout of 0 only looks.
  return poll(&pfd, 1, timeout_ms) == 1 && (pfd.revents & POLLIN);
}

// Sleeps on the loop's own wake-up until another thread has queued a call (10 s at most).
bool WaitForQueuedCall(TMainLoop& loop) {
  // Polling does not consume the wake-up, so the descriptor stays readable until the loop runs.
  // The zero timeout confirms that a call is really due and the wake-up is not a stale one.
  return Readable(loop.WakeFd(), 10000) && loop.NextTimeoutMs() == 0;
}

TEST(TMainLoop, PostedCallsRunInOrderAndLaterPostsWaitAPass) {
  TMainLoop loop;
  std::vector<int> order;
  // The inner call is posted during the first pass but must wait for the second, so a call that
  // keeps posting itself cannot stop a pass from ending.
  loop.Post([&] {
    order.push_back(1);
    loop.Post([&] { order.push_back(3); });
  });
  loop.Post([&] { order.push_back(2); });
  EXPECT_EQ(loop.NextTimeoutMs(), 0);
  EXPECT_TRUE(loop.RunPending());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(loop.RunPending());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(loop.RunPending());
  // With no calls and no timers there is nothing to wait for, and -1 is poll's value for no time
  // limit.
  EXPECT_EQ(loop.NextTimeoutMs(), -1);
}

TEST(TMainLoop, AnExceptionInAPostedCallDoesNotStopTheLoop) {
  TMainLoop loop;
  bool after = false;
  loop.Post([] { throw std::runtime_error("boom"); });
  loop.Post([&] { after = true; });
  loop.RunPending();
  EXPECT_TRUE(after);
}

TEST(TMainLoop, SynchronizeBlocksTheCallerUntilTheLoopThreadRanIt) {
  TMainLoop loop;
  std::thread::id ran_on;
  std::atomic<bool> returned{false};
  int value = 0;
  std::thread worker([&] {
    EXPECT_TRUE(loop.Synchronize([&] {
      ran_on = std::this_thread::get_id();
      value = 42;
    }));
    EXPECT_EQ(value, 42);  // the caller sees what the loop thread wrote
    returned = true;
  });
  // Nothing runs, and the worker stays blocked, until the loop is run.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned);
  EXPECT_TRUE(RunUntil(loop, [&] { return returned.load(); }));
  worker.join();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(TMainLoop, SynchronizeRethrowsOnTheCallersThread) {
  TMainLoop loop;
  std::string caught;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    // The exception has to cross from the loop thread to this one. If it escaped the worker's
    // function, the process would be terminated.
    try {
      loop.Synchronize([] { throw std::runtime_error("handler failed"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    finished = true;
  });
  EXPECT_TRUE(RunUntil(loop, [&] { return finished.load(); }));
  worker.join();
  EXPECT_EQ(caught, "handler failed");
}

TEST(TMainLoop, SynchronizeOnTheLoopThreadRunsAtOnce) {
  TMainLoop loop;
  bool ran = false;
  // Queueing the call here would block the very thread that has to run it, so it runs directly and
  // its exception passes straight to the caller.
  EXPECT_TRUE(loop.Synchronize([&] { ran = true; }));
  EXPECT_TRUE(ran);
  EXPECT_THROW(loop.Synchronize([] { throw std::logic_error("x"); }), std::logic_error);
}

TEST(TMainLoop, SynchronizedAndPostedCallsKeepOneOrder) {
  TMainLoop loop;
  std::vector<std::string> order;
  std::atomic<int> stage{0};
  std::thread worker([&] {
    loop.Post([&] { order.push_back("post1"); });
    stage = 1;
    loop.Synchronize([&] { order.push_back("sync"); });
    loop.Post([&] { order.push_back("post2"); });
    stage = 2;
  });
  EXPECT_TRUE(RunUntil(loop, [&] { return stage == 2; }));
  worker.join();
  // The worker sets stage to 2 after queueing post2, so RunUntil may stop before that call has
  // run; this pass picks it up.
  loop.RunPending();
  EXPECT_EQ(order, (std::vector<std::string>{"post1", "sync", "post2"}));
}

TEST(TMainLoop, ShutdownReleasesEveryWaitingCallerAndRefusesLaterCalls) {
  TMainLoop loop;
  std::atomic<int> results{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> workers;
  bool ran = false;
  for (int i = 0; i < 3; ++i) {
    workers.emplace_back([&] {
      // A false result means the call was dropped unrun, which is how a worker learns that the
      // loop is gone.
      if (!loop.Synchronize([&] { ran = true; })) ++refused;
      ++results;
    });
  }
  // Let them queue their calls, then shut down without running any. One that comes late is
  // refused just the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  loop.Shutdown();
  for (auto& w : workers) w.join();
  EXPECT_EQ(results, 3);
  EXPECT_EQ(refused, 3);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(loop.IsShutDown());
  bool later = false;
  std::thread late([&] { EXPECT_FALSE(loop.Synchronize([&] { later = true; })); });
  late.join();
  // Post has no result to report a refusal with; after Shutdown its call is just dropped.
  loop.Post([&] { later = true; });
  loop.RunPending();
  EXPECT_FALSE(later);
}

TEST(TMainLoop, ShutdownCancelsAQueuedCallWithoutRunningIt) {
  TMainLoop loop;
  std::atomic<int> outcome{-1};
  bool ran = false;
  std::thread worker([&] { outcome = loop.Synchronize([&] { ran = true; }) ? 1 : 0; });
  // Makes sure the call is in the queue before Shutdown, so this tests the cancelling of a waiting
  // call and not the refusal of a late one.
  EXPECT_TRUE(WaitForQueuedCall(loop));
  loop.Shutdown();
  worker.join();
  EXPECT_EQ(outcome, 0);
  loop.RunPending();
  EXPECT_FALSE(ran);
}

TEST(TMainLoop, CancelCallsReleasesOneOwnerOnly) {
  TMainLoop loop;
  int a_tag = 0, b_tag = 0;
  std::atomic<int> a_result{-1}, b_result{-1};
  // The second argument names the owner by address alone; the int behind it is not used. A result
  // of -1 means Synchronize has not returned yet.
  std::thread a([&] { a_result = loop.Synchronize([] {}, &a_tag) ? 1 : 0; });
  EXPECT_TRUE(WaitForQueuedCall(loop));
  loop.CancelCalls(&a_tag);  // releases the waiting call without running it
  a.join();
  EXPECT_EQ(a_result, 0);
  loop.RunPending();  // takes the wake-up; nothing runs
  // Had the pass above not taken the old wake-up, the wait below could look at the queue before
  // this thread had put anything in it.
  std::thread b([&] { b_result = loop.Synchronize([] {}, &b_tag) ? 1 : 0; });
  EXPECT_TRUE(WaitForQueuedCall(loop));
  loop.CancelCalls(&a_tag);  // another owner's cancel leaves this call waiting
  EXPECT_TRUE(RunUntil(loop, [&] { return b_result != -1; }));
  b.join();
  EXPECT_EQ(b_result, 1);
  // Refused until forgotten.
  std::thread again([&] { EXPECT_FALSE(loop.Synchronize([] {}, &a_tag)); });
  again.join();
  // A cancelled owner stays refused, so an address that is to be used again must be forgotten
  // first.
  loop.ForgetOwner(&a_tag);
  std::atomic<bool> done{false};
  std::thread reopened([&] {
    EXPECT_TRUE(loop.Synchronize([] {}, &a_tag));
    done = true;
  });
  EXPECT_TRUE(RunUntil(loop, [&] { return done.load(); }));
  reopened.join();
}

TEST(TMainLoop, PeriodicTimerAndRemovalFromItsOwnCall) {
  TMainLoop loop;
  int ticks = 0;
  TMainLoop::TimerId id = 0;
  // Taken before the timer exists, so a thread descheduled between the two cannot make three
  // periods look shorter than they are.
  const uint64_t start = platform::TickCountMs();
  // The handler takes id by reference because its value is known only once AddTimer returns; the
  // loop does not run in between.
  id = loop.AddTimer(10, [&] {
    if (++ticks == 3) loop.RemoveTimer(id);
  });
  int next = loop.NextTimeoutMs();
  EXPECT_GE(next, 0);  // 0 only when the thread lost the processor for a whole period
  EXPECT_LE(next, 10);
  EXPECT_TRUE(RunUntil(loop, [&] { return ticks == 3; }));
  // Three periods make 30 ms; the bound of 25 leaves some room for clock rounding.
  EXPECT_GE(platform::TickCountMs() - start, 25u);  // three periods, not three passes
  EXPECT_EQ(loop.NextTimeoutMs(), -1);
  loop.RunOnce(30);
  EXPECT_EQ(ticks, 3);
}

TEST(TMainLoop, ATimerRemovedByAnotherInTheSamePassDoesNotRun) {
  TMainLoop loop;
  bool second_ran = false;
  TMainLoop::TimerId second = 0;
  loop.AddTimer(5, [&] { loop.RemoveTimer(second); });
  second = loop.AddTimer(5, [&] { second_ran = true; });
  // Long enough for both 5 ms timers to fall due, so one pass finds them together and the removal
  // must count for a timer that is already due.
  platform::SleepMs(15);
  loop.RunPending();
  EXPECT_FALSE(second_ran);
}

TEST(TMainLoop, QuitFromAnotherThreadEndsRun) {
  TMainLoop loop;
  bool ran = false;
  std::thread worker([&] {
    // This call can return only once Run is serving calls, so Quit cannot come before the loop has
    // started.
    loop.Synchronize([&] { ran = true; });
    loop.Quit();
  });
  loop.Run();
  worker.join();
  EXPECT_TRUE(ran);
}

TEST(TMainLoop, WakeDescriptorDrivesAnEmbeddingLoop) {
  TMainLoop loop;
  EXPECT_FALSE(Readable(loop.WakeFd()));
  std::atomic<bool> done{false};
  std::thread worker([&] {
    loop.Synchronize([] {});
    done = true;
  });
  // What a QSocketNotifier does: wait for the descriptor, then run what is pending.
  pollfd pfd{loop.WakeFd(), POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 5000), 1);
  loop.RunPending();
  worker.join();
  EXPECT_TRUE(done);
  // The pass that ran the call must also clear the descriptor; if it stayed readable, an embedding
  // loop would wake again and again for nothing.
  EXPECT_FALSE(Readable(loop.WakeFd()));
}

TEST(TMainLoop, TheDefaultLoopBelongsToItsFirstUser) {
  platform::TMainLoop& loop = platform::DefaultMainLoop();
  EXPECT_EQ(&loop, &platform::DefaultMainLoop());
  // Holds when the calls above are the first use in the process, since the loop belongs to
  // whichever thread asked first.
  EXPECT_TRUE(loop.IsLoopThread());
}

}  // namespace
