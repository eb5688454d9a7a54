// Messages: SendMessage, and the incoming side of the ICBM family (channels 1, 2 and 4, the
// server's and the peers' acknowledgements, message errors, typing notifications), stored
// offline messages and messages over direct peer connections. The readers of icq/works parse
// the larger packets in one pass; the handlers raise the events and send the answers. Nothing
// is kept between messages. Main thread.
#include <string>
#include <vector>

#include "icq/icq_client.h"
#include "icq/rate_pacer.h"
#include "icq/works/builders.h"
#include "icq/works/num_helpers.h"
#include "icq/works/readers_messages.h"
#include "icq/works/readers_util.h"
#include "icq/works/text_conv.h"

using readers::Skip;

namespace {

// Upper bound of the random half of a message cookie.
constexpr uint32_t kCookieRandomMax = 16777129;

// (type AND 0xE0) = 0xE0: the message types that ask for or carry an auto message.
bool IsAutoMessageType(uint8_t type) {
  return (type & 0xE0) == 0xE0;
}

// Peer status bytes of an acknowledgement that carry an answer worth an event.
bool IsAnsweringStatus(uint8_t status) {
  switch (status) {
    case 0:
    case 4:
    case 9:
    case 10:
    case 12:
    case 14:
      return true;
    default:
      return false;
  }
}

// Well-formed UTF-8: every lead byte followed by the continuation bytes it announces, and no
// overlong form, surrogate or value above U+10FFFF, which no decoder turns into a character.
// Single-byte text that only looks like such a sequence is kept as it came.
bool IsUTF8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const uint8_t lead = static_cast<uint8_t>(text[i]);
    size_t more = 0;
    // The range the byte after the lead must fall in; the bytes after it are 80-BF.
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead < 0x80) {
      more = 0;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (more > text.size() - i - 1) return false;
    for (size_t k = 1; k <= more; ++k) {
      const uint8_t b = static_cast<uint8_t>(text[i + k]);
      if (k == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) return false;
    }
    i += more + 1;
  }
  return true;
}

}  // namespace

void TICQClient::SendMessage(uint32_t UIN, const std::string& Msg) {
  if (!logged_in_) return;
  TPacketBuffer pkt;
  MakeMessagePkt(pkt, 0, RandomUpTo(kCookieRandomMax), FlapSequence, Msg, UIN);
  SendMain(pkt);
}

void TICQClient::HandleIncomingMessage(TPacketBuffer& pkt) {
  const TIncomingMessage msg = ReadIncomingMessage(pkt);
  switch (msg.Channel) {
    case 1:
      RaisePlainMessages(msg);
      break;
    case 2:
      AnswerRendezvous(msg);
      break;
    case 4:
      RaiseSystemMessage(msg);
      break;
    default:
      break;
  }
}

void TICQClient::HandleIcbmParams(TPacketBuffer& pkt) {
  Skip(pkt, 2 + 4);  // channel, flags
  max_message_snac_ = static_cast<uint16_t>(GetIntBE(pkt, 2));
}

// The message's text parts are one message, joined in order as a client shows them.
void TICQClient::RaisePlainMessages(const TIncomingMessage& msg) {
  std::string whole;
  for (const TPlainText& part : msg.Texts) {
    std::string text = part.Charset == 2 ? UCS2BEToText(part.Text) : part.Text;
    if (ConvertToPlaintext) text = RTFToPlain(text);
    whole += text;
  }
  if (!whole.empty() && OnMessageRecv) OnMessageRecv(this, whole, msg.Sender);
}

void TICQClient::AnswerRendezvous(const TIncomingMessage& msg) {
  const TRendezvousMessage& rdv = msg.Rendezvous;
  const std::string& sender = msg.Sender;
  switch (rdv.Kind) {
    case TRendezvousKind::None:
      return;
    case TRendezvousKind::FileRequest: {
      // A file offer: no acknowledgement, the offer waits for the owner's answer.
      TFTRequestRec request;
      request.UIN = sender;
      request.Description = rdv.Description;
      request.FileName = rdv.FileName;
      request.FileSize = rdv.FileSize;
      request.Cookie.assign(reinterpret_cast<const char*>(msg.CookieAndChannel.data()), 8);
      request.Seq = rdv.Sequence;
      if (OnFTRequest) OnFTRequest(this, request);
      return;
    }
    case TRendezvousKind::AutoMessageRequest:
      if (!rdv.QuietRequest && OnAutoMsgResponse) {
        OnAutoMsgResponse(this, sender, msg.CookieId(), rdv.Type, rdv.Text);
      }
      break;
    case TRendezvousKind::ContactsRequest:
      if (OnContactListRequest) OnContactListRequest(this, sender, rdv.Text);
      break;
    case TRendezvousKind::Contacts:
      if (OnContactListRecv) OnContactListRecv(this, sender, rdv.Contacts);
      break;
    case TRendezvousKind::URL:
      if (rdv.Text.find('\xFE') != std::string::npos && OnURLRecv) {
        readers::TURLText url = readers::SplitURLText(rdv.Text);
        if (url.URL.size() > 255) url.URL.resize(255);
        OnURLRecv(this, url.Description, url.URL, sender);
      }
      break;
    case TRendezvousKind::OtherPlugin:
    case TRendezvousKind::Message:
      break;
  }

  // The acknowledgement goes out before the message is raised.
  TPacketBuffer ack;
  MakeMessageAckPkt(ack, FlapSequence, msg.CookieAndChannel.data(), sender,
                    reinterpret_cast<const uint8_t*>(rdv.Echo.data()), AutoAwayMessage);
  SendMain(ack);

  if (rdv.Kind != TRendezvousKind::Message || rdv.Text.empty()) return;
  if (rdv.Type == 0x01 || rdv.Type == 0x93) {
    std::string text = rdv.Text;
    if (ConvertToPlaintext) text = RTFToPlain(text);
    // Senders that do not speak UTF-8 send single-byte text here; it passes unchanged.
    if (IsUTF8(text)) text = UTF8ToText(text);
    if (OnMessageRecv) OnMessageRecv(this, text, sender);
  } else if (rdv.Type == 0x04) {
    const readers::TURLText url = readers::SplitURLText(rdv.Text);
    if (OnURLRecv) OnURLRecv(this, url.Description, url.URL, sender);
  }
}

void TICQClient::RaiseSystemMessage(const TIncomingMessage& msg) {
  const TSystemMessage& sys = msg.System;
  if (!sys.Found) return;
  if (sys.Kind == 0x001A) {
    if (sys.SMS && OnSMSReply) {
      OnSMSReply(this, sys.SMSSource, sys.SMSSender, sys.SMSTime, UTF8MixedToText(sys.SMSText));
    }
    return;
  }
  if (sys.Text.empty()) return;
  switch (sys.Kind) {
    case 0x0001: {
      std::string text = sys.Text;
      if (ConvertToPlaintext) text = RTFToPlain(text);
      if (OnMessageRecv) OnMessageRecv(this, text, msg.Sender);
      break;
    }
    case 0x0004: {
      const readers::TURLText url = readers::SplitURLText(sys.Text);
      if (OnURLRecv) OnURLRecv(this, url.Description, url.URL, msg.Sender);
      break;
    }
    case 0x000D: {
      const readers::TWebPagerText pager = readers::SplitWebPagerText(sys.Text);
      if (OnWPagerRecv) OnWPagerRecv(this, pager.Sender, pager.Email, pager.SenderIP, pager.Msg);
      break;
    }
    default:
      break;
  }
}

void TICQClient::HandlePeerAck(TPacketBuffer& pkt) {
  Skip(pkt, 4);
  const uint16_t id = static_cast<uint16_t>(GetIntBE(pkt, 2));  // cookie bytes 4 and 5
  Skip(pkt, 4);                                                 // rest of the cookie, channel
  const std::string uin = GetByteText(pkt);
  GetIntBE(pkt, 2);  // reason
  Skip(pkt, 45);     // the extension headers
  const uint8_t type = static_cast<uint8_t>(GetIntBE(pkt, 1));
  GetIntBE(pkt, 1);  // flags
  const uint8_t status = static_cast<uint8_t>(GetIntBE(pkt, 1));
  Skip(pkt, 3);
  if (!IsAnsweringStatus(status)) return;
  if (IsAutoMessageType(type)) {
    const std::string text = GetZTextLE(pkt);
    if (OnAutoMsgResponse) OnAutoMsgResponse(this, uin, id, type, text);
  } else {
    const std::string text = status != 0 ? GetZTextLE(pkt) : std::string();
    if (OnAdvancedMsgAck) OnAdvancedMsgAck(this, uin, id, status, text);
  }
}

void TICQClient::HandleServerAck(TPacketBuffer& pkt) {
  if (pkt.Len + 8 <= kPacketCapacity) main_pacer_->Acknowledged(pkt.Data + pkt.Len);
  Skip(pkt, 4);
  const uint32_t cookie_low = GetIntBE(pkt, 4);
  GetIntBE(pkt, 2);  // channel
  const std::string uin = GetByteText(pkt);
  if (OnMsgAck) OnMsgAck(this, uin, static_cast<uint16_t>(cookie_low & 0xFFFF));
}

void TICQClient::HandleMessageError(TPacketBuffer& pkt) {
  const uint16_t code = static_cast<uint16_t>(GetIntBE(pkt, 2));
  // A message the rate limit refused goes again once; a second refusal loses it, and says so.
  const TRatePacer::TFrame lost = main_pacer_->Refused(code);
  if (!lost.empty()) {
    ReportError(ERR_WARNING, "The server's rate limit refused " +
                                 DescribeSnac(lost.data(), lost.size()) +
                                 " twice; it was not sent");
  }
  if (OnICBMError) OnICBMError(this, code);
}

void TICQClient::HandleTypingNotification(TPacketBuffer& pkt) {
  Skip(pkt, 10);  // cookie and channel
  const std::string uin = GetByteText(pkt);
  const uint16_t type = static_cast<uint16_t>(GetIntBE(pkt, 2));
  if (OnTypingNotification) OnTypingNotification(this, uin, type);
}

void TICQClient::HandleOfflineMessage(const TOfflineMessage& msg) {
  std::string text = msg.Text;
  if (ConvertToPlaintext) text = RTFToPlain(text);
  if (text.empty()) return;

  // As the server sent it, no time-zone conversion.
  const TDateTime when = msg.When;
  const std::string from = IntToText(msg.UIN);
  switch (msg.Kind) {
    case 0x0001:
      if (OnOfflineMsgRecv) OnOfflineMsgRecv(this, when, text, from);
      break;
    case 0x0004: {
      const readers::TURLText url = readers::SplitURLText(text);
      if (OnOfflineURLRecv) OnOfflineURLRecv(this, when, url.Description, url.URL, from);
      break;
    }
    case 0x000D: {
      const readers::TWebPagerText pager = readers::SplitWebPagerText(text);
      if (OnWPagerRecv) OnWPagerRecv(this, pager.Sender, pager.Email, pager.SenderIP, pager.Msg);
      break;
    }
    default:
      break;
  }
}

void TICQClient::HandleDirectMessage(uint32_t PeerUIN, uint8_t* Data, size_t Count) {
  // Byte positions count from the packet's 2-byte length, so the type byte is byte 2.
  if (Data == nullptr || Count < 3) return;
  if (!PeerUnscramble(Data + 2, Count - 2, 8) || Data[2] != 0x02) return;
  const TPeerMessage msg = ReadPeerMessage(Data, Count);
  const std::string peer = IntToText(PeerUIN);

  switch (msg.Command) {
    case 0x07EE:
      switch (msg.What) {
        case TPeerMessageKind::Text: {
          std::string text = msg.Text;
          if (ConvertToPlaintext) text = RTFToPlain(text);
          // As on the server's routes: text that is not UTF-8 after all passes unchanged.
          if (msg.Utf8 && IsUTF8(text)) text = UTF8ToText(text);
          if (!text.empty() && OnMessageRecv) {
            message_via_direct_ = true;
            OnMessageRecv(this, text, peer);
            message_via_direct_ = false;
          }
          break;
        }
        case TPeerMessageKind::AwayRequest: {
          // A request for the away message is answered with it; that is its acknowledgement.
          TPacketBuffer reply;
          MakePeerMessagePkt(reply, AutoAwayMessage, msg.Kind, msg.Sequence);
          SendPeerPacket(PeerUIN, reply);
          return;
        }
        case TPeerMessageKind::Contacts:
          if (OnContactListRecv) OnContactListRecv(this, peer, msg.Contacts);
          break;
        case TPeerMessageKind::URL:
          if (OnURLRecv) {
            const readers::TURLText url = readers::SplitURLText(msg.Text);
            OnURLRecv(this, url.Description, url.URL, peer);
          }
          break;
        case TPeerMessageKind::ContactsRequest:
          if (OnContactListRequest) OnContactListRequest(this, peer, msg.Text);
          break;
        case TPeerMessageKind::FileRequest: {
          // A file offer waits for the owner's answer: no acknowledgement.
          TFTRequestRec request;
          request.UIN = peer;
          request.Description = msg.Description;
          request.FileName = msg.FileName;
          request.FileSize = msg.FileSize;
          request.Seq = msg.Sequence;
          if (OnFTRequest) OnFTRequest(this, request);
          return;
        }
        case TPeerMessageKind::None:
          break;
      }
      break;
    case kPeerCmdAck:
      // The peer's answer to a file offer carries the port it listens on for the file. It goes
      // with the packet's own sequence (bytes 11 and 12), the one that matches the offer.
      if (msg.FileAck && DirectHooks.FileAck)
        DirectHooks.FileAck(PeerUIN, msg.Sequence, msg.FilePort);
      if (OnDirectPacketAck) OnDirectPacketAck(this, msg.Sequence);
      return;
    case 0x07D0:  // the peer cancels: nothing to answer
      return;
    default:
      break;
  }
  TPacketBuffer ack;
  MakePeerAckPkt(ack, msg.Sequence);
  SendPeerPacket(PeerUIN, ack);
}

void TICQClient::SendPeerPacket(uint32_t PeerUIN, const TPacketBuffer& pkt) {
  if (DirectHooks.SendToPeer) DirectHooks.SendToPeer(PeerUIN, pkt.Data, pkt.Len);
}
