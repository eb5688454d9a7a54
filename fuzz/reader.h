// What the reader targets share: a body loaded as the client loads a received SNAC, read
// twice to check the reader is a pure function of its bytes, with the read position kept
// inside the packet record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "icq/works/packet_buffer.h"

namespace fuzz_reader {

// A property that failed names its place, then aborts so the fuzzer keeps the input.
inline void Check(bool ok, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "check failed at %s:%d\n", file, line);
  std::abort();
}

template <class Reader>
auto ReadTwice(const uint8_t* data, size_t size, Reader read) {
  static TPacketBuffer pkt;
  LoadPacket(pkt, data, size);
  auto first = read(pkt);
  Check(pkt.Len <= kPacketCapacity);
  LoadPacket(pkt, data, size);
  auto second = read(pkt);
  Check(first == second);
  return first;
}

// Reads past the body see zeros up to the end of the record, so what a reader copies out
// is bounded by the record, not by the body.
inline void CheckBounded(size_t count) {
  Check(count <= kPacketCapacity);
}

}  // namespace fuzz_reader
