// Frames of the service setup on the BOS server and the avatar service connection: family
// and tool versions, rate classes, the rights requests, message parameters, client ready and
// the service request. Each builder overwrites the packet with one complete FLAP frame (its
// first Len bytes) and advances `seq`; none fails or reports. Main thread.
#pragma once

#include <cstdint>

#include "icq/works/packet_buffer.h"

// SNAC(01,17) for the main connection's eleven families.
void MakeFamilyVersionsPkt(TPacketBuffer& pkt, uint16_t& seq);
// SNAC(01,17) for the service connection: families 0x0001 and 0x0010.
void MakeServiceVersionsPkt(TPacketBuffer& pkt, uint16_t& seq);
// SNAC(01,06).
void MakeRateRequestPkt(TPacketBuffer& pkt, uint16_t& seq);
// A FLAP keep-alive: channel 5, no data.
void MakeKeepAlivePkt(TPacketBuffer& pkt, uint16_t& seq);
// SNAC(01,0C), the answer to the server's pause: the families of the main connection.
void MakePauseAckPkt(TPacketBuffer& pkt, uint16_t& seq);
// SNAC(01,08) for rate classes 1 to 5.
void MakeRateAckPkt(TPacketBuffer& pkt, uint16_t& seq);
// SNAC(01,0E).
void MakeSelfInfoRequestPkt(TPacketBuffer& pkt, uint16_t& seq);
// SNAC(13,02).
void MakeSsiRightsRequestPkt(TPacketBuffer& pkt, uint16_t& seq);
// SNAC(02,02).
void MakeLocationRightsRequestPkt(TPacketBuffer& pkt, uint16_t& seq);
// SNAC(03,02).
void MakeBuddyRightsRequestPkt(TPacketBuffer& pkt, uint16_t& seq);
// SNAC(04,04).
void MakeIcbmParamsRequestPkt(TPacketBuffer& pkt, uint16_t& seq);
// SNAC(09,02).
void MakePrivacyRightsRequestPkt(TPacketBuffer& pkt, uint16_t& seq);
// SNAC(04,02) for one message channel; typing notifications are announced on channel 1 only.
void MakeIcbmParamsPkt(TPacketBuffer& pkt, bool typing_notifications, uint16_t channel,
                       uint16_t& seq);
// SNAC(01,02) for the main connection's eleven families.
void MakeClientReadyPkt(TPacketBuffer& pkt, uint16_t& seq);
// SNAC(01,04) asking for the avatar service (family 0x0010).
void MakeServiceRequestPkt(TPacketBuffer& pkt, uint16_t& seq);
// SNAC(13,07): activates the server-side contact list.
void MakeSsiActivatePkt(TPacketBuffer& pkt, uint16_t& seq);
// SNAC(01,02) for the service connection.
void MakeServiceReadyPkt(TPacketBuffer& pkt, uint16_t& seq);
