/*
 * Tests the direct mode of TICQNet in two layers. The first feeds bytes straight into
 * HandleFlapStream and compares the recorded events chunk by chunk, so every split of the stream
 * can be set exactly. The second connects to loopback peers that run on their own threads, while
 * the test drives the main loop until an expected event arrives and then a little longer to catch
 * surplus ones. Both compare whole logs, so the order of events and the absence of others are
 * checked together.
 */
#include "icq/net/icq_net.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <algorithm>
#include <chrono>
#include <future>

#include <stdexcept>
#include <string>
#include <vector>

#include "icq/lang/error_texts.h"
#include "tests/icq/net/icq_net_events.h"
#include "tests/support/loopback_peer.h"

namespace {

using velmora_test::BE;
using velmora_test::Bytes;
using velmora_test::Slice;
using velmora_test::Text;
using velmora_test::operator+;
using velmora_test::Flap;
using velmora_test::FlapEcho;
using velmora_test::LoopbackPeer;
using velmora_test::NetEvents;
using velmora_test::PeerConnection;
using velmora_test::PktEntry;
using velmora_test::ReadFlap;
using velmora_test::RunLoopFor;
using velmora_test::RunLoopUntil;
using velmora_test::ServerHello;
using velmora_test::TraceIn;
using velmora_test::TraceOut;
using Log = std::vector<std::string>;

const std::string kTooLong = "error 4: " + GetErrorText(LANG_EN, TErrorText::PacketTooLong);
const std::string kMalformed = "error 4: " + GetErrorText(LANG_EN, TErrorText::MalformedPacket);

// The log a delivered frame leaves: its trace, then the frame itself.
Log Delivered(const Bytes& frame) {
  return {TraceIn(frame), PktEntry(frame)};
}
// Joins expected logs in the order the events should come. The left side is taken by value and
// extended, so the operands stay unchanged.
Log operator+(Log a, const Log& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Hands bytes over as if a socket had read them. Events are raised before this returns, which lets
// the tests check the log right after each call.
void Feed(TICQNet& net, const Bytes& chunk) {
  net.HandleFlapStream(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
}

// ---- Reassembly, fed bytes without a socket ----

struct Chunk {
  Bytes bytes;
  // Only this chunk's own events, as the log is cleared before each chunk. An empty list says that
  // the bytes must be held back in silence.
  Log expected;  // the events this chunk raises
};
struct ReassemblyCase {
  const char* name;
  std::vector<Chunk> chunks;
};

std::vector<ReassemblyCase> ReassemblyCases() {
  const Bytes a = Flap(2, Text("hello"), 0x0102);
  // 300 data bytes need both bytes of the length field (0x012C), so reading just one of them would
  // give a wrong length.
  const Bytes b = Flap(2, Bytes(300, 'b'), 0x0103);
  const Bytes c = Flap(5, Text("x"), 0xFFFF);
  const Bytes empty4 = Flap(4, Bytes{}, 7);
  const Bytes max = Flap(2, Bytes(8192, '\x5A'), 9);
  // The header claims 8193 bytes but none follow, so the error can only come from the length field
  // itself, one above the accepted 8192.
  const Bytes too_long_head = Flap(2, Bytes{}, 9, 0x2A, 8193);
  // Ten bytes in all: 6 of header and 4 of data. A cut at 9 leaves the frame one byte short, and
  // the wrong marker must go unreported until that byte comes.
  const Bytes bad_marker = Flap(2, Text("abcd"), 3, 0x2B);
  const size_t half = b.size() / 2;
  // The length field is at offsets 4 and 5 of the 6-byte header, so a cut at 5 splits it in two.
  // The rows that end with a chunk of a and no events show that after an error even good frames
  // are ignored.
  return {
      {"one frame in one chunk", {{a, Delivered(a)}}},
      {"three frames in one chunk", {{a + b + c, Delivered(a) + Delivered(b) + Delivered(c)}}},
      {"a frame and a half, then the other half",
       {{a + Slice(b, 0, half), Delivered(a)}, {Slice(b, half) + c, Delivered(b) + Delivered(c)}}},
      {"header split inside the length field", {{Slice(a, 0, 5), {}}, {Slice(a, 5), Delivered(a)}}},
      {"an empty chunk changes nothing",
       {{Slice(a, 0, 3), {}}, {Bytes{}, {}}, {Slice(a, 3), Delivered(a)}}},
      {"zero-length frame delivered at its sixth byte",
       {{Slice(empty4, 0, 5), {}}, {Slice(empty4, 5), Delivered(empty4)}}},
      {"zero-length frames back to back",
       {{empty4 + empty4 + a, Delivered(empty4) + Delivered(empty4) + Delivered(a)}}},
      {"8192 data bytes are accepted", {{max + a, Delivered(max) + Delivered(a)}}},
      {"8193 data bytes: error at the header, the rest dropped",
       {{too_long_head + a, {kTooLong}}, {a, {}}}},
      {"marker 0x2B: error only once the frame is whole, the rest dropped",
       {{Slice(bad_marker, 0, 9), {}}, {Slice(bad_marker, 9) + a, {kMalformed}}, {a, {}}}},
      {"marker checked on whole frames only, also for zero length",
       {{Flap(4, Bytes{}, 1, 0x00), {kMalformed}}}},
  };
}

TEST(FlapReassembly, DeliversFramesAndRejectsBadOnesAsTheBytesCome) {
  for (const ReassemblyCase& row : ReassemblyCases()) {
    SCOPED_TRACE(row.name);
    platform::TMainLoop loop;
    // Each row needs its own object, because a row that ends in an error leaves the stream
    // refusing further bytes.
    TICQNet net(&loop);
    net.ICQServer = "login.example";
    net.ICQPort = 5190;
    NetEvents events;
    events.Watch(net);
    for (size_t i = 0; i < row.chunks.size(); ++i) {
      SCOPED_TRACE("chunk " + std::to_string(i));
      events.log.clear();
      Feed(net, row.chunks[i].bytes);
      EXPECT_EQ(events.log, row.chunks[i].expected);
    }
    // Host and port are recorded from the trace, and a rejected frame raises none, so rows without
    // a delivered frame have nothing to compare.
    if (!events.frames.empty()) {
      EXPECT_EQ(events.host, "login.example");
      EXPECT_EQ(events.port, 5190);
    }
  }
}

TEST(FlapReassembly, SplitByteByByteDeliversEachFrameAtItsLastByte) {
  const Bytes frames = Flap(2, Text("abc"), 1) + Flap(4, Bytes{}, 2) + Flap(2, Bytes(8192, 'q'), 3);
  // The last byte of each frame, counted from 1: 6 + 3 = 9, then 9 + 6 = 15 for the frame without
  // data, then the end of the stream.
  const size_t ends[] = {9, 15, frames.size()};
  TICQNet net;
  NetEvents events;
  events.Watch(net);
  size_t delivered = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    Feed(net, Slice(frames, i, 1));
    size_t due = 0;
    // Counts the frames that should be complete by now. At i = 8 nine bytes have been fed, so the
    // first is due; at i = 14 the second is.
    for (size_t end : ends) due += (i + 1 >= end);
    ASSERT_EQ(events.frames.size(), due) << "after byte " << i;
    if (due > delivered) delivered = due;
  }
  EXPECT_EQ(events.frames[0], Flap(2, Text("abc"), 1));
  EXPECT_EQ(events.frames[1], Flap(4, Bytes{}, 2));
  EXPECT_EQ(events.frames[2], Flap(2, Bytes(8192, 'q'), 3));
}

TEST(FlapReassembly, EveryChunkingOfAStreamGivesTheSameFrames) {
  const Bytes stream = Flap(1, BE(1, 4), 1) + Flap(2, Bytes(1000, 'z'), 2) + Flap(4, Bytes{}, 3) +
                       Flap(2, Text("tail"), 4);
  // The stream is 10 + 1006 + 6 + 10 = 1032 bytes. Steps of 5, 6 and 7 lie around the header size,
  // and 1010 ends six bytes before the end of the second frame.
  for (size_t step : {1u, 2u, 5u, 6u, 7u, 999u, 1010u}) {
    SCOPED_TRACE("chunks of " + std::to_string(step));
    TICQNet net;
    NetEvents events;
    events.Watch(net);
    for (size_t pos = 0; pos < stream.size(); pos += step) Feed(net, Slice(stream, pos, step));
    ASSERT_EQ(events.frames.size(), 4u);
    Bytes joined;
    // The recorder rebuilds every header from the parsed fields, so equality with the stream
    // covers marker, channel, sequence and length as well as the data.
    for (const Bytes& f : events.frames) joined = joined + f;
    EXPECT_EQ(joined, stream);
  }
}

TEST(FlapReassembly, ErrorTextsFollowErrorLanguage) {
  TICQNet net;
  net.ErrorLanguage = LANG_RU;
  NetEvents events;
  events.Watch(net);
  Feed(net, Flap(2, Bytes{}, 1, 0x2A, 9000));
  EXPECT_EQ(events.log, Log{"error 4: " + GetErrorText(LANG_RU, TErrorText::PacketTooLong)});
  // If both languages had the same text, the check above would pass even with ErrorLanguage
  // ignored.
  EXPECT_NE(GetErrorText(LANG_RU, TErrorText::PacketTooLong),
            GetErrorText(LANG_EN, TErrorText::PacketTooLong));
}

TEST(FlapReassembly, AHandlerThatEndsTheConnectionDropsTheRestOfTheChunk) {
  const Bytes a = Flap(2, Text("a"), 1);
  const Bytes b = Flap(2, Text("b"), 2);
  for (bool in_trace : {false, true}) {
    SCOPED_TRACE(in_trace ? "closed from the trace" : "closed from the frame handler");
    TICQNet net;
    NetEvents events;
    events.Watch(net);
    // The recorder's handlers are kept and called from the replacements, so the log stays complete
    // while the test adds its own step.
    auto handle = net.OnHandlePkt;
    auto trace = net.OnPktParse;
    bool closed = false;
    if (in_trace) {
      net.OnPktParse = [&](void* s, const std::string& h, uint16_t p, const uint8_t* buf,
                           uint32_t len, bool in) {
        trace(s, h, p, buf, len, in);
        // Only the first event ends the connection. Without the flag, feeding b later would close
        // it again and b would not leave the expected log.
        if (!closed) net.CloseSockets();
        closed = true;
      };
    } else {
      net.OnHandlePkt = [&](void* s, const TFlapHdr& f, const uint8_t* d) {
        handle(s, f, d);
        // Unlike CloseSockets, Disconnect tells the owner, which is why this case expects one more
        // entry than the other.
        if (!closed) net.Disconnect();
        closed = true;
      };
    }
    Feed(net, a + b);
    // Closing from the trace comes before the frame is handed over, so not even a itself is
    // delivered. In neither case may b, already in the same chunk, be seen.
    EXPECT_EQ(events.log, in_trace ? Log{TraceIn(a)} : Delivered(a) + Log{"disconnect"});
    // The connection's state is clean for the bytes that come next.
    events.log.clear();
    Feed(net, b);
    EXPECT_EQ(events.log, Delivered(b));
  }
}

// ---- Through a real socket to a loopback peer ----

class ICQNetTest : public ::testing::Test {
 protected:
  ICQNetTest() : net_(&loop_) {
    net_.ICQServer = "127.0.0.1";
    events_.Watch(net_);
  }
  void TearDown() override {
    net_.CloseSockets();
    // Released sockets need the loop to free themselves, so it must run until none is left, before
    // loop_ is destroyed.
    EXPECT_TRUE(RunLoopUntil(loop_, [] { return TCustomSocket::LiveCount() == 0; }))
        << "a released socket did not free itself";
  }
  void ConnectTo(uint16_t port) {
    net_.ICQPort = port;
    net_.Connect();
  }
  bool WaitFor(const std::string& entry) {
    return RunLoopUntil(loop_, [&] { return events_.Has(entry); });
  }
  bool WaitFrames(size_t n) {
    return RunLoopUntil(loop_, [&] { return events_.frames.size() >= n; });
  }
  void Send(const Bytes& frame) { net_.SendPacket(frame.data(), uint32_t(frame.size())); }

  // net_ keeps a pointer to this loop, so the loop has to be declared first: it is then built
  // before net_ and destroyed after it.
  platform::TMainLoop loop_;
  TICQNet net_;
  NetEvents events_;
};

TEST_F(ICQNetTest, SendPacketWithoutAConnectionDoesNothing) {
  // The frame is dropped outright: it is not even traced, and it creates no socket.
  Send(Flap(1, Text("abc"), 1));
  EXPECT_EQ(net_.MonitorSocket(), nullptr);
  RunLoopFor(loop_, 50);
  EXPECT_TRUE(events_.log.empty());
}

TEST_F(ICQNetTest, ExchangesFramesWithTracesBothWays) {
  LoopbackPeer peer(FlapEcho);
  ConnectTo(peer.port());
  // The socket exists as soon as Connect returns, before the connection is up.
  ASSERT_NE(net_.MonitorSocket(), nullptr);
  ASSERT_TRUE(WaitFrames(1));
  const Bytes one = Flap(2, Text("first"), 10);
  const Bytes two = Flap(2, Bytes(5000, 'x'), 11);
  Send(one);
  Send(two);
  ASSERT_TRUE(WaitFrames(3));
  RunLoopFor(loop_, 30);
  // Both sends happen without the loop running in between, so their traces come before any echo
  // can be delivered.
  EXPECT_EQ(events_.log, (Delivered(ServerHello()) + Log{TraceOut(one), TraceOut(two)} +
                          Delivered(one) + Delivered(two)));
  EXPECT_EQ(events_.host, "127.0.0.1");
  EXPECT_EQ(events_.port, peer.port());
}

// A server that stops reading: past the queue's bound frames are refused, the owner hears
// one warning, and the connection stays up.
TEST_F(ICQNetTest, AFullSendQueueIsOneWarningAndTheConnectionStays) {
  std::promise<void> stop;
  // Keeps the peer's connection open without reading from it. The ten-second limit lets the peer
  // finish even if the test stops early.
  std::shared_future<void> stopped = stop.get_future().share();
  LoopbackPeer peer([&](PeerConnection& c) {
    c.SetReceiveBuffer(4096);
    c.Send(ServerHello());
    stopped.wait_for(std::chrono::seconds(10));
  });
  // This is the 32768 named in the warning. The loop below offers 2000 frames of 1006 bytes, about
  // two million bytes, so the queue must overflow.
  net_.SendQueueLimit = 32 * 1024;
  ConnectTo(peer.port());
  ASSERT_TRUE(WaitFrames(1));
  int bound = 4096;
  // With small buffers on both sides the system takes few bytes itself, and the rest soon piles up
  // in the connection's own queue.
  setsockopt(net_.MonitorSocket()->SocketHandle(), SOL_SOCKET, SO_SNDBUF, &bound, sizeof bound);
  // Tracing is turned off so that thousands of outgoing frames do not fill the log.
  net_.OnPktParse = nullptr;
  const Bytes frame = Flap(2, Bytes(1000, 'x'), 1);
  for (int i = 0; i < 2000; ++i) {
    Send(frame);
    // A short run of the loop now and then lets events be delivered while the sending goes on.
    if (i % 100 == 0) RunLoopFor(loop_, 1);
  }
  RunLoopFor(loop_, 20);
  const auto warnings = std::count_if(events_.log.begin(), events_.log.end(), [](const auto& e) {
    return e.rfind("error 2: Send queue full (32768 bytes)", 0) == 0;
  });
  EXPECT_GE(warnings, 1);
  // Not once per refused frame; the peer's first window may take a few bursts before the
  // queue stays full.
  EXPECT_LT(warnings, 20);
  EXPECT_FALSE(events_.Has("connect error"));
  EXPECT_FALSE(events_.Has("disconnect"));
  EXPECT_NE(net_.MonitorSocket(), nullptr);
  stop.set_value();
}

TEST_F(ICQNetTest, DisconnectRaisesOnDisconnectOnceAndClosesTheStream) {
  // Written on the peer's thread and read on the test's, hence atomic.
  std::atomic<bool> peer_saw_close{false};
  LoopbackPeer peer([&](PeerConnection& c) {
    c.Send(ServerHello());
    peer_saw_close = c.WaitClosed();
  });
  ConnectTo(peer.port());
  ASSERT_TRUE(WaitFrames(1));
  net_.Disconnect();
  EXPECT_EQ(net_.MonitorSocket(), nullptr);
  // Checked without running the loop: the event is raised inside Disconnect, not queued for later.
  EXPECT_EQ(events_.log, Delivered(ServerHello()) + Log{"disconnect"});
  ASSERT_TRUE(RunLoopUntil(loop_, [&] { return peer_saw_close.load(); }));
  RunLoopFor(loop_, 50);
  // Trace, frame and disconnect make three. The stream's actual end must not be reported as a
  // second disconnect.
  EXPECT_EQ(events_.log.size(), 3u);
}

TEST_F(ICQNetTest, CloseSocketsAndDestructionRaiseNothing) {
  std::atomic<int> closes{0};
  LoopbackPeer peer([&](PeerConnection& c) {
    c.Send(ServerHello());
    if (c.WaitClosed()) ++closes;
  });
  ConnectTo(peer.port());
  ASSERT_TRUE(WaitFrames(1));
  net_.CloseSockets();
  // The second call finds no socket and must do nothing.
  net_.CloseSockets();  // nothing left to release
  {
    TICQNet other(&loop_);
    other.ICQServer = "127.0.0.1";
    other.ICQPort = peer.port();
    NetEvents other_events;
    other_events.Watch(other);
    other.Connect();
    ASSERT_TRUE(RunLoopUntil(loop_, [&] { return !other_events.frames.empty(); }));
    other_events.log.clear();
  }  // destroyed while connected
  // Two closes are expected, one from CloseSockets and one from the destruction of the other
  // object, so both really ended their streams.
  ASSERT_TRUE(RunLoopUntil(loop_, [&] { return closes.load() == 2; }));
  RunLoopFor(loop_, 50);
  EXPECT_EQ(events_.log, Delivered(ServerHello()));
}

TEST_F(ICQNetTest, PeerCloseOrResetIsADisconnect) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    events_.log.clear();
    events_.frames.clear();
    LoopbackPeer peer([&](PeerConnection& c) {
      c.Send(ServerHello());
      c.Read(1, 100);  // let the hello be read before the connection ends
      // An orderly close and a reset must look the same to the owner: one disconnect and no error
      // text.
      reset ? c.Reset() : c.Close();
    });
    ConnectTo(peer.port());
    ASSERT_TRUE(WaitFor("disconnect"));
    RunLoopFor(loop_, 30);
    EXPECT_EQ(events_.log, Delivered(ServerHello()) + Log{"disconnect"});
  }
}

TEST_F(ICQNetTest, ConnectFailuresAndTheirTexts) {
  struct Row {
    const char* name;
    std::string host;
    uint16_t port;
    TICQLangType language;
    Log expected;
    std::string failure;  // what the system said of the connect
  };
  // Nothing listens on this port, so the system refuses the connect at once.
  const uint16_t refused = velmora_test::UnusedLoopbackPort();
  // ConnectFailure holds the system's own words and is filled only when a connect was tried. It
  // stays empty for a host that could not be resolved, even though the row before it set it.
  const std::vector<Row> rows = {
      {"refused",
       "127.0.0.1",
       refused,
       LANG_EN,
       {"error 0: Could not connect (Connection refused)", "connect error"},
       "Connection refused"},
      {"unresolvable",
       "255.255.255.255",
       5190,
       LANG_EN,
       {"error 0: Could not resolve host", "connect error"},
       ""},
      {"unresolvable, in Russian",
       "255.255.255.255",
       5190,
       LANG_RU,
       {"error 0: " + GetErrorText(LANG_RU, TErrorText::ResolveFailed), "connect error"},
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    events_.log.clear();
    net_.ICQServer = row.host;
    net_.ErrorLanguage = row.language;
    // The same object is used for every row, so this Connect must first release the socket that
    // failed in the row before.
    ConnectTo(row.port);
    ASSERT_TRUE(WaitFor("connect error"));
    RunLoopFor(loop_, 30);
    EXPECT_EQ(events_.log, row.expected);
    EXPECT_EQ(net_.ConnectFailure, row.failure);
    // The socket that failed stays until the next Connect or CloseSockets releases it.
    EXPECT_NE(net_.MonitorSocket(), nullptr);
  }
}

TEST_F(ICQNetTest, FrameErrorsFromTheServerCloseTheConnection) {
  struct Row {
    const char* name;
    Bytes bad;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"8193 data bytes", Flap(2, Bytes(8193, 'x'), 1, 0x2A), kTooLong},
      {"marker 0x2B", Flap(2, Text("abc"), 1, 0x2B), kMalformed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    events_.log.clear();
    events_.frames.clear();
    std::atomic<bool> closed{false};
    LoopbackPeer peer([&](PeerConnection& c) {
      // A good frame before the bad one and another after it: the first must be delivered, the
      // last must not.
      c.Send(ServerHello() + row.bad + Flap(2, Text("after"), 2));
      closed = c.WaitClosed();
    });
    ConnectTo(peer.port());
    ASSERT_TRUE(WaitFor(row.error));
    // By the time the error is in the log the connection has already let go of its socket.
    EXPECT_EQ(net_.MonitorSocket(), nullptr);
    ASSERT_TRUE(RunLoopUntil(loop_, [&] { return closed.load(); }));
    RunLoopFor(loop_, 30);
    // The error stands alone. Closing after a bad frame adds neither a disconnect nor a connect
    // error.
    EXPECT_EQ(events_.log, Delivered(ServerHello()) + Log{row.error});
  }
}

TEST_F(ICQNetTest, ReconnectFromInsideAFrameHandlerStartsCleanOnTheNewServer) {
  // The login server's reply sends the client on to another server at once.
  LoopbackPeer bos(FlapEcho);
  const Bytes reply = Flap(4, Text("go on"), 2);
  LoopbackPeer login([&](PeerConnection& c) {
    // The reply and the start of a frame that must not leak into the next connection.
    c.Send(ServerHello() + reply + Slice(Flap(2, Text("stale"), 3), 0, 4));
    c.WaitClosed();
  });
  auto record = net_.OnHandlePkt;
  net_.OnHandlePkt = [&](void* s, const TFlapHdr& f, const uint8_t* d) {
    record(s, f, d);
    // The new server greets on channel 1, so its hello does not start another connection.
    if (f.Channel == 4) {
      net_.ICQPort = bos.port();
      // Called while a chunk from the old connection is still being handled. The rest of that
      // chunk must be dropped, not read as data from the new server.
      net_.Connect();
    }
  };
  ConnectTo(login.port());
  ASSERT_TRUE(WaitFrames(3));
  RunLoopFor(loop_, 30);
  // If the four stale bytes were kept, the new hello's first bytes would be taken for the rest of
  // that header and no clean second hello would appear.
  EXPECT_EQ(events_.log, Delivered(ServerHello()) + Delivered(reply) + Delivered(ServerHello()));
  const Bytes echo = Flap(2, Text("bos"), 4);
  Send(echo);
  ASSERT_TRUE(WaitFrames(4));
  EXPECT_EQ(events_.frames.back(), echo);
}

TEST_F(ICQNetTest, AnErrorHandlerThatReconnectsKeepsItsNewConnection) {
  // An owner that answers a broken stream by connecting again, from inside OnError.
  LoopbackPeer bos(FlapEcho);
  LoopbackPeer broken([&](PeerConnection& c) {
    c.Send(ServerHello() + Flap(2, Text("abc"), 1, 0x2B));
    c.WaitClosed();
  });
  auto record = net_.OnError;
  net_.OnError = [&](void* s, TErrorType type, const std::string& text) {
    record(s, type, text);
    net_.ICQPort = bos.port();
    // This replaces the connection in the middle of its own error handling. The cleanup that goes
    // with the error may then touch only the old socket, not the one made here.
    net_.Connect();
  };
  ConnectTo(broken.port());
  ASSERT_TRUE(WaitFor(kMalformed));
  // A new socket is there although the error had ended the old one.
  EXPECT_NE(net_.MonitorSocket(), nullptr);
  ASSERT_TRUE(WaitFrames(2));
  const Bytes echo = Flap(2, Text("still here"), 4);
  Send(echo);
  ASSERT_TRUE(WaitFrames(3));
  // No disconnect or connect error may appear between the two hellos, and the final echo proves
  // that the new connection works both ways.
  EXPECT_EQ(events_.log, Delivered(ServerHello()) + Log{kMalformed} + Delivered(ServerHello()) +
                             Log{TraceOut(echo)} + Delivered(echo));
}

TEST_F(ICQNetTest, AHandlerExceptionEndsTheThreadAndIsReportedOnTheMainThread) {
  LoopbackPeer peer([&](PeerConnection& c) {
    c.Send(ServerHello());
    c.WaitClosed();
  });
  // Replaces the recorder's handler instead of wrapping it, so the log holds the trace but no
  // entry for the frame.
  net_.OnHandlePkt = [](void*, const TFlapHdr&, const uint8_t*) {
    throw std::runtime_error("handler failed");
  };
  ConnectTo(peer.port());
  ASSERT_TRUE(WaitFor("disconnect"));
  RunLoopFor(loop_, 30);
  // The exception does not leave the loop: its text is reported first, then the connection ends as
  // a disconnect. The recorder itself checks that both arrive on the main thread.
  EXPECT_EQ(events_.log,
            (Log{TraceIn(ServerHello()), "thread exception: handler failed", "disconnect"}));
}

TEST_F(ICQNetTest, FramesQueuedBeforeTheConnectionIsUpGoOutInOrder) {
  std::vector<Bytes> got;
  // Guards got, which the peer's thread fills while the test's thread reads its size.
  std::mutex got_mutex;
  LoopbackPeer peer([&](PeerConnection& c) {
    for (int i = 0; i < 3; ++i) {
      Bytes f = ReadFlap(c);
      std::lock_guard<std::mutex> lock(got_mutex);
      got.push_back(f);
    }
    c.WaitClosed();
  });
  ConnectTo(peer.port());
  const Bytes frames[] = {Flap(2, Text("1"), 1), Flap(2, Bytes(3000, '2'), 2), Flap(2, Bytes{}, 3)};
  // The loop has not run since Connect, so these frames are sent without waiting for the
  // connection and have to be kept until it is up.
  for (const Bytes& f : frames) Send(f);
  ASSERT_TRUE(RunLoopUntil(loop_, [&] {
    std::lock_guard<std::mutex> lock(got_mutex);
    return got.size() == 3;
  }));
  std::lock_guard<std::mutex> lock(got_mutex);
  // ReadFlap returns an empty frame on time-out or at the end of the stream, so a lost frame fails
  // here, as does a wrong order.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i], frames[i]);
}

TEST_F(ICQNetTest, UnknownProxyTypeMakesNoConnection) {
  // With a value the connection does not know, Connect creates no socket and stays silent: not
  // even a connect error is raised.
  net_.ProxyType = static_cast<TProxyType>(9);
  ConnectTo(5190);
  EXPECT_EQ(net_.MonitorSocket(), nullptr);
  RunLoopFor(loop_, 30);
  EXPECT_TRUE(events_.log.empty());
}

}  // namespace
