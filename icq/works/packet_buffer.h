// The packet record every OSCAR frame and peer packet is built and read on, and the FLAP,
// SNAC and TLV primitives. The caller owns the record (normally a local); one thread at a
// time. Writers clamp at the 8192-byte end and readers stop past position 8100; nothing
// here reports or allocates for packet bytes.
#pragma once

#include <cstdint>
#include <string>

inline constexpr uint16_t kPacketCapacity = 8192;
// Integer readers refuse to start above this position; GetText stops once past it.
inline constexpr uint16_t kPacketReadLimit = 8100;

// `Len` is the write position while building and the read position while parsing.
struct TPacketBuffer {
  uint8_t Data[kPacketCapacity];
  uint16_t Len;
};

// A received FLAP header with Sequence and Length in host order.
struct TFlapHdr {
  uint8_t Marker;
  uint8_t Channel;
  uint16_t Sequence;
  uint16_t Length;
};

struct TSnacHeader {
  uint16_t Family;
  uint16_t SubType;
  uint16_t Flags;
  uint32_t RequestId;
};

uint16_t Swap16(uint16_t value);
uint32_t Swap32(uint32_t value);

void ClearPacket(TPacketBuffer& pkt);
// Clears the whole record (data zeroed) and sets Len to 0: the start of every parse.
void ResetPacket(TPacketBuffer& pkt);
// Clears the record, copies up to 8192 bytes of data to its start and sets Len to 0.
void LoadPacket(TPacketBuffer& pkt, const uint8_t* data, size_t count);

void PutIntBE(TPacketBuffer& pkt, uint32_t value, int size);
void PutIntLE(TPacketBuffer& pkt, uint32_t value, int size);
void PutBytes(TPacketBuffer& pkt, const void* data, size_t count);
void PutText(TPacketBuffer& pkt, const std::string& text);
void PutByteText(TPacketBuffer& pkt, const std::string& text);
void PutWordText(TPacketBuffer& pkt, const std::string& text);
void PutZTextLE(TPacketBuffer& pkt, const std::string& text);
void PutUINText(TPacketBuffer& pkt, uint32_t uin);
void PutTLVInt(TPacketBuffer& pkt, uint16_t type, int size, uint32_t value);
void PutTLVText(TPacketBuffer& pkt, uint16_t type, const std::string& text);
void PutTLVBytes(TPacketBuffer& pkt, uint16_t type, size_t count, const void* data);
// Starts a frame: clears the packet, writes the FLAP header with `seq` and a zero length,
// then advances `seq` (65535 wraps to 0).
void BeginFlap(TPacketBuffer& pkt, uint8_t channel, uint16_t& seq);
// Patches the FLAP length to Len - 6; the frame is the first Len bytes of Data.
void EndFlap(TPacketBuffer& pkt);
void PutSnacHeader(TPacketBuffer& pkt, uint16_t family, uint16_t subtype, uint16_t flags,
                   uint32_t request_id);

uint32_t GetIntBE(TPacketBuffer& pkt, int size);
uint32_t GetIntLE(TPacketBuffer& pkt, int size);
std::string GetText(TPacketBuffer& pkt, int64_t count);
std::string GetByteText(TPacketBuffer& pkt);
std::string GetWordText(TPacketBuffer& pkt);
std::string GetDWordTextLE(TPacketBuffer& pkt);
std::string GetZTextLE(TPacketBuffer& pkt);
std::string GetTLVText(TPacketBuffer& pkt, uint16_t& type);
uint32_t GetTLVInt(TPacketBuffer& pkt, uint16_t& type);
void GetSnacHeader(TPacketBuffer& pkt, TSnacHeader& snac);
