/*
 * Runs ReadIncomingMessage, ReadOfflineMessage and ReadPeerMessage over packets assembled byte by
 * byte, and compares complete records or the part a channel fills. Small builders nest: a
 * message's data goes into an extension or plugin block, that into a TLV, and that behind the ICBM
 * header from Head. Matching helpers prepare the expected records, so a change of layout has to be
 * made on both sides. Incoming and offline bodies go through ReadBody, while peer packets go
 * straight in as pointer and size. Truncation tests then cut such packets at successive lengths
 * and check that lost bytes change the result.
 */
#include <gtest/gtest.h>

#include "tests/icq/works/reader_fixture.h"

namespace {

using namespace reader_test;

// Eight different bytes, so that a shifted read shows: CookieId() is expected to be 0x0506, the
// fifth and sixth.
const Bytes kCookie = {1, 2, 3, 4, 5, 6, 7, 8};

// The ICBM header of every channel, from contact 12345.
Bytes Head(uint16_t channel) {
  return kCookie + BE(channel, 2) + ByteText("12345");
}

TIncomingMessage Expected(uint16_t channel) {
  TIncomingMessage msg;
  // CookieAndChannel keeps the first ten bytes as sent: the cookie, then the channel with its high
  // byte first.
  const Bytes head = kCookie + BE(channel, 2);
  std::copy(head.begin(), head.end(), msg.CookieAndChannel.begin());
  msg.Channel = channel;
  msg.Sender = "12345";
  return msg;
}

// ---- channel 1

// TLV(0x0002): the capabilities fragment, then a text fragment of `charset`.
Bytes MessageTlv(uint16_t charset, const Bytes& text) {
  // The text fragment's length counts the charset, a zero word and the text: "first" gives 5 + 4 =
  // 9.
  return Tlv(0x0002, BE(0x0501, 2) + WordText("\x01") + BE(0x0101, 2) +
                         BE(static_cast<uint32_t>(text.size() + 4), 2) + BE(charset, 2) + BE(0, 2) +
                         text);
}

// The word before the first TLV is 1 although four TLVs follow. Both message TLVs are still
// expected, so that word must not limit the search for texts.
const Bytes kChannel1 = Head(1) + BE(0, 2) + BE(1, 2) + Tlv(0x0001, BE(0, 2)) +
                        MessageTlv(0, Text("first")) + Tlv(0x0016, BE(7, 4)) +
                        MessageTlv(2, Bytes{0x04, 0x1F, 0x04, 0x40});

TEST(ReadIncomingMessage, Channel1) {
  // Texts keeps the charset number and the raw bytes; the four bytes of the second text are not
  // converted here.
  TIncomingMessage two = Expected(1);
  two.Texts = {{0, "first"}, {2, "\x04\x1F\x04\x40"}};

  // A fragment length beyond its TLV is cut at the TLV's end; the next TLV still counts.
  TIncomingMessage cut = Expected(1);
  cut.Texts = {{0, "ab"}, {0, "c"}};
  // Announces 200 bytes where 6 are left, two words and "ab"; the reader has to take the shorter.
  Bytes long_fragment = Tlv(0x0002, BE(0x0501, 2) + BE(0, 2) + BE(0x0101, 2) + BE(200, 2) +
                                        BE(0, 2) + BE(0, 2) + Text("ab"));

  // Channel 3 has its header read, but the message TLV behind it adds no text.
  TIncomingMessage other = Expected(3);

  const struct {
    const char* name;
    Bytes body;
    TIncomingMessage expected;
  } rows[] = {
      {"two message TLVs", kChannel1, two},
      {"a fragment longer than its TLV",
       Head(1) + BE(0, 2) + BE(0, 2) + long_fragment + MessageTlv(0, Text("c")), cut},
      {"another channel", Head(3) + BE(0, 2) + BE(0, 2) + MessageTlv(0, Text("x")), other},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ReadBody(ReadIncomingMessage, row.body), row.expected);
  }
}

// ---- channel 2

// The extension data: the 27-byte first header, the sequence, the type and flags, the
// status and priority, then the type's own data.
Bytes Extension(uint8_t type, uint8_t flags, const Bytes& data, uint16_t header = 27) {
  // The type falls at offset 2 + 27 + 2 + 2 + 12 = 45, the flags at 46 and the data at 51.
  // `header` alters the announced length while 27 bytes still follow, which lets a row announce
  // 26.
  return LE(header, 2) + Bytes(27, 0x11) + LE(14, 2) + LE(0x4321, 2) + Bytes(12, 0x22) +
         Bytes{type, flags} + Bytes{0, 0, 1, 0} + data;
}

// A rendezvous request around `ext`, with `inner` TLVs before the extension data.
Bytes Rendezvous(const Bytes& ext, const Bytes& inner = {}, uint16_t request = 0) {
  // The leading word of TLV(0x0005) is 0 for a request. After it, the cookie again and 16 bytes
  // come the nested TLVs. TLV(0x000A) is the first of these, so it uses up one look towards the
  // extension data.
  return Head(2) + BE(0, 2) + BE(1, 2) + Tlv(0x0001, BE(0, 2)) + Tlv(0x0003, BE(1, 4)) +
         Tlv(0x0005, BE(request, 2) + kCookie + Bytes(16, 0x33) + Tlv(0x000A, BE(1, 2)) + inner +
                         Tlv(0x2711, ext));
}

TRendezvousMessage Rdv(TRendezvousKind kind, uint8_t type, uint8_t flags, const Bytes& ext) {
  TRendezvousMessage msg;
  msg.Kind = kind;
  msg.Sequence = 0x4321;
  msg.Type = type;
  msg.Flags = flags;
  // The echo is the extension data up to and including the flags, 47 bytes. `ext` must be at least
  // that long, which Extension ensures with 51 bytes before the type's own data.
  msg.Echo.assign(ext.begin(), ext.begin() + 47);
  return msg;
}

// A plugin message: an ignored text, the plugin header, its name, then `rest`.
Bytes Plugin(const std::string& name, const Bytes& rest) {
  return NulTextLE("") + Bytes(20, 0x44) + DWordTextLE(name) + rest;
}

TEST(ReadIncomingMessage, Channel2) {
  struct Row {
    std::string name;
    Bytes body;
    TRendezvousMessage expected;
  };
  std::vector<Row> rows;
  // Builds the extension once for both the body and the expected echo, so the two agree; `fill`
  // then sets the fields peculiar to the row.
  const auto add = [&](std::string name, TRendezvousKind kind, uint8_t type, uint8_t flags,
                       const Bytes& data, auto fill, const Bytes& inner = {}) {
    const Bytes ext = Extension(type, flags, data);
    TRendezvousMessage expected = Rdv(kind, type, flags, ext);
    fill(expected);
    rows.push_back({std::move(name), Rendezvous(ext, inner), expected});
  };
  using K = TRendezvousKind;
  add("message", K::Message, 0x01, 0, NulTextLE("hi"), [](auto& m) { m.Text = "hi"; });
  add(
      "message after an address TLV", K::Message, 0x01, 0, NulTextLE("hi"),
      [](auto& m) { m.Text = "hi"; }, Tlv(0x0004, BE(0x0A000001, 4)) + Tlv(0x0005, BE(1, 2)));
  // Flags 3 with type 0xE8 make it a request, and the empty TLV(0x000F) makes it quiet. The next
  // row has flags 0 and is an ordinary message.
  add(
      "away-message request, quiet", K::AutoMessageRequest, 0xE8, 3, NulTextLE("req"),
      [](auto& m) {
        m.Text = "req";
        m.QuietRequest = true;
      },
      Tlv(0x000F, {}));
  add("away-message type without the request flags", K::Message, 0xE8, 0, NulTextLE("x"),
      [](auto& m) { m.Text = "x"; });
  // After the description and four bytes come the file name and a 4-byte size, low byte first:
  // 1234 is D2 04 00 00.
  add("file offer", K::FileRequest, 0x03, 0,
      NulTextLE("photo") + Zeros(4) + NulTextLE("a.jpg") + LE(1234, 4), [](auto& m) {
        m.Description = "photo";
        m.FileName = "a.jpg";
        m.FileSize = 1234;
      });
  add("plugin file offer", K::FileRequest, 0x1A, 0,
      Plugin("File", Bytes(19, 0) + DWordTextLE("doc") + LE(0, 2) + LE(0, 2) + NulTextLE("b.txt") +
                         LE(99, 4)),
      [](auto& m) {
        m.Description = "doc";
        m.FileName = "b.txt";
        m.FileSize = 99;
      });
  add("plugin contacts request", K::ContactsRequest, 0x1A, 0,
      Plugin("Request For Contacts", Bytes(19, 0) + DWordTextLE("please")),
      [](auto& m) { m.Text = "please"; });
  // The list is a count, then number and name pairs with 0xFE after each item, and a pair becomes
  // "111=Ann". The literals are split after the escape because a hex escape runs on through the
  // hex digits behind it and would swallow the 111.
  add("plugin contacts", K::Contacts, 0x1A, 0,
      Plugin("Contacts", Zeros(4) + DWordTextLE("2\xFE"
                                                "111\xFE"
                                                "Ann\xFE"
                                                "222\xFE"
                                                "Bob\xFE")),
      [](auto& m) {
        m.Contacts = {"111=Ann", "222=Bob"};
      });
  // A URL message keeps both halves, and the 0xFE between them, in Text.
  add("plugin URL", K::URL, 0x1A, 0,
      Plugin("Web Page Address (URL)", Bytes(19, 0) + DWordTextLE("site\xFE"
                                                                  "addr")),
      [](auto& m) {
        m.Text =
            "site\xFE"
            "addr";
      });
  // An unknown plugin name still gives the sequence, type, flags and echo, but no text, contacts
  // or file fields.
  add("another plugin", K::OtherPlugin, 0x1A, 0, Plugin("Greeting Card", {}), [](auto&) {});

  const Bytes ext = Extension(0x01, 0, NulTextLE("hi"));
  // Request type 1 around otherwise good data leaves the rendezvous record at its defaults, as do
  // the next three rows.
  rows.push_back({"not a request", Rendezvous(ext, {}, 1), {}});
  rows.push_back({"a first header of 26 bytes", Rendezvous(Extension(1, 0, {}, 26)), {}});
  // TLV(0x000A) and six empty TLVs use up the seven looks, so the extension data, eighth in line,
  // is not found.
  rows.push_back({"no extension data in seven looks",
                  Rendezvous(ext, Tlv(0x0010, {}) + Tlv(0x0011, {}) + Tlv(0x0012, {}) +
                                      Tlv(0x0013, {}) + Tlv(0x0014, {}) + Tlv(0x0015, {})),
                  {}});
  rows.push_back({"no rendezvous block", Head(2) + BE(0, 2) + BE(0, 2) + Tlv(0x0002, ext), {}});

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TIncomingMessage msg = ReadBody(ReadIncomingMessage, row.body);
    EXPECT_EQ(msg.Rendezvous, row.expected);
    // The header does not depend on the rendezvous block, so the cookie is expected in the
    // rejected rows too.
    EXPECT_EQ(msg.CookieAndChannel, Expected(2).CookieAndChannel);
    EXPECT_EQ(msg.CookieId(), 0x0506);
  }
}

TEST(ReadIncomingMessage, EchoPastTheEndIsZeros) {
  const Bytes body = Rendezvous(Extension(0x01, 3, {}));
  // The extension data is last in the body, so 51 - 5 leaves 46 of its bytes, and the flags at
  // offset 46 are gone.
  const Bytes cut(body.begin(), body.end() - 5);  // loses the flags, status and priority
  const TRendezvousMessage msg = ReadBody(ReadIncomingMessage, cut).Rendezvous;
  EXPECT_EQ(msg.Kind, TRendezvousKind::Message);
  ASSERT_EQ(msg.Echo.size(), 47u);
  // Offsets 41 to 44 are filler, 45 is the type, and 46 the lost flags, sent as 3 but echoed as 0.
  // The explicit 6 keeps that closing zero in the string.
  EXPECT_EQ(msg.Echo.substr(41), std::string("\x22\x22\x22\x22\x01\x00", 6));
}

// ---- channel 4

TSystemMessage System(uint16_t kind, std::string text) {
  TSystemMessage msg;
  // Found tells a message with empty text from no message: the row in which nothing is found
  // expects a default record.
  msg.Found = true;
  msg.Kind = kind;
  msg.Text = std::move(text);
  return msg;
}

Bytes MessageData(uint16_t kind, const std::string& text, const Bytes& rest = {}) {
  return LE(12345, 4) + LE(kind, 2) + NulTextLE(text) + rest;
}

// The time has to stay the last element read: the truncation test takes the 21 bytes after its
// value as slack.
const std::string kSmsXml =
    "<sms_message><source>ICQ</source><sender>+100</sender><text>hello</text>"
    "<time>Mon, 01 Jan</time></sms_message>";
// The message text is empty because the SMS lies in the plugin data: 20 bytes, the name, 7 bytes,
// then the XML.
const Bytes kChannel4Sms =
    Head(4) + Tlv(0x0005, MessageData(0x001A, "",
                                      Bytes(20, 0) + DWordTextLE("ICQSMS") + Bytes(7, 0) +
                                          DWordTextLE(kSmsXml)));

TEST(ReadIncomingMessage, Channel4) {
  TSystemMessage sms = System(0x001A, "");
  sms.SMS = true;
  sms.SMSSource = "ICQ";
  sms.SMSSender = "+100";
  sms.SMSText = "hello";
  sms.SMSTime = "Mon, 01 Jan";

  // The 0x05 form starts with the byte 5, where a TLV of type 0x0005 starts with 0, and has 40
  // bytes before the message data. Kind keeps its high byte, so 0x0301 comes back whole. The last
  // row places TLV(0x0005) sixth, behind five empty ones, one look too late.
  const struct {
    const char* name;
    Bytes body;
    TSystemMessage expected;
  } rows[] = {
      {"the 0x05 form", Head(4) + Bytes{0x05} + Bytes(40, 0x66) + MessageData(1, "hi"),
       System(1, "hi")},
      {"TLV(0x0005) after others",
       Head(4) + Tlv(0x0002, BE(0, 2)) +
           Tlv(0x0005, MessageData(4,
                                   "site\xFE"
                                   "addr")),
       System(4,
              "site\xFE"
              "addr")},
      {"flags in the high byte", Head(4) + Tlv(0x0005, MessageData(0x0301, "x")),
       System(0x0301, "x")},
      {"SMS", kChannel4Sms, sms},
      {"another plugin",
       Head(4) + Tlv(0x0005, MessageData(0x001A, "t", Bytes(20, 0) + DWordTextLE("Other"))),
       System(0x001A, "t")},
      {"nothing in five looks",
       Head(4) + Tlv(1, {}) + Tlv(2, {}) + Tlv(3, {}) + Tlv(4, {}) + Tlv(6, {}) +
           Tlv(0x0005, MessageData(1, "late")),
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ReadBody(ReadIncomingMessage, row.body).System, row.expected);
  }
}

TEST(ReadIncomingMessage, EveryTruncationStaysInsideAndLosesTheTail) {
  // Each body with the count of its last bytes that change nothing when lost: a text's
  // closing zero, the high bytes of a small number, the XML after the last tag read.
  const struct {
    Bytes body;
    // "hi" can lose its closing zero, so its slack is 1; a file size of 7 is 07 00 00 00 and can
    // lose 3. For a loss within the slack no difference is demanded.
    size_t slack;
  } rows[] = {
      {kChannel1, 0},
      {Rendezvous(Extension(0x01, 0, NulTextLE("hi"))), 1},
      {Rendezvous(Extension(0x1A, 0,
                            Plugin("Contacts", Zeros(4) + DWordTextLE("1\xFE"
                                                                      "2\xFE"
                                                                      "B\xFE")))),
       0},
      {Rendezvous(Extension(0x03, 0, NulTextLE("d") + Zeros(4) + NulTextLE("f") + LE(7, 4))), 3},
      {kChannel4Sms, std::string("</time></sms_message>").size()},
  };
  for (const auto& [body, slack] : rows) {
    const TIncomingMessage full = ReadBody(ReadIncomingMessage, body);
    ForEachTruncation(ReadIncomingMessage, body, [&](const TIncomingMessage& msg, size_t n) {
      // kChannel1 holds two texts and the contacts packet one entry, so a higher number could not
      // have come from the bytes given.
      EXPECT_LE(msg.Texts.size(), 2u);
      EXPECT_LE(msg.Rendezvous.Contacts.size(), 1u);
      if (n + slack < body.size()) {
        EXPECT_NE(msg, full);
      }
    });
  }
}

TEST(ReadIncomingMessage, MessageTLVsAreBoundedByThePacket) {
  Bytes body = Head(1) + BE(0, 2) + BE(0, 2);
  // Eight zero bytes hold no text fragment, yet such TLVs still give Texts entries. With 4 bytes
  // of type and length each takes 12, and the word announcing 0 TLVs does not stop them.
  for (int i = 0; i < 1000; ++i) body = body + Tlv(0x0002, Zeros(8));
  const TIncomingMessage msg = ReadBody(ReadIncomingMessage, body);
  // No more than the record holds, each 12 bytes.
  EXPECT_GT(msg.Texts.size(), 600u);
  EXPECT_LE(msg.Texts.size(), size_t{kPacketCapacity} / 12);
}

// ---- offline message

TEST(ReadOfflineMessage, Table) {
  // Date and time travel as plain numbers, so the rows can send days and hours that do not exist.
  const auto body = [](uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                       uint16_t kind, const std::string& text) {
    return LE(2, 2) + LE(12345, 4) + LE(year, 2) + Bytes{month, day, hour, minute} + LE(kind, 2) +
           NulTextLE(text);
  };
  const struct {
    const char* name;
    Bytes body;
    // Times are days with the time of day as a fraction: 14:05 is 845 / 1440, about 0.587, on top
    // of 39879 for the date. An impossible date or hour yields 0, while sender, kind and text are
    // still read.
    TOfflineMessage expected;
  } rows[] = {
      {"a message",
       body(2009, 3, 7, 14, 5, 1, "hi"),
       {12345, 39879.0 + (14 * 60 + 5) / 1440.0, 1, "hi"}},
      {"a day the calendar lacks", body(2009, 2, 29, 0, 0, 4, "u"), {12345, 0, 4, "u"}},
      {"an hour out of range", body(2009, 3, 7, 24, 0, 1, "x"), {12345, 0, 1, "x"}},
      {"a leap day", body(2008, 2, 29, 0, 0, 1, "x"), {12345, 39507.0, 1, "x"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ReadBody(ReadOfflineMessage, row.body), row.expected);
  }
  const Bytes full = body(2009, 3, 7, 14, 5, 1, "hi");
  const TOfflineMessage whole = ReadBody(ReadOfflineMessage, full);
  ForEachTruncation(ReadOfflineMessage, full, [&](const TOfflineMessage& msg, size_t n) {
    // No cut may lengthen the text beyond the two letters sent.
    EXPECT_LE(msg.Text.size(), 2u);
    if (n + 1 < full.size()) {  // the text's closing zero is not needed
      EXPECT_NE(msg, whole);
    }
  });
}

// ---- direct peer packets

// A plain peer packet: its length, type 2, the check word, `command`, the sequence 0x1234,
// the message type and flags, then `data`.
Bytes Peer(uint16_t command, uint16_t kind, const Bytes& data) {
  // The fields before `data` take 25 bytes and the length word 2, so `data` starts at offset 27,
  // on which FileAck relies. The length does not count itself.
  const Bytes rest = Bytes{0x02} + Zeros(4) + LE(command, 2) + Zeros(2) + LE(0x1234, 2) +
                     Zeros(12) + LE(kind, 2) + data;
  return LE(static_cast<uint32_t>(rest.size()), 2) + rest;
}

TPeerMessage PeerMsg(uint16_t command, uint16_t kind, TPeerMessageKind what) {
  TPeerMessage msg;
  msg.Command = command;
  msg.Sequence = 0x1234;
  msg.Kind = kind;
  msg.What = what;
  return msg;
}

// A peer plugin message: 27 bytes, the plugin name, 19 bytes, then `rest`.
Bytes PeerPlugin(const std::string& name, const Bytes& rest) {
  return Bytes(27, 0x55) + DWordTextLE(name) + Bytes(19, 0x66) + rest;
}

// An acknowledgement whose bytes 58 and 59 are `mark`, with a text of `length` bytes from
// byte 81 and the port 0x1F90 after it.
Bytes FileAck(const char* mark, uint32_t length) {
  // The zeros pad the packet to 81 bytes, which puts the text's length at 81 and its letters at
  // 85. With the true length of 4 the port follows at 89, high byte first, unlike the numbers
  // before it. `length` is not checked against "File", so a row can announce a false one.
  Bytes ack = Peer(0x07DA, 0x001A, Zeros(81 - 27));
  ack[58] = static_cast<uint8_t>(mark[0]);
  ack[59] = static_cast<uint8_t>(mark[1]);
  return ack + LE(length, 4) + Text("File") + BE(0x1F90, 2);
}

TEST(ReadPeerMessage, Table) {
  using K = TPeerMessageKind;
  TPeerMessage text = PeerMsg(0x07EE, 1, K::Text);
  text.Text = "hi";
  TPeerMessage contacts = PeerMsg(0x07EE, 0x1A, K::Contacts);
  contacts.Contacts = {"111=Ann"};
  TPeerMessage url = PeerMsg(0x07EE, 0x1A, K::URL);
  url.Text =
      "site\xFE"
      "addr";
  TPeerMessage request = PeerMsg(0x07EE, 0x1A, K::ContactsRequest);
  request.Text = "please";
  TPeerMessage file = PeerMsg(0x07EE, 0x1A, K::FileRequest);
  file.Description = "doc";
  file.FileName = "b.txt";
  file.FileSize = 99;
  TPeerMessage file_ack = PeerMsg(0x07DA, 0x1A, K::None);
  file_ack.FileAck = true;
  file_ack.FilePort = 0x1F90;
  // In 32 bits, 0xFFFFFFFF added to the text's start at 85 would give 84, back inside the packet;
  // FilePort has to stay at its default instead.
  TPeerMessage huge_ack = PeerMsg(0x07DA, 0x1A, K::None);
  huge_ack.FileAck = true;  // the text runs past the packet: no port

  // "Contacts list" must not pass for Contacts, while "Send Web Page Address" counts as a URL
  // although the channel 2 row uses another name. Type 0x0301 keeps its flags in Kind but stays
  // K::None, and the cancel's text is left unread.
  const struct {
    const char* name;
    Bytes packet;
    TPeerMessage expected;
  } rows[] = {
      {"a message", Peer(0x07EE, 1, Zeros(4) + NulTextLE("hi")), text},
      {"a message type with flags", Peer(0x07EE, 0x0301, Zeros(4) + NulTextLE("hi")),
       PeerMsg(0x07EE, 0x0301, K::None)},
      {"an away-message request", Peer(0x07EE, 0x03E8, {}),
       PeerMsg(0x07EE, 0x03E8, K::AwayRequest)},
      {"contacts",
       Peer(0x07EE, 0x1A,
            PeerPlugin("Contacts", DWordTextLE("1\xFE"
                                               "111\xFE"
                                               "Ann\xFE"))),
       contacts},
      {"a plugin name that only contains Contacts",
       Peer(0x07EE, 0x1A,
            PeerPlugin("Contacts list", DWordTextLE("1\xFE"
                                                    "111\xFE"
                                                    "Ann\xFE"))),
       PeerMsg(0x07EE, 0x1A, K::None)},
      {"a URL",
       Peer(0x07EE, 0x1A,
            PeerPlugin("Send Web Page Address", DWordTextLE("site\xFE"
                                                            "addr"))),
       url},
      {"a contacts request",
       Peer(0x07EE, 0x1A, PeerPlugin("Request For Contacts", DWordTextLE("please"))), request},
      {"a file offer",
       Peer(0x07EE, 0x1A,
            PeerPlugin("File", DWordTextLE("doc") + LE(0, 4) + NulTextLE("b.txt") + LE(99, 4))),
       file},
      {"a file answer", FileAck("Fi", 4), file_ack},
      {"another answer", FileAck("Xi", 4), PeerMsg(0x07DA, 0x1A, K::None)},
      {"a file answer whose text length wraps", FileAck("Fi", 0xFFFFFFFF), huge_ack},
      {"a cancel", Peer(0x07D0, 1, Zeros(4) + NulTextLE("hi")), PeerMsg(0x07D0, 1, K::None)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ReadPeerMessage(row.packet.data(), row.packet.size()), row.expected);
  }
}

TEST(ReadPeerMessage, EveryTruncationReadsOnlyItsBytes) {
  const Bytes packets[] = {
      Peer(0x07EE, 0x1A,
           PeerPlugin("File", DWordTextLE("d") + LE(0, 4) + NulTextLE("f") + LE(9, 4))),
      FileAck("Fi", 4),
  };
  for (const Bytes& packet : packets) {
    const TPeerMessage full = ReadPeerMessage(packet.data(), packet.size());
    for (size_t n = 0; n < packet.size(); ++n) {
      SCOPED_TRACE("first " + std::to_string(n) + " bytes");
      // A copy of exactly n bytes, so that a read past them is a reported fault.
      const Bytes cut(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(n));
      const TPeerMessage msg = ReadPeerMessage(cut.data(), cut.size());
      // Four bytes must be lost before a difference is demanded: the size 9 is 09 00 00 00, and a
      // loss of three leaves it 9. By then the answer packet has lost both port bytes.
      if (n + 3 < packet.size()) {  // the high bytes of the size or the port's absence
        EXPECT_NE(msg, full);
      }
    }
  }
}

}  // namespace
