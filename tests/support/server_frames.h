// The bodies of what a server and a peer send the client, as the client tests build them and
// the fuzz seed generator writes them: messages of every channel, online notifications, the
// server-side contact list, meta replies and direct peer packets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "icq/works/peer_scramble.h"
#include "tests/support/wire_bytes.h"

namespace server_frames {

using velmora_test::BE;
using velmora_test::Bytes;
using velmora_test::DWordTextLE;
using velmora_test::LE;
using velmora_test::Text;
using velmora_test::Tlv;
using velmora_test::UinText;
using velmora_test::ZTextLE;
using velmora_test::operator+;

// --- SNAC(04,07), incoming messages.
inline const Bytes kCookie = {0xC1, 0xC2, 0xC3, 0xC4, 0x12, 0x34, 0xC7, 0xC8};
inline const std::string kSender = "1234";

// SNAC(04,07) up to the sender, for `channel`.
inline Bytes Head(uint16_t channel) {
  return kCookie + BE(channel, 2) + UinText(kSender);
}

// The channel-1 message TLV: a capabilities fragment, then the text fragment.
inline Bytes Channel1Text(const Bytes& text, uint16_t charset = 0) {
  const Bytes value = Bytes{0x05, 0x01} + BE(1, 2) + Bytes{0x01} + Bytes{0x01, 0x01} +
                      BE(static_cast<uint32_t>(text.size() + 4), 2) + BE(charset, 2) + BE(0, 2) +
                      text;
  return Tlv(0x0002, value);
}
// Warning level and two fixed TLVs, then the given TLVs.
inline Bytes Channel1(const Bytes& tlvs) {
  return Head(1) + BE(0, 2) + BE(2, 2) + Tlv(0x0001, BE(0x10, 2)) + Tlv(0x0006, BE(0, 4)) + tlvs;
}

// The extension data of a channel-2 message: 47 bytes of headers up to the type and flags,
// status and priority, then the text and whatever the type adds.
inline Bytes Extension(uint8_t type, uint8_t flags, const Bytes& rest, uint16_t header_length = 27,
                       uint16_t sequence = 0xFFFD) {
  Bytes first = LE(9, 2) + Bytes(16, 0x00) + Bytes(9, 0x00);  // version, plugin, the rest
  return LE(header_length, 2) + first + LE(14, 2) + LE(sequence, 2) + Bytes(12, 0x00) +
         Bytes{type, flags} + LE(1, 2) + LE(0x21, 2) + rest;
}
struct Rendezvous {
  uint16_t request = 0;
  bool quiet = false;        // TLV(0x000F)
  bool external_ip = false;  // TLV(0x0004) with the sender's address before the data
  bool extension = true;     // TLV(0x2711) at all
};
inline Bytes Channel2(const Bytes& ext, Rendezvous r = {}) {
  Bytes inner = Tlv(0x000A, BE(1, 2));
  if (r.quiet) inner = inner + Tlv(0x000F, Bytes{});
  if (r.external_ip) inner = inner + Tlv(0x0004, Bytes{10, 0, 0, 7});
  inner = inner + Tlv(0x0005, BE(0x1A2B, 2));
  if (r.extension) inner = inner + Tlv(0x2711, ext);
  const Bytes block = BE(r.request, 2) + kCookie + Bytes(16, 0x09) + inner;
  return Head(2) + BE(0, 2) + BE(1, 2) + Tlv(0x0001, BE(0x10, 2)) + Tlv(0x0003, BE(0, 4)) +
         Tlv(0x0005, block);
}
// A plugin message (type 0x1A) named `plugin` whose data is `data`.
inline Bytes Plugin(const std::string& plugin, const Bytes& data) {
  return Extension(
      0x1A, 0x00,
      ZTextLE("") + LE(0x51, 2) + Bytes(16, 0xAA) + LE(0, 2) + DWordTextLE(plugin) + data);
}

// Channel 4: whatever leads up to the message data, then the data.
inline Bytes Channel4(const Bytes& lead, uint16_t kind, const std::string& text,
                      const Bytes& more = {}) {
  return Head(4) + lead + LE(1234, 4) + LE(kind, 2) + ZTextLE(text) + more;
}
inline Bytes Tlv5() {
  return BE(0x0005, 2) + BE(0x40, 2);
}

// --- SNAC(15,03), meta replies.
// One meta block of `type` and `data`.
inline Bytes Meta(uint16_t type, const Bytes& data) {
  const Bytes block = LE(123456, 4) + LE(type, 2) + data;
  return Tlv(0x0001, LE(static_cast<uint32_t>(block.size()), 2) + block);
}
inline Bytes Offline(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                     uint16_t kind, const std::string& text) {
  return Meta(0x0041, LE(2, 2) + LE(98765, 4) + LE(year, 2) + Bytes{month, day, hour, minute} +
                          LE(kind, 2) + ZTextLE(text));
}
// A 0x07DA reply of `subtype` to request `sequence`.
inline Bytes Reply(uint16_t sequence, uint16_t subtype, const Bytes& data) {
  return Meta(0x07DA, LE(sequence, 2) + LE(subtype, 2) + data);
}
inline Bytes Z(const std::vector<std::string>& texts) {
  Bytes out;
  for (const std::string& t : texts) out = out + ZTextLE(t);
  return out;
}

// --- SNAC(03,0B), a contact online.
// The notification for 5555 with the given TLVs.
inline Bytes Online(const std::vector<Bytes>& tlvs) {
  Bytes body = UinText("5555") + BE(0, 2) + BE(static_cast<uint32_t>(tlvs.size()), 2);
  for (const Bytes& t : tlvs) body = body + t;
  return body;
}
// The value of TLV(0x000C), the direct-connection details.
inline Bytes DcInfo(uint8_t connection_type) {
  return Bytes{192, 168, 1, 2} + BE(0x00011388, 4) + Bytes{connection_type} + BE(0x0108, 2) +
         LE(0xA1B2C3D4, 4) + BE(0, 8) + BE(0x08000600, 4) + BE(0x0E, 4) + BE(0, 6);
}
// Items of TLV(0x001D): an avatar hash, a note, a mood.
inline const Bytes kAvatarItem = BE(0x0001, 2) + Bytes{0x01, 4, 0xDE, 0xAD, 0xBE, 0xEF};
inline const Bytes kNoteItem =
    BE(0x0002, 2) + Bytes{0x04, 9, 0x00, 0x05} + Text("hello") + BE(0, 2);
inline const Bytes kMoodItem = BE(0x000D, 2) + Bytes{0x04, 9} + Text("icqmood23");

// --- SNAC(13,06), the server-side contact list.
// One item: name, group id, item id, type and its TLV block.
inline Bytes Item(const std::string& name, uint16_t group, uint16_t id, uint16_t type,
                  const Bytes& tlvs = {}) {
  return BE(static_cast<uint32_t>(name.size()), 2) + Text(name) + BE(group, 2) + BE(id, 2) +
         BE(type, 2) + BE(static_cast<uint32_t>(tlvs.size()), 2) + tlvs;
}
// The leading block and list version, the count, the items.
inline Bytes ServerList(const std::vector<Bytes>& items, uint16_t lead = 6) {
  Bytes body = BE(lead, 2) + BE(0x0001, 2) + BE(0x0002, 2) + BE(0x0003, 2) + Bytes{0x00} +
               BE(static_cast<uint32_t>(items.size()), 2);
  for (const Bytes& item : items) body = body + item;
  return body + BE(0x12345678, 4);  // the list's time stamp
}

// --- Direct peer packets.
// A message packet from its type byte on, unscrambled.
inline Bytes PlainPeerPacket(uint16_t command, uint16_t kind, uint16_t sequence,
                             const Bytes& rest) {
  return Bytes{0x02} + BE(0, 4) + LE(command, 2) + LE(14, 2) + LE(sequence, 2) + Bytes(12, 0) +
         LE(kind, 2) + rest;
}
// The packet as the direct connection manager hands it over: its length word, then the
// scrambled packet.
inline Bytes PeerPacket(uint16_t command, uint16_t kind, uint16_t sequence, const Bytes& rest) {
  Bytes p = PlainPeerPacket(command, kind, sequence, rest);
  PeerScramble(p.data(), p.size(), 8, {1234, 4321});
  return LE(static_cast<uint32_t>(p.size()), 2) + p;
}

// A peer's 0xFF init with its length word, as a client that connects sends it: the
// destination and sender UIN, the sender's port twice, the connection type and the cookie
// most significant byte first.
struct TPeerInitFields {
  uint16_t version = 8;
  uint32_t dest_uin = 0;
  uint32_t sender_uin = 0;
  uint32_t port = 0;
  uint32_t port2 = 0;
  uint8_t connection_type = 4;
  uint32_t cookie = 0;
};
inline Bytes PeerInitPacket(const TPeerInitFields& f) {
  const Bytes p = Bytes{0xFF} + LE(f.version, 2) + LE(43, 2) + LE(f.dest_uin, 4) + LE(0, 2) +
                  LE(f.port, 4) + LE(f.sender_uin, 4) + BE(0x7F000001, 4) + BE(0x7F000001, 4) +
                  Bytes{f.connection_type} + LE(f.port2, 4) + BE(f.cookie, 4) + LE(0x50, 4) +
                  LE(3, 4) + LE(0, 4);
  return LE(static_cast<uint32_t>(p.size()), 2) + p;
}
// The 4-byte init acknowledgement and the peer's 0x03 second init, with their length words.
inline Bytes PeerInitAck() {
  return LE(4, 2) + LE(1, 4);
}
inline Bytes PeerInit2(bool variant = false) {
  const Bytes mark{0x01, 0x00, 0x04, 0x00};
  const Bytes zero(4, 0);
  const Bytes p = Bytes{0x03} + LE(10, 4) + LE(1, 4) + LE(variant ? 1 : 0, 4) + LE(0, 4) +
                  LE(0, 4) + (variant ? mark : zero) + LE(0, 4) + (variant ? zero : mark);
  return LE(static_cast<uint32_t>(p.size()), 2) + p;
}

}  // namespace server_frames
