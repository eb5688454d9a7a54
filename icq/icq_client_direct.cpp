// The direct connection manager as the client owns it: made at each Login, its relays going
// to ReportError, OnPktDirectParse and the direct message handler, its operations reached by
// the message and presence handlers through the direct hooks.
#include <random>
#include <utility>

#include "icq/direct/direct_control.h"
#include "icq/icq_client.h"
#include "icq/works/builders_presence.h"
#include "icq/works/packet_buffer.h"
#include "platform/socket.h"

namespace {

// Dotted text as the number the status block carries, first byte most significant; 0 when
// it is no address.
uint32_t AddressNumber(const std::string& dotted) {
  const uint32_t address = platform::ParseIPv4(dotted);
  if (address == platform::kNoAddress) return 0;
  const auto* b = reinterpret_cast<const uint8_t*>(&address);
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

}  // namespace

void TICQClient::FreeDirectControl() {
  if (!DirectControl) return;
  DirectHooks = {};
  DirectControl->OnError = nullptr;
  DirectControl->OnMessage = nullptr;
  DirectControl->OnPktDirectParse = nullptr;
  DirectControl->OnLimit = nullptr;
  DirectControl.reset();
}

void TICQClient::ReplaceDirectControl() {
  FreeDirectControl();
  if (DisableDirectConnections) return;
  TDirectOptions options;
  options.Loop = &loop_;
  options.BindAddress = DirectBindAddress;
  // The address of the connection to the server is known only once it is up.
  options.ListenLater = DirectBindAddress.empty() && DirectBindLocal;
  options.Listen = !direct_links_only_;
  std::random_device entropy;
  do {
    direct_cookie_ = entropy();
  } while (direct_cookie_ == 0);
  DirectControl = std::make_unique<TDirectControl>(UIN, std::move(options));
  DirectControl->OnError = [this](void*, TErrorType ErrorType, const std::string& Text) {
    ReportError(ErrorType, Text);
  };
  DirectControl->OnPktDirectParse = [this](void*, const uint8_t* Buffer, uint32_t BufLen,
                                           bool Incoming, uint32_t PeerUIN) {
    if (OnPktDirectParse) OnPktDirectParse(this, Buffer, BufLen, Incoming, PeerUIN);
  };
  DirectControl->OnMessage = [this](void*, uint32_t PeerUIN, uint32_t Count, uint8_t* Packet) {
    HandleDirectMessage(PeerUIN, Packet, Count);
  };
  DirectControl->OnLimit = [this](void*, uint32_t PeerUIN, TDirectLimit Limit) {
    if (OnDirectLimit) OnDirectLimit(this, PeerUIN, Limit);
  };
  DirectHooks.SendToPeer = [this](uint32_t PeerUIN, const uint8_t* Data, size_t Count) {
    DirectControl->SendToPeer(PeerUIN, Data, static_cast<uint32_t>(Count));
  };
  DirectHooks.AddPeer = [this](uint32_t PeerUIN, uint32_t Cookie, uint16_t Port,
                               uint32_t InternalIP, uint32_t ExternalIP) {
    DirectControl->AddPeer(PeerUIN, Cookie, Port, InternalIP, ExternalIP);
  };
  DirectHooks.RemovePeer = [this](uint32_t PeerUIN) { DirectControl->RemovePeer(PeerUIN); };
}

void TICQClient::ListenForPeers() {
  if (!DirectControl || DirectControl->Listening() || !DirectBindAddress.empty()) return;
  if (!DirectBindLocal) return;
  // Without a known address nothing listens: every interface is not what was asked for.
  const std::string local = MainConnection->LocalAddress();
  if (!local.empty()) DirectControl->Listen(local);
}

void TICQClient::MakeStatusWithDcInfo(TPacketBuffer& Pkt) {
  TDcAnnouncement announce;
  const bool listening = DirectControl && DirectControl->Listening();
  if (AnnounceDirectConnections && listening) {
    std::string address = DirectControl->BindAddress();
    if (address.empty() || address == "0.0.0.0") address = MainConnection->LocalAddress();
    announce.InternalAddress = AddressNumber(address);
    announce.Port = DirectControl->Port();
    announce.Cookie = direct_cookie_;
  }
  MakeStatusDcInfoPkt(Pkt, CurrentStatus, ProxyType, FlapSequence,
                      AnnounceDirectConnections && listening ? &announce : nullptr);
}

uint16_t TICQClient::DirectPort() const {
  return DirectControl && DirectControl->Listening() ? DirectControl->Port() : 0;
}

std::string TICQClient::DirectAddress() const {
  return DirectPort() != 0 ? DirectControl->BindAddress() : std::string();
}
