/*
 * Composes server list bodies from a head and items, runs ReadServerList on them through the
 * fixture and compares the result with expected records. The table fixes what is read from whole
 * and odd bodies, and the other tests cut the same list at each length or announce far more items
 * than there are bytes. Counts and block lengths are written apart from the data behind them, so a
 * body can contradict itself.
 */
#include <gtest/gtest.h>

#include "tests/icq/works/reader_fixture.h"

namespace {

using namespace reader_test;

// The block length is taken from tlvs and so is right here; a row that needs a false one spells
// out the item by hand.
Bytes Item(const std::string& name, uint16_t group, uint16_t id, uint16_t type, const Bytes& tlvs) {
  return WordText(name) + BE(group, 2) + BE(id, 2) + BE(type, 2) +
         BE(static_cast<uint32_t>(tlvs.size()), 2) + tlvs;
}

// Version 6, an empty rights block, four bytes, then `count` items.
Bytes Head(uint16_t count) {
  return BE(6, 2) + BE(0, 2) + Zeros(4) + BE(count, 2);
}

TServerListItem Entry(std::string name, uint16_t group, uint16_t id, uint16_t type,
                      std::string nick = "", std::string info = "", bool authorized = true) {
  return {std::move(name), group, id, type, std::move(nick), std::move(info), authorized};
}

const Bytes kList =
    Head(3) + Item("Friends", 1, 0, 0x0001, {}) +
    Item("12345", 1, 7, 0x0000,
         Tlv(0x0131, Text("Ann")) + Tlv(0x0066, {}) + Tlv(0x013A, Text("note")) +
             Tlv(0x0145, Text("ignored"))) +
    Item("icon", 0, 9, 0x0014, Tlv(0x00D5, Bytes(18, 0x01)) + Tlv(0x013A, Text("z")));

TEST(ReadServerList, Table) {
  TServerList full;
  full.Present = true;
  full.Items = {Entry("Friends", 1, 0, 0x0001), Entry("12345", 1, 7, 0, "Ann", "note", false),
                Entry("icon", 0, 9, 0x0014, "", "z")};

  TServerList overrun;  // a TLV longer than its item's block ends the item, not the list
  overrun.Present = true;
  // The block announces 2 bytes and the nick alone has 8, yet the nick is expected whole and the
  // next item intact.
  overrun.Items = {Entry("1", 0, 1, 0, "ABCDEFGH"), Entry("2", 0, 2, 0)};

  TServerList none;
  TServerList no_item_read;  // the count says one, the bytes hold none
  no_item_read.Present = true;
  no_item_read.Items = {Entry("", 0, 0, 0)};

  const struct {
    const char* name;
    Bytes body;
    TServerList expected;
  } rows[] = {
      {"groups, contacts and other items", kList, full},
      {"a TLV past the block",
       Head(2) + WordText("1") + BE(0, 2) + BE(1, 2) + BE(0, 2) + BE(2, 2) +
           Tlv(0x0131, Text("ABCDEFGH")) + Item("2", 0, 2, 0, {}),
       overrun},
      {"another version", BE(5, 2) + kList, none},
      {"no items", Head(0) + Item("x", 0, 0, 0, {}), none},
      {"a count with no bytes", Head(1), no_item_read},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ReadBody(ReadServerList, row.body), row.expected);
  }
}

TEST(ReadServerList, EveryTruncationStaysInside) {
  const TServerList full = ReadBody(ReadServerList, kList);
  ForEachTruncation(ReadServerList, kList, [&](const TServerList& list, size_t n) {
    EXPECT_LE(list.Items.size(), 3u);
    // The list ends in the "z" of the last item's info, so losing even one byte changes the
    // result. A list ending in ignored bytes would break this.
    if (n < kList.size()) {
      EXPECT_NE(list, full);
    }
  });
}

TEST(ReadServerList, ItemsAreBoundedByThePacket) {
  // 65535 items announced; the record holds at most one per ten bytes.
  const TServerList list = ReadBody(ReadServerList, Head(0xFFFF));
  EXPECT_TRUE(list.Present);
  EXPECT_GT(list.Items.size(), 100u);
  // Ten bytes are the smallest item: five two-byte words for the name length, group, id, type and
  // block length.
  EXPECT_LE(list.Items.size(), size_t{kPacketCapacity} / 10);
}

}  // namespace
