#include <gtest/gtest.h>

#include "tests/icq/works/reader_fixture.h"

namespace {

using namespace reader_test;

// The contact 12345's notification header with `count` TLVs to follow.
Bytes Head(uint16_t count) {
  return ByteText("12345") + BE(0, 2) + BE(count, 2);
}

// TLV(0x000C): address 192.168.0.5, port 4000, connection type 4, version 8, cookie
// 0x11223344, then the identity stamps.
const Bytes kDcInfo = BE(0xC0A80005, 4) + BE(4000, 4) + Bytes{4} + BE(8, 2) + LE(0x11223344, 4) +
                      Zeros(8) + BE(0x08000600, 4) + BE(14, 4) + Zeros(6);

// TLV(0x001D): an avatar hash, a note "hello" and a mood item.
const Bytes kItems = BE(0x0001, 2) + Bytes{0x01, 4, 0xDE, 0xAD, 0xBE, 0xEF} + BE(0x0002, 2) +
                     Bytes{0x04, 9} + BE(5, 2) + Text("hello") + BE(0, 2) + BE(0x000E, 2) +
                     Bytes{0x00} + ByteText("icqmood12");

TOnlineInfo Full() {
  TOnlineInfo info;
  info.UIN = "12345";
  info.TLVCount = 8;
  info.Status = 0x00020001;
  info.OnlineTime = 25571.0;  // two days after 1970-01-01
  info.IdleTime = 5;
  info.InternalIP = 0xC0A80005;
  info.Port = 4000;
  info.ConnectionType = 4;
  info.ProtoVer = 8;
  info.Cookie = 0x11223344;
  info.ICQVersion = 0x08000600;
  info.MirandaVersion = 14;
  info.ExternalIP = 0x0A000001;
  info.UserCaps = std::string(16, '\x09');
  info.AvatarId = 1;
  info.AvatarFlags = 1;
  info.AvatarHash = "deadbeef";
  info.NewXStatusSet = true;
  info.NewXStatusMoodNum = 12;
  info.NewXStatusNoteUTF8 = "hello";
  info.Peers = {{4, 0x11223344, 4000, 0xC0A80005, 0x0A000001}};
  return info;
}

const Bytes kFull = Head(8) + Tlv(0x0006, BE(0x00020001, 4)) + Tlv(0x0003, BE(172800, 4)) +
                    Tlv(0x0004, BE(5, 2)) + Tlv(0x0099, Text("abc")) + Tlv(0x000C, kDcInfo) +
                    Tlv(0x000A, BE(0x0A000001, 4)) + Tlv(0x000D, Bytes(16, 0x09)) +
                    Tlv(0x001D, kItems);

TEST(ReadOnlineInfo, Table) {
  const TOnlineInfo full = Full();
  TOnlineInfo empty;
  empty.UIN = "12345";

  TOnlineInfo early;  // the address comes before the details it completes
  early.UIN = "12345";
  early.TLVCount = 2;
  early.ExternalIP = 0x0A000001;
  early.InternalIP = 0xC0A80005;
  early.Port = 4000;
  early.ConnectionType = 4;
  early.ProtoVer = 8;
  early.Cookie = 0x11223344;
  early.ICQVersion = 0x08000600;
  early.MirandaVersion = 14;
  early.Peers = {{0, 0, 0, 0, 0x0A000001}};

  TOnlineInfo short_value;  // a value shorter than its field reads zeros, not the next TLV
  short_value.UIN = "12345";
  short_value.TLVCount = 2;
  short_value.Status = 0x00010000;
  short_value.IdleTime = 7;

  TOnlineInfo mood_item;  // the mood inside an item of type 0x000D
  mood_item.UIN = "12345";
  mood_item.TLVCount = 1;
  mood_item.NewXStatusSet = true;
  mood_item.NewXStatusMoodNum = 23;

  TOnlineInfo overrun;  // an item longer than its block stops at the block's end
  overrun.UIN = "12345";
  overrun.TLVCount = 2;
  overrun.AvatarId = 1;
  overrun.AvatarFlags = 1;
  overrun.AvatarHash = "aabb";
  overrun.Status = 0x00000020;

  TOnlineInfo empty_note;  // an empty note item changes nothing, a short one clears the note
  empty_note.UIN = "12345";
  empty_note.TLVCount = 1;

  const struct {
    const char* name;
    Bytes body;
    TOnlineInfo expected;
  } rows[] = {
      {"every field", kFull, full},
      {"no TLVs", Head(0) + Tlv(0x0006, BE(1, 4)), empty},
      {"address before details", Head(2) + Tlv(0x000A, BE(0x0A000001, 4)) + Tlv(0x000C, kDcInfo),
       early},
      {"short value", Head(2) + Tlv(0x0006, BE(1, 2)) + Tlv(0x0004, BE(7, 2)), short_value},
      {"mood in item 0x000D",
       Head(1) + Tlv(0x001D, BE(0x000D, 2) + Bytes{0x04, 0x01, 0x09} + Text("icqmood23")),
       mood_item},
      {"item past its block",
       Head(2) + Tlv(0x001D, BE(0x0001, 2) + Bytes{0x01, 200, 0xAA, 0xBB}) +
           Tlv(0x0006, BE(0x20, 4)),
       overrun},
      {"notes empty then short",
       Head(1) + Tlv(0x001D,
                     BE(0x0002, 2) + Bytes{0x04, 0} + BE(0x0002, 2) + Bytes{0x04, 3} + Text("abc")),
       empty_note},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ReadBody(ReadOnlineInfo, row.body), row.expected);
  }
}

TEST(ReadOnlineInfo, EveryTruncationStaysInsideAndLosesTheTail) {
  const TOnlineInfo full = Full();
  ForEachTruncation(ReadOnlineInfo, kFull, [&](const TOnlineInfo& info, size_t n) {
    EXPECT_LE(info.Peers.size(), 1u);
    if (n < kFull.size()) {
      EXPECT_NE(info, full);
    }
  });
}

TEST(ReadOnlineInfo, AnnouncementsAreBoundedByThePacket) {
  // 65535 announced addresses of no bytes each, more than the record holds.
  Bytes body = Head(0xFFFF);
  for (int i = 0; i < 3000; ++i) body = body + Tlv(0x000A, {});
  const TOnlineInfo info = ReadBody(ReadOnlineInfo, body);
  EXPECT_GT(info.Peers.size(), 1000u);
  EXPECT_LE(info.Peers.size(), size_t{kPacketCapacity} / 4);
}

}  // namespace
