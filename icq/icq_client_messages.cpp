// Messages: SendMessage, and the incoming side of the ICBM family (channels 1, 2 and 4, the
// server's and the peers' acknowledgements, message errors, typing notifications), stored
// offline messages and messages over direct peer connections. Every handler parses its packet
// in one pass; nothing is kept between messages. Main thread.
#include <algorithm>
#include <string>
#include <vector>

#include "icq/client_readers.h"
#include "icq/icq_client.h"
#include "icq/works/builders.h"
#include "icq/works/num_helpers.h"
#include "icq/works/text_conv.h"

using client_readers::BytesAt;
using client_readers::EndOf;
using client_readers::PeekByte;
using client_readers::Skip;
using client_readers::SkipTLV;

namespace {

// Upper bound of the random half of a message cookie.
constexpr uint32_t kCookieRandomMax = 16777129;

// Rendezvous search limits: outer TLVs examined for TLV(0x0005), inner ones for TLV(0x2711).
constexpr int kOuterTLVLooks = 6;
constexpr int kInnerTLVLooks = 7;
// Length of the first header of the extension data; anything else is not an ICQ message.
constexpr uint32_t kExtHeaderLength = 27;
// Channel-4 looks for the start of the message data.
constexpr int kChannel4Looks = 5;

// (type AND 0xE0) = 0xE0: the message types that ask for or carry an auto message.
bool IsAutoMessageType(uint8_t type) {
  return (type & 0xE0) == 0xE0;
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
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

// Well-formed UTF-8: every lead byte followed by the continuation bytes it announces.
bool IsUTF8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const uint8_t lead = static_cast<uint8_t>(text[i]);
    size_t more = 0;
    if (lead < 0x80) {
      more = 0;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
    } else {
      return false;
    }
    if (i + more >= text.size() && more > 0) return false;
    for (size_t k = 1; k <= more; ++k) {
      if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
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
  uint8_t cookie_and_channel[10];
  const std::string head = BytesAt(pkt, pkt.Len, sizeof cookie_and_channel);
  std::copy(head.begin(), head.end(), cookie_and_channel);
  Skip(pkt, 8);  // cookie
  const uint16_t channel = static_cast<uint16_t>(GetIntBE(pkt, 2));
  const std::string sender = GetByteText(pkt);
  switch (channel) {
    case 1:
      ReadChannel1Message(pkt, sender);
      break;
    case 2:
      ReadChannel2Message(pkt, cookie_and_channel, sender);
      break;
    case 4:
      ReadChannel4Message(pkt, sender);
      break;
    default:
      break;
  }
}

void TICQClient::ReadChannel1Message(TPacketBuffer& pkt, const std::string& sender) {
  GetIntBE(pkt, 2);  // warning level
  const uint32_t fixed = GetIntBE(pkt, 2);
  for (uint32_t i = 0; i < fixed && pkt.Len <= kPacketReadLimit; ++i) SkipTLV(pkt);

  while (true) {
    const uint16_t type = static_cast<uint16_t>(GetIntBE(pkt, 2));
    if (type == 0) break;
    const uint16_t end = EndOf(pkt, GetIntBE(pkt, 2));
    if (type == 0x0002) {
      GetIntBE(pkt, 2);             // capabilities fragment: id and version
      Skip(pkt, GetIntBE(pkt, 2));  // its bytes
      GetIntBE(pkt, 2);             // text fragment: id and version
      const int64_t length = GetIntBE(pkt, 2);
      const uint16_t charset = static_cast<uint16_t>(GetIntBE(pkt, 2));
      GetIntBE(pkt, 2);  // subset
      // The text never runs past its TLV, whatever its fragment length says.
      const int64_t room = end > pkt.Len ? end - pkt.Len : 0;
      std::string text = GetText(pkt, std::min(length - 4, room));
      if (charset == 2) text = UCS2BEToText(text);
      if (ConvertToPlaintext) text = RTFToPlain(text);
      if (!text.empty() && OnMessageRecv) OnMessageRecv(this, text, sender);
    }
    pkt.Len = end;
  }
}

void TICQClient::ReadChannel2Message(TPacketBuffer& pkt, const uint8_t* cookie_and_channel,
                                     const std::string& sender) {
  GetIntBE(pkt, 2);  // warning level
  const uint32_t fixed = GetIntBE(pkt, 2);
  for (uint32_t i = 0; i < fixed && pkt.Len <= kPacketReadLimit; ++i) SkipTLV(pkt);

  // The rendezvous block, TLV(0x0005).
  uint16_t block_end = 0;
  for (int i = 0; i < kOuterTLVLooks && block_end == 0; ++i) {
    const uint16_t type = static_cast<uint16_t>(GetIntBE(pkt, 2));
    const uint32_t length = GetIntBE(pkt, 2);
    if (type == 0x0005) {
      block_end = EndOf(pkt, length);
    } else {
      Skip(pkt, length);
    }
  }
  if (block_end == 0) return;
  if (GetIntBE(pkt, 2) != 0) return;  // only requests are handled
  Skip(pkt, 8 + 16);                  // the block's cookie and capability

  // Its extension data, TLV(0x2711). TLV(0x000F) says the sender wants no away-message event.
  // Every other inner TLV is skipped by its length, TLV(0x0004) (the sender's external
  // address, four bytes) too: skipping it by a fixed 8 bytes would land two bytes into the
  // next TLV and lose the message that follows.
  bool found = false;
  bool quiet_request = false;
  for (int i = 0; i < kInnerTLVLooks && !found && pkt.Len < block_end; ++i) {
    const uint16_t type = static_cast<uint16_t>(GetIntBE(pkt, 2));
    const uint32_t length = GetIntBE(pkt, 2);
    if (type == 0x2711) {
      found = true;
    } else {
      if (type == 0x000F) quiet_request = true;
      Skip(pkt, length);
    }
  }
  if (!found) return;

  const uint16_t ext_start = pkt.Len;
  if (GetIntLE(pkt, 2) != kExtHeaderLength) return;
  Skip(pkt, kExtHeaderLength);  // protocol version, plugin, and the rest of the first header
  GetIntLE(pkt, 2);             // second header length
  const uint16_t sequence = static_cast<uint16_t>(GetIntLE(pkt, 2));
  Skip(pkt, 12);
  const uint8_t type = static_cast<uint8_t>(GetIntBE(pkt, 1));
  const uint8_t flags = static_cast<uint8_t>(GetIntBE(pkt, 1));
  Skip(pkt, 4);  // status, priority
  const std::string echo = BytesAt(pkt, ext_start, kAckEchoSize);

  std::string text;
  if (IsAutoMessageType(type) && flags == 3) {
    text = GetZTextLE(pkt);
    if (!quiet_request && OnAutoMsgResponse) {
      const uint16_t id = static_cast<uint16_t>(cookie_and_channel[4] << 8 | cookie_and_channel[5]);
      OnAutoMsgResponse(this, sender, id, type, text);
    }
  } else if (type == 0x03) {
    // A file offer: no acknowledgement, the offer waits for the owner's answer.
    TFTRequestRec request;
    request.UIN = sender;
    request.Description = GetZTextLE(pkt);
    Skip(pkt, 4);
    request.FileName = GetZTextLE(pkt);
    request.FileSize = GetIntLE(pkt, 4);
    request.Cookie.assign(reinterpret_cast<const char*>(cookie_and_channel), 8);
    request.Seq = sequence;
    if (OnFTRequest) OnFTRequest(this, request);
    return;
  } else if (type == 0x1A) {
    GetZTextLE(pkt);
    Skip(pkt, 20);  // plugin header: length, identifier, function
    const std::string plugin = GetDWordTextLE(pkt);
    if (Contains(plugin, "File")) {
      Skip(pkt, 19);
      TFTRequestRec request;
      request.UIN = sender;
      request.Description = GetDWordTextLE(pkt);
      GetIntLE(pkt, 2);
      GetIntLE(pkt, 2);
      request.FileName = GetZTextLE(pkt);
      request.FileSize = GetIntLE(pkt, 4);
      request.Cookie.assign(reinterpret_cast<const char*>(cookie_and_channel), 8);
      request.Seq = sequence;
      if (OnFTRequest) OnFTRequest(this, request);
      return;
    }
    if (Contains(plugin, "Request For Contacts")) {
      Skip(pkt, 19);
      const std::string reason = GetDWordTextLE(pkt);
      if (OnContactListRequest) OnContactListRequest(this, sender, reason);
    } else if (Contains(plugin, "Contacts")) {
      Skip(pkt, 4);
      std::vector<std::string> contacts;
      FEFieldsToList(GetDWordTextLE(pkt), contacts);
      if (OnContactListRecv) OnContactListRecv(this, sender, contacts);
    } else if (Contains(plugin, "Web Page Address (URL)")) {
      Skip(pkt, 19);
      const std::string url_text = GetDWordTextLE(pkt);
      if (url_text.find('\xFE') != std::string::npos && OnURLRecv) {
        client_readers::TURLText url = client_readers::SplitURLText(url_text);
        if (url.URL.size() > 255) url.URL.resize(255);
        OnURLRecv(this, url.Description, url.URL, sender);
      }
    }
  } else {
    text = GetZTextLE(pkt);
  }

  // The acknowledgement goes out before the message is raised.
  TPacketBuffer ack;
  MakeMessageAckPkt(ack, FlapSequence, cookie_and_channel, sender,
                    reinterpret_cast<const uint8_t*>(echo.data()), AutoAwayMessage);
  SendMain(ack);

  if (text.empty()) return;
  if (type == 0x01 || type == 0x93) {
    if (ConvertToPlaintext) text = RTFToPlain(text);
    // Senders that do not speak UTF-8 send single-byte text here; it passes unchanged.
    if (IsUTF8(text)) text = UTF8ToText(text);
    if (OnMessageRecv) OnMessageRecv(this, text, sender);
  } else if (type == 0x04) {
    const client_readers::TURLText url = client_readers::SplitURLText(text);
    if (OnURLRecv) OnURLRecv(this, url.Description, url.URL, sender);
  }
}

void TICQClient::ReadChannel4Message(TPacketBuffer& pkt, const std::string& sender) {
  bool found = false;
  for (int i = 0; i < kChannel4Looks && !found; ++i) {
    if (PeekByte(pkt) == 0x05) {
      Skip(pkt, 1 + 40);
      found = true;
      continue;
    }
    const uint16_t type = static_cast<uint16_t>(GetIntBE(pkt, 2));
    const uint32_t length = GetIntBE(pkt, 2);
    if (type == 0x0005) {
      found = true;
    } else {
      Skip(pkt, length);
    }
  }
  if (!found) return;

  GetIntLE(pkt, 4);                                               // the sender's UIN once more
  const uint16_t kind = static_cast<uint16_t>(GetIntLE(pkt, 2));  // type, flags in the high byte
  std::string text = GetZTextLE(pkt);

  if (kind == 0x001A) {
    Skip(pkt, 20);
    if (!Contains(GetDWordTextLE(pkt), "ICQSMS")) return;
    Skip(pkt, 7);
    const std::string xml = GetDWordTextLE(pkt);
    if (OnSMSReply) {
      OnSMSReply(this, GetTagValue("source", xml), GetTagValue("sender", xml),
                 GetTagValue("time", xml), UTF8MixedToText(GetTagValue("text", xml)));
    }
    return;
  }
  if (text.empty()) return;
  switch (kind) {
    case 0x0001:
      if (ConvertToPlaintext) text = RTFToPlain(text);
      if (OnMessageRecv) OnMessageRecv(this, text, sender);
      break;
    case 0x0004: {
      const client_readers::TURLText url = client_readers::SplitURLText(text);
      if (OnURLRecv) OnURLRecv(this, url.Description, url.URL, sender);
      break;
    }
    case 0x000D: {
      const client_readers::TWebPagerText pager = client_readers::SplitWebPagerText(text);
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
  Skip(pkt, 4);
  const uint32_t cookie_low = GetIntBE(pkt, 4);
  GetIntBE(pkt, 2);  // channel
  const std::string uin = GetByteText(pkt);
  if (OnMsgAck) OnMsgAck(this, uin, static_cast<uint16_t>(cookie_low & 0xFFFF));
}

void TICQClient::HandleMessageError(TPacketBuffer& pkt) {
  const uint16_t code = static_cast<uint16_t>(GetIntBE(pkt, 2));
  if (OnICBMError) OnICBMError(this, code);
}

void TICQClient::HandleTypingNotification(TPacketBuffer& pkt) {
  Skip(pkt, 10);  // cookie and channel
  const std::string uin = GetByteText(pkt);
  const uint16_t type = static_cast<uint16_t>(GetIntBE(pkt, 2));
  if (OnTypingNotification) OnTypingNotification(this, uin, type);
}

void TICQClient::HandleOfflineMessage(TPacketBuffer& pkt) {
  GetIntLE(pkt, 2);  // request sequence
  const uint32_t uin = GetIntLE(pkt, 4);
  const uint16_t year = static_cast<uint16_t>(GetIntLE(pkt, 2));
  const uint8_t month = static_cast<uint8_t>(GetIntBE(pkt, 1));
  const uint8_t day = static_cast<uint8_t>(GetIntBE(pkt, 1));
  const uint8_t hour = static_cast<uint8_t>(GetIntBE(pkt, 1));
  const uint8_t minute = static_cast<uint8_t>(GetIntBE(pkt, 1));
  const uint16_t kind = static_cast<uint16_t>(GetIntLE(pkt, 2));
  std::string text = GetZTextLE(pkt);
  if (ConvertToPlaintext) text = RTFToPlain(text);
  if (text.empty()) return;

  // As the server sent it, no time-zone conversion.
  const TDateTime when = client_readers::EncodeDateTime(year, month, day, hour, minute);
  const std::string from = IntToText(uin);
  switch (kind) {
    case 0x0001:
      if (OnOfflineMsgRecv) OnOfflineMsgRecv(this, when, text, from);
      break;
    case 0x0004: {
      const client_readers::TURLText url = client_readers::SplitURLText(text);
      if (OnOfflineURLRecv) OnOfflineURLRecv(this, when, url.Description, url.URL, from);
      break;
    }
    case 0x000D: {
      const client_readers::TWebPagerText pager = client_readers::SplitWebPagerText(text);
      if (OnWPagerRecv) OnWPagerRecv(this, pager.Sender, pager.Email, pager.SenderIP, pager.Msg);
      break;
    }
    default:
      break;
  }
}

void TICQClient::HandleDirectMessage(uint32_t PeerUIN, uint8_t* Data, size_t Count) {
  // Byte positions below count from the packet's 2-byte length, so the type byte is byte 2.
  if (Data == nullptr || Count < 3) return;
  if (!PeerUnscramble(Data + 2, Count - 2, 8) || Data[2] != 0x02) return;
  TPacketBuffer pkt;
  LoadPacket(pkt, Data, Count);
  pkt.Len = 3;
  Skip(pkt, 4);  // check word
  const uint16_t command = static_cast<uint16_t>(GetIntLE(pkt, 2));
  Skip(pkt, 2);
  const uint16_t sequence = static_cast<uint16_t>(GetIntLE(pkt, 2));
  Skip(pkt, 12);
  const uint16_t kind = static_cast<uint16_t>(GetIntLE(pkt, 2));  // type, flags in the high byte
  const std::string peer = IntToText(PeerUIN);

  switch (command) {
    case 0x07EE:
      if (kind == 0x0001) {
        Skip(pkt, 4);  // status, priority
        std::string text = GetZTextLE(pkt);
        if (ConvertToPlaintext) text = RTFToPlain(text);
        if (!text.empty() && OnMessageRecv) OnMessageRecv(this, text, peer);
      } else if ((kind & 0x03E0) == 0x03E0) {
        // A request for the away message is answered with it; that is its acknowledgement.
        TPacketBuffer reply;
        MakePeerMessagePkt(reply, AutoAwayMessage, kind, sequence);
        SendPeerPacket(PeerUIN, reply);
        return;
      } else if (kind == 0x001A) {
        Skip(pkt, 27);
        const std::string plugin = GetDWordTextLE(pkt);
        if (plugin == "Contacts") {
          Skip(pkt, 19);
          std::vector<std::string> contacts;
          FEFieldsToList(GetDWordTextLE(pkt), contacts);
          if (OnContactListRecv) OnContactListRecv(this, peer, contacts);
        } else if (Contains(plugin, "Web Page Address")) {
          Skip(pkt, 19);
          const std::string url_text = GetDWordTextLE(pkt);
          if (OnURLRecv) {
            const client_readers::TURLText url = client_readers::SplitURLText(url_text);
            OnURLRecv(this, url.Description, url.URL, peer);
          }
        } else if (Contains(plugin, "Request For Contacts")) {
          Skip(pkt, 19);
          const std::string reason = GetDWordTextLE(pkt);
          if (OnContactListRequest) OnContactListRequest(this, peer, reason);
        } else if (plugin == "File") {
          // A file offer waits for the owner's answer: no acknowledgement.
          Skip(pkt, 19);
          TFTRequestRec request;
          request.UIN = peer;
          request.Description = GetDWordTextLE(pkt);
          GetIntLE(pkt, 2);
          GetIntLE(pkt, 2);
          request.FileName = GetZTextLE(pkt);
          request.FileSize = GetIntLE(pkt, 4);
          request.Seq = sequence;
          if (OnFTRequest) OnFTRequest(this, request);
          return;
        }
      }
      break;
    case kPeerCmdAck:
      // The peer's answer to a file offer carries the port it listens on for the file. It goes
      // with the packet's own sequence (bytes 11 and 12), the one that matches the offer.
      if (Count > 59 && pkt.Data[58] == 'F' && pkt.Data[59] == 'i' && DirectHooks.FileAck) {
        pkt.Len = 81;
        Skip(pkt, GetIntLE(pkt, 4));
        const uint16_t port = static_cast<uint16_t>(GetIntBE(pkt, 2));
        DirectHooks.FileAck(PeerUIN, sequence, port);
      }
      if (OnDirectPacketAck) OnDirectPacketAck(this, sequence);
      return;
    case 0x07D0:  // the peer cancels: nothing to answer
      return;
    default:
      break;
  }
  TPacketBuffer ack;
  MakePeerAckPkt(ack, sequence);
  SendPeerPacket(PeerUIN, ack);
}

void TICQClient::SendPeerPacket(uint32_t PeerUIN, const TPacketBuffer& pkt) {
  if (DirectHooks.SendToPeer) DirectHooks.SendToPeer(PeerUIN, pkt.Data, pkt.Len);
}
