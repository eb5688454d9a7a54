// Frames that announce the client: status, the status with the direct-connection block,
// idle time, the capability block and the mood and note. Each builder overwrites the packet
// with one complete FLAP frame (its first Len bytes) and advances `seq`; none fails or
// reports. They read CapabilityBlock and the identity stamps (identity.h). Main thread.
#pragma once

#include <cstdint>
#include <string>

#include "icq/works/icq_types.h"
#include "icq/works/packet_buffer.h"

// Size of the direct-connection block of MakeStatusDcInfoPkt.
inline constexpr uint16_t kDcInfoSize = 37;

// The connection-type byte announced for a proxy type: 4 direct, 2 SOCKS, 1 HTTPS CONNECT
// and the HTTP gateway.
uint8_t DcConnectionType(TProxyType proxy);

// SNAC(01,1E) with the status alone.
void MakeStatusPkt(TPacketBuffer& pkt, uint32_t status, uint16_t& seq);
// What the direct-connection block announces of a listening side.
struct TDcAnnouncement {
  uint32_t InternalAddress = 0;  // first byte most significant
  uint16_t Port = 0;
  uint32_t Cookie = 0;
};

// SNAC(01,1E) with the status and the direct-connection block. Without `announce` address,
// port and cookie are zero and the version 11: the listening port is not announced through
// the server. With it the block names its address, port and cookie, and peer protocol
// version 8, which is the one the listening side speaks.
void MakeStatusDcInfoPkt(TPacketBuffer& pkt, uint32_t status, TProxyType proxy, uint16_t& seq,
                         const TDcAnnouncement* announce = nullptr);
// SNAC(01,11): 60 seconds idle when `idle`, else 0.
void MakeIdlePkt(TPacketBuffer& pkt, bool idle, uint16_t& seq);
// SNAC(02,04): CapabilityBlock, and the extended status's identifier when `xstatus` is 1..35.
void MakeCapabilitiesPkt(TPacketBuffer& pkt, uint8_t xstatus, uint16_t& seq);
// SNAC(01,1E) with the note (single-byte text, sent as UTF-8) and the mood "icqmood<mood>".
// A note longer than 251 UTF-8 bytes is cut at a character boundary: its item's length is
// one byte.
void MakeMoodNotePkt(TPacketBuffer& pkt, uint8_t mood, const std::string& note, uint16_t& seq);
