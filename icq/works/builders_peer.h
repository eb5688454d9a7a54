// Packets of the ICQ peer protocol (version 8) on direct connections: the init handshake and
// the scrambled 0x02 message packets. Little-endian, no FLAP header; each overwrites the
// packet from its start, its first Len bytes being the packet without the 2-byte length that
// the session puts in front. None fails or reports. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "icq/works/packet_buffer.h"
#include "icq/works/peer_scramble.h"

// Peer command of acknowledgements and replies.
inline constexpr uint16_t kPeerCmdAck = 0x07DA;
// The longest peer packet built, so that it fits one receive buffer with its length word.
inline constexpr size_t kPeerPacketMax = kPacketCapacity - 2;

// 0xFF init. The addresses are written little-endian as given; the cookie most significant
// byte first. Connection type 4, or 2 when `firewalled`.
void MakePeerInitPkt(TPacketBuffer& pkt, uint32_t cookie, uint32_t remote_uin, uint32_t own_uin,
                     uint32_t own_port, uint32_t external_address, uint32_t internal_address,
                     bool firewalled);
// 0x03 second init, in one of its two forms.
void MakePeerInit2Pkt(TPacketBuffer& pkt, bool variant);
// The init acknowledgement 01 00 00 00.
void MakePeerInitAckPkt(TPacketBuffer& pkt);
// Common start of the 0x02 packets, check word zero until scrambled.
void MakePeerHeader(TPacketBuffer& pkt, uint16_t command, uint16_t message_type, uint16_t sequence,
                    bool no_status);
// Acknowledges the peer's message `sequence`; scrambled with `draws`.
void MakePeerAckPkt(TPacketBuffer& pkt, uint16_t sequence,
                    TScrambleDraws draws = DrawScrambleRandom());
// A reply of `message_type` with `text` (cut to fit kPeerPacketMax); scrambled with `draws`.
void MakePeerMessagePkt(TPacketBuffer& pkt, const std::string& text, uint16_t message_type,
                        uint16_t sequence, TScrambleDraws draws = DrawScrambleRandom());
