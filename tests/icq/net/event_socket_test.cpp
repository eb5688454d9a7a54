#include "icq/net/event_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "icq/lang/error_texts.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "tests/icq/net/socket_events.h"
#include "tests/support/loopback_peer.h"

namespace {

using velmora_test::LoopbackPeer;
using velmora_test::PeerConnection;
using velmora_test::RunLoopFor;
using velmora_test::RunLoopUntil;
using velmora_test::SocketEvents;

// What a peer handler saw, for the test thread to read once the handler is done.
struct PeerLog {
  std::mutex mutex;
  std::vector<std::string> reads;
  void Add(std::string s) {
    std::lock_guard<std::mutex> lock(mutex);
    reads.push_back(std::move(s));
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(mutex);
    return reads;
  }
};

class EventSocketTest : public ::testing::Test {
 protected:
  // A socket to the peer's port, without proxy, its events recorded.
  TEventSocket* Make(uint16_t port, bool ready = true) {
    socket_.reset(new TEventSocket(&loop_));
    socket_->Host = "127.0.0.1";
    socket_->Port = port;
    socket_->Ready = ready;
    events_.Watch(*socket_);
    return socket_.get();
  }

  void TearDown() override {
    socket_.reset();  // Discard
    EXPECT_TRUE(RunLoopUntil(loop_, [] { return TCustomSocket::LiveCount() == 0; }))
        << "a discarded socket did not free itself";
  }

  bool Wait(const std::function<bool()>& done) { return RunLoopUntil(loop_, done); }
  bool WaitFor(const std::string& entry) {
    return Wait([&] { return events_.Has(entry); });
  }

  platform::TMainLoop loop_;
  TSocketPtr<TEventSocket> socket_;
  SocketEvents events_;
};

TEST_F(EventSocketTest, ConnectsSendsReceivesAndSeesThePeerClose) {
  PeerLog peer_log;
  LoopbackPeer peer([&](PeerConnection& c) {
    peer_log.Add(c.Read(5));
    c.Send("abc");
    peer_log.Add(c.Read(3));
    c.Close();
  });
  TEventSocket* s = Make(peer.port());
  s->Open();
  EXPECT_TRUE(s->Active());
  ASSERT_TRUE(WaitFor("data sent"));
  // Connected, then the queue found empty once.
  EXPECT_EQ(events_.log, (std::vector<std::string>{"connect", "data sent"}));
  EXPECT_TRUE(s->Connected());
  EXPECT_NE(s->SocketHandle(), -1);
  EXPECT_EQ(s->Address(), 0x0100007Fu);

  s->SendText("hello");
  ASSERT_TRUE(WaitFor("receive 3"));
  EXPECT_EQ(events_.received, "abc");
  s->SendText("xyz");
  ASSERT_TRUE(WaitFor("disconnect"));
  EXPECT_EQ(peer_log.Get(), (std::vector<std::string>{"hello", "xyz"}));
  // Each send was reported once its bytes were out; the peer's close ends it all.
  EXPECT_EQ(events_.log.back(), "disconnect");
  int sent = 0;
  for (const auto& e : events_.log) sent += e == "data sent";
  EXPECT_EQ(sent, 3);
  EXPECT_FALSE(s->Active());
  EXPECT_EQ(s->SocketHandle(), -1);
  EXPECT_TRUE(s->Connected());  // stays set
}

TEST_F(EventSocketTest, DataQueuedBeforeOpenGoesOutInOrderWithNothingLost) {
  std::string got;
  std::atomic<bool> done{false};
  LoopbackPeer peer([&](PeerConnection& c) {
    c.WaitClosed(&got);
    done = true;
  });
  TEventSocket* s = Make(peer.port());
  std::string big(70000, 'b');
  big[0] = 'B';
  big.back() = 'E';
  s->SendText("first");
  s->SendData(nullptr, 0);  // nothing
  s->SendText("second");
  s->SendText(big);  // more than one chunk holds: nothing of it is lost
  EXPECT_EQ(s->SendQueue().ChunkCount(), 4u);
  EXPECT_EQ(s->SendQueue().TotalSize(), 5 + 6 + 70000);
  // Nothing is written before Open; then every mark is passed, at a moment after Open.
  const uint64_t second = 5 + 6;
  uint64_t at = 0;
  EXPECT_EQ(s->SendMark(), 5u + 6 + 70000);
  EXPECT_TRUE(s->WrittenBy(0, at));
  EXPECT_FALSE(s->WrittenBy(second, at));
  const uint64_t opened = platform::TickCountMs();
  s->Open();
  ASSERT_TRUE(WaitFor("data sent"));
  EXPECT_TRUE(s->WrittenBy(s->SendMark(), at));
  EXPECT_GE(at, opened);
  EXPECT_LE(at, platform::TickCountMs());
  s->Close();
  ASSERT_TRUE(Wait([&] { return done.load(); }));
  EXPECT_EQ(got, "firstsecond" + big);
  EXPECT_EQ(events_.log, (std::vector<std::string>{"connect", "data sent"}));
}

// Threads queue numbered records while the socket thread drains; the peer must get every
// record once, each thread's in its order. Without the queue's lock on both sides records are
// lost or torn, in any build.
TEST_F(EventSocketTest, SendsFromManyThreadsArriveOnceAndInEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kRecords = 2000;
  auto record = [](int t, int i) { return std::to_string(t) + ":" + std::to_string(i) + ";"; };
  size_t total = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRecords; ++i) total += record(t, i).size();
  }
  std::string got;
  std::atomic<bool> done{false};
  LoopbackPeer peer([&](PeerConnection& c) {
    got = c.Read(total);
    done = true;
  });
  TEventSocket* s = Make(peer.port());
  s->Open();
  ASSERT_TRUE(WaitFor("data sent"));
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i) s->SendText(record(t, i));
    });
  }
  EXPECT_TRUE(Wait([&] { return done.load(); }));
  for (auto& p : producers) p.join();

  std::vector<int> next(kThreads, 0);
  size_t from = 0;
  for (size_t semi; (semi = got.find(';', from)) != std::string::npos; from = semi + 1) {
    const std::string one = got.substr(from, semi + 1 - from);
    const int t = std::atoi(one.c_str());
    ASSERT_TRUE(t >= 0 && t < kThreads && one == record(t, next[t]))
        << "record \"" << one << "\" at byte " << from;
    ++next[t];
  }
  EXPECT_EQ(from, got.size());
  EXPECT_EQ(got.size(), total);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kRecords) << "thread " << t;
}

// Frames of sizes from 1 to 2000 bytes, numbered in their bytes, so a lost, doubled,
// torn or reordered piece shows where it is.
std::string NumberedFrame(int i) {
  std::string frame(static_cast<size_t>(i * 7 % 2000 + 1), static_cast<char>('a' + i % 26));
  const std::string number = std::to_string(i) + ";";
  frame.replace(0, std::min(frame.size(), number.size()), number.substr(0, frame.size()));
  return frame;
}

// Small kernel buffers on our side too, so a write meets a full window soon.
void SetSendBuffer(TEventSocket& s, int bytes) {
  setsockopt(s.SocketHandle(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

// A reader with a tiny window that takes small pieces: the socket thread's writes stop short
// and block, while the main thread appends behind the batch it is writing from.
TEST_F(EventSocketTest, ASlowReaderGetsEveryByteOnceInOrder) {
  constexpr int kFrames = 400;
  std::string expected;
  for (int i = 0; i < kFrames; ++i) expected += NumberedFrame(i);
  std::string got;
  std::atomic<bool> done{false};
  LoopbackPeer peer([&](PeerConnection& c) {
    c.SetReceiveBuffer(16384);
    for (;;) {
      std::string piece = c.Read(std::min<size_t>(3001, expected.size() - got.size()));
      if (piece.empty()) break;
      got += piece;
      if (got.size() == expected.size()) break;
    }
    done = true;
  });
  TEventSocket* s = Make(peer.port());
  for (int i = 0; i < kFrames / 3; ++i) s->SendText(NumberedFrame(i));
  s->Open();
  ASSERT_TRUE(WaitFor("connect"));
  SetSendBuffer(*s, 16384);
  for (int i = kFrames / 3; i < kFrames; ++i) {
    s->SendText(NumberedFrame(i));
    if (i % 20 == 0) RunLoopFor(loop_, 1);
  }
  ASSERT_TRUE(Wait([&] { return done.load(); })) << got.size() << " of " << expected.size();
  ASSERT_EQ(got.size(), expected.size());
  const auto diff = std::mismatch(got.begin(), got.end(), expected.begin());
  EXPECT_TRUE(diff.first == got.end())
      << "first wrong byte at " << (diff.first - got.begin()) << ": \""
      << got.substr(static_cast<size_t>(diff.first - got.begin()), 20) << "\"";
  EXPECT_TRUE(WaitFor("data sent"));
}

// The queue's bound: past it SendData refuses whole frames and the owner hears of it once;
// the connection stays up, and once the queue has drained frames go again and a new
// overflow is reported again.
TEST_F(EventSocketTest, AFullQueueRefusesFramesWithOneWarningAndWorksAfterItDrains) {
  std::promise<void> go;  // the peer does not read until the test lets it
  std::shared_future<void> read_now = go.get_future().share();
  std::string got;
  std::atomic<bool> done{false};
  std::atomic<size_t> expect_total{0};
  LoopbackPeer peer([&](PeerConnection& c) {
    c.SetReceiveBuffer(4096);
    read_now.wait_for(std::chrono::seconds(10));
    while (got.size() < expect_total.load()) {
      std::string piece = c.ReadSome();
      if (piece.empty()) break;
      got += piece;
    }
    done = true;
  });
  TEventSocket* s = Make(peer.port());
  s->SendQueueLimit = 64 * 1024;
  s->Open();
  ASSERT_TRUE(WaitFor("data sent"));
  SetSendBuffer(*s, 4096);  // what the kernel holds stays well below the bound
  const std::string frame(1000, 'f');
  std::string accepted;
  auto warnings = [&] {
    return std::count(events_.log.begin(), events_.log.end(),
                      "error 2: Send queue full (65536 bytes): data refused until it drains");
  };
  // Far more than the kernel's buffers and the bound hold together. The kernel may still
  // take what the peer's first window allowed while the queue fills; once it is full and
  // the queue with it, nothing drains and every refusal after the first goes unreported.
  int refused = 0;
  for (int i = 0; i < 1000; ++i) {
    if (s->SendText(frame)) accepted += frame;
    {
      std::lock_guard<TNetBuffer> lock(s->SendQueue());
      ASSERT_LE(s->SendQueue().QueuedBytes(), s->SendQueueLimit);
    }
    if (i % 100 == 0) RunLoopFor(loop_, 1);
  }
  RunLoopFor(loop_, 50);
  EXPECT_GE(warnings(), 1);
  events_.log.clear();
  for (int i = 0; i < 2000; ++i) {
    if (s->SendText(frame)) {
      accepted += frame;
    } else {
      ++refused;
    }
  }
  EXPECT_GT(refused, 1900);
  EXPECT_LE(warnings(), 1) << "one warning for " << refused << " refusals";
  EXPECT_FALSE(events_.Has("disconnect"));
  EXPECT_TRUE(s->Active());

  const std::string after = "after the drain";
  expect_total = accepted.size() + after.size();
  go.set_value();
  events_.log.clear();
  ASSERT_TRUE(WaitFor("data sent"));
  s->SendText(after);
  ASSERT_TRUE(Wait([&] { return done.load(); }));
  EXPECT_EQ(got, accepted + after);
  EXPECT_EQ(warnings(), 0);
}

// A socket whose thread is woken once more after each data-sent report, with nothing new
// queued: the wake-up a send leaves behind when it lands while a drain is running.
class TStrayWakeSocket : public TEventSocket {
 public:
  using TEventSocket::TEventSocket;
  int wakes = 0;

 protected:
  void DoDataSent() override {
    TEventSocket::DoDataSent();
    ++wakes;
    WakeThread();
  }
};

// "data sent" comes once for each drain that empties the queue: a wake-up with nothing new
// queued reports nothing, while a send made during the report is reported again.
TEST_F(EventSocketTest, DataSentComesOncePerDrainWhateverWakesTheThread) {
  std::string got;
  std::atomic<bool> done{false};
  LoopbackPeer peer([&](PeerConnection& c) {
    c.WaitClosed(&got);
    done = true;
  });
  auto* s = new TStrayWakeSocket(&loop_);
  socket_.reset(s);
  s->Host = "127.0.0.1";
  s->Port = peer.port();
  s->Ready = true;
  events_.Watch(*s);
  s->Open();
  ASSERT_TRUE(WaitFor("data sent"));  // the look after connecting
  RunLoopFor(loop_, 50);
  EXPECT_EQ(events_.log, (std::vector<std::string>{"connect", "data sent"}));

  bool send_in_report = true;
  s->_OnDataSent = [&](void*) {
    events_.log.push_back("data sent");
    if (send_in_report) s->SendText("b");
    send_in_report = false;
  };
  s->SendText("a");
  ASSERT_TRUE(Wait([&] { return events_.log.size() == 4; }));
  RunLoopFor(loop_, 100);
  EXPECT_EQ(events_.log,
            (std::vector<std::string>{"connect", "data sent", "data sent", "data sent"}));
  EXPECT_EQ(s->wakes, 3);
  s->Close();
  ASSERT_TRUE(Wait([&] { return done.load(); }));
  EXPECT_EQ(got, "ab");
}

TEST_F(EventSocketTest, NotReadyRaisesNeitherConnectNorReceive) {
  LoopbackPeer peer([&](PeerConnection& c) {
    c.Send("ignored");
    c.WaitClosed();
  });
  TEventSocket* s = Make(peer.port(), /*ready=*/false);
  s->Open();
  ASSERT_TRUE(WaitFor("data sent"));
  RunLoopFor(loop_, 100);
  EXPECT_EQ(events_.log, (std::vector<std::string>{"data sent"}));
  EXPECT_TRUE(s->Connected());
}

TEST_F(EventSocketTest, OpenOnAnActiveSocketDoesNothing) {
  LoopbackPeer peer([&](PeerConnection& c) { c.WaitClosed(); });
  TEventSocket* s = Make(peer.port());
  s->Open();
  int handle = s->SocketHandle();
  s->Open();
  EXPECT_EQ(s->SocketHandle(), handle);
  ASSERT_TRUE(WaitFor("data sent"));
  RunLoopFor(loop_, 50);
  EXPECT_EQ(peer.accepted(), 1);
  EXPECT_EQ(events_.log, (std::vector<std::string>{"connect", "data sent"}));
}

TEST_F(EventSocketTest, PeerResetIsADisconnect) {
  LoopbackPeer peer([&](PeerConnection& c) {
    c.Read(4);
    c.Reset();
  });
  TEventSocket* s = Make(peer.port());
  s->Open();
  s->SendText("ping");
  ASSERT_TRUE(WaitFor("disconnect"));
  RunLoopFor(loop_, 50);
  EXPECT_EQ(events_.log.back(), "disconnect");
  for (const auto& e : events_.log) EXPECT_EQ(e.find("error"), std::string::npos) << e;
}

TEST_F(EventSocketTest, RefusedConnectionIsAConnectError) {
  TEventSocket* s = Make(velmora_test::UnusedLoopbackPort());
  s->Open();
  ASSERT_TRUE(WaitFor("connect error"));
  RunLoopFor(loop_, 50);
  EXPECT_EQ(events_.log, (std::vector<std::string>{"connect error"}));
  EXPECT_EQ(s->ErrorMsg, "Could not connect");
  EXPECT_FALSE(s->Active());
  EXPECT_FALSE(s->Connected());
}

TEST_F(EventSocketTest, UnresolvableHostIsAnErrorNotAConnectError) {
  for (const char* host : {"no-such-host.invalid", "255.255.255.255"}) {
    SCOPED_TRACE(host);
    events_.log.clear();
    TEventSocket* s = Make(5190);
    s->Host = host;
    s->Language = LANG_RU;
    s->Open();
    ASSERT_TRUE(Wait([&] { return !events_.log.empty(); }));
    EXPECT_EQ(events_.log, (std::vector<std::string>{
                               "error 0: " + GetErrorText(LANG_RU, TErrorText::ResolveFailed)}));
    EXPECT_FALSE(s->Active());
  }
}

TEST_F(EventSocketTest, CloseInsideAHandlerEndsTheThreadWithoutAnotherEvent) {
  struct Case {
    const char* name;
    const char* close_in;  // the event whose handler closes
  };
  for (const Case& c : {Case{"in connect", "connect"}, Case{"in receive", "receive 4"},
                        Case{"in data sent", "data sent"}}) {
    SCOPED_TRACE(c.name);
    events_ = SocketEvents();
    std::atomic<bool> peer_saw_close{false};
    LoopbackPeer peer([&](PeerConnection& conn) {
      conn.Send("data");
      if (conn.WaitClosed()) peer_saw_close = true;
    });
    TEventSocket* s = Make(peer.port());
    std::string close_in = c.close_in;
    auto record = s->_OnReceive;
    s->_OnConnect = [&, s](void*) {
      events_.log.push_back("connect");
      if (close_in == "connect") s->Close();
    };
    s->_OnReceive = [&, s](void* sender, const uint8_t* b, uint32_t n) {
      record(sender, b, n);
      if (close_in == "receive 4") s->Close();
    };
    s->_OnDataSent = [&, s](void*) {
      events_.log.push_back("data sent");
      if (close_in == "data sent") s->Close();
    };
    s->Open();
    ASSERT_TRUE(Wait([&] { return peer_saw_close.load(); }));
    RunLoopFor(loop_, 50);
    EXPECT_EQ(events_.log.back(), close_in);
    EXPECT_FALSE(s->Active());
    socket_.reset();
    EXPECT_TRUE(Wait([] { return TCustomSocket::LiveCount() == 0; }));
  }
}

TEST_F(EventSocketTest, DiscardInsideItsOwnHandlerFreesItWhenTheThreadEnds) {
  LoopbackPeer peer([&](PeerConnection& c) {
    c.Send("data");
    c.WaitClosed();
  });
  TEventSocket* s = Make(peer.port());
  s->_OnReceive = [&](void*, const uint8_t*, uint32_t) {
    events_.log.push_back("receive");
    socket_.reset();  // Discard from inside: no thread waits for itself
  };
  s->Open();
  ASSERT_TRUE(Wait([] { return TCustomSocket::LiveCount() == 0; }));
  EXPECT_EQ(events_.log.back(), "receive");
}

TEST_F(EventSocketTest, DiscardCancelsANotificationThatWaitsForTheMainThread) {
  LoopbackPeer peer([&](PeerConnection& c) { c.WaitClosed(); });
  TEventSocket* s = Make(peer.port());
  s->Open();
  // The socket thread now waits for the main thread to take its connect notification.
  EXPECT_TRUE(velmora_test::WaitForLoopCall(loop_));
  socket_.reset();
  EXPECT_TRUE(Wait([] { return TCustomSocket::LiveCount() == 0; }));
  EXPECT_TRUE(events_.log.empty());
}

TEST_F(EventSocketTest, AnExceptionInAHandlerEndsTheThreadAndIsReportedOnTheMainThread) {
  LoopbackPeer peer([&](PeerConnection& c) {
    c.Send("data");
    c.WaitClosed();
  });
  TEventSocket* s = Make(peer.port());
  std::thread::id main_thread = std::this_thread::get_id();
  s->_OnReceive = [](void*, const uint8_t*, uint32_t) { throw std::runtime_error("bad frame"); };
  s->OnThreadException = [&](void*, const std::string& text) {
    EXPECT_EQ(std::this_thread::get_id(), main_thread);
    events_.log.push_back("exception: " + text);
  };
  s->Open();
  ASSERT_TRUE(WaitFor("exception: bad frame"));
  RunLoopFor(loop_, 50);
  EXPECT_EQ(events_.log.back(), "exception: bad frame");
}

TEST_F(EventSocketTest, AttachedHandleConnectsAtOnce) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  TEventSocket* s = Make(0);
  s->Attach(fds[0]);
  EXPECT_FALSE(s->Outgoing());
  ASSERT_TRUE(WaitFor("connect"));
  ASSERT_EQ(write(fds[1], "hi", 2), 2);
  ASSERT_TRUE(WaitFor("receive 2"));
  EXPECT_EQ(events_.received, "hi");
  close(fds[1]);
  ASSERT_TRUE(WaitFor("disconnect"));
}

// A pipe is not a socket: receive and send fail with errors other than reset.
TEST_F(EventSocketTest, ReceiveAndSendFailuresAreErrors) {
  {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    TEventSocket* s = Make(0);
    s->Attach(p[0]);
    ASSERT_TRUE(WaitFor("connect"));
    ASSERT_EQ(write(p[1], "x", 1), 1);
    ASSERT_TRUE(WaitFor("error 0: Could not receive data"));
    close(p[1]);
  }
  events_ = SocketEvents();
  {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    TEventSocket* s = Make(0);
    s->Attach(p[1]);
    ASSERT_TRUE(WaitFor("data sent"));
    s->SendText("x");
    ASSERT_TRUE(WaitFor("error 0: Could not send data"));
    close(p[0]);
  }
}

// A listener whose queue is full: connects to it hang, unanswered.
class FullListener {
 public:
  FullListener() {
    uint32_t loopback = platform::ParseIPv4("127.0.0.1");
    listener_ = platform::CreateTcpSocket();
    platform::BindIPv4(listener_, loopback, 0);
    platform::ListenSocket(listener_, 0);
    port_ = platform::LocalPort(listener_);
    for (int i = 0; i < 8; ++i) {
      int fd = platform::CreateTcpSocket();
      fillers_.push_back(fd);
      platform::TWakeEvent wake;
      std::thread timer([&] {
        platform::SleepMs(100);
        wake.Signal();
      });
      bool connected = platform::ConnectIPv4(fd, loopback, port_, wake.fd(), [] { return true; });
      timer.join();
      if (!connected) break;  // this one hung: the queue is full
    }
  }
  ~FullListener() {
    for (int fd : fillers_) platform::CloseSocket(fd);
    platform::CloseSocket(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
};

TEST_F(EventSocketTest, DiscardDuringAHangingConnectEndsTheThreadAtOnce) {
  FullListener full;
  TEventSocket* s = Make(full.port());
  s->Open();
  RunLoopFor(loop_, 100);  // the thread is now inside its connect
  EXPECT_TRUE(events_.log.empty());
  socket_.reset();
  EXPECT_TRUE(RunLoopUntil(
      loop_, [] { return TCustomSocket::LiveCount() == 0; }, 1000));
  EXPECT_TRUE(events_.log.empty());
}

TEST(EventSocketShutdown, LoopShutdownReleasesASocketWaitingToNotify) {
  LoopbackPeer peer([&](PeerConnection& c) { c.WaitClosed(); });
  platform::TMainLoop loop;
  SocketEvents events;
  {
    TSocketPtr<TEventSocket> s(new TEventSocket(&loop));
    s->Host = "127.0.0.1";
    s->Port = peer.port();
    s->Ready = true;
    events.Watch(*s);
    s->Open();
    EXPECT_TRUE(velmora_test::WaitForLoopCall(loop));  // its connect notification now waits
    loop.Shutdown();
    // The thread was released and ends; giving the socket up then frees it.
  }
  for (int i = 0; i < 500 && TCustomSocket::LiveCount() != 0; ++i) platform::SleepMs(10);
  EXPECT_EQ(TCustomSocket::LiveCount(), 0);
  EXPECT_TRUE(events.log.empty());
}

}  // namespace
