// Drives the direct connection manager with connections that exist only as bytes: peers
// connect, send any bytes, drop, and the clock runs, in the order the input says (see
// inputs.h). Checks what must hold whatever a peer sends: every packet that goes out or is
// dumped carries its own length word, messages reach the relay only from the announced
// peer, and no released connection is ever used again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz/inputs.h"
#include "icq/direct/direct_control.h"

using namespace fuzz_inputs::direct_session;

namespace {

constexpr uint32_t kPeerAddress = 0x0100007F;

void Check(bool ok, int line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "check failed at line %d\n", line);
  std::abort();
}

// A framed peer packet: its length word says the rest.
void CheckFramed(const uint8_t* data, size_t len) {
  Check(len >= 2 && len <= kPeerPacketLimit + 2);
  Check((data[0] | data[1] << 8) == static_cast<int>(len - 2));
}

class TFuzzLink final : public TPeerLink {
 public:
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
    CheckFramed(static_cast<const uint8_t*>(Data), Len);
  }
  size_t QueuedBytes() const override { return 0; }
  // The address the peer is announced with, so that its inits can be trusted.
  uint32_t RemoteAddress() const override { return kPeerAddress; }
  bool Open(const std::string&, uint16_t) override { return false; }
  void Release() override {
    Check(!released);
    released = true;
  }

  TOnBytes on_bytes;
  TOnLost on_lost;
  bool connected = true;
  bool released = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t now = 1000000;
  std::vector<std::unique_ptr<TFuzzLink>> links;
  {
    TDirectOptions options;
    options.Listen = false;
    options.Clock = [&now] { return now; };
    TDirectControl dcm(kOwnUIN, std::move(options));
    dcm.OnPktDirectParse = [](void*, const uint8_t* buffer, uint32_t len, bool, uint32_t uin) {
      CheckFramed(buffer, len);
      Check(uin == 0 || uin == kPeerUIN);
    };
    dcm.OnMessage = [](void*, uint32_t uin, uint32_t count, uint8_t* packet) {
      Check(uin == kPeerUIN);
      CheckFramed(packet, count);
      Check(count >= 3 && packet[2] == kPeerMessage);
    };
    dcm.AddPeer(kPeerUIN, kCookie, 6000, kPeerAddress, kPeerAddress);

    size_t pos = 0;
    auto arg = [&]() -> uint8_t { return pos < size ? data[pos++] : 0; };
    while (pos < size) {
      const uint8_t step = data[pos++];
      TFuzzLink* link = nullptr;
      if (!links.empty()) {
        TFuzzLink* picked = links[(step >> 3) % links.size()].get();
        if (!picked->released) link = picked;
      }
      switch (step & 7) {
        case kAccept:
          if (links.size() < 80) {
            links.push_back(std::make_unique<TFuzzLink>());
            dcm.AcceptLink(links.back().get());
          }
          break;
        case kBytes: {
          const size_t n = std::min<size_t>(arg(), size - pos);
          if (link != nullptr && link->on_bytes)
            link->on_bytes(data + pos, static_cast<uint32_t>(n));
          pos += n;
          break;
        }
        case kLost:
          if (link != nullptr && link->on_lost) link->on_lost();
          break;
        case kTime:
          now += arg() * 4096u;
          dcm.SweepIdle();
          break;
        case kSend: {
          std::vector<uint8_t> packet(arg(), 0x02);
          dcm.SendToPeer(kPeerUIN, packet.data(), static_cast<uint32_t>(packet.size()));
          break;
        }
        case kAnnounce:
          dcm.AddPeer(kPeerUIN, kCookie + arg(), 6000, 0x0100007F, 0x0100007F);
          break;
        case kRemove:
          dcm.RemovePeer(kPeerUIN);
          break;
        case kBreak:
          if (link != nullptr) link->connected = false;
          break;
      }
      Check(dcm.SessionCount() <= TicqDCM::kMaxSessions);
    }
  }
  // The manager released every connection it was given.
  for (const auto& link : links) Check(link->released);
  return 0;
}
