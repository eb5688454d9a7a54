// Frames of the ICBM family: the channel-1 message the client sends, and the acknowledgement
// of an incoming channel-2 message. Each builder overwrites the packet with one complete FLAP
// frame (its first Len bytes) and advances `seq`; none fails or reports. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "icq/works/packet_buffer.h"

// Bytes of a message frame besides the text and the recipient's UIN digits.
inline constexpr size_t kMessageFrameOverhead = 52;

// The longest text MakeMessagePkt sends whole to `uin`.
size_t MessageTextRoom(uint32_t uin);

// SNAC(04,06): a channel-1 message with the cookie (high half first) to `uin`, asking the
// server to acknowledge it (SNAC(04,0C)) and to store it while the recipient is offline.
// The text is single-byte (character set 0); a text longer than MessageTextRoom(uin) is
// shortened to that length, so the frame is always whole.
void MakeMessagePkt(TPacketBuffer& pkt, uint32_t cookie_high, uint32_t cookie_low, uint16_t& seq,
                    const std::string& text, uint32_t uin);

// Bytes of the incoming extension data the acknowledgement echoes: from its first 2-byte
// length through the message type (offset 45) and flags (offset 46).
inline constexpr size_t kAckEchoSize = 47;

// SNAC(04,0B) answering an incoming channel-2 message. `cookie_and_channel` are the 10 bytes
// after the incoming SNAC header; `sender_uin` the sender's UIN text as received; `echo` the
// 47 kept bytes. For auto-message requests (type with its three top bits set) the reply
// carries `auto_away_message`; otherwise an empty text and the default colours.
void MakeMessageAckPkt(TPacketBuffer& pkt, uint16_t& seq, const uint8_t* cookie_and_channel,
                       const std::string& sender_uin, const uint8_t* echo,
                       const std::string& auto_away_message);
