// Frames about contacts and privacy: adding buddies, the visible and invisible lists, and
// the reply to an authorization request. Each builder overwrites the packet with one complete
// FLAP frame (its first Len bytes) and advances `seq`; none fails or reports. Entries that
// would not fit in one frame are left out, so a frame is never cut. Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "icq/works/packet_buffer.h"

// SNAC(03,04) with one UIN.
void MakeAddBuddyPkt(TPacketBuffer& pkt, uint32_t uin, uint16_t& seq);
// SNAC(03,04) with every UIN of the list, in order.
void MakeAddBuddiesPkt(TPacketBuffer& pkt, const std::vector<uint32_t>& uins, uint16_t& seq);
// SNAC(09,05) with each line of the list as byte text (lines over 255 bytes are cut).
void MakeVisibleListPkt(TPacketBuffer& pkt, const std::vector<std::string>& list, uint16_t& seq);
// SNAC(09,07), the same form.
void MakeInvisibleListPkt(TPacketBuffer& pkt, const std::vector<std::string>& list, uint16_t& seq);
// SNAC(13,1A). A grant carries no reason; a denial carries `reason` (cut to what fits).
void MakeAuthReplyPkt(TPacketBuffer& pkt, uint32_t uin, bool grant, uint16_t& seq,
                      const std::string& reason);
