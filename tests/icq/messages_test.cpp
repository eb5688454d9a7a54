/*
 * Feeds hand-built server frames and peer packets to a client and compares what it does with
 * expected lines of text. Events and sends share one log in the order they happen, so an expected
 * list also fixes whether an acknowledgement leaves before or after its event. Take reads and
 * empties that log; TakeFrames returns the raw bytes sent and leaves the log alone. Server traffic
 * enters through Feed with a family and subtype, direct traffic through HandleDirectMessage, whose
 * replies leave by a hook. Rows of a table share one client, so each must collect its output
 * before the next runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "icq/works/peer_scramble.h"
#include "tests/icq/feature_fixture.h"
#include "tests/icq/incoming_text_cases.h"
#include "tests/icq/offline_date_cases.h"
#include "tests/support/server_frames.h"

using namespace feature_test;
using namespace server_frames;

namespace {

// The acknowledgement of a channel-2 message, as a peer expects it.
Bytes ExpectedAck(const Bytes& ext, const std::string& away = {}, bool auto_type = false) {
  // Both tails begin with a text whose 16-bit length counts its trailing zero. The ordinary one is
  // an empty text, hence length 1 and a single zero byte, followed by two 4-byte colours. The away
  // form carries the away message and stops there.
  Bytes tail = auto_type ? ZTextLE(away) : LE(1, 2) + Bytes{0} + BE(0, 4) + BE(0xFFFFFF00, 4);
  // The cookie comes back unchanged so that the peer can match the answer to its message. Exactly
  // 47 bytes of ext are copied, so ext must be at least that long or the range would run past its
  // end. That prefix ends with the message type and its flag byte; the four zeros after it stand
  // where a peer's answer holds status and priority.
  return BE(0x0004, 2) + BE(0x000B, 2) + BE(0, 2) + BE(0, 4) + kCookie + BE(2, 2) +
         UinText(kSender) + BE(3, 2) + Bytes(ext.begin(), ext.begin() + 47) + BE(0, 4) + tail;
}

// GoogleTest builds a new fixture object for each test, so settings such as AutoAwayMessage or a
// replaced hook do not carry over from one test to the next. Within a test they stay until
// changed.
struct MessagesTest : FeatureFixture {};

// Expected texts are in Windows-1251 whatever the wire used. The letter U+041F arrives as 04 1F in
// UCS-2 on channel 1 or as D0 9F in UTF-8 on channel 2, and both come out as the single byte CF.
TEST_F(MessagesTest, IncomingMessagesRaiseTheirEvents) {
  // Reduced to plain text this gives "hi there" and a line break: the font table group disappears
  // with its contents, and \par turns into CR LF.
  const std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 hi there\\par}";
  // Byte FE separates the fields of URL, contact and pager texts. A literal is split after \xFE
  // where the next character is a hex digit, as in "site\xFE" followed by "address"; in one piece,
  // C++ would read the "a" as part of the escape.
  struct Row {
    const char* name;
    // Some bodies contradict themselves on purpose. One fragment claims 200 bytes although only 7
    // follow in its TLV, 4 of character set and "abc", so the text must end there and not swallow
    // TLV 0x0016. In the channel 4 row with five other TLVs, the message data comes sixth, which
    // is one beyond where the search gives up.
    Bytes body;
    bool plain;  // ConvertToPlaintext
    // The order differs by kind on channel 2. Plain messages and type 4 URLs are acknowledged
    // before their event, while away-message requests and plugins raise the event first. A file
    // offer gets no acknowledgement, and an empty text or an unknown plugin gets nothing else.
    Lines expected;
  } rows[] = {
      {"channel 1, single-byte text",
       Channel1(Channel1Text(Text("\xCF\xF0\xE8"))),
       false,
       {"OnMessageRecv \xCF\xF0\xE8 from 1234"}},
      {"channel 1, UCS-2",
       Channel1(Channel1Text(Bytes{0x04, 0x1F, 0x04, 0x40}, 2)),
       false,
       {"OnMessageRecv \xCF\xF0 from 1234"}},
      {"channel 1, rich text reduced",
       Channel1(Channel1Text(Text(rtf))),
       true,
       {"OnMessageRecv hi there\r\n from 1234"}},
      {"channel 1, rich text kept",
       Channel1(Channel1Text(Text(rtf))),
       false,
       {"OnMessageRecv " + rtf + " from 1234"}},
      {"channel 1, two message TLVs: one message, joined in order",
       Channel1(Tlv(0x0003, BE(0, 4)) + Channel1Text(Text("one")) + Channel1Text(Text("two"))),
       false,
       {"OnMessageRecv onetwo from 1234"}},
      {"channel 1, parts of both character sets and an empty one",
       Channel1(Channel1Text(Text("a")) + Channel1Text(Bytes{}) +
                Channel1Text(Bytes{0x04, 0x1F}, 2)),
       false,
       {"OnMessageRecv a\xCF from 1234"}},
      {"channel 1, empty text", Channel1(Channel1Text(Bytes{})), false, {}},
      {"channel 1, a fragment longer than its TLV stops at the TLV",
       Channel1(Tlv(0x0002,
                    Bytes{0x05, 0x01, 0, 1, 1, 0x01, 0x01} + BE(200, 2) + BE(0, 4) + Text("abc")) +
                Tlv(0x0016, BE(7, 4))),
       false,
       {"OnMessageRecv abc from 1234"}},
      {"channel 1 cut short", Head(1) + BE(0, 2), false, {}},

      {"channel 2, UTF-8 text: acknowledged first",
       Channel2(Extension(0x01, 0x00, ZTextLE("\xD0\x9F\xD1\x80\xD0\xB8"))),
       false,
       {"sent 04,0b", "OnMessageRecv \xCF\xF0\xE8 from 1234"}},
      {"channel 2, text that is not UTF-8 passes unchanged",
       Channel2(Extension(0x01, 0x00, ZTextLE("\xCF\xF0\xE8"))),
       false,
       {"sent 04,0b", "OnMessageRecv \xCF\xF0\xE8 from 1234"}},
      {"channel 2, rich text reduced",
       Channel2(Extension(0x01, 0x00, ZTextLE(rtf))),
       true,
       {"sent 04,0b", "OnMessageRecv hi there\r\n from 1234"}},
      {"channel 2, external address before the data",
       Channel2(Extension(0x01, 0x00, ZTextLE("hi")), {.external_ip = true}),
       false,
       {"sent 04,0b", "OnMessageRecv hi from 1234"}},
      {"channel 2, empty text: acknowledged only",
       Channel2(Extension(0x01, 0x00, ZTextLE(""))),
       false,
       {"sent 04,0b"}},
      {"channel 2, URL",
       Channel2(Extension(0x04, 0x00, ZTextLE("site\xFEhttp://x.example"))),
       false,
       {"sent 04,0b", "OnURLRecv site|http://x.example from 1234"}},
      {"channel 2, away-message request",
       Channel2(Extension(0xE8, 0x03, ZTextLE("where are you"))),
       false,
       {"OnAutoMsgResponse 1234 4660 232 where are you", "sent 04,0b"}},
      {"channel 2, away-message request that wants no event",
       Channel2(Extension(0xE8, 0x03, ZTextLE("")), {.quiet = true}),
       false,
       {"sent 04,0b"}},
      {"channel 2, file offer: no acknowledgement",
       Channel2(Extension(0x03, 0x00,
                          ZTextLE("a photo") + BE(0, 4) + ZTextLE("cat.jpg") + LE(70000, 4), 27,
                          0x0042)),
       false,
       {"OnFTRequest 1234 a photo|cat.jpg 70000 seq 66 cookie c1c2c3c41234c7c8"}},
      {"channel 2, contacts",
       Channel2(Plugin("Contacts", Bytes(4, 0) + DWordTextLE("2\xFE"
                                                             "111\xFE"
                                                             "Ann\xFE"
                                                             "222\xFE"
                                                             "Bob\xFE"))),
       false,
       {"OnContactListRecv 1234 [111=Ann,222=Bob]", "sent 04,0b"}},
      {"channel 2, request for contacts",
       Channel2(Plugin("Request For Contacts", Bytes(19, 0) + DWordTextLE("send yours"))),
       false,
       {"OnContactListRequest 1234 send yours", "sent 04,0b"}},
      {"channel 2, URL plugin",
       Channel2(Plugin("Web Page Address (URL)", Bytes(19, 0) + DWordTextLE("d\xFEu"))),
       false,
       {"OnURLRecv d|u from 1234", "sent 04,0b"}},
      {"channel 2, URL plugin without a separator",
       Channel2(Plugin("Web Page Address (URL)", Bytes(19, 0) + DWordTextLE("du"))),
       false,
       {"sent 04,0b"}},
      {"channel 2, unknown plugin: acknowledged only",
       Channel2(Plugin("Greeting Card", Bytes(19, 0))),
       false,
       {"sent 04,0b"}},
      {"channel 2, not a request",
       Channel2(Extension(0x01, 0, ZTextLE("hi")), {.request = 1}),
       false,
       {}},
      {"channel 2, header length 26", Channel2(Extension(0x01, 0, ZTextLE("hi"), 26)), false, {}},
      {"channel 2 without extension data",
       Channel2(Extension(0x01, 0, ZTextLE("hi")), {.extension = false}),
       false,
       {}},
      {"channel 2 without a rendezvous block", Head(2) + BE(0, 2) + BE(0, 2), false, {}},

      {"channel 4, URL",
       Channel4(Tlv5(), 0x0004,
                "site\xFE"
                "address"),
       false,
       {"OnURLRecv site|address from 1234"}},
      {"channel 4, plain message after other TLVs",
       Channel4(BE(0, 2) + BE(2, 2) + Tlv(0x0001, BE(0, 2)) + Tlv5(), 0x0001, "hello"),
       false,
       {"OnMessageRecv hello from 1234"}},
      {"channel 4, the 0x05 marker form",
       Channel4(Bytes{0x05} + Bytes(40, 0x11), 0x0001, "hey"),
       false,
       {"OnMessageRecv hey from 1234"}},
      {"channel 4, rich text reduced",
       Channel4(Tlv5(), 0x0001, rtf),
       true,
       {"OnMessageRecv hi there\r\n from 1234"}},
      {"channel 4, type 1 with flags 3", Channel4(Tlv5(), 0x0301, "hello"), false, {}},
      {"channel 4, web pager",
       Channel4(Tlv5(), 0x000D,
                "Ann\xFE\xFE\xFE"
                "ann@x.example\xFE"
                "3\xFE"
                "Sender IP: 10.1.2.3\r\nhi bot"),
       false,
       {"OnWPagerRecv Ann|ann@x.example|10.1.2.3|hi bot"}},
      {"channel 4, SMS reply",
       Channel4(Tlv5(), 0x001A, "",
                Bytes(20, 0) + DWordTextLE("ICQSMS") + Bytes(7, 0) +
                    DWordTextLE("<sms><source>ICQ</source><sender>+7900</sender><text>"
                                "\xD0\x9F\xD1\x80</text><time>Mon, 12 Jan</time></sms>")),
       false,
       {"OnSMSReply ICQ|+7900|Mon, 12 Jan|\xCF\xF0"}},
      {"channel 4, other plugin of type 0x1A",
       Channel4(Tlv5(), 0x001A, "", Bytes(20, 0) + DWordTextLE("Other")),
       false,
       {}},
      {"channel 4, no message data in five looks",
       Head(4) + Tlv(1, Bytes{}) + Tlv(2, Bytes{}) + Tlv(3, Bytes{}) + Tlv(4, Bytes{}) +
           Tlv(6, Bytes{}) + Tlv5() + LE(1234, 4) + LE(1, 2) + ZTextLE("late"),
       false,
       {}},
      {"channel 3 is not a message channel", Head(3) + Channel1Text(Text("x")), false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Set for each row because the client is shared: a value of true left by one row would strip
    // the formatting that a later row expects to keep.
    c.ConvertToPlaintext = row.plain;
    Feed(0x04, 0x07, row.body);
    // Take also empties the log, so a stray event from one row cannot hide in the comparison of
    // the next. An empty expected list therefore proves that the body caused neither an event nor
    // a send.
    EXPECT_EQ(Take(), row.expected);
  }
}

// The server's ICBM parameters name the largest message it takes; a short reply leaves 0.
TEST_F(MessagesTest, IcbmParametersGiveTheLargestMessage) {
  EXPECT_EQ(c.MaxMessageSnacSize(), 0u);
  // The size is the 16-bit word at byte 6, after the channel and four bytes of flags. The two
  // words of 999 behind it differ from 512, so reading the wrong field would show.
  Feed(0x04, 0x05, BE(2, 2) + BE(3, 4) + BE(512, 2) + BE(999, 2) + BE(999, 2) + BE(0, 4));
  EXPECT_EQ(c.MaxMessageSnacSize(), 512u);
  Feed(0x04, 0x05, BE(2, 2) + BE(3, 4) + BE(8000, 2));
  EXPECT_EQ(c.MaxMessageSnacSize(), 8000u);
  // The body ends just before the size word. The old value of 8000 must not survive, since a
  // missing field reads as zero and overwrites it.
  Feed(0x04, 0x05, BE(2, 2) + BE(3, 4));
  EXPECT_EQ(c.MaxMessageSnacSize(), 0u);
  EXPECT_TRUE(Take().empty());
}

TEST_F(MessagesTest, ChannelTwoAcknowledgementEchoesTheMessage) {
  // Set before the ordinary message as well, so the first comparison also shows that the away text
  // stays out of an acknowledgement nobody asked it for.
  c.AutoAwayMessage = "out for lunch";
  const Bytes text = Extension(0x01, 0x00, ZTextLE("hi"));
  Feed(0x04, 0x07, Channel2(text));
  // The count is asserted, not just expected, because the next line indexes the first frame and
  // would read an empty vector otherwise.
  std::vector<Bytes> frames = TakeFrames();
  ASSERT_EQ(frames.size(), 1u);
  // Skips the 6-byte frame header, whose contents this comparison leaves out. What remains starts
  // with the family and subtype.
  EXPECT_EQ(Bytes(frames[0].begin() + 6, frames[0].end()), ExpectedAck(text));

  // An away-message request is answered with the away message.
  const Bytes away = Extension(0xE8, 0x03, ZTextLE(""));
  Feed(0x04, 0x07, Channel2(away, {.quiet = true}));
  frames = TakeFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(Bytes(frames[0].begin() + 6, frames[0].end()),
            ExpectedAck(away, "out for lunch", true));
}

TEST_F(MessagesTest, AcknowledgementsErrorsAndTyping) {
  // Builds the answer as a peer sends it. The type sits at byte 45 of the extension block, after
  // 45 zeros, and its flag byte completes the same 47 bytes that ExpectedAck echoes. Status,
  // priority and the text follow, the first two as little-endian words.
  auto peer_ack = [](uint8_t type, uint8_t status, const std::string& text) {
    return kCookie + BE(2, 2) + UinText(kSender) + BE(3, 2) + Bytes(45, 0) + Bytes{type, 0} +
           LE(status, 2) + LE(0, 2) + ZTextLE(text);
  };
  // Type and status together select the event. Status 0 accepts the message and drops the text,
  // status 9 passes the text on, and type 0xE8 is reported as an away message, while type 1 with
  // status 1 raises nothing. The server's own acknowledgement yields the low 16 bits of the cookie
  // as ID: 0x00123456 gives 0x3456, which is 13398.
  struct Row {
    const char* name;
    uint16_t subtype;
    Bytes body;
    Lines expected;
  } rows[] = {
      {"server acknowledgement",
       0x0C,
       BE(0, 4) + BE(0x00123456, 4) + BE(1, 2) + UinText("777"),
       {"OnMsgAck 777 13398"}},
      {"peer accepted a message",
       0x0B,
       peer_ack(0x01, 0, "ignored"),
       {"OnAdvancedMsgAck 1234 4660 0 "}},
      {"peer is occupied",
       0x0B,
       peer_ack(0x01, 9, "busy now"),
       {"OnAdvancedMsgAck 1234 4660 9 busy now"}},
      {"peer returns its away message",
       0x0B,
       peer_ack(0xE8, 4, "away text"),
       {"OnAutoMsgResponse 1234 4660 232 away text"}},
      {"peer status without an answer", 0x0B, peer_ack(0x01, 1, "x"), {}},
      {"message error", 0x01, BE(0x0004, 2), {"OnICBMError 4"}},
      {"typing",
       0x14,
       Bytes(8, 0) + BE(1, 2) + UinText("555") + BE(2, 2),
       {"OnTypingNotification 555 2"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Feed(0x04, row.subtype, row.body);
    EXPECT_EQ(Take(), row.expected);
  }
}

TEST_F(MessagesTest, SendMessageFrameAndItsAcknowledgement) {
  c.SendMessage(4321, "hello");
  std::vector<Bytes> frames = TakeFrames();
  ASSERT_EQ(frames.size(), 1u);
  const Bytes& f = frames[0];
  // Copies the frame without its 6-byte header, so the offsets below count from the family word.
  const Bytes data(f.begin() + 6, f.end());
  // Four zero bytes give the character set and subset, and the text follows without a length or a
  // trailing zero, since the enclosing TLV already fixes its size.
  const Bytes fragment = BE(0, 4) + Text("hello");
  const Bytes message = Tlv(0x0501, Bytes{0x01}) + Tlv(0x0101, fragment);
  // The cookie is random, so it is lifted from the frame itself at bytes 10 to 17, straight after
  // the 10-byte header of family, subtype, flags and request ID. The comparison below then checks
  // everything around it, and the later lines check the cookie on its own.
  const Bytes cookie(data.begin() + 10, data.begin() + 18);
  EXPECT_EQ(data, BE(0x0004, 2) + BE(0x0006, 2) + BE(0, 6) + cookie + BE(1, 2) + UinText("4321") +
                      Tlv(0x0002, message) + Tlv(0x0003, Bytes{}) + Tlv(0x0006, Bytes{}));
  EXPECT_EQ(Bytes(cookie.begin(), cookie.begin() + 4), BE(0, 4));
  // The random half is read big-endian from the last four bytes, so its low 16 bits are the last
  // two cookie bytes.
  const uint32_t random = cookie[4] << 24 | cookie[5] << 16 | cookie[6] << 8 | cookie[7];
  EXPECT_LE(random, 16777129u);

  // The server's acknowledgement carries the cookie back: ID is its low 16 bits.
  Feed(0x04, 0x0C, cookie + BE(1, 2) + UinText("4321"));
  // The line for the send is still here because TakeFrames did not empty the log. Masking with
  // 0xFFFF mirrors the ID rule: a random part of 0x00123456 would be reported as 13398.
  EXPECT_EQ(Take(), (Lines{"sent 04,06", "OnMsgAck 4321 " + std::to_string(random & 0xFFFF)}));

  // Whatever logging off records is dropped by the next Take. The check after it looks at frames
  // only: a message given to a logged-off client is not sent.
  c.LogOff();
  Take();
  c.SendMessage(4321, "offline");
  EXPECT_TRUE(TakeFrames().empty());
}

TEST_F(MessagesTest, OfflineMessages) {
  // The event's date is a day count with the time as its fraction. For 14:05 that is 14 * 60 + 5 =
  // 845 minutes, and 845 / 1440 gives .586806. A date such as 30 February becomes 0 instead of
  // blocking the message. An empty text or a type other than message, URL or pager raises nothing.
  struct Row {
    const char* name;
    Bytes body;
    Lines expected;
  } rows[] = {
      // 2009-03-07 is day 39879; 14:05:00 is 845/1440 of a day.
      {"message",
       Offline(2009, 3, 7, 14, 5, 0x0001, "while you slept"),
       {"OnOfflineMsgRecv 39879.586806 while you slept from 98765"}},
      {"URL",
       Offline(2009, 3, 7, 0, 0, 0x0004, "d\xFEu"),
       {"OnOfflineURLRecv 39879.000000 d|u from 98765"}},
      {"web pager",
       Offline(2009, 3, 7, 0, 0, 0x000D,
               "N\xFE\xFE\xFE"
               "e\xFE"
               "IP: 1.2.3.4\r\nm"),
       {"OnWPagerRecv N|e|1.2.3.4|m"}},
      {"a date the calendar lacks still delivers the message",
       Offline(2009, 2, 30, 25, 0, 0x0001, "text"),
       {"OnOfflineMsgRecv 0.000000 text from 98765"}},
      {"other type", Offline(2009, 3, 7, 0, 0, 0x0002, "chat"), {}},
      {"empty text", Offline(2009, 3, 7, 0, 0, 0x0001, ""), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Feed(0x15, 0x03, row.body);
    EXPECT_EQ(Take(), row.expected);
  }

  // The date as sent, whatever the calendar makes of it; the message arrives either way.
  for (const offline_date::TDateCase& row : offline_date::Cases()) {
    SCOPED_TRACE(row.name);
    Feed(0x15, 0x03, Offline(row.year, row.month, row.day, row.hour, row.minute, 0x0001, "m"));
    EXPECT_EQ(Take(), Lines{"OnOfflineMsgRecv " + Stamp(row.expected) + " m from 98765"});
  }

  // The end of the stored messages asks the server to delete them, with meta sequence 2.
  TICQClientRequestProbe::MetaSequence(c) = 77;
  // The counter was set to 77 just before, so a request that merely used the current number would
  // show up as 77 in the frame.
  Feed(0x15, 0x03, Meta(0x0042, LE(2, 2) + Bytes{0}));
  std::vector<Bytes> frames = TakeFrames();
  ASSERT_EQ(frames.size(), 1u);
  // Own UIN, command and sequence make 8 bytes. That size is written as a little-endian word in
  // front of the block, inside TLV 1, whose own header is separate.
  const Bytes block = LE(123456, 4) + LE(0x003E, 2) + LE(2, 2);
  EXPECT_EQ(Bytes(frames[0].begin() + 6, frames[0].end()),
            BE(0x0015, 2) + BE(0x0002, 2) + BE(0, 2) + BE(0x00010002, 4) +
                Tlv(0x0001, LE(static_cast<uint32_t>(block.size()), 2) + block));
  // The counter restarts at 2 for this request and then advances by one, so the next request gets
  // 3, not 78.
  EXPECT_EQ(TICQClientRequestProbe::MetaSequence(c), 3);
}

// What the client sent to a peer, unscrambled: "to UIN command type sequence".
std::string PeerSent(uint32_t uin, const uint8_t* data, size_t count) {
  // Unscrambling works in place, while the hook hands over const data, so a copy is needed.
  Bytes p(data, data + count);
  // The type is read from bytes 23 and 24, so at least 25 bytes must be there. Anything shorter,
  // or a packet that fails to unscramble, becomes a line that matches no expected one.
  if (!PeerUnscramble(p.data(), p.size(), 8) || p.size() < 25) return "bad packet";
  auto le16 = [&](size_t at) { return std::to_string(p[at] | p[at + 1] << 8); };
  std::string out =
      "to " + std::to_string(uin) + " command " + le16(5) + " type " + le16(23) + " seq " + le16(9);
  // The text after status and priority: a length word that counts its trailing zero.
  const size_t length = p.size() > 30 ? (p[29] | p[30] << 8) : 0;
  // A length of 1 is an empty text and adds nothing. For "back soon" the length word is 10: the
  // packet must reach 31 + 10 = 41 bytes, and the nine characters from byte 31 up to byte 40 are
  // taken, leaving out the zero.
  if (length > 1 && 31 + length <= p.size())
    out += " text " + std::string(p.begin() + 31, p.begin() + 30 + length);
  return out;
}

TEST_F(MessagesTest, DirectMessages) {
  c.AutoAwayMessage = "back soon";
  // Replies go into the same log as the events, which is what lets a row state that a message is
  // raised before it is acknowledged.
  Features::DirectHooks(c).SendToPeer = [this](uint32_t uin, const uint8_t* data, size_t n) {
    log.push_back(PeerSent(uin, data, n));
  };
  Features::DirectHooks(c).FileAck = [this](uint32_t uin, uint16_t seq, uint16_t port) {
    log.push_back("file ack from " + std::to_string(uin) + " seq " + std::to_string(seq) +
                  " port " + std::to_string(port));
  };
  // The answer to a file offer: status and priority, an empty text, the plugin header with
  // its name at byte 58, the reply text at byte 81 and the port after it.
  const Bytes file_answer = LE(0, 4) + LE(1, 2) + Bytes{0} + LE(0x1B, 2) + Bytes(16, 0) + LE(0, 2) +
                            DWordTextLE("File Transfer") + Bytes(10, 0) + DWordTextLE("ok") +
                            BE(4000, 2);
  // Status 0 and priority 1 stand before the text, as PeerSent also assumes for the packets it
  // reads.
  const Bytes text_rest = LE(0, 2) + LE(1, 2) + ZTextLE("direct hi");
  // Numbers in the packets are hexadecimal and in the expected lines decimal: command 0x07DA is
  // 2010, type 0x03E8 is 1000 and sequence 0xFFF0 is 65520. The answer repeats the sequence but
  // has type 1 except for an away-message request, so even a contacts packet of type 0x001A is
  // answered with type 1. Command 0x07DA is itself an acknowledgement and 0x07D0 a cancellation;
  // neither is answered.
  struct Row {
    const char* name;
    Bytes packet;
    Lines expected;
  } rows[] = {
      {"a message is raised, then acknowledged",
       PeerPacket(0x07EE, 0x0001, 0xFFF0, text_rest),
       {"OnMessageRecv direct hi from 12345", "to 12345 command 2010 type 1 seq 65520"}},
      {"an away-message request is answered with the away message",
       PeerPacket(0x07EE, 0x03E8, 7, LE(0, 4) + ZTextLE("")),
       {"to 12345 command 2010 type 1000 seq 7 text back soon"}},
      {"contacts",
       PeerPacket(0x07EE, 0x001A, 8,
                  Bytes(27, 0) + DWordTextLE("Contacts") + Bytes(19, 0) +
                      DWordTextLE("1\xFE"
                                  "42\xFE"
                                  "Zed\xFE")),
       {"OnContactListRecv 12345 [42=Zed]", "to 12345 command 2010 type 1 seq 8"}},
      {"a file offer is not acknowledged",
       PeerPacket(0x07EE, 0x001A, 9,
                  Bytes(27, 0) + DWordTextLE("File") + Bytes(19, 0) + DWordTextLE("see") +
                      LE(0, 4) + ZTextLE("a.txt") + LE(5, 4)),
       {"OnFTRequest 12345 see|a.txt 5 seq 9 cookie "}},
      {"another type is acknowledged only",
       PeerPacket(0x07EE, 0x0004, 10, text_rest),
       {"to 12345 command 2010 type 1 seq 10"}},
      {"the peer's acknowledgement",
       PeerPacket(0x07DA, 0x0001, 11, text_rest),
       {"OnDirectPacketAck 11"}},
      {"the peer's answer to a file offer gives its port",
       PeerPacket(0x07DA, 0x001A, 0x1234, file_answer),
       {"file ack from 12345 seq 4660 port 4000", "OnDirectPacketAck 4660"}},
      {"the peer cancels", PeerPacket(0x07D0, 0x0001, 12, text_rest), {}},
      {"an unknown command is acknowledged",
       PeerPacket(0x0123, 0x0001, 13, text_rest),
       {"to 12345 command 2010 type 1 seq 13"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Features::HandleDirectMessage(c, 12345, row.packet);
    EXPECT_EQ(Take(), row.expected);
  }

  // A packet whose check word does not match, or that is no message packet, is ignored.
  Bytes broken = PeerPacket(0x07EE, 0x0001, 14, text_rest);
  for (int i = 3; i < 7; ++i) broken[i] ^= 0x5A;  // the check word
  Features::HandleDirectMessage(c, 12345, broken);
  // Three bytes are too few for a message packet, so this covers the short case beside the
  // mismatched check word.
  Features::HandleDirectMessage(c, 12345, Bytes{0x01, 0x00, 0x02});
  EXPECT_EQ(Take(), Lines{});

  // Without a direct connection manager nothing goes to the peer; the message still arrives.
  Features::DirectHooks(c).SendToPeer = nullptr;
  Features::HandleDirectMessage(c, 12345, PeerPacket(0x07EE, 0x0001, 15, text_rest));
  EXPECT_EQ(Take(), Lines{"OnMessageRecv direct hi from 12345"});
}

// A direct message's text is UTF-8 when the packet names the UTF-8 capability after its
// colours, and only then; text that does not decode passes as it came. The acknowledgement
// is the same either way, and the owner can tell the route while the event runs.
TEST_F(MessagesTest, DirectTextIsUtf8WhenThePacketSaysSo) {
  Features::DirectHooks(c).SendToPeer = [this](uint32_t uin, const uint8_t* data, size_t n) {
    log.push_back(PeerSent(uin, data, n));
  };
  // Replaces the fixture's handler to add the route to each line. MessageViaDirect is read inside
  // the handler because its answer concerns the message being raised at that moment.
  c.OnMessageRecv = [this](void*, const std::string& msg, const std::string& uin) {
    log.push_back("OnMessageRecv " + msg + " from " + uin +
                  (c.MessageViaDirect() ? " directly" : " through the server"));
  };
  const std::string utf8_guid = "{0946134E-4C7F-11D1-8222-444553540000}";
  const std::string rtf_guid = "{97B12751-243C-4334-AD22-D6ABF73F1492}";
  // The same six letters in both encodings, 12 bytes here and 6 in Windows-1251 below, so decoded
  // and untouched text cannot be confused.
  const std::string privet_utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
  const std::string privet_1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
  struct Row {
    const char* name;
    std::string text;
    // The row with a short capability keeps 37 of the 38 characters and so lacks only the closing
    // brace. That is enough for the text to stay undecoded.
    std::string guid;  // empty: none after the colours
    std::string raised;
  } rows[] = {
      {"UTF-8 with its capability", privet_utf8, utf8_guid, privet_1251},
      {"UTF-8 without it stays as it came", privet_utf8, "", privet_utf8},
      {"UTF-8 with another capability", privet_utf8, rtf_guid, privet_utf8},
      {"single-byte text that claims to be UTF-8", privet_1251, utf8_guid, privet_1251},
      {"a capability that is cut short", privet_utf8, utf8_guid.substr(0, 37), privet_utf8},
  };
  // Decremented before use, so the first packet carries 0xFEFF, or 65279. Each row gets its own
  // number, and the acknowledgement must repeat it.
  uint16_t seq = 0xFF00;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The capability is looked for behind the two colour words, so these have to be present even
    // in the row that names none.
    Bytes rest = LE(0, 2) + LE(1, 2) + ZTextLE(row.text) + LE(0, 4) + LE(0xFFFFFF00, 4);
    if (!row.guid.empty()) rest = rest + DWordTextLE(row.guid);
    Features::HandleDirectMessage(c, 12345, PeerPacket(0x07EE, 0x0001, --seq, rest));
    EXPECT_EQ(Take(), (Lines{"OnMessageRecv " + row.raised + " from 12345 directly",
                             "to 12345 command 2010 type 1 seq " + std::to_string(seq)}));
  }
  // A server message on the same client after several direct ones shows that the route does not
  // stick once the direct event is over.
  Feed(0x04, 0x07, Channel2(Extension(0x01, 0x00, ZTextLE("hi"))));
  EXPECT_EQ(Take(), (Lines{"sent 04,0b", "OnMessageRecv hi from 1234 through the server"}));
}

// Channel 2 decodes a text that is well-formed UTF-8 and passes any other on as it came;
// SMS texts mix the two.
TEST_F(MessagesTest, Utf8AtEveryLeadByteBoundary) {
  // Each case gives two results for the same bytes. In a channel 2 message one malformed sequence
  // leaves the whole text as it came, while an SMS text has its valid sequences decoded and the
  // other bytes kept.
  for (const incoming_text::TUtf8Case& row : incoming_text::Utf8Boundaries()) {
    SCOPED_TRACE(row.name);
    Feed(0x04, 0x07, Channel2(Extension(0x01, 0x00, ZTextLE(row.bytes))));
    EXPECT_EQ(Take(), (Lines{"sent 04,0b", "OnMessageRecv " + row.whole + " from 1234"}));
    Feed(0x04, 0x07,
         Channel4(Tlv5(), 0x001A, "",
                  Bytes(20, 0) + DWordTextLE("ICQSMS") + Bytes(7, 0) +
                      DWordTextLE("<sms><source>ICQ</source><sender>+7900</sender><text>" +
                                  row.bytes + "</text><time>Mon</time></sms>")));
    EXPECT_EQ(Take(), Lines{"OnSMSReply ICQ|+7900|Mon|" + row.mixed});
  }
}

// Every path that reduces rich text reads hex escapes alike.
TEST_F(MessagesTest, RichTextEscapesOnEveryPath) {
  c.ConvertToPlaintext = true;
  for (const incoming_text::TRtfCase& row : incoming_text::RtfEscapes()) {
    SCOPED_TRACE(row.name);
    const std::string event = "OnMessageRecv " + row.plain + " from ";
    Feed(0x04, 0x07, Channel1(Channel1Text(Text(row.rtf))));
    EXPECT_EQ(Take(), Lines{event + "1234"}) << "channel 1";
    Feed(0x04, 0x07, Channel2(Extension(0x01, 0x00, ZTextLE(row.rtf))));
    EXPECT_EQ(Take(), (Lines{"sent 04,0b", event + "1234"})) << "channel 2";
    Feed(0x04, 0x07, Channel4(Tlv5(), 0x0001, row.rtf));
    EXPECT_EQ(Take(), Lines{event + "1234"}) << "channel 4";
    Feed(0x15, 0x03, Offline(2009, 3, 7, 0, 0, 0x0001, row.rtf));
    EXPECT_EQ(Take(), Lines{"OnOfflineMsgRecv 39879.000000 " + row.plain + " from 98765"})
        << "offline";
    // No peer hook is installed in this test, so the message is raised without an acknowledgement
    // line, unlike on channel 2 above.
    Features::HandleDirectMessage(
        c, 12345, PeerPacket(0x07EE, 0x0001, 1, LE(0, 2) + LE(1, 2) + ZTextLE(row.rtf)));
    EXPECT_EQ(Take(), Lines{event + "12345"}) << "direct";
  }
}

TEST_F(MessagesTest, EveryTruncationOfAMessageIsReadSafely) {
  // Reads past the end see zeros: a message cut anywhere raises at most its own event.
  const Bytes full = Channel2(Extension(0x01, 0x00, ZTextLE("hi")));
  // Stops one byte short of the full message, so each body fed here is a real truncation, starting
  // with an empty one.
  for (size_t n = 0; n < full.size(); ++n) {
    Feed(0x04, 0x07, Bytes(full.begin(), full.begin() + n));
  }
  for (const std::string& line : Take()) {
    // The start of the line is compared, not the whole, because a cut inside the text may still
    // deliver part of it. Lines from the whole loop are judged together, so the test limits which
    // kinds may occur and not how many.
    EXPECT_TRUE(line == "sent 04,0b" || line.rfind("OnMessageRecv", 0) == 0) << line;
  }
}

}  // namespace
