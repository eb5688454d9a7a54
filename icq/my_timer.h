// TMyTimer: the client's periodic timer, run by the main loop. While it is enabled, has a
// non-zero interval and an OnTimer handler, OnTimer fires every Interval milliseconds on the
// loop thread with the timer as Sender. Changing a setting restarts the period. An exception
// escaping the handler is swallowed. Use it on the loop thread only; it may be destroyed from
// inside its own OnTimer.
#pragma once

#include <cstdint>

#include "icq/works/icq_types.h"
#include "platform/main_loop.h"

class TMyTimer {
 public:
  explicit TMyTimer(platform::TMainLoop& loop = platform::DefaultMainLoop());
  // Stops the timer first.
  virtual ~TMyTimer();
  TMyTimer(const TMyTimer&) = delete;
  TMyTimer& operator=(const TMyTimer&) = delete;

  bool Enabled() const { return enabled_; }
  // Setting the value it already has changes nothing.
  void SetEnabled(bool Value);
  uint32_t Interval() const { return interval_; }
  // Milliseconds; 0 stops the timer. Setting the value it already has changes nothing.
  void SetInterval(uint32_t Value);
  const TNotifyEvent& OnTimer() const { return on_timer_; }
  // Always restarts the period (an empty handler stops the timer).
  void SetOnTimer(TNotifyEvent Value);

 protected:
  // One expiry: raises OnTimer.
  virtual void Timer();

 private:
  void Restart();

  platform::TMainLoop& loop_;
  platform::TMainLoop::TimerId id_ = 0;
  bool enabled_ = true;
  uint32_t interval_ = 1000;
  TNotifyEvent on_timer_;
};
