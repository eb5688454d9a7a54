/*
 * Plays the server's side of a login, frame by frame, and checks the client's answers. The path
 * runs from the login server's hello through the sign-on and its reply to the BOS server, where
 * the cookie, the setup exchanges and the final steps follow until the client counts as logged in.
 * Around it stand the ways to fail: refusals, malformed replies, closed connections and timeouts.
 * The tests compare the recorded frames, connects and events in their exact order. Many skip
 * server frames that do not matter to them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "icq/lang/error_texts.h"
#include "icq/works/builders.h"
#include "icq/works/identity.h"
#include "icq/works/md5.h"
#include "tests/icq/session_probe.h"

using namespace velmora_test;
using Probe = TICQClientSessionProbe;
using Names = std::vector<std::string>;

namespace {

// A client with its recorder, set up as the bot's window sets it.
struct LoginFixture : ::testing::Test {
  // Declared before the client, which is built from its loop and factory; members are destroyed in
  // reverse order, so the client also goes first.
  Probe::Wire w;
  TICQClient c{w.Loop, w.Factory()};
  void SetUp() override {
    Probe::Attach(c, w);
    c.UIN = 123456;
    c.Password = "secret";
    c.ICQServer = "login.example";
  }
  // The client identity lives outside the client, so a test that sets it would change the frames
  // of later tests without this reset.
  void TearDown() override { ResetClientIdentity(); }
  // The value of TLV `type` in a run of TLVs.
  static Bytes TlvValue(const Bytes& tlvs, uint16_t type) {
    // Each step reads a big-endian type and length and jumps over the value. With 00 01 00 06
    // "123456" at the front, the type is 1, the length 6, and the next TLV starts at 10.
    for (size_t i = 0; i + 4 <= tlvs.size();) {
      const uint16_t t = static_cast<uint16_t>(tlvs[i] << 8 | tlvs[i + 1]);
      const size_t n = static_cast<size_t>(tlvs[i + 2] << 8 | tlvs[i + 3]);
      if (t == type) return Bytes(tlvs.begin() + i + 4, tlvs.begin() + i + 4 + n);
      i += 4 + n;
    }
    // A type that is missing and one with an empty value both give empty bytes.
    return {};
  }
  // What a builder gives when numbered like the frame the client sent.
  template <typename Build>
  static Bytes Expected(const SentFrame& sent, Build build) {
    // Frame numbers start at random, so the wanted packet borrows the number of the sent frame.
    // The builders take it by reference, hence the local variable.
    TPacketBuffer pkt;
    uint16_t seq = sent.Sequence();
    build(pkt, seq);
    return Bytes(pkt.Data, pkt.Data + pkt.Len);
  }
};

TEST_F(LoginFixture, PasswordSignOnAnswersTheLoginServersHello) {
  c.Login(0, false);
  // The fixture sets no port, so 5190 is the client's default.
  EXPECT_EQ(w.connects, Names{"main login.example:5190"});
  w.FeedMain(Flap(1, BE(1, 4)));
  ASSERT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(w.sent[0].bytes, Expected(w.sent[0], [&](TPacketBuffer& p, uint16_t& s) {
              MakeLoginPkt(p, 123456, "secret", s, false);
            }));
  EXPECT_TRUE(w.events.empty());
  // Only the login server's first hello is answered with the sign-on; another one gets the
  // cookie, which no reply has given yet.
  w.FeedMain(Flap(1, BE(1, 4)));
  ASSERT_EQ(w.sent.size(), 2u);
  EXPECT_EQ(w.sent[1].Data(), BE(1, 4) + Tlv(0x0006, ""));
}

// The secure sign-on takes one more round trip than the plain one: the client asks for a key with
// 17,06, and the digest it sends in 17,02 depends on the key that comes back.
TEST_F(LoginFixture, Md5SignOnSendsTheDigestOfKeyPasswordDigestAndSalt) {
  c.SecureLogin = true;
  c.Login(0, false);
  w.FeedMain(Flap(1, BE(1, 4)));
  EXPECT_EQ(w.TakeNames(), (Names{"ch1", "17,06"}));

  const std::string key = "8413285919";
  // The key is preceded by its length in two bytes, here 00 0A for ten characters.
  w.FeedMain(Snac(0x17, 0x07, BE(key.size(), 2) + Text(key)));
  ASSERT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(w.sent[0].Name(), "17,02");
  // The inner digest enters the outer one as its 16 raw bytes, not as hex text.
  const TMD5Digest password = MD5Digest("secret");
  const TMD5Digest digest =
      MD5Digest(key + std::string(password.begin(), password.end()) + "AOL Instant Messenger (SM)");
  // The TLVs begin after 16 bytes, the FLAP header of 6 and the SNAC header of 10.
  const Bytes tlvs(w.sent[0].bytes.begin() + 16, w.sent[0].bytes.end());
  EXPECT_EQ(TlvValue(tlvs, 0x0025), Bytes(digest.begin(), digest.end()));
  EXPECT_EQ(TlvValue(tlvs, 0x0001), Text("123456"));
}

// Each row is a reply on channel 4 that carries an error code in TLV 8. The TLVs take effect in
// the order they arrive: the unknown-error text ends with the UIN when TLV 1 came before the code
// and with nothing when it comes after. Code 0 gives no OnError, yet the session still fails.
TEST_F(LoginFixture, RefusalsReportTheirErrorFailTheSessionAndClose) {
  const std::string kUnknown = "Connection failed. Unknown error during sign on: ";
  const std::string kBadPassword = "Connection failed. Your ICQ number or password was rejected.";
  struct Row {
    const char* name;
    Bytes reply;
    int type;  // -1: no OnError
    std::string text;
  } rows[] = {
      {"bad password", Tlv(0x0001, "123456") + Tlv(0x0008, BE(0x0005, 2)), 7, kBadPassword},
      {"too quickly", Tlv(0x0001, "123456") + Tlv(0x0008, BE(0x0018, 2)), 6,
       "Connection failed. You have connected too quickly, please wait and retry 10 to 20 "
       "minutes later."},
      {"unknown code with the echoed UIN", Tlv(0x0001, "123456") + Tlv(0x0008, BE(0x0003, 2)), 6,
       kUnknown + "123456"},
      {"unknown code before the UIN", Tlv(0x0008, BE(0x0003, 2)) + Tlv(0x0001, "123456"), 6,
       kUnknown},
      {"only the second byte counts", Tlv(0x0008, BE(0x0105, 2)), 7, kBadPassword},
      {"md5 not supported", Tlv(0x0008, BE(0x000C, 2)), 6,
       "Connection failed. Secure (MD5) login is not supported on this account."},
      {"suspended", Tlv(0x0008, BE(0x0011, 2)), 6,
       "Connection failed.\r\nDeleted or expired account OR\r\nNo access to database or "
       "resolver OR\r\nBad database or resolver status OR\r\nSuspended account OR\r\nUser to "
       "heavily warned OR\r\nReservation timeout OR\r\nAccount suspended due to your age "
       "OR\r\nBlocked account"},
      {"code 0", Tlv(0x0001, "123456") + Tlv(0x0008, BE(0x0000, 2)), -1, ""},
  };
  // All rows share one client, so each also shows that a new Login works after a refusal.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    c.Login(0, false);
    w.FeedMain(Flap(1, BE(1, 4)));
    // Drops the sign-on, so that the check below sees just what the refusal itself causes, which
    // must be no frame at all.
    w.sent.clear();
    w.FeedMain(Flap(4, row.reply));
    Names expected;
    if (row.type >= 0) expected.push_back("OnError " + std::to_string(row.type) + " " + row.text);
    // The connection is closed before the event, so a handler may log in again at once.
    expected.push_back("main disconnect");
    expected.push_back("OnConnectionFailed");
    EXPECT_EQ(w.TakeEvents(), expected);
    EXPECT_TRUE(w.sent.empty());
    EXPECT_FALSE(c.LoggedIn());
    if (row.type >= 0) {
      EXPECT_EQ(c.LastError(), row.text);
    }
  }
}

// A usable reply needs both an address and a cookie. The first reply lacks the cookie; in the
// second the empty address ends the reading before the cookie is reached; the third has nothing
// the client knows.
TEST_F(LoginFixture, AnIncompleteReplyIsMalformedAndLeavesTheConnectionOpen) {
  const std::string kMalformed = "OnError 4 " + GetErrorText(LANG_EN, TErrorText::MalformedLogin);
  const Bytes without_cookie = Tlv(0x0001, "123456") + Tlv(0x0005, "127.0.0.1:5191");
  for (const Bytes& reply :
       {without_cookie, Tlv(0x0001, "1") + Tlv(0x0005, "") + Tlv(0x0006, "C"), Tlv(0x0099, "x")}) {
    c.Login(0, false);
    w.FeedMain(Flap(1, BE(1, 4)));
    w.sent.clear();
    w.FeedMain(Flap(4, reply));
    // No "main disconnect" is among the events, which is how the test sees that the connection
    // stays open.
    EXPECT_EQ(w.TakeEvents(), (Names{kMalformed, "OnConnectionFailed"}));
    EXPECT_TRUE(w.sent.empty());
  }
  // The wanted event is built with GetErrorText itself, so the literal text is pinned here once.
  EXPECT_EQ(GetErrorText(LANG_EN, TErrorText::MalformedLogin), "Received malformed login packet");
}

TEST_F(LoginFixture, AGoodReplyMovesToTheBosServerWithTheCookie) {
  c.ConnectionTimeout = 30;
  c.Login(0, false);
  w.FeedMain(Flap(1, BE(1, 4)));
  w.sent.clear();
  EXPECT_TRUE(w.TimerPending());
  // TLVs the client does not know are read past; the reply ends at the first empty value.
  w.FeedMain(Flap(4, Tlv(0x0042, "x") + Probe::GoodReply("10.1.2.3:5191", "COOKIE") +
                         Tlv(0x0000, "") + Tlv(0x0006, "LATER")));
  // The client sends a channel 4 frame to the login server before it leaves for the other one.
  EXPECT_EQ(w.TakeNames(), Names{"ch4"});
  EXPECT_EQ(w.TakeEvents(), Names{"main disconnect"});
  EXPECT_EQ(w.connects.back(), "main 10.1.2.3:5191");
  EXPECT_FALSE(w.TimerPending());  // the timeout bounds only the login server

  // The second hello comes from the BOS server and is answered with the cookie from the reply.
  // "LATER" stood after the empty TLV and must not have replaced "COOKIE".
  w.FeedMain(Flap(1, BE(1, 4)));
  ASSERT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(w.sent[0].bytes, Expected(w.sent[0], [](TPacketBuffer& p, uint16_t& s) {
              MakeCookiePkt(p, "COOKIE", s);
            }));
}

// Port 0, a port above 65535, trailing letters and an empty port are all refused instead of being
// replaced by the default, which serves only an address without a colon.
TEST_F(LoginFixture, TheBosAddressNeedsAPortThatIsANumber) {
  struct Row {
    const char* address;
    const char* connect;  // null: the malformed-login report instead
  } rows[] = {
      {"10.1.2.3:5191", "main 10.1.2.3:5191"},
      {"bos.example", "main bos.example:5190"},  // no port: the login server's
      {"10.1.2.3:0", nullptr},
      {"10.1.2.3:70000", nullptr},
      {"10.1.2.3:51x", nullptr},
      {"10.1.2.3:", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    c.Login(0, false);
    // Forgets the connect to the login server, so that any entry left is the one to the BOS
    // address.
    w.connects.clear();
    w.FeedMain(Flap(4, Probe::GoodReply(row.address)));
    if (row.connect != nullptr) {
      EXPECT_EQ(w.connects, Names{row.connect});
      EXPECT_EQ(w.TakeEvents(), Names{"main disconnect"});
    } else {
      EXPECT_TRUE(w.connects.empty());
      // The disconnect comes first here: the client has already left the login server when it
      // finds the address unusable.
      EXPECT_EQ(w.TakeEvents(),
                (Names{"main disconnect",
                       "OnError 4 " + GetErrorText(LANG_EN, TErrorText::MalformedLogin),
                       "OnConnectionFailed"}));
    }
  }
}

// A six-byte hello gets no answer but still uses up the login server's turn, so the proper hello
// after it is taken for the BOS server's and gets the cookie, still empty.
TEST_F(LoginFixture, AHelloThatIsNotFourBytesEndsTheLoginServersTurn) {
  c.Login(0, false);
  w.FeedMain(Flap(1, BE(1, 4) + BE(0, 2)));
  EXPECT_TRUE(w.sent.empty());
  w.FeedMain(Flap(1, BE(1, 4)));
  ASSERT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(w.sent[0].bytes,
            Expected(w.sent[0], [](TPacketBuffer& p, uint16_t& s) { MakeCookiePkt(p, "", s); }));
}

// The setup answers and the final steps, against a server that sends the message of the day.
TEST_F(LoginFixture, ServiceSetupAnswersEachServerStepInOrder) {
  c.Login(0, false);
  w.FeedMain(Flap(1, BE(1, 4)));
  w.FeedMain(Flap(4, Probe::GoodReply()));
  w.FeedMain(Flap(1, BE(1, 4)));
  w.sent.clear();
  w.events.clear();
  // 01,03 is answered with 01,17 at once, but the 01,18 that follows gets no frame: the client
  // then waits for the message of the day, 01,13, before it asks for the rates with 01,06.
  w.FeedMain(Snac(0x01, 0x03));
  EXPECT_EQ(w.TakeNames(), Names{"01,17"});
  w.FeedMain(Snac(0x01, 0x18));
  // None of these frames may move the setup forward or draw an answer.
  for (const auto& ignored :
       {Snac(0x01, 0x0F), Snac(0x13, 0x03), Snac(0x02, 0x03), Snac(0x03, 0x03), Snac(0x04, 0x05)}) {
    w.FeedMain(ignored);
  }
  EXPECT_TRUE(w.sent.empty());
  w.FeedMain(Snac(0x01, 0x13));
  EXPECT_EQ(w.TakeNames(), Names{"01,06"});
  w.FeedMain(Snac(0x01, 0x07));
  // The rate information releases seven frames together, and their order is part of the check.
  EXPECT_EQ(w.TakeNames(), (Names{"01,08", "01,0e", "13,02", "02,02", "03,02", "04,04", "09,02"}));
  // The setup answers do not complete the login; the 09,03 frame below does.
  EXPECT_FALSE(c.LoggedIn());
  w.FeedMain(Snac(0x09, 0x03));
  EXPECT_EQ(w.TakeNames(), (Names{"02,04", "04,02", "04,02", "04,02", "09,07", "01,11", "01,1e",
                                  "01,02", "13,07"}));
  EXPECT_EQ(w.TakeEvents(), Names{"OnLogin (logged in)"});
  EXPECT_TRUE(c.LoggedIn());
  // The rate request is not repeated once the wait for a missing message of the day is over.
  w.RunFor(1200);
  EXPECT_TRUE(w.sent.empty());
}

// When 01,13 does not come, a timer started by 01,18 sends the rate request in its place. The
// second pass delivers the message after the timer has fired and must not cause another request.
TEST_F(LoginFixture, ARateRequestFollowsTheServerParametersWhenNoMessageOfTheDayComes) {
  for (bool late_motd : {false, true}) {
    SCOPED_TRACE(late_motd ? "message of the day after the wait" : "no message of the day");
    // Logging in again on the same client also shows that the once-only mark is reset for a new
    // connection.
    c.Login(0, false);
    w.FeedMain(Flap(4, Probe::GoodReply()));
    w.FeedMain(Flap(1, BE(1, 4)));
    w.FeedMain(Snac(0x01, 0x03));
    w.sent.clear();
    w.FeedMain(Snac(0x01, 0x18));
    w.FeedMain(Snac(0x01, 0x18));  // a repeated one does not start a second wait
    EXPECT_TRUE(w.sent.empty());
    w.RunFor(1300);
    EXPECT_EQ(w.TakeNames(), Names{"01,06"});
    if (late_motd) w.FeedMain(Snac(0x01, 0x13));
    w.RunFor(1200);
    EXPECT_TRUE(w.sent.empty());  // once per BOS connection
  }
}

TEST_F(LoginFixture, ConnectionLossCancelsTheWaitForTheMessageOfTheDay) {
  c.Login(0, false);
  w.FeedMain(Flap(4, Probe::GoodReply()));
  w.FeedMain(Snac(0x01, 0x18));
  w.events.clear();
  w.Main().PeerCloses();
  w.sent.clear();
  // The same 1300 ms are enough for the timer to fire in the test above, so silence here means
  // that it was cancelled.
  w.RunFor(1300);
  EXPECT_TRUE(w.sent.empty());
  EXPECT_FALSE(c.LoggedIn());
  // The BOS server closing during the setup is a failed login at once.
  EXPECT_EQ(w.TakeEvents(), (Names{"main disconnect", "OnConnectionFailed"}));
  EXPECT_TRUE(c.ClosedDuringLogin());
}

// The server misbehaving at each step of the login: the attempt ends at once, naming the step.
TEST_F(LoginFixture, ACloseOrABrokenFrameAtAnyLoginStepFailsAtOnce) {
  using Feed = std::vector<Bytes>;
  // Entry i holds the frames that bring a fresh login to the step in expected[i], so the two
  // arrays must stay in step. LoginStep names what the client is waiting for: after the login
  // server's hello has been answered, that is the reply to the sign-on.
  const Feed steps[] = {
      {},
      {Flap(1, BE(1, 4))},
      {Flap(1, BE(1, 4)), Flap(4, Probe::GoodReply())},
      {Flap(1, BE(1, 4)), Flap(4, Probe::GoodReply()), Flap(1, BE(1, 4))},
      {Flap(1, BE(1, 4)), Flap(4, Probe::GoodReply()), Flap(1, BE(1, 4)), Snac(0x01, 0x03)},
      {Flap(1, BE(1, 4)), Flap(4, Probe::GoodReply()), Flap(1, BE(1, 4)), Snac(0x01, 0x03),
       Snac(0x01, 0x13)},
      {Flap(1, BE(1, 4)), Flap(4, Probe::GoodReply()), Flap(1, BE(1, 4)), Snac(0x01, 0x03),
       Snac(0x01, 0x13), Snac(0x01, 0x07)},
  };
  const TLoginStep expected[] = {TLoginStep::LoginHello,      TLoginStep::SignOn,
                                 TLoginStep::BosHello,        TLoginStep::Families,
                                 TLoginStep::MessageOfTheDay, TLoginStep::RateInfo,
                                 TLoginStep::PrivacyRights};
  for (size_t i = 0; i < std::size(steps); ++i) {
    for (const bool close : {true, false}) {
      SCOPED_TRACE(std::to_string(i) + (close ? " close" : " broken frame"));
      c.Login(0, false);
      for (const Bytes& frame : steps[i]) w.FeedMain(frame);
      // Stops the test if the frames led elsewhere, since the failure checks would then speak of
      // the wrong step.
      ASSERT_EQ(c.LoginStep(), expected[i]);
      w.events.clear();
      if (close) {
        w.Main().PeerCloses();
        EXPECT_EQ(w.TakeEvents(), (Names{"main disconnect", "OnConnectionFailed"}));
      } else {
        // A channel 2 header whose length field is FF FF, or 65535. The header alone is enough to
        // fail the login.
        w.FeedMain(Bytes{0x2A, 2, 0, 1, 0xFF, 0xFF});  // longer than any frame may be
        const Names events = w.TakeEvents();
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[0].rfind("OnError 4 ", 0), 0u) << events[0];
        EXPECT_EQ(events.back(), "OnConnectionFailed");
      }
      // Tells the two endings apart: true after the peer's close, false after a broken frame.
      EXPECT_EQ(c.ClosedDuringLogin(), close);
      // The step outlives the failure, so a handler can still read where the login stopped. The
      // next Login starts over.
      EXPECT_EQ(c.LoginStep(), expected[i]);
      // Ended once: a later close of the dead connection raises nothing more.
      w.Main().PeerCloses();
      EXPECT_EQ(w.TakeEvents(), Names{"main disconnect"});
    }
  }
}

// The contacts, avatars and status decide which frames follow 09,03. "junk" is not a number and is
// left out, so a list holding nothing else gives the same frames as an empty one, without 03,04.
// The away and not available rows announce 60 as idle time, the others 0.
TEST_F(LoginFixture, FinalStepsFollowTheSettings) {
  struct Row {
    const char* name;
    uint32_t status;
    std::vector<std::string> contacts;
    bool avatars;
    Names frames;
    uint32_t idle;
  } rows[] = {
      {"online, no contacts",
       0x10000000,
       {},
       false,
       {"02,04", "04,02", "04,02", "04,02", "09,07", "01,11", "01,1e", "01,02", "13,07"},
       0},
      {"invisible with contacts and avatars",
       0x0100,
       {"1001", "junk", "2002"},
       true,
       {"02,04", "04,02", "04,02", "04,02", "03,04", "09,05", "01,11", "01,1e", "01,02", "01,04",
        "13,07"},
       0},
      {"away",
       0x0001,
       {"junk"},
       false,
       {"02,04", "04,02", "04,02", "04,02", "09,07", "01,11", "01,1e", "01,02", "13,07"},
       60},
      {"not available",
       0x0005,
       {},
       false,
       {"02,04", "04,02", "04,02", "04,02", "09,07", "01,11", "01,1e", "01,02", "13,07"},
       60},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    c.ContactList = row.contacts;
    c.Avatars = row.avatars;
    c.Login(row.status, false);
    // The setup exchanges are skipped: 09,03 alone starts the final steps once the reply has moved
    // the client to the BOS server.
    w.FeedMain(Flap(4, Probe::GoodReply()));
    w.sent.clear();
    w.FeedMain(Snac(0x09, 0x03));
    EXPECT_EQ(w.Names(), row.frames);
    for (const SentFrame& f : w.sent) {
      // Data begins with the 10-byte SNAC header, so a plain value starts at offset 10 and one
      // inside a TLV at 14.
      const Bytes data = f.Data();
      if (f.Name() == "01,11") {
        EXPECT_EQ(Bytes(data.begin() + 10, data.end()), BE(row.idle, 4));
      }
      if (f.Name() == "03,04") {
        // Each number is preceded by its length in one byte, so "1001" goes out as 04 and four
        // digits.
        EXPECT_EQ(Bytes(data.begin() + 10, data.end()),
                  Bytes{4} + Text("1001") + Bytes{4} + Text("2002"));
      }
      if (f.Name() == "01,1e") {
        EXPECT_EQ(Bytes(data.begin() + 14, data.begin() + 18), BE(row.status, 4));
      }
    }
    w.sent.clear();
    // Ends the session and drops its events, so that the next row starts from a closed connection.
    w.Main().PeerCloses();
    w.events.clear();
  }
}

TEST_F(LoginFixture, FramesSentFromOnLoginGoOutBeforeTheListActivation) {
  // Takes the place of the recorder's handler, so it has to record the event itself. The handler
  // runs after 01,02 and before 13,07, and whatever it sends lands between them.
  c.OnLogin = [this](void*) {
    w.events.push_back("OnLogin");
    c.SetClientIdentity(0x08000600);
  };
  c.Login(0, false);
  w.FeedMain(Flap(4, Probe::GoodReply()));
  w.sent.clear();
  w.FeedMain(Snac(0x09, 0x03));
  EXPECT_EQ(w.Names(), (Names{"02,04", "04,02", "04,02", "04,02", "09,07", "01,11", "01,1e",
                              "01,02", "01,1e", "02,04", "13,07"}));
  // The status and capabilities again, now with the new identity.
  const Bytes status = w.sent[8].Data();
  // Compares the 12 bytes that stand before the last 8 of the frame: three 4-byte numbers, the
  // first being the new identity.
  EXPECT_EQ(Bytes(status.end() - 20, status.end() - 8), BE(0x08000600, 4) + BE(14, 4) + BE(15, 4));
  EXPECT_EQ(w.sent[9].Data().size(), 10u + 4u + 176u);
}

TEST_F(LoginFixture, TheTimeoutBoundsTheWaitForTheLoginServer) {
  c.Login(0, false);
  EXPECT_FALSE(w.TimerPending());  // 0: no limit
  c.ConnectionTimeout = 1;
  // Changing the limit has no effect by itself; Login reads it and starts the timer.
  c.Login(0, false);
  EXPECT_TRUE(w.TimerPending());
  // A value near 1000 shows that the limit is counted in seconds and waited for in one piece.
  EXPECT_GT(w.Loop.NextTimeoutMs(), 900);  // one period of 1000 ms
  w.RunFor(1300);
  EXPECT_EQ(w.TakeEvents(),
            (Names{"main disconnect",
                   "OnError 5 " + GetErrorText(LANG_EN, TErrorText::ConnectionTimeout),
                   "OnConnectionFailed"}));
  EXPECT_FALSE(w.TimerPending());
  w.RunFor(1100);
  EXPECT_TRUE(w.events.empty());  // once
}

TEST_F(LoginFixture, ASecondLoginRestartsFromTheLoginServerAndTheTimeout) {
  c.ConnectionTimeout = 1;
  c.Login(0, false);
  w.FeedMain(Flap(1, BE(1, 4)));
  const uint16_t first = w.sent.back().Sequence();
  w.RunFor(600);
  c.Login(0, false);  // the full period again
  // 1200 ms have now passed since the first Login but 600 since the second, so a timer left from
  // the first would already have fired.
  w.RunFor(600);
  EXPECT_TRUE(w.events.empty());
  EXPECT_EQ(w.connects, (Names{"main login.example:5190", "main login.example:5190"}));
  w.FeedMain(Flap(1, BE(1, 4)));
  EXPECT_EQ(w.sent.back().Name(), "ch1");
  // The sum is an int, and the cast wraps it to 16 bits as the frame number itself wraps.
  EXPECT_EQ(w.sent.back().Sequence(), static_cast<uint16_t>(first + 1));  // never reset
  // Brings the second Login to 1200 ms, past its own limit, so the restarted timer must fire now.
  w.RunFor(600);
  EXPECT_EQ(w.TakeEvents().back(), "OnConnectionFailed");
}

// A failed connect reports its error and the failure both while logging in and after a finished
// login. There is no "main disconnect" in either case.
TEST_F(LoginFixture, AConnectErrorFailsTheSessionInAnyState) {
  c.Login(0, false);
  w.Main().ConnectFails();
  EXPECT_EQ(w.TakeEvents(), (Names{"OnError 0 Could not connect", "OnConnectionFailed"}));
  Probe::LogIn(c, w);
  w.Main().ConnectFails();
  EXPECT_EQ(w.TakeEvents(), (Names{"OnError 0 Could not connect", "OnConnectionFailed"}));
  EXPECT_FALSE(c.LoggedIn());
}

}  // namespace
