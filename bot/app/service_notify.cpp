/*
 * Passes the bot's state to the service manager through Send, which stays silent unless the
 * constructor found NOTIFY_SOCKET set. Pings come from a main-loop timer, so a stalled loop misses
 * them. Only the first Online call carries READY=1; Status never does.
 */
#include "bot/app/service_notify.h"

#include <cstdlib>

#include "platform/codepage.h"

#ifdef VELMORA_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace bot {

TServiceNotify::TServiceNotify(platform::TMainLoop& loop) : ping_(loop) {
  ping_.SetEnabled(false);
#ifdef VELMORA_HAVE_SYSTEMD
  const char* socket = std::getenv("NOTIFY_SOCKET");
  active_ = socket && *socket;
  uint64_t usec = 0;
  if (active_ && sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
    // Twice per period, as the manager advises, and at least every 10 ms.
    const uint64_t ms = usec / 2000;
    // Half the period in milliseconds: 30000000 microseconds gives 15000. The clamps prevent an
    // interval of 0 and 32-bit wraparound.
    watchdog_ms_ = static_cast<uint32_t>(ms < 10 ? 10 : ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : ms);
    ping_.SetInterval(watchdog_ms_);
    ping_.SetOnTimer([this](void*) { Send("WATCHDOG=1"); });
    ping_.SetEnabled(true);
  }
#endif
}

TServiceNotify::~TServiceNotify() {
  ping_.SetEnabled(false);
}

void TServiceNotify::Send(const std::string& state) {
#ifdef VELMORA_HAVE_SYSTEMD
  if (active_) sd_notify(0, state.c_str());
#else
  (void)state;
#endif
}

namespace {

// A status is one line of UTF-8.
std::string StatusLine(const std::u16string& status) {
  std::string line = platform::Utf16ToUtf8(status);
  // A newline separates assignments in sd_notify, so one left inside the status would start
  // another assignment.
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return "STATUS=" + line;
}

}  // namespace

void TServiceNotify::Online(const std::u16string& status) {
  Send(ready_ ? StatusLine(status) : "READY=1\n" + StatusLine(status));
  ready_ = true;
}

void TServiceNotify::Status(const std::u16string& status) {
  Send(StatusLine(status));
}

void TServiceNotify::Stopping() {
  Send("STOPPING=1");
}

}  // namespace bot
