// The client with its direct connection manager: a contact the server announces online
// connects to the client's listening port over a real loopback connection, and its messages
// arrive like any other, acknowledged over the same connection.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "icq/icq_client.h"
#include "icq/net/custom_socket.h"
#include "icq/works/peer_scramble.h"
#include "tests/icq/session_probe.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/peer_client.h"
#include "tests/support/server_frames.h"
#include "tests/support/wire_bytes.h"

namespace {

using namespace velmora_test;
using namespace server_frames;
using Probe = TICQClientSessionProbe;
using Lines = std::vector<std::string>;

constexpr uint32_t kContact = 5555;         // the UIN of Online()
constexpr uint32_t kContactCookie = 0xA1B2C3D4;  // DcInfo's cookie, as the contact sends it

class DirectConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Probe::Attach(c, w);
    c.UIN = 123456;
    c.OnMessageRecv = [this](void*, const std::string& msg, const std::string& uin) {
      w.events.push_back("OnMessageRecv " + msg + " from " + uin);
    };
    c.OnPktDirectParse = [this](void* sender, const uint8_t*, uint32_t len, bool in, uint32_t uin) {
      EXPECT_EQ(sender, &c);
      dumps.push_back((in ? "in " : "out ") + std::to_string(len) + " " + std::to_string(uin));
    };
  }
  void AnnounceContact() {
    w.FeedMain(Snac(0x03, 0x0B, Online({Tlv(0x000C, DcInfo(4)), Tlv(0x000A, Bytes{127, 0, 0, 1})})));
  }
  static TPeerInitFields ContactInit(uint32_t cookie = kContactCookie) {
    TPeerInitFields f;
    f.dest_uin = 123456;
    f.sender_uin = kContact;
    f.port = f.port2 = 5000;
    f.cookie = cookie;
    return f;
  }
  // The client's direct sockets end their threads after it; the loop must outlive them.
  void TearDown() override {
    client_.reset();
    EXPECT_TRUE(RunLoopUntil(w.Loop, [] { return TCustomSocket::LiveCount() == 0; }));
  }
  Lines Events() {
    Lines out;
    out.swap(w.events);
    return out;
  }

  Probe::Wire w;
  std::unique_ptr<TICQClient> client_ = std::make_unique<TICQClient>(w.Loop, w.Factory());
  TICQClient& c = *client_;
  Lines dumps;
};

TEST_F(DirectConnectionTest, AMessageFromAnAnnouncedContactIsRaisedAndAcknowledged) {
  Probe::LogIn(c, w);
  ASSERT_NE(c.DirectPort(), 0);
  AnnounceContact();
  Events();

  PeerClient peer(w.Loop, c.DirectPort());
  peer.Send(PeerInitPacket(ContactInit()));
  ASSERT_EQ(peer.ReadPacket(), PeerInitAck());
  ASSERT_EQ(peer.ReadPacket().size(), 50u);  // the client's own init
  peer.Send(PeerInitAck() + PeerInit2());
  ASSERT_EQ(peer.ReadPacket(), PeerInit2(true));

  const Bytes message = PeerPacket(0x07EE, 0x0001, 0x4321, LE(0, 2) + LE(1, 2) + ZTextLE("direct hi"));
  peer.Send(message);
  Bytes ack = peer.ReadPacket();
  EXPECT_EQ(Events(), Lines{"OnMessageRecv direct hi from 5555"});
  ASSERT_GT(ack.size(), 27u);
  EXPECT_EQ(ack.size(), 2u + (ack[0] | ack[1] << 8));
  ASSERT_TRUE(PeerUnscramble(ack.data() + 2, ack.size() - 2, 8));
  EXPECT_EQ(ack[2], 0x02);
  EXPECT_EQ(ack[7] | ack[8] << 8, 0x07DA);    // acknowledgement
  EXPECT_EQ(ack[11] | ack[12] << 8, 0x4321);  // of the message's sequence

  EXPECT_EQ(dumps, (Lines{"in 50 0", "out 6 0", "out 50 5555", "in 6 5555", "in 35 5555",
                          "out 35 5555", "in " + std::to_string(message.size()) + " 5555",
                          "out " + std::to_string(ack.size()) + " 5555"}));
}

// The server's word that the contact went offline ends what its announcement opened; the
// next announcement opens it again.
TEST_F(DirectConnectionTest, AContactGoneOfflineCannotConnectUntilAnnouncedAgain) {
  Probe::LogIn(c, w);
  AnnounceContact();
  w.FeedMain(Snac(0x03, 0x0C, UinText("5555") + BE(0, 2) + BE(0, 2)));
  Events();
  PeerClient gone(w.Loop, c.DirectPort());
  gone.Send(PeerInitPacket(ContactInit()));
  int packets = -1;
  EXPECT_TRUE(gone.WaitClosed(5000, &packets));
  EXPECT_EQ(packets, 0);
  EXPECT_EQ(Events(), Lines{});

  AnnounceContact();
  PeerClient back(w.Loop, c.DirectPort());
  back.Send(PeerInitPacket(ContactInit()));
  EXPECT_EQ(back.ReadPacket(), PeerInitAck());
  EXPECT_EQ(back.ReadPacket().size(), 50u);
}

TEST_F(DirectConnectionTest, ARefusedContactIsReportedThroughOnError) {
  Probe::LogIn(c, w);
  AnnounceContact();
  Events();
  PeerClient peer(w.Loop, c.DirectPort());
  peer.Send(PeerInitPacket(ContactInit(kContactCookie + 1)));
  EXPECT_TRUE(peer.WaitClosed());
  const std::string text = "Can not estabilish direct connection due to security issues.";
  EXPECT_EQ(Events(), Lines{"OnError 1 " + text});
  EXPECT_EQ(c.LastError(), text);
}

TEST_F(DirectConnectionTest, EachLoginMakesANewManagerAndDestructionEndsIt) {
  Probe::LogIn(c, w);
  AnnounceContact();
  const uint16_t first_port = c.DirectPort();
  PeerClient first(w.Loop, first_port);
  ASSERT_TRUE(first.connected());
  ASSERT_TRUE(RunLoopUntil(w.Loop, [&] { return first.QuietFor(10); }));

  // The next Login ends the old manager's connections; the contact table starts empty.
  Probe::LogIn(c, w);
  EXPECT_TRUE(first.WaitClosed());
  ASSERT_NE(c.DirectPort(), 0);
  PeerClient second(w.Loop, c.DirectPort());
  second.Send(PeerInitPacket(ContactInit()));
  int packets = -1;
  EXPECT_TRUE(second.WaitClosed(5000, &packets));
  EXPECT_EQ(packets, 0);  // not announced to this manager

  // Switched off: no manager, no port, and announcements go nowhere without a word.
  c.DisableDirectConnections = true;
  Probe::LogIn(c, w);
  EXPECT_EQ(c.DirectPort(), 0);
  Events();
  AnnounceContact();
  w.FeedMain(Snac(0x03, 0x0B, Online({Tlv(0x000C, DcInfo(1)), Tlv(0x000A, Bytes{127, 0, 0, 1})})));
  EXPECT_EQ(Events(), Lines{});
}

TEST(DirectConnectionLifetimeTest, DestroyingTheClientClosesItsDirectConnections) {
  Probe::Wire w;
  auto c = std::make_unique<TICQClient>(w.Loop, w.Factory());
  Probe::Attach(*c, w);
  c->UIN = 123456;
  Probe::LogIn(*c, w);
  PeerClient peer(w.Loop, c->DirectPort());
  ASSERT_TRUE(RunLoopUntil(w.Loop, [&] { return peer.QuietFor(10); }));
  c.reset();
  EXPECT_TRUE(peer.WaitClosed());
  EXPECT_TRUE(RunLoopUntil(w.Loop, [] { return TCustomSocket::LiveCount() == 0; }));
}

}  // namespace
