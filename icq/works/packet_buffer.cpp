/*
 * Writes and reads binary packet fields in a fixed buffer, with Len as the position for both
 * directions. Writers append at Len and drop what does not fit, so length fields are right only if
 * callers keep to the room left. Readers need Len back at the start, as LoadPacket leaves it, and
 * advance it past what they consume. An outgoing frame is built by BeginFlap, then its content,
 * then EndFlap.
 */
#include "icq/works/packet_buffer.h"

#include <algorithm>
#include <cstring>

#include "icq/works/num_helpers.h"

uint16_t Swap16(uint16_t value) {
  return static_cast<uint16_t>((value << 8) | (value >> 8));
}

uint32_t Swap32(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

void ClearPacket(TPacketBuffer& pkt) {
  pkt.Len = 0;
}

void ResetPacket(TPacketBuffer& pkt) {
  std::memset(&pkt, 0, sizeof pkt);
}

// The received count is not kept: Len becomes the read position 0, and the zeroed rest makes reads
// past the end of a short packet give zeros.
void LoadPacket(TPacketBuffer& pkt, const uint8_t* data, size_t count) {
  ResetPacket(pkt);
  if (data != nullptr && count > 0)
    std::memcpy(pkt.Data, data, std::min<size_t>(count, kPacketCapacity));
}

// Integer step: clamp to the room left, write the low `size` bytes in the chosen order.
void PutIntBE(TPacketBuffer& pkt, uint32_t value, int size) {
  if (size <= 0) return;
  if (size > 4) size = 4;
  // Shrinking size drops the high bytes: with 2 bytes left, 0x11223344 is written as 33 44. At the
  // end of Data size becomes 0 and the loop does nothing.
  if (pkt.Len + size >= kPacketCapacity) size = kPacketCapacity - pkt.Len;
  for (int i = size - 1; i >= 0; --i) pkt.Data[pkt.Len++] = static_cast<uint8_t>(value >> (8 * i));
}

void PutIntLE(TPacketBuffer& pkt, uint32_t value, int size) {
  if (size <= 0) return;
  if (size > 4) size = 4;
  uint8_t bytes[4];
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  PutBytes(pkt, bytes, static_cast<size_t>(size));
}

// Byte step: copy what fits before the end of Data.
void PutBytes(TPacketBuffer& pkt, const void* data, size_t count) {
  // A zero count returns before memcpy, so a null pointer may come with it.
  if (count == 0 || pkt.Len >= kPacketCapacity) return;
  count = std::min<size_t>(count, kPacketCapacity - pkt.Len);
  std::memcpy(pkt.Data + pkt.Len, data, count);
  pkt.Len = static_cast<uint16_t>(pkt.Len + count);
}

void PutText(TPacketBuffer& pkt, const std::string& text) {
  PutBytes(pkt, text.data(), text.size());
}

void PutByteText(TPacketBuffer& pkt, const std::string& text) {
  // The text must be at most 255 bytes, since only the low 8 bits of its size are written.
  PutIntBE(pkt, static_cast<uint32_t>(text.size()), 1);
  PutText(pkt, text);
}

void PutWordText(TPacketBuffer& pkt, const std::string& text) {
  PutIntBE(pkt, static_cast<uint32_t>(text.size()), 2);
  PutText(pkt, text);
}

void PutZTextLE(TPacketBuffer& pkt, const std::string& text) {
  if (text.empty()) {
    PutIntLE(pkt, 0, 2);
    return;
  }
  // The length counts the terminator: "abc" goes out as 04 00 61 62 63 00.
  PutIntLE(pkt, static_cast<uint32_t>(text.size() + 1), 2);
  PutText(pkt, text);
  PutIntLE(pkt, 0, 1);
}

void PutUINText(TPacketBuffer& pkt, uint32_t uin) {
  PutByteText(pkt, IntToText(uin));
}

// The size must be 1 to 4: the length field takes it as given, while PutIntBE writes at most 4
// bytes.
void PutTLVInt(TPacketBuffer& pkt, uint16_t type, int size, uint32_t value) {
  PutIntBE(pkt, type, 2);
  PutIntBE(pkt, static_cast<uint32_t>(size), 2);
  PutIntBE(pkt, value, size);
}

void PutTLVText(TPacketBuffer& pkt, uint16_t type, const std::string& text) {
  PutIntBE(pkt, type, 2);
  PutWordText(pkt, text);
}

void PutTLVBytes(TPacketBuffer& pkt, uint16_t type, size_t count, const void* data) {
  PutIntBE(pkt, type, 2);
  PutIntBE(pkt, static_cast<uint32_t>(count), 2);
  PutBytes(pkt, data, count);
}

void BeginFlap(TPacketBuffer& pkt, uint8_t channel, uint16_t& seq) {
  ClearPacket(pkt);
  PutIntBE(pkt, 0x2A, 1);
  PutIntBE(pkt, channel, 1);
  PutIntBE(pkt, seq, 2);
  // Placeholder for the length, which EndFlap patches at offsets 4 and 5.
  PutIntBE(pkt, 0, 2);
  seq = static_cast<uint16_t>(seq + 1);
}

void EndFlap(TPacketBuffer& pkt) {
  // The length leaves out the 6-byte frame header: a frame holding just a SNAC header gets 10.
  const uint16_t body = static_cast<uint16_t>(pkt.Len >= 6 ? pkt.Len - 6 : 0);
  pkt.Data[4] = static_cast<uint8_t>(body >> 8);
  pkt.Data[5] = static_cast<uint8_t>(body);
}

void PutSnacHeader(TPacketBuffer& pkt, uint16_t family, uint16_t subtype, uint16_t flags,
                   uint32_t request_id) {
  PutIntBE(pkt, family, 2);
  PutIntBE(pkt, subtype, 2);
  PutIntBE(pkt, flags, 2);
  PutIntBE(pkt, request_id, 4);
}

namespace {

// Reads `size` bytes for the integer readers; bytes past the end of Data read as zero.
uint32_t GetInt(TPacketBuffer& pkt, int size, bool big_endian) {
  // The limit is tested only at the start: a read that begins within it may run on to the end of
  // Data.
  if (size <= 0 || pkt.Len > kPacketReadLimit) return 0;
  uint32_t value = 0;
  for (int i = 0; i < size; ++i) {
    uint32_t b = pkt.Len < kPacketCapacity ? pkt.Data[pkt.Len] : 0;
    if (pkt.Len < kPacketCapacity) ++pkt.Len;
    // Beyond 4 bytes the big-endian value keeps the last four and the little-endian one the first
    // four; both still step over the rest of the field.
    if (big_endian) {
      value = (value << 8) | b;
    } else if (i < 4) {
      value |= b << (8 * i);
    }
  }
  return value;
}

}  // namespace

uint32_t GetIntBE(TPacketBuffer& pkt, int size) {
  return GetInt(pkt, size, true);
}

uint32_t GetIntLE(TPacketBuffer& pkt, int size) {
  return GetInt(pkt, size, false);
}

std::string GetText(TPacketBuffer& pkt, int64_t count) {
  // Copied in one piece: up to and including the byte that passes the read limit, and the one
  // byte at the read position when it is past the limit already.
  if (count <= 0 || pkt.Len >= kPacketCapacity) return {};
  // The count is 64 bits wide so that a 4-byte length above INT32_MAX stays positive and is cut
  // here.
  const int64_t room = pkt.Len <= kPacketReadLimit ? kPacketReadLimit + 1 - pkt.Len : 1;
  const auto n = static_cast<uint16_t>(std::min(count, room));
  std::string out(reinterpret_cast<const char*>(pkt.Data + pkt.Len), n);
  pkt.Len = static_cast<uint16_t>(pkt.Len + n);
  return out;
}

std::string GetByteText(TPacketBuffer& pkt) {
  return GetText(pkt, GetIntBE(pkt, 1));
}

std::string GetWordText(TPacketBuffer& pkt) {
  return GetText(pkt, GetIntBE(pkt, 2));
}

std::string GetDWordTextLE(TPacketBuffer& pkt) {
  return GetText(pkt, GetIntLE(pkt, 4));
}

std::string GetZTextLE(TPacketBuffer& pkt) {
  const uint32_t n = GetIntLE(pkt, 2);
  if (n == 0) return {};
  // n includes the terminator, which is read separately below; n = 1 gives an empty text but still
  // consumes that byte.
  std::string text = GetText(pkt, n - 1);
  GetIntLE(pkt, 1);
  return text;
}

std::string GetTLVText(TPacketBuffer& pkt, uint16_t& type) {
  type = static_cast<uint16_t>(GetIntBE(pkt, 2));
  return GetText(pkt, GetIntBE(pkt, 2));
}

uint32_t GetTLVInt(TPacketBuffer& pkt, uint16_t& type) {
  type = static_cast<uint16_t>(GetIntBE(pkt, 2));
  const int length = static_cast<int>(GetIntBE(pkt, 2));
  return GetIntBE(pkt, length);
}

void GetSnacHeader(TPacketBuffer& pkt, TSnacHeader& snac) {
  snac.Family = static_cast<uint16_t>(GetIntBE(pkt, 2));
  snac.SubType = static_cast<uint16_t>(GetIntBE(pkt, 2));
  snac.Flags = static_cast<uint16_t>(GetIntBE(pkt, 2));
  snac.RequestId = GetIntBE(pkt, 4);
}
