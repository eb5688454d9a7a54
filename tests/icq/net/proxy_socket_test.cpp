// The proxy sockets on their threads against scripted loopback proxies: the handshake bytes
// cross a real connection, replies arrive split, and the owner sees the tunnel's data.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "icq/net/http_socket.h"
#include "icq/net/https_socket.h"
#include "icq/net/socks4_socket.h"
#include "icq/net/socks5_socket.h"
#include "platform/clock.h"
#include "tests/icq/net/socket_events.h"
#include "tests/support/loopback_peer.h"

namespace {

using velmora_test::LoopbackPeer;
using velmora_test::PeerConnection;
using velmora_test::RunLoopUntil;
using velmora_test::SocketEvents;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// The log without the queue-drained reports, which come whenever a request went out.
std::vector<std::string> OwnerEvents(const SocketEvents& events) {
  std::vector<std::string> out;
  for (const auto& e : events.log) {
    if (e != "data sent") out.push_back(e);
  }
  return out;
}

// What the scripted proxy read, handed to the test thread.
class Seen {
 public:
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    parts_.push_back(s);
  }
  // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return parts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> parts_;
};

// Reads an HTTP request up to its empty line.
std::string ReadHeader(PeerConnection& c) {
  std::string got;
  // The size is tested first because got.size() - 4 would wrap around for a shorter string.
  while (got.size() < 4 || got.compare(got.size() - 4, 4, "\r\n\r\n") != 0) {
    std::string one = c.Read(1);
    // An empty read ends the loop, and the caller gets the partial header, which then fails its
    // comparison.
    if (one.empty()) break;
    got += one;
  }
  return got;
}

class ProxySocketTest : public ::testing::Test {
 protected:
  // Creates the socket, hands it to socket_ and returns a borrowed pointer. That pointer is good
  // until the next Make or TearDown, as both reset socket_. Host and Port name the scripted proxy,
  // DestHost and DestPort the server behind it.
  template <typename T>
  T* Make(uint16_t proxy_port) {
    T* s = new T(&loop_);
    socket_.reset(s);
    s->Host = "127.0.0.1";
    s->Port = proxy_port;
    s->DestHost = "server.example";
    s->DestPort = 5190;
    events_.Watch(*s);
    return s;
  }
  void TearDown() override {
    socket_.reset();
    // Dropping the pointer need not destroy the socket at once, so the loop runs until none is
    // left, while the loop and the recorder still exist.
    EXPECT_TRUE(RunLoopUntil(loop_, [] { return TCustomSocket::LiveCount() == 0; }));
  }
  bool Wait(const std::function<bool()>& done) { return RunLoopUntil(loop_, done); }

  platform::TMainLoop loop_;
  TSocketPtr<TEventSocket> socket_;
  SocketEvents events_;
};

TEST_F(ProxySocketTest, Socks4aWithASplitReplyAndDataBehindIt) {
  Seen seen;
  LoopbackPeer proxy([&](PeerConnection& c) {
    // The 4a request is 9 fixed bytes, then the 14 letters of "server.example" and a zero, 15 in
    // all.
    seen.Add(c.Read(9));
    seen.Add(c.Read(15));
    c.Send(Bytes({0, 0x5A, 0}));
    // The pause gives the first three bytes time to arrive on their own. The other five then come
    // together with the first data.
    platform::SleepMs(30);
    c.Send(Bytes({0, 0, 0, 0, 0}) + "from server");
    seen.Add(c.Read(5));
    c.Close();
  });
  auto* s = Make<TSOCKS4Socket>(proxy.port());
  s->RemoteResolve = true;
  s->Open();
  ASSERT_TRUE(Wait([&] { return events_.received == "from server"; }));
  EXPECT_EQ(OwnerEvents(events_), (std::vector<std::string>{"connect", "receive 11"}));
  s->SendText("hello");
  // The script records "hello" before it closes, so once the disconnect is seen, all three entries
  // are in place.
  ASSERT_TRUE(Wait([&] { return events_.Has("disconnect"); }));
  EXPECT_EQ(seen.Get(), (std::vector<std::string>{Bytes({4, 1, 0x14, 0x46, 0, 0, 0, 1, 0}),
                                                  std::string("server.example") + '\0', "hello"}));
}

TEST_F(ProxySocketTest, Socks4ResolvesTheDestinationOnTheSocketThread) {
  struct Case {
    const char* dest;
    std::string address;
  };
  for (const Case& c : {Case{"127.0.0.1", Bytes({127, 0, 0, 1})},
                        Case{"no-such-host.invalid", Bytes({255, 255, 255, 255})}}) {
    SCOPED_TRACE(c.dest);
    // Starts the second round with an empty log; otherwise the wait below would find the "connect
    // error" of the first.
    events_ = SocketEvents();
    Seen seen;
    LoopbackPeer proxy([&](PeerConnection& conn) {
      seen.Add(conn.Read(9));
      conn.Send(Bytes({0, 0x5B, 0, 0, 0, 0, 0, 0}));
      conn.WaitClosed();
    });
    auto* s = Make<TSOCKS4Socket>(proxy.port());
    s->DestHost = c.dest;
    s->Open();
    ASSERT_TRUE(Wait([&] { return events_.Has("connect error"); }));
    EXPECT_EQ(seen.Get(), (std::vector<std::string>{Bytes({4, 1, 0x14, 0x46}) + c.address + '\0'}));
    EXPECT_EQ(s->ErrorMsg, "SOCKS4 server cannot connect to remote server");
  }
}

TEST_F(ProxySocketTest, Socks5WithUserAndPassword) {
  Seen seen;
  LoopbackPeer proxy([&](PeerConnection& c) {
    seen.Add(c.Read(3));
    c.Send(Bytes({5, 2}));
    // Three bytes for the version and the two lengths, then "bob" and "secret": 12. The connect
    // request is 7 bytes around the 14-letter host name.
    seen.Add(c.Read(3 + 3 + 6));
    c.Send(Bytes({1, 0}));
    seen.Add(c.Read(7 + 14));
    // Nine of the ten reply bytes. The last port byte arrives later with "welcome" right behind
    // it, so the socket must wait for it and then deliver exactly 7 bytes.
    c.Send(Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x30}));
    platform::SleepMs(20);
    c.Send(Bytes({0x39}) + "welcome");
    seen.Add(c.Read(4));
    c.Close();
  });
  auto* s = Make<TSOCKS5Socket>(proxy.port());
  s->UseAuth = true;
  s->AuthUser = "bob";
  s->AuthPassword = "secret";
  s->RemoteResolve = true;
  s->Open();
  ASSERT_TRUE(Wait([&] { return events_.received == "welcome"; }));
  s->SendText("ping");
  ASSERT_TRUE(Wait([&] { return events_.Has("disconnect"); }));
  EXPECT_EQ(OwnerEvents(events_), (std::vector<std::string>{"connect", "receive 7", "disconnect"}));
  EXPECT_EQ(seen.Get(),
            (std::vector<std::string>{
                Bytes({5, 1, 2}), Bytes({1, 3}) + "bob" + '\6' + "secret",
                Bytes({5, 1, 0, 3, 14}) + "server.example" + Bytes({0x14, 0x46}), "ping"}));
}

TEST_F(ProxySocketTest, HttpsTunnel) {
  Seen seen;
  LoopbackPeer proxy([&](PeerConnection& c) {
    seen.Add(ReadHeader(c));
    // "hello" travels in the same send as the header, so the socket has to split them at the empty
    // line.
    c.Send("HTTP/1.0 200 Connection established\r\nProxy-agent: test\r\n\r\nhello");
    seen.Add(c.Read(3));
    c.Close();
  });
  auto* s = Make<THTTPSSocket>(proxy.port());
  s->RemoteResolve = true;
  s->Open();
  ASSERT_TRUE(Wait([&] { return events_.received == "hello"; }));
  s->SendText("abc");
  ASSERT_TRUE(Wait([&] { return events_.Has("disconnect"); }));
  EXPECT_EQ(seen.Get(),
            (std::vector<std::string>{"CONNECT server.example:5190 HTTP/1.0\r\n"
                                      "User-Agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n\r\n",
                                      "abc"}));
}

TEST_F(ProxySocketTest, HttpResponseBodyInSeveralChunks) {
  Seen seen;
  LoopbackPeer proxy([&](PeerConnection& c) {
    seen.Add(ReadHeader(c));
    // The empty line is still missing here and comes with the first three body bytes. The nine
    // bytes must reach the owner as one receive, however they are cut.
    c.Send("HTTP/1.0 200 OK\r\nContent-Length: 9\r\n");
    platform::SleepMs(20);
    c.Send("\r\nabc");
    platform::SleepMs(20);
    c.Send("def");
    platform::SleepMs(20);
    c.Send("ghi");
    c.WaitClosed();
  });
  auto* s = Make<THTTPSocket>(proxy.port());
  // Replaces the handler from Watch, so it logs the connect itself. The request is sent from
  // inside the handler, which the socket must allow.
  s->_OnConnect = [&](void*) {
    events_.log.push_back("connect");
    s->SendText("GET http://gw/hello HTTP/1.0\r\n\r\n");
  };
  s->Open();
  ASSERT_TRUE(Wait([&] { return events_.receives == 1; }));
  EXPECT_EQ(events_.received, "abcdefghi");
  EXPECT_EQ(seen.Get(), (std::vector<std::string>{"GET http://gw/hello HTTP/1.0\r\n\r\n"}));
  // Keeps the loop running a little longer, so that a second delivery of the body would be
  // noticed.
  velmora_test::RunLoopFor(loop_, 30);
  EXPECT_EQ(events_.receives, 1);
}

}  // namespace
