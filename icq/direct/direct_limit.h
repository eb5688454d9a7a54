// Why a bound direct session was closed for what its peer did, and the event that says so
// (the manager's OnLimit, the client's OnDirectLimit).
#pragma once

#include <cstdint>
#include <functional>

enum class TDirectLimit {
  Packets,  // more packets than the session's meter allows
  Queue,    // more bytes waiting to go out to the peer than the bound (it does not read)
};

// The closed session (the manager's) or the client as Sender, the peer's UIN, the limit.
using TOnDirectLimit = std::function<void(void* Sender, uint32_t UIN, TDirectLimit Limit)>;
