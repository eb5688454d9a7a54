// Why a session or a login attempt ended, what the unattended bot does about it, and the
// program's exit statuses. The policy is a capped exponential backoff with jitter, keyed to
// the reason: a refused login stops for good, a rate limit waits at least the cap, a
// session that stayed up long enough starts the backoff afresh. Pure logic; the caller owns
// the timer and the clock.
#pragma once

#include <cstdint>
#include <functional>

namespace bot {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFiles = 1;              // the working files cannot be made or written
inline constexpr int kExitUsage = 2;              // bad options, or the connect checks refused
inline constexpr int kExitLoginRefused = 3;       // bad password, unknown UIN, closed account
inline constexpr int kExitSignedOnElsewhere = 4;  // another login of the same UIN took over
inline constexpr int kExitSessionLost = 5;        // lost, and reconnecting was not wanted

enum class TEndReason {
  Network,            // refused, unreachable, reset, a proxy failure
  Timeout,            // the connection or login timed out
  Protocol,           // a broken frame or a malformed login reply
  ServerClose,        // the server ended the session or closed the connection
  NoAnswer,           // nothing reported, the login never completed (the watchdog)
  LoginFailed,        // a login refusal that may pass (server busy, too many connections)
  LoginRefused,       // a refusal that retrying cannot help
  RateLimited,        // "reconnecting too fast"
  SignedOnElsewhere,  // kicked by a login of the same UIN elsewhere
};

// The reason a login refusal code (the low byte of the login reply's TLV(0x0008)) gives.
TEndReason ReasonOfLoginError(uint8_t code);

struct TBackoffSettings {
  uint32_t FirstMs = 5000;     // the first wait
  uint32_t CapMs = 600000;     // no wait is longer, except a rate limit's
  uint32_t StableMs = 180000;  // a session up this long resets the backoff
  double Jitter = 0.2;         // each wait is spread by up to this fraction
};

struct TReconnectDecision {
  bool Retry = false;
  uint32_t DelayMs = 0;      // when Retry
  int ExitStatus = kExitOk;  // when not
};

class TReconnectPolicy {
 public:
  // `always`: retry even after a login elsewhere; `never`: --no-reconnect. `random` gives
  // numbers in [0, 1) (a fixed one in tests).
  TReconnectPolicy(TBackoffSettings settings, bool always, bool never,
                   std::function<double()> random);

  // A session or attempt ended for `reason`; `up_ms` is how long it was online (0 when the
  // login never completed).
  TReconnectDecision Ended(TEndReason reason, uint64_t up_ms);

 private:
  TBackoffSettings settings_;
  bool always_, never_;
  std::function<double()> random_;
  int attempt_ = 0;
};

}  // namespace bot
