#include "icq/direct/direct_session.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "icq/direct/direct_control.h"
#include "icq/works/builders_peer.h"
#include "icq/net/port_range.h"

namespace {

const char kOverrunText[] = "Buffer Overrun Error";
const char kVersionText[] =
    "Can not estabilish direct connection due to client using an unsupported protocol version.";
const char kSecurityText[] = "Can not estabilish direct connection due to security issues.";
const char kProxyTypeText[] =
    "Can not estabilish direct connection due to client using an unsupported proxy type.";
const char kPacketErrorText[] = "Can not estabilish direct connection due to Packet Error.";

}  // namespace

TicqBaseDC::TicqBaseDC(TicqDCM& Manager, TPeerLink* Link, bool Incoming)
    : manager_(Manager),
      link_(Link),
      incoming_(Incoming),
      own_uin_(Manager.OwnUIN()),
      started_(Manager.Now()),
      remote_address_(Link != nullptr ? Link->RemoteAddress() : 0) {
  temporary_.LastActivity = started_;
}

TicqBaseDC::~TicqBaseDC() {
  if (link_ != nullptr) link_->Release();
}

void TicqBaseDC::Start() {
  // The link's notifications reach the session only while it lives, and hold it while they
  // run: a handler may close the session, or free the whole manager, underneath them.
  std::weak_ptr<TicqBaseDC> self = weak_from_this();
  link_->Wire(
      [self](const uint8_t* Data, uint32_t Len) {
        if (auto session = self.lock()) session->Receive(Data, Len);
      },
      [self] {
        if (auto session = self.lock()) session->Close();
      });
}

void TicqBaseDC::SessionError(TErrorType ErrorType, const std::string& Text) {
  if (closed_) return;
  // A copy: the handler may free the manager and with it the relay.
  if (TOnError relay = manager_.OnError) relay(this, ErrorType, Text);
}

bool TicqBaseDC::SendPeerPacket(const uint8_t* Data, uint32_t Len) {
  if (closed_) return false;
  if (link_ == nullptr || !link_->Connected()) {
    Close();
    return false;
  }
  // A peer that does not read what it is sent costs memory without end.
  if (link_->QueuedBytes() + Len + 2 > TicqDCM::kMaxQueuedBytes) {
    CloseForLimit(TDirectLimit::Queue);
    return false;
  }
  std::vector<uint8_t> framed(Len + 2);
  framed[0] = static_cast<uint8_t>(Len);
  framed[1] = static_cast<uint8_t>(Len >> 8);
  if (Len != 0) std::memcpy(framed.data() + 2, Data, Len);
  link_->Send(framed.data(), static_cast<uint32_t>(framed.size()));
  record_->LastActivity = manager_.Now();
  if (TOnDirectPacket relay = manager_.OnPktDirectParse)
    relay(this, framed.data(), static_cast<uint32_t>(framed.size()), false, peer_uin_);
  return true;
}

void TicqBaseDC::Receive(const uint8_t* Data, uint32_t Len) {
  if (closed_) return;
  const std::shared_ptr<TicqBaseDC> keep = shared_from_this();
  record_->LastActivity = manager_.Now();
  size_t pos = 0;
  while (pos < Len) {
    size_t taken = 0;
    const TPeerStream::TStep step = stream_.Feed(Data + pos, Len - pos, taken);
    pos += taken;
    if (step == TPeerStream::TStep::More) return;
    if (step == TPeerStream::TStep::Overrun) {
      SessionError(ERR_INTERNAL, kOverrunText);
      Close();
      return;
    }
    const bool was_bound = Bound();
    if (was_bound && !Meter()) {
      CloseForLimit(TDirectLimit::Packets);
      return;
    }
    const uint8_t type = stream_.PacketType();
    const bool handled = HandlePeerPacket(stream_.Packet(), stream_.PacketLen());
    if (closed_) return;
    if (!was_bound) {
      // Before a trusted peer init the peer gets one packet, and it must be that init.
      if (!Bound()) {
        Close();
        return;
      }
    } else if (!handled && type == kPeerMessage) {
      if (TOnDirectMessage relay = manager_.OnMessage)
        relay(this, peer_uin_, stream_.PacketLen(), stream_.Packet());
      if (closed_) return;
    }
    stream_.Next();
  }
}

void TicqBaseDC::Close() {
  if (!closed_) manager_.CloseSession(this);
}

bool TicqBaseDC::Meter() {
  constexpr uint32_t kCost = kMeterUnit;
  constexpr uint32_t kFull = TicqDCM::kPacketBurst * kCost;
  const uint32_t now = manager_.Now();
  const uint64_t refill = uint64_t{now - meter_time_} * TicqDCM::kPacketsPerSecond;
  meter_time_ = now;
  meter_tokens_ = static_cast<uint32_t>(std::min<uint64_t>(kFull, meter_tokens_ + refill));
  if (meter_tokens_ < kCost) return false;
  meter_tokens_ -= kCost;
  return true;
}

void TicqBaseDC::CloseForLimit(TDirectLimit Limit) {
  // Closed before the report, whose handler may free the manager; the session itself stays
  // until this returns.
  const std::shared_ptr<TicqBaseDC> keep = shared_from_this();
  const uint32_t uin = peer_uin_;
  TOnDirectLimit relay = manager_.OnLimit;
  Close();
  if (relay) relay(this, uin, Limit);
}

void TicqBaseDC::Shut() {
  closed_ = true;
  record_ = &temporary_;
  if (link_ != nullptr) {
    TPeerLink* link = link_;
    link_ = nullptr;
    link->Release();
  }
}

bool TicqDCnormal::ConnectPeer() {
  if (incoming_ || closed_ || link_ == nullptr) return false;
  return link_->Open(IPToText(record_->ExternalAddress), record_->Port);
}

void TicqDCnormal::DisconnectPeer() {
  record_->Connected = false;
  Close();
}

bool TicqDCnormal::HandlePeerPacket(uint8_t* Data, uint32_t Count) {
  if (TOnDirectPacket relay = manager_.OnPktDirectParse) relay(this, Data, Count, true, peer_uin_);
  if (closed_ || Count < 3) return false;
  switch (Data[2]) {
    case kPeerInit:
      HandlePeerInit(Data + 2, Count - 2);
      return true;
    case kPeerInit2: {
      if (!Bound()) return false;
      TPacketBuffer pkt;
      MakePeerInit2Pkt(pkt, incoming_);
      if (SendPeerPacket(pkt.Data, pkt.Len) && !closed_) record_->Connected = true;
      return true;
    }
    default:
      return false;
  }
}

void TicqDCnormal::HandlePeerInit(const uint8_t* Data, uint32_t Len) {
  const std::optional<TPeerInit> init = ReadPeerInit(Data, Len);
  if (!init) {
    SessionError(ERR_INTERNAL, kPacketErrorText);
    return;
  }
  // A peer the server has not announced cannot connect, nor can anyone from an address the
  // server did not announce for it; it learns nothing from us.
  TPeerRecord* peer = Bound() ? record_ : manager_.FindRecord(init->SenderUIN);
  if (peer == nullptr || !TicqDCM::AddressTrusted(*peer, remote_address_)) {
    Close();
    return;
  }
  TPacketBuffer pkt;
  MakePeerInitAckPkt(pkt);
  // Each relay the session raises may end it, or free the whole manager.
  if (!SendPeerPacket(pkt.Data, pkt.Len) || closed_) return;
  if (init->Version < 7) {
    SessionError(ERR_INTERNAL, kVersionText);
    if (closed_) return;
  }
  // Checked before the session takes the peer's place, so that an untrusted connection
  // cannot end the peer's own session.
  if (!PeerInitTrusted(*init, own_uin_, peer->UIN, peer->Cookie)) {
    SessionError(ERR_INTERNAL, kSecurityText);
    Close();
    return;
  }
  if (!Bound()) {
    manager_.Bind(*this, *peer);
    // A full meter from the binding on.
    meter_time_ = manager_.Now();
    meter_tokens_ = TicqDCM::kPacketBurst * kMeterUnit;
  }
  if (init->ConnectionType != 1 && init->ConnectionType != 2 && init->ConnectionType != 4) {
    SessionError(ERR_INTERNAL, kProxyTypeText);
    Close();
    return;
  }
  MakePeerInitPkt(pkt, peer->Cookie, init->SenderUIN, own_uin_, peer->Port, peer->ExternalAddress,
                  peer->InternalAddress, false);
  SendPeerPacket(pkt.Data, pkt.Len);
}
