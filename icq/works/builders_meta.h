// ICQ meta requests, SNAC(15,02): a little-endian block inside TLV(0x0001). Each builder
// overwrites the packet with one complete FLAP frame (its first Len bytes), advances `seq`
// and the meta sequence `meta_seq` (both wrap at 65536); none fails or reports. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "icq/works/packet_buffer.h"

// A meta request of `request_type` from `own_uin` with `data` (cut to what fits the frame).
void MakeMetaRequestPkt(TPacketBuffer& pkt, uint32_t own_uin, uint16_t request_type,
                        const void* data, size_t data_length, uint16_t& seq, uint16_t& meta_seq);
// Request 0x003E: the offline messages were received and may be deleted.
void MakeOfflineAckPkt(TPacketBuffer& pkt, uint32_t own_uin, uint16_t& seq, uint16_t& meta_seq);
