// Keeping a session alive and noticing when it is not: a new Login from inside the events
// that end a session, the FLAP keep-alive and the silence watch, and the server's pause.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "icq/lang/error_texts.h"
#include "platform/clock.h"
#include "tests/icq/session_probe.h"

using namespace velmora_test;
using Probe = TICQClientSessionProbe;
using Names = std::vector<std::string>;

namespace {

struct SessionFixture : ::testing::Test {
  Probe::Wire w;
  TICQClient c{w.Loop, w.Factory()};
  void SetUp() override {
    Probe::Attach(c, w);
    c.UIN = 123456;
    c.ICQServer = "login.example";
  }
  // The login server's hello reached a fresh connection: the sign-on went out on it.
  void ExpectANewLoginGoesOut() {
    w.sent.clear();
    ASSERT_TRUE(w.Main().IsOpen());
    w.FeedMain(Flap(1, BE(1, 4)));
    EXPECT_EQ(w.Names(), Names{"ch1"});
  }
};

TEST_F(SessionFixture, ALoginFromInsideTheEndOfASessionKeepsItsNewConnection) {
  struct Row {
    const char* name;
    bool online;
    std::function<void(SessionFixture&)> end;
  } rows[] = {
      {"server close", true, [](SessionFixture& f) { f.w.FeedMain(Flap(4, Tlv(0x0009, BE(2, 2)))); }},
      {"login elsewhere", true,
       [](SessionFixture& f) { f.w.FeedMain(Flap(4, Tlv(0x0009, BE(1, 2)))); }},
      {"peer closes", true, [](SessionFixture& f) { f.w.Main().PeerCloses(); }},
      {"broken frame", true, [](SessionFixture& f) { f.w.FeedMain(Bytes{0x2B, 2, 0, 1, 0, 0}); }},
      {"login refused", false,
       [](SessionFixture& f) {
         f.w.FeedMain(Flap(1, BE(1, 4)));
         f.w.FeedMain(Flap(4, Tlv(0x0001, "123456") + Tlv(0x0008, BE(5, 2))));
       }},
      {"connect fails", false, [](SessionFixture& f) { f.w.Main().ConnectFails(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.online) {
      Probe::LogIn(c, w);
    } else {
      c.Login(0, false);
    }
    w.Clear();
    int logins = 0;
    c.OnConnectionFailed = [&](void*) {
      w.events.push_back("OnConnectionFailed");
      if (logins++ == 0) c.Login(0, false);
    };
    row.end(*this);
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(w.connects.back(), "main login.example:5190");
    ExpectANewLoginGoesOut();
  }

  // From inside OnServerDisconnect too: the old session ends without a further event.
  Probe::LogIn(c, w);
  c.OnConnectionFailed = [&](void*) { w.events.push_back("OnConnectionFailed"); };
  c.OnServerDisconnect = [&](void*, int32_t, const std::string&) { c.Login(0, false); };
  w.FeedMain(Flap(4, Tlv(0x0009, BE(1, 2))));
  EXPECT_EQ(w.connects, Names{"main login.example:5190"});
  EXPECT_TRUE(w.TakeEvents().empty());  // the old connection was replaced without a word
  ExpectANewLoginGoesOut();
}

TEST_F(SessionFixture, KeepAlivesGoOutWhileOnlineOnlyWhenSet) {
  Probe::LogIn(c, w);  // off by default
  w.RunFor(150);
  EXPECT_TRUE(w.sent.empty());

  c.KeepAliveInterval = 40;
  Probe::LogIn(c, w);
  for (int i = 0; i < 4; ++i) {
    w.RunFor(45);
    w.FeedMain(Snac(0x01, 0x0F));  // the server says something now and then
  }
  Names names = w.TakeNames();
  EXPECT_GE(std::count(names.begin(), names.end(), "ch5"), 3) << testing::PrintToString(names);
  EXPECT_TRUE(c.LoggedIn());
  EXPECT_TRUE(w.events.empty());
  // Each keep-alive carries the next sequence number of the connection.
  c.LogOff();
  w.Clear();
  w.RunFor(100);
  EXPECT_TRUE(w.sent.empty());
}

TEST_F(SessionFixture, ASilentServerIsNoticedAfterThreeIntervals) {
  c.KeepAliveInterval = 100;
  Probe::LogIn(c, w);
  const uint64_t start = platform::TickCountMs();
  while (c.LoggedIn() && platform::TickCountMs() - start < 5000) w.RunFor(5);
  const uint64_t took = platform::TickCountMs() - start;
  EXPECT_FALSE(c.LoggedIn());
  // Not before three intervals of silence, and well before a fourth would have passed.
  EXPECT_GE(took, 300u);
  EXPECT_LT(took, 400u);
  EXPECT_EQ(w.TakeEvents(), (Names{"OnError 5 " + GetErrorText(LANG_EN, 9), "main disconnect",
                                   "OnConnectionFailed"}));
  // The keep-alives, each with a question the server should have answered.
  EXPECT_EQ(w.TakeNames(), (Names{"ch5", "01,0e", "ch5", "01,0e"}));
  w.RunFor(100);
  EXPECT_TRUE(w.sent.empty()) << testing::PrintToString(w.Names());  // nothing after the end
}

TEST_F(SessionFixture, TheServersPauseHoldsSendingUntilItsResume) {
  Probe::LogIn(c, w);
  w.FeedMain(Snac(0x01, 0x0B));
  ASSERT_EQ(w.Names(), Names{"01,0c"});
  // The families of the session, one word each.
  const Bytes ack = w.sent[0].Data();
  EXPECT_EQ(Bytes(ack.begin() + 10, ack.end()),
            BE(0x0022, 2) + BE(0x0001, 2) + BE(0x0013, 2) + BE(0x0002, 2) + BE(0x0003, 2) +
                BE(0x0015, 2) + BE(0x0004, 2) + BE(0x0006, 2) + BE(0x0009, 2) + BE(0x000A, 2) +
                BE(0x000B, 2));
  w.sent.clear();
  c.SendMessage(654321, "one");
  c.SetStatus(0x0001);
  EXPECT_TRUE(w.sent.empty());
  w.FeedMain(Snac(0x01, 0x0D));
  ASSERT_EQ(w.Names(), (Names{"04,06", "01,11", "01,1e"}));
  EXPECT_EQ(w.sent[1].Sequence(), static_cast<uint16_t>(w.sent[0].Sequence() + 1));
  EXPECT_EQ(w.sent[2].Sequence(), static_cast<uint16_t>(w.sent[1].Sequence() + 1));
  w.sent.clear();
  c.SendMessage(654321, "two");
  EXPECT_EQ(w.Names(), Names{"04,06"});

  // A pause that the session's end cuts short holds nothing over to the next session.
  w.FeedMain(Snac(0x01, 0x0B));
  c.SendMessage(654321, "lost with the session");
  c.LogOff();
  Probe::LogIn(c, w);
  c.SendMessage(654321, "three");
  EXPECT_EQ(w.Names(), Names{"04,06"});
}

}  // namespace
