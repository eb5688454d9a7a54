// The room under load without a server: a fake client face that takes one message at a time
// (its pacing queue holds what it was handed until the test lets it go) and says how long its
// class makes a message wait, a clock the test moves, and the real room over in-memory lists.
#include "bot/app/room_delivery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bot/bot_core/bot_texts.h"
#include "platform/codepage.h"

namespace bot {
namespace {

std::string Cp(const std::string& utf8) {
  return platform::Utf8ToCp1251(utf8);
}

struct Sent {
  uint32_t uin;
  std::string text;  // UTF-8
  bool operator==(const Sent&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << s.uin << " <- \"" << s.text << "\"";
}

class RoomDelivery : public ::testing::Test {
 protected:
  RoomDelivery() {
    delivery_.Attach(room_);
    room_.SetTimeStamp([] { return std::string("t"); });
    greeting_.Append(Cp("Привет"));
    for (const char* uin : {"1", "2", "3"}) {
      members_.Append(uin);
      nicks_.Append(std::string("n") + uin);
    }
  }
  // The client sends what waits in its queue; the outbox may hand it the next one.
  void ClientDrains() {
    queued_ = 0;
    delivery_.Pump();
  }
  std::vector<Sent> Take() { return std::move(sent_); }
  std::vector<std::u16string> LogLines(const std::u16string& start) const {
    std::vector<std::u16string> out;
    for (const std::u16string& line : log_.Lines()) {
      if (line.rfind(start, 0) == 0) out.push_back(line);
    }
    return out;
  }

  bool logged_in_ = true;
  size_t queued_ = 0;
  bool queue_on_send_ = true;  // every handed message waits in the client's queue
  uint64_t now_ = 0;
  uint64_t wait_ms_ = 0;  // until the client's class lets a message go
  std::vector<uint64_t> wake_in_;
  std::vector<Sent> sent_;
  TBotLog log_;
  TStringLineList members_, nicks_, admins_, bans_, rules_, greeting_, broadcast_, room_log_;
  TRoomCounters counters_;
  TRoomDelivery delivery_{
      TRoomDelivery::TClientFace{[this] { return logged_in_; }, [this] { return queued_; },
                                 [this](uint32_t uin, const std::string& text) {
                                   sent_.push_back({uin, platform::Cp1251ToUtf8(text)});
                                   if (queue_on_send_) queued_ = 1;
                                 },
                                 [this] { return wait_ms_; },
                                 [this](uint64_t ms) { wake_in_.push_back(ms); }},
      log_, [this] { return now_; }};
  TChatRoom room_{{members_, nicks_, admins_, bans_, rules_, greeting_, broadcast_, room_log_},
                  counters_,
                  [this](uint32_t uin, const std::string& text) { delivery_.PostAnswer(uin, text); }};
};

TEST_F(RoomDelivery, HandsTheClientOneMessageAtATimeAndBatchesWhatWaits) {
  delivery_.Receive("a", "1");
  // The first relay went at once; it waits in the client, so the rest wait in the outbox.
  EXPECT_EQ(Take(), (std::vector<Sent>{{2, "<n1> t: a"}}));
  delivery_.Receive("b", "1");
  delivery_.Receive("c", "2");
  ClientDrains();
  EXPECT_EQ(Take(), (std::vector<Sent>{{3, "<n1> t: a\r\n<n1> t: b\r\n<n2> t: c"}}));
  ClientDrains();
  ClientDrains();
  EXPECT_EQ(Take(), (std::vector<Sent>{{2, "<n1> t: b"}, {1, "<n2> t: c"}}));
  ClientDrains();
  EXPECT_TRUE(Take().empty());
  const TRoomLoadCounters c = delivery_.Counters();
  EXPECT_EQ(c.LinesPosted, 6u);
  EXPECT_EQ(c.LinesBatched, 2u);
  EXPECT_EQ(c.MessagesSent, 4u);
  EXPECT_EQ(c.QueueDepth, 0u);
  // One line when messages start to wait, one when all have gone.
  EXPECT_EQ(LogLines(u"Сервер ограничивает").size(), 1u);
  EXPECT_EQ(log_.Lines().back(), texts::kLogPacingDone);
}

// Nothing is handed over before the class lets it go: the lines that come meanwhile join the
// message, and the outbox asks to be woken when the class has room.
TEST_F(RoomDelivery, AMessageIsMadeUpWhenTheClassLetsItGo) {
  queue_on_send_ = false;
  wait_ms_ = 700;
  delivery_.Receive("a", "1");
  delivery_.Receive("b", "2");
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(wake_in_, (std::vector<uint64_t>{700, 700}));
  wait_ms_ = 0;
  delivery_.Pump();
  EXPECT_EQ(Take(), (std::vector<Sent>{{2, "<n1> t: a"},
                                       {3, "<n1> t: a\r\n<n2> t: b"},
                                       {1, "<n2> t: b"}}));
}

TEST_F(RoomDelivery, NothingIsHandedWhileOfflineAndWhatWaitsGoesAfterTheLogin) {
  logged_in_ = false;
  delivery_.Receive("a", "1");
  EXPECT_TRUE(Take().empty());
  EXPECT_TRUE(log_.Lines().empty());
  logged_in_ = true;
  queue_on_send_ = false;
  delivery_.Pump();
  EXPECT_EQ(Take(), (std::vector<Sent>{{2, "<n1> t: a"}, {3, "<n1> t: a"}}));
}

TEST_F(RoomDelivery, AFlooderIsRefusedPastTheBucketAndToldOnce) {
  queue_on_send_ = false;
  TRoomLoadSettings settings;
  settings.Flood.RoomBurst = 3;
  settings.Flood.RoomIntervalMs = 2000;
  delivery_.SetSettings(settings);
  for (int i = 0; i < 20; ++i) {
    delivery_.Receive("f" + std::to_string(i), "1");
    now_ += 50;
  }
  const std::vector<Sent> sent = Take();
  size_t relays = 0, notices = 0;
  for (const Sent& s : sent) {
    relays += s.text.rfind("<n1>", 0) == 0;
    notices += s.uin == 1 && s.text ==
                                 "Слишком много сообщений подряд: часть из них не попала в "
                                 "чат. Подождите немного.";
  }
  EXPECT_EQ(relays, 2u * 3);  // the burst, to both others
  EXPECT_EQ(notices, 1u);
  EXPECT_EQ(delivery_.Counters().FloodRefused, 17u);
  EXPECT_EQ(counters_.MessagesIn, 3);  // refused messages never reach the room
  EXPECT_EQ(LogLines(u"Флуд от 1").size(), 1u);
  // Another member is not held back, and a stranger's answers have their own bucket.
  delivery_.Receive("quiet", "2");
  delivery_.Receive("hello", "555");
  EXPECT_EQ(Take(), (std::vector<Sent>{{1, "<n2> t: quiet"}, {3, "<n2> t: quiet"},
                                       {555, "Привет"}}));
}

TEST_F(RoomDelivery, AStrangerIsGreetedOncePerInterval) {
  queue_on_send_ = false;
  delivery_.Receive("hello", "555");
  delivery_.Receive("hello again", "555");
  now_ += 10 * 60 * 1000;
  delivery_.Receive("and again", "555");
  EXPECT_EQ(Take(), (std::vector<Sent>{{555, "Привет"}, {555, "Привет"}}));
  EXPECT_EQ(delivery_.Counters().GreetingsSkipped, 1u);
}

TEST_F(RoomDelivery, WhatCannotBeQueuedIsToldOnceAndLoggedOnceWithItsCount) {
  TRoomLoadSettings settings;
  settings.OutboxLines = 10;
  settings.Flood.RoomBurst = 100;
  delivery_.SetSettings(settings);
  for (int i = 0; i < 20; ++i) delivery_.Receive("x" + std::to_string(i), "1");
  // One relay went to the client; ten wait; the rest found the outbox full.
  EXPECT_EQ(delivery_.Counters().Undelivered, 40u - 1 - 10);
  EXPECT_TRUE(LogLines(u"Чат перегружен").empty());
  size_t full_notices = 0;
  for (int i = 0; i < 50; ++i) {
    ClientDrains();
    for (const Sent& s : Take())
      full_notices += s.uin == 1 && s.text == "Чат перегружен: ваше сообщение не доставлено.";
  }
  EXPECT_EQ(full_notices, 1u);
  EXPECT_EQ(LogLines(u"Чат перегружен"),
            std::vector<std::u16string>{u"Чат перегружен: не доставлено сообщений: 29."});
}

}  // namespace
}  // namespace bot
