// Millisecond tick clock: a monotonic count from an arbitrary start, for intervals and
// timeouts. Any thread may call it.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary fixed point; never goes backwards.
uint64_t TickCountMs();
// The low 32 bits, wrapping after about 49.7 days as a classic tick count does.
inline uint32_t TickCount32() { return static_cast<uint32_t>(TickCountMs()); }
// Moves the clock `ms` on at once, for fuzz targets that let time pass and make the main
// loop's timers due without waiting. Never used by the programs.
void AdvanceClockMs(uint64_t ms);
// Blocks the calling thread for about `ms` milliseconds.
void SleepMs(uint32_t ms);

}  // namespace platform
