/*
 * Tests the packet record that the protocol code writes to and reads from. Len is the one position
 * for both directions: writers append at it and readers advance it, so a test sets Len directly to
 * work near the end of Data. Frames are opened with BeginFlap, filled, then closed with EndFlap,
 * which settles the length field. Writing and reading have different limits, and each is tested at
 * its edge.
 */
#include "icq/works/packet_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Len must still be the count of bytes written; after reads it would give just the part consumed.
std::vector<uint8_t> Bytes(const TPacketBuffer& pkt) { return {pkt.Data, pkt.Data + pkt.Len}; }

// Loading leaves Len at 0, so the next reader starts at the first byte.
TPacketBuffer Loaded(std::vector<uint8_t> bytes) {
  TPacketBuffer pkt;
  LoadPacket(pkt, bytes.data(), bytes.size());
  return pkt;
}

TEST(PacketBuffer, FlapHeaderAndSequenceWrap) {
  TPacketBuffer pkt;
  uint16_t seq = 65535;
  BeginFlap(pkt, 4, seq);
  EndFlap(pkt);
  // The sequence sent is the value before the increment, 65535, and the counter then wraps to 0.
  // The last two bytes count what follows the six-byte header, here nothing.
  EXPECT_EQ(Bytes(pkt), (std::vector<uint8_t>{0x2A, 0x04, 0xFF, 0xFF, 0x00, 0x00}));
  EXPECT_EQ(seq, 0);

  // The same record is used again without clearing, so BeginFlap has to restart at the front. The
  // ten bytes of the SNAC header give the length 0x000A.
  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, 0x0004, 0x0006, 0, 0x01020304);
  EndFlap(pkt);
  EXPECT_EQ(Bytes(pkt), (std::vector<uint8_t>{0x2A, 0x02, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x04,
                                              0x00, 0x06, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(seq, 1);
}

TEST(PacketBuffer, TextWriters) {
  struct Case {
    const char* name;
    void (*write)(TPacketBuffer&);
    std::vector<uint8_t> expected;
  };
  // The ztext length counts the terminator, so "ab" gives 3, but an empty text is just a zero
  // length with no terminator. A TLV of size 0 drops its value, here 99.
  const Case cases[] = {
      {"word text empty", [](TPacketBuffer& p) { PutWordText(p, ""); }, {0, 0}},
      {"ztext empty", [](TPacketBuffer& p) { PutZTextLE(p, ""); }, {0, 0}},
      {"ztext ab", [](TPacketBuffer& p) { PutZTextLE(p, "ab"); }, {3, 0, 'a', 'b', 0}},
      {"byte text", [](TPacketBuffer& p) { PutByteText(p, "ab"); }, {2, 'a', 'b'}},
      {"uin text",
       [](TPacketBuffer& p) { PutUINText(p, 123456789); },
       {9, '1', '2', '3', '4', '5', '6', '7', '8', '9'}},
      {"int le", [](TPacketBuffer& p) { PutIntLE(p, 0x11223344, 3); }, {0x44, 0x33, 0x22}},
      {"tlv int", [](TPacketBuffer& p) { PutTLVInt(p, 6, 4, 0x20); }, {0, 6, 0, 4, 0, 0, 0, 0x20}},
      {"tlv empty", [](TPacketBuffer& p) { PutTLVInt(p, 3, 0, 99); }, {0, 3, 0, 0}},
      {"tlv text", [](TPacketBuffer& p) { PutTLVText(p, 1, "x"); }, {0, 1, 0, 1, 'x'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPacketBuffer pkt;
    // Writers append at Len, so it has to be zero before the single write under test.
    ClearPacket(pkt);
    c.write(pkt);
    EXPECT_EQ(Bytes(pkt), c.expected);
  }
}

TEST(PacketBuffer, WritesClampAtTheEnd) {
  TPacketBuffer pkt;
  // Two bytes of room remain for a four-byte number, and its low-order bytes CC DD are the ones
  // that stay.
  pkt.Len = 8190;
  PutIntBE(pkt, 0xAABBCCDD, 4);
  EXPECT_EQ(pkt.Len, 8192);
  EXPECT_EQ(pkt.Data[8190], 0xCC);
  EXPECT_EQ(pkt.Data[8191], 0xDD);
  PutIntBE(pkt, 1, 1);
  PutText(pkt, "more");
  EXPECT_EQ(pkt.Len, 8192);

  // A text writer keeps the full length prefix when its text is cut.
  pkt.Len = 8188;
  PutWordText(pkt, "abcdef");
  EXPECT_EQ(pkt.Len, 8192);
  EXPECT_EQ(pkt.Data[8188], 0);
  EXPECT_EQ(pkt.Data[8189], 6);
  EXPECT_EQ(pkt.Data[8190], 'a');
  EXPECT_EQ(pkt.Data[8191], 'b');
}

TEST(PacketBuffer, ReadsStopPastTheLimit) {
  TPacketBuffer pkt = Loaded({});
  // 8100 is the last position from which a number is read. From 8101 the result is 0 and Len stays
  // put, even though Data goes on to 8192.
  pkt.Data[8100] = 0x12;
  pkt.Len = 8101;
  EXPECT_EQ(GetIntBE(pkt, 2), 0u);
  EXPECT_EQ(pkt.Len, 8101);
  pkt.Len = 8100;
  EXPECT_EQ(GetIntBE(pkt, 1), 0x12u);
  EXPECT_EQ(pkt.Len, 8101);

  // GetText copies the byte that passes the limit, then stops.
  pkt.Len = 8099;
  EXPECT_EQ(GetText(pkt, 10).size(), 2u);
  EXPECT_EQ(pkt.Len, 8101);

  // Huge lengths from the wire never run past Data.
  pkt = Loaded({0x00, 0x06, 0xFF, 0xFF});
  uint16_t type = 0;
  GetTLVInt(pkt, type);
  EXPECT_LE(pkt.Len, kPacketCapacity);
  pkt.Len = 8150;
  // 8150 is already past the limit, so one byte is copied before the check ends the loop.
  EXPECT_EQ(GetText(pkt, 100000).size(), 1u);
}

TEST(PacketBuffer, Readers) {
  // A zero length uses up two bytes, while a length of 1 means a lone terminator and uses up
  // three; both give an empty text.
  TPacketBuffer pkt = Loaded({0x00, 0x00});
  EXPECT_EQ(GetZTextLE(pkt), "");
  EXPECT_EQ(pkt.Len, 2);

  pkt = Loaded({0x01, 0x00, 0x00});
  EXPECT_EQ(GetZTextLE(pkt), "");
  EXPECT_EQ(pkt.Len, 3);

  pkt = Loaded({0x03, 0x00, 'a', 'b', 0x00, 0x07});
  EXPECT_EQ(GetZTextLE(pkt), "ab");
  // Reading 7 next shows that the terminator was skipped along with the text.
  EXPECT_EQ(GetIntBE(pkt, 1), 7u);

  pkt = Loaded({0x00, 0x06, 0x00, 0x04, 0x00, 0x00, 0x00, 0x14});
  uint16_t type = 0;
  EXPECT_EQ(GetTLVInt(pkt, type), 20u);
  EXPECT_EQ(type, 6);

  // The two length styles meet here: the TLV has a two-byte big-endian length, the text after it a
  // four-byte little-endian one.
  pkt = Loaded({0x00, 0x02, 0x00, 0x02, 'h', 'i', 0x04, 0x00, 0x00, 0x00, 'w', 'x', 'y', 'z'});
  EXPECT_EQ(GetTLVText(pkt, type), "hi");
  EXPECT_EQ(type, 2);
  EXPECT_EQ(GetDWordTextLE(pkt), "wxyz");

  pkt = Loaded({0x00, 0x04, 0x00, 0x07, 0x80, 0x00, 0xDE, 0xAD, 0xBE, 0xEF});
  TSnacHeader snac{};
  GetSnacHeader(pkt, snac);
  EXPECT_EQ(snac.Family, 4);
  EXPECT_EQ(snac.SubType, 7);
  EXPECT_EQ(snac.Flags, 0x8000);
  EXPECT_EQ(snac.RequestId, 0xDEADBEEFu);
  EXPECT_EQ(GetIntLE(pkt, 4), 0u);  // zeroed record beyond the data

  EXPECT_EQ(Swap16(0x1234), 0x3412);
  EXPECT_EQ(Swap32(0x12345678u), 0x78563412u);
}

}  // namespace
