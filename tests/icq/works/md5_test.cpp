/*
 * Checks MD5 against known digests by two routes: MD5Digest in one call, and MD5Init, MD5Update
 * and MD5Final with the input fed in pieces. Both routes must agree however the input is cut,
 * since a streaming hash has to carry a partly filled 64-byte block from one update to the next.
 * Chunked drives the second route, and Hex turns digests into text so that a failure prints
 * readable values.
 */
#include "icq/works/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>

namespace {

// Each byte gives two lower-case digits, high half first, so 0x0A becomes "0a" and the result
// keeps its leading zeros.
std::string Hex(const TMD5Digest& d) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Bytes 3, 10, 17, ... modulo 256: covers every high byte value.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // 7 is coprime with 256, so the bytes repeat only after 256 positions and neighbouring 64-byte
  // blocks differ; a block that is skipped or hashed twice changes the digest.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 256);
  return s;
}

// Feeds `bytes` in pieces of the given sizes, cycling through them.
TMD5Digest Chunked(const std::string& bytes, std::initializer_list<size_t> sizes) {
  TMD5Context ctx;
  MD5Init(ctx);
  size_t pos = 0;
  while (pos < bytes.size()) {
    for (size_t size : sizes) {
      // The inner loop runs on after the input is used up, where take is 0 and the update is
      // empty. The sizes need at least one non-zero entry, or pos would not advance.
      const size_t take = std::min(size, bytes.size() - pos);
      MD5Update(ctx, bytes.data() + pos, take);
      pos += take;
    }
  }
  return MD5Final(ctx);
}

struct Vector {
  std::string input;
  const char* digest;
};

const Vector kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(MD5, Rfc1321Suite) {
  for (const Vector& v : kRfc1321Suite) {
    SCOPED_TRACE(v.input);
    EXPECT_EQ(Hex(MD5Digest(v.input)), v.digest);
    EXPECT_EQ(Hex(Chunked(v.input, {1})), v.digest);
    EXPECT_EQ(Hex(Chunked(v.input, {3, 7, 0, 13})), v.digest);
  }
}

// Lengths around the padding boundaries (56 bytes left for the length, full blocks).
TEST(MD5, PaddingBoundaries) {
  // Padding adds one marker byte and an eight-byte length: 55 + 9 = 64 fills one block exactly,
  // while 56 spills into a second. 119 and 120 repeat this one block later.
  const Vector cases[] = {
      {Pattern(55), "52c0e574e1198de5fe3f8f11440dcb1b"},
      {Pattern(56), "46c9907fc908ee68b1e7b8e71286a518"},
      {Pattern(57), "1c805dd236c35cab25fcb1bc73802c51"},
      {Pattern(63), "a62f6d59e837867693f042f5b8f5a236"},
      {Pattern(64), "7160b8fb5e9e4023d549c3971fbaeead"},
      {Pattern(65), "70bd662e7aefbda85a0f7244167b7897"},
      {Pattern(119), "e84905d4214f4d1ca56c2cdcc152b143"},
      {Pattern(120), "e3eb5a6c8669ea01a8c185b8abc8a5dc"},
      {Pattern(128), "10b2da1a82f16d99a81a7203fe9f02cb"},
  };
  for (const Vector& v : cases) {
    SCOPED_TRACE(v.input.size());
    EXPECT_EQ(Hex(MD5Digest(v.input)), v.digest);
    // 63 and 1 complete a block across two calls, then up to 65 bytes start on an empty block and
    // can run past its end.
    EXPECT_EQ(Hex(Chunked(v.input, {63, 1, 65})), v.digest);
  }
}

TEST(MD5, EverySplitOfOneMessageGivesTheSameDigest) {
  const std::string msg = Pattern(1000);
  const char* expected = "10046f077f2082ac19676b8079f1cb1a";
  // Splits up to 200 cross the block boundaries at 64, 128 and 192.
  for (size_t split = 0; split <= 200; ++split) {
    SCOPED_TRACE(split);
    TMD5Context ctx;
    MD5Init(ctx);
    MD5Update(ctx, msg.data(), split);
    // An empty update with a null pointer must leave the running state as it was.
    MD5Update(ctx, nullptr, 0);
    MD5Update(ctx, msg.data() + split, msg.size() - split);
    EXPECT_EQ(Hex(MD5Final(ctx)), expected);
  }
  EXPECT_EQ(Hex(Chunked(msg, {5, 64, 127, 11})), expected);
}

TEST(MD5, MillionA) {
  // 4093 is 63 * 64 + 61, so successive pieces begin at shifting offsets within a block.
  EXPECT_EQ(Hex(Chunked(std::string(1000000, 'a'), {4093})), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(MD5, ContextIsReusableAfterInit) {
  TMD5Context ctx;
  MD5Init(ctx);
  MD5Update(ctx, "something else");
  MD5Final(ctx);
  // Without a full reset here, the length and state of the first message would leak into the
  // second digest.
  MD5Init(ctx);
  MD5Update(ctx, "abc");
  EXPECT_EQ(Hex(MD5Final(ctx)), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
