// Byte-string builders for the fuzz targets and the seed generator: big- and little-endian
// numbers, TLVs, FLAP frames and SNACs as a server sends them, and the text forms OSCAR uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_wire {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
inline Bytes BE(uint32_t value, int size) {
  Bytes out;
  for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(uint64_t{value} >> (8 * i)));
  return out;
}
inline Bytes LE(uint32_t value, int size) {
  Bytes out;
  for (int i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(uint64_t{value} >> (8 * i)));
  return out;
}
inline Bytes Tlv(uint16_t type, const Bytes& value) {
  return BE(type, 2) + BE(static_cast<uint32_t>(value.size()), 2) + value;
}
inline Bytes Tlv(uint16_t type, const std::string& value) {
  return Tlv(type, Text(value));
}
inline Bytes Flap(uint8_t channel, const Bytes& data) {
  return Bytes{0x2A, channel, 0x12, 0x34} + BE(static_cast<uint32_t>(data.size()), 2) + data;
}
inline Bytes SnacHead(uint16_t family, uint16_t subtype) {
  return BE(family, 2) + BE(subtype, 2) + BE(0, 2) + BE(0, 4);
}
inline Bytes Snac(uint16_t family, uint16_t subtype, const Bytes& body = {}) {
  return Flap(2, SnacHead(family, subtype) + body);
}
// A UIN as a length byte and the decimal text.
inline Bytes UinText(const std::string& uin) {
  return Bytes{static_cast<uint8_t>(uin.size())} + Text(uin);
}
// A little-endian length that counts a trailing zero, the text and the zero.
inline Bytes ZTextLE(const std::string& text) {
  if (text.empty()) return LE(0, 2);
  return LE(static_cast<uint32_t>(text.size() + 1), 2) + Text(text) + Bytes{0};
}
inline Bytes DWordTextLE(const std::string& text) {
  return LE(static_cast<uint32_t>(text.size()), 4) + Text(text);
}

}  // namespace fuzz_wire
