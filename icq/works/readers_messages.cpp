#include "icq/works/readers_messages.h"

#include <algorithm>
#include <string_view>

#include "icq/works/builders_messages.h"
#include "icq/works/builders_peer.h"
#include "icq/works/readers_util.h"
#include "icq/works/text_conv.h"

using readers::BytesAt;
using readers::EndOf;
using readers::PeekByte;
using readers::Skip;
using readers::SkipTLV;

namespace {

// Rendezvous search limits: outer TLVs examined for TLV(0x0005), inner ones for TLV(0x2711).
constexpr int kOuterTLVLooks = 6;
constexpr int kInnerTLVLooks = 7;
// Length of the first header of the extension data; anything else is not an ICQ message.
constexpr uint32_t kExtHeaderLength = 27;
// Channel-4 looks for the start of the message data.
constexpr int kChannel4Looks = 5;

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The warning level and the fixed TLVs that open the body of channels 1 and 2.
void SkipFixedPart(TPacketBuffer& pkt) {
  GetIntBE(pkt, 2);  // warning level
  const uint32_t fixed = GetIntBE(pkt, 2);
  for (uint32_t i = 0; i < fixed && pkt.Len <= kPacketReadLimit; ++i) SkipTLV(pkt);
}

std::vector<TPlainText> ReadChannel1(TPacketBuffer& pkt) {
  std::vector<TPlainText> texts;
  SkipFixedPart(pkt);
  // Past the end the type reads 0, so the loop ends with the packet.
  while (true) {
    const uint16_t type = static_cast<uint16_t>(GetIntBE(pkt, 2));
    if (type == 0) break;
    const uint16_t end = EndOf(pkt, GetIntBE(pkt, 2));
    if (type == 0x0002) {
      GetIntBE(pkt, 2);             // capabilities fragment: id and version
      Skip(pkt, GetIntBE(pkt, 2));  // its bytes
      GetIntBE(pkt, 2);             // text fragment: id and version
      const int64_t length = GetIntBE(pkt, 2);
      TPlainText text;
      text.Charset = static_cast<uint16_t>(GetIntBE(pkt, 2));
      GetIntBE(pkt, 2);  // subset
      // The text never runs past its TLV, whatever its fragment length says.
      const int64_t room = end > pkt.Len ? end - pkt.Len : 0;
      text.Text = GetText(pkt, std::min(length - 4, room));
      texts.push_back(std::move(text));
    }
    pkt.Len = end;
  }
  return texts;
}

// The file name and size that end a file offer.
void ReadFileName(TPacketBuffer& pkt, TRendezvousMessage& msg) {
  msg.FileName = GetZTextLE(pkt);
  msg.FileSize = GetIntLE(pkt, 4);
}

// The type-specific data of a plugin message (type 0x1A).
void ReadPlugin(TPacketBuffer& pkt, TRendezvousMessage& msg) {
  GetZTextLE(pkt);
  Skip(pkt, 20);  // plugin header: length, identifier, function
  const std::string plugin = GetDWordTextLE(pkt);
  if (Contains(plugin, "File")) {
    Skip(pkt, 19);
    msg.Kind = TRendezvousKind::FileRequest;
    msg.Description = GetDWordTextLE(pkt);
    GetIntLE(pkt, 2);
    GetIntLE(pkt, 2);
    ReadFileName(pkt, msg);
  } else if (Contains(plugin, "Request For Contacts")) {
    Skip(pkt, 19);
    msg.Kind = TRendezvousKind::ContactsRequest;
    msg.Text = GetDWordTextLE(pkt);
  } else if (Contains(plugin, "Contacts")) {
    Skip(pkt, 4);
    msg.Kind = TRendezvousKind::Contacts;
    FEFieldsToList(GetDWordTextLE(pkt), msg.Contacts);
  } else if (Contains(plugin, "Web Page Address (URL)")) {
    Skip(pkt, 19);
    msg.Kind = TRendezvousKind::URL;
    msg.Text = GetDWordTextLE(pkt);
  } else {
    msg.Kind = TRendezvousKind::OtherPlugin;
  }
}

TRendezvousMessage ReadChannel2(TPacketBuffer& pkt) {
  TRendezvousMessage msg;
  SkipFixedPart(pkt);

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
  if (block_end == 0) return msg;
  if (GetIntBE(pkt, 2) != 0) return msg;  // only requests are handled
  Skip(pkt, 8 + 16);                      // the block's cookie and capability

  // Its extension data, TLV(0x2711). TLV(0x000F) says the sender wants no away-message event.
  // Every other inner TLV is skipped by its length, TLV(0x0004) (the sender's external
  // address, four bytes) too: skipping it by a fixed 8 bytes would land two bytes into the
  // next TLV and lose the message that follows.
  bool found = false;
  for (int i = 0; i < kInnerTLVLooks && !found && pkt.Len < block_end; ++i) {
    const uint16_t type = static_cast<uint16_t>(GetIntBE(pkt, 2));
    const uint32_t length = GetIntBE(pkt, 2);
    if (type == 0x2711) {
      found = true;
    } else {
      if (type == 0x000F) msg.QuietRequest = true;
      Skip(pkt, length);
    }
  }
  if (!found) return msg;

  const uint16_t ext_start = pkt.Len;
  if (GetIntLE(pkt, 2) != kExtHeaderLength) return msg;
  Skip(pkt, kExtHeaderLength);  // protocol version, plugin, and the rest of the first header
  GetIntLE(pkt, 2);             // second header length
  msg.Sequence = static_cast<uint16_t>(GetIntLE(pkt, 2));
  Skip(pkt, 12);
  msg.Type = static_cast<uint8_t>(GetIntBE(pkt, 1));
  msg.Flags = static_cast<uint8_t>(GetIntBE(pkt, 1));
  Skip(pkt, 4);  // status, priority
  msg.Echo = BytesAt(pkt, ext_start, kAckEchoSize);

  if ((msg.Type & 0xE0) == 0xE0 && msg.Flags == 3) {
    msg.Kind = TRendezvousKind::AutoMessageRequest;
    msg.Text = GetZTextLE(pkt);
  } else if (msg.Type == 0x03) {
    msg.Kind = TRendezvousKind::FileRequest;
    msg.Description = GetZTextLE(pkt);
    Skip(pkt, 4);
    ReadFileName(pkt, msg);
  } else if (msg.Type == 0x1A) {
    ReadPlugin(pkt, msg);
  } else {
    msg.Kind = TRendezvousKind::Message;
    msg.Text = GetZTextLE(pkt);
  }
  return msg;
}

TSystemMessage ReadChannel4(TPacketBuffer& pkt) {
  TSystemMessage msg;
  for (int i = 0; i < kChannel4Looks && !msg.Found; ++i) {
    if (PeekByte(pkt) == 0x05) {
      Skip(pkt, 1 + 40);
      msg.Found = true;
      continue;
    }
    const uint16_t type = static_cast<uint16_t>(GetIntBE(pkt, 2));
    const uint32_t length = GetIntBE(pkt, 2);
    if (type == 0x0005) {
      msg.Found = true;
    } else {
      Skip(pkt, length);
    }
  }
  if (!msg.Found) return msg;

  GetIntLE(pkt, 4);  // the sender's UIN once more
  msg.Kind = static_cast<uint16_t>(GetIntLE(pkt, 2));
  msg.Text = GetZTextLE(pkt);
  if (msg.Kind != 0x001A) return msg;

  Skip(pkt, 20);
  if (!Contains(GetDWordTextLE(pkt), "ICQSMS")) return msg;
  Skip(pkt, 7);
  const std::string xml = GetDWordTextLE(pkt);
  msg.SMS = true;
  msg.SMSSource = GetTagValue("source", xml);
  msg.SMSSender = GetTagValue("sender", xml);
  msg.SMSTime = GetTagValue("time", xml);
  msg.SMSText = GetTagValue("text", xml);
  return msg;
}

}  // namespace

TIncomingMessage ReadIncomingMessage(TPacketBuffer& pkt) {
  TIncomingMessage msg;
  const std::string head = BytesAt(pkt, pkt.Len, msg.CookieAndChannel.size());
  std::copy(head.begin(), head.end(), msg.CookieAndChannel.begin());
  Skip(pkt, 8);  // cookie
  msg.Channel = static_cast<uint16_t>(GetIntBE(pkt, 2));
  msg.Sender = GetByteText(pkt);
  switch (msg.Channel) {
    case 1:
      msg.Texts = ReadChannel1(pkt);
      break;
    case 2:
      msg.Rendezvous = ReadChannel2(pkt);
      break;
    case 4:
      msg.System = ReadChannel4(pkt);
      break;
    default:
      break;
  }
  return msg;
}

TOfflineMessage ReadOfflineMessage(TPacketBuffer& pkt) {
  TOfflineMessage msg;
  GetIntLE(pkt, 2);  // request sequence
  msg.UIN = GetIntLE(pkt, 4);
  const uint16_t year = static_cast<uint16_t>(GetIntLE(pkt, 2));
  const uint8_t month = static_cast<uint8_t>(GetIntBE(pkt, 1));
  const uint8_t day = static_cast<uint8_t>(GetIntBE(pkt, 1));
  const uint8_t hour = static_cast<uint8_t>(GetIntBE(pkt, 1));
  const uint8_t minute = static_cast<uint8_t>(GetIntBE(pkt, 1));
  msg.When = readers::EncodeDateTime(year, month, day, hour, minute);
  msg.Kind = static_cast<uint16_t>(GetIntLE(pkt, 2));
  msg.Text = GetZTextLE(pkt);
  return msg;
}

namespace {

// The type-specific data of a peer plugin message (type 0x1A).
void ReadPeerPlugin(TPacketBuffer& pkt, TPeerMessage& msg) {
  Skip(pkt, 27);
  const std::string plugin = GetDWordTextLE(pkt);
  if (plugin == "Contacts") {
    Skip(pkt, 19);
    msg.What = TPeerMessageKind::Contacts;
    FEFieldsToList(GetDWordTextLE(pkt), msg.Contacts);
  } else if (Contains(plugin, "Web Page Address")) {
    Skip(pkt, 19);
    msg.What = TPeerMessageKind::URL;
    msg.Text = GetDWordTextLE(pkt);
  } else if (Contains(plugin, "Request For Contacts")) {
    Skip(pkt, 19);
    msg.What = TPeerMessageKind::ContactsRequest;
    msg.Text = GetDWordTextLE(pkt);
  } else if (plugin == "File") {
    Skip(pkt, 19);
    msg.What = TPeerMessageKind::FileRequest;
    msg.Description = GetDWordTextLE(pkt);
    GetIntLE(pkt, 2);
    GetIntLE(pkt, 2);
    msg.FileName = GetZTextLE(pkt);
    msg.FileSize = GetIntLE(pkt, 4);
  }
}

}  // namespace

// The capability of UTF-8 text, as a plain message names it after its colours.
constexpr std::string_view kUtf8CapabilityGuid = "{0946134E-4C7F-11D1-8222-444553540000}";

TPeerMessage ReadPeerMessage(const uint8_t* data, size_t count) {
  TPeerMessage msg;
  TPacketBuffer pkt;
  LoadPacket(pkt, data, count);
  pkt.Len = 3;
  Skip(pkt, 4);  // check word
  msg.Command = static_cast<uint16_t>(GetIntLE(pkt, 2));
  Skip(pkt, 2);
  msg.Sequence = static_cast<uint16_t>(GetIntLE(pkt, 2));
  Skip(pkt, 12);
  msg.Kind = static_cast<uint16_t>(GetIntLE(pkt, 2));

  if (msg.Command == kPeerCmdAck) {
    // The answer to a file offer names its port after a text that starts at byte 81.
    if (count > 59 && pkt.Data[58] == 'F' && pkt.Data[59] == 'i') {
      msg.FileAck = true;
      pkt.Len = 81;
      Skip(pkt, GetIntLE(pkt, 4));
      msg.FilePort = static_cast<uint16_t>(GetIntBE(pkt, 2));
    }
    return msg;
  }
  if (msg.Command != 0x07EE) return msg;
  if (msg.Kind == 0x0001) {
    Skip(pkt, 4);  // status, priority
    msg.What = TPeerMessageKind::Text;
    msg.Text = GetZTextLE(pkt);
    Skip(pkt, 8);  // foreground and background colours
    msg.Utf8 = GetDWordTextLE(pkt) == kUtf8CapabilityGuid;
  } else if ((msg.Kind & 0x03E0) == 0x03E0) {
    msg.What = TPeerMessageKind::AwayRequest;
  } else if (msg.Kind == 0x001A) {
    ReadPeerPlugin(pkt, msg);
  }
  return msg;
}
