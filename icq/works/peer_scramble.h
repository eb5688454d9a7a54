// Scrambling of the 0x02 message packets of the ICQ peer protocol (version 8): a check word
// in the four bytes after the type byte, and the first quarter of the packet XORed with a key
// derived from it. Works in place on the caller's bytes; main thread (the random draws share
// the program's generator).
#pragma once

#include <cstddef>
#include <cstdint>

// The protocol's key text (304 characters; only the first 256 are used) and multiplier.
inline constexpr char kPeerKeyText[] =
    "As part of this software beta version Mirabilis is granting a limited access to the ICQ "
    "network, servers, directories, listings, information and databases (\"ICQ Services and "
    "Information\"). The ICQ Service and Information may databases (\"ICQ Services and "
    "Information\"). The ICQ Service and Information may";
inline constexpr uint32_t kPeerScrambleMultiplier = 0x67657268;

// The two random draws a scramble takes, each in 0..65534: r1 picks the sampled byte, r2
// the key-text byte.
struct TScrambleDraws {
  uint16_t r1;
  uint16_t r2;
};

// Two draws from the program's generator.
TScrambleDraws DrawScrambleRandom();

// Scrambles `length` bytes from the type byte on, writing the check word after the type byte
// (version above 6; version 6 and below have no type byte). A packet too short to carry a
// sampled byte (10 bytes or fewer after the type byte) is left as it is.
void PeerScramble(uint8_t* data, size_t length, int version, TScrambleDraws draws);
inline void PeerScramble(uint8_t* data, size_t length, int version) {
  PeerScramble(data, length, version, DrawScrambleRandom());
}

// Reverses PeerScramble in place and tells whether the check word is consistent; on false
// the bytes are garbage and the packet is to be dropped.
bool PeerUnscramble(uint8_t* data, size_t length, int version);
