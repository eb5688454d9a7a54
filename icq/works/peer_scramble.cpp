/*
 * Scrambles a peer packet in place and undoes it. PeerScramble derives the check word from plain
 * bytes, XORs the body with a key made from it and stores it in front; PeerUnscramble reads it
 * back, restores the body with the same key and then tests the sampled bytes. Offsets count from
 * after the type byte, where there is one.
 */
#include "icq/works/peer_scramble.h"

#include <chrono>
#include <random>

static_assert(sizeof kPeerKeyText - 1 == 304, "peer key text must be 304 characters");

namespace {

uint32_t Key(size_t n) {
  return static_cast<uint8_t>(kPeerKeyText[n & 0xFF]);
}

uint32_t ReadLE(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void WriteLE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The sample that ties the check word to the plain bytes 4 and 6.
uint32_t Sample(const uint8_t* b) {
  return uint32_t{b[4]} << 24 | uint32_t{b[6]} << 16 | uint32_t{b[4]} << 8 | b[6];
}

// XORs the words at offsets 4, 8, ... below (size + 3) / 4 with the running key; its own
// inverse.
void XorBody(uint8_t* b, size_t size, uint32_t check) {
  const uint32_t key = check + static_cast<uint32_t>(size) * kPeerScrambleMultiplier;
  const size_t end = (size + 3) / 4;
  // For size 100, `end` is 25: the words at offsets 4 to 24 change and bytes 28 onward stay plain.
  for (size_t i = 4; i < end && i + 4 <= size; i += 4) {
    WriteLE(b + i, ReadLE(b + i) ^ (key + Key(i)));
  }
}

std::minstd_rand& Generator() {
  static std::minstd_rand gen(
      static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                            std::chrono::system_clock::now().time_since_epoch().count()));
  return gen;
}

}  // namespace

TScrambleDraws DrawScrambleRandom() {
  std::uniform_int_distribution<int> draw(0, 65534);
  return {static_cast<uint16_t>(draw(Generator())), static_cast<uint16_t>(draw(Generator()))};
}

void PeerScramble(uint8_t* data, size_t length, int version, TScrambleDraws draws) {
  uint8_t* b = data;
  size_t size = length;
  if (version > 6) {
    if (length == 0) return;
    ++b;
    --size;
  }
  if (size <= 10) return;
  // The position must fit the check word's top byte, hence the ceiling of 254; a size of 100 gives
  // 10 to 99.
  const uint32_t pos = size >= 255 ? 10 + draws.r1 % 245 : 10 + draws.r1 % (size - 10);
  const uint32_t idx = draws.r2 % 220u;
  const uint32_t x = pos << 24 | (b[pos] ^ 0xFFu) << 16 | idx << 8 | (Key(idx) ^ 0xFFu);
  const uint32_t check = x ^ Sample(b);
  // Bytes 4, 6 and `pos` must be sampled before this call, which may overwrite them.
  XorBody(b, size, check);
  WriteLE(b, check);
}

bool PeerUnscramble(uint8_t* data, size_t length, int version) {
  uint8_t* b = data;
  size_t size = length;
  if (version > 6) {
    if (length == 0) return false;
    ++b;
    --size;
  }
  // Too short for a check word, bytes 4 and 6 and a sampled byte at offset 10 or later.
  if (size < 11) return false;
  const uint32_t check = ReadLE(b);
  XorBody(b, size, check);
  // Sampling has to wait until XorBody has restored bytes 4 and 6.
  const uint32_t x = check ^ Sample(b);
  const uint32_t pos = x >> 24;
  if (pos < 10 || pos >= size) return false;
  if (((x >> 16) & 0xFF) != (b[pos] ^ 0xFFu)) return false;
  const uint32_t idx = (x >> 8) & 0xFF;
  // PeerScramble draws indexes below 220; a larger one passes without the key-text comparison.
  if (idx >= 220) return true;
  return (x & 0xFF) == (Key(idx) ^ 0xFFu);
}
