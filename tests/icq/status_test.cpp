/*
 * Drives a logged-in client through its own status, extended status, note and client identity
 * calls, and feeds it presence notifications about other users. For outgoing calls the recorded
 * frames are cut into SNAC header and body and compared byte by byte. For incoming ones the raised
 * events and the collected OnlineInfo are compared. Frames, log lines and connection events are
 * drained separately, so a test empties whatever its setup left behind before the step it
 * measures. The client identity is process-wide state that outlives a client, which is why the
 * fixture resets it after each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "icq/lang/error_texts.h"
#include "icq/works/identity.h"
#include "icq/works/tables.h"
#include "tests/icq/feature_fixture.h"
#include "tests/support/server_frames.h"

using namespace feature_test;
using namespace server_frames;

namespace {

// The SNAC body of a frame: what follows the FLAP header and the 10-byte SNAC header.
Bytes Body(const Bytes& frame) {
  // The 16 is 6 bytes of FLAP header plus 10 of SNAC header. The frame must be at least that long,
  // or the range would start past its end.
  return Bytes(frame.begin() + 16, frame.end());
}
// Expected capabilities TLV: the given block, then the 16 bytes of the extended status when
// xstatus lies in 1..kXStatusCount. Any other number, such as the default 0, adds nothing, so the
// index never leaves that range.
Bytes Caps(const std::string& block, uint8_t xstatus = 0) {
  Bytes value(block.begin(), block.end());
  if (xstatus >= 1 && xstatus <= kXStatusCount) {
    value.insert(value.end(), XStatusCapabilities[xstatus], XStatusCapabilities[xstatus] + 16);
  }
  return Tlv(0x0005, value);
}

// SetClientIdentity changes globals such as CapabilityBlock. Without the reset, a later test would
// compare its packets against the identity an earlier one had set.
struct StatusTest : FeatureFixture {
  void TearDown() override { ResetClientIdentity(); }
};

// Visibility goes first, then idle, then the status. Gaining the invisible bit 0x0100 sends the
// visible list (09,05), losing it sends the invisible list (09,07), and keeping it sends neither.
// Going from 0x0100 to 0x0001 therefore yields three SNACs: list, idle 60, status.
TEST_F(StatusTest, SetStatusSendsVisibilityIdleAndStatusInOrder) {
  // The two lists differ in content and length, so sending the wrong one cannot match the expected
  // body.
  c.VisibleList = {"111", "222"};
  c.InvisibleList = {"333"};
  const Bytes visible = UinText("111") + UinText("222");
  const Bytes invisible = UinText("333");
  struct Row {
    const char* name;
    uint32_t from, to;
    // The first four bytes pack family and subtype: 0x00090005 is family 0x0009, subtype 0x0005.
    // The flags and request id are left out here and checked separately.
    std::vector<Bytes> expected;  // the SNACs sent, header and body
  } rows[] = {
      {"online to invisible",
       0x0000,
       0x0100,
       {BE(0x00090005, 4) + visible, BE(0x0001001E, 4) + Tlv(0x0006, BE(0x0100, 4))}},
      {"invisible to away",
       0x0100,
       0x0001,
       {BE(0x00090007, 4) + invisible, BE(0x00010011, 4) + BE(60, 4),
        BE(0x0001001E, 4) + Tlv(0x0006, BE(0x0001, 4))}},
      {"away to online",
       0x0001,
       0x0000,
       {BE(0x00010011, 4) + BE(0, 4), BE(0x0001001E, 4) + Tlv(0x0006, BE(0, 4))}},
      {"not available to away stays idle",
       0x0005,
       0x0001,
       {BE(0x00010011, 4) + BE(60, 4), BE(0x0001001E, 4) + Tlv(0x0006, BE(0x0001, 4))}},
      {"online to occupied", 0x0000, 0x0011, {BE(0x0001001E, 4) + Tlv(0x0006, BE(0x0011, 4))}},
      {"invisible with the bot's flag counts as invisible",
       0x10000000,
       0x10000100,
       {BE(0x00090005, 4) + visible, BE(0x0001001E, 4) + Tlv(0x0006, BE(0x10000100, 4))}},
      {"invisible to invisible with other flags",
       0x0100,
       0x10080100,
       {BE(0x0001001E, 4) + Tlv(0x0006, BE(0x10080100, 4))}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // What SetStatus sends depends on the status it leaves, so the starting one is set first and
    // its own frames are thrown away.
    c.SetStatus(row.from);
    TakeFrames();
    c.SetStatus(row.to);
    std::vector<Bytes> sent;
    for (const Bytes& f : TakeFrames()) {
      // Family and subtype, then the body; flags and request id are always 0 here.
      EXPECT_EQ(Bytes(f.begin() + 10, f.begin() + 16), BE(0, 6));
      // Bytes 6 to 9 are family and subtype. Joined to the body they give the shape used in the
      // rows.
      sent.push_back(Bytes(f.begin() + 6, f.begin() + 10) + Body(f));
    }
    // Whole lists are compared, so an extra, missing or reordered SNAC fails the row.
    EXPECT_EQ(sent, row.expected);
    // The status announced again is the new one.
    c.ResendStatus();
    const std::vector<Bytes> again = TakeFrames();
    // Stops here if nothing was sent, since the next line indexes the first frame.
    ASSERT_EQ(again.size(), 1u);
    const Bytes announced = Body(again[0]);
    // Eight bytes are the status TLV: 4 of type and length, 4 of value. Whatever follows it in the
    // body is not checked here.
    EXPECT_EQ(Bytes(announced.begin(), announced.begin() + 8), Tlv(0x0006, BE(row.to, 4)));
  }
}

// Calls made after LogOff must produce no frames, yet the mood and identity they store have to
// show up once the client is online again.
TEST_F(StatusTest, OperationsWhileOfflineSendNothing) {
  c.SetStatus(0x0001);
  c.LogOff();
  // Drops what the status change and the log-off sent, so that the emptiness check covers the
  // offline calls alone.
  TakeFrames();
  c.SetStatus(0x0100);
  c.SetXStatusText(5, "note");
  c.SendCapabilities();
  c.ResendStatus();
  // Comes after SetXStatusText(5, ...), so 9 is the last extended status given and the one
  // expected in the capabilities below.
  c.SetXStatusMood(9);
  c.SetClientIdentity(0x08000600);
  EXPECT_TRUE(TakeFrames().empty());
  // What is stored still changes: the extended status and the identity reach the next
  // session's capabilities.
  EXPECT_EQ(CapabilityBlock, IdentityCapabilityBlock());
  // LogIn clears the traffic of the sign-on, which leaves the explicit SendCapabilities as the
  // single frame.
  Probe::LogIn(c, w);
  c.SendCapabilities();
  const std::vector<Bytes> frames = TakeFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(Body(frames[0]), Caps(IdentityCapabilityBlock(), 9));
}

TEST_F(StatusTest, ExtendedStatusCapabilitiesAndIdentity) {
  // 255 has no capability of its own: one capabilities frame still goes out, but it holds the
  // plain start block.
  c.SetXStatusMood(255);
  std::vector<Bytes> frames = TakeFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(Body(frames[0]), Caps(StartCapabilityBlock()));

  c.SetXStatusMood(7);
  c.SendCapabilities();
  frames = TakeFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(Body(frames[0]), Caps(StartCapabilityBlock(), 7));
  // The first frame came from SetXStatusMood itself, the second from the explicit call. Both must
  // carry the same bytes.
  EXPECT_EQ(Body(frames[1]), Body(frames[0]));

  // The identity: the status packet with the three stamps, then 176 capability bytes and
  // the extended status.
  c.SetStatus(0x0020);
  TakeFrames();
  // The log lines are a record apart from the frames and need draining too, or the earlier status
  // packet would appear in the next comparison.
  Take();
  c.SetClientIdentity(0x08000600);
  EXPECT_EQ(Take(), (Lines{"sent 01,1e", "sent 02,04"}));
  frames = TakeFrames();
  ASSERT_EQ(frames.size(), 2u);
  // The block is 37 bytes: 8 + 1 + 2 + 8 + 4, then three 4-byte stamps (the identity, 14 and 15)
  // and 2 zero bytes.
  const Bytes dc = BE(0, 8) + Bytes{4} + BE(0x000B, 2) + BE(0, 8) + BE(3, 4) +
                   Bytes{0x08, 0x00, 0x06, 0x00} + BE(14, 4) + BE(15, 4) + BE(0, 2);
  EXPECT_EQ(Body(frames[0]), Tlv(0x0006, BE(0x0020, 4)) + Tlv(0x0008, BE(0, 2)) + Tlv(0x000C, dc) +
                                 Tlv(0x001F, BE(0, 2)));
  EXPECT_EQ(Body(frames[1]), Caps(IdentityCapabilityBlock(), 7));
  // 4 bytes of TLV header, eleven 16-byte capabilities, and one more for the extended status: 196
  // in total.
  EXPECT_EQ(Body(frames[1]).size(), 4u + 176 + 16);
}

TEST_F(StatusTest, MoodAndNote) {
  c.SetXStatusText(23, "hello");
  std::vector<Bytes> frames = TakeFrames();
  ASSERT_EQ(frames.size(), 1u);
  // Unlike the plain status packet, which has request id 0, this one repeats its subtype 0x1E
  // there.
  EXPECT_EQ(Bytes(frames[0].begin() + 6, frames[0].begin() + 16),
            BE(0x0001001E, 4) + BE(0, 2) + BE(0x1E, 4));
  // The first item's length 9 covers a 2-byte text length, the 5 letters and 2 closing zero bytes.
  // The second item's 9 is just the length of "icqmood23".
  EXPECT_EQ(Body(frames[0]),
            Tlv(0x001D, BE(0x0002, 2) + Bytes{0x04, 9} + BE(5, 2) + Text("hello") + BE(0, 2) +
                            BE(0x000E, 2) + Bytes{0x00, 9} + Text("icqmood23")));
}

TEST_F(StatusTest, OnlineNotificationCarriesEveryField) {
  Feed(0x03, 0x0B,
       Online({Tlv(0x0001, BE(0x50, 2)), Tlv(0x000C, DcInfo(4)), Tlv(0x000A, Bytes{81, 2, 3, 4}),
               Tlv(0x0006, BE(0x10000011, 4)), Tlv(0x0003, BE(1236434700, 4)),
               Tlv(0x0004, BE(17, 2)), Tlv(0x000D, Text("CAPS")),
               Tlv(0x001D, kAvatarItem + kNoteItem + kMoodItem)}));
  // The status is reported in full, with the high flag bits 0x1000 still in place.
  EXPECT_EQ(Take(), (Lines{"OnStatusChange 5555 10000011", "OnOnlineInfo 5555"}));
  EXPECT_EQ(online.UIN, "5555");
  EXPECT_EQ(online.Port, 5000);
  EXPECT_EQ(online.InternalIP, "192.168.1.2");
  EXPECT_EQ(online.ExternalIP, "81.2.3.4");
  // The TLV holds Unix seconds, the field holds days since 1899-12-30: 1236434700 / 86400 + 25569
  // = 39879.586806.
  EXPECT_EQ(Stamp(online.OnlineTime), "39879.586806");  // 2009-03-07 14:05:00
  EXPECT_EQ(online.IdleTime, 17);
  EXPECT_EQ(online.ICQVersion, 0x08000600u);
  EXPECT_EQ(online.MirandaVersion, 14u);
  EXPECT_EQ(online.ProtoVer, 8);
  EXPECT_EQ(online.UserCaps, "CAPS");
  EXPECT_EQ(online.AvatarId, 1);
  EXPECT_EQ(online.AvatarFlags, 1);
  EXPECT_EQ(online.AvatarHash, "deadbeef");
  EXPECT_TRUE(online.NewXStatusSet);
  EXPECT_EQ(online.NewXStatusMoodNum, 23);
  EXPECT_EQ(online.NewXStatusNote, "hello");
}

// Absent, empty, overlong and truncated fields. A one-byte status 01 reads as 01000000, with zeros
// for the missing low bytes, and an item claiming 200 bytes with one present yields the hash "ab"
// while the TLV after it is still read.
TEST_F(StatusTest, OnlineNotificationEdgeCases) {
  struct Row {
    const char* name;
    Bytes body;
    Lines expected;
    OnlineInfo info;  // compared when the notification is raised
  } rows[] = {
      {"no TLVs raises nothing", Online({}), {}, {}},
      {"absent fields take their defaults",
       Online({Tlv(0x0006, BE(0x0001, 4))}),
       {"OnStatusChange 5555 00000001", "OnOnlineInfo 5555"},
       {.UIN = "5555", .InternalIP = "0.0.0.0", .ExternalIP = "0.0.0.0", .NewXStatusMoodNum = 255}},
      {"a UTF-8 note",
       Online({Tlv(0x001D,
                   BE(0x0002, 2) + Bytes{0x04, 8, 0x00, 0x04, 0xD0, 0x9F, 0xD1, 0x80} + BE(0, 2))}),
       {"OnStatusChange 5555 00000000", "OnOnlineInfo 5555"},
       {.UIN = "5555",
        .InternalIP = "0.0.0.0",
        .ExternalIP = "0.0.0.0",
        .NewXStatusMoodNum = 255,
        .NewXStatusNote = "\xCF\xF0"}},
      {"an empty note item changes nothing, a mood follows",
       Online({Tlv(0x001D, BE(0x0002, 2) + Bytes{0x04, 0} + kMoodItem)}),
       {"OnStatusChange 5555 00000000", "OnOnlineInfo 5555"},
       {.UIN = "5555",
        .InternalIP = "0.0.0.0",
        .ExternalIP = "0.0.0.0",
        .NewXStatusSet = true,
        .NewXStatusMoodNum = 23}},
      {"items running past their block stop at its end",
       Online({Tlv(0x001D, kNoteItem + BE(0x0001, 2) + Bytes{0x00, 200, 0xAB}),
               Tlv(0x0006, BE(0x0020, 4))}),
       {"OnStatusChange 5555 00000020", "OnOnlineInfo 5555"},
       {.UIN = "5555",
        .InternalIP = "0.0.0.0",
        .ExternalIP = "0.0.0.0",
        .AvatarId = 1,
        .AvatarHash = "ab",
        .NewXStatusMoodNum = 255,
        .NewXStatusNote = "hello"}},
      {"a block longer than can be read ends where reading ends",
       Online({BE(0x001D, 2) + BE(0xFFFF, 2) + kNoteItem}),
       {"OnStatusChange 5555 00000000", "OnOnlineInfo 5555"},
       {.UIN = "5555",
        .InternalIP = "0.0.0.0",
        .ExternalIP = "0.0.0.0",
        .NewXStatusMoodNum = 255,
        .NewXStatusNote = "hello"}},
      {"the note and mood exactly as SetXStatusText sends them",
       Online({Tlv(0x001D, BE(0x0002, 2) + Bytes{0x04, 9} + BE(5, 2) + Text("hello") + BE(0, 2) +
                               BE(0x000E, 2) + Bytes{0x00, 9} + Text("icqmood23"))}),
       {"OnStatusChange 5555 00000000", "OnOnlineInfo 5555"},
       {.UIN = "5555",
        .InternalIP = "0.0.0.0",
        .ExternalIP = "0.0.0.0",
        .NewXStatusSet = true,
        .NewXStatusMoodNum = 23,
        .NewXStatusNote = "hello"}},
      {"a short status TLV does not read into the next one",
       Online({Tlv(0x0006, BE(0x01, 1)), Tlv(0x0004, BE(9, 2))}),
       {"OnStatusChange 5555 01000000", "OnOnlineInfo 5555"},
       {.UIN = "5555",
        .InternalIP = "0.0.0.0",
        .ExternalIP = "0.0.0.0",
        .IdleTime = 9,
        .NewXStatusMoodNum = 255}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears what the previous row delivered, so a stale value cannot pass for one that was parsed
    // now.
    online = {};
    Feed(0x03, 0x0B, row.body);
    EXPECT_EQ(Take(), row.expected);
    // With no notification raised there is nothing in online to compare.
    if (row.expected.empty()) continue;
    const OnlineInfo& e = row.info;
    EXPECT_EQ(online.UIN, e.UIN);
    EXPECT_EQ(online.Port, e.Port);
    EXPECT_EQ(online.InternalIP, e.InternalIP);
    EXPECT_EQ(online.ExternalIP, e.ExternalIP);
    EXPECT_EQ(online.OnlineTime, e.OnlineTime);
    EXPECT_EQ(online.IdleTime, e.IdleTime);
    EXPECT_EQ(online.ICQVersion, e.ICQVersion);
    EXPECT_EQ(online.MirandaVersion, e.MirandaVersion);
    EXPECT_EQ(online.ProtoVer, e.ProtoVer);
    EXPECT_EQ(online.UserCaps, e.UserCaps);
    EXPECT_EQ(online.AvatarId, e.AvatarId);
    EXPECT_EQ(online.AvatarFlags, e.AvatarFlags);
    EXPECT_EQ(online.AvatarHash, e.AvatarHash);
    EXPECT_EQ(online.NewXStatusSet, e.NewXStatusSet);
    EXPECT_EQ(online.NewXStatusMoodNum, e.NewXStatusMoodNum);
    EXPECT_EQ(online.NewXStatusNote, e.NewXStatusNote);
  }

  // Going offline is subtype 0x0C and raises its own event, without a status change.
  Feed(0x03, 0x0C, UinText("5555") + BE(0, 2));
  EXPECT_EQ(Take(), Lines{"OnUserOffline 5555"});
}

// A peer is announced when its address follows connection information with a known proxy type. The
// address coming first gives the same warning as an unknown proxy, and connection information
// alone gives neither peer nor warning.
TEST_F(StatusTest, OnlineNotificationAnnouncesPeersToTheDirectConnectionManager) {
  const std::string warning = "OnError 2 " + GetErrorText(LANG_EN, TErrorText::UnknownPeerProxy);
  // Without a manager the addresses go nowhere and nothing is reported.
  Feed(0x03, 0x0B, Online({Tlv(0x000C, DcInfo(1)), Tlv(0x000A, Bytes{81, 2, 3, 4})}));
  EXPECT_EQ(w.TakeEvents(), Lines{});
  Take();

  Lines peers;
  // Sending is stubbed out; this test looks only at what reaches AddPeer.
  Features::DirectHooks(c).SendToPeer = [](uint32_t, const uint8_t*, size_t) {};
  Features::DirectHooks(c).AddPeer = [&peers](uint32_t uin, uint32_t cookie, uint16_t port,
                                              uint32_t internal_ip, uint32_t external_ip) {
    char text[80];
    std::snprintf(text, sizeof text, "%u %08x %u %08x %08x", uin, cookie, port, internal_ip,
                  external_ip);
    peers.push_back(text);
  };
  struct Row {
    const char* name;
    Bytes body;
    Lines peers;
    Lines events;
  } rows[] = {
      {"reachable",
       Online({Tlv(0x000C, DcInfo(4)), Tlv(0x000A, Bytes{81, 2, 3, 4})}),
       {"5555 a1b2c3d4 5000 c0a80102 51020304"},
       {}},
      {"behind SOCKS",
       Online({Tlv(0x000C, DcInfo(2)), Tlv(0x000A, Bytes{81, 2, 3, 4})}),
       {"5555 a1b2c3d4 5000 c0a80102 51020304"},
       {}},
      {"an unknown proxy",
       Online({Tlv(0x000C, DcInfo(1)), Tlv(0x000A, Bytes{81, 2, 3, 4})}),
       {},
       {warning}},
      {"the address before the connection information",
       Online({Tlv(0x000A, Bytes{81, 2, 3, 4}), Tlv(0x000C, DcInfo(4))}),
       {},
       {warning}},
      {"no address: nothing to announce", Online({Tlv(0x000C, DcInfo(4))}), {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Feed(0x03, 0x0B, row.body);
    // The notification is raised whatever became of the peer.
    EXPECT_EQ(Take(), (Lines{"OnStatusChange 5555 00000000", "OnOnlineInfo 5555"}));
    EXPECT_EQ(peers, row.peers);
    EXPECT_EQ(w.TakeEvents(), row.events);
    // The hook appends, so the list has to be emptied before the next row.
    peers.clear();
  }
}

}  // namespace
