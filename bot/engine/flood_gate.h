// Flood control per sender: a token bucket per UIN for messages that go to the room and a
// more lenient one for messages answered to the sender alone, and the interval between two
// greetings to the same stranger. A message past its bucket is refused; the sender is told
// once per flood (until the bucket that refused has filled again). Memory is bounded: a
// sender whose buckets are full and whose greeting interval is over is forgotten. Pure: the
// owner passes the time in milliseconds of a monotonic clock. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "bot/engine/chat_room.h"

struct TFloodLimits {
  uint32_t RoomBurst = 5;            // room lines at once
  uint32_t RoomIntervalMs = 2000;    // then one per interval
  uint32_t AnswerBurst = 10;         // answered messages at once
  uint32_t AnswerIntervalMs = 1000;  // then one per interval
  uint32_t GreetingIntervalMs = 10 * 60 * 1000;
};

class TFloodGate {
 public:
  // Senders remembered at most; past it the oldest state is dropped first in a sweep, and a
  // sender not remembered starts with full buckets.
  static constexpr size_t kMaxSenders = 65536;

  explicit TFloodGate(TFloodLimits limits = {}) : limits_(limits) {}
  void SetLimits(const TFloodLimits& limits) { limits_ = limits; }
  const TFloodLimits& Limits() const { return limits_; }

  enum class TVerdict : uint8_t {
    Pass,
    Refuse,          // past the bucket, the sender has been told
    RefuseAndTell,   // past the bucket, first of this flood: tell the sender
  };
  // Takes one token of the kind's bucket.
  TVerdict Admit(const std::string& UIN, TRoomTraffic kind, uint64_t now_ms);
  // True when UIN was not greeted within the greeting interval; then counts this greeting.
  bool MayGreet(const std::string& UIN, uint64_t now_ms);

  // Senders currently flooding (told and not yet calm again), and senders remembered.
  size_t Flooding() const;
  size_t Remembered() const { return senders_.size(); }

 private:
  struct TBucket {
    uint64_t credit_ms = 0;  // interval x tokens; full at burst x interval
    uint64_t last_ms = 0;
    bool primed = false;
    bool told = false;  // refused, the sender told, not full again since
  };
  struct TSender {
    TBucket room, answer;
    bool greeted = false;
    uint64_t greeted_ms = 0;
  };
  static void Refill(TBucket& bucket, uint64_t capacity, uint64_t now_ms);
  bool Forgettable(const TSender& sender, uint64_t now_ms) const;
  void Sweep(uint64_t now_ms);

  TFloodLimits limits_;
  std::unordered_map<std::string, TSender> senders_;
};
