/*
 * Drives an in-memory connection through opening, receiving, sending and closing, and compares
 * what it raises with the text log kept by NetEvents. The fixture hooks the connection to that log
 * and also records the kind of each OnCall report, so a test can check separately what the
 * connection was asked to do and what its handlers were told. Bytes go in through Feed, and frames
 * that went out are read from Sent.
 */
#include "icq/net/memory_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "icq/lang/error_texts.h"
#include "tests/icq/net/icq_net_events.h"

namespace {

using velmora_test::Bytes;
using velmora_test::Slice;
using velmora_test::operator+;
using velmora_test::Flap;
using velmora_test::NetEvents;
using velmora_test::PktEntry;
using velmora_test::Text;
using velmora_test::TraceIn;
using velmora_test::TraceOut;
using Log = std::vector<std::string>;
using Kind = TMemoryConnection::TCallKind;

struct MemoryConnectionTest : ::testing::Test {
  TMemoryConnection net;
  NetEvents events;
  std::vector<Kind> calls;

  void SetUp() override {
    events.Watch(net);
    net.OnCall = [this](const TMemoryConnection&, const TMemoryConnection::TCall& call) {
      calls.push_back(call.Kind);
    };
    net.ICQServer = "bos.example";
    net.ICQPort = 5191;
  }
};

TEST_F(MemoryConnectionTest, ReceivedBytesGoThroughTheFrameReassembly) {
  net.Connect();
  const Bytes a = Flap(2, Text("hello"), 7);
  const Bytes b = Flap(1, Bytes{}, 8);
  const Bytes both = a + b;
  // Split in the middle of the first header: nothing until the frame is whole.
  EXPECT_TRUE(net.Feed(Slice(both, 0, 3)));
  EXPECT_TRUE(events.log.empty());
  // The rest completes the first frame and holds the whole second one, so this single Feed raises
  // both, each traced before its packet event.
  EXPECT_TRUE(net.Feed(Slice(both, 3)));
  EXPECT_EQ(events.log, (Log{TraceIn(a), PktEntry(a), TraceIn(b), PktEntry(b)}));
  EXPECT_EQ(events.host, "bos.example");
  EXPECT_EQ(events.port, 5191);
}

TEST_F(MemoryConnectionTest, AFrameErrorClosesTheConnectionAsOnASocket) {
  net.Connect();
  // Drops the entry for Connect, so the check below sees only what the frame error causes.
  calls.clear();
  // The announced length is one above the limit while the body is empty, so the header alone has
  // to raise the error. Feed still returns true, as the connection was open when the bytes came.
  EXPECT_TRUE(net.Feed(Flap(2, Bytes{}, 1, 0x2A, TMemoryConnection::kMaxFlapData + 1)));
  // The error is the whole log: closing for it adds no "disconnect".
  EXPECT_EQ(events.log, (Log{"error 4: " + GetErrorText(LANG_EN, TErrorText::PacketTooLong)}));
  EXPECT_EQ(calls, (std::vector<Kind>{Kind::CloseSockets}));
  EXPECT_FALSE(net.IsOpen());
  // A closed connection receives nothing more.
  EXPECT_FALSE(net.Feed(Flap(2, Text("x"), 2)));
  EXPECT_EQ(events.log.size(), 1u);
  // A new connection frames afresh.
  net.Connect();
  const Bytes c = Flap(2, Text("ok"), 3);
  EXPECT_TRUE(net.Feed(c));
  EXPECT_EQ(events.log.back(), PktEntry(c));
}

TEST_F(MemoryConnectionTest, FramesGoOutOnlyWhileOpen) {
  const Bytes early = Flap(2, Text("early"), 1);
  net.SendPacket(early.data(), static_cast<uint32_t>(early.size()));
  net.Connect();
  const Bytes frame = Flap(2, Text("frame"), 2);
  net.SendPacket(frame.data(), static_cast<uint32_t>(frame.size()));
  net.Disconnect();
  net.SendPacket(early.data(), static_cast<uint32_t>(early.size()));
  EXPECT_EQ(net.Connects, (std::vector<std::string>{"bos.example:5191"}));
  EXPECT_EQ(net.Sent, std::vector<Bytes>{frame});
  EXPECT_EQ(events.log, (Log{TraceOut(frame), "disconnect"}));
  // Calls are reported even while closed, so three Send entries stand against the one frame in
  // Sent.
  EXPECT_EQ(calls, (std::vector<Kind>{Kind::Send, Kind::Connect, Kind::Send, Kind::Disconnect,
                                      Kind::Send}));
}

TEST_F(MemoryConnectionTest, EachEndRaisesWhatASocketConnectionRaises) {
  struct Case {
    const char* name;
    void (*end)(TMemoryConnection&);
    Log expected;
  };
  const std::vector<Case> cases = {
      {"peer closes", [](TMemoryConnection& n) { n.PeerCloses(); }, {"disconnect"}},
      {"connect fails",
       [](TMemoryConnection& n) { n.ConnectFails(); },
       {"error 0: Could not connect", "connect error"}},
      {"socket error",
       [](TMemoryConnection& n) { n.SocketError(ERR_SOCKET, "no route"); },
       {"error 0: no route", "connect error"}},
      {"thread exception",
       [](TMemoryConnection& n) { n.ThreadException("boom"); },
       {"thread exception: boom", "disconnect"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one connection, so each starts with an empty log and a new Connect.
    events.log.clear();
    net.Connect();
    c.end(net);
    EXPECT_EQ(events.log, c.expected);
    EXPECT_FALSE(net.IsOpen());
  }
}

}  // namespace
