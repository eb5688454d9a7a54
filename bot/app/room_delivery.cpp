#include "bot/app/room_delivery.h"

#include <algorithm>

#include "bot/bot_core/bot_texts.h"
#include "icq/works/num_helpers.h"
#include "platform/clock.h"
#include "platform/codepage.h"

namespace bot {
namespace {

// The rest of a message SNAC besides its text: cookie, channel, the recipient, the message
// TLV with its fragments, and the acknowledgement and offline TLVs, with room to spare.
constexpr uint32_t kMessageOverhead = 64;

std::u16string Number(uint64_t n) {
  const std::string text = std::to_string(n);
  return std::u16string(text.begin(), text.end());
}

}  // namespace

uint32_t MessageTextLimit(uint16_t max_snac) {
  return max_snac > kMessageOverhead ? max_snac - kMessageOverhead : 1;
}

TRoomDelivery::TRoomDelivery(TClientFace client, TBotLog& log, TClock clock)
    : client_(std::move(client)),
      log_(log),
      clock_(clock ? std::move(clock) : TClock(platform::TickCountMs)),
      outbox_([this](uint32_t uin, const std::string& text) { client_.Send(uin, text); }) {
  SetSettings(settings_);
}

void TRoomDelivery::SetSettings(const TRoomLoadSettings& settings) {
  settings_ = settings;
  gate_.SetLimits(settings.Flood);
  outbox_.SetMaxTexts(settings.OutboxLines);
  SetServerMessageLimit(server_limit_);
}

void TRoomDelivery::SetServerMessageLimit(uint16_t max_snac) {
  server_limit_ = max_snac;
  uint32_t bound = std::max<uint32_t>(1, settings_.BatchBytes);
  if (max_snac) bound = std::min(bound, MessageTextLimit(max_snac));
  outbox_.SetBatchBytes(bound);
}

void TRoomDelivery::Attach(TChatRoom& room) {
  room_ = &room;
  room.SetLineSend([this](uint32_t uin, const std::string& text) {
    Post(uin, text, TOutboxKind::RoomLine);
  });
  room.SetGreeting([this](const std::string& uin) {
    if (gate_.MayGreet(uin, clock_())) return true;
    ++greetings_skipped_;
    activity_ = true;
    return false;
  });
}

void TRoomDelivery::Receive(const std::string& msg, const std::string& uin, bool via_direct) {
  if (!room_) return;
  activity_ = true;
  const TRoomTraffic kind = room_->TrafficOf(msg, uin);
  const TFloodGate::TVerdict verdict = gate_.Admit(uin, kind, clock_());
  if (verdict != TFloodGate::TVerdict::Pass) {
    ++flood_refused_;
    if (verdict == TFloodGate::TVerdict::RefuseAndTell) {
      log_.Append(texts::kLogFloodFrom + platform::Cp1251ToUtf16(uin) + texts::kLogFloodEnd);
      outbox_.Post(static_cast<uint32_t>(TextToInt(uin)),
                   platform::Utf16ToCp1251(texts::kRoomFloodNotice), TOutboxKind::Answer, 0,
                   true);
    }
    Pump();
    return;
  }
  sender_ = uin;
  sender_number_ = static_cast<uint32_t>(TextToInt(uin));
  receiving_ = true;
  room_->HandleMessage(msg, uin, via_direct);
  receiving_ = false;
  sender_.clear();
  sender_number_ = 0;
  Pump();
}

void TRoomDelivery::Post(uint32_t uin, const std::string& text, TOutboxKind kind) {
  if (outbox_.Post(uin, text, kind, sender_number_)) {
    // What the room sends of itself (an operator's kick) goes at once.
    if (!receiving_) Pump();
    return;
  }
  ++undelivered_;
  ++undelivered_in_episode_;
  // The author of what could not be queued hears it once, until the outbox has emptied.
  if (!sender_.empty() && told_full_.insert(sender_).second) {
    outbox_.Post(sender_number_, platform::Utf16ToCp1251(texts::kRoomFullNotice),
                 TOutboxKind::Answer, 0, true);
  }
}

void TRoomDelivery::Pump() {
  while (!outbox_.Empty() && client_.LoggedIn() && client_.Queued() == 0) {
    const uint64_t wait = client_.WaitMs ? client_.WaitMs() : 0;
    if (wait != 0 && client_.WakeIn) {
      client_.WakeIn(wait);
      break;
    }
    outbox_.SendNext();
  }
  if (undelivered_in_episode_ != 0 && outbox_.Empty()) {
    log_.Append(texts::kLogRoomFull + Number(undelivered_in_episode_) + u".");
    undelivered_in_episode_ = 0;
    told_full_.clear();
  }
  UpdateHolding();
}

// One log line when messages start to wait, one when everything has gone. Offline nothing
// is paced: what waits then goes after the next login.
void TRoomDelivery::UpdateHolding() {
  if (!client_.LoggedIn()) return;
  const bool holding = !outbox_.Empty() || client_.Queued() != 0;
  if (holding == holding_) return;
  holding_ = holding;
  log_.Append(holding ? texts::kLogPacingHolds : texts::kLogPacingDone);
  if (OnHolding) OnHolding(holding);
}

// Pump has only run when the client took everything it was handed; the last message may be
// held in the client's queue and count as waiting.
TRoomLoadCounters TRoomDelivery::Counters() const {
  TRoomLoadCounters c;
  c.LinesPosted = outbox_.LinesPosted();
  c.LinesBatched = outbox_.LinesBatched();
  c.MessagesSent = outbox_.MessagesSent();
  c.FloodRefused = flood_refused_;
  c.GreetingsSkipped = greetings_skipped_;
  c.Undelivered = undelivered_;
  c.QueueDepth = outbox_.Waiting();
  c.ClientQueued = client_.Queued ? client_.Queued() : 0;
  c.Flooding = gate_.Flooding();
  c.BatchBytes = static_cast<uint32_t>(outbox_.BatchBytes());
  return c;
}

std::u16string TRoomDelivery::SummaryLine() const {
  const TRoomLoadCounters c = Counters();
  return texts::kLogSummary + Number(c.LinesPosted) + texts::kLogSummaryBatched +
         Number(c.LinesBatched) + texts::kLogSummarySent + Number(c.MessagesSent) +
         texts::kLogSummaryWaiting + Number(c.QueueDepth + c.ClientQueued) +
         texts::kLogSummaryFlood + Number(c.FloodRefused) + texts::kLogSummaryGreetings +
         Number(c.GreetingsSkipped) + texts::kLogSummaryUndelivered + Number(c.Undelivered) +
         u".";
}

bool TRoomDelivery::TakeActivity() {
  const bool was = activity_;
  activity_ = false;
  return was;
}

}  // namespace bot
