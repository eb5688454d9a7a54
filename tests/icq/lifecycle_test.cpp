#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/icq/session_probe.h"

using namespace velmora_test;
using Probe = TICQClientSessionProbe;
using Names = std::vector<std::string>;

namespace {

TEST(ClientLifecycle, ACreatedAndDestroyedClientDoesNothing) {
  Probe::Wire w;
  {
    TICQClient c{w.Loop, w.Factory()};
    Probe::Attach(c, w);
    EXPECT_LE(Probe::FlapSequence(c), 43689);
    EXPECT_FALSE(w.TimerPending());
    EXPECT_FALSE(Probe::ServiceReady(c));
  }
  w.RunFor(100);
  EXPECT_TRUE(w.sent.empty());
  EXPECT_TRUE(w.connects.empty());
  EXPECT_TRUE(w.events.empty());
}

TEST(ClientLifecycle, LoginCopiesTheSettingsIntoBothConnections) {
  Probe::Wire w;
  TICQClient c{w.Loop, w.Factory()};
  Probe::Attach(c, w);
  c.ICQServer = "login.example";
  c.ICQPort = 5191;
  c.ICQServerViaHTTP = "gateway.example";
  c.ICQPortViaHTTP = 8080;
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
  }
  EXPECT_EQ(w.Main().ICQServerViaHTTP, "gateway.example");
  EXPECT_EQ(w.Main().ICQPortViaHTTP, 8080);
  EXPECT_EQ(w.Service().ICQServerViaHTTP, "");
  EXPECT_EQ(w.connects, Names{"main login.example:5191"});
}

TEST(ClientLifecycle, LoginResetsTheSessionStateAndNotTheServiceConnection) {
  Probe::Wire w;
  TICQClient c{w.Loop, w.Factory()};
  Probe::Attach(c, w);
  Probe::LogIn(c, w);
  Probe::InfoRequests(c).push_back("5=123");
  Probe::MetaSequence(c) = 40;
  c.Login(0x0011, true);
  EXPECT_FALSE(c.LoggedIn());
  EXPECT_TRUE(Probe::AtLoginServer(c));
  EXPECT_EQ(Probe::LoginCookie(c), "");
  EXPECT_EQ(Probe::MetaSequence(c), 2);
  EXPECT_EQ(Probe::CurrentStatus(c), 0x00080011u);
  // Restarting drops the old session's sockets silently: no event, no service disconnect.
  EXPECT_TRUE(w.events.empty());
  // The end of the next login clears the pending information requests.
  w.FeedMain(Flap(4, Probe::GoodReply()));
  w.FeedMain(Snac(0x09, 0x03));
  EXPECT_TRUE(Probe::InfoRequests(c).empty());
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
  w.Main().OnICQSocketThreadException(&w.Main(), "thread failed");
  EXPECT_EQ(sender, &w.Main());
  EXPECT_EQ(text, "thread failed");
  w.Main().OnError(&w.Main(), ERR_PROXY, "proxy said no");
  EXPECT_EQ(w.TakeEvents(), Names{"OnError 3 proxy said no"});
  EXPECT_EQ(c.LastError(), "proxy said no");
  EXPECT_FALSE(c.LoggedIn());  // an error alone does not end anything
}

TEST(ClientLifecycle, AConnectErrorStopsTheTimeout) {
  Probe::Wire w;
  TICQClient c{w.Loop, w.Factory()};
  Probe::Attach(c, w);
  c.ConnectionTimeout = 1;
  c.Login(0, false);
  w.Main().ConnectFails();
  EXPECT_FALSE(w.TimerPending());
  w.RunFor(1200);
  EXPECT_EQ(w.TakeEvents(), Names{"OnConnectionFailed"});
}

}  // namespace
