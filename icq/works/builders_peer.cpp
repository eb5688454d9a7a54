/*
 * Writes the peer handshake packets and the 0x02 packets field by field into the caller's buffer.
 * Fields are little-endian except where PutIntBE is used. The 0x02 packets share MakePeerHeader,
 * then add their body and call PeerScramble last, because it works in place on the final Len
 * bytes.
 */
#include "icq/works/builders_peer.h"

#include "icq/works/builders_util.h"

using builders_detail::Cut;

void MakePeerInitPkt(TPacketBuffer& pkt, uint32_t cookie, uint32_t remote_uin, uint32_t own_uin,
                     uint32_t own_port, uint32_t external_address, uint32_t internal_address,
                     bool firewalled) {
  ClearPacket(pkt);
  PutIntBE(pkt, 0xFF, 1);
  PutIntLE(pkt, 8, 2);   // protocol version
  // Counts everything after this word: ten 4-byte fields, one 2-byte and one 1-byte field, 40 + 2
  // + 1 = 43. Adding or removing a field must change it.
  PutIntLE(pkt, 43, 2);  // bytes that follow
  PutIntLE(pkt, remote_uin, 4);
  PutIntLE(pkt, 0, 2);
  PutIntLE(pkt, own_port, 4);
  PutIntLE(pkt, own_uin, 4);
  PutIntLE(pkt, external_address, 4);
  PutIntLE(pkt, internal_address, 4);
  PutIntBE(pkt, firewalled ? 2 : 4, 1);  // connection type
  PutIntLE(pkt, own_port, 4);
  PutIntBE(pkt, cookie, 4);
  PutIntLE(pkt, 0x50, 4);
  PutIntLE(pkt, 3, 4);
  PutIntLE(pkt, 0, 4);
}

void MakePeerInit2Pkt(TPacketBuffer& pkt, bool variant) {
  static constexpr uint8_t kMark[4] = {0x01, 0x00, 0x04, 0x00};
  static constexpr uint8_t kZero[4] = {0, 0, 0, 0};
  ClearPacket(pkt);
  PutIntBE(pkt, 0x03, 1);
  PutIntLE(pkt, 10, 4);
  PutIntLE(pkt, 1, 4);
  PutIntLE(pkt, variant ? 1 : 0, 4);
  PutIntLE(pkt, 0, 4);
  PutIntLE(pkt, 0, 4);
  // The mark takes the first slot in the variant form and the second otherwise; both forms are 33
  // bytes long.
  PutBytes(pkt, variant ? kMark : kZero, 4);
  PutIntLE(pkt, 0, 4);
  PutBytes(pkt, variant ? kZero : kMark, 4);
}

void MakePeerInitAckPkt(TPacketBuffer& pkt) {
  ClearPacket(pkt);
  PutIntLE(pkt, 1, 4);
}

void MakePeerHeader(TPacketBuffer& pkt, uint16_t command, uint16_t message_type, uint16_t sequence,
                    bool no_status) {
  ClearPacket(pkt);
  PutIntBE(pkt, 0x02, 1);
  PutIntLE(pkt, 0, 4);  // check word, filled in by PeerScramble
  PutIntLE(pkt, command, 2);
  PutIntLE(pkt, 14, 2);
  PutIntLE(pkt, sequence, 2);
  PutIntLE(pkt, 0, 4);
  PutIntLE(pkt, 0, 4);
  PutIntLE(pkt, 0, 4);
  PutIntLE(pkt, message_type, 2);  // type and flags
  PutIntLE(pkt, no_status ? 0 : 1, 2);
}

void MakePeerAckPkt(TPacketBuffer& pkt, uint16_t sequence, TScrambleDraws draws) {
  MakePeerHeader(pkt, kPeerCmdAck, 0x0001, sequence, true);
  PutIntLE(pkt, 0, 2);  // priority
  // Written by hand because PutZTextLE gives an empty text length 0 and no terminator.
  PutIntLE(pkt, 1, 2);  // an empty text with its terminator
  PutIntBE(pkt, 0, 1);
  PutIntBE(pkt, 0x00000000, 4);  // text colour
  PutIntBE(pkt, 0xFFFFFF00, 4);  // background colour
  PeerScramble(pkt.Data, pkt.Len, 8, draws);
}

void MakePeerMessagePkt(TPacketBuffer& pkt, const std::string& text, uint16_t message_type,
                        uint16_t sequence, TScrambleDraws draws) {
  MakePeerHeader(pkt, kPeerCmdAck, message_type, sequence, true);
  PutIntLE(pkt, 0, 2);  // priority
  // Length word and terminator around the text.
  const size_t room = kPeerPacketMax - pkt.Len - 3;
  // Len was 29 when room was computed, the 27-byte header and the priority, so the text may take
  // kPeerPacketMax - 32 bytes.
  PutZTextLE(pkt, Cut(text, room));
  PeerScramble(pkt.Data, pkt.Len, 8, draws);
}
