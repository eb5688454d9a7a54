// TRatePacer: sends one connection's frames at the pace the server's rate classes allow. SNACs
// that would take their class too low wait in a queue per class and leave in order on a
// main-loop timer; frames that are not SNACs go at once. The wire's FLAP sequence stays
// consecutive in the order frames actually leave. Messages the server refuses for the rate
// limit (SNAC(04,01) code 2) go back to the head of their queue once. The owner (the client,
// one per server connection) feeds it the server's rate SNACs; main loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "icq/works/rate_meter.h"
#include "icq/works/readers_rates.h"
#include "platform/main_loop.h"

class TRatePacer {
 public:
  using TFrame = std::vector<uint8_t>;
  // Hands a whole frame to the connection.
  using TSend = std::function<void(const uint8_t* Frame, uint32_t Length)>;

  // What waits is bounded: past either bound a new SNAC is refused.
  static constexpr size_t kMaxQueued = 1000;
  static constexpr size_t kMaxQueuedBytes = 2 * 1024 * 1024;

  TRatePacer(platform::TMainLoop& Loop, TSend Send);
  ~TRatePacer();
  TRatePacer(const TRatePacer&) = delete;
  TRatePacer& operator=(const TRatePacer&) = delete;

  // Off: every frame goes at once and nothing is metered (for tests that show an unpaced
  // client meeting the server's limits).
  void SetEnabled(bool Value) { enabled_ = Value; }

  // Raised with true when the first SNAC starts waiting, with false when every queue has
  // been sent; not once per SNAC.
  std::function<void(bool Holding)> OnHolding;
  // When frames handed over actually leave (TServerConnection::SendMark and SentBy): a SNAC
  // that waits behind other bytes reaches the server later than it was handed over, and the
  // next one of its class is timed from when it left. Unassigned: they leave when handed.
  std::function<uint64_t()> SendMark;
  std::function<bool(uint64_t Mark, uint64_t& AtMs)> SentBy;

  // SNAC(01,07) and SNAC(01,0A) of this connection.
  void Load(const TRateInfo& Info);
  void Change(const TRateChange& Change);

  enum class TSubmit { Sent, Queued, Refused };
  // A whole built frame: sent now, queued behind its class, or refused (queue full).
  TSubmit Submit(const uint8_t* Frame, uint32_t Length);

  // SNAC(04,0C) for the message with this 8-byte cookie: it and every message sent before it
  // have their answer.
  void Acknowledged(const uint8_t* Cookie);
  // SNAC(04,01) with Code for the oldest message still waiting for an answer. A rate refusal
  // (code 2) puts it back at the head of its queue once; returns the frame when it was
  // refused that way a second time and is given up.
  TFrame Refused(uint16_t Code);

  // Empties the queues, forgets the classes and the numbering: a new connection starts.
  void Reset();
  // SNACs waiting to be sent.
  size_t Queued() const { return queued_; }
  // Milliseconds until a SNAC of this family and subtype would go at once; 0 now, or when it
  // is not metered.
  uint64_t WaitMs(uint16_t Family, uint16_t SubType);

 private:
  struct TEntry {
    TFrame frame;
    bool retried = false;
  };
  void Enqueue(uint16_t Class, TEntry Entry, bool AtHead);
  // The meter's wait for the class, its last SNAC timed from when it left; one that has not
  // left yet leaves no earlier than now.
  uint64_t ClassWait(uint16_t Class, uint64_t NowMs);
  // A SNAC of the class was handed over: the wire's mark after it.
  void Handed(uint16_t Class);
  // Stamps the next wire sequence and sends.
  void Transmit(const uint8_t* Frame, uint32_t Length, bool Retried);
  // Sends every head that may go; arms the timer for the earliest one that may not.
  void Drain();
  // Replaces the pacing timer: never more than one on the loop.
  void Arm(uint64_t Ms);
  void Disarm();
  void SetHolding(bool Value);

  platform::TMainLoop& loop_;
  TSend send_;
  bool enabled_ = true;
  bool holding_ = false;
  TRateMeter meter_;
  // By class: the mark of its last SNAC, while it is not known to have left.
  std::map<uint16_t, uint64_t> unsettled_;
  std::map<uint16_t, std::deque<TEntry>> queues_;  // by class; 0: not metered
  size_t queued_ = 0;
  size_t queued_bytes_ = 0;
  // Messages sent and not yet answered, oldest first.
  std::deque<TEntry> unanswered_;
  // Buffers of answered messages, filled again by the next ones sent.
  std::vector<TFrame> spare_frames_;
  void KeepFrame(TFrame Frame);
  bool sequence_known_ = false;
  uint16_t next_sequence_ = 0;
  platform::TMainLoop::TimerId timer_ = 0;
  // A handler called while a frame is handed over (the trace of a sent frame, OnHolding) may
  // send again: what it sends is numbered at once but leaves after the frame in hand, and a
  // Drain asked for meanwhile is done by the one running.
  bool sending_ = false;
  std::deque<TFrame> outbox_;
  bool draining_ = false;
};

// A SNAC frame for a warning: "the message to UIN" for a message, "SNAC(ff,ss)" otherwise.
std::string DescribeSnac(const uint8_t* Frame, size_t Length);
