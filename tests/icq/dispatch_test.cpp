#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "icq/lang/error_texts.h"
#include "icq/works/builders.h"
#include "platform/clock.h"
#include "tests/icq/session_probe.h"

using namespace velmora_test;
using Probe = TICQClientSessionProbe;
using Requests = TICQClientRequestProbe;
using Names = std::vector<std::string>;

namespace {

struct DispatchFixture : ::testing::Test {
  Probe::Wire w;
  TICQClient c{w.Loop, w.Factory()};
  void SetUp() override {
    Probe::Attach(c, w);
    c.UIN = 123456;
    c.ICQServer = "login.example";
  }
  void Online() { Probe::LogIn(c, w); }
  // The server list names the client's own buddy icon item; its id is the avatar's.
  void SetOwnAvatarId(uint16_t id) {
    const Bytes icon = BE(4, 2) + Text("icon") + BE(0, 2) + BE(id, 2) + BE(0x0014, 2) + BE(0, 2);
    w.FeedMain(
        Snac(0x13, 0x06,
             BE(6, 2) + BE(1, 2) + BE(2, 2) + BE(3, 2) + Bytes{0x00} + BE(1, 2) + icon + BE(0, 4)));
  }
  // A redirect to the avatar service: 17 bytes we skip, the address, then the cookie TLV.
  static Bytes Redirect(const std::string& address, uint16_t cookie_type = 0x0006) {
    return Snac(0x01, 0x05,
                Bytes(17, 0xEE) + Bytes{static_cast<uint8_t>(address.size())} + Text(address) +
                    Tlv(cookie_type, "SVC-COOKIE"));
  }
  // An avatar reply SNAC(10,07) carrying `data`.
  static Bytes AvatarReply(const Bytes& data) {
    return Snac(0x10, 0x07,
                Bytes{6} + Text("654321") + BE(1, 2) + Bytes{0x01} + Bytes{2, 0xAB, 0xCD} +
                    BE(0, 4) + Bytes{3, 1, 2, 3} + BE(static_cast<uint32_t>(data.size()), 2) +
                    data);
  }
};

TEST_F(DispatchFixture, ChannelFourWhileOnlineEndsTheSessionOnce) {
  c.SetErrorLanguage(LANG_RU);
  struct Row {
    const char* name;
    Bytes data;
    std::string event;
  } rows[] = {
      {"other location", Tlv(0x0009, BE(1, 2)),
       "OnServerDisconnect 9 " + GetErrorText(LANG_RU, TErrorText::OtherLocation)},
      {"another reason", Tlv(0x0009, BE(2, 2)), "OnServerDisconnect 9 2"},
      {"no reason TLV: the first one", Tlv(0x0008, BE(0x1234, 2)) + Tlv(0x000B, Text("u")),
       "OnServerDisconnect 8 4660"},
      {"a short TLV", Bytes{0x00}, "OnServerDisconnect 0 0"},
  };
  // The reason is found by its type in every order of the TLVs a server sends with it.
  const std::string elsewhere =
      "OnServerDisconnect 9 " + GetErrorText(LANG_RU, TErrorText::OtherLocation);
  std::vector<Bytes> tlvs = {Tlv(0x0001, Text("100100")), Tlv(0x0009, BE(1, 2)),
                             Tlv(0x000B, Text("http://x/"))};
  std::vector<Row> orders;
  std::vector<size_t> order = {0, 1, 2};
  do {
    Bytes data;
    for (size_t i : order) data = data + tlvs[i];
    orders.push_back({"TLVs in another order", data, elsewhere});
  } while (std::next_permutation(order.begin(), order.end()));
  ASSERT_EQ(orders.size(), 6u);
  for (const Row& row : orders) {
    SCOPED_TRACE(::testing::PrintToString(row.data));
    Online();
    w.FeedMain(Flap(4, row.data));
    EXPECT_EQ(w.TakeEvents(), (Names{row.event, "main disconnect", "OnConnectionFailed"}));
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Online();
    w.FeedMain(Flap(4, row.data));
    // Closed before the event, so a handler may log in again at once.
    EXPECT_EQ(w.TakeEvents(), (Names{row.event, "main disconnect", "OnConnectionFailed"}));
    EXPECT_FALSE(c.LoggedIn());
    EXPECT_TRUE(w.sent.empty());
  }
  // Without a handler the session ends all the same.
  c.OnServerDisconnect = nullptr;
  Online();
  w.FeedMain(Flap(4, Tlv(0x0009, BE(1, 2))));
  EXPECT_EQ(w.TakeEvents(), (Names{"main disconnect", "OnConnectionFailed"}));
}

TEST_F(DispatchFixture, AHandlerThatLogsOffOnTheServersCloseStillEndsTheSessionOnce) {
  Online();
  c.OnServerDisconnect = [this](void*, int32_t, const std::string&) { c.LogOff(); };
  w.FeedMain(Flap(4, Tlv(0x0009, BE(1, 2))));
  EXPECT_EQ(w.TakeEvents(), (Names{"main disconnect", "OnConnectionFailed", "service disconnect"}));
  EXPECT_FALSE(c.LoggedIn());
  EXPECT_TRUE(w.sent.empty());
}

TEST_F(DispatchFixture, ABrokenFrameEndsAnOnlineSessionOnce) {
  struct Row {
    const char* name;
    Bytes frame;
    TErrorText text;
  } rows[] = {
      {"wrong marker", Bytes{0x2B, 2, 0, 1, 0, 0}, TErrorText::MalformedPacket},
      {"longer than a frame may be", Bytes{0x2A, 2, 0, 1, 0x20, 0x01}, TErrorText::PacketTooLong},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Online();
    w.FeedMain(row.frame);
    EXPECT_EQ(w.TakeEvents(), (Names{"OnError 4 " + GetErrorText(LANG_EN, row.text),
                                     "main disconnect", "OnConnectionFailed"}));
    EXPECT_FALSE(c.LoggedIn());
  }
  // During the login it ends the attempt at once too.
  c.Login(0, false);
  w.events.clear();
  w.FeedMain(Bytes{0x2B, 1, 0, 1, 0, 0});
  EXPECT_EQ(w.TakeEvents(), (Names{"OnError 4 " + GetErrorText(LANG_EN, TErrorText::MalformedPacket),
                                   "main disconnect", "OnConnectionFailed"}));
  EXPECT_FALSE(c.ClosedDuringLogin());
}

TEST_F(DispatchFixture, AnOwnerThatLogsInAgainOnAFrameErrorKeepsItsNewConnection) {
  auto record = c.OnError;
  c.OnError = [&](void* sender, TErrorType type, const std::string& text) {
    record(sender, type, text);
    c.Login(0, false);
  };
  c.Login(0, false);
  w.Clear();
  w.FeedMain(Bytes{0x2B, 1, 0, 1, 0, 0});
  EXPECT_EQ(w.TakeEvents(),
            Names{"OnError 4 " + GetErrorText(LANG_EN, TErrorText::MalformedPacket)});
  EXPECT_EQ(w.connects, Names{"main login.example:5190"});
  ASSERT_TRUE(w.Main().IsOpen());
  w.FeedMain(Flap(1, BE(1, 4)));
  EXPECT_EQ(w.TakeNames(), Names{"ch1"});
}

TEST_F(DispatchFixture, ChannelFourWithoutDataChangesNothing) {
  Online();
  w.FeedMain(Flap(4, {}));
  EXPECT_TRUE(c.LoggedIn());
  EXPECT_TRUE(w.events.empty());
  // Before login too: it is no login reply.
  c.Login(0, false);
  w.events.clear();
  w.FeedMain(Flap(4, {}));
  EXPECT_TRUE(w.events.empty());
}

TEST_F(DispatchFixture, TheSessionEndsOnceWhateverEndsIt) {
  Online();
  w.Main().PeerCloses();
  EXPECT_EQ(w.TakeEvents(), (Names{"main disconnect", "OnConnectionFailed"}));
  w.Main().PeerCloses();
  EXPECT_EQ(w.TakeEvents(), Names{"main disconnect"});

  Online();
  c.LogOff();
  EXPECT_EQ(w.TakeEvents(), (Names{"main disconnect", "OnConnectionFailed", "service disconnect"}));
  EXPECT_FALSE(c.LoggedIn());
  w.RunFor(120);
  EXPECT_TRUE(w.sent.empty());
  EXPECT_EQ(w.TakeDropped(), Names{"01,04"});  // the service-lost step, to a closed connection

  // Offline: nothing from the main connection, the service-lost step runs once.
  c.LogOff();
  EXPECT_EQ(w.TakeEvents(), (Names{"main disconnect", "service disconnect"}));
  EXPECT_TRUE(w.sent.empty());
  w.RunFor(120);
  EXPECT_EQ(w.TakeDropped(), Names{"01,04"});
  w.RunFor(120);
  EXPECT_TRUE(w.dropped.empty());
  EXPECT_TRUE(w.sent.empty());
}

TEST_F(DispatchFixture, TheServiceLostStepIsDeferredNotBlocking) {
  Online();
  c.Avatars = true;
  const auto closed = std::chrono::steady_clock::now();
  w.Service().PeerCloses();
  EXPECT_TRUE(w.sent.empty());  // nothing yet: the main thread went on
  // The request waits out its pause, however late the loop gets to run: it never goes sooner.
  while (w.sent.empty() && std::chrono::steady_clock::now() - closed < std::chrono::seconds(5)) {
    w.RunFor(5);
  }
  // The loop counts whole milliseconds, so the 50 ms pause may end up to 1 ms early here.
  EXPECT_GE(std::chrono::steady_clock::now() - closed, std::chrono::milliseconds(49));
  ASSERT_EQ(w.Names(), Names{"01,04"});
  EXPECT_EQ(w.sent[0].Data(), BE(0x0001, 2) + BE(0x0004, 2) + BE(0, 6) + BE(0x0010, 2));
  // The service's error notification counts as a loss too.
  w.Service().SocketError(ERR_SOCKET, "gone");
  const auto failed = std::chrono::steady_clock::now();
  while (w.sent.size() < 2 && std::chrono::steady_clock::now() - failed < std::chrono::seconds(5)) {
    w.RunFor(5);
  }
  EXPECT_EQ(w.TakeNames(), (Names{"01,04", "01,04"}));
  EXPECT_EQ(w.TakeEvents(), Names{"service disconnect"});  // the service's errors are not reported
}

TEST_F(DispatchFixture, AClientDestroyedWithAStepPendingLeavesNothingBehind) {
  auto client = std::make_unique<TICQClient>(w.Loop, w.Factory());
  client->LogOff();  // leaves the service-lost step waiting
  client.reset();
  w.RunFor(120);  // ASan would see the step touch the freed client
  SUCCEED();
}

TEST_F(DispatchFixture, AServiceRedirectOpensTheServiceConnection) {
  Online();
  struct Row {
    const char* address;
    uint16_t cookie_type;
    const char* connect;  // null: none
  } rows[] = {
      {"avatar.example", 0x0006, "service avatar.example:5190"},
      {"avatar.example:443", 0x0006, "service avatar.example:443"},
      {"10.0.0.9:5191:7", 0x0006, nullptr},  // the port is not a number: nowhere to connect
      {"avatar.example:443", 0x0007, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    w.connects.clear();
    w.FeedMain(Redirect(row.address, row.cookie_type));
    if (row.connect != nullptr) {
      EXPECT_EQ(w.connects, Names{row.connect});
    } else if (row.cookie_type == 0x0006) {
      EXPECT_EQ(w.connects, Names{"service 10.0.0.9:0"});
    } else {
      EXPECT_TRUE(w.connects.empty());
      continue;
    }
    // The service's hello is answered with the redirect's cookie.
    w.sent.clear();
    w.FeedService(Flap(1, BE(1, 4) + Tlv(0x8003, BE(0x00100000, 4))));
    ASSERT_EQ(w.Names(true), Names{"ch1"});
    EXPECT_EQ(w.sent[0].Data(), BE(1, 4) + Tlv(0x0006, "SVC-COOKIE"));
  }
}

TEST_F(DispatchFixture, TheServiceDispatcherSetsUpTheAvatarService) {
  Online();
  SetOwnAvatarId(77);
  c.ResendStatus();  // numbered on the main connection
  const uint16_t main_seq = w.sent.back().Sequence();
  w.FeedMain(Redirect("avatar.example:443"));
  w.Clear();

  w.FeedService(Flap(1, BE(1, 4)));  // the main server's kind of hello: not this one
  EXPECT_TRUE(w.sent.empty());
  w.FeedService(Flap(1, BE(1, 4) + Tlv(0x8003, BE(0x00100000, 4))));
  ASSERT_EQ(w.Names(true), Names{"ch1"});
  const uint16_t seq = w.sent[0].Sequence();
  TPacketBuffer pkt;
  uint16_t expected_seq = seq;
  MakeCookiePkt(pkt, "SVC-COOKIE", expected_seq);
  EXPECT_EQ(w.sent[0].bytes, Bytes(pkt.Data, pkt.Data + pkt.Len));
  w.sent.clear();

  w.FeedService(Snac(0x01, 0x03));
  w.FeedService(Snac(0x01, 0x18));
  EXPECT_TRUE(w.events.empty());  // not ready yet
  w.FeedService(Snac(0x01, 0x07));
  EXPECT_EQ(w.Names(true), (Names{"01,17", "01,06", "01,08", "01,02"}));
  EXPECT_TRUE(w.Names(false).empty());
  // Numbered on the service connection, on from its cookie frame.
  EXPECT_EQ(w.sent[0].Sequence(), static_cast<uint16_t>(seq + 1));
  EXPECT_EQ(w.sent[3].Sequence(), static_cast<uint16_t>(seq + 4));
  EXPECT_EQ(w.sent[0].Data(), BE(0x0001, 2) + BE(0x0017, 2) + BE(0, 2) + BE(0x17, 4) +
                                  BE(0x0001, 2) + BE(4, 2) + BE(0x0010, 2) + BE(1, 2));
  EXPECT_EQ(w.TakeEvents(), Names{"OnExtServiceReady"});
  w.sent.clear();
  c.ResendStatus();  // the main connection's numbering went on untouched
  EXPECT_EQ(w.sent.back().Sequence(), static_cast<uint16_t>(main_seq + 1));

  w.FeedService(Snac(0x10, 0x01, BE(0x0E, 2)));
  w.FeedService(Snac(0x10, 0x03, BE(0, 4) + Bytes{16} + Bytes(16, 0x5A)));
  w.FeedService(Snac(0x10, 0x03, BE(0, 4) + Bytes{15} + Bytes(15, 0x5A)));
  EXPECT_EQ(w.TakeEvents(), (Names{"OnUploadAvatarFailed 14",
                                   "OnUploadAvatarOk 77 5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a"}));
}

// The avatar service is ready from the end of its setup until its connection ends or is
// replaced; every way of losing it clears the flag, the request for it goes out again, and
// a new setup makes it ready once more.
TEST_F(DispatchFixture, TheServiceIsReadyOnlyWhileItsConnectionIsSetUp) {
  auto set_up = [&] {
    w.FeedMain(Redirect("avatar.example:443"));
    w.FeedService(Flap(1, BE(1, 4) + Tlv(0x8003, BE(0x00100000, 4))));
    w.FeedService(Snac(0x01, 0x03));
    w.FeedService(Snac(0x01, 0x18));
    EXPECT_FALSE(c.ServiceReady()) << "before its setup ends";
    w.FeedService(Snac(0x01, 0x07));
  };
  struct Row {
    const char* name;
    std::function<void()> lose;
    Names events;
    bool asks_again;
  } rows[] = {
      {"the server closes it", [&] { w.Service().PeerCloses(); }, {"service disconnect"}, true},
      {"a socket error", [&] { w.Service().SocketError(ERR_SOCKET, "gone"); }, {}, true},
      {"its thread fails",
       [&] { w.Service().ThreadException("boom"); },
       {"service disconnect"},
       true},
      {"another redirect replaces it",
       [&] { w.FeedMain(Redirect("other.example:443")); },
       {},
       false},
      {"log off",
       [&] { c.LogOff(); },
       {"main disconnect", "OnConnectionFailed", "service disconnect"},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Online();
    set_up();
    ASSERT_TRUE(c.ServiceReady());
    EXPECT_EQ(w.TakeEvents(), Names{"OnExtServiceReady"});
    row.lose();
    EXPECT_FALSE(c.ServiceReady());
    EXPECT_EQ(w.TakeEvents(), row.events);
    w.sent.clear();
    w.RunFor(120);
    EXPECT_EQ(w.Names().size() + w.TakeDropped().size(), row.asks_again ? 1u : 0u)
        << "the request for the service";
    EXPECT_FALSE(c.ServiceReady()) << "after the request went out";
    Online();
    set_up();
    EXPECT_TRUE(c.ServiceReady()) << "back";
    EXPECT_EQ(w.TakeEvents(), Names{"OnExtServiceReady"});
  }
}

TEST_F(DispatchFixture, AWarningOnTheServiceConnectionLeavesItReady) {
  Online();
  w.FeedMain(Redirect("avatar.example:443"));
  w.FeedService(Flap(1, BE(1, 4) + Tlv(0x8003, BE(0x00100000, 4))));
  w.FeedService(Snac(0x01, 0x03));
  w.FeedService(Snac(0x01, 0x18));
  w.FeedService(Snac(0x01, 0x07));
  ASSERT_TRUE(c.ServiceReady());
  w.TakeEvents();
  // A gateway body that did not read to its end: reported, and the service goes on.
  w.Service().OnError(&w.Service(), ERR_WARNING, "half a body");
  EXPECT_TRUE(c.ServiceReady());
  EXPECT_EQ(c.LastError(), "half a body");
  w.RunFor(120);
  EXPECT_TRUE(w.Names().empty()) << "no new request for the service";
}

TEST_F(DispatchFixture, AvatarRepliesCarryTheKindOfTheirData) {
  struct Row {
    Bytes data;
    const char* ext;
  } rows[] = {
      {Bytes{0xFF, 0xD8, 0xFF, 0xE0}, ".jpg"},
      {Text("gif89a"), ".gif"},
      {Text("\x89PnG\r\n"), ".png"},
      {Text("bm...."), ".bmp"},
      {Text("<?XML version"), ".xml"},
      {Text("RIFF"), ""},
      {Bytes{}, ""},
  };
  Online();
  w.FeedMain(Redirect("avatar.example:443"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ext);
    w.FeedService(AvatarReply(row.data));
    EXPECT_EQ(w.TakeEvents(), Names{"OnAvatarReceive 654321 1 1 abcd " +
                                    std::to_string(row.data.size()) + " [" + row.ext + "]"});
  }
  // A handler that fails on a reply does not end the connection's thread.
  c.OnAvatarReceive = [](void*, const std::string&, uint16_t, uint8_t, const std::string&,
                         const std::string&,
                         const std::string&) { throw std::runtime_error("broken handler"); };
  EXPECT_NO_THROW(w.FeedService(AvatarReply(Text("GIF8"))));
}

TEST_F(DispatchFixture, OwnAvatarNoticeNeedsKindOneAndASixteenByteHash) {
  Online();
  SetOwnAvatarId(5);
  const Bytes hash(16, 0x01);
  w.FeedMain(Snac(0x01, 0x21, Bytes(10, 0) + Bytes{1, 16} + hash));
  w.FeedMain(Snac(0x01, 0x21, Bytes(10, 0) + Bytes{0x41, 16} + hash));
  w.FeedMain(Snac(0x01, 0x21, Bytes(10, 0) + Bytes{1, 5} + hash));
  EXPECT_EQ(w.TakeEvents(), Names{"OnUploadAvatarOk 5 01010101010101010101010101010101"});
}

TEST_F(DispatchFixture, MetaRepliesAndNewUINs) {
  // Only a reply inside TLV(0x0001) counts.
  const Bytes end_of_offline = LE(8, 2) + LE(123456, 4) + LE(0x0042, 2) + LE(2, 2);
  Online();
  Requests::MetaSequence(c) = 9;
  w.FeedMain(Snac(0x15, 0x03, Tlv(0x0002, end_of_offline)));
  EXPECT_TRUE(w.sent.empty());
  EXPECT_EQ(Requests::MetaSequence(c), 9);
  w.FeedMain(Snac(0x15, 0x03, Tlv(0x0001, end_of_offline)));
  ASSERT_EQ(w.Names(), Names{"15,02"});
  // Acknowledged with meta sequence 2, which then advances.
  const Bytes ack = w.sent[0].Data();
  EXPECT_EQ(Bytes(ack.begin() + 14, ack.end()), LE(8, 2) + LE(123456, 4) + LE(0x3E, 2) + LE(2, 2));
  EXPECT_EQ(Requests::MetaSequence(c), 3);

  const Bytes registration = BE(1, 2) + Bytes(44, 0) + LE(987654321, 4);
  w.FeedMain(Snac(0x17, 0x05, registration));
  w.FeedMain(Snac(0x17, 0x05, BE(2, 2) + Bytes(44, 0) + LE(1, 4)));
  w.FeedMain(Snac(0x17, 0x01));
  EXPECT_EQ(w.TakeEvents(), (Names{"OnNewUINRegistered 987654321", "OnNewUINRefused"}));
}

TEST_F(DispatchFixture, TruncatedAndUnknownFramesAreDroppedQuietly) {
  const Bytes frames[] = {
      Flap(4, Probe::GoodReply()),
      Redirect("avatar.example:443"),
      Snac(0x01, 0x21, Bytes(10, 0) + Bytes{1, 16} + Bytes(16, 1)),
      Snac(0x15, 0x03, Tlv(0x0001, LE(8, 2) + LE(1, 4) + LE(0x0042, 2) + LE(2, 2))),
      Snac(0x17, 0x05, BE(1, 2) + Bytes(44, 0) + LE(1, 4)),
      Snac(0x17, 0x07, BE(10, 2) + Text("0123456789")),
      AvatarReply(Text("GIF89a")),
  };
  // A server may send anything at any time: a connection that a frame closed is opened
  // again, so every cut reaches the dispatcher.
  auto feed = [](TMemoryConnection& connection, const Bytes& bytes) {
    if (!connection.IsOpen()) connection.Connect();
    EXPECT_TRUE(connection.Feed(bytes));
  };
  for (const Bytes& frame : frames) {
    // Every cut of the frame, announced with its cut length.
    for (size_t n = 6; n < frame.size(); ++n) {
      Bytes cut(frame.begin(), frame.begin() + n);
      cut[4] = static_cast<uint8_t>((n - 6) >> 8);
      cut[5] = static_cast<uint8_t>(n - 6);
      feed(w.Main(), cut);
      feed(w.Service(), cut);
    }
  }
  for (uint8_t channel : {0, 3, 5, 0xFF}) feed(w.Main(), Flap(channel, Bytes(8, 0xFF)));
  feed(w.Main(), Snac(0x7F, 0x7F, Bytes(100, 0xFF)));
  EXPECT_FALSE(c.LoggedIn());
}

TEST_F(DispatchFixture, EveryFrameIsTracedWithTheConnectionsAddress) {
  std::vector<std::string> trace;
  c.OnPktParse = [&](void* sender, const std::string& host, uint16_t port, const uint8_t*,
                     uint32_t length, bool incoming) {
    EXPECT_EQ(sender, &c);
    trace.push_back(host + ":" + std::to_string(port) + " " + std::to_string(length) +
                    (incoming ? " in" : " out"));
  };
  c.Login(0, false);
  w.FeedMain(Flap(1, BE(1, 4)));
  w.FeedMain(Flap(4, Probe::GoodReply("10.1.2.3:5191")));
  w.FeedMain(Flap(1, BE(1, 4)));
  w.FeedMain(Redirect("avatar.example:443"));
  w.FeedService(Flap(1, BE(1, 4)));
  EXPECT_EQ(trace,
            (Names{"login.example:5190 10 in", "login.example:5190 100 out",
                   "login.example:5190 48 in", "login.example:5190 6 out", "10.1.2.3:5191 10 in",
                   "10.1.2.3:5191 25 out", "10.1.2.3:5191 66 in", "avatar.example:443 10 in"}));
}

// Keeping a session alive and noticing when it is not: a new Login from inside the events
// that end a session, the FLAP keep-alive and the silence watch, and the server's pause.

// The login server's hello reached a fresh main connection: the sign-on went out on it.
void ExpectANewLoginGoesOut(Probe::Wire& w) {
  w.sent.clear();
  ASSERT_TRUE(w.Main().IsOpen());
  w.FeedMain(Flap(1, BE(1, 4)));
  EXPECT_EQ(w.Names(), Names{"ch1"});
}

TEST_F(DispatchFixture, ALoginFromInsideTheEndOfASessionKeepsItsNewConnection) {
  struct Row {
    const char* name;
    bool online;
    std::function<void(DispatchFixture&)> end;
  } rows[] = {
      {"server close", true,
       [](DispatchFixture& f) { f.w.FeedMain(Flap(4, Tlv(0x0009, BE(2, 2)))); }},
      {"login elsewhere", true,
       [](DispatchFixture& f) { f.w.FeedMain(Flap(4, Tlv(0x0009, BE(1, 2)))); }},
      {"peer closes", true, [](DispatchFixture& f) { f.w.Main().PeerCloses(); }},
      {"broken frame", true,
       [](DispatchFixture& f) {
         f.w.FeedMain(Bytes{0x2B, 2, 0, 1, 0, 0});
       }},
      {"login refused", false,
       [](DispatchFixture& f) {
         f.w.FeedMain(Flap(1, BE(1, 4)));
         f.w.FeedMain(Flap(4, Tlv(0x0001, "123456") + Tlv(0x0008, BE(5, 2))));
       }},
      {"connect fails", false, [](DispatchFixture& f) { f.w.Main().ConnectFails(); }},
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
    ExpectANewLoginGoesOut(w);
  }

  // From inside OnServerDisconnect too: the old session ends without a further event.
  Probe::LogIn(c, w);
  c.OnConnectionFailed = [&](void*) { w.events.push_back("OnConnectionFailed"); };
  c.OnServerDisconnect = [&](void*, int32_t, const std::string&) { c.Login(0, false); };
  w.FeedMain(Flap(4, Tlv(0x0009, BE(1, 2))));
  EXPECT_EQ(w.connects, Names{"main login.example:5190"});
  EXPECT_TRUE(w.TakeEvents().empty());  // the old connection was replaced without a word
  ExpectANewLoginGoesOut(w);
}

TEST_F(DispatchFixture, KeepAlivesGoOutWhileOnlineOnlyWhenSet) {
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

TEST_F(DispatchFixture, ASilentServerIsNoticedAfterThreeIntervals) {
  c.KeepAliveInterval = 100;
  // Taken before the login: the server is last heard during it.
  const uint64_t start = platform::TickCountMs();
  Probe::LogIn(c, w);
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

TEST_F(DispatchFixture, TheServersPauseHoldsSendingUntilItsResume) {
  Probe::LogIn(c, w);
  w.FeedMain(Snac(0x01, 0x0B));
  ASSERT_EQ(w.Names(), Names{"01,0c"});
  // The families of the session, one word each.
  const Bytes ack = w.sent[0].Data();
  EXPECT_EQ(Bytes(ack.begin() + 10, ack.end()), BE(0x0022, 2) + BE(0x0001, 2) + BE(0x0013, 2) +
                                                    BE(0x0002, 2) + BE(0x0003, 2) + BE(0x0015, 2) +
                                                    BE(0x0004, 2) + BE(0x0006, 2) + BE(0x0009, 2) +
                                                    BE(0x000A, 2) + BE(0x000B, 2));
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

  // Each resume empties the hold: many pauses, each well within the bound, add up to more
  // than it, and the frames of every later pause are still held and sent.
  const std::string long_text(4000, 'x');
  w.sent.clear();
  size_t sent = 0;
  for (int pause = 0; pause < 60; ++pause) {
    w.FeedMain(Snac(0x01, 0x0B));
    for (int i = 0; i < 10; ++i) c.SendMessage(654321, long_text);
    w.FeedMain(Snac(0x01, 0x0D));
    for (const std::string& name : w.Names()) sent += name == "04,06";
    w.sent.clear();
  }
  EXPECT_EQ(sent + c.QueuedSnacs(), 600u);
  const Names refused = w.TakeEvents();
  EXPECT_TRUE(refused.empty()) << "a later pause refused what it should hold: " << refused[0];

  // A pause the server never ends holds a bounded number of frames; what is refused beyond
  // them is said, not dropped in silence.
  w.FeedMain(Snac(0x01, 0x0B));
  w.sent.clear();
  w.events.clear();
  for (int i = 0; i < 1001; ++i) c.SendMessage(654321, "held " + std::to_string(i));
  ASSERT_EQ(w.events.size(), 1u);
  EXPECT_EQ(w.events[0].rfind("OnError 2 Send queue full (1000 frames held while the server "
                              "pauses the session): ",
                              0),
            0u)
      << w.events[0];
  w.FeedMain(Snac(0x01, 0x0D));
  w.RunFor(0);
  EXPECT_EQ(w.sent.size() + c.QueuedSnacs(), 1000u);  // the held ones leave, at the server's pace
  c.LogOff();
  Probe::LogIn(c, w);

  // A pause that the session's end cuts short holds nothing over to the next session.
  w.FeedMain(Snac(0x01, 0x0B));
  c.SendMessage(654321, "lost with the session");
  c.LogOff();
  Probe::LogIn(c, w);
  c.SendMessage(654321, "three");
  EXPECT_EQ(w.Names(), Names{"04,06"});
}

}  // namespace
