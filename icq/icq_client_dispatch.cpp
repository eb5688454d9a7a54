// The main connection's frame dispatcher: the hello on channel 1, the SNAC table on channel 2
// and the close-connection frame on channel 4; and the handlers of the SNACs that belong to
// the session itself (own avatar notice, new UIN, the meta-reply table).
#include <string>
#include <variant>

#include "icq/icq_client.h"
#include "icq/lang/error_texts.h"
#include "icq/net/icq_net.h"
#include "icq/rate_pacer.h"
#include "icq/works/builders_meta.h"
#include "icq/works/num_helpers.h"
#include "icq/works/packet_buffer.h"
#include "icq/works/readers_login.h"
#include "icq/works/readers_meta.h"
#include "icq/works/text_conv.h"
#include "platform/clock.h"

namespace {

// Two-byte family and subtype in one value, for the switch below.
constexpr uint32_t Snac(uint16_t family, uint16_t subtype) {
  return static_cast<uint32_t>(family) << 16 | subtype;
}

}  // namespace

void TICQClient::HandleMainPacket(const TFlapHdr& Flap, const uint8_t* Data) {
  if (keepalive_interval_ != 0) last_heard_ms_ = platform::TickCountMs();
  TPacketBuffer pkt;
  LoadPacket(pkt, Data, Flap.Length);
  switch (Flap.Channel) {
    case 1:
      HandleHello(Flap.Length);
      break;
    case 2:
      HandleMainSnac(pkt, Flap.Length);
      break;
    case 4:
      if (Flap.Length != 0) HandleServerClose(pkt, Flap.Length);
      break;
    default:
      break;
  }
}

void TICQClient::HandleMainSnac(TPacketBuffer& Pkt, uint16_t Length) {
  TSnacHeader snac;
  GetSnacHeader(Pkt, snac);
  // The body after the SNAC header, for readers that check their own bounds.
  const uint8_t* body = Pkt.Data + Pkt.Len;
  const size_t body_count = Length > Pkt.Len ? Length - Pkt.Len : 0;
  switch (Snac(snac.Family, snac.SubType)) {
    case Snac(0x01, 0x03):
      HandleServerFamilies();
      break;
    case Snac(0x01, 0x05):
      HandleServiceRedirect(Pkt);
      break;
    case Snac(0x01, 0x07):
      HandleRateInfo(body, body_count);
      break;
    case Snac(0x01, 0x0A):
      HandleRateChange(*main_pacer_, body, body_count);
      break;
    case Snac(0x01, 0x13):
      HandleMotd();
      break;
    case Snac(0x01, 0x0B):
      HandleServerPause();
      break;
    case Snac(0x01, 0x0D):
      HandleServerResume();
      break;
    case Snac(0x01, 0x18):
      HandleServerParams();
      break;
    case Snac(0x01, 0x21):
      HandleOwnAvatar(Pkt);
      break;
    case Snac(0x03, 0x0B):
      HandleContactOnline(Pkt);
      break;
    case Snac(0x03, 0x0C):
      HandleContactOffline(Pkt);
      break;
    case Snac(0x04, 0x01):
      HandleMessageError(Pkt);
      break;
    case Snac(0x04, 0x05):
      HandleIcbmParams(Pkt);
      break;
    case Snac(0x04, 0x07):
      HandleIncomingMessage(Pkt);
      break;
    case Snac(0x04, 0x0B):
      HandlePeerAck(Pkt);
      break;
    case Snac(0x04, 0x0C):
      HandleServerAck(Pkt);
      break;
    case Snac(0x04, 0x14):
      HandleTypingNotification(Pkt);
      break;
    case Snac(0x09, 0x03):
      FinishLogin();
      break;
    case Snac(0x13, 0x06):
      HandleServerList(Pkt);
      break;
    case Snac(0x13, 0x0E):
      HandleServerListChange(Pkt, snac);
      break;
    case Snac(0x13, 0x19):
      HandleAuthRequest(Pkt);
      break;
    case Snac(0x13, 0x1B):
      HandleAuthReply(Pkt);
      break;
    case Snac(0x13, 0x1C):
      HandleAddedYou(Pkt);
      break;
    case Snac(0x15, 0x03):
      HandleMetaSnac(Pkt);
      break;
    case Snac(0x17, 0x01):
      if (OnNewUINRefused) OnNewUINRefused(this);
      break;
    case Snac(0x17, 0x03):
      HandleServerClose(Pkt, Length);  // the login reply's TLVs follow the SNAC header
      break;
    case Snac(0x17, 0x05):
      HandleNewUIN(Pkt);
      break;
    case Snac(0x17, 0x07):
      HandleMd5Key(Pkt);
      break;
    default:
      break;
  }
}

void TICQClient::HandleServerClose(TPacketBuffer& Pkt, uint16_t End) {
  if (!logged_in_) {
    HandleLoginReply(Pkt);
    return;
  }
  if (OnServerDisconnect) {
    const TServerClose close = ReadServerClose(Pkt, End);
    if (close.Type == 0x0009 && close.Value == 1) {
      OnServerDisconnect(this, 9, GetErrorText(error_language_, TErrorText::OtherLocation));
    } else {
      OnServerDisconnect(this, close.Type, IntToText(close.Value));
    }
  }
  // The handler may have ended the session itself (LogOff, or a new Login); then there is
  // nothing to end.
  if (!logged_in_) return;
  CloseAndFail();
}

void TICQClient::HandleOwnAvatar(TPacketBuffer& Pkt) {
  Pkt.Len += 10;
  const uint32_t kind = GetIntBE(Pkt, 1);
  const uint32_t length = GetIntBE(Pkt, 1);
  if (kind != 1 || length != 16) return;
  const std::string hash = GetText(Pkt, 16);
  if (OnUploadAvatarOk) OnUploadAvatarOk(this, OwnAvatarId, TextToHex(hash));
}

void TICQClient::HandleNewUIN(TPacketBuffer& Pkt) {
  if (GetIntBE(Pkt, 2) != 1) return;
  Pkt.Len += 44;
  const uint32_t uin = GetIntLE(Pkt, 4);
  if (OnNewUINRegistered) OnNewUINRegistered(this, IntToText(uin));
}

void TICQClient::HandleMetaSnac(TPacketBuffer& Pkt) {
  const TMetaReply reply = ReadMetaReply(Pkt);
  switch (reply.Type) {
    case 0x0041:  // one offline message
      HandleOfflineMessage(std::get<TOfflineMessage>(reply.Body));
      break;
    case 0x0042: {
      // The stored messages have all arrived: the server may delete them.
      MetaSequence = 2;
      TPacketBuffer pkt;
      MakeOfflineAckPkt(pkt, UIN, FlapSequence, MetaSequence);
      SendMain(pkt);
      break;
    }
    case 0x07DA:  // details, searches, SMS, own changes
      HandleMetaReply(reply);
      break;
    default:
      break;
  }
}
