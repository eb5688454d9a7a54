// What the headless bot tells its service manager (systemd, through sd_notify): "ready" once
// the first login completed, a status line that follows the connection, and watchdog pings
// from the main loop while the manager asks for them. Without NOTIFY_SOCKET (not run by
// systemd) or without libsystemd in the build, every call does nothing. Main-thread use only.
#pragma once

#include <memory>
#include <string>

#include "icq/my_timer.h"
#include "platform/main_loop.h"

namespace bot {

class TServiceNotify {
 public:
  // Starts the watchdog pings when the manager set a watchdog for this process.
  explicit TServiceNotify(platform::TMainLoop& loop);
  ~TServiceNotify();
  TServiceNotify(const TServiceNotify&) = delete;
  TServiceNotify& operator=(const TServiceNotify&) = delete;

  // Online: READY=1 with the status (READY only the first time).
  void Online(const std::u16string& status);
  // Connecting, waiting to reconnect: the status line only.
  void Status(const std::u16string& status);
  // The close steps began.
  void Stopping();

  // Whether a manager listens (for tests and the log).
  bool Active() const { return active_; }
  // The watchdog ping interval in milliseconds, 0 without a watchdog.
  uint32_t WatchdogMs() const { return watchdog_ms_; }

 private:
  void Send(const std::string& state);

  bool active_ = false;
  bool ready_ = false;
  uint32_t watchdog_ms_ = 0;
  TMyTimer ping_;
};

}  // namespace bot
