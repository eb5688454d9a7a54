// The direct connection manager as the client owns it: made at each Login, its relays going
// to ReportError, OnPktDirectParse and the direct message handler, its operations reached by
// the message and presence handlers through the direct hooks.
#include <utility>

#include "icq/direct/direct_control.h"
#include "icq/icq_client.h"

void TICQClient::FreeDirectControl() {
  if (!DirectControl) return;
  DirectHooks = {};
  DirectControl->OnError = nullptr;
  DirectControl->OnMessage = nullptr;
  DirectControl->OnPktDirectParse = nullptr;
  DirectControl.reset();
}

void TICQClient::ReplaceDirectControl() {
  FreeDirectControl();
  if (DisableDirectConnections) return;
  TDirectOptions options;
  options.Loop = &loop_;
  options.BindAddress = DirectBindAddress;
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
  DirectHooks.SendToPeer = [this](uint32_t PeerUIN, const uint8_t* Data, size_t Count) {
    DirectControl->SendToPeer(PeerUIN, Data, static_cast<uint32_t>(Count));
  };
  DirectHooks.AddPeer = [this](uint32_t PeerUIN, uint32_t Cookie, uint16_t Port,
                               uint32_t InternalIP, uint32_t ExternalIP) {
    DirectControl->AddPeer(PeerUIN, Cookie, Port, InternalIP, ExternalIP);
  };
}

uint16_t TICQClient::DirectPort() const {
  return DirectControl && DirectControl->Listening() ? DirectControl->Port() : 0;
}
