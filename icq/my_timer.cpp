#include "icq/my_timer.h"

#include <utility>

TMyTimer::TMyTimer(platform::TMainLoop& loop) : loop_(loop) {}

TMyTimer::~TMyTimer() {
  if (id_ != 0) loop_.RemoveTimer(id_);
}

void TMyTimer::SetEnabled(bool Value) {
  if (Value == enabled_) return;
  enabled_ = Value;
  Restart();
}

void TMyTimer::SetInterval(uint32_t Value) {
  if (Value == interval_) return;
  interval_ = Value;
  Restart();
}

void TMyTimer::SetOnTimer(TNotifyEvent Value) {
  on_timer_ = std::move(Value);
  Restart();
}

void TMyTimer::Restart() {
  if (id_ != 0) {
    loop_.RemoveTimer(id_);
    id_ = 0;
  }
  if (enabled_ && interval_ != 0 && on_timer_) {
    id_ = loop_.AddTimer(interval_, [this] { Timer(); });
  }
}

void TMyTimer::Timer() {
  // A copy: the handler may replace OnTimer or destroy this timer while it runs.
  TNotifyEvent handler = on_timer_;
  if (!handler) return;
  try {
    handler(this);
  } catch (...) {
    // The timer outlives its handler's failures; nothing is reported.
  }
}
