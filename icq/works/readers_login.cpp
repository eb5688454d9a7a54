/*
 * Turns a run of TLVs into one plain record, looping from the packet's current read position. The
 * login reply gathers several values by type, while the close reader settles on a single TLV.
 */
#include "icq/works/readers_login.h"

namespace {

// The login reply is read up to this many TLVs.
constexpr int kLoginReplyTlvLimit = 129;

}  // namespace

TLoginReply ReadLoginReply(TPacketBuffer& pkt) {
  TLoginReply reply;
  for (int i = 0; i < kLoginReplyTlvLimit; ++i) {
    uint16_t type = 0;
    const std::string value = GetTLVText(pkt, type);
    switch (type) {
      case 0x0001:
        reply.UIN = value;
        break;
      case 0x0004:
        reply.URL = value;
        break;
      case 0x0005:
        reply.Address = value;
        break;
      case 0x0006:
        reply.Cookie = value;
        break;
      case 0x0008:
        if (value.size() >= 2) {
          reply.Failed = true;
          // A value of the bytes 00 18 gives the code 0x18.
          reply.ErrorCode = static_cast<uint8_t>(value[1]);
          return reply;
        }
        break;
      default:
        break;
    }
    if (value.empty()) break;
  }
  return reply;
}

TServerClose ReadServerClose(TPacketBuffer& pkt, uint16_t end) {
  TServerClose first;
  for (int i = 0; i < kLoginReplyTlvLimit && pkt.Len < end; ++i) {
    TServerClose tlv;
    tlv.Value = GetTLVInt(pkt, tlv.Type);
    if (i == 0) first = tlv;
    if (tlv.Type == 0x0009) return tlv;
  }
  // If the read position was already at `end`, this is the default record, type 0 and value 0.
  return first;
}
