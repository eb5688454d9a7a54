// Small helpers shared by the builder files: room checks that keep a frame's length fields
// in agreement with its bytes. Internal to the packet toolkit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "icq/works/packet_buffer.h"

namespace builders_detail {

// Bytes still free in the packet after `reserved` more are kept for what must follow.
inline size_t RoomLeft(const TPacketBuffer& pkt, size_t reserved) {
  const size_t used = size_t{pkt.Len} + reserved;
  return used >= kPacketCapacity ? 0 : kPacketCapacity - used;
}

// The first `limit` bytes of `text` (all of it when it is shorter).
inline std::string Cut(const std::string& text, size_t limit) {
  return text.size() <= limit ? text : text.substr(0, limit);
}

// Byte texts carry a one-byte length: longer texts are cut to 255 bytes.
inline std::string ByteTextOf(const std::string& text) {
  return Cut(text, 255);
}

}  // namespace builders_detail
