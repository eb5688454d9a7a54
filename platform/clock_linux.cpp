/*
 * Tick readings add a process-wide atomic offset to the system's monotonic clock, while sleeping
 * ignores that offset.
 */
#include "platform/clock.h"

#include <time.h>

#include <atomic>
#include <cerrno>

namespace platform {
namespace {

std::atomic<uint64_t> advanced_ms{0};

}  // namespace

uint64_t TickCountMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u +
         advanced_ms.load(std::memory_order_relaxed);
}

void AdvanceClockMs(uint64_t ms) {
  advanced_ms.fetch_add(ms, std::memory_order_relaxed);
}

void SleepMs(uint32_t ms) {
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep writes the unslept remainder back into req, so an interrupting signal does not
  // restart the full wait.
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
