// Drives an online client through steps chosen by the input: server bytes, the ends a
// connection meets, owner calls, rate information and rate-change floods, message refusals,
// the server's pause, and time passing (the loop's timers run: keep-alive and the silence
// watch, the message-of-the-day wait, the service retry, the pacing timer, the login
// timeout). A step may also make the event handlers call back into the client (a send from
// OnPktParse or OnPacing, Login or LogOff from OnError, OnConnectionFailed or OnLogin).
// Other steps drive the client's own direct connection manager: the peer announced and gone,
// connections to the manager made of bytes (inits, message packets, anything), connections
// lost or stalled, the idle sweep and the unbound limit, and the client called back from
// OnMessageRecv and OnDirectLimit.
// Checks: each frame that reaches a connection is a whole FLAP frame numbered one after the
// one before on that connection; OnError always has a text; the pacing queues stay within
// their bound; no timer is left on the loop once the client is gone; every peer packet sent
// carries its own length word, no peer connection is used once released, and every one is
// released when the client goes.
// Input: the settings byte (client_harness.h), then steps (inputs.h, client_reentry).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/client_harness.h"
#include "icq/direct/direct_control.h"
#include "icq/direct/peer_link.h"
#include "icq/direct/peer_stream.h"
#include "icq/rate_pacer.h"
#include "platform/clock.h"
#include "tests/support/server_frames.h"

namespace {

using namespace fuzz_client;
using namespace fuzz_inputs::client_reentry;

Bytes RateClass(uint16_t id, uint32_t window, uint32_t clear, uint32_t alert, uint32_t limit,
                uint32_t disconnect, uint32_t current, uint32_t max) {
  return BE(id, 2) + BE(window, 4) + BE(clear, 4) + BE(alert, 4) + BE(limit, 4) +
         BE(disconnect, 4) + BE(current, 4) + BE(max, 4) + BE(0, 4) + BE(0, 1);
}

Bytes Class2(uint8_t n, uint32_t current) {
  const uint32_t window = 1 + n % 24;
  const uint32_t limit = 40 + (n >> 3) * 8;
  return RateClass(2, window, limit + 30, limit + 20, limit, limit - 10, current, limit + 60);
}

// A connection to the client's manager made of bytes. Every use after Release is a fault.
class TFuzzLink final : public TPeerLink {
 public:
  explicit TFuzzLink(uint32_t address) : address_(address) {}
  ~TFuzzLink() override = default;
  void Wire(TOnBytes OnBytes, TOnLost OnLost) override {
    Check(!on_bytes && !released);
    on_bytes = std::move(OnBytes);
    on_lost = std::move(OnLost);
  }
  bool Connected() const override {
    Check(!released);
    return connected;
  }
  void Send(const void* Data, uint32_t Len) override {
    Check(!released && connected);
    const auto* p = static_cast<const uint8_t*>(Data);
    Check(Len >= 2 && Len <= kPeerPacketLimit + 2 &&
          (p[0] | p[1] << 8) == static_cast<int>(Len - 2));
  }
  size_t QueuedBytes() const override {
    Check(!released);
    return queued;
  }
  uint32_t RemoteAddress() const override { return address_; }
  bool Open(const std::string&, uint16_t) override { return false; }
  void Release() override {
    Check(!released);
    released = true;
  }
  bool Usable() const { return !released && on_bytes != nullptr; }

  TOnBytes on_bytes;
  TOnLost on_lost;
  bool connected = true;
  bool released = false;
  size_t queued = 0;

 private:
  uint32_t address_;
};

// SNAC(03,0B) for the peer with its direct-connection block and external address.
Bytes Announcement(uint8_t n) {
  const Bytes block = BE(kPeerAddress, 4) + BE(6000, 4) + Bytes{uint8_t(n & 0x80 ? 1 : 4)} +
                      BE(8, 2) + LE(kPeerCookie + n % 4, 4) + BE(0, 8) + BE(0, 8) + BE(0, 6);
  return Snac(0x03, 0x0B,
              UinText(std::to_string(kPeerUIN)) + BE(0, 2) + BE(2, 2) + Tlv(0x000C, block) +
                  Tlv(0x000A, BE(kPeerAddress, 4)));
}

Bytes PeerInit(uint8_t n) {
  server_frames::TPeerInitFields f;
  f.dest_uin = kOwnUIN;
  f.sender_uin = kPeerUIN;
  f.port = f.port2 = 6000;
  f.cookie = kPeerCookie + n % 4;
  Bytes init = server_frames::PeerInitPacket(f);
  if (n & 0x10) init = init + server_frames::PeerInitAck() + server_frames::PeerInit2();
  return init;
}

struct TTarget {
  THarness& h;
  uint8_t reentry = 0;
  int budget = 0;  // calls back per step: a handler that sends from its own trace ends
  // Per connection: where its present connection starts in Sent, and how far Sent has been
  // checked for consecutive numbers (in wire order, the order of Sent).
  size_t from[2] = {0, 0};
  size_t checked[2] = {0, 0};

  // The connections made to the client's managers, kept to the end to check their release.
  std::vector<std::unique_ptr<TFuzzLink>> links;
  size_t current = 0;
  uint8_t direct_reentry = 0;
  uint16_t peer_sequence = 0xFFFF;

  bool Spend() { return budget-- > 0; }
  TicqDCM* Manager() { return TICQClientDirectAccess::Manager(h.Client()); }
  TFuzzLink* Current() {
    return current < links.size() && links[current]->Usable() ? links[current].get() : nullptr;
  }
  void PeerSends(const Bytes& b) {
    if (TFuzzLink* link = Current()) link->on_bytes(b.data(), static_cast<uint32_t>(b.size()));
  }
  // What the manager's timer does each second.
  void Sweep() {
    if (TicqDCM* m = Manager()) m->SweepIdle();
  }

  void Watch(TMemoryConnection& connection, int index) {
    connection.OnCall = [this, index](const TMemoryConnection& self,
                                      const TMemoryConnection::TCall& call) {
      if (call.Kind == TMemoryConnection::TCallKind::Connect) {
        CheckNumbers(self, index);
        from[index] = checked[index] = self.Sent.size();
      }
      if (call.Kind == TMemoryConnection::TCallKind::Send) CheckFrame(call.Frame);
    };
  }

  static uint16_t Sequence(const Bytes& frame) {
    return static_cast<uint16_t>(frame[2] << 8 | frame[3]);
  }
  void CheckNumbers(const TMemoryConnection& connection, int index) {
    const std::vector<Bytes>& sent = connection.Sent;
    for (size_t i = std::max(checked[index], from[index] + 1); i < sent.size(); ++i) {
      Check(Sequence(sent[i]) == static_cast<uint16_t>(Sequence(sent[i - 1]) + 1));
    }
    checked[index] = sent.size();
  }

  void Assign() {
    TICQClient& c = h.Client();
    auto trace = c.OnPktParse;
    c.OnPktParse = [this, trace, &c](void* s, const std::string& host, uint16_t port,
                                     const uint8_t* buffer, uint32_t length, bool incoming) {
      trace(s, host, port, buffer, length, incoming);
      if (!incoming && (reentry & kSendFromTrace) && Spend()) c.SendMessage(111111, "again");
      if (incoming && (reentry & kLogOffFromTrace) && Spend()) c.LogOff();
    };
    c.OnPacing = [this, &c](void*, bool holding) {
      if ((reentry & kSendFromPacing) && Spend()) c.SendMessage(222222, holding ? "h" : "e");
      if ((reentry & kLogOffFromPacing) && Spend()) c.LogOff();
    };
    auto error = c.OnError;
    c.OnError = [this, error, &c](void* s, TErrorType type, const std::string& text) {
      error(s, type, text);
      if ((reentry & kLoginFromError) && Spend()) c.Login(0, false);
      if ((reentry & kLogOffFromError) && Spend()) c.LogOff();
    };
    c.OnConnectionFailed = [this, &c](void*) {
      if ((reentry & kLoginFromFailure) && Spend()) c.Login(0, false);
    };
    auto message = c.OnMessageRecv;
    c.OnMessageRecv = [this, message, &c](void* s, const std::string& msg, const std::string& uin) {
      message(s, msg, uin);
      if ((direct_reentry & kSendFromMessage) && Spend()) c.SendMessage(kPeerUIN, "echo " + msg);
      if ((direct_reentry & kStatusFromMessage) && Spend()) c.SetStatus(0x0010);
      if ((direct_reentry & kLogOffFromMessage) && Spend()) c.LogOff();
      if ((direct_reentry & kLoginFromMessage) && Spend()) c.Login(0, false);
    };
    c.OnDirectLimit = [this, &c](void*, uint32_t uin, TDirectLimit) {
      if ((direct_reentry & kSendFromLimit) && Spend()) c.SendMessage(uin, "slow down");
      if ((direct_reentry & kContactFromLimit) && Spend()) c.AddContact(uin);
      if ((direct_reentry & kLogOffFromLimit) && Spend()) c.LogOff();
      if ((direct_reentry & kLoginFromLimit) && Spend()) c.Login(0, false);
    };
    c.OnLogin = [this, &c](void*) {
      if ((reentry & kStatusFromLogin) && Spend()) {
        c.SetStatus(0x0001);
        c.SendMessage(111111, "hello");
      }
    };
  }

  void FullLogin() {
    TMemoryConnection& m = h.Main();
    h.Login();
    m.Feed(kHello);
    if (h.Client().SecureLogin) m.Feed(Snac(0x17, 0x07, BE(4, 2) + BE(0x4B4559, 4)));
    m.Feed(Flap(
        4, Tlv(0x0001, "123456") + Tlv(0x0005, "127.0.0.1:5191") + Tlv(0x0006, "COOKIE-1234")));
    m.Feed(kHello);
    for (uint16_t sub : {0x03, 0x18, 0x13}) m.Feed(Snac(0x01, sub));
    m.Feed(Snac(0x01, 0x07,
                BE(2, 2) + RateClass(1, 80, 2500, 2000, 1500, 800, 6000, 6000) + Class2(0, 100) +
                    BE(1, 2) + BE(0, 2) + BE(2, 2) + BE(1, 2) + BE(0x00040006, 4)));
    m.Feed(Snac(0x09, 0x03));
  }

  void Step(uint8_t what, uint8_t n, const uint8_t*& data, const uint8_t* end) {
    TICQClient& c = h.Client();
    TMemoryConnection& m = h.Main();
    budget = 4;
    if (what & kDirectStep) {
      DirectStep(what & 0x0F, n, data, end);
    } else {
      MainStep(what & 0x0F, n, data, end);
    }
    Check(c.QueuedSnacs() <= 2 * TRatePacer::kMaxQueued);
    CheckNumbers(m, 0);
    CheckNumbers(h.Service(), 1);
    if (TicqDCM* manager = Manager()) Check(manager->SessionCount() <= TicqDCM::kMaxSessions);
  }

  void MainStep(uint8_t what, uint8_t n, const uint8_t*& data, const uint8_t* end) {
    TICQClient& c = h.Client();
    TMemoryConnection& m = h.Main();
    switch (what) {
      case kFeedMain:
      case kFeedService: {
        const size_t count = std::min<size_t>(n, static_cast<size_t>(end - data));
        FeedStream(what == kFeedMain ? m : h.Service(), data, count, true);
        data += count;
        break;
      }
      case kTime:
        platform::AdvanceClockMs(uint64_t{n} * 250);
        THarness::Loop().RunPending();
        Sweep();
        break;
      case kPeerCloses:
        m.PeerCloses();
        break;
      case kSocketError:
        m.SocketError(ERR_SOCKET, "Connection reset by peer");
        break;
      case kConnectFails:
        m.ConnectFails();
        break;
      case kLogin:
        if (n & 1) {
          FullLogin();
        } else {
          h.Login();
        }
        break;
      case kLogOff:
        c.LogOff();
        break;
      case kSend:
        for (int i = 0; i <= n % 32; ++i) c.SendMessage(111111 + n, "line");
        break;
      case kStatus:
        c.SetStatus(n & 1 ? 0x0001 : 0x0000);
        break;
      case kContact:
        c.AddContact(100000 + n);
        break;
      case kRateInfo:
        m.Feed(Snac(0x01, 0x07,
                    BE(2, 2) + RateClass(1, 80, 2500, 2000, 1500, 800, 6000, 6000) + Class2(n, n) +
                        BE(1, 2) + BE(0, 2) + BE(2, 2) + BE(1, 2) + BE(0x00040006, 4)));
        break;
      case kRateFlood: {
        // One frame, its code and level rewritten for each change.
        Bytes frame = Snac(0x01, 0x0A, BE(0, 2) + Class2(n, 0));
        constexpr size_t kCode = 16, kLevel = kCode + 2 + 2 + 5 * 4;
        for (int i = 0; i <= n; ++i) {
          frame[kCode + 1] = static_cast<uint8_t>(1 + (n + i) % 4);
          frame[kLevel + 3] = static_cast<uint8_t>(n * 7 + i);
          m.Feed(frame);
        }
        break;
      }
      case kRefusal:
        for (int i = 0; i <= n % 4; ++i) m.Feed(Snac(0x04, 0x01, BE(2, 2)));
        break;
      case kPause:
        m.Feed(Snac(0x01, n & 1 ? 0x0D : 0x0B));
        break;
      case kReentry:
        reentry = n;
        break;
    }
  }

  void DirectStep(uint8_t what, uint8_t n, const uint8_t*& data, const uint8_t* end) {
    TICQClient& c = h.Client();
    switch (what) {
      case kAnnounce:
        h.Main().Feed(Announcement(n));
        break;
      case kGone:
        h.Main().Feed(Snac(0x03, 0x0C, UinText(std::to_string(kPeerUIN))));
        break;
      case kConnect:
        if (TicqDCM* manager = Manager(); manager != nullptr && links.size() < 80) {
          links.push_back(std::make_unique<TFuzzLink>(n & 1 ? kPeerAddress : 0x0A000001));
          current = links.size() - 1;
          manager->AcceptLink(links.back().get());
        }
        break;
      case kPick:
        if (!links.empty()) current = n % links.size();
        break;
      case kPeerBytes: {
        const size_t count = std::min<size_t>(n, static_cast<size_t>(end - data));
        PeerSends(Bytes(data, data + count));
        data += count;
        break;
      }
      case kPeerHello:
        PeerSends(PeerInit(n));
        break;
      case kPeerMessages: {
        Bytes packets;
        for (int i = 0; i <= n % 24; ++i) {
          const Bytes text =
              n & 0x80 ? Bytes(LE(0, 4) + ZTextLE("")) : Bytes(LE(0, 4) + ZTextLE("line"));
          packets = packets + server_frames::PeerPacket(0x07EE, n & 0x80 ? 0x03E8 : 0x0001,
                                                        peer_sequence--, text);
        }
        PeerSends(packets);
        break;
      }
      case kPeerLost:
        if (TFuzzLink* link = Current()) link->on_lost();
        break;
      case kPeerStalls:
        if (TFuzzLink* link = Current()) {
          if (n & 1) {
            link->connected = false;
          } else {
            link->queued = size_t{n} * 1024;
          }
        }
        break;
      case kLongTime:
        platform::AdvanceClockMs(uint64_t{n} * 4096);
        THarness::Loop().RunPending();
        Sweep();
        break;
      case kDirectReentry:
        direct_reentry = n;
        break;
      case kSendPeer:
        c.SendMessage(kPeerUIN, "to the peer");
        break;
      default:
        break;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  {
    // The harness ends (with its own checks) while the target whose handlers it calls lives.
    std::optional<THarness> h;
    h.emplace(static_cast<uint8_t>(data[0] & ~kDirect));
    h->Client().KeepAliveInterval = 1000;
    h->Client().ConnectionTimeout = 5;
    // The client's own manager, its connections made by the steps.
    h->Client().DisableDirectConnections = false;
    TICQClientDirectAccess::LinksOnly(h->Client());
    TTarget t{.h = *h};
    t.Watch(h->Main(), 0);
    t.Watch(h->Service(), 1);
    t.Assign();
    const uint8_t* p = data + 1;
    const uint8_t* end = data + size;
    while (end - p >= 2) {
      const uint8_t what = p[0];
      const uint8_t n = p[1];
      p += 2;
      t.Step(what, n, p, end);
    }
    t.reentry = 0;
    t.direct_reentry = 0;
    h.reset();
    // The managers released every connection they were given.
    for (const auto& link : t.links) Check(link->released);
  }
  Check(THarness::Loop().TimerCount() == 0);
  return 0;
}
