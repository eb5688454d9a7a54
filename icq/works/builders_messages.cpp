#include "icq/works/builders_messages.h"

#include <algorithm>

#include "icq/works/builders_util.h"
#include "icq/works/num_helpers.h"

using builders_detail::ByteTextOf;
using builders_detail::Cut;
using builders_detail::RoomLeft;

size_t MessageTextRoom(uint32_t uin) {
  return kPacketCapacity - kMessageFrameOverhead - IntToText(uin).size();
}

void MakeMessagePkt(TPacketBuffer& pkt, uint32_t cookie_high, uint32_t cookie_low, uint16_t& seq,
                    const std::string& text, uint32_t uin) {
  // The text goes in place, cut to the room the frame has; no copy of it is made.
  const size_t body_len = std::min<size_t>(text.size(), MessageTextRoom(uin));

  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, 0x0004, 0x0006, 0, 0);
  PutIntBE(pkt, cookie_high, 4);
  PutIntBE(pkt, cookie_low, 4);
  PutIntBE(pkt, 1, 2);  // message channel
  PutUINText(pkt, uin);

  TPacketBuffer fragment;  // the text fragment: character set, subset, text
  ClearPacket(fragment);
  PutIntBE(fragment, 0x0000, 2);
  PutIntBE(fragment, 0x0000, 2);
  PutBytes(fragment, text.data(), body_len);

  TPacketBuffer message;  // the message TLV's value: capabilities, then the text
  ClearPacket(message);
  PutTLVInt(message, 0x0501, 1, 0x01);
  PutTLVBytes(message, 0x0101, fragment.Len, fragment.Data);

  PutTLVBytes(pkt, 0x0002, message.Len, message.Data);
  // Without an empty TLV(0x0003) servers send no SNAC(04,0C), and sent messages go uncounted.
  PutTLVInt(pkt, 0x0003, 0, 0);
  PutTLVInt(pkt, 0x0006, 0, 0);  // store while the recipient is offline
  EndFlap(pkt);
}

void MakeMessageAckPkt(TPacketBuffer& pkt, uint16_t& seq, const uint8_t* cookie_and_channel,
                       const std::string& sender_uin, const uint8_t* echo,
                       const std::string& auto_away_message) {
  const uint8_t message_type = echo[45];

  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, 0x0004, 0x000B, 0, 0);
  PutBytes(pkt, cookie_and_channel, 10);
  PutByteText(pkt, ByteTextOf(sender_uin));
  PutIntBE(pkt, 0x0003, 2);  // reason: channel-specific data follows
  PutBytes(pkt, echo, kAckEchoSize);
  PutIntBE(pkt, 0, 4);  // status, priority
  if ((message_type & 0xE0) == 0xE0) {
    // Length word, text and terminator must all fit.
    PutZTextLE(pkt, Cut(auto_away_message, RoomLeft(pkt, 3)));
  } else {
    PutIntLE(pkt, 1, 2);  // an empty text that still has its terminator
    PutIntBE(pkt, 0, 1);
    PutIntBE(pkt, 0x00000000, 4);  // text colour
    PutIntBE(pkt, 0xFFFFFF00, 4);  // background colour
  }
  EndFlap(pkt);
}
