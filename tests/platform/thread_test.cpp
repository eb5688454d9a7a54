/*
 * Checks threads through atomics that their bodies set, and wake events through return values and
 * the readability of their descriptor.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>

#include "platform/clock.h"

namespace {

// A zero timeout makes poll report the present state without waiting or consuming the signal.
bool Readable(int fd) {
  pollfd pfd{fd, POLLIN, 0};
  return poll(&pfd, 1, 0) == 1;
}

TEST(Thread, RunsItsBodyOnceOnAnotherThreadUntilAskedToStop) {
  platform::TThread thread;
  EXPECT_FALSE(thread.IsCurrent());
  std::atomic<int> runs{0};
  std::atomic<bool> was_current{false};
  ASSERT_TRUE(thread.Start(
      [&] {
        ++runs;
        was_current = thread.IsCurrent();
        while (!thread.StopRequested()) platform::SleepMs(1);
      },
      "test-thread-with-a-long-name"));
  EXPECT_TRUE(thread.Started());
  EXPECT_FALSE(thread.Start([&] { ++runs; }));  // one body per object
  // The body loops until StopRequested, so Join would not return without this request.
  thread.RequestStop();
  thread.Join();
  thread.Join();  // joined already: nothing
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(was_current);
  EXPECT_FALSE(thread.IsCurrent());
}

TEST(Thread, ABodyMayDetachAndFreeItsOwnObject) {
  std::atomic<bool> done{false};
  auto* thread = new platform::TThread;
  ASSERT_TRUE(thread->Start([thread, &done] {
    thread->Detach();
    delete thread;
    done = true;
  }));
  // A detached thread cannot be joined, so the test polls the flag, for at most 500 sleeps of 2
  // ms, about 1 s.
  for (int i = 0; i < 500 && !done; ++i) platform::SleepMs(2);
  EXPECT_TRUE(done);
}

TEST(TWakeEvent, SignalsFoldIntoOneUntilDrained) {
  platform::TWakeEvent wake;
  ASSERT_GE(wake.fd(), 0);
  EXPECT_FALSE(Readable(wake.fd()));
  EXPECT_FALSE(wake.Drain());
  wake.Signal();
  wake.Signal();
  EXPECT_TRUE(Readable(wake.fd()));
  EXPECT_TRUE(wake.Drain());
  EXPECT_FALSE(Readable(wake.fd()));
  EXPECT_FALSE(wake.Drain());
}

}  // namespace
