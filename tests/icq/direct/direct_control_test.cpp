// The direct connection manager over real loopback connections: the test's peers connect to
// its listening port, the test's thread runs the main loop, and the manager's clock is the
// test's, so the idle sweeps run on the real timer at the times the test sets.
#include "icq/direct/direct_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "icq/net/custom_socket.h"
#include "icq/net/my_socket.h"
#include "icq/works/builders_peer.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/peer_client.h"
#include "tests/support/server_frames.h"
#include "tests/support/wire_bytes.h"

namespace {

using namespace velmora_test;
using server_frames::PeerInit2;
using server_frames::PeerInitAck;
using server_frames::PeerInitPacket;
using server_frames::TPeerInitFields;
using Lines = std::vector<std::string>;

constexpr uint32_t kOwnUIN = 100100;
constexpr uint32_t kPeerUIN = 200200;
constexpr uint32_t kCookie = 0x11223344;
constexpr uint16_t kPeerPort = 4567;
// The peer's announced addresses: the test's peers connect from the internal one.
constexpr uint32_t kInternal = 0x7F000001;  // 127.0.0.1
constexpr uint32_t kExternal = 0x04030251;

const char kSecurity[] = "error 1 Can not estabilish direct connection due to security issues.";

struct Dump {
  Bytes bytes;
  bool incoming;
  uint32_t uin;
};

class DirectControlTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeManager(); }
  // A new manager, listening on 127.0.0.1, with the relays recorded.
  void MakeManager() {
    TDirectOptions options;
    options.Loop = &loop_;
    options.BindAddress = "127.0.0.1";
    options.Clock = [this] { return now_; };
    dcm_ = std::make_unique<TDirectControl>(kOwnUIN, std::move(options));
    ASSERT_TRUE(dcm_->Listening());
    dcm_->OnError = [this](void*, TErrorType type, const std::string& text) {
      events_.push_back("error " + std::to_string(type) + " " + text);
    };
    dcm_->OnPktDirectParse = [this](void*, const uint8_t* buffer, uint32_t len, bool in,
                                    uint32_t uin) {
      dumps_.push_back({Bytes(buffer, buffer + len), in, uin});
    };
    dcm_->OnMessage = [this](void*, uint32_t uin, uint32_t count, uint8_t* packet) {
      events_.push_back("message from " + std::to_string(uin) + " " +
                        Hex(Bytes(packet, packet + count)));
    };
    dcm_->OnLimit = [this](void*, uint32_t uin, TDirectLimit limit) {
      events_.push_back("limit " + std::string(limit == TDirectLimit::Packets ? "packets" : "queue") +
                        " " + std::to_string(uin));
    };
  }

  // The sessions' sockets end their threads after the manager has gone; the loop they
  // report to must outlive them.
  void TearDown() override {
    dcm_.reset();
    EXPECT_TRUE(RunLoopUntil(loop_, [] { return TCustomSocket::LiveCount() == 0; }));
  }

  std::unique_ptr<PeerClient> Connect(const char* source = nullptr) {
    auto peer = std::make_unique<PeerClient>(loop_, dcm_->Port(), source);
    EXPECT_TRUE(peer->connected());
    return peer;
  }
  static TPeerInitFields Init(uint32_t sender = kPeerUIN, uint32_t cookie = kCookie) {
    TPeerInitFields f;
    f.dest_uin = kOwnUIN;
    f.sender_uin = sender;
    f.port = f.port2 = 6000;
    f.cookie = cookie;
    return f;
  }
  void Announce(uint32_t uin = kPeerUIN, uint32_t cookie = kCookie,
                uint32_t internal = kInternal, uint32_t external = kExternal) {
    dcm_->AddPeer(uin, cookie, kPeerPort, internal, external);
  }
  // The peer's side of the handshake up to and including our 0x03.
  void Handshake(PeerClient& peer, const TPeerInitFields& init = Init()) {
    peer.Send(PeerInitPacket(init));
    ASSERT_EQ(peer.ReadPacket(), PeerInitAck());
    const Bytes ours = peer.ReadPacket();
    ASSERT_EQ(ours.size(), 2u + 48u);
    ASSERT_EQ(ours[2], 0xFF);
    peer.Send(PeerInitAck());
    peer.Send(PeerInit2());
    ASSERT_EQ(peer.ReadPacket(), PeerInit2(true));
  }
  bool SessionsDropTo(size_t n) {
    return RunLoopUntil(loop_, [&] { return dcm_->SessionCount() == n; });
  }
  Lines TakeEvents() {
    Lines out;
    out.swap(events_);
    return out;
  }

  platform::TMainLoop loop_;
  uint32_t now_ = 5000000;
  std::unique_ptr<TDirectControl> dcm_;
  Lines events_;
  std::vector<Dump> dumps_;
};

TEST_F(DirectControlTest, HandshakeAnswersAnAnnouncedPeerAndOpensSendToPeer) {
  Announce();
  auto peer = Connect();
  peer->Send(PeerInitPacket(Init()));
  EXPECT_EQ(peer->ReadPacket(), PeerInitAck());
  // Our init: to the peer, from us, with the peer record's port and addresses and cookie.
  const Bytes ours = peer->ReadPacket();
  const Bytes expected = LE(48, 2) + Bytes{0xFF} + LE(8, 2) + LE(43, 2) + LE(kPeerUIN, 4) +
                         LE(0, 2) + LE(kPeerPort, 4) + LE(kOwnUIN, 4) + LE(kExternal, 4) +
                         LE(kInternal, 4) + Bytes{4} + LE(kPeerPort, 4) + BE(kCookie, 4) +
                         LE(0x50, 4) + LE(3, 4) + LE(0, 4);
  EXPECT_EQ(Hex(ours), Hex(expected));

  // Before the peer's 0x03 nothing can be sent to it.
  const Bytes payload{0x02, 1, 2, 3};
  EXPECT_FALSE(dcm_->SendToPeer(kPeerUIN, payload.data(), 4));
  peer->Send(PeerInitAck());
  peer->Send(PeerInit2());
  EXPECT_EQ(peer->ReadPacket(), PeerInit2(true));
  ASSERT_TRUE(RunLoopUntil(loop_, [&] { return dcm_->Peer(0).Connected; }));
  EXPECT_TRUE(dcm_->SendToPeer(kPeerUIN, payload.data(), 4));
  EXPECT_EQ(peer->ReadPacket(), LE(4, 2) + payload);
  EXPECT_FALSE(dcm_->SendToPeer(kPeerUIN + 1, payload.data(), 4));
  EXPECT_EQ(TakeEvents(), Lines{});

  // Message packets go to the message relay with the length word; others are dropped.
  const Bytes message = LE(3, 2) + Bytes{0x02, 0xAB, 0xCD};
  peer->Send(LE(2, 2) + Bytes{0x07, 0x00} + message);
  ASSERT_TRUE(RunLoopUntil(loop_, [&] { return !events_.empty(); }));
  EXPECT_EQ(TakeEvents(), Lines{"message from 200200 " + Hex(message)});
}

TEST_F(DirectControlTest, EveryPacketInAndOutIsDumpedOnceWithItsLength) {
  Announce();
  auto peer = Connect();
  Handshake(*peer);
  const Bytes out{0x02, 9, 9};
  ASSERT_TRUE(dcm_->SendToPeer(kPeerUIN, out.data(), 3));
  ASSERT_EQ(peer->ReadPacket(), LE(3, 2) + out);

  const Bytes init = PeerInitPacket(Init());
  struct Expected {
    Bytes bytes;
    bool incoming;
  };
  const std::vector<Expected> expected = {
      {init, true},          {PeerInitAck(), false},   {{}, false} /* our init */,
      {PeerInitAck(), true}, {PeerInit2(), true},      {PeerInit2(true), false},
      {LE(3, 2) + out, false},
  };
  ASSERT_EQ(dumps_.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(dumps_[i].incoming, expected[i].incoming);
    const Bytes& b = dumps_[i].bytes;
    ASSERT_GE(b.size(), 2u);
    EXPECT_EQ(b.size(), 2u + (b[0] | b[1] << 8));  // the length word is in the buffer
    if (!expected[i].bytes.empty()) {
      EXPECT_EQ(Hex(b), Hex(expected[i].bytes));
    }
  }
  // The peer's UIN is known from the binding on.
  EXPECT_EQ(dumps_.front().uin, 0u);
  EXPECT_EQ(dumps_.back().uin, kPeerUIN);
}

TEST_F(DirectControlTest, RefusedPeerInits) {
  struct Row {
    const char* name;
    TPeerInitFields init;
    bool acknowledged;  // our 01 00 00 00 goes out before the refusal
    Lines events;
  };
  TPeerInitFields wrong_dest = Init(), wrong_ports = Init(), proxy = Init();
  wrong_dest.dest_uin = kOwnUIN + 1;
  wrong_ports.port2 = 6001;
  proxy.connection_type = 3;
  const Row rows[] = {
      {"a peer the server has not announced", Init(kPeerUIN + 1), false, {}},
      {"a wrong cookie", Init(kPeerUIN, kCookie ^ 0x01000000), true, {kSecurity}},
      {"meant for another UIN", wrong_dest, true, {kSecurity}},
      {"two different ports", wrong_ports, true, {kSecurity}},
      {"an unsupported proxy type",
       proxy,
       true,
       {"error 1 Can not estabilish direct connection due to client using an unsupported proxy "
        "type."}},
  };
  Announce();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto peer = Connect();
    peer->Send(PeerInitPacket(row.init));
    int packets = -1;
    EXPECT_TRUE(peer->WaitClosed(5000, &packets));
    EXPECT_EQ(packets, row.acknowledged ? 1 : 0);
    EXPECT_TRUE(SessionsDropTo(0));
    EXPECT_EQ(TakeEvents(), row.events);
    EXPECT_EQ(dcm_->Peer(0).Session, nullptr);
  }
}

TEST_F(DirectControlTest, AnOldProtocolVersionIsReportedAndTheHandshakeGoesOn) {
  Announce();
  auto peer = Connect();
  TPeerInitFields init = Init();
  init.version = 6;
  Handshake(*peer, init);
  EXPECT_EQ(TakeEvents(), Lines{"error 1 Can not estabilish direct connection due to client "
                                "using an unsupported protocol version."});
  ASSERT_TRUE(RunLoopUntil(loop_, [&] { return dcm_->Peer(0).Connected; }));
}

TEST_F(DirectControlTest, AnUntrustedInitLeavesThePeersOwnSessionAlone) {
  Announce();
  auto peer = Connect();
  Handshake(*peer);
  auto impostor = Connect();
  impostor->Send(PeerInitPacket(Init(kPeerUIN, kCookie + 1)));
  EXPECT_TRUE(impostor->WaitClosed());
  const Bytes out{0x02, 7};
  EXPECT_TRUE(dcm_->SendToPeer(kPeerUIN, out.data(), 2));
  EXPECT_EQ(peer->ReadPacket(), LE(2, 2) + out);
}

TEST_F(DirectControlTest, ASecondConnectionFromThePeerReplacesTheFirst) {
  Announce();
  auto first = Connect();
  Handshake(*first);
  auto second = Connect();
  Handshake(*second);
  EXPECT_TRUE(first->WaitClosed());
  EXPECT_EQ(dcm_->SessionCount(), 1u);
  const Bytes out{0x02, 5};
  EXPECT_TRUE(dcm_->SendToPeer(kPeerUIN, out.data(), 2));
  EXPECT_EQ(second->ReadPacket(), LE(2, 2) + out);
}

TEST_F(DirectControlTest, ClosingPathsLeaveNoSessionAndNoWayToThePeer) {
  const Bytes out{0x02, 1};
  struct Row {
    const char* name;
    std::function<void(PeerClient&)> close;
  } rows[] = {
      {"the peer announced again", [&](PeerClient&) { Announce(); }},
      {"the peer removed", [&](PeerClient&) { dcm_->RemovePeer(kPeerUIN); }},
      {"the peer hangs up", [&](PeerClient& p) { p.Close(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Announce();
    auto peer = Connect();
    Handshake(*peer);
    ASSERT_TRUE(RunLoopUntil(loop_, [&] { return dcm_->SendToPeer(kPeerUIN, out.data(), 2); }));
    row.close(*peer);
    if (peer->connected()) {
      EXPECT_TRUE(peer->WaitClosed());
    }
    EXPECT_TRUE(SessionsDropTo(0));
    EXPECT_FALSE(dcm_->SendToPeer(kPeerUIN, out.data(), 2));
  }
  EXPECT_EQ(TakeEvents(), Lines{});
}

TEST_F(DirectControlTest, TheSweepClosesAQuietSessionAfter324Seconds) {
  Announce();
  auto peer = Connect();
  Handshake(*peer);
  // Only the peer talks: what it sends keeps the session open past the limit counted from
  // our last packet.
  now_ += TicqDCM::kIdleTimeoutMs - 1000;
  peer->Send(LE(4, 2) + Bytes{0x02, 1, 2, 3});
  ASSERT_TRUE(RunLoopUntil(loop_, [&] { return !events_.empty(); }));
  TakeEvents();
  now_ += 2000;
  EXPECT_TRUE(peer->QuietFor(1500)) << "closed although the peer spoke within the limit";
  EXPECT_EQ(dcm_->SessionCount(), 1u);
  now_ += TicqDCM::kIdleTimeoutMs - 2000;  // exactly the limit since its packet: not yet
  EXPECT_TRUE(peer->QuietFor(1500));
  EXPECT_EQ(dcm_->SessionCount(), 1u);
  now_ += 1;  // the timer's next round closes it
  EXPECT_TRUE(peer->WaitClosed(3000));
  EXPECT_TRUE(SessionsDropTo(0));
}

TEST_F(DirectControlTest, PacketsUpTo8192BytesPassAndALongerOneEndsTheSession) {
  Announce();
  auto peer = Connect();
  Handshake(*peer);
  peer->Send(LE(8192, 2) + Bytes{0x05} + Bytes(8191, 0x33));
  EXPECT_TRUE(peer->QuietFor(200));
  EXPECT_EQ(TakeEvents(), Lines{});
  peer->Send(LE(8193, 2) + Bytes(10, 0));
  EXPECT_TRUE(peer->WaitClosed());
  EXPECT_EQ(TakeEvents(), Lines{"error 1 Buffer Overrun Error"});
}

TEST_F(DirectControlTest, AnUnboundConnectionGetsOnePacketAndTenSeconds) {
  Announce();
  // Silent: closed once ten seconds passed since it was accepted.
  auto silent = Connect();
  ASSERT_TRUE(RunLoopUntil(loop_, [&] { return dcm_->SessionCount() == 1; }));
  now_ += TicqDCM::kUnboundTimeoutMs;
  EXPECT_TRUE(silent->QuietFor(1500));
  now_ += 1;
  EXPECT_TRUE(silent->WaitClosed(3000));

  // A first packet that is not a peer init, or one too short to read, ends it at once.
  struct Row {
    const char* name;
    Bytes first;
    Lines events;
  } rows[] = {
      {"a message before the init", LE(3, 2) + Bytes{0x02, 0, 0}, {}},
      {"a second init before the first", PeerInit2(), {}},
      {"an empty packet", LE(0, 2), {}},
      {"a truncated init",
       LE(28, 2) + Slice(PeerInitPacket(Init()), 2, 28),
       {"error 1 Can not estabilish direct connection due to Packet Error."}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto peer = Connect();
    peer->Send(row.first);
    int packets = -1;
    EXPECT_TRUE(peer->WaitClosed(5000, &packets));
    EXPECT_EQ(packets, 0);
    EXPECT_TRUE(SessionsDropTo(0));
    EXPECT_EQ(TakeEvents(), row.events);
  }
}

TEST_F(DirectControlTest, AtMost64ConnectionsAtATime) {
  // All at once, before any is accepted: the listening queue holds them all. Each source
  // address may have only a few unbound ones.
  std::vector<std::string> sources;
  for (size_t i = 0; i < TicqDCM::kMaxSessions; ++i)
    sources.push_back("127.0.1." + std::to_string(1 + i / TicqDCM::kMaxUnboundPerAddress));
  std::vector<std::unique_ptr<PeerClient>> peers;
  for (size_t i = 0; i < TicqDCM::kMaxSessions; ++i) {
    peers.push_back(std::make_unique<PeerClient>(loop_, dcm_->Port(), sources[i].c_str()));
    ASSERT_TRUE(peers.back()->connected()) << i;
  }
  ASSERT_TRUE(RunLoopUntil(loop_, [&] { return dcm_->SessionCount() == TicqDCM::kMaxSessions; }));
  auto extra = Connect("127.0.2.1");
  EXPECT_TRUE(extra->WaitClosed());
  EXPECT_EQ(dcm_->SessionCount(), TicqDCM::kMaxSessions);
  // One goes, and there is room again.
  peers.front()->Close();
  ASSERT_TRUE(SessionsDropTo(TicqDCM::kMaxSessions - 1));
  auto again = Connect("127.0.2.1");
  EXPECT_TRUE(RunLoopUntil(loop_, [&] { return dcm_->SessionCount() == TicqDCM::kMaxSessions; }));
  EXPECT_TRUE(again->QuietFor(100));
}

// Who may speak for an announced peer: a connection from one of the two addresses the server
// announced for it, with the cookie of the announcement that stands now.
TEST_F(DirectControlTest, TrustTable) {
  constexpr uint32_t kNewCookie = 0x55667788;
  enum Outcome { In, Silent, Security };
  struct Row {
    const char* name;
    std::function<void()> arrange;
    const char* source;
    uint32_t cookie;
    Outcome outcome;
  } rows[] = {
      {"from the internal address", [&] { Announce(); }, "127.0.0.1", kCookie, In},
      {"from the external address",
       [&] { Announce(kPeerUIN, kCookie, 0x0A000001, kInternal); }, "127.0.0.1", kCookie, In},
      {"from another address, with the right cookie", [&] { Announce(); }, "127.0.0.2", kCookie,
       Silent},
      {"announced with no address", [&] { Announce(kPeerUIN, kCookie, 0, 0); }, "127.0.0.1",
       kCookie, Silent},
      {"gone offline", [&] { Announce(); dcm_->RemovePeer(kPeerUIN); }, "127.0.0.1", kCookie,
       Silent},
      {"offline, then online again: the old cookie",
       [&] {
         Announce();
         dcm_->RemovePeer(kPeerUIN);
         Announce(kPeerUIN, kNewCookie);
       },
       "127.0.0.1", kCookie, Security},
      {"offline, then online again: the new cookie",
       [&] {
         Announce();
         dcm_->RemovePeer(kPeerUIN);
         Announce(kPeerUIN, kNewCookie);
       },
       "127.0.0.1", kNewCookie, In},
      {"a changed cookie: the old one", [&] { Announce(); Announce(kPeerUIN, kNewCookie); },
       "127.0.0.1", kCookie, Security},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dcm_->RemovePeer(kPeerUIN);
    row.arrange();
    auto peer = Connect(row.source);
    if (row.outcome == In) {
      Handshake(*peer, Init(kPeerUIN, row.cookie));
      EXPECT_TRUE(RunLoopUntil(loop_, [&] { return dcm_->Peer(0).Connected; }));
      EXPECT_EQ(TakeEvents(), Lines{});
      continue;
    }
    peer->Send(PeerInitPacket(Init(kPeerUIN, row.cookie)));
    int packets = -1;
    EXPECT_TRUE(peer->WaitClosed(5000, &packets));
    EXPECT_EQ(packets, row.outcome == Security ? 1 : 0);
    EXPECT_TRUE(SessionsDropTo(0));
    EXPECT_EQ(TakeEvents(), row.outcome == Security ? Lines{kSecurity} : Lines{});
  }
}

TEST_F(DirectControlTest, OneAddressHasOnlyAFewUnboundConnections) {
  std::vector<std::unique_ptr<PeerClient>> crowd;
  for (size_t i = 0; i < TicqDCM::kMaxUnboundPerAddress; ++i) crowd.push_back(Connect("127.0.0.3"));
  ASSERT_TRUE(RunLoopUntil(loop_, [&] {
    return dcm_->SessionCount() == TicqDCM::kMaxUnboundPerAddress;
  }));
  auto one_more = Connect("127.0.0.3");
  EXPECT_TRUE(one_more->WaitClosed());
  // Other addresses, the announced peer's among them, still get in.
  Announce();
  auto other = Connect("127.0.0.4");
  auto peer = Connect();
  Handshake(*peer);
  EXPECT_TRUE(other->QuietFor(100));
  EXPECT_EQ(dcm_->SessionCount(), TicqDCM::kMaxUnboundPerAddress + 2);
  // A place that goes is free again.
  crowd.front()->Close();
  ASSERT_TRUE(SessionsDropTo(TicqDCM::kMaxUnboundPerAddress + 1));
  auto again = Connect("127.0.0.3");
  EXPECT_TRUE(RunLoopUntil(loop_, [&] {
    return dcm_->SessionCount() == TicqDCM::kMaxUnboundPerAddress + 2;
  }));
}

TEST_F(DirectControlTest, TheSessionMeterLetsABurstAndAPaceThroughAndClosesPastThem) {
  const Bytes message = LE(3, 2) + Bytes{0x02, 0, 0};
  auto messages = [&](size_t n) {
    Bytes all;
    for (size_t i = 0; i < n; ++i) all = all + message;
    return all;
  };
  auto count = [&](const std::string& prefix) {
    return std::count_if(events_.begin(), events_.end(),
                         [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
  };
  Announce();
  auto peer = Connect();
  Handshake(*peer);
  // At the average pace, three bursts' worth goes through and the session stays.
  now_ += 60000;
  for (size_t i = 0; i < 3 * TicqDCM::kPacketBurst; ++i) {
    peer->Send(message);
    ASSERT_TRUE(RunLoopUntil(loop_, [&] { return events_.size() == i + 1; })) << i;
    now_ += 1000 / TicqDCM::kPacketsPerSecond;
  }
  EXPECT_EQ(count("limit"), 0);
  TakeEvents();
  // A full burst at once passes; one packet more closes the session, reported once.
  now_ += 60000;
  peer->Send(messages(TicqDCM::kPacketBurst + 5));
  EXPECT_TRUE(peer->WaitClosed());
  EXPECT_EQ(count("message from"), static_cast<long>(TicqDCM::kPacketBurst));
  EXPECT_EQ(count("limit"), 1);
  EXPECT_EQ(events_.back(), "limit packets 200200");
  EXPECT_TRUE(SessionsDropTo(0));
  EXPECT_FALSE(dcm_->SendToPeer(kPeerUIN, message.data() + 2, 3));
}

TEST_F(DirectControlTest, APeerThatDoesNotReadIsClosedPastTheQueueBound) {
  Announce();
  auto peer = Connect();
  Handshake(*peer);
  // The peer reads nothing more: once the system's buffers are full, what the session
  // sends waits in its queue, and the queue has a bound.
  const Bytes big(8000, 0x02);
  size_t sent = 0;
  while (sent < 20000 && dcm_->SendToPeer(kPeerUIN, big.data(), static_cast<uint32_t>(big.size())))
    ++sent;
  EXPECT_LT(sent, 20000u) << "160 MB queued for a peer that reads nothing";
  EXPECT_EQ(TakeEvents(), Lines{"limit queue 200200"});
  EXPECT_TRUE(SessionsDropTo(0));
  EXPECT_FALSE(dcm_->SendToPeer(kPeerUIN, big.data(), 10));
}

// A relay's handler may free the whole manager (a client that logs in again from an event);
// the session that raised it goes on with nothing.
TEST_F(DirectControlTest, FreedInsideItsOwnRelays) {
  const Bytes message = LE(3, 2) + Bytes{0x02, 0, 0};
  TPeerInitFields old_version = Init();
  old_version.version = 6;
  struct Row {
    const char* name;
    std::function<void()> arm;  // makes one relay free the manager
    std::function<void(PeerClient&)> go;
  } rows[] = {
      {"the message relay, with a second message behind the first",
       [&] {
         dcm_->OnMessage = [this](void*, uint32_t, uint32_t, uint8_t*) { dcm_.reset(); };
       },
       [&](PeerClient& p) {
         Handshake(p);
         p.Send(message + message);
       }},
      {"the error relay, in the middle of the handshake",
       [&] { dcm_->OnError = [this](void*, TErrorType, const std::string&) { dcm_.reset(); }; },
       [&](PeerClient& p) { p.Send(PeerInitPacket(old_version)); }},
      {"the dump of the first packet sent",
       [&] {
         dcm_->OnPktDirectParse = [this](void*, const uint8_t*, uint32_t, bool in, uint32_t) {
           if (!in) dcm_.reset();
         };
       },
       [&](PeerClient& p) { p.Send(PeerInitPacket(Init())); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeManager();
    Announce();
    auto peer = Connect();
    row.arm();
    row.go(*peer);
    EXPECT_TRUE(peer->WaitClosed());
    EXPECT_EQ(dcm_, nullptr);
  }
}

}  // namespace
