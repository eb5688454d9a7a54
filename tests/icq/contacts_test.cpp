/*
 * Checks how the client handles contacts and authorizations, in both directions. Calls on the
 * client are compared with the frame bytes they send, while server packets fed in are compared
 * with the event lines they raise and the records they leave in server_list. Taking frames or
 * events also empties them, so each check sees just what happened since the previous one. Texts
 * arrive as UTF-8 or single bytes and are expected in Windows-1251.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/icq/feature_fixture.h"
#include "tests/icq/incoming_text_cases.h"
#include "tests/support/server_frames.h"

using namespace feature_test;
using namespace server_frames;

namespace {

// Drops the six-byte FLAP header, whose sequence number and length are not what these tests
// compare; what remains starts at the SNAC family.
Bytes Body(const Bytes& frame) {
  return Bytes(frame.begin() + 6, frame.end());
}

struct ContactsTest : FeatureFixture {};

TEST_F(ContactsTest, AddContact) {
  EXPECT_TRUE(c.AddContact(12345));
  // The duplicate is refused and also sends nothing: one frame is expected below for the two
  // calls.
  EXPECT_FALSE(c.AddContact(12345));
  EXPECT_EQ(c.ContactList, Lines{"12345"});
  std::vector<Bytes> frames = TakeFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(Body(frames[0]), BE(0x00030004, 4) + BE(0, 6) + UinText("12345"));

  // Offline, the list still grows and still refuses duplicates, but no frame goes out.
  c.LogOff();
  EXPECT_TRUE(c.AddContact(777));
  EXPECT_FALSE(c.AddContact(777));
  EXPECT_EQ(c.ContactList, (Lines{"12345", "777"}));
  EXPECT_TRUE(TakeFrames().empty());
}

TEST_F(ContactsTest, SendAuthResponse) {
  c.SendAuthResponse(4242, true, "ignored");
  c.SendAuthResponse(4242, false, "no thanks");
  std::vector<Bytes> frames = TakeFrames();
  ASSERT_EQ(frames.size(), 2u);
  // The request id repeats the subtype, 0x1A, where AddContact sends zero.
  const Bytes head = BE(0x0013001A, 4) + BE(0, 2) + BE(0x1A, 4) + UinText("4242");
  // A grant drops the caller's reason: flag 1, then a zero length, although "ignored" was passed.
  EXPECT_EQ(Body(frames[0]), head + Bytes{1} + BE(0, 2) + BE(0, 2));
  EXPECT_EQ(Body(frames[1]), head + Bytes{0} + BE(9, 2) + Text("no thanks") + BE(0, 2));

  c.LogOff();
  c.SendAuthResponse(4242, true, "");
  EXPECT_TRUE(TakeFrames().empty());
}

// Reasons carry a length in bytes: the first row's 7 is four bytes for two Cyrillic letters plus "
// hi", and the event shows those letters as CF F0. Only flag 1 counts as a grant, and 0x1C raises
// its event only when TLV 0x0001 is there.
TEST_F(ContactsTest, AuthorizationEvents) {
  struct Row {
    const char* name;
    uint16_t subtype;
    Bytes body;
    Lines expected;
  } rows[] = {
      {"request, reason in UTF-8",
       0x19,
       Bytes(8, 0) + UinText("1111") + BE(7, 2) + Text("\xD0\x9F\xD1\x80 hi"),
       {"OnAuthRequest 1111 \xCF\xF0 hi"}},
      {"request with single-byte text",
       0x19,
       Bytes(8, 0) + UinText("1111") + BE(2, 2) + Text("ok"),
       {"OnAuthRequest 1111 ok"}},
      {"granted",
       0x1B,
       BE(0, 2) + Tlv(0x0001, Text("x")) + UinText("2222") + Bytes{1} + BE(4, 2) + Text("sure"),
       {"OnAuthResponse 2222 granted sure"}},
      {"flag 2 is not a grant",
       0x1B,
       BE(0, 2) + Tlv(0x0001, Bytes{}) + UinText("2222") + Bytes{2} + BE(0, 2),
       {"OnAuthResponse 2222 denied "}},
      {"you were added",
       0x1C,
       BE(0, 2) + Tlv(0x0001, Bytes{0, 0}) + UinText("3333"),
       {"OnAddedYou 3333"}},
      {"another TLV is no addition",
       0x1C,
       BE(0, 2) + Tlv(0x0002, Bytes{0, 0}) + UinText("3333"),
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Feed(0x13, row.subtype, row.body);
    EXPECT_EQ(Take(), row.expected);
  }
}

// Six items go in and four records come out: the icon (type 20) and the presence settings (type 4)
// are left out of both the count and the list.
TEST_F(ContactsTest, ServerListBecomesRecords) {
  Feed(0x13, 0x06,
       ServerList({
           Item("Friends \xD0\x9F", 7, 0, 1),
           Item("5551", 7, 10, 0, Tlv(0x0131, Text("Ann")) + Tlv(0x013A, Text("\xD0\x9F"))),
           Item("5552", 7, 11, 0, Tlv(0x0066, Bytes{}) + Tlv(0x0131, Text("Bob"))),
           Item("icon", 0, 0x0042, 20, Tlv(0x00D5, Bytes(18, 1))),
           Item("5553", 0, 12, 4),  // presence settings: no record
           Item("nick name", 7, 13, 14),
       }));
  EXPECT_EQ(Take(), Lines{"OnServerListRecv 4"});
  ASSERT_EQ(server_list.size(), 4u);
  const TSrvContactItem& group = server_list[0];
  // A group's number is its group id, since its name is no UIN.
  EXPECT_EQ(group.Number, 7u);
  EXPECT_EQ(group.Name, "Friends \xCF");
  EXPECT_EQ(group.ItemType, 1);
  EXPECT_TRUE(group.Authorized);
  const TSrvContactItem& ann = server_list[1];
  EXPECT_EQ(ann.Number, 5551u);
  EXPECT_EQ(ann.Name, "Ann");
  EXPECT_EQ(ann.Info, "\xCF");
  EXPECT_EQ(ann.ItemId, 10);
  EXPECT_EQ(ann.GroupId, 7);
  EXPECT_TRUE(ann.Authorized);
  EXPECT_EQ(server_list[2].Name, "Bob");
  // TLV 0x0066 marks the contact as not yet authorized, even with an empty value.
  EXPECT_FALSE(server_list[2].Authorized);
  EXPECT_EQ(server_list[3].Number, 0u);  // not a number
  EXPECT_EQ(server_list[3].ItemType, 14);
  // The buddy icon item's id is the own avatar's from now on.
  Feed(0x01, 0x21, Bytes(10, 0) + Bytes{1, 16} + Bytes(16, 0xAB));
  // 66 is 0x0042, the icon item's id, so the server list has to be fed before the avatar reply.
  EXPECT_EQ(w.TakeEvents(), Lines{"OnUploadAvatarOk 66 " + Hex(Bytes(16, 0xAB))});
}

// Group names, nicknames, contact notes and authorization reasons all mix UTF-8 with single
// bytes, and each is decoded alike.
TEST_F(ContactsTest, Utf8AtEveryLeadByteBoundary) {
  for (const incoming_text::TUtf8Case& row : incoming_text::Utf8Boundaries()) {
    SCOPED_TRACE(row.name);
    // Emptied so that the records checked below can only come from this row.
    server_list.clear();
    Feed(0x13, 0x06,
         ServerList({Item(row.bytes, 7, 0, 1),
                     Item("5551", 7, 10, 0,
                          Tlv(0x0131, Text(row.bytes)) + Tlv(0x013A, Text(row.bytes)))}));
    EXPECT_EQ(Take(), Lines{"OnServerListRecv 2"});
    ASSERT_EQ(server_list.size(), 2u);
    EXPECT_EQ(server_list[0].Name, row.mixed) << "group name";
    EXPECT_EQ(server_list[1].Name, row.mixed) << "nickname";
    EXPECT_EQ(server_list[1].Info, row.mixed) << "note";
    // The length word counts the encoded bytes, not the decoded characters.
    Feed(0x13, 0x19,
         Bytes(8, 0) + UinText("1111") + BE(static_cast<uint32_t>(row.bytes.size()), 2) +
             Text(row.bytes));
    EXPECT_EQ(Take(), Lines{"OnAuthRequest 1111 " + row.mixed});
  }
}

// In the overrun row the item announces 3 bytes of data while its TLV takes 4 + 3 = 7; the item
// after it must still be counted, giving 2.
TEST_F(ContactsTest, ServerListEdgeCases) {
  struct Row {
    const char* name;
    Bytes body;
    Lines expected;
  } rows[] = {
      {"leading value other than 6", ServerList({Item("5551", 0, 1, 0)}, 4), {}},
      {"no items", ServerList({}), {}},
      {"a TLV overrunning its block ends the item",
       ServerList({BE(4, 2) + Text("5551") + BE(0, 2) + BE(1, 2) + BE(0, 2) + BE(3, 2) +
                       Tlv(0x0131, Text("Ann")),
                   Item("5552", 0, 2, 0)}),
       {"OnServerListRecv 2"}},
      {"a long nickname is cut to 255",
       ServerList({Item("5551", 0, 1, 0, Tlv(0x0131, Bytes(300, 'n')))}),
       {"OnServerListRecv 1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_list.clear();
    Feed(0x13, 0x06, row.body);
    EXPECT_EQ(Take(), row.expected);
  }
  // Reads what the last row left behind, so the long nickname row has to stay last.
  EXPECT_EQ(server_list.at(0).Name, std::string(255, 'n'));
}

// Codes 0, 2, 3 and 14 reach the handler unchanged; 4 is reported as 10, the same as 0x000A
// itself.
TEST_F(ContactsTest, ServerListChangeResult) {
  struct Row {
    uint16_t code;
    uint16_t passed;
  } rows[] = {{0x0000, 0}, {0x0002, 2}, {0x0003, 3}, {0x000E, 14}, {0x0004, 10}, {0x000A, 10}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    const Bytes body = BE(0, 2) + Tlv(0x0001, BE(0, 2)) + BE(row.code, 2);
    // The frame is put together here to set its request id: 0x00ABCDEF is the 11259375 expected in
    // the event.
    w.FeedMain(velmora_test::Flap(2, BE(0x0013000E, 4) + BE(0, 2) + BE(0x00ABCDEF, 4) + body));
    EXPECT_EQ(Take(), Lines{"OnSSLChangeResponse 11259375 " + std::to_string(row.passed)});
  }
}

}  // namespace
