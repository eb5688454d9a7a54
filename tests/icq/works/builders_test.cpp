#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "icq/works/num_helpers.h"
#include "tests/icq/works/builders_golden.h"

namespace {

using golden::Frame;
using golden::Hex;

// A packet full of junk, so that a builder relying on a cleared record shows up.
TPacketBuffer Dirty() {
  TPacketBuffer pkt;
  std::memset(pkt.Data, 0xCC, sizeof pkt.Data);
  pkt.Len = 1234;
  return pkt;
}

TEST(Builders, GoldenFrames) {
  for (const golden::Row& row : golden::Rows()) {
    SCOPED_TRACE(row.name);
    TPacketBuffer pkt = Dirty();
    uint16_t seq = row.seq;
    row.build(pkt, seq);
    EXPECT_EQ(Frame(pkt), Hex(row.hex));
    EXPECT_EQ(seq, row.server ? static_cast<uint16_t>(row.seq + 1) : row.seq);
  }
  // Rows leave the process-wide identity as they found it.
  EXPECT_EQ(CapabilityBlock, StartCapabilityBlock());
  EXPECT_EQ(IdentityStamp1, 0u);
}

TEST(Builders, IdentityBlocks) {
  EXPECT_EQ(StartCapabilityBlock().size(), 144u);
  EXPECT_EQ(IdentityCapabilityBlock().size(), 176u);
  EXPECT_EQ(IdentityCapabilityBlock().substr(128 + 7, 9), "QIP 2005a");
  ApplyClientIdentity(0x08000600);
  EXPECT_EQ(CapabilityBlock, IdentityCapabilityBlock());
  EXPECT_EQ(IdentityStamp1, 0x08000600u);
  EXPECT_EQ(IdentityStamp2, 14u);
  EXPECT_EQ(IdentityStamp3, 15u);
  ResetClientIdentity();
  EXPECT_EQ(CapabilityBlock, StartCapabilityBlock());
  EXPECT_EQ(IdentityStamp2, 0u);
}

TEST(Builders, RoastPasswordWrapsAfterSixteenBytes) {
  EXPECT_EQ(RoastPassword(""), "");
  const std::string roasted = RoastPassword(std::string(17, '\0'));
  EXPECT_EQ(std::vector<uint8_t>(roasted.begin(), roasted.end()),
            Hex("F3 26 81 C4 39 86 DB 92 71 A3 B9 E6 53 7A 95 7C F3"));
  EXPECT_EQ(RoastPassword(RoastPassword("secret")), "secret");
}

TEST(Builders, ConsecutiveFramesTakeConsecutiveSequences) {
  TPacketBuffer first, second;
  uint16_t seq = 65535;
  MakeMessagePkt(first, 0, 1, seq, "a", golden::kUin);
  MakeMessagePkt(second, 0, 2, seq, "a", golden::kUin);
  EXPECT_EQ(first.Data[2], 0xFF);
  EXPECT_EQ(first.Data[3], 0xFF);
  EXPECT_EQ(second.Data[2], 0x00);
  EXPECT_EQ(second.Data[3], 0x00);
  EXPECT_EQ(seq, 1);
}

TEST(Builders, MetaSequenceAdvancesOncePerRequest) {
  TPacketBuffer pkt;
  uint16_t seq = 0;
  uint16_t meta = 2;
  MakeOfflineAckPkt(pkt, golden::kUin, seq, meta);
  EXPECT_EQ(meta, 3);
  EXPECT_EQ(pkt.Data[28], 0x02);  // the value before the increment went out
  meta = 0xFFFF;
  MakeMetaRequestPkt(pkt, golden::kUin, 0x07D0, nullptr, 0, seq, meta);
  EXPECT_EQ(meta, 0);
  EXPECT_EQ(seq, 2);
}

TEST(Builders, ConnectionTypeByProxy) {
  const std::pair<TProxyType, uint8_t> cases[] = {
      {P_NONE, 4}, {P_SOCKS4, 2}, {P_SOCKS5, 2}, {P_HTTPS, 1}, {P_HTTP, 1}};
  for (const auto& [proxy, type] : cases) {
    SCOPED_TRACE(proxy);
    TPacketBuffer pkt;
    uint16_t seq = 0;
    MakeStatusDcInfoPkt(pkt, 0, proxy, seq);
    EXPECT_EQ(DcConnectionType(proxy), type);
    EXPECT_EQ(pkt.Data[6 + 10 + 8 + 6 + 4 + 8], type);  // after address and port of TLV(0x000C)
    EXPECT_EQ(pkt.Len, 6 + 71);  // the block keeps its 37 bytes whatever the type
  }
}

TEST(Builders, CapabilitiesTwiceSendTheSameBlock) {
  TPacketBuffer first, second;
  uint16_t seq = 10;
  MakeCapabilitiesPkt(first, 7, seq);
  MakeCapabilitiesPkt(second, 7, seq);
  ASSERT_EQ(first.Len, second.Len);
  EXPECT_EQ(first.Len, 6 + 10 + 4 + 144 + 16);
  EXPECT_EQ(std::memcmp(first.Data + 4, second.Data + 4, first.Len - 4), 0);
  EXPECT_EQ(CapabilityBlock.size(), 144u);
}

// Walks a message frame by its length fields and returns the text it carries; fails the
// test when a length field disagrees with the frame's bytes.
std::string MessageText(TPacketBuffer frame) {
  const uint16_t total = frame.Len;
  EXPECT_LE(total, kPacketCapacity);
  EXPECT_EQ(size_t{frame.Data[4]} << 8 | frame.Data[5], total - 6u);
  frame.Len = 6 + 10 + 8 + 2;
  const uint8_t uin_len = frame.Data[frame.Len];
  frame.Len = static_cast<uint16_t>(frame.Len + 1 + uin_len);
  // Raw reads: the packet readers stop near the end of the record.
  auto word = [&](size_t at) { return size_t{frame.Data[at]} << 8 | frame.Data[at + 1]; };
  size_t at = frame.Len;
  EXPECT_EQ(word(at), 0x0002u);
  const size_t message_len = word(at + 2);
  const size_t message_end = at + 4 + message_len;
  at += 4;
  EXPECT_EQ(word(at), 0x0501u);
  at += 4 + word(at + 2);
  EXPECT_EQ(word(at), 0x0101u);
  const size_t fragment_len = word(at + 2);
  EXPECT_EQ(at + 4 + fragment_len, message_end);
  const std::string text(reinterpret_cast<const char*>(frame.Data + at + 8), fragment_len - 4);
  EXPECT_EQ(message_end + 8, total);
  EXPECT_EQ(std::vector<uint8_t>(frame.Data + message_end, frame.Data + total),
            Hex("00 03 00 00  00 06 00 00"));
  return text;
}

TEST(Builders, LongMessageTextIsShortenedToFit) {
  struct Case {
    uint32_t uin;
    size_t text_len;
    size_t sent_len;
  };
  const Case cases[] = {
      {123456789, 8131, 8131},   // exactly the room left for a nine-digit UIN
      {123456789, 8132, 8131},   // one byte more is cut
      {123456789, 20000, 8131},  // far beyond the packet
      {123456789, 8130, 8130},  {5, 8139, 8139}, {5, 8140, 8139}, {4294967295u, 8200, 8130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.uin << " with " << c.text_len << " bytes");
    std::string text(c.text_len, 'x');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    TPacketBuffer pkt = Dirty();
    uint16_t seq = 7;
    MakeMessagePkt(pkt, 0, 1, seq, text, c.uin);
    EXPECT_EQ(MessageTextRoom(c.uin),
              kPacketCapacity - kMessageFrameOverhead - IntToText(c.uin).size());
    EXPECT_EQ(MessageText(pkt), text.substr(0, c.sent_len));
    EXPECT_EQ(pkt.Len, kMessageFrameOverhead + IntToText(c.uin).size() + c.sent_len);
  }
}

// Builders given more than one frame holds still produce a frame whose length fields agree
// with its bytes.
TEST(Builders, OversizedInputsKeepFramesWhole) {
  struct Case {
    const char* name;
    void (*build)(TPacketBuffer&, uint16_t&);
    // Bytes after the last variable field, which must still be there.
    const char* tail;
  };
  const Case cases[] = {
      {"auth reply, long reason",
       [](TPacketBuffer& p, uint16_t& s) {
         MakeAuthReplyPkt(p, 123456789, false, s, std::string(9000, 'r'));
       },
       "72 72 00 00"},
      {"cookie", [](TPacketBuffer& p, uint16_t& s) { MakeCookiePkt(p, std::string(9000, 'c'), s); },
       "63 63"},
      {"login, long password",
       [](TPacketBuffer& p, uint16_t& s) { MakeLoginPkt(p, 1, std::string(9000, 'p'), s, false); },
       "00 0F 00 02 65 6E  00 0E 00 02 75 73"},
      {"visible list of 2000 UINs",
       [](TPacketBuffer& p, uint16_t& s) {
         MakeVisibleListPkt(p, std::vector<std::string>(2000, "123456789"), s);
       },
       "09 31 32 33 34 35 36 37 38 39"},
      {"away message in an ack",
       [](TPacketBuffer& p, uint16_t& s) {
         MakeMessageAckPkt(p, s, golden::kCookieAndChannel, "1", golden::Echo(0xE8, 3).data(),
                           std::string(9000, 'w'));
       },
       "77 77 00"},
      {"meta request with too much data",
       [](TPacketBuffer& p, uint16_t& s) {
         static const std::string data(9000, 'd');
         uint16_t meta = 2;
         MakeMetaRequestPkt(p, 1, 0x07D0, data.data(), data.size(), s, meta);
       },
       "64 64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPacketBuffer pkt = Dirty();
    uint16_t seq = 1;
    c.build(pkt, seq);
    ASSERT_GE(pkt.Len, 16);
    EXPECT_LE(pkt.Len, kPacketCapacity);
    EXPECT_EQ(size_t{pkt.Data[4]} << 8 | pkt.Data[5], pkt.Len - 6u);
    const std::vector<uint8_t> tail = Hex(c.tail);
    ASSERT_GE(pkt.Len, tail.size());
    EXPECT_EQ(std::vector<uint8_t>(pkt.Data + pkt.Len - tail.size(), pkt.Data + pkt.Len), tail);
  }
}

TEST(Builders, OversizedFieldsAgreeWithTheirLengths) {
  uint16_t seq = 1;
  TPacketBuffer pkt;

  // Each TLV and text length still matches the bytes that follow it.
  MakeAuthReplyPkt(pkt, 123456789, false, seq, std::string(9000, 'r'));
  EXPECT_EQ(pkt.Len, kPacketCapacity);
  EXPECT_EQ(size_t{pkt.Data[27]} << 8 | pkt.Data[28], pkt.Len - 29u - 2u);

  uint16_t meta = 2;
  MakeMetaRequestPkt(pkt, 1, 0x07D0, std::string(9000, 'd').data(), 9000, seq, meta);
  EXPECT_EQ(pkt.Len, kPacketCapacity);
  EXPECT_EQ(size_t{pkt.Data[18]} << 8 | pkt.Data[19], pkt.Len - 20u);
  EXPECT_EQ(size_t{pkt.Data[21]} << 8 | pkt.Data[20], pkt.Len - 22u);

  // A visible-list line longer than a byte text holds is cut to 255 bytes.
  MakeVisibleListPkt(pkt, {std::string(300, 'v'), "1"}, seq);
  EXPECT_EQ(pkt.Len, 16 + 1 + 255 + 1 + 1);
  EXPECT_EQ(pkt.Data[16], 255);
  EXPECT_EQ(pkt.Data[16 + 256], 1);

  // Only whole UINs go into a list that overflows one frame.
  MakeAddBuddiesPkt(pkt, std::vector<uint32_t>(1000, 123456789), seq);
  EXPECT_EQ((pkt.Len - 16) % 10, 0);
  EXPECT_GT(pkt.Len + 10, kPacketCapacity);
}

TEST(Builders, MoodNoteIsCutAtACharacterBoundary) {
  uint16_t seq = 1;
  TPacketBuffer pkt;
  // 200 Cyrillic letters: 400 UTF-8 bytes, cut to 250 (251 would split a letter).
  MakeMoodNotePkt(pkt, 3, std::string(200, '\xE0'), seq);
  uint8_t* items = pkt.Data + 20;
  EXPECT_EQ(items[3], 250 + 4);
  EXPECT_EQ(size_t{items[4]} << 8 | items[5], 250u);
  EXPECT_EQ(items[6 + 248], 0xD0);
  EXPECT_EQ(items[6 + 249], 0xB0);
  EXPECT_EQ(std::vector<uint8_t>(items + 6 + 250, pkt.Data + pkt.Len),
            Hex("00 00  00 0E 00  08 69 63 71 6D 6F 6F 64 33"));
  EXPECT_EQ(size_t{pkt.Data[18]} << 8 | pkt.Data[19], pkt.Len - 20u);
}

TEST(Builders, PeerPacketsUnscrambleToTheirLayout) {
  TPacketBuffer pkt;
  MakePeerAckPkt(pkt, 0x0005, {1234, 321});
  ASSERT_EQ(pkt.Len, 40);
  EXPECT_TRUE(PeerUnscramble(pkt.Data, pkt.Len, 8));
  EXPECT_EQ(pkt.Data[0], 0x02);
  EXPECT_EQ(std::vector<uint8_t>(pkt.Data + 5, pkt.Data + pkt.Len),
            Hex("DA 07  0E 00  05 00  00 00 00 00 00 00 00 00 00 00 00 00  01 00  00 00 "
                "00 00  01 00 00  00 00 00 00  FF FF FF 00"));

  MakePeerMessagePkt(pkt, "away", 0x03E8, 0x0102, {7, 8});
  ASSERT_EQ(pkt.Len, 27 + 2 + 7);
  EXPECT_TRUE(PeerUnscramble(pkt.Data, pkt.Len, 8));
  EXPECT_EQ(std::vector<uint8_t>(pkt.Data + 5, pkt.Data + pkt.Len),
            Hex("DA 07  0E 00  02 01  00 00 00 00 00 00 00 00 00 00 00 00  E8 03  00 00 "
                "00 00  05 00 61 77 61 79 00"));

  // A text too long for one peer packet is cut so that the packet and its terminator fit.
  MakePeerMessagePkt(pkt, std::string(9000, 't'), 0x0001, 1, {7, 8});
  EXPECT_EQ(pkt.Len, kPeerPacketMax);
  EXPECT_TRUE(PeerUnscramble(pkt.Data, pkt.Len, 8));
  EXPECT_EQ(size_t{pkt.Data[29]} | size_t{pkt.Data[30]} << 8, kPeerPacketMax - 31u);
  EXPECT_EQ(pkt.Data[pkt.Len - 1], 0);
}

}  // namespace
