// MD5 digest (RFC 1321) for the challenge sign-on. The caller owns the context (normally a
// local); one thread per context. Input of any length in any number of pieces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

using TMD5Digest = std::array<uint8_t, 16>;

struct TMD5Context {
  uint32_t State[4];
  uint64_t BitCount;  // message length in bits, modulo 2^64
  uint8_t Block[64];  // bytes of the block being filled
};

void MD5Init(TMD5Context& ctx);
// Feeds `len` bytes; `data` may be null when `len` is 0.
void MD5Update(TMD5Context& ctx, const void* data, size_t len);
void MD5Update(TMD5Context& ctx, std::string_view bytes);
// Pads, returns the 16 raw digest bytes and wipes the context; MD5Init before reuse.
TMD5Digest MD5Final(TMD5Context& ctx);

// The digest of one byte string.
TMD5Digest MD5Digest(std::string_view bytes);
