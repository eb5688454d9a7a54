// Drives an online client through steps chosen by the input: server bytes, the ends a
// connection meets, owner calls, rate information and rate-change floods, message refusals,
// the server's pause, and time passing (the loop's timers run: keep-alive and the silence
// watch, the message-of-the-day wait, the service retry, the pacing timer, the login
// timeout). A step may also make the event handlers call back into the client (a send from
// OnPktParse or OnPacing, Login or LogOff from OnError, OnConnectionFailed or OnLogin).
// Checks: each frame that reaches a connection is a whole FLAP frame numbered one after the
// one before on that connection; OnError always has a text; the pacing queues stay within
// their bound; no timer is left on the loop once the client is gone.
// Input: the settings byte (client_harness.h), then steps of two bytes: what, and its argument.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz/client_harness.h"
#include "icq/rate_pacer.h"
#include "platform/clock.h"

namespace {

using namespace fuzz_client;

enum : uint8_t {
  kFeedMain = 0,      // the next N bytes of input arrive on the main connection
  kFeedService = 1,   // ... on the service connection
  kTime = 2,          // N * 250 ms pass
  kPeerCloses = 3,
  kSocketError = 4,
  kConnectFails = 5,
  kLogin = 6,         // odd N: also the whole login as a server answers it
  kLogOff = 7,
  kSend = 8,          // N % 32 + 1 messages at once
  kStatus = 9,
  kContact = 10,
  kRateInfo = 11,     // classes 1 and 2 (messages) with a window and levels from N
  kRateFlood = 12,    // N + 1 rate changes of class 2, code and level from N
  kRefusal = 13,      // SNAC(04,01) with code 2 (N % 4 + 1 times)
  kPause = 14,        // even N: SNAC(01,0B), odd: SNAC(01,0D)
  kReentry = 15,      // the handlers' calls back into the client, bits of N
};

// What the handlers do, by bit of kReentry's argument.
enum : uint8_t {
  kSendFromTrace = 0x01,
  kSendFromPacing = 0x02,
  kLoginFromError = 0x04,
  kLoginFromFailure = 0x08,
  kStatusFromLogin = 0x10,
  kLogOffFromTrace = 0x20,
  kLogOffFromPacing = 0x40,
  kLogOffFromError = 0x80,
};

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

struct TTarget {
  THarness& h;
  uint8_t reentry = 0;
  int budget = 0;  // calls back per step: a handler that sends from its own trace ends
  // Per connection: where its present connection starts in Sent, and how far Sent has been
  // checked for consecutive numbers (in wire order, the order of Sent).
  size_t from[2] = {0, 0};
  size_t checked[2] = {0, 0};

  bool Spend() { return budget-- > 0; }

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
    m.Feed(Flap(4, Tlv(0x0001, "123456") + Tlv(0x0005, "127.0.0.1:5191") +
                       Tlv(0x0006, "COOKIE-1234")));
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
    switch (what & 0x0F) {
      case kFeedMain:
      case kFeedService: {
        const size_t count = std::min<size_t>(n, static_cast<size_t>(end - data));
        FeedStream((what & 0x0F) == kFeedMain ? m : h.Service(), data, count, true);
        data += count;
        break;
      }
      case kTime:
        platform::AdvanceClockMs(uint64_t{n} * 250);
        THarness::Loop().RunPending();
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
                    BE(2, 2) + RateClass(1, 80, 2500, 2000, 1500, 800, 6000, 6000) +
                        Class2(n, n) + BE(1, 2) + BE(0, 2) + BE(2, 2) + BE(1, 2) + BE(0x00040006, 4)));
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
    Check(c.QueuedSnacs() <= 2 * TRatePacer::kMaxQueued);
    CheckNumbers(m, 0);
    CheckNumbers(h.Service(), 1);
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
    TTarget t{*h};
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
    h.reset();
  }
  Check(THarness::Loop().TimerCount() == 0);
  return 0;
}
