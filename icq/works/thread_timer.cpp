#include "icq/works/thread_timer.h"

#include <chrono>
#include <utility>

TThreadTimerTrigger::TThreadTimerTrigger(TTHreadTimer& Timer, platform::TMainLoop& Loop)
    : timer_(&Timer), loop_(Loop) {}

void TThreadTimerTrigger::SetRunning(bool Running) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = Running;
  }
  wake_.notify_all();
  // A thread that cannot be started leaves the timer silent; there is nobody to tell.
  if (Running && !thread_.Started()) thread_.Start([this] { Run(); }, "icq-timer");
}

void TThreadTimerTrigger::Finish() {
  timer_ = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    // Inside Tick the thread is waiting for this very call: it frees the object itself
    // once the call has returned.
    self_freeing_ = in_tick_;
  }
  wake_.notify_all();
  if (in_tick_) {
    thread_.Detach();
    return;
  }
  if (thread_.Started()) {
    loop_.CancelCalls(this);  // a tick waiting for the loop gives up
    thread_.Join();
    loop_.ForgetOwner(this);
  }
  delete this;
}

void TThreadTimerTrigger::Run() {
  Execute();
  bool self_freeing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    self_freeing = self_freeing_;
  }
  if (self_freeing) delete this;
}

void TThreadTimerTrigger::Execute() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return finished_ || running_; });
      if (finished_) return;
    }
    if (!WaitPeriod()) continue;
    bool ran = false;
    try {
      ran = loop_.Synchronize([this] { Tick(); }, this);
    } catch (...) {
      // Tick lets nothing escape; a failing hand-off counts as a refused one.
    }
    if (!ran) {
      // The loop was shut down, or the timer is going: wait for the end, do not spin.
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return finished_; });
      return;
    }
  }
}

bool TThreadTimerTrigger::WaitPeriod() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (int i = 0; i < 10; ++i) {
    int32_t step = interval_.load(std::memory_order_relaxed) / 10;
    if (step > 0) {
      wake_.wait_for(lock, std::chrono::milliseconds(step),
                     [this] { return finished_ || !running_; });
    }
    if (finished_ || !running_) return false;
  }
  return true;
}

void TThreadTimerTrigger::Tick() {
  // The timer may have been disabled, or have gone, while this call waited in the queue.
  if (timer_ == nullptr || !timer_->Enabled()) return;
  // A copy: the handler may replace OnTimer or destroy the timer while it runs.
  TNotifyEvent handler = timer_->OnTimer();
  if (!handler) return;
  TTHreadTimer* sender = timer_;
  in_tick_ = true;
  try {
    handler(sender);
  } catch (...) {
    // The timer outlives its handler's failures; nothing is reported.
  }
  in_tick_ = false;
}

TTHreadTimer::TTHreadTimer(platform::TMainLoop& Loop)
    : trigger_(new TThreadTimerTrigger(*this, Loop)) {}

TTHreadTimer::~TTHreadTimer() {
  trigger_->Finish();
}

void TTHreadTimer::SetEnabled(bool Value) {
  if (Value == enabled_) return;
  enabled_ = Value;
  trigger_->SetRunning(Value);
}

void TTHreadTimer::SetInterval(int32_t Value) {
  if (Value == interval_) return;
  interval_ = Value;
  trigger_->SetInterval(Value);
}
