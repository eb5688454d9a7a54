// A main-loop timer that follows one of the lifecycle's timer states: started when the
// state is enabled, stopped when not, re-armed when the interval changes. The headless bot's
// counterpart of the window's QTimer. Loop-thread use only.
#pragma once

#include <functional>

#include "bot/bot_core/bot_lifecycle.h"
#include "platform/main_loop.h"

namespace bot {

class TLoopTimer {
 public:
  TLoopTimer(platform::TMainLoop& loop, std::function<void()> on_tick)
      : loop_(loop), on_tick_(std::move(on_tick)) {}
  ~TLoopTimer() { Stop(); }
  TLoopTimer(const TLoopTimer&) = delete;
  TLoopTimer& operator=(const TLoopTimer&) = delete;

  // Safe from inside the timer's own tick.
  void Follow(const TBotTimer& state) {
    const bool run = state.Enabled && state.Interval > 0;
    if (running_ && (!run || state.Interval != interval_)) Stop();
    if (run && !running_) {
      interval_ = state.Interval;
      id_ = loop_.AddTimer(interval_, [this] { on_tick_(); });
      running_ = true;
    }
  }
  bool Running() const { return running_; }

 private:
  void Stop() {
    if (running_) loop_.RemoveTimer(id_);
    running_ = false;
  }

  platform::TMainLoop& loop_;
  std::function<void()> on_tick_;
  platform::TMainLoop::TimerId id_ = 0;
  uint32_t interval_ = 0;
  bool running_ = false;
};

}  // namespace bot
