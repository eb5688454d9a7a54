// Bytes as tests write them: OSCAR's big-endian numbers, ICQ's little-endian ones, texts,
// TLVs, FLAP frames and SNACs, joined with +. One vocabulary for every test that builds or
// reads wire bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace velmora_test {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes Text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}
// The bytes as text, for what takes a std::string (a socket peer, an event's value).
inline std::string AsText(const Bytes& b) {
  return std::string(b.begin(), b.end());
}
// Count bytes (all when npos) from pos on; as much as there is.
inline Bytes Slice(const Bytes& b, size_t pos, size_t count = std::string::npos) {
  if (pos >= b.size()) return {};
  const size_t n = std::min(count, b.size() - pos);
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(pos),
               b.begin() + static_cast<std::ptrdiff_t>(pos + n));
}
inline Bytes BE(uint32_t value, int size) {
  Bytes out;
  for (int i = size - 1; i >= 0; --i)
    out.push_back(static_cast<uint8_t>(uint64_t{value} >> (8 * i)));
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
// A text value; Tlv(type, {}) is an empty Bytes value.
template <typename T>
requires std::is_convertible_v<const T&, std::string_view> Bytes Tlv(uint16_t type,
                                                                     const T& value) {
  return Tlv(type, Text(value));
}
// A UIN as OSCAR writes it: a length byte and the decimal text.
inline Bytes UinText(std::string_view uin) {
  return Bytes{static_cast<uint8_t>(uin.size())} + Text(uin);
}
// A little-endian length that counts a trailing zero, the text and the zero.
inline Bytes ZTextLE(std::string_view text) {
  if (text.empty()) return LE(0, 2);
  return LE(static_cast<uint32_t>(text.size() + 1), 2) + Text(text) + Bytes{0};
}
inline Bytes DWordTextLE(std::string_view text) {
  return LE(static_cast<uint32_t>(text.size()), 4) + Text(text);
}

// A FLAP frame as a server sends it; `marker` and `length` (-1: the data's size) make broken
// ones.
inline Bytes Flap(uint8_t channel, const Bytes& data, uint16_t seq = 0x1234, uint8_t marker = 0x2A,
                  int length = -1) {
  const uint32_t len = length < 0 ? static_cast<uint32_t>(data.size()) : uint32_t(length);
  return Bytes{marker, channel} + BE(seq, 2) + BE(len & 0xFFFF, 2) + data;
}
// A SNAC frame on channel 2 with flags and request id 0.
inline Bytes Snac(uint16_t family, uint16_t subtype, const Bytes& body = {}) {
  return Flap(2, BE(family, 2) + BE(subtype, 2) + BE(0, 2) + BE(0, 4) + body);
}

// A frame's parts; zeros where it is too short.
inline uint8_t FrameChannel(const Bytes& frame) {
  return frame.size() > 1 ? frame[1] : 0;
}
inline uint16_t FrameSequence(const Bytes& frame) {
  return frame.size() > 3 ? static_cast<uint16_t>(frame[2] << 8 | frame[3]) : 0;
}
inline Bytes FrameData(const Bytes& frame) {
  return frame.size() > 6 ? Bytes(frame.begin() + 6, frame.end()) : Bytes{};
}
// "ch1", "ch4", or the SNAC as "ff,ss" in lower-case hex.
inline std::string FrameName(const Bytes& frame) {
  if (FrameChannel(frame) != 2) return "ch" + std::to_string(FrameChannel(frame));
  char name[8];
  std::snprintf(name, sizeof name, "%02x,%02x", frame.size() > 7 ? frame[7] : 0,
                frame.size() > 9 ? frame[9] : 0);
  return name;
}

inline std::string Hex(const uint8_t* data, size_t len) {
  std::string out;
  char digits[4];
  for (size_t i = 0; i < len; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", data[i]);
    out += digits;
  }
  return out;
}
inline std::string Hex(std::string_view bytes) {
  return Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
inline std::string Hex(const Bytes& bytes) {
  return Hex(bytes.data(), bytes.size());
}

}  // namespace velmora_test
