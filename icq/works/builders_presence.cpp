#include "icq/works/builders_presence.h"

#include "icq/works/identity.h"
#include "icq/works/num_helpers.h"
#include "icq/works/tables.h"
#include "icq/works/text_conv.h"

namespace {

// The longest UTF-8 note whose item length (note plus 4) still fits its one byte.
constexpr size_t kMaxNoteBytes = 255 - 4;

// The first `limit` bytes of UTF-8 text, not splitting a character.
std::string CutUtf8(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

uint8_t DcConnectionType(TProxyType proxy) {
  switch (proxy) {
    case P_SOCKS4:
    case P_SOCKS5:
      return 2;
    case P_HTTPS:
    case P_HTTP:
      // Behind an HTTPS CONNECT proxy or the HTTP gateway nobody can connect in. The
      // protocol's value for that is 1 ("firewall or HTTPS proxy"): peers then do not try a
      // direct connection, and a handshake that names it is still accepted. 2 would claim a
      // SOCKS proxy and 4 a reachable address, both untrue here.
      return 1;
    case P_NONE:
    default:
      return 4;
  }
}

void MakeStatusPkt(TPacketBuffer& pkt, uint32_t status, uint16_t& seq) {
  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, 0x0001, 0x001E, 0, 0);
  PutTLVInt(pkt, 0x0006, 4, status);
  EndFlap(pkt);
}

void MakeStatusDcInfoPkt(TPacketBuffer& pkt, uint32_t status, TProxyType proxy, uint16_t& seq,
                         const TDcAnnouncement* announce) {
  const TDcAnnouncement none;
  const TDcAnnouncement& a = announce != nullptr ? *announce : none;
  TPacketBuffer dc;
  ClearPacket(dc);
  PutIntBE(dc, a.InternalAddress, 4);
  PutIntBE(dc, a.Port, 4);
  PutIntBE(dc, DcConnectionType(proxy), 1);
  PutIntBE(dc, announce != nullptr ? 0x0008 : 0x000B, 2);  // peer protocol version
  PutIntBE(dc, a.Cookie, 4);
  PutIntBE(dc, 0, 4);           // web port
  PutIntBE(dc, 0x00000003, 4);  // client features
  PutIntBE(dc, IdentityStamp1, 4);
  PutIntBE(dc, IdentityStamp2, 4);
  PutIntBE(dc, IdentityStamp3, 4);
  PutIntBE(dc, 0, 2);

  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, 0x0001, 0x001E, 0, 0);
  PutTLVInt(pkt, 0x0006, 4, status);
  PutTLVInt(pkt, 0x0008, 2, 0x0000);
  PutTLVBytes(pkt, 0x000C, dc.Len, dc.Data);
  PutTLVInt(pkt, 0x001F, 2, 0x0000);
  EndFlap(pkt);
}

void MakeIdlePkt(TPacketBuffer& pkt, bool idle, uint16_t& seq) {
  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, 0x0001, 0x0011, 0, 0);
  PutIntBE(pkt, idle ? 60 : 0, 4);
  EndFlap(pkt);
}

void MakeCapabilitiesPkt(TPacketBuffer& pkt, uint8_t xstatus, uint16_t& seq) {
  TPacketBuffer caps;
  ClearPacket(caps);
  PutText(caps, CapabilityBlock);
  if (xstatus >= 1 && xstatus <= kXStatusCount) PutBytes(caps, XStatusCapabilities[xstatus], 16);

  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, 0x0002, 0x0004, 0, 0);
  PutTLVBytes(pkt, 0x0005, caps.Len, caps.Data);
  EndFlap(pkt);
}

void MakeMoodNotePkt(TPacketBuffer& pkt, uint8_t mood, const std::string& note, uint16_t& seq) {
  const std::string utf8 = CutUtf8(TextToUTF8(note), kMaxNoteBytes);

  TPacketBuffer items;
  ClearPacket(items);
  PutIntBE(items, 0x0002, 2);  // item: status note
  PutIntBE(items, 0x04, 1);    // item flags
  PutIntBE(items, static_cast<uint32_t>(utf8.size() + 4), 1);
  PutWordText(items, utf8);
  PutIntBE(items, 0x0000, 2);  // note encoding
  PutIntBE(items, 0x000E, 2);  // item: mood
  PutIntBE(items, 0x00, 1);    // item flags
  PutByteText(items, "icqmood" + IntToText(mood));

  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, 0x0001, 0x001E, 0, 0x1E);
  PutTLVBytes(pkt, 0x001D, items.Len, items.Data);
  EndFlap(pkt);
}
