/*
 * Tests the scrambling of peer packets in both directions. PeerScramble writes a four-byte check
 * word and garbles roughly the first quarter of the packet; PeerUnscramble undoes this and reports
 * whether the check word agrees with the bytes it samples. The two draws choose what is sampled,
 * so fixed draws make the output repeatable. Version 8 keeps a clear type byte in front of the
 * check word, while version 6 begins with the check word. Round trips would still pass if both
 * directions shared a mistake, so fixed byte vectors are compared as well.
 */
#include "icq/works/peer_scramble.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "icq/works/builders_peer.h"
#include "tests/icq/works/builders_golden.h"

namespace {

using golden::Hex;

std::vector<uint8_t> Bytes(const TPacketBuffer& pkt) {
  return {pkt.Data, pkt.Data + pkt.Len};
}

// A plain 0x02 packet of `size` bytes with varied content.
std::vector<uint8_t> Plain(size_t size) {
  std::vector<uint8_t> p(size);
  p[0] = 0x02;
  for (size_t i = 1; i < size; ++i) p[i] = static_cast<uint8_t>(i * 37 + 11);
  for (size_t i = 1; i < 5 && i < size; ++i) p[i] = 0;  // check word, not yet written
  return p;
}

// Where the scramble with `draws` samples its check byte, relative to the type byte.
size_t SampledPos(size_t length, TScrambleDraws draws) {
  // s leaves out the type byte, and the leading 1 puts it back to give an index into the packet.
  // With 40 bytes and r1 = 1234, s is 39 and 1234 % 29 is 16, so the index is 27. From s = 255 on,
  // the offset stays within 10 to 254. The length must be at least 12, or s - 10 is no longer a
  // positive divisor.
  const size_t s = length - 1;
  return 1 + (s >= 255 ? 10 + draws.r1 % 245 : 10 + draws.r1 % (s - 10));
}

TEST(PeerScramble, KeyText) {
  const std::string key = kPeerKeyText;
  EXPECT_EQ(key.size(), 304u);
  // Single characters spread over the text catch a shift inside it that the total length would not
  // reveal.
  EXPECT_EQ(key[0], 'A');
  EXPECT_EQ(key[100], 'v');
  EXPECT_EQ(key[219], 'n');
  EXPECT_EQ(key[256], 'f');
  EXPECT_EQ(key[303], 'y');
  EXPECT_EQ(key.substr(0, 37), "As part of this software beta version");
  EXPECT_EQ(kPeerScrambleMultiplier, 0x67657268u);
}

TEST(PeerScramble, RoundTripOverSizesAndDraws) {
  // 12 is the shortest size that gets scrambled. 255 and 256 lie on either side of the switch to
  // the fixed range of check positions, which comes at 255 bytes after the type byte.
  const size_t sizes[] = {12, 13, 17, 40, 254, 255, 256, 257, 1100, 1132, 8190};
  // 244 is the largest remainder of 245, and 219 and 220 sit on either side of the limit for the
  // key-text index.
  const TScrambleDraws draws[] = {{0, 0}, {1, 219}, {244, 220}, {65534, 65534}, {12345, 100}};
  for (size_t size : sizes) {
    for (TScrambleDraws d : draws) {
      SCOPED_TRACE(testing::Message() << size << " bytes, draws " << d.r1 << "/" << d.r2);
      const std::vector<uint8_t> plain = Plain(size);
      std::vector<uint8_t> p = plain;
      PeerScramble(p.data(), p.size(), 8, d);
      EXPECT_EQ(p[0], 0x02);  // the type byte stays clear
      // A quarter of 12, 13 or 17 bytes does not get past the check word, so bytes 5 to 8 are
      // expected to change only in the larger sizes.
      if (size > 20) {
        EXPECT_NE(std::vector<uint8_t>(p.begin() + 5, p.begin() + 9),
                  std::vector<uint8_t>(plain.begin() + 5, plain.begin() + 9));
      }
      // Kept for comparison, because unscrambling restores the bytes from 5 on but leaves the
      // check word as it was received.
      const std::vector<uint8_t> check(p.begin() + 1, p.begin() + 5);
      ASSERT_TRUE(PeerUnscramble(p.data(), p.size(), 8));
      EXPECT_EQ(std::vector<uint8_t>(p.begin() + 1, p.begin() + 5), check);
      EXPECT_EQ(std::vector<uint8_t>(p.begin() + 5, p.end()),
                std::vector<uint8_t>(plain.begin() + 5, plain.end()));
    }
  }
}

TEST(PeerScramble, RandomDrawsRoundTrip) {
  for (int i = 0; i < 200; ++i) {
    TPacketBuffer pkt;
    // No draws are passed, so the builder picks its own. Texts of 0 to 1393 characters cover both
    // ranges of check positions.
    MakePeerMessagePkt(pkt, std::string(static_cast<size_t>(i * 7), 'm'), 0x0001,
                       static_cast<uint16_t>(i));
    EXPECT_TRUE(PeerUnscramble(pkt.Data, pkt.Len, 8)) << i;
  }
}

TEST(PeerScramble, ChangedSampledByteFails) {
  const size_t sizes[] = {40, 300, 1100};
  const TScrambleDraws draws[] = {{1234, 321}, {0, 5}, {60000, 219}};
  for (size_t size : sizes) {
    for (TScrambleDraws d : draws) {
      SCOPED_TRACE(testing::Message() << size << " bytes, draws " << d.r1 << "/" << d.r2);
      std::vector<uint8_t> p = Plain(size);
      PeerScramble(p.data(), p.size(), 8, d);
      // One flipped bit is enough, whether the byte lies in the scrambled part, as index 11 of 40
      // does for r1 = 0, or in the plain rest, as index 27 does for r1 = 1234.
      p[SampledPos(size, d)] ^= 0x01;
      EXPECT_FALSE(PeerUnscramble(p.data(), p.size(), 8));
    }
  }
}

TEST(PeerScramble, DamagedCheckWordOrSampleFails) {
  // The check word names the sampled position; pointing it below 10 or past the end fails.
  std::vector<uint8_t> p = Plain(40);
  // Draw 3 puts the check position at 10 + 3 % 29 = 13, and draw 4 is below 220, so both
  // comparisons take part.
  PeerScramble(p.data(), p.size(), 8, {3, 4});
  std::vector<uint8_t> damaged = p;
  damaged[4] ^= 0xFF;  // high byte of the check word: the position
  EXPECT_FALSE(PeerUnscramble(damaged.data(), damaged.size(), 8));
  // The key-text byte sampled at an index below 220 must match.
  damaged = p;
  // Starts again from the intact packet, so that this damage alone causes the failure.
  damaged[1] ^= 0x01;
  EXPECT_FALSE(PeerUnscramble(damaged.data(), damaged.size(), 8));
}

TEST(PeerScramble, ShortPacketsAreSafe) {
  // At 11 bytes only ten follow the type byte, which leaves no position from 10 on to sample.
  for (size_t size = 0; size <= 11; ++size) {
    SCOPED_TRACE(size);
    // Plain writes byte 0 unconditionally, so the empty packet is built with one byte and then
    // cut.
    std::vector<uint8_t> p = Plain(size == 0 ? 1 : size);
    p.resize(size);
    const std::vector<uint8_t> before = p;
    PeerScramble(p.data(), p.size(), 8, {5, 5});
    EXPECT_EQ(p, before);  // nothing to sample: left as it is
    EXPECT_FALSE(PeerUnscramble(p.data(), p.size(), 8));
  }
}

TEST(PeerScramble, VersionsWithoutTypeByte) {
  std::vector<uint8_t> plain = Plain(60);
  std::vector<uint8_t> p = plain;
  PeerScramble(p.data(), p.size(), 6, {77, 88});
  EXPECT_NE(p[0], plain[0]);  // the check word starts at the first byte
  ASSERT_TRUE(PeerUnscramble(p.data(), p.size(), 6));
  // Here the check word takes bytes 0 to 3, so the payload to compare starts at 4, one byte
  // earlier than in version 8.
  EXPECT_EQ(std::vector<uint8_t>(p.begin() + 4, p.end()),
            std::vector<uint8_t>(plain.begin() + 4, plain.end()));
}

// Scrambled bytes from peer_scramble_vectors.py, an independent script in this folder.
TEST(PeerScramble, FixedVectors) {
  TPacketBuffer pkt;
  MakePeerAckPkt(pkt, 5, {1234, 321});
  EXPECT_EQ(Bytes(pkt), Hex("02 94 BF F1 C0 17 2A 68 81 DE 2D 66 81 00 "        // scrambled
                            "00 00 00 00 00 00 00 00 00  01 00  00 00  00 00 "  // plain
                            "01 00 00  00 00 00 00  FF FF FF 00"));

  std::string text(1100, ' ');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  MakePeerMessagePkt(pkt, text, 0x0001, 0x0102, {60000, 219});
  // The text starts at index 31, after 29 bytes of header and a two-byte length: 31 + 1100 + 1 for
  // the terminator gives 1132.
  ASSERT_EQ(pkt.Len, 1132);
  const std::vector<uint8_t> scrambled =
      Hex("02 9F 01 82 3C A2 74 BC 09 84 72 B2 09 7F 73 B2 "
          "09 8A 73 B2 09 8E 73 B3 09 37 73 B2 09 35 77 D3 "
          "6B EA 17 D7 6F E2 1B DB 63 E2 1F DF 67 EC 03 C3 "
          "7B F3 07 C7 7F FE 0B CB 73 E1 11 D1 6D 1D 15 D5 "
          "61 ED 19 D9 65 16 1D DD 79 0B 01 C1 7D 42 05 C5 "
          "71 F2 09 D3 6B 03 17 D7 6F E2 1B DB 63 ED 1F DF "
          "67 58 03 C3 7B FE 07 C7 7F 34 0B CB 73 E8 11 D1 "
          "6D E3 15 D5 61 E3 19 D9 65 ED 1D DD 79 F4 01 C1 "
          "7D 42 05 C5 71 FF 09 D3 6B E8 17 D7 6F 50 1B DB "
          "63 5C 1F DF 67 17 03 C3 7B 0F 07 C7 7F 4E 0B CB "
          "73 56 11 D1 6D E8 15 D5 61 E3 19 D9 65 16 1D DD "
          "79 0C 01 C1 7D 0D 05 C5 71 FC 09 D3 6B 54 17 D7 "
          "6F 50 1B DB 63 5C 1F DF 67 E2 03 C3 7B 44 07 C7 "
          "7F 40 0B CB 73 E7 11 D1 6D EE 15 D5 61 5E 19 D9 "
          "65 5A 1D DD 79 09 01 C1 7D 09 05 C5 71 40 09 D3 "
          "6B 54 17 D7 6F EA 1B DB 63 E1 1F DF 67 14 03 C3 "
          "7B 2B 07 C7 7F 0F 0B CB 73 E7 11 D1 6D 1A 15 D5 "
          "61 E3 19 D9 65 E3 1D DD 79 46 01 C1 7D 75 76 ");
  // The 287 listed bytes run slightly past the scrambling: the last two, 75 76, are already the
  // plain letters u and v.
  EXPECT_EQ(std::vector<uint8_t>(pkt.Data, pkt.Data + scrambled.size()), scrambled);
  // Past the scrambled quarter the text is plain: the byte at 287 is letter (287 - 31) of it.
  EXPECT_EQ(pkt.Data[287], 'a' + (287 - 31) % 26);
  // The terminator sits right after the text, at 31 + 1100.
  EXPECT_EQ(pkt.Data[1131], 0);
}

}  // namespace
