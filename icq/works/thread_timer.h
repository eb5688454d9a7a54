// TTHreadTimer: a periodic timer whose period is kept by a thread of its own rather than by
// the main loop's timers. The trigger thread waits out Interval in ten steps, then hands
// OnTimer to the main loop as a synchronized call and waits until it has run, so OnTimer
// runs on the loop's thread with the timer as Sender, never beside a socket notification.
// Use the timer on the loop's thread only. A disabled timer's thread sleeps on a wait object
// until it is enabled or destroyed; the thread starts at the first enabling and ends with
// the timer, also when the timer is destroyed from inside its own OnTimer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "icq/works/icq_types.h"
#include "platform/main_loop.h"
#include "platform/thread.h"

class TTHreadTimer;

// The trigger thread of one TTHreadTimer. It belongs to its timer, which ends it with
// Finish; once finished the object goes away by itself.
class TThreadTimerTrigger {
 public:
  TThreadTimerTrigger(TTHreadTimer& Timer, platform::TMainLoop& Loop);
  TThreadTimerTrigger(const TThreadTimerTrigger&) = delete;
  TThreadTimerTrigger& operator=(const TThreadTimerTrigger&) = delete;

  // Runs (starting the thread on the first call) or pauses between periods. A period that
  // is under way when the timer is paused ends without a callback; the next run starts a
  // fresh one.
  void SetRunning(bool Running);
  // Takes effect at the next of the ten sleeps.
  void SetInterval(int32_t Interval) { interval_.store(Interval, std::memory_order_relaxed); }
  // Ends the thread and frees this object: at once when the thread is not inside a
  // callback of this timer, else right after that callback returns (the thread waits for it
  // and must not be waited for in turn). Loop thread only.
  void Finish();

 private:
  ~TThreadTimerTrigger() = default;
  // The thread's body: Execute, then the object's end when Finish left that to the thread.
  void Run();
  void Execute();
  // One period of ten sleeps; false when the timer was paused or finished meanwhile.
  bool WaitPeriod();
  // The synchronized call, on the loop thread.
  void Tick();

  TTHreadTimer* timer_;  // loop thread only; null once finished
  platform::TMainLoop& loop_;
  platform::TThread thread_;
  std::atomic<int32_t> interval_{100};

  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;
  bool finished_ = false;
  bool self_freeing_ = false;
  bool in_tick_ = false;  // loop thread only
};

class TTHreadTimer {
 public:
  // Callbacks go to `Loop`'s thread.
  explicit TTHreadTimer(platform::TMainLoop& Loop = platform::DefaultMainLoop());
  // Ends the trigger thread, whether the timer runs or is paused; safe inside OnTimer.
  ~TTHreadTimer();
  TTHreadTimer(const TTHreadTimer&) = delete;
  TTHreadTimer& operator=(const TTHreadTimer&) = delete;

  // False at creation. Setting the value it already has changes nothing.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool Value);
  // Milliseconds, 100 at creation. Each of the ten sleeps of a period is Interval / 10 ms;
  // below 10 (0 and negative values included) the sleeps are 0 ms and OnTimer runs as often
  // as the loop can take it.
  int32_t Interval() const { return interval_; }
  void SetInterval(int32_t Value);
  const TNotifyEvent& OnTimer() const { return on_timer_; }
  // May be set or cleared at any time, also inside OnTimer; an empty handler is skipped.
  void SetOnTimer(TNotifyEvent Value) { on_timer_ = std::move(Value); }

 private:
  bool enabled_ = false;
  int32_t interval_ = 100;
  TNotifyEvent on_timer_;
  TThreadTimerTrigger* trigger_;
};
