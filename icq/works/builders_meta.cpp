/*
 * Builds meta requests in two stages: the little-endian block is assembled in a local packet, then
 * copied as one TLV into a SNAC frame in the caller's packet. The offline acknowledgement is the
 * same request without data.
 */
#include "icq/works/builders_meta.h"

#include <algorithm>

// Frame header 6, SNAC header 10, TLV header 4, block length 2, UIN 4, type 2, sequence 2.
static constexpr size_t kMetaOverhead = 6 + 10 + 4 + 2 + 4 + 2 + 2;

void MakeMetaRequestPkt(TPacketBuffer& pkt, uint32_t own_uin, uint16_t request_type,
                        const void* data, size_t data_length, uint16_t& seq, uint16_t& meta_seq) {
  data_length = data == nullptr ? 0 : std::min(data_length, kPacketCapacity - kMetaOverhead);

  TPacketBuffer block;
  ClearPacket(block);
  block.Len = 2;  // the block's length goes here once it is known
  PutIntLE(block, own_uin, 4);
  PutIntLE(block, request_type, 2);
  PutIntLE(block, meta_seq, 2);
  meta_seq = static_cast<uint16_t>(meta_seq + 1);
  PutBytes(block, data, data_length);
  // Len is also the write position, so setting it to 0 patches the length in place and restoring
  // it keeps the body. The length excludes itself: with no data, end is 10 and 8 is written.
  const uint16_t end = block.Len;
  block.Len = 0;
  PutIntLE(block, end - 2u, 2);
  block.Len = end;

  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, 0x0015, 0x0002, 0, 0x00010002);
  PutTLVBytes(pkt, 0x0001, block.Len, block.Data);
  EndFlap(pkt);
}

void MakeOfflineAckPkt(TPacketBuffer& pkt, uint32_t own_uin, uint16_t& seq, uint16_t& meta_seq) {
  MakeMetaRequestPkt(pkt, own_uin, 0x003E, nullptr, 0, seq, meta_seq);
}
