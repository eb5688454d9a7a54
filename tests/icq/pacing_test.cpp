// The client paced to the server's rate classes: driven through in-memory connections on the
// client's own loop, with quick classes so the waits take milliseconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "icq/icq_client.h"
#include "icq/net/memory_connection.h"
#include "icq/rate_pacer.h"
#include "icq/works/rate_meter.h"
#include "platform/clock.h"
#include "platform/main_loop.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes BE(uint32_t v, int size) {
  Bytes out;
  for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}
Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
Bytes Tlv(uint16_t type, const std::string& v) {
  return BE(type, 2) + BE(v.size(), 2) + Text(v);
}
Bytes Flap(uint8_t channel, const Bytes& data) {
  return Bytes{0x2A, channel} + BE(0x4321, 2) + BE(data.size(), 2) + data;
}
Bytes Snac(uint16_t family, uint16_t subtype, const Bytes& body = {}) {
  return Flap(2, BE(family, 2) + BE(subtype, 2) + BE(0, 2) + BE(0, 4) + body);
}
uint16_t Word(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}
bool IsSnac(const Bytes& f, uint16_t family, uint16_t subtype) {
  return f.size() >= 16 && f[1] == 2 && Word(f, 6) == family && Word(f, 8) == subtype;
}
bool Contains(const Bytes& f, const std::string& s) {
  return std::search(f.begin(), f.end(), s.begin(), s.end()) != f.end();
}

// A lenient class 1 and a quick class 2 for messages: the threshold is 43 ms.
const TRateClass kLenient{1, 80, 2500, 2000, 1500, 800, 6000, 6000};
const TRateClass kMessages{2, 10, 60, 50, 40, 30, 60, 60};

Bytes ClassBytes(const TRateClass& c) {
  return BE(c.Id, 2) + BE(c.WindowSize, 4) + BE(c.ClearLevel, 4) + BE(c.AlertLevel, 4) +
         BE(c.LimitLevel, 4) + BE(c.DisconnectLevel, 4) + BE(c.CurrentLevel, 4) +
         BE(c.MaxLevel, 4) + BE(0, 4) + BE(0, 1);
}
Bytes RateInfo() {
  return BE(2, 2) + ClassBytes(kLenient) + ClassBytes(kMessages) + BE(1, 2) + BE(0, 2) + BE(2, 2) +
         BE(1, 2) + BE(0x00040006, 4);
}
Bytes RateChange(uint16_t code, TRateClass c) {
  return BE(code, 2) + ClassBytes(c);
}

struct PacingTest : ::testing::Test {
  platform::TMainLoop loop;
  TMemoryConnection* main = nullptr;
  TMemoryConnection* service = nullptr;
  std::unique_ptr<TICQClient> client;
  std::vector<std::string> events;
  // Frames on the main connection after login, with the moment each left.
  std::vector<Bytes> sent;
  std::vector<uint64_t> sent_at;
  bool recording = false;

  void SetUp() override {
    client = std::make_unique<TICQClient>(loop, [this](TConnectionRole role, platform::TMainLoop&) {
      auto c = std::make_unique<TMemoryConnection>();
      (role == TConnectionRole::Main ? main : service) = c.get();
      return c;
    });
    client->UIN = 100100;
    client->Password = "secret";
    main->OnCall = [this](const TMemoryConnection&, const TMemoryConnection::TCall& call) {
      if (call.Kind != TMemoryConnection::TCallKind::Send || !recording) return;
      sent.push_back(call.Frame);
      sent_at.push_back(platform::TickCountMs());
    };
    client->OnError = [this](void*, TErrorType type, const std::string& text) {
      events.push_back("OnError " + std::to_string(type) + " " + text);
    };
    client->OnPacing = [this](void*, bool holding) {
      events.push_back(holding ? "holding" : "empty");
    };
  }

  void LogIn() {
    client->Login(0, false);
    main->Feed(Flap(1, BE(1, 4)));
    main->Feed(Flap(4, Tlv(1, "100100") + Tlv(5, "127.0.0.1:5191") + Tlv(6, "COOKIE")));
    main->Feed(Flap(1, BE(1, 4)));
    main->Feed(Snac(0x01, 0x03));
    main->Feed(Snac(0x01, 0x13));
    main->Feed(Snac(0x01, 0x07, RateInfo()));
    main->Feed(Snac(0x09, 0x03));
    ASSERT_TRUE(client->LoggedIn());
    recording = true;
  }

  std::vector<Bytes> Messages() const {
    std::vector<Bytes> out;
    for (const Bytes& f : sent) {
      if (IsSnac(f, 0x04, 0x06)) out.push_back(f);
    }
    return out;
  }

  // Runs the loop until nothing waits (or `limit_ms` passes).
  void RunUntilEmpty(uint64_t limit_ms = 5000) {
    const uint64_t end = platform::TickCountMs() + limit_ms;
    while (client->QueuedSnacs() != 0 && platform::TickCountMs() < end) loop.RunOnce(50);
  }
};

TEST_F(PacingTest, ABurstLeavesInOrderWithinTheLimitAndNumberedInWireOrder) {
  LogIn();
  for (int i = 0; i < 12; ++i) client->SendMessage(100201, "line " + std::to_string(i));
  // From a full level 3 go at once (60, 54, 48, 43: a fourth would make 38), the rest wait.
  EXPECT_EQ(Messages().size(), 3u);
  EXPECT_EQ(client->QueuedSnacs(), 9u);
  // A status change is in another class: it does not wait behind the messages.
  client->SetStatus(0x0001);
  EXPECT_TRUE(IsSnac(sent.back(), 0x01, 0x1E));
  RunUntilEmpty();
  EXPECT_EQ(client->QueuedSnacs(), 0u);
  EXPECT_EQ(events, (std::vector<std::string>{"holding", "empty"}));

  const std::vector<Bytes> messages = Messages();
  ASSERT_EQ(messages.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(Contains(messages[i], "line " + std::to_string(i)));
  // The server's own accounting of what arrived never reaches the limit level.
  uint32_t level = kMessages.CurrentLevel;
  uint64_t last = sent_at.front();
  for (size_t i = 0; i < sent.size(); ++i) {
    if (!IsSnac(sent[i], 0x04, 0x06)) continue;
    level = TRateMeter::NextLevel(kMessages, level, sent_at[i] - last);
    last = sent_at[i];
    EXPECT_GE(level, kMessages.LimitLevel) << "message " << i;
  }
  // The FLAP sequence counts up by one in the order frames left, overtaking included.
  for (size_t i = 1; i < sent.size(); ++i) {
    EXPECT_EQ(Word(sent[i], 2), static_cast<uint16_t>(Word(sent[i - 1], 2) + 1)) << i;
  }
}

// The wait a caller can ask for before handing a message over: none from a full level, some
// once the burst is spent, none again after it.
TEST_F(PacingTest, MessageWaitSaysWhenAMessageWouldLeaveAtOnce) {
  EXPECT_EQ(client->MessageWaitMs(), 0u);  // not metered before the rate classes
  LogIn();
  EXPECT_EQ(client->MessageWaitMs(), 0u);
  for (int i = 0; i < 3; ++i) client->SendMessage(100201, "line " + std::to_string(i));
  EXPECT_EQ(client->QueuedSnacs(), 0u);
  const uint64_t wait = client->MessageWaitMs();
  EXPECT_GT(wait, 0u);
  EXPECT_LE(wait, 60u);
  const uint64_t end = platform::TickCountMs() + wait + 200;
  while (client->MessageWaitMs() != 0 && platform::TickCountMs() < end) loop.RunOnce(5);
  EXPECT_EQ(client->MessageWaitMs(), 0u);
  client->SendMessage(100201, "line 3");
  EXPECT_EQ(client->QueuedSnacs(), 0u) << "a message sent when the wait was over had to wait";
}

TEST_F(PacingTest, ALaterMessageNeverOvertakesAWaitingOne) {
  LogIn();
  for (int i = 0; i < 4; ++i) client->SendMessage(100201, "early " + std::to_string(i));
  ASSERT_EQ(client->QueuedSnacs(), 1u);
  // The class has recovered but the loop has not run yet: the new one still goes behind.
  platform::SleepMs(100);
  client->SendMessage(100201, "late");
  RunUntilEmpty();
  const std::vector<Bytes> messages = Messages();
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_TRUE(Contains(messages[3], "early 3"));
  EXPECT_TRUE(Contains(messages[4], "late"));
}

TEST_F(PacingTest, RateChangesSlowAndFreeTheClass) {
  LogIn();
  // Limited at a low level: the next message waits for the clear level, about half a second.
  TRateClass limited = kMessages;
  limited.CurrentLevel = 31;
  main->Feed(Snac(0x01, 0x0A, RateChange(3, limited)));
  const uint64_t start = platform::TickCountMs();
  client->SendMessage(100201, "after the limit");
  EXPECT_EQ(client->QueuedSnacs(), 1u);
  RunUntilEmpty();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_GE(sent_at.back() - start, 10u * 60 - 9u * 31 - 5);
  // A clear with a full level lets a burst go at once again.
  TRateClass clear = kMessages;
  main->Feed(Snac(0x01, 0x0A, RateChange(4, clear)));
  for (int i = 0; i < 3; ++i) client->SendMessage(100201, "x");
  EXPECT_EQ(client->QueuedSnacs(), 0u);
  // A rate change cut short changes nothing and breaks nothing.
  main->Feed(Snac(0x01, 0x0A, BE(3, 2) + BE(2, 2)));
  EXPECT_EQ(client->QueuedSnacs(), 0u);
}

TEST_F(PacingTest, ARateRefusalResendsOnceThenWarns) {
  LogIn();
  client->SendMessage(100201, "first");
  client->SendMessage(100202, "second");
  client->SendMessage(100203, "third");
  RunUntilEmpty();
  ASSERT_EQ(Messages().size(), 3u);
  // The server acknowledged the second, which answers the first too, and refused the third
  // for the rate limit: the third goes again, nothing answered does.
  const Bytes second = Messages()[1];
  main->Feed(
      Snac(0x04, 0x0C,
           Bytes(second.begin() + 16, second.begin() + 24) + BE(1, 2) + BE(6, 1) + Text("100202")));
  main->Feed(Snac(0x04, 0x01, BE(2, 2)));
  RunUntilEmpty();
  std::vector<Bytes> messages = Messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_TRUE(Contains(messages[3], "third"))
      << "went again instead of the refused one: "
      << DescribeSnac(messages[3].data(), messages[3].size());
  // The same message, numbered anew.
  EXPECT_TRUE(std::equal(messages[3].begin() + 4, messages[3].end(), messages[2].begin() + 4));
  EXPECT_NE(Word(messages[3], 2), Word(messages[2], 2));
  // Nothing was said about it (it may have waited for its class: holding, then empty).
  for (const std::string& e : events) EXPECT_EQ(e.rfind("OnError", 0), std::string::npos) << e;
  events.clear();
  // Refused again: given up, and said so.
  main->Feed(Snac(0x04, 0x01, BE(2, 2)));
  RunUntilEmpty();
  EXPECT_EQ(Messages().size(), 4u);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0],
            "OnError 2 The server's rate limit refused the message to 100203 twice; "
            "it was not sent");
  // Other refusals are not the pacer's: nothing goes again.
  client->SendMessage(100204, "fourth");
  main->Feed(Snac(0x04, 0x01, BE(4, 2)));
  RunUntilEmpty();
  EXPECT_EQ(Messages().size(), 5u);
}

TEST_F(PacingTest, TheQueueIsBoundedAndEmptiedByLogOffLossAndLogin) {
  LogIn();
  // A class that needs minutes to recover: everything waits.
  TRateClass slow{2, 1000, 60, 50, 40, 30, 31, 60};
  main->Feed(Snac(0x01, 0x0A, RateChange(3, slow)));
  for (size_t i = 0; i < TRatePacer::kMaxQueued; ++i) client->SendMessage(100201, "m");
  EXPECT_EQ(client->QueuedSnacs(), TRatePacer::kMaxQueued);
  EXPECT_EQ(events, (std::vector<std::string>{"holding"}));
  client->SendMessage(100201, "one too many");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1],
            "OnError 2 Send queue full (1000 SNACs wait for the server's rate limits): "
            "the message to 100201 was not sent");
  EXPECT_EQ(client->QueuedSnacs(), TRatePacer::kMaxQueued);
  client->LogOff();
  EXPECT_EQ(client->QueuedSnacs(), 0u);

  struct End {
    const char* name;
    void (*end)(PacingTest&);
  } ends[] = {
      {"LogOff", [](PacingTest& t) { t.client->LogOff(); }},
      {"lost connection", [](PacingTest& t) { t.main->PeerCloses(); }},
      {"Login", [](PacingTest& t) { t.client->Login(0, false); }},
  };
  for (const End& e : ends) {
    SCOPED_TRACE(e.name);
    recording = false;
    LogIn();
    main->Feed(Snac(0x01, 0x0A, RateChange(3, slow)));
    events.clear();
    for (int i = 0; i < 5; ++i) client->SendMessage(100201, "held");
    ASSERT_EQ(client->QueuedSnacs(), 5u);
    e.end(*this);
    EXPECT_EQ(client->QueuedSnacs(), 0u);
    EXPECT_EQ(events, (std::vector<std::string>{"holding", "empty"}));
    // Nothing held reaches the next session.
    sent.clear();
    recording = false;
    LogIn();
    loop.RunOnce(100);
    EXPECT_TRUE(Messages().empty());
    client->LogOff();
  }
}

// Owners send from inside the client's own events; the pacer must keep one timer, the wire
// order and the numbering, and leave nothing on the loop once the client is gone.
TEST_F(PacingTest, ReentrantSendersKeepOrderAndOneTimer) {
  struct Case {
    const char* name;
    // Whether the handler of an outgoing "outer N" frame sends "inner N" (from OnPktParse).
    bool (*from_trace)(int n);
    bool from_pacing;
  } cases[] = {
      {"from OnPktParse", [](int) { return true; }, false},
      {"from a pacing timer tick", [](int n) { return n >= 3; }, false},
      {"from OnPacing", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    LogIn();
    const size_t timers = loop.TimerCount();
    size_t most = timers;
    client->OnPktParse = [&](void*, const std::string&, uint16_t, const uint8_t* buffer,
                             uint32_t length, bool incoming) {
      most = std::max(most, loop.TimerCount());
      const Bytes f(buffer, buffer + length);
      if (incoming || c.from_trace == nullptr || !IsSnac(f, 0x04, 0x06)) return;
      for (int n = 0; n < 8; ++n) {
        if (Contains(f, "outer " + std::to_string(n) + "!") && c.from_trace(n)) {
          client->SendMessage(100202, "inner " + std::to_string(n) + "!");
        }
      }
    };
    int pacing_sends = 0;
    client->OnPacing = [&](void*, bool holding) {
      if (c.from_pacing && holding && pacing_sends < 3) {
        client->SendMessage(100202, "inner " + std::to_string(pacing_sends++) + "!");
      }
    };
    const size_t before = main->Sent.size();
    for (int n = 0; n < 8; ++n) client->SendMessage(100201, "outer " + std::to_string(n) + "!");
    RunUntilEmpty();
    EXPECT_LE(most, timers + 1) << "pacing timers left on the loop";

    const std::vector<Bytes> wire(main->Sent.begin() + static_cast<long>(before), main->Sent.end());
    for (size_t i = 1; i < wire.size(); ++i) {
      EXPECT_EQ(Word(wire[i], 2), static_cast<uint16_t>(Word(wire[i - 1], 2) + 1))
          << "FLAP sequence out of wire order at frame " << i;
    }
    // Outer lines in order, inner lines in order, each one sent from a trace after its outer.
    std::vector<int> outers, inners;
    for (const Bytes& f : wire) {
      for (int n = 0; n < 8; ++n) {
        if (Contains(f, "outer " + std::to_string(n) + "!")) outers.push_back(n);
        if (Contains(f, "inner " + std::to_string(n) + "!")) {
          inners.push_back(n);
          if (!c.from_pacing) {
            EXPECT_TRUE(std::find(outers.begin(), outers.end(), n) != outers.end())
                << "inner " << n << " left before its outer";
          }
        }
      }
    }
    EXPECT_EQ(outers, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    std::vector<int> expected;
    for (int n = 0; n < (c.from_pacing ? pacing_sends : 8); ++n) {
      if (c.from_pacing || c.from_trace(n)) expected.push_back(n);
    }
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(inners, expected);
    // Held again, then the client goes: no timer of it may stay behind to fire.
    for (int n = 0; n < 8; ++n) client->SendMessage(100201, "outer " + std::to_string(n) + "!");
    client.reset();
    EXPECT_EQ(loop.TimerCount(), 0u);
    loop.RunOnce(100);
  }
}

TEST_F(PacingTest, NothingLeavesOutOfSequenceDuringLogOff) {
  LogIn();
  TRateClass slow{2, 1000, 60, 50, 40, 30, 31, 60};
  main->Feed(Snac(0x01, 0x0A, RateChange(3, slow)));
  for (int i = 0; i < 5; ++i) client->SendMessage(100201, "held");
  ASSERT_EQ(client->QueuedSnacs(), 5u);
  // The owner answers the queue's end with a send, as the bot's log of it might.
  client->OnPacing = [this](void*, bool holding) {
    if (!holding) client->SendMessage(100202, "while logging off");
  };
  const size_t before = main->Sent.size();
  client->LogOff();
  for (size_t i = before; i < main->Sent.size(); ++i) {
    EXPECT_EQ(Word(main->Sent[i], 2), static_cast<uint16_t>(Word(main->Sent[i - 1], 2) + 1))
        << "a frame left LogOff with a sequence number that skips";
  }
  EXPECT_FALSE(main->IsOpen());
}

TEST_F(PacingTest, AHandlerThatLogsInAgainFromASendsTraceGetsAFreshConnection) {
  client->KeepAliveInterval = 50;
  LogIn();
  size_t sent_at_connect = 0;
  auto record = main->OnCall;
  main->OnCall = [&](const TMemoryConnection& c, const TMemoryConnection::TCall& call) {
    if (call.Kind == TMemoryConnection::TCallKind::Connect) sent_at_connect = c.Sent.size();
    record(c, call);
  };
  // The owner answers the keep-alive's trace by logging in again, as after a dead session.
  bool again = false;
  client->OnPktParse = [&](void*, const std::string&, uint16_t, const uint8_t* buffer,
                           uint32_t length, bool incoming) {
    if (incoming || again || length < 2 || buffer[1] != 5) return;
    again = true;
    client->LogOff();
    client->Login(0, false);
  };
  const uint64_t end = platform::TickCountMs() + 2000;
  while (!again && platform::TickCountMs() < end) loop.RunOnce(20);
  ASSERT_TRUE(again);
  loop.RunOnce(100);
  ASSERT_TRUE(main->IsOpen());
  // The login server has not said hello yet: nothing of the old session is on the new line.
  EXPECT_EQ(main->Sent.size(), sent_at_connect) << "the old session's frames went out on the new one";
}

TEST_F(PacingTest, TheServiceConnectionIsPacedByItsOwnClasses) {
  LogIn();
  main->Feed(
      Snac(0x01, 0x05, Bytes(17, 0) + BE(14, 1) + Text("127.0.0.1:5192") + Tlv(6, "SERVICE")));
  ASSERT_TRUE(service->IsOpen());
  service->Feed(Flap(1, BE(1, 4) + BE(0x80030004, 4) + BE(0x00100000, 4)));
  service->Feed(Snac(0x01, 0x03));
  service->Feed(Snac(0x01, 0x18));
  // A class 1 that starts just above its limit: the acknowledgement and the ready wait.
  const TRateClass tight{1, 10, 60, 50, 40, 30, 41, 60};
  service->Feed(Snac(0x01, 0x07, BE(1, 2) + ClassBytes(tight) + BE(1, 2) + BE(0, 2)));
  const size_t before = service->Sent.size();
  EXPECT_EQ(client->QueuedSnacs(), 2u);
  RunUntilEmpty();
  ASSERT_EQ(service->Sent.size(), before + 2);
  EXPECT_TRUE(IsSnac(service->Sent[before], 0x01, 0x08));
  EXPECT_TRUE(IsSnac(service->Sent[before + 1], 0x01, 0x02));
  // The main connection's classes are its own: a message there goes at once.
  client->SendMessage(100201, "main");
  EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(PacingTest, PacingOffSendsEverythingAtOnce) {
  client->RatePacing = false;
  LogIn();
  for (int i = 0; i < 12; ++i) client->SendMessage(100201, "line");
  EXPECT_EQ(Messages().size(), 12u);
  EXPECT_EQ(client->QueuedSnacs(), 0u);
  EXPECT_TRUE(events.empty());
}

// The pacer on its own: what it hands to the connection, frame by frame.
struct PacerAlone : ::testing::Test {
  platform::TMainLoop loop;
  std::vector<Bytes> wire;
  TRatePacer pacer{loop, [this](const uint8_t* f, uint32_t n) { wire.emplace_back(f, f + n); }};

  // A message frame numbered `sequence` whose cookie is its text.
  static Bytes Message(uint16_t sequence, const std::string& text) {
    Bytes f = Snac(0x04, 0x06, Text((text + "--------").substr(0, 8)) + BE(1, 2));
    f[2] = static_cast<uint8_t>(sequence >> 8);
    f[3] = static_cast<uint8_t>(sequence);
    return f;
  }
  TRatePacer::TSubmit Submit(const Bytes& f) {
    return pacer.Submit(f.data(), static_cast<uint32_t>(f.size()));
  }
  void LoadClasses() {
    const Bytes body = RateInfo();
    const TRateInfo info = ReadRateInfo(body.data(), body.size());
    ASSERT_TRUE(info.Error.empty()) << info.Error;
    pacer.Load(info);
  }
};

TEST_F(PacerAlone, AResetStartsTheNewConnectionAfresh) {
  LoadClasses();
  // The old connection: a burst went out, all unanswered, and the next message waits.
  for (uint16_t n = 0; n < 50 && pacer.Queued() == 0; ++n) {
    Submit(Message(100 + n, "old" + std::to_string(n)));
  }
  ASSERT_EQ(pacer.Queued(), 1u);
  ASSERT_GE(wire.size(), 1u);
  pacer.Reset();
  EXPECT_EQ(pacer.Queued(), 0u);
  // The new connection numbers its frames from its own first one, and meters nothing until
  // its own classes come: a burst that the old class would have held goes at once.
  wire.clear();
  for (uint16_t i = 0; i < 5; ++i) Submit(Message(700 + i, "new" + std::to_string(i)));
  EXPECT_EQ(pacer.Queued(), 0u) << "held by the old connection's class";
  std::vector<uint16_t> numbers;
  for (const Bytes& f : wire) numbers.push_back(Word(f, 2));
  EXPECT_EQ(numbers, (std::vector<uint16_t>{700, 701, 702, 703, 704}))
      << "numbered on from the old connection";
  // A refusal on the new connection is for its own oldest message, not an old one.
  wire.clear();
  EXPECT_TRUE(pacer.Refused(2).empty());
  ASSERT_EQ(wire.size(), 1u);
  EXPECT_TRUE(Contains(wire[0], "new0")) << "an old connection's message went again";
}

TEST_F(PacerAlone, ASnacThatLeavesLateTimesTheNextOneOfItsClassFromWhenItLeft) {
  // A connection on which every fifth frame waits 150 ms before it leaves (a socket thread
  // that was not scheduled), with what was handed over meanwhile behind it; and the server's
  // level as it computes it from the departures.
  std::vector<uint64_t> left;  // when each frame handed over leaves, in order
  TRatePacer paced{loop, [&](const uint8_t*, uint32_t) {
                     const uint64_t now = platform::TickCountMs();
                     const uint64_t delay = left.size() % 5 == 4 ? 150 : 0;
                     left.push_back(std::max(now + delay, left.empty() ? 0 : left.back()));
                   }};
  paced.SendMark = [&] { return static_cast<uint64_t>(left.size()); };
  paced.SentBy = [&](uint64_t mark, uint64_t& at) {
    if (mark == 0) return true;
    if (platform::TickCountMs() < left[mark - 1]) return false;
    at = left[mark - 1];
    return true;
  };
  const Bytes body = RateInfo();
  paced.Load(ReadRateInfo(body.data(), body.size()));
  constexpr int kCount = 40;
  for (int i = 0; i < kCount; ++i) {
    const Bytes f = Message(static_cast<uint16_t>(i), "m" + std::to_string(i));
    ASSERT_NE(paced.Submit(f.data(), static_cast<uint32_t>(f.size())),
              TRatePacer::TSubmit::Refused);
  }
  const uint64_t end = platform::TickCountMs() + 20000;
  while (paced.Queued() != 0 && platform::TickCountMs() < end) loop.RunOnce(20);
  ASSERT_EQ(left.size(), static_cast<size_t>(kCount));
  uint32_t level = kMessages.CurrentLevel;
  for (size_t i = 1; i < left.size(); ++i) {
    level = TRateMeter::NextLevel(kMessages, level, left[i] - left[i - 1]);
    EXPECT_GE(level, kMessages.LimitLevel) << "message " << i << " arrived under the limit";
  }
}

}  // namespace
