// The gateway mode of TICQNet against a scripted gateway on loopback: the requests it makes,
// the sessions's flow, and how it ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "icq/lang/error_texts.h"
#include "icq/net/icq_net.h"
#include "tests/icq/net/icq_net_events.h"
#include "tests/support/gateway_peer.h"

namespace {

using velmora_test::AsText;
using velmora_test::BE;
using velmora_test::Bytes;
using velmora_test::Flap;
using velmora_test::GatewayHello;
using velmora_test::GatewayPacket;
using velmora_test::GatewayPeer;
using velmora_test::GatewayRequest;
using velmora_test::NetEvents;
using velmora_test::OkResponse;
using velmora_test::RunLoopFor;
using velmora_test::RunLoopUntil;
using velmora_test::ServerHello;
using velmora_test::Text;
using velmora_test::TraceOut;
using velmora_test::operator+;
using Log = std::vector<std::string>;

const std::string kSid = GatewayPeer::kSidText;
// The recorder writes errors as "error", the type number, a colon and the text, and the tests
// compare whole entries. This must therefore match that format and the default English texts.
const std::string kGatewayFailed = "error 3: " + GetErrorText(LANG_EN, TErrorText::GatewayFailed);

// Puts its argument behind one gateway packet header of type 5. The argument may be several frames
// joined, which is how a test states that they share a header.
Bytes Data(const Bytes& flap) {
  return GatewayPacket(5, flap);
}

class GatewayTest : public ::testing::Test {
 protected:
  // One scripted peer plays both the HTTP proxy and the gateway, so every address set here leads
  // to it except ICQServer. The login server's name and port are looked for later as data in the
  // login POST and in the traces.
  GatewayTest() : net_(&loop_) {
    gateway_ = "127.0.0.1:" + std::to_string(gw_.port());
    net_.ProxyType = P_HTTP;
    net_.ProxyHost = "127.0.0.1";
    net_.ProxyPort = gw_.port();
    net_.ICQServerViaHTTP = "127.0.0.1";
    net_.ICQPortViaHTTP = gw_.port();
    net_.ICQGatewayHost = gateway_;
    net_.ICQServer = "login.example";
    net_.ICQPort = 5190;
    events_.Watch(net_);
  }
  // A released socket frees itself while the loop runs, not inside CloseSockets. Waiting for the
  // live count to reach zero keeps one from outliving the loop and the peer, which are destroyed
  // after this.
  void TearDown() override {
    net_.CloseSockets();
    EXPECT_TRUE(RunLoopUntil(loop_, [] { return TCustomSocket::LiveCount() == 0; }))
        << "a released socket did not free itself";
  }
  // Counts requests for one path from the start of the peer's life. It asks for at least n because
  // polls may go on arriving while the loop runs.
  bool WaitRequests(std::string_view path, size_t n) {
    return RunLoopUntil(loop_, [&] { return gw_.Requests(path).size() >= n; });
  }
  // Matches a whole log entry, and one that is already there ends the wait at once. Tests that
  // repeat a scenario clear the log first for this reason.
  bool WaitFor(const std::string& entry) {
    return RunLoopUntil(loop_, [&] { return events_.Has(entry); });
  }
  // Connects and waits for the login POST and the first monitor request.
  void StartSession() {
    net_.Connect();
    ASSERT_TRUE(WaitRequests("/data", 1));
    ASSERT_TRUE(WaitRequests("/monitor", 1));
  }
  void Send(const Bytes& frame) { net_.SendPacket(frame.data(), uint32_t(frame.size())); }
  std::string Url(const std::string& rest) { return "http://" + gateway_ + rest; }
  // Also true for type 2 entries, which are only warnings, so a session that passes this check
  // raised neither failures nor warnings.
  bool HasError() const {
    for (const std::string& e : events_.log) {
      if (e.rfind("error", 0) == 0 || e == "connect error") return true;
    }
    return false;
  }

  // The order of these members matters: the constructor needs the peer's port, and net_ holds a
  // pointer to loop_, so both must be built before net_ and destroyed after it.
  GatewayPeer gw_;
  std::string gateway_;
  platform::TMainLoop loop_;
  TICQNet net_;
  NetEvents events_;
};

TEST_F(GatewayTest, HelloLoginPostAndFramesBothWays) {
  StartSession();
  const std::vector<GatewayRequest> all = gw_.Requests();
  ASSERT_GE(all.size(), 3u);
  // The whole header is compared, so the order and case of its lines count too. The request line
  // carries the absolute URL, the form an HTTP proxy expects.
  EXPECT_EQ(all[0].header, "GET http://" + gateway_ +
                               "/hello HTTP/1.0\r\n"
                               "user-agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n"
                               "cache-control: no-store, no-cache\r\nhost: " +
                               gateway_ + "\r\nconnection: close\r\npragma: no-cache\r\n\r\n");
  // The first POST tells the gateway where to connect, as post number 1.
  const GatewayRequest login = gw_.Requests("/data")[0];
  EXPECT_EQ(login.Url(), Url("/data?sid=" + kSid + "&seq=1"));
  // The body is a 14-byte packet header and 17 bytes of data: 2 for the name's length, 13 for
  // "login.example" and 2 for the port, which makes 31.
  EXPECT_NE(login.header.find("content-length: 31\r\n"), std::string::npos);
  EXPECT_EQ(Bytes(Text(login.body)),
            GatewayPacket(3, BE(13, 2) + Text("login.example") + BE(5190, 2)));
  EXPECT_EQ(gw_.Requests("/monitor")[0].Url(), Url("/monitor?sid=" + kSid));

  // Frames from the server, then a new poll at once.
  const Bytes second = Flap(2, Text("more"), 2);
  // Two gateway packets in one response body: both frames must be delivered, in order, before the
  // next poll.
  gw_.PushMonitorBody(Data(ServerHello()) + Data(second));
  ASSERT_TRUE(RunLoopUntil(loop_, [&] { return events_.frames.size() == 2; }));
  EXPECT_EQ(events_.frames[0], ServerHello());
  EXPECT_EQ(events_.frames[1], second);
  ASSERT_TRUE(WaitRequests("/monitor", 2));

  // A frame to the server goes out as post number 2.
  const Bytes mine = Flap(1, BE(1, 4), 7);
  // Numbers run over all POSTs of the session. The login took 1, so this frame's POST must be 2,
  // while monitor requests carry no number.
  Send(mine);
  ASSERT_TRUE(WaitRequests("/data", 2));
  const GatewayRequest post = gw_.Requests("/data")[1];
  EXPECT_EQ(post.Url(), Url("/data?sid=" + kSid + "&seq=2"));
  EXPECT_EQ(Bytes(Text(post.body)), Data(mine));
  EXPECT_TRUE(events_.Has(TraceOut(mine)));
  EXPECT_EQ(events_.host, "login.example");

  // Every POST's answer carried a close packet in its body: never read, so the session
  // goes on, with a fresh post socket.
  ASSERT_TRUE(RunLoopUntil(loop_, [&] { return gw_.finished() >= 3; }));
  // An error that should not come can only be ruled out after the loop has had time to deliver it.
  RunLoopFor(loop_, 50);
  EXPECT_FALSE(HasError()) << ::testing::PrintToString(events_.log);
  EXPECT_NE(net_.PostSocket(), nullptr);
  EXPECT_NE(net_.MonitorSocket(), nullptr);
}

TEST_F(GatewayTest, PollsAnsweredEmptyAtOnceAreSpacedOutAndReportedOnce) {
  StartSession();
  // Twenty answers are queued up front, so the peer can reply to each poll at once and only the
  // client's own waits set the pace.
  for (int i = 0; i < 20; ++i) gw_.PushMonitorBody({});
  // Without a floor these come back by the hundred a second; with it, after 1 s, then 2 s.
  RunLoopFor(loop_, 1500);
  const size_t polls = gw_.Requests("/monitor").size();
  // The poll from StartSession is included. The next one follows after about 1 s and the one after
  // that only at about 3 s, beyond the 1.5 s window, so two are expected and a third is slack.
  EXPECT_GE(polls, 2u);
  EXPECT_LE(polls, 3u) << "empty polls are not spaced out";
  size_t warnings = 0;
  for (const std::string& e : events_.log) warnings += e.rfind("error 2: The gateway answers", 0) == 0;
  EXPECT_EQ(warnings, 1u) << ::testing::PrintToString(events_.log);
}

TEST_F(GatewayTest, FramesQueuedWhileAPostIsInFlightGoOutBehindOneHeader) {
  StartSession();
  gw_.HoldPosts();
  const Bytes a = Flap(2, Text("a"), 1);
  const Bytes b = Flap(2, Bytes(300, 'b'), 2);
  const Bytes c = Flap(2, Text("c"), 3);
  Send(a);
  // The POST with a must have reached the peer before b and c are sent, or they could travel in
  // the same body as a.
  ASSERT_TRUE(WaitRequests("/data", 2));
  Send(b);
  Send(c);
  RunLoopFor(loop_, 50);
  EXPECT_EQ(gw_.Requests("/data").size(), 2u);  // b and c wait for the next post socket
  gw_.ReleasePosts();
  ASSERT_TRUE(WaitRequests("/data", 3));
  const std::vector<GatewayRequest> posts = gw_.Requests("/data");
  EXPECT_EQ(Bytes(Text(posts[1].body)), Data(a));
  // One packet header covers both frames, and they use up one number: seq 3, with no POST numbered
  // 4 needed for c.
  EXPECT_EQ(Bytes(Text(posts[2].body)), Data(b + c));
  EXPECT_EQ(posts[2].Url(), Url("/data?sid=" + kSid + "&seq=3"));
}

TEST_F(GatewayTest, AFrameQueuedWhileTheLoginPostIsInFlightIsNotLost) {
  // The login POST's connection has carried its one request: the frame waits for the next.
  gw_.HoldPosts();
  // StartSession is not used, because it also waits for the first monitor request and here the
  // login POST is still unanswered.
  net_.Connect();
  ASSERT_TRUE(WaitRequests("/data", 1));
  const Bytes frame = Flap(1, BE(1, 4), 1);
  Send(frame);
  RunLoopFor(loop_, 50);
  gw_.ReleasePosts();
  ASSERT_TRUE(WaitRequests("/data", 2));
  const GatewayRequest post = gw_.Requests("/data")[1];
  EXPECT_EQ(post.Url(), Url("/data?sid=" + kSid + "&seq=2"));
  EXPECT_EQ(Bytes(Text(post.body)), Data(frame));
}

TEST_F(GatewayTest, MonitorBodiesEmptyOrBrokenKeepTheSessionPolling) {
  StartSession();
  // Empty at once: nothing delivered, the next poll follows after a wait, said once.
  gw_.PushMonitorBody({});
  ASSERT_TRUE(WaitRequests("/monitor", 2));
  RunLoopFor(loop_, 30);
  ASSERT_EQ(events_.log.size(), 1u) << ::testing::PrintToString(events_.log);
  // The counts below are exact, so the warning about the empty answer must not be among them.
  events_.log.clear();

  // A packet length of 11 ends the body after the frame before it, with a warning; the poll
  // is renewed and the session goes on.
  const Bytes first = Flap(2, Text("first"), 1);
  // This packet is well formed but sits behind the broken one. Once a length is wrong the start of
  // the next packet is unknown, so it must not be delivered.
  const Bytes lost = Flap(2, Text("lost"), 2);
  // After its 2-byte length a packet header has 12 more bytes: 2 + 2 + 4 + 4. A length of 11 is
  // one short of that, so it cannot cover even the header.
  const Bytes bad = BE(11, 2) + BE(0x0443, 2) + BE(5, 2) + BE(0, 4) + BE(1, 4);
  gw_.PushMonitorBody(Data(first) + bad + Data(lost));
  ASSERT_TRUE(WaitRequests("/monitor", 3));
  ASSERT_EQ(events_.frames.size(), 1u);
  EXPECT_EQ(events_.frames[0], first);
  // The good frame leaves its trace and its delivery, and the warning comes third. Only the
  // warning's start is compared, since a reason follows it.
  ASSERT_EQ(events_.log.size(), 3u) << ::testing::PrintToString(events_.log);
  EXPECT_EQ(events_.log[2].rfind("error 2: Gateway response not read to its end: ", 0), 0u)
      << events_.log[2];
  const Bytes next = Flap(2, Text("next"), 3);
  gw_.PushMonitorBody(Data(next));
  ASSERT_TRUE(RunLoopUntil(loop_, [&] { return events_.frames.size() == 2; }));
  EXPECT_EQ(events_.frames[1], next);
}

TEST_F(GatewayTest, AClosePacketEndsTheSession) {
  StartSession();
  // The second hello is there to show that reading stops at the packet of type 7, even within one
  // body.
  gw_.PushMonitorBody(Data(ServerHello()) + GatewayPacket(7, {}) + Data(ServerHello()));
  ASSERT_TRUE(WaitFor("connect error"));
  RunLoopFor(loop_, 50);
  EXPECT_EQ(events_.frames.size(), 1u);  // nothing after the close packet
  EXPECT_EQ(events_.log,
            (Log{"trace in " + velmora_test::Describe(ServerHello()),
                 velmora_test::PktEntry(ServerHello()), kGatewayFailed, "connect error"}));
  EXPECT_EQ(net_.MonitorSocket(), nullptr);
  EXPECT_EQ(net_.PostSocket(), nullptr);
  // The session's end also stops the polling: the count stays at the one request from
  // StartSession.
  EXPECT_EQ(gw_.Requests("/monitor").size(), 1u);
}

TEST_F(GatewayTest, AFailingSocketReleasesTheOther) {
  struct Row {
    const char* name;
    bool post_fails;
    // Sent as it stands. An empty text means the connection ends with no response at all.
    std::string response;
    std::string error;
    // True where the socket itself reported the error, as with a bad status or an oversized
    // response. A connection that just closes ends the whole session, and then neither socket is
    // left.
    bool failed_socket_stays;
  };
  // The oversized row sends a header but no body, so the announced length of 70000 must be enough
  // to raise the error.
  const std::vector<Row> rows = {
      {"the post socket: a status other than 200 OK", true,
       "HTTP/1.0 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n",
       "error 0: " + GetErrorText(LANG_EN, TErrorText::HttpInvalidStatus) + "502 Bad Gateway",
       true},
      {"the monitor socket: a response larger than the reader's buffer", false,
       "HTTP/1.0 200 OK\r\nContent-Length: 70000\r\n\r\n",
       "error 0: " + GetErrorText(LANG_EN, TErrorText::HttpBufferOverflow), true},
      // A request dropped before its response ends the gateway session, not just the one
      // socket, and says so.
      {"the post socket: closed before its response", true, "", kGatewayFailed, false},
      {"the monitor socket: closed before its response", false, "", kGatewayFailed, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    events_.log.clear();
    // A new peer for each row keeps one row's scripted answer from being served to the next.
    GatewayPeer gw;
    net_.ProxyPort = gw.port();
    net_.ICQGatewayHost = "127.0.0.1:" + std::to_string(gw.port());
    if (row.post_fails) {
      gw.SetDataResponse(row.response);
    } else {
      gw.PushMonitorResponse(row.response);
    }
    net_.Connect();
    ASSERT_TRUE(WaitFor("connect error"));
    RunLoopFor(loop_, 30);
    // Releasing the other socket must add nothing: one error and one connect error is the whole
    // log.
    EXPECT_EQ(events_.log, (Log{row.error, "connect error"}));
    // The socket that reported an error stays until the next Connect; the other one is gone.
    EXPECT_EQ(net_.MonitorSocket() != nullptr, row.failed_socket_stays && !row.post_fails);
    EXPECT_EQ(net_.PostSocket() != nullptr, row.failed_socket_stays && row.post_fails);
    // The socket kept for the failed row is released before this row's peer goes out of scope.
    net_.CloseSockets();
  }
}

TEST_F(GatewayTest, AHelloReplyWithoutASessionEndsTheStart) {
  struct Row {
    const char* name;
    Bytes body;
    Log log;
  };
  const uint32_t sid[4] = {1, 2, 3, 4};
  // An empty body gives only the failure, while an unusable host is first explained by a warning.
  // The line break in that host would split the header of any later request that named it.
  const std::vector<Row> rows = {
      {"empty", {}, {kGatewayFailed, "connect error"}},
      {"a host that is no host name",
       GatewayHello(sid, "evil\r\nX: 1", 80),
       {"error 2: Gateway response not read to its end: the gateway's hello reply names no "
        "valid host",
        kGatewayFailed, "connect error"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    events_.log.clear();
    gw_.SetHelloBody(row.body);
    net_.Connect();
    ASSERT_TRUE(WaitFor("connect error"));
    RunLoopFor(loop_, 30);
    EXPECT_EQ(events_.log, row.log);
    EXPECT_EQ(net_.MonitorSocket(), nullptr);
  }
  // The peer is shared by both rows, so one check at the end shows that neither start got past the
  // hello.
  EXPECT_TRUE(gw_.Requests("/data").empty());
  EXPECT_TRUE(gw_.Requests("/monitor").empty());
}

TEST_F(GatewayTest, ProxyCredentialsGoToTheProxyButNoLogShowsThem) {
  net_.ProxyAuth = true;
  net_.ProxyUserID = "bot";
  net_.ProxyPass = "secret";
  std::vector<std::string> shown;
  // Collects the request texts offered for display, which must differ from the bytes the peer
  // receives in just the credentials.
  net_.OnGatewayRequest = [&](void*, const std::string& request) { shown.push_back(request); };
  StartSession();
  gw_.PushMonitorBody(Data(ServerHello()));
  ASSERT_TRUE(RunLoopUntil(loop_, [&] { return !events_.frames.empty(); }));
  Send(Flap(1, BE(1, 4), 1));
  ASSERT_TRUE(WaitRequests("/data", 2));
  // The Basic scheme sends user and password in Base64, so the shown texts are searched for the
  // encoded form as well as the plain password.
  const std::string basic = "Proxy-Authorization: Basic Ym90OnNlY3JldA==\r\n";
  for (const GatewayRequest& r : gw_.Requests()) {
    EXPECT_NE(r.header.find(basic), std::string::npos) << r.header;
  }
  // The hello, the login POST, the first poll and the POST with the frame make four; a further
  // poll may add to them.
  ASSERT_GE(shown.size(), 4u);
  for (const std::string& s : shown) {
    EXPECT_EQ(s.find("secret"), std::string::npos);
    EXPECT_EQ(s.find("Ym90OnNlY3JldA"), std::string::npos);
    EXPECT_NE(s.find("Proxy-Authorization: Basic *****\r\n"), std::string::npos) << s;
  }
  for (const std::string& e : events_.log) {
    EXPECT_EQ(e.find("secret"), std::string::npos) << e;
  }
}

}  // namespace
