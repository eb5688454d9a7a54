// TICQNet through real proxies (tests/support/real_proxy.h): Dante (SOCKS4, SOCKS5, SOCKS5
// with user name and password) and tinyproxy (HTTP CONNECT); SOCKS4a through the small fixture
// in tools/proxies, since Dante does not serve it. Behind each proxy a loopback FLAP peer
// greets and echoes. Outside CI a proxy that is not installed skips its test; in CI (CI=true)
// it fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "icq/lang/error_texts.h"
#include "icq/net/icq_net.h"
#include "tests/icq/net/icq_net_events.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/real_proxy.h"

namespace {

using velmora_test::Bytes;
using velmora_test::Flap;
using velmora_test::FlapEcho;
using velmora_test::LoopbackPeer;
using velmora_test::NetEvents;
using velmora_test::RunLoopFor;
using velmora_test::RunLoopUntil;
using velmora_test::ServerHello;
using velmora_test::Text;
using velmora_test::TRealProxy;
using Log = std::vector<std::string>;

// Keeps one client, one echoing peer and one proxy per test. A test starts the proxy, calls Use to
// point the client at it, then runs ExpectEcho or ExpectRefused, sometimes several times on the
// same client.
class RealProxyTest : public ::testing::Test {
 protected:
  RealProxyTest() : net_(&loop_), peer_(FlapEcho) {
    events_.Watch(net_);
    net_.ICQServer = "127.0.0.1";
    net_.ICQPort = peer_.port();
    net_.ProxyHost = "127.0.0.1";
  }

  ~RealProxyTest() override {
    // The sockets are closed first and the loop runs until they are gone, while the client and the
    // loop still exist. Only then is the proxy stopped.
    net_.CloseSockets();
    RunLoopUntil(loop_, [] { return TCustomSocket::LiveCount() == 0; });
    proxy_.Stop();
  }

  // Call this after the proxy has been started, because it reads the port from it.
  void Use(TProxyType type) {
    net_.ProxyType = type;
    net_.ProxyPort = proxy_.Port();
  }

  // The server's greeting arrives through the tunnel and two frames come back echoed.
  void ExpectEcho() {
    net_.Connect();
    // Ended() is part of the condition so that a failed connection stops the wait early, and the
    // next check can print the log and the proxy's output.
    ASSERT_TRUE(RunLoopUntil(loop_, [&] { return events_.frames.size() >= 1 || Ended(); }))
        << "no greeting through the proxy: " << proxy_.Output();
    ASSERT_FALSE(Ended()) << ::testing::PrintToString(events_.log) << proxy_.Output();
    // A short frame and one of 3000 payload bytes, both sent before any echo is awaited. With the
    // greeting that makes the three frames expected below, in order.
    const std::vector<Bytes> frames = {Flap(2, Text("through the proxy"), 1),
                                       Flap(2, Bytes(3000, 'p'), 2)};
    for (const Bytes& f : frames) net_.SendPacket(f.data(), uint32_t(f.size()));
    ASSERT_TRUE(RunLoopUntil(loop_, [&] { return events_.frames.size() >= 3 || Ended(); }));
    EXPECT_EQ(events_.frames, (std::vector<Bytes>{ServerHello(), frames[0], frames[1]}));
    // The owner is told the server's host and port, not those of the proxy.
    EXPECT_EQ(events_.host, net_.ICQServer);
    EXPECT_EQ(events_.port, peer_.port());
  }

  // The connection fails with exactly `expected`; the refusing socket kept `socket_text`.
  void ExpectRefused(const Log& expected, const std::string& socket_text, bool refusal = false) {
    // An earlier successful round leaves its entries in the log, and the comparison below is
    // exact.
    events_.log.clear();
    net_.Connect();
    ASSERT_TRUE(RunLoopUntil(loop_, [&] { return events_.Has("connect error"); }))
        << ::testing::PrintToString(events_.log);
    // Runs on for a moment so that an event raised after the connect error would still spoil the
    // comparison.
    RunLoopFor(loop_, 50);
    EXPECT_EQ(events_.log, expected);
    ASSERT_NE(net_.MonitorSocket(), nullptr);
    EXPECT_EQ(net_.MonitorSocket()->ErrorMsg, socket_text);
    // A SOCKS refusal's text is also why the connect failed, raised once as the error.
    if (refusal) {
      EXPECT_EQ(net_.ConnectFailure, socket_text);
    }
  }

  // Looks for "connect error" and "disconnect" anywhere in the log, but for an error only in the
  // last entry. rfind with position 0 tests whether that entry begins with "error"; the check for
  // an empty log must come before back().
  bool Ended() const {
    return events_.Has("connect error") || events_.Has("disconnect") ||
           (!events_.log.empty() && events_.log.back().rfind("error", 0) == 0);
  }

  platform::TMainLoop loop_;
  TICQNet net_;
  NetEvents events_;
  LoopbackPeer peer_;
  TRealProxy proxy_;
};

TEST_F(RealProxyTest, Socks4ThroughDante) {
  VELMORA_REQUIRE_PROXY(proxy_.StartDante("none"));
  Use(P_SOCKS4);
  ExpectEcho();
}

TEST_F(RealProxyTest, Socks5ThroughDanteResolvedHereOrByTheProxy) {
  VELMORA_REQUIRE_PROXY(proxy_.StartDante("none"));
  Use(P_SOCKS5);
  for (bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "the proxy resolves" : "resolved here");
    // The frames of the first round must go as well: with three already stored, both waits in
    // ExpectEcho would end at once.
    events_ = NetEvents();
    events_.Watch(net_);
    net_.ProxyResolve = remote;
    // A name gives the proxy something to resolve; the plain address serves the local case.
    net_.ICQServer = remote ? "localhost" : "127.0.0.1";
    ExpectEcho();
  }
}

TEST_F(RealProxyTest, Socks5UserNameAndPasswordThroughDante) {
  VELMORA_REQUIRE_PROXY(proxy_.StartDante("username"));
  VELMORA_REQUIRE_PROXY(proxy_.MakeAccount());
  Use(P_SOCKS5);
  net_.ProxyAuth = true;
  net_.ProxyUserID = TRealProxy::kProxyUser;
  {
    SCOPED_TRACE("right password");
    net_.ProxyPass = proxy_.Password();
    ExpectEcho();
  }
  {
    SCOPED_TRACE("wrong password");
    net_.ProxyPass = proxy_.WrongPassword();
    ExpectRefused({"error 0: " + GetErrorText(LANG_EN, TErrorText::Socks5AuthFailed), "connect error"},
                  GetErrorText(LANG_EN, TErrorText::Socks5AuthFailed), true);
  }
  {
    SCOPED_TRACE("no authentication offered");
    // The client now offers only the method without authentication, which this proxy does not
    // accept, so the refusal comes before any password is sent.
    net_.ProxyAuth = false;
    ExpectRefused({"error 0: " + GetErrorText(LANG_EN, TErrorText::Socks5NoMethod), "connect error"},
                  GetErrorText(LANG_EN, TErrorText::Socks5NoMethod), true);
  }
}

TEST_F(RealProxyTest, Socks4aThroughTheFixture) {
  VELMORA_REQUIRE_PROXY(proxy_.StartSocks4a());
  Use(P_SOCKS4);
  {
    SCOPED_TRACE("the proxy resolves: the 4a form");
    net_.ProxyResolve = true;
    net_.ICQServer = "localhost";
    ExpectEcho();
  }
  {
    SCOPED_TRACE("a plain SOCKS4 request, which the fixture refuses");
    // With local resolving the request carries the real address and no host name.
    net_.ProxyResolve = false;
    net_.ICQServer = "127.0.0.1";
    ExpectRefused({"error 0: " + GetErrorText(LANG_EN, TErrorText::Socks4Refused), "connect error"},
                  GetErrorText(LANG_EN, TErrorText::Socks4Refused), true);
  }
}

TEST_F(RealProxyTest, HttpsConnectThroughTinyproxy) {
  // The peer's port is the only one passed to the proxy as allowed, so the tunnel opens for it and
  // the different port below is refused.
  VELMORA_REQUIRE_PROXY(proxy_.StartTinyproxy({peer_.port()}));
  Use(P_HTTPS);
  ExpectEcho();
  {
    SCOPED_TRACE("a port the proxy does not allow");
    net_.ICQPort = velmora_test::UnusedLoopbackPort();
    const std::string text =
        GetErrorText(LANG_EN, TErrorText::HttpInvalidStatus) + "403 access violation";
    // The third argument stays false, so ConnectFailure is not compared here; the event log and
    // the socket's own text are.
    ExpectRefused({"error 0: " + text, "connect error"}, text);
  }
}

}  // namespace
