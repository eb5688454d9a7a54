// The avatar service connection: the redirect that opens it, its own frame dispatcher and
// setup, the avatar events, and the request that brings it back after each loss.
#include <string>
#include <vector>

#include "icq/icq_client.h"
#include "icq/icq_client_address.h"
#include "icq/net/icq_net.h"
#include "icq/rate_pacer.h"
#include "icq/works/builders_login.h"
#include "icq/works/builders_session.h"
#include "icq/works/num_helpers.h"
#include "icq/works/packet_buffer.h"
#include "icq/works/readers_rates.h"
#include "icq/works/tables.h"
#include "icq/works/text_conv.h"

namespace {

// The pause between losing the service connection and asking for it again.
constexpr uint32_t kServiceRetryMs = 50;

constexpr uint32_t Snac(uint16_t family, uint16_t subtype) {
  return static_cast<uint32_t>(family) << 16 | subtype;
}

}  // namespace

void TICQClient::HandleServiceRedirect(TPacketBuffer& Pkt) {
  Pkt.Len += 17;
  const std::string address = GetByteText(Pkt);
  uint16_t type = 0;
  ServiceCookie = GetTLVText(Pkt, type);
  if (type != 0x0006) return;
  std::string host;
  uint16_t port = 0;
  icq_client_detail::SplitAddress(address, ICQPort, host, port);
  ServiceConnection->ICQServer = host;
  ServiceConnection->ICQPort = port;
  // The new connection replaces a ready one without a loss event; it is ready only once its
  // own setup ends.
  service_ready_ = false;
  ConnectService();
}

void TICQClient::HandleServicePacket(const TFlapHdr& Flap, const uint8_t* Data) {
  TPacketBuffer out;
  if (Flap.Channel == 1) {
    // The service's hello carries more than the FLAP version.
    if (Flap.Length == 12) {
      MakeCookiePkt(out, ServiceCookie, ServiceFlapSequence);
      SendService(out);
    }
    return;
  }
  if (Flap.Channel != 2) return;
  TPacketBuffer pkt;
  LoadPacket(pkt, Data, Flap.Length);
  TSnacHeader snac;
  GetSnacHeader(pkt, snac);
  switch (Snac(snac.Family, snac.SubType)) {
    case Snac(0x01, 0x03):
      MakeServiceVersionsPkt(out, ServiceFlapSequence);
      SendService(out);
      break;
    case Snac(0x01, 0x18):
      MakeRateRequestPkt(out, ServiceFlapSequence);
      SendService(out);
      break;
    case Snac(0x01, 0x07): {
      const TRateInfo info =
          ReadRateInfo(Data + pkt.Len, Flap.Length > pkt.Len ? Flap.Length - pkt.Len : 0);
      if (info.Error.empty()) service_pacer_->Load(info);
      MakeRateAckPkt(out, ServiceFlapSequence);
      SendService(out);
      MakeServiceReadyPkt(out, ServiceFlapSequence);
      SendService(out);
      service_ready_ = true;
      if (OnExtServiceReady) OnExtServiceReady(this);
      break;
    }
    case Snac(0x01, 0x0A):
      HandleRateChange(*service_pacer_, Data + pkt.Len,
                       Flap.Length > pkt.Len ? Flap.Length - pkt.Len : 0);
      break;
    case Snac(0x10, 0x01): {
      const uint16_t code = static_cast<uint16_t>(GetIntBE(pkt, 2));
      if (OnUploadAvatarFailed) OnUploadAvatarFailed(this, code);
      break;
    }
    case Snac(0x10, 0x03): {
      pkt.Len += 4;
      if (GetIntBE(pkt, 1) != 16) break;
      const std::string hash = GetText(pkt, 16);
      if (OnUploadAvatarOk) OnUploadAvatarOk(this, OwnAvatarId, TextToHex(hash));
      break;
    }
    case Snac(0x10, 0x07):
      HandleAvatarReply(pkt);
      break;
    default:
      break;
  }
}

void TICQClient::HandleAvatarReply(TPacketBuffer& Pkt) {
  // A broken reply, or a handler that fails on it, must not take the service connection down.
  try {
    const std::string uin = GetByteText(Pkt);
    const uint16_t id = static_cast<uint16_t>(GetIntBE(Pkt, 2));
    const uint8_t flags = static_cast<uint8_t>(GetIntBE(Pkt, 1));
    const std::string hash = GetByteText(Pkt);
    Pkt.Len += 4;
    GetByteText(Pkt);
    const std::string data = GetWordText(Pkt);
    if (OnAvatarReceive) {
      OnAvatarReceive(this, uin, id, flags, TextToHex(hash), data, AvatarExtension(data));
    }
  } catch (...) {
  }
}

void TICQClient::HandleServiceLost() {
  service_ready_ = false;
  // Asked again after a short pause, on the main loop; the main thread is never blocked.
  std::erase_if(service_requests_, [this](uint64_t id) { return !IsPending(id); });
  service_requests_.push_back(RunLater(kServiceRetryMs, [this] {
    TPacketBuffer pkt;
    MakeServiceRequestPkt(pkt, FlapSequence);
    SendMain(pkt);
  }));
}
