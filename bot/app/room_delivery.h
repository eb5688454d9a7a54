// The room under load: every incoming message (from the server or a direct connection) passes
// the sender's flood buckets before the room handles it, and everything the room sends waits
// in the outbox, which hands the client one message at a time when its pacing has room:
// nothing waits in its queue and the rate class lets a message go now. So a message is made
// up at the last moment and carries every line that came until then. The bot's pacing log lines and the
// load counters come from here. The client's pacer stays a plain meter; what to send and
// when is decided here. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>

#include "bot/bot_core/bot_log.h"
#include "bot/engine/chat_room.h"
#include "bot/engine/flood_gate.h"
#include "bot/engine/room_load_settings.h"
#include "bot/engine/room_outbox.h"

namespace bot {

// What the room did under load since the start, for the statistics, the periodic summary
// and the console. A plain copy; counts only grow.
struct TRoomLoadCounters {
  uint64_t LinesPosted = 0;       // room lines addressed to members
  uint64_t LinesBatched = 0;      // of those, lines that joined a waiting message
  uint64_t MessagesSent = 0;      // messages handed to the client
  uint64_t FloodRefused = 0;      // incoming messages refused by flood control
  uint64_t GreetingsSkipped = 0;  // greetings not repeated within the interval
  uint64_t Undelivered = 0;       // texts not queued because a bound was reached
  uint64_t QueueDepth = 0;        // lines and answers waiting in the outbox now
  uint64_t ClientQueued = 0;      // messages waiting in the client's pacer now
  uint64_t Flooding = 0;          // senders flooding now
  uint32_t BatchBytes = 0;        // the batch bound in force
};

class TRoomDelivery {
 public:
  struct TClientFace {
    std::function<bool()> LoggedIn;
    std::function<size_t()> Queued;  // SNACs waiting in the client's pacing
    std::function<void(uint32_t UIN, const std::string& Text)> Send;
    // Milliseconds until a message would leave at once; empty: always now.
    std::function<uint64_t()> WaitMs;
    // Calls Pump after so many milliseconds (replacing an earlier call not yet made); empty:
    // the message is handed over at once and waits in the client's queue.
    std::function<void(uint64_t Ms)> WakeIn;
  };
  using TClock = std::function<uint64_t()>;  // monotonic milliseconds

  // `log` must outlive this. The clock defaults to the platform's tick count.
  TRoomDelivery(TClientFace client, TBotLog& log, TClock clock = {});

  void SetSettings(const TRoomLoadSettings& settings);
  // The server's largest message SNAC (0: not known); the batch bound follows it.
  void SetServerMessageLimit(uint16_t max_snac);

  // Wires the room's sends and greetings through this. `room` must outlive this.
  void Attach(TChatRoom& room);

  // The one entry point of incoming messages, through the server or (`via_direct`) over a
  // direct connection.
  void Receive(const std::string& msg, const std::string& uin, bool via_direct = false);
  // An answer to one UIN (the room's own sends), queued like the room's lines but never
  // batched.
  void PostAnswer(uint32_t uin, const std::string& text) { Post(uin, text, TOutboxKind::Answer); }

  // Hands the client what it has room for; call when its pacing may have room again (its
  // pacing event, a login).
  void Pump();

  // Raised when messages start to wait (true) and when all have gone (false), while online.
  std::function<void(bool Holding)> OnHolding;

  TRoomLoadCounters Counters() const;
  // One line for the log's periodic summary.
  std::u16string SummaryLine() const;
  // True once since the last call when anything was posted, refused or dropped.
  bool TakeActivity();

 private:
  void Post(uint32_t uin, const std::string& text, TOutboxKind kind);
  void UpdateHolding();

  TClientFace client_;
  TBotLog& log_;
  TClock clock_;
  TChatRoom* room_ = nullptr;
  TRoomOutbox outbox_;
  TFloodGate gate_;
  TRoomLoadSettings settings_;
  uint16_t server_limit_ = 0;
  std::string sender_;  // the author of the message being handled
  uint32_t sender_number_ = 0;
  // Senders told that the room is overloaded, until the outbox has emptied.
  std::unordered_set<std::string> told_full_;
  uint64_t undelivered_in_episode_ = 0;
  bool holding_ = false;
  bool receiving_ = false;  // inside Receive, which hands over once the room is done
  bool activity_ = false;
  uint64_t flood_refused_ = 0, greetings_skipped_ = 0, undelivered_ = 0;
};

// Text bytes a message SNAC of `max_snac` bytes leaves for the text.
uint32_t MessageTextLimit(uint16_t max_snac);

}  // namespace bot
