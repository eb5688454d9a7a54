/*
 * Decides whether the bot tries again after a session or login ends, and how long it waits first.
 * ReasonOfLoginError sorts refusal codes into final, rate-limited and possibly passing ones, and
 * Ended turns a reason into a delay or an exit status. The retry count kept between calls sets the
 * next delay.
 */
#include "bot/bot_core/reconnect_policy.h"

#include <algorithm>
#include <cmath>

namespace bot {

TEndReason ReasonOfLoginError(uint8_t code) {
  switch (code) {
    case 0x01:  // invalid UIN
    case 0x04:  // bad password
    case 0x05:
    case 0x06:  // unknown account
    case 0x07:
    case 0x08:  // deleted account
    case 0x09:  // expired account
    case 0x11:  // suspended account
    case 0x22:  // suspended for the user's age
    case 0x2A:  // blocked account
      return TEndReason::LoginRefused;
    case 0x18:
    case 0x1D:
      return TEndReason::RateLimited;
    default:
      return TEndReason::LoginFailed;
  }
}

TReconnectPolicy::TReconnectPolicy(TBackoffSettings settings, bool always, bool never,
                                   std::function<double()> random)
    : settings_(settings), always_(always), never_(never), random_(std::move(random)) {}

TReconnectDecision TReconnectPolicy::Ended(TEndReason reason, uint64_t up_ms) {
  // Tested before `always_`, which therefore cannot override a refusal.
  if (reason == TEndReason::LoginRefused) return {false, 0, kExitLoginRefused};
  if (reason == TEndReason::SignedOnElsewhere && !always_) {
    return {false, 0, kExitSignedOnElsewhere};
  }
  if (never_) return {false, 0, kExitSessionLost};
  if (up_ms >= settings_.StableMs) attempt_ = 0;

  const double r = random_ ? random_() : 0.5;
  const double cap = settings_.CapMs;
  double delay;
  if (reason == TEndReason::RateLimited) {
    // The server counts attempts: at least the cap, spread upwards only.
    delay = cap * (1.0 + settings_.Jitter * r);
  } else {
    // With the defaults the base doubles 5000, 10000, 20000 up to 320000, then stays at 600000.
    // The exponent stops at 30 however long the retries go on.
    const double base = std::min(cap, settings_.FirstMs * std::ldexp(1.0, std::min(attempt_, 30)));
    // Capped again after the jitter, so a base at the cap is spread downwards only: 480000 to
    // 600000.
    delay = std::min(cap, base * (1.0 + settings_.Jitter * (2.0 * r - 1.0)));
  }
  ++attempt_;
  return {true, static_cast<uint32_t>(std::max(1.0, delay)), kExitOk};
}

}  // namespace bot
