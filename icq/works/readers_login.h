// Reader of the login server's reply: the TLVs of the channel-4 frame (or of SNAC(17,03),
// after its header) as a plain record. The caller owns the packet record; the result owns its
// texts. Pure, any thread.
#pragma once

#include <cstdint>
#include <string>

#include "icq/works/packet_buffer.h"

// The login reply; empty texts stand for absent TLVs.
struct TLoginReply {
  std::string UIN;      // TLV(0x0001), the account as the server echoes it
  std::string Address;  // TLV(0x0005), "host:port" of the BOS server
  std::string Cookie;   // TLV(0x0006), the authorization cookie
  std::string URL;      // TLV(0x0004), the page that explains an error
  // TLV(0x0008) with at least two bytes: the sign-on failed. Reading stops there, so only the
  // TLVs before it are filled in.
  bool Failed = false;
  uint8_t ErrorCode = 0;  // the low byte of the error; 0 asks for no report
  bool operator==(const TLoginReply&) const = default;
};

// Reads TLVs from the read position until one with an empty value (the end of the data reads
// as one), an error TLV, or 129 TLVs.
TLoginReply ReadLoginReply(TPacketBuffer& pkt);

// The close-connection frame of a running session: the reason TLV(0x0009) wherever it stands
// among the TLVs (servers put the UIN's TLV(0x0001) first); without one, the first TLV.
// Values are big-endian numbers of their own length; `end` is where the frame's data ends.
struct TServerClose {
  uint16_t Type = 0;
  uint32_t Value = 0;
  bool operator==(const TServerClose&) const = default;
};
TServerClose ReadServerClose(TPacketBuffer& pkt, uint16_t end);
