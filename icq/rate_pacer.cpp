/*
 * Decides for each SNAC whether it leaves now or waits, and numbers frames in the order they
 * leave. Submit either passes a frame to Transmit or queues it by class; Drain later moves queue
 * heads to Transmit and arms one timer for the shortest remaining wait. The meter is told of a
 * SNAC before its bytes go out and, through Handed and ClassWait, of when they left. The send
 * callback may call back in, even into Reset, so what follows a send must not rely on references
 * taken before it.
 */
#include "icq/rate_pacer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "icq/works/packet_buffer.h"
#include "platform/clock.h"

namespace {

constexpr size_t kFlapHeader = 6;
constexpr size_t kSnacHeader = 10;
// Messages remembered while they wait for the server's answer.
constexpr size_t kMaxUnanswered = 256;

bool IsSnac(const uint8_t* frame, uint32_t length) {
  return length >= kFlapHeader + kSnacHeader && frame[1] == 2;
}

uint16_t Word(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// The 24-byte minimum means a remembered frame holds its whole cookie, bytes 16 to 23, which
// Acknowledged compares without a length check.
bool IsMessage(const uint8_t* frame, uint32_t length) {
  return IsSnac(frame, length) && length >= kFlapHeader + kSnacHeader + 8 &&
         Word(frame + 6) == 0x0004 && Word(frame + 8) == 0x0006;
}

}  // namespace

TRatePacer::TRatePacer(platform::TMainLoop& Loop, TSend Send)
    : loop_(Loop), send_(std::move(Send)) {}

TRatePacer::~TRatePacer() {
  Disarm();
}

void TRatePacer::Load(const TRateInfo& Info) {
  meter_.Load(Info, platform::TickCountMs());
  Drain();
}

void TRatePacer::Change(const TRateChange& Change) {
  meter_.Change(Change.Code, Change.Class, platform::TickCountMs());
  Drain();
}

TRatePacer::TSubmit TRatePacer::Submit(const uint8_t* Frame, uint32_t Length) {
  if (!enabled_ || !IsSnac(Frame, Length)) {
    Transmit(Frame, Length, false);
    return TSubmit::Sent;
  }
  const uint16_t cls = meter_.ClassOf(Word(Frame + 6), Word(Frame + 8));
  const auto queue = queues_.find(cls);
  // A SNAC joins a non-empty queue even when its class has room; otherwise it would overtake older
  // ones.
  const bool behind = queue != queues_.end() && !queue->second.empty();
  if (!behind && ClassWait(cls, platform::TickCountMs()) == 0) {
    // Recorded before sending, so a handler that submits during the send already finds this SNAC
    // counted.
    meter_.Record(cls, platform::TickCountMs());
    Transmit(Frame, Length, false);
    Handed(cls);
    return TSubmit::Sent;
  }
  // Both bounds cover all classes together: with 2,097,100 bytes waiting, a 100-byte frame makes
  // 2,097,200, over 2,097,152, and is refused.
  if (queued_ >= kMaxQueued || queued_bytes_ + Length > kMaxQueuedBytes) return TSubmit::Refused;
  Enqueue(cls, TEntry{TFrame(Frame, Frame + Length), false}, false);
  Drain();
  return TSubmit::Queued;
}

uint64_t TRatePacer::WaitMs(uint16_t Family, uint16_t SubType) {
  if (!enabled_) return 0;
  return ClassWait(meter_.ClassOf(Family, SubType), platform::TickCountMs());
}

uint64_t TRatePacer::ClassWait(uint16_t Class, uint64_t NowMs) {
  const auto it = unsettled_.find(Class);
  if (it != unsettled_.end()) {
    // The fallback send time, used as it stands when the mark is past the wire's own, since SentBy
    // is not asked then.
    uint64_t left = NowMs;
    // Handed records a mark only with both callbacks; a mark past the wire's own is of a
    // connection that has gone.
    if (SendMark() < it->second || SentBy(it->second, left)) unsettled_.erase(it);
    meter_.Left(Class, left);
  }
  return meter_.WaitMs(Class, NowMs);
}

void TRatePacer::Handed(uint16_t Class) {
  // Transmit may have run Reset just before; the emptied meter then keeps a mark from being stored
  // for the ended connection.
  if (Class != 0 && SendMark && SentBy && !meter_.Empty()) unsettled_[Class] = SendMark();
}

void TRatePacer::Enqueue(uint16_t Class, TEntry Entry, bool AtHead) {
  ++queued_;
  queued_bytes_ += Entry.frame.size();
  std::deque<TEntry>& queue = queues_[Class];
  if (AtHead) {
    queue.push_front(std::move(Entry));
  } else {
    queue.push_back(std::move(Entry));
  }
}

void TRatePacer::Transmit(const uint8_t* Frame, uint32_t Length, bool Retried) {
  uint8_t stamped[kPacketCapacity];
  const uint8_t* out = Frame;
  uint32_t n = Length;
  if (Length >= kFlapHeader) {
    if (!sequence_known_) {
      next_sequence_ = Word(Frame + 2);
      sequence_known_ = true;
    }
    if (enabled_ && IsMessage(Frame, Length)) {
      if (unanswered_.size() == kMaxUnanswered) {
        KeepFrame(std::move(unanswered_.front().frame));
        unanswered_.pop_front();
      }
      // A buffer of an answered message, so remembering one costs no allocation.
      TFrame copy;
      if (!spare_frames_.empty()) {
        copy = std::move(spare_frames_.back());
        spare_frames_.pop_back();
      }
      copy.assign(Frame, Frame + Length);
      unanswered_.push_back(TEntry{std::move(copy), Retried});
    }
    // If frames built as 10, 11 and 12 leave as 10, 12, 11, the second is restamped 11 and the
    // third 12. The counter wraps from 65535 to 0.
    const uint16_t sequence = next_sequence_++;
    if (Word(Frame + 2) != sequence) {
      // Frames that waited, or that overtook waiting ones, are renumbered in wire order.
      n = Length <= sizeof stamped ? Length : sizeof stamped;
      std::memcpy(stamped, Frame, n);
      stamped[2] = static_cast<uint8_t>(sequence >> 8);
      stamped[3] = static_cast<uint8_t>(sequence);
      out = stamped;
    }
  }
  if (sending_) {
    // Copied, because `out` may point at this call's stack buffer, which is gone before the outer
    // Transmit sends it.
    outbox_.emplace_back(out, out + n);
    return;
  }
  sending_ = true;
  send_(out, n);
  // Reset (the connection ended from a handler) empties the outbox.
  while (!outbox_.empty()) {
    // Taken out of the outbox first: a Reset during the send clears the outbox and would free the
    // bytes being sent.
    const TFrame next = std::move(outbox_.front());
    outbox_.pop_front();
    send_(next.data(), static_cast<uint32_t>(next.size()));
  }
  sending_ = false;
}

void TRatePacer::Drain() {
  if (draining_) return;  // the running Drain looks at every queue again after each send
  draining_ = true;
  Disarm();
  bool progress = true;
  while (progress) {
    progress = false;
    for (auto& [cls, queue] : queues_) {
      if (queue.empty()) continue;
      const uint64_t now = platform::TickCountMs();
      const uint64_t wait = ClassWait(cls, now);
      if (wait != 0) continue;
      TEntry entry = std::move(queue.front());
      queue.pop_front();
      --queued_;
      queued_bytes_ -= entry.frame.size();
      meter_.Record(cls, now);
      const uint16_t id = cls;  // Transmit may reset the pacer and with it the queues
      Transmit(entry.frame.data(), static_cast<uint32_t>(entry.frame.size()), entry.retried);
      Handed(id);
      progress = true;
      // Sending may have reset the pacer (the connection ended) or queued more: start over.
      break;
    }
  }
  uint64_t earliest = UINT64_MAX;
  const uint64_t now = platform::TickCountMs();
  // With heads that must wait 300 and 1200 ms the timer is set for 300; the Drain it starts works
  // out the rest again.
  for (const auto& [cls, queue] : queues_) {
    if (!queue.empty()) earliest = std::min(earliest, ClassWait(cls, now));
  }
  if (earliest != UINT64_MAX) Arm(earliest);
  // Cleared before SetHolding, so a SNAC submitted from OnHolding gets a full Drain and its timer;
  // with the flag still set, that Drain would return at once.
  draining_ = false;
  SetHolding(queued_ != 0);
}

void TRatePacer::Arm(uint64_t Ms) {
  Disarm();
  // A wait of 0 becomes 1 ms and 90000 becomes 60000; firing early is harmless, as Drain measures
  // again and rearms.
  const uint32_t interval =
      static_cast<uint32_t>(std::max<uint64_t>(1, std::min<uint64_t>(Ms, 60000)));
  timer_ = loop_.AddTimer(interval, [this] {
    // One shot: Drain removes it and arms the next one.
    Drain();
  });
}

void TRatePacer::Disarm() {
  if (timer_ != 0) loop_.RemoveTimer(timer_);
  timer_ = 0;
}

void TRatePacer::SetHolding(bool Value) {
  if (holding_ == Value) return;
  holding_ = Value;
  if (OnHolding) OnHolding(Value);
}

// Answers are matched by cookie: with A, B and C outstanding, the cookie of B drops A and B and
// keeps C. An unknown cookie changes nothing.
void TRatePacer::Acknowledged(const uint8_t* Cookie) {
  for (auto it = unanswered_.begin(); it != unanswered_.end(); ++it) {
    if (std::memcmp(it->frame.data() + kFlapHeader + kSnacHeader, Cookie, 8) == 0) {
      for (auto done = unanswered_.begin(); done != it + 1; ++done) {
        KeepFrame(std::move(done->frame));
      }
      unanswered_.erase(unanswered_.begin(), it + 1);
      return;
    }
  }
}

void TRatePacer::KeepFrame(TFrame Frame) {
  if (spare_frames_.size() < kMaxUnanswered) spare_frames_.push_back(std::move(Frame));
}

// Whatever the code, the oldest message counts as answered and is dropped. An empty result
// therefore means nothing outstanding, another code, or a message queued again.
TRatePacer::TFrame TRatePacer::Refused(uint16_t Code) {
  if (unanswered_.empty()) return {};
  TEntry entry = std::move(unanswered_.front());
  unanswered_.pop_front();
  if (Code != 2) return {};
  if (entry.retried) return std::move(entry.frame);
  const uint8_t* f = entry.frame.data();
  const uint16_t cls = meter_.ClassOf(Word(f + 6), Word(f + 8));
  entry.retried = true;
  // This path skips the queue bounds Submit checks, so a retry is accepted even when the queues
  // are full.
  Enqueue(cls, std::move(entry), true);
  Drain();
  return {};
}

// Leaves `sending_` and `draining_` alone: it may run inside a Transmit or Drain, which clears its
// own flag on the way out.
void TRatePacer::Reset() {
  Disarm();
  queues_.clear();
  queued_ = 0;
  queued_bytes_ = 0;
  unanswered_.clear();
  outbox_.clear();
  meter_.Clear();
  unsettled_.clear();
  sequence_known_ = false;
  SetHolding(false);
}

std::string DescribeSnac(const uint8_t* Frame, size_t Length) {
  const unsigned family = Length >= 10 ? Word(Frame + 6) : 0;
  const unsigned subtype = Length >= 10 ? Word(Frame + 8) : 0;
  // A message: SNAC header, cookie, channel, then the recipient as a byte-length text.
  constexpr size_t kUinAt = kFlapHeader + kSnacHeader + 8 + 2;
  if (family == 0x04 && subtype == 0x06 && Length > kUinAt) {
    const size_t n = Frame[kUinAt];
    // The length byte is at offset 26, so a 5-digit UIN needs 32 bytes; a shorter frame is
    // described by its SNAC numbers instead.
    if (Length >= kUinAt + 1 + n) {
      return "the message to " + std::string(reinterpret_cast<const char*>(Frame) + kUinAt + 1, n);
    }
  }
  char snac[16];
  std::snprintf(snac, sizeof snac, "SNAC(%02X,%02X)", family, subtype);
  return snac;
}
