/*
 * Meters messages and greetings per sender, counting credit in milliseconds so that elapsed time
 * adds directly and a message costs one interval. Admit refills the chosen bucket, settles whether
 * an earlier flood is over, then charges or refuses. MayGreet shares the per-sender entry, and
 * both sweep before adding to a full map.
 */
#include "bot/engine/flood_gate.h"

#include <algorithm>

void TFloodGate::Refill(TBucket& bucket, uint64_t capacity, uint64_t now_ms) {
  if (!bucket.primed) {
    bucket.primed = true;
    bucket.credit_ms = capacity;
  } else if (now_ms > bucket.last_ms) {
    // Quiet time earns credit one for one, capped so that a long silence saves up no more than one
    // burst.
    bucket.credit_ms = std::min(capacity, bucket.credit_ms + (now_ms - bucket.last_ms));
  }
  // Keeps the later time, so a now_ms that steps back and forward again can't earn the same span
  // twice.
  bucket.last_ms = std::max(bucket.last_ms, now_ms);
}

TFloodGate::TVerdict TFloodGate::Admit(const std::string& UIN, TRoomTraffic kind,
                                       uint64_t now_ms) {
  const bool room = kind == TRoomTraffic::RoomLine;
  const uint64_t interval = std::max<uint32_t>(1, room ? limits_.RoomIntervalMs
                                                       : limits_.AnswerIntervalMs);
  const uint64_t capacity = interval * std::max<uint32_t>(1, room ? limits_.RoomBurst
                                                                  : limits_.AnswerBurst);
  // Must come before the reference is taken, since a sweep after it could erase this sender's new
  // entry.
  if (senders_.size() >= kMaxSenders && !senders_.count(UIN)) Sweep(now_ms);
  TSender& sender = senders_[UIN];
  TBucket& bucket = room ? sender.room : sender.answer;
  Refill(bucket, capacity, now_ms);
  // A flood ends when the bucket that refused is full again.
  if (bucket.told && bucket.credit_ms >= capacity) bucket.told = false;
  // With the default room limits, five messages at once spend 10000; the sixth gets RefuseAndTell,
  // and 2000 ms later one passes while told stays set.
  if (bucket.credit_ms >= interval) {
    bucket.credit_ms -= interval;
    return TVerdict::Pass;
  }
  if (bucket.told) return TVerdict::Refuse;
  bucket.told = true;
  return TVerdict::RefuseAndTell;
}

bool TFloodGate::MayGreet(const std::string& UIN, uint64_t now_ms) {
  if (senders_.size() >= kMaxSenders && !senders_.count(UIN)) Sweep(now_ms);
  TSender& sender = senders_[UIN];
  if (sender.greeted && now_ms - sender.greeted_ms < limits_.GreetingIntervalMs) return false;
  sender.greeted = true;
  sender.greeted_ms = now_ms;
  return true;
}

size_t TFloodGate::Flooding() const {
  return static_cast<size_t>(
      std::count_if(senders_.begin(), senders_.end(), [](const auto& s) { return s.second.room.told || s.second.answer.told; }));
}

bool TFloodGate::Forgettable(const TSender& sender, uint64_t now_ms) const {
  auto full = [now_ms](const TBucket& b, uint64_t interval, uint64_t burst) {
    // Works out the refilled credit without storing it; min keeps an earlier now_ms from wrapping
    // the subtraction.
    return !b.primed || b.credit_ms + (now_ms - std::min(now_ms, b.last_ms)) >=
                            std::max<uint64_t>(1, interval) * std::max<uint64_t>(1, burst);
  };
  return !sender.room.told && !sender.answer.told && full(sender.room, limits_.RoomIntervalMs, limits_.RoomBurst) &&
         full(sender.answer, limits_.AnswerIntervalMs, limits_.AnswerBurst) &&
         (!sender.greeted || now_ms - sender.greeted_ms >= limits_.GreetingIntervalMs);
}

void TFloodGate::Sweep(uint64_t now_ms) {
  for (auto it = senders_.begin(); it != senders_.end();) {
    it = Forgettable(it->second, now_ms) ? senders_.erase(it) : std::next(it);
  }
  // Still full: make room for a while, so the next new sender does not sweep again. A sender
  // forgotten early only gets fresh buckets and one greeting more.
  while (senders_.size() >= kMaxSenders * 3 / 4) senders_.erase(senders_.begin());
}
