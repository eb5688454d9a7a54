/*
 * Runs whole clients against an in-memory connection and checks what a client does from its
 * creation through Login to its end. A Wire supplies the event loop and the connection factory and
 * records sent frames, connects and events; a test feeds server frames into it and compares the
 * records. The tests cover what Login copies into the two connections, what it resets, and how
 * failures of a connection come out as events of the client.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "icq/works/builders_login.h"
#include "tests/icq/session_probe.h"

using namespace velmora_test;
using Probe = TICQClientSessionProbe;
using Requests = TICQClientRequestProbe;
using Names = std::vector<std::string>;

namespace {

TEST(ClientLifecycle, ACreatedAndDestroyedClientDoesNothing) {
  Probe::Wire w;
  {
    // The inner scope ends the client before the Wire, whose loop and records must outlive it.
    TICQClient c{w.Loop, w.Factory()};
    Probe::Attach(c, w);
    EXPECT_FALSE(w.TimerPending());
  }
  // A timer or callback left behind by the dead client would fire in this time and show up in the
  // records.
  w.RunFor(100);
  EXPECT_TRUE(w.sent.empty());
  EXPECT_TRUE(w.connects.empty());
  EXPECT_TRUE(w.events.empty());
}

TEST(ClientLifecycle, EachClientNumbersItsFramesFromARandomStart) {
  std::vector<uint16_t> starts;
  for (int i = 0; i < 8; ++i) {
    Probe::Wire w;
    TICQClient c{w.Loop, w.Factory()};
    c.Login(0, false);
    // The sign-on that answers this hello is the first frame sent, so its number is the client's
    // start.
    w.FeedMain(Flap(1, BE(1, 4)));
    ASSERT_EQ(w.sent.size(), 1u);
    EXPECT_LE(w.sent[0].Sequence(), 43689);
    starts.push_back(w.sent[0].Sequence());
  }
  std::sort(starts.begin(), starts.end());
  // After sorting, the ends are equal only if all eight starts are equal, so a chance repeat among
  // some of them does not fail the test.
  EXPECT_NE(starts.front(), starts.back());
}

TEST(ClientLifecycle, LoginCopiesTheSettingsIntoBothConnections) {
  Probe::Wire w;
  TICQClient c{w.Loop, w.Factory()};
  Probe::Attach(c, w);
  c.ICQServer = "login.example";
  c.ICQPort = 5191;
  c.ICQServerViaHTTP = "gateway.example";
  c.ICQPortViaHTTP = 8080;
  c.ICQGatewayHost = "gateway.example:8080";
  c.ProxyType = P_SOCKS5;
  c.ProxyHost = "proxy.example";
  c.ProxyPort = 1080;
  c.ProxyUserID = "user";
  c.ProxyPass = "pass";
  c.ProxyAuth = true;
  c.ProxyResolve = true;
  c.SetErrorLanguage(LANG_DE);
  EXPECT_EQ(w.Main().ErrorLanguage, LANG_DE);     // at once
  EXPECT_EQ(w.Service().ErrorLanguage, LANG_EN);  // at the next Login
  c.Login(0, false);
  for (TMemoryConnection* net : {&w.Main(), &w.Service()}) {
    EXPECT_EQ(net->ICQServer, "login.example");
    EXPECT_EQ(net->ICQPort, 5191);
    EXPECT_EQ(net->ProxyType, P_SOCKS5);
    EXPECT_EQ(net->ProxyHost, "proxy.example");
    EXPECT_EQ(net->ProxyPort, 1080);
    EXPECT_EQ(net->ProxyUserID, "user");
    EXPECT_EQ(net->ProxyPass, "pass");
    EXPECT_TRUE(net->ProxyAuth);
    EXPECT_TRUE(net->ProxyResolve);
    EXPECT_EQ(net->ErrorLanguage, LANG_DE);
    // Either connection may go through the gateway, and each begins with a hello.
    EXPECT_EQ(net->ICQGatewayHost, "gateway.example:8080");
  }
  EXPECT_EQ(w.Main().ICQServerViaHTTP, "gateway.example");
  EXPECT_EQ(w.Main().ICQPortViaHTTP, 8080);
  // The gateway's server and port reach the main connection alone, while the gateway host above
  // reaches both.
  EXPECT_EQ(w.Service().ICQServerViaHTTP, "");
  // Login configures both connections but opens just the main one.
  EXPECT_EQ(w.connects, Names{"main login.example:5191"});
}

TEST(ClientLifecycle, LoginResetsTheSessionStateAndNotTheServiceConnection) {
  Probe::Wire w;
  TICQClient c{w.Loop, w.Factory()};
  Probe::Attach(c, w);
  Probe::LogIn(c, w);
  // Planted leftovers of the old session: the sequence must be reset by Login itself, the request
  // list by the end of the next login.
  Requests::InfoRequests(c).push_back("5=123");
  Requests::MetaSequence(c) = 40;
  c.Login(0x0011, true);
  EXPECT_FALSE(c.LoggedIn());
  EXPECT_EQ(Requests::MetaSequence(c), 2);
  // Restarting drops the old session's sockets silently: no event, no service disconnect.
  EXPECT_TRUE(w.events.empty());
  EXPECT_EQ(w.connects, Names{"main login.icq.com:5190"});
  // At the login server again: its hello gets the sign-on...
  w.FeedMain(Flap(1, BE(1, 4)));
  ASSERT_EQ(w.sent.size(), 1u);
  TPacketBuffer pkt;
  // The start is random, so the wanted packet is built with the number that the sent frame
  // carries.
  uint16_t seq = w.sent[0].Sequence();
  MakeLoginPkt(pkt, c.UIN, c.Password, seq, false);
  EXPECT_EQ(w.sent[0].bytes, Bytes(pkt.Data, pkt.Data + pkt.Len));
  // ...and the old session's cookie is gone.
  w.FeedMain(Flap(1, BE(1, 4)));
  ASSERT_EQ(w.sent.size(), 2u);
  EXPECT_EQ(w.sent[1].Data(), BE(1, 4) + Tlv(0x0006, ""));
  // The end of the next login announces this Login's status and clears the pending
  // information requests.
  w.sent.clear();
  for (uint16_t sub : {0x03, 0x18, 0x13, 0x07}) w.FeedMain(Snac(0x01, sub));
  w.FeedMain(Snac(0x09, 0x03));
  EXPECT_TRUE(c.LoggedIn());
  bool announced = false;
  for (const SentFrame& f : w.sent) {
    if (f.Name() == "01,1e" && !announced) {
      announced = true;
      // The offset 16 skips the 6-byte FLAP header and the 10-byte SNAC header; the next 8 bytes
      // are the TLV's type, length and 4-byte value. The status 0x0011 given to Login is announced
      // as 0x00080011.
      EXPECT_EQ(Bytes(f.bytes.begin() + 16, f.bytes.begin() + 24), Tlv(0x0006, BE(0x00080011, 4)));
    }
  }
  // Without this, a login that sent no 01,1e frame would pass the loop unchecked.
  EXPECT_TRUE(announced);
  EXPECT_TRUE(Requests::InfoRequests(c).empty());
}

TEST(ClientLifecycle, ConnectionNotificationsReachTheClientsEvents) {
  Probe::Wire w;
  TICQClient c{w.Loop, w.Factory()};
  Probe::Attach(c, w);
  void* sender = nullptr;
  std::string text;
  c.OnSocketThreadException = [&](void* s, const std::string& t) {
    sender = s;
    text = t;
  };
  c.Login(0, false);
  w.Main().ThreadException("thread failed");
  // The sender is the connection that failed, not the client.
  EXPECT_EQ(sender, &w.Main());
  EXPECT_EQ(text, "thread failed");
  EXPECT_EQ(w.TakeEvents(), (Names{"main disconnect", "OnConnectionFailed"}));
  c.Login(0, false);
  w.Main().SocketError(ERR_PROXY, "proxy said no");
  // A socket error reports its text and then the failure, with no "main disconnect", unlike the
  // thread exception above.
  EXPECT_EQ(w.TakeEvents(), (Names{"OnError 3 proxy said no", "OnConnectionFailed"}));
  EXPECT_EQ(c.LastError(), "proxy said no");
}

TEST(ClientLifecycle, AConnectErrorStopsTheTimeout) {
  Probe::Wire w;
  TICQClient c{w.Loop, w.Factory()};
  Probe::Attach(c, w);
  c.ConnectionTimeout = 1;
  c.Login(0, false);
  w.Main().ConnectFails();
  EXPECT_FALSE(w.TimerPending());
  // Runs past the 1 second limit to show that the failure is not reported a second time as a
  // timeout.
  w.RunFor(1200);
  EXPECT_EQ(w.TakeEvents(), (Names{"OnError 0 Could not connect", "OnConnectionFailed"}));
}

}  // namespace
