/*
 * Checks the two parts that pace a room's traffic: the outbox, which queues texts per recipient,
 * merges room lines into batches and shares turns fairly, and the flood gate, which decides per
 * sender whether a message is admitted. The outbox tests post texts, pull them out one message at
 * a time and compare the order and grouping; one puts a real chat room in front. The gate tests
 * pass the time in as a number, so refills are exact and nothing waits.
 */
#include "bot/engine/room_outbox.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "bot/engine/chat_room.h"
#include "bot/engine/flood_gate.h"

namespace {

struct Sent {
  uint32_t uin;
  std::string text;
  bool operator==(const Sent&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << s.uin << " <- \"" << s.text << "\"";
}

// The callback captures this, so an Outbox must not be copied or moved. sent is declared first so
// that it exists before the box that writes to it.
struct Outbox {
  std::vector<Sent> sent;
  TRoomOutbox box{[this](uint32_t uin, const std::string& text) { sent.push_back({uin, text}); }};
  std::vector<Sent> Drain() {
    while (box.SendNext()) {
    }
    // Moves the record out, so after Drain() use the returned vector and don't rely on sent.
    return std::move(sent);
  }
};

constexpr TOutboxKind kLine = TOutboxKind::RoomLine, kAnswer = TOutboxKind::Answer;

struct Post {
  uint32_t uin;
  std::string text;
  TOutboxKind kind;
  // Lines with different senders get separate shares of a batch; rows that leave this at 0 act as
  // one sender.
  uint32_t sender = 0;
};

TEST(TRoomOutbox, BatchesPerRecipient) {
  const struct {
    const char* name;
    // In bytes, with the 2 of each line break counted: at 6, "ab" and "cd" join exactly, and "e"
    // must wait. In the fairness row, at 10, a0 and b0 are chosen first, then a1 still fits; the
    // text is put back in posting order, a0, a1, b0.
    size_t bound;
    std::vector<Post> posts;
    std::vector<Sent> sent;
  } rows[] = {
      {"lines merge in order", 100,
       {{1, "a", kLine}, {1, "b", kLine}, {1, "c", kLine}},
       {{1, "a\r\nb\r\nc"}}},
      {"the bound splits a batch; exactly at the bound still joins", 6,
       {{1, "ab", kLine}, {1, "cd", kLine}, {1, "e", kLine}, {1, "f", kLine}},
       {{1, "ab\r\ncd"}, {1, "e\r\nf"}}},
      {"a line longer than the bound goes alone", 4,
       {{1, "a", kLine}, {1, "longer", kLine}, {1, "b", kLine}},
       {{1, "a"}, {1, "longer"}, {1, "b"}}},
      {"an answer is never merged and keeps its place", 100,
       {{1, "a", kLine}, {1, "rules", kAnswer}, {1, "b", kLine}, {1, "c", kLine}},
       {{1, "a"}, {1, "rules"}, {1, "b\r\nc"}}},
      {"answers do not merge with each other", 100,
       {{1, "x", kAnswer}, {1, "y", kAnswer}},
       {{1, "x"}, {1, "y"}}},
      {"a batch takes every sender's first line before anyone's second, in the order sent", 10,
       {{1, "a0", kLine, 7}, {1, "a1", kLine, 7}, {1, "a2", kLine, 7}, {1, "a3", kLine, 7},
        {1, "b0", kLine, 8}},
       {{1, "a0\r\na1\r\nb0"}, {1, "a2\r\na3"}}},
      {"a join notice merges with relays", 100,
       {{1, "<A> t: hi", kLine, 7}, {1, "#Info# t: joined", kLine, 9}, {1, "<A> t: yo", kLine, 7}},
       {{1, "<A> t: hi\r\n#Info# t: joined\r\n<A> t: yo"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Outbox o;
    o.box.SetBatchBytes(row.bound);
    for (const Post& p : row.posts) EXPECT_TRUE(o.box.Post(p.uin, p.text, p.kind, p.sender));
    EXPECT_EQ(o.Drain(), row.sent);
    EXPECT_TRUE(o.box.Empty());
  }
}

TEST(TRoomOutbox, OrderPerRecipientAcrossBatches) {
  Outbox o;
  o.box.SetBatchBytes(7);
  for (int i = 0; i < 9; ++i) o.box.Post(1, "l" + std::to_string(i), kLine);
  // Each batch holds what fits, in order: two lines of 2 bytes and a break fit 7, three not.
  EXPECT_EQ(o.Drain(), (std::vector<Sent>{{1, "l0\r\nl1"}, {1, "l2\r\nl3"}, {1, "l4\r\nl5"},
                                          {1, "l6\r\nl7"}, {1, "l8"}}));
  // 9 lines in 5 messages: 4 lines travelled behind another one.
  EXPECT_EQ(o.box.LinesPosted(), 9u);
  EXPECT_EQ(o.box.LinesBatched(), 4u);
  EXPECT_EQ(o.box.MessagesSent(), 5u);
}

// A room of a flooder and a quiet member, relayed through the outbox while the client takes
// one message at a time: the quiet member's line reaches everyone within one round.
TEST(TRoomOutbox, AQuietMembersLineGoesOutWithinOneRound) {
  TStringLineList members, nicks, admins, bans, rules, greeting, broadcast, log;
  TRoomCounters counters;
  Outbox o;
  // A flood line such as "<n1> t: flood0" is 14 bytes, so two fit in 40 (30 with the break) and
  // three don't (46). The backlog thus outgrows one round.
  o.box.SetBatchBytes(40);
  // The line callback isn't told who wrote the line, so the test sets this before each
  // HandleMessage call and the callback reads it by reference.
  uint32_t author = 0;
  TChatRoom room({members, nicks, admins, bans, rules, greeting, broadcast, log}, counters,
                 [&](uint32_t uin, const std::string& t) { o.box.Post(uin, t, kAnswer); });
  room.SetLineSend(
      [&](uint32_t uin, const std::string& t) { o.box.Post(uin, t, kLine, author); });
  room.SetTimeStamp([] { return std::string("t"); });
  const int kMembers = 6;
  for (int i = 1; i <= kMembers; ++i) {
    members.Append(std::to_string(i));
    nicks.Append("n" + std::to_string(i));
  }
  // Member 1 floods: far more lines than one round carries, so a backlog builds up.
  author = 1;
  for (int i = 0; i < 15; ++i) room.HandleMessage("flood" + std::to_string(i), "1");
  author = 2;
  room.HandleMessage("quiet", "2");
  // One round: each member with something waiting (all six) gets one message.
  std::vector<uint32_t> got_quiet;
  for (int sends = 0; sends < kMembers && o.box.SendNext(); ++sends) {
  }
  for (const Sent& s : o.sent) {
    if (s.text.find("<n2> t: quiet") != std::string::npos) got_quiet.push_back(s.uin);
  }
  // Everyone but member 2, who wrote the line and isn't sent it.
  EXPECT_EQ(got_quiet.size(), static_cast<size_t>(kMembers - 1))
      << "the quiet line waited behind the flooder's backlog";
  // The flooder's lines still reach member 3 complete and in order.
  while (o.box.SendNext()) {
  }
  std::string to3;
  for (const Sent& s : o.sent) {
    // A break is added after each message so that every line ends in one. The search below
    // includes it, which keeps "flood1" from matching "flood10".
    if (s.uin == 3) to3 += s.text + "\r\n";
  }
  size_t at = 0;
  for (int i = 0; i < 15; ++i) {
    const size_t next = to3.find("<n1> t: flood" + std::to_string(i) + "\r\n", at);
    ASSERT_NE(next, std::string::npos) << "flood" << i << " lost or out of order";
    // Searching on from the last match is what proves the order, not just the presence, of the
    // lines.
    at = next;
  }
}

// Greetings to a crowd of strangers take turns with the room's messages.
TEST(TRoomOutbox, AnswersAndRoomLinesTakeTurns) {
  Outbox o;
  for (uint32_t stranger = 1000; stranger < 1300; ++stranger) o.box.Post(stranger, "hi", kAnswer);
  o.box.Post(1, "line", kLine);
  o.box.Post(2, "line", kLine);
  // The two room lines were posted after 300 greetings, yet go out first and third: the kinds
  // alternate instead of sharing one queue.
  ASSERT_TRUE(o.box.SendNext());
  ASSERT_TRUE(o.box.SendNext());
  ASSERT_TRUE(o.box.SendNext());
  ASSERT_TRUE(o.box.SendNext());
  EXPECT_EQ(o.sent, (std::vector<Sent>{{1, "line"}, {1000, "hi"}, {2, "line"}, {1001, "hi"}}));
}

TEST(TRoomOutbox, BoundsRefuseButNeverTheForcedNotice) {
  Outbox o;
  o.box.SetMaxTexts(3);
  EXPECT_TRUE(o.box.Post(1, "a", kLine, 7));
  EXPECT_TRUE(o.box.Post(1, "b", kLine, 7));
  EXPECT_TRUE(o.box.Post(2, "a", kLine, 7));
  EXPECT_FALSE(o.box.Post(3, "a", kLine, 7));
  EXPECT_FALSE(o.box.Post(1, "x", kAnswer));
  // The last argument forces the text in past the bound, so 4 are waiting where 3 are allowed.
  EXPECT_TRUE(o.box.Post(3, "full", kAnswer, 0, true));
  EXPECT_EQ(o.box.Waiting(), 4u);
  EXPECT_EQ(o.box.LinesPosted(), 3u);
  EXPECT_EQ(o.Drain(), (std::vector<Sent>{{1, "a\r\nb"}, {3, "full"}, {2, "a"}}));

  // One sender's lines to one recipient are bounded apart from the others'.
  o.box.SetMaxTexts(1000);
  for (size_t i = 0; i < TRoomOutbox::kMaxLinesPerSender; ++i)
    EXPECT_TRUE(o.box.Post(1, "f", kLine, 7));
  EXPECT_FALSE(o.box.Post(1, "f", kLine, 7));
  EXPECT_TRUE(o.box.Post(1, "q", kLine, 8));
  EXPECT_TRUE(o.box.Post(2, "f", kLine, 7));
}

TEST(TFloodGate, BurstRefillAndOneNoticePerFlood) {
  TFloodLimits limits;
  limits.RoomBurst = 3;
  limits.RoomIntervalMs = 1000;
  TFloodGate gate(limits);
  using V = TFloodGate::TVerdict;
  // The burst of 3 is spent at 0, and refused attempts cost nothing, so one token is back at 1000
  // and spent again. At 4100 the 3100 ms since then have refilled all 3. A full bucket ends the
  // flood, so the next refusal tells the sender again.
  const struct {
    uint64_t at;
    V verdict;
  } steps[] = {
      {0, V::Pass},    {0, V::Pass},      {0, V::Pass},  // the burst
      {0, V::RefuseAndTell}, {10, V::Refuse},   {500, V::Refuse},
      {1000, V::Pass},                                   // one token back
      {1100, V::Refuse},                                 // still the same flood: not told
      {4100, V::Pass},                                   // full again: the flood is over
      {4100, V::Pass}, {4100, V::Pass}, {4100, V::RefuseAndTell},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE("at " + std::to_string(step.at));
    EXPECT_EQ(gate.Admit("42", TRoomTraffic::RoomLine, step.at), step.verdict);
  }
  // The answer bucket and other senders are apart.
  EXPECT_EQ(gate.Admit("42", TRoomTraffic::Answer, 4100), V::Pass);
  EXPECT_EQ(gate.Admit("43", TRoomTraffic::RoomLine, 4100), V::Pass);
  EXPECT_EQ(gate.Flooding(), 1u);
}

TEST(TFloodGate, GreetsAStrangerOncePerInterval) {
  TFloodLimits limits;
  limits.GreetingIntervalMs = 600000;
  TFloodGate gate(limits);
  EXPECT_TRUE(gate.MayGreet("7", 1000));
  EXPECT_FALSE(gate.MayGreet("7", 1000));
  // 599999 ms after the greeting is still too early; exactly 600000 is enough, and this refused
  // try doesn't restart the interval.
  EXPECT_FALSE(gate.MayGreet("7", 600999));
  EXPECT_TRUE(gate.MayGreet("8", 2000));
  EXPECT_TRUE(gate.MayGreet("7", 601000));
  EXPECT_FALSE(gate.MayGreet("7", 601001));
}

TEST(TFloodGate, ForgetsCalmSendersWhenFullButNotAFlooder) {
  TFloodLimits limits;
  limits.AnswerBurst = 2;
  limits.AnswerIntervalMs = 1000;
  TFloodGate gate(limits);
  // Two pass and the third is refused, leaving "x" flooding with an empty bucket.
  for (int i = 0; i < 3; ++i) gate.Admit("x", TRoomTraffic::Answer, 0);
  for (size_t i = 1; i < TFloodGate::kMaxSenders; ++i)
    gate.Admit(std::to_string(i), TRoomTraffic::Answer, 0);
  EXPECT_EQ(gate.Remembered(), TFloodGate::kMaxSenders);
  // Later, when the calm ones are full again, a new sender makes them go.
  gate.Admit("new", TRoomTraffic::Answer, 1500);
  EXPECT_EQ(gate.Remembered(), 2u);
  EXPECT_EQ(gate.Flooding(), 1u);
}

}  // namespace
