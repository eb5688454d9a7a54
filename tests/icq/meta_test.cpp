/*
 * Feeds replies of family 0x15, subtype 3 to a client and compares the events they raise with
 * expected lines. A reply carries a sequence number and a subtype: the subtype selects the event,
 * and for user details the sequence finds the UIN in request lists that the fixture fills
 * beforehand. The rows run in order on one client, which matters for the short details, whose
 * request entry is used up by the first reply. Accepted unregistration has its own test because it
 * also closes the session.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/icq/feature_fixture.h"
#include "tests/support/server_frames.h"

using namespace feature_test;
using namespace server_frames;

namespace {

// Result byte of a successful reply. The rows use 0x32 and 0x14 for failures: failed details stay
// silent, whereas a failed search, short-details request or change is reported through its event.
const Bytes kOk = {0x0A};
// An SMS acknowledgement: result, 12 bytes, the XML with a 2-byte length.
Bytes SmsAck(const std::string& xml) {
  // The XML length is big-endian, unlike the little-endian numbers in the other replies of this
  // test.
  return kOk + Bytes(12, 0) + BE(static_cast<uint32_t>(xml.size()), 2) + Text(xml);
}

struct MetaTest : FeatureFixture {
  // Overriding SetUp replaces the fixture's version, so it has to be called explicitly, and before
  // the lists are filled.
  void SetUp() override {
    FeatureFixture::SetUp();
    // Entries have the form sequence=UIN, so a reply with sequence 5 belongs to 98765. Sequence 6
    // is left out on purpose and gives an event with an empty UIN.
    Features::InfoRequests(c) = {"4=11111", "5=98765"};
    Features::ShortInfoRequests(c) = {"9=22222"};
  }
};

TEST_F(MetaTest, RepliesRaiseTheirEvents) {
  // Codes become names on the way: country 7 gives Russia and language 35 Polish. An unknown
  // language or interest code leaves an empty name and the event still comes, but code 8191 in the
  // background reply suppresses the event altogether. In search results subtype 0x01A4 means more
  // will follow, while 0x01AE and 0x0366 complete the search; an authorization byte of 0 reads as
  // "authorize" and 1 as "open".
  struct Row {
    const char* name;
    uint16_t sequence, subtype;
    Bytes data;
    Lines expected;
  } rows[] = {
      {"general",
       5,
       0x00C8,
       kOk +
           Z({"nick", "first", "last", "e@x", "city", "state", "phone", "fax", "street", "cell",
              "zip"}) +
           LE(7, 2) + Bytes{0xFD, 1},
       {"OnUserGeneralInfo 98765 nick|first|last|e@x|city|state|phone|fax|street|cell|zip|Russia "
        "tz 253 publish"}},
      {"general, failed", 5, 0x00C8, Bytes{0x32} + Z({"nick"}), {}},
      {"general for an unknown request",
       6,
       0x00C8,
       kOk + Bytes(22, 0) + LE(1, 2) + Bytes{0, 0},
       {"OnUserGeneralInfo  |||||||||||USA tz 0 private"}},
      {"work",
       4,
       0x00D2,
       kOk + Z({"wcity", "wstate", "wphone", "wfax", "addr", "wzip"}) + LE(1, 2) +
           Z({"Co", "Dept", "Boss"}) + LE(1, 2) + Z({"http://co"}),
       {"OnUserWorkInfo 11111 wcity|wstate|wphone|wfax|addr|wzip|USA|Co|Dept|Boss|Academic|"
        "http://co"}},
      {"more",
       5,
       0x00DC,
       kOk + LE(33, 2) + Bytes{2} + Z({"http://me"}) + LE(1990, 2) + Bytes{12, 31, 35, 1, 250},
       {"OnUserInfoMore 98765 33 2 http://me 1990-12-31 Polish|Arabic|"}},
      {"about", 5, 0x00E6, kOk + Z({"all about me"}), {"OnUserInfoAbout 98765 all about me"}},
      {"more e-mails",
       5,
       0x00EB,
       kOk + Bytes{2, 0} + Z({"a@x"}) + Bytes{1} + Z({"b@x"}),
       {"OnUserInfoMoreEmails 98765 [a@x,b@x]"}},
      {"interests",
       5,
       0x00F0,
       kOk + Bytes{2} + LE(100, 2) + Z({"painting"}) + LE(150, 2) + Z({"lights, doors"}),
       {"OnUserInfoInterests 98765 [Art=painting,Home automation=lights, doors]"}},
      {"interest with an unknown code",
       5,
       0x00F0,
       kOk + Bytes{1} + LE(999, 2) + Z({"x"}),
       {"OnUserInfoInterests 98765 [=x]"}},
      {"background",
       5,
       0x00FA,
       kOk + Bytes{2} + LE(300, 2) + Z({"No. 5"}) + LE(301, 2) + Z({"No. 9"}) + Bytes{1} +
           LE(201, 2) + Z({"Red Cross"}),
       {"OnUserInfoBackground 98765 [Elementary School=No. 5,High School=No. 9] "
        "[Charity Org.=Red Cross]"}},
      {"background with a code of 8191 ends the reply",
       5,
       0x00FA,
       kOk + Bytes{1} + LE(300, 2) + Z({"No. 5"}) + Bytes{1} + LE(8191, 2) + Z({"x"}),
       {}},
      {"failed e-mails", 5, 0x00EB, Bytes{0x14}, {}},
      {"short",
       9,
       0x0104,
       kOk + Z({"n", "f", "l", "e"}) + Bytes{1},
       {"OnUserInfoShort [22222] n|f|l|e found no-auth"}},
      {"short again: its entry is gone",
       9,
       0x0104,
       kOk + Z({"n", "f", "l", "e"}) + Bytes{0},
       {"OnUserInfoShort [] n|f|l|e found auth"}},
      {"short, failed", 9, 0x0104, Bytes{0x32}, {"OnUserInfoShort [] ||| not-found no-auth"}},
      {"search result",
       2,
       0x01A4,
       kOk + LE(40, 2) + LE(5551, 4) + Z({"n", "f", "l", "e"}) + Bytes{0} + LE(1, 2) + Bytes{1, 30},
       {"OnUserFound 5551 n|f|l|e 1 1 30 more authorize"}},
      {"last search result",
       2,
       0x01AE,
       kOk + LE(40, 2) + LE(5552, 4) + Z({"n", "", "", ""}) + Bytes{1} + LE(0, 2) + Bytes{2, 0},
       {"OnUserFound 5552 n||| 0 2 0 complete open"}},
      {"search found nobody", 2, 0x01AE, Bytes{0x32}, {"OnUserNotFound"}},
      {"search by UIN", 2, 0x0366, kOk + LE(777, 4), {"OnUserFound 777 ||| 0 0 0 complete open"}},
      {"search by UIN found nobody", 2, 0x0366, Bytes{0x14}, {"OnUserNotFound"}},
      {"SMS delivered",
       3,
       0x0096,
       SmsAck("<ack><source>ICQ</source><network>MTS</network><message_id>42</message_id>"
              "<deliverable>Yes</deliverable></ack>"),
       {"OnSMSAck ICQ|MTS|42 deliverable"}},
      {"SMS not deliverable",
       3,
       0x0096,
       SmsAck("<deliverable>No</deliverable>"),
       {"OnSMSAck || undeliverable"}},
      {"SMS acknowledgement, failed", 3, 0x0096, Bytes{0x32}, {}},
      {"SMS refused", 3, 0x0001, Bytes{}, {"OnSMSRefused"}},
      {"general details changed", 1, 0x0064, kOk, {"OnInfoChanged 0 ok"}},
      {"more details not changed", 1, 0x0078, Bytes{0x32}, {"OnInfoChanged 1 failed"}},
      {"about changed", 1, 0x0082, kOk, {"OnInfoChanged 2 ok"}},
      {"password changed", 1, 0x00AA, kOk, {"OnInfoChanged 3 ok"}},
      {"authorization setting", 1, 0x0C3F, Bytes{}, {"OnAuthorizationChangedOk"}},
      {"authorization setting, other form", 1, 0x00A0, Bytes{}, {"OnAuthorizationChangedOk"}},
      {"unregister with a bad password", 1, 0x00B4, Bytes{0x14}, {"OnUnregisterBadPassword"}},
      {"unregister, other result", 1, 0x00B4, Bytes{0x32}, {}},
      {"unknown subtype", 1, 0x0BEE, kOk, {}},
      {"a reply cut short reads empty texts", 5, 0x00E6, kOk, {"OnUserInfoAbout 98765 "}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The row order must be kept: "short" removes the entry for sequence 9, and the two rows after
    // it expect an empty UIN.
    Feed(0x15, 0x03, Reply(row.sequence, row.subtype, row.data));
    EXPECT_EQ(Take(), row.expected);
  }
  // Details replies leave their requests in place; only the short one was taken.
  EXPECT_EQ(Features::InfoRequests(c), (Lines{"4=11111", "5=98765"}));
  // Sequence 9 was the only entry, so taking it leaves the list empty.
  EXPECT_TRUE(Features::ShortInfoRequests(c).empty());
}

TEST_F(MetaTest, UnregisterAcceptedSaysGoodbye) {
  Feed(0x15, 0x03, Reply(1, 0x00B4, kOk));
  // The owner hears of the success before the goodbye frame leaves, so the event runs ahead of the
  // closing step.
  EXPECT_EQ(Take(), (Lines{"OnUnregisterOk", "sent ch4"}));
  const std::vector<Bytes> frames = TakeFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].size(), 6u);  // a channel-4 frame without data
  // The second byte of the frame header is the channel.
  EXPECT_EQ(frames[0][1], 4);
}

}  // namespace
