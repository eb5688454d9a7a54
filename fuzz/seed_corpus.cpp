// Writes the seed inputs of the fuzz targets: one well-formed example of each thing a server
// or a peer sends, built as the unit tests build them, so the fuzzers start inside every
// handler instead of finding the framing first. fuzz/make_corpus.sh runs it and keeps the
// seeds that add coverage, named by their SHA-1, under fuzz/corpus/<target>/.
// Usage: seed_corpus <folder>; writes <folder>/<target>/<n> for every target.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/inputs.h"
#include "icq/works/peer_scramble.h"
#include "tests/support/server_frames.h"
#include "tests/support/wire_bytes.h"

using namespace velmora_test;
using namespace server_frames;

namespace {

// Adjacent literals join into one string with no break between them. The SMS seed in MainSnacs
// puts it behind the "ICQSMS" text.
const std::string kSmsXml =
    "<sms_message><source>ICQ</source><sender>+123</sender><text>hi</text>"
    "<time>Mon, 1 Jan</time></sms_message>";

// The mood item clients send, by its own type.
const Bytes kIcqMoodItem = BE(0x000E, 2) + Bytes{0x00, 9} + Text("icqmood23");

// Keeps the first argument of Reply at 2, so the seeds that use it differ only in subtype and
// data. The two offline message seeds call Meta directly instead.
Bytes MetaReply(uint16_t subtype, const Bytes& data) {
  return Reply(2, subtype, data);
}

// Every SNAC body the main dispatcher reads, by family and subtype.
struct TSnacSeed {
  // family and subtype serve twice: main puts them in the SNAC header for the dispatch target, and
  // picks by them the bodies that go bare to the reader targets.
  uint16_t family;
  uint16_t subtype;
  // The body alone, without SNAC or FLAP header; an empty one is valid, as in the last entry of
  // the list.
  Bytes body;
};

// Builds the list anew at each call; main calls it once for the dispatch seeds and twice for the
// reader seeds. Several literals are split right after \xFE on purpose: a hex escape takes in
// every hex digit that follows, so "\xFEaddress" would read on through "add" and not fit a char.
// "d\xFEu" needs no split, since u is no hex digit. A new entry reaches the dispatch target by
// itself, and a reader target only if its family and subtype match one of the filters in main.
std::vector<TSnacSeed> MainSnacs() {
  // Held in a variable because the SNAC(01,05) seed writes its length in one byte before the text,
  // here 14. An address over 255 characters would not fit that byte.
  const std::string address = "127.0.0.1:5192";
  return {
      {0x04, 0x07, Channel1(Channel1Text(Text("hello")))},
      {0x04, 0x07,
       Channel1(Channel1Text(Bytes{0x04, 0x1F, 0x04, 0x40}, 2) +
                Channel1Text(Text("{\\rtf1 plain\\par}")))},
      {0x04, 0x07, Channel2(Extension(0x01, 0x00, ZTextLE("\xD0\x9F\xD1\x80\xD0\xB8")))},
      {0x04, 0x07, Channel2(Extension(0xE8, 0x03, ZTextLE("")), {0, true, true, true})},
      {0x04, 0x07,
       Channel2(Extension(0x04, 0x00,
                          ZTextLE("site\xFE"
                                  "address")))},
      {0x04, 0x07,
       Channel2(
           Extension(0x03, 0x00, ZTextLE("a file") + BE(0, 4) + ZTextLE("f.txt") + LE(99, 4)))},
      {0x04, 0x07,
       Channel2(Plugin("Send File", Bytes(19, 0) + DWordTextLE("take it") + LE(0, 2) + LE(0, 2) +
                                        BE(5, 2) + Text("f.txt") + LE(1000, 4)))},
      {0x04, 0x07, Channel2(Plugin("Request For Contacts", Bytes(19, 0) + DWordTextLE("why")))},
      {0x04, 0x07,
       Channel2(Plugin("Contacts", BE(0, 4) + DWordTextLE("2\xFE"
                                                          "111\xFE"
                                                          "one\xFE"
                                                          "222\xFE"
                                                          "two\xFE")))},
      {0x04, 0x07,
       Channel2(Plugin("Web Page Address (URL)", Bytes(19, 0) + DWordTextLE("d\xFEu")))},
      {0x04, 0x07, Channel4(Bytes{0x05} + Bytes(40, 0), 0x0001, "system")},
      {0x04, 0x07,
       Channel4(Tlv5(), 0x0004,
                "site\xFE"
                "address")},
      {0x04, 0x07,
       Channel4(BE(0x0002, 2) + BE(2, 2) + BE(0, 2) + Tlv5(), 0x000D,
                "N\xFE\xFE\xFE"
                "e\xFE"
                "IP: 1.2.3.4\r\nm")},
      {0x04, 0x07,
       Channel4(Tlv5(), 0x001A, "",
                Bytes(20, 0) + DWordTextLE("ICQSMS") + Bytes(7, 0) + DWordTextLE(kSmsXml))},
      {0x04, 0x0C, BE(0, 4) + BE(0x00123456, 4) + BE(1, 2) + UinText(kSender)},
      {0x04, 0x0B,
       BE(0, 4) + BE(0x1234, 2) + BE(0, 4) + UinText(kSender) + BE(3, 2) + Bytes(45, 0) +
           Bytes{0x01, 0x00, 0x04} + Bytes(3, 0) + ZTextLE("busy")},
      {0x04, 0x0B,
       BE(0, 4) + BE(0x1234, 2) + BE(0, 4) + UinText(kSender) + BE(3, 2) + Bytes(45, 0) +
           Bytes{0xE8, 0x03, 0x00} + Bytes(3, 0) + ZTextLE("away")},
      {0x04, 0x01, BE(0x0004, 2)},
      {0x04, 0x14, kCookie + BE(1, 2) + UinText(kSender) + BE(2, 2)},
      {0x03, 0x0B,
       Online({Tlv(0x0001, BE(0x50, 2)), Tlv(0x000C, DcInfo(4)), Tlv(0x000A, Bytes{81, 2, 3, 4}),
               Tlv(0x0006, BE(0x10000011, 4)), Tlv(0x0003, BE(1236434700, 4)),
               Tlv(0x0004, BE(5, 2)), Tlv(0x000D, Bytes(32, 0x09)),
               Tlv(0x001D, kAvatarItem + kNoteItem + kMoodItem + kIcqMoodItem)})},
      {0x03, 0x0C, UinText("5555")},
      {0x13, 0x06,
       ServerList({Item("Friends", 1, 0, 0x0001),
                   Item("5555", 1, 7, 0x0000, Tlv(0x0131, "Nick") + Tlv(0x0066, "")),
                   Item("1", 0, 9, 0x0014, Tlv(0x00D5, Bytes(18, 1))),
                   Item("", 0, 3, 0x000E, Tlv(0x013A, "info"))})},
      {0x13, 0x0E, BE(0, 2) + Tlv(0x0001, BE(0, 2)) + BE(0x000E, 2)},
      {0x13, 0x19, Bytes(8, 0) + UinText("5555") + BE(6, 2) + Text("please")},
      {0x13, 0x1B,
       BE(0, 2) + Tlv(0x0001, BE(0, 2)) + UinText("5555") + Bytes{1} + BE(2, 2) + Text("ok")},
      {0x13, 0x1C, BE(0, 2) + Tlv(0x0001, Bytes{}) + UinText("5555")},
      {0x15, 0x03,
       Meta(0x0041, LE(2, 2) + LE(98765, 4) + LE(2009, 2) + Bytes{3, 7, 14, 5} + LE(0x0001, 2) +
                        ZTextLE("while you slept"))},
      {0x15, 0x03, Meta(0x0042, LE(2, 2) + Bytes{0})},
      {0x15, 0x03,
       MetaReply(0x00C8, Bytes{0x0A} +
                             Z({"nick", "first", "last", "e@x", "city", "st", "1", "2", "str", "3",
                                "zip"}) +
                             LE(7, 2) + Bytes{0xFD, 1})},
      {0x15, 0x03,
       MetaReply(0x00D2, Bytes{0x0A} + Z({"c", "s", "p", "f", "a", "z"}) + LE(7, 2) +
                             Z({"co", "dep", "pos"}) + LE(3, 2) + Z({"http://x"}))},
      {0x15, 0x03,
       MetaReply(0x00DC, Bytes{0x0A} + LE(30, 2) + Bytes{2} + Z({"page"}) + LE(1990, 2) +
                             Bytes{5, 6, 1, 2, 3})},
      {0x15, 0x03, MetaReply(0x00E6, Bytes{0x0A} + Z({"about me"}))},
      {0x15, 0x03, MetaReply(0x00EB, Bytes{0x0A, 2, 0} + Z({"a@x"}) + Bytes{1} + Z({"b@x"}))},
      {0x15, 0x03, MetaReply(0x00F0, Bytes{0x0A, 1} + LE(100, 2) + Z({"art"}))},
      {0x15, 0x03,
       MetaReply(0x00FA, Bytes{0x0A, 1} + LE(300, 2) + Z({"school"}) + Bytes{1} + LE(200, 2) +
                             Z({"club"}))},
      {0x15, 0x03, MetaReply(0x0104, Bytes{0x0A} + Z({"n", "f", "l", "e"}) + Bytes{0})},
      {0x15, 0x03,
       MetaReply(0x01AE, Bytes{0x0A} + LE(30, 2) + LE(5555, 4) + Z({"n", "f", "l", "e"}) +
                             Bytes{0} + LE(1, 2) + Bytes{1, 20})},
      {0x15, 0x03, MetaReply(0x0366, Bytes{0x0A} + LE(5555, 4))},
      {0x15, 0x03,
       MetaReply(0x0096, Bytes{0x0A} + Bytes(12, 0) + BE(60, 2) +
                             Text("<source>ICQ</source><network>N</network><message_id>1"
                                  "</message_id><deliverable>Yes</deliverable>"))},
      {0x15, 0x03, MetaReply(0x00AA, Bytes{0x0A})},
      {0x15, 0x03, MetaReply(0x00B4, Bytes{0x0A})},
      {0x15, 0x03, MetaReply(0x0C3F, Bytes{0x0A})},
      {0x01, 0x05,
       Bytes(17, 0) + Bytes{static_cast<uint8_t>(address.size())} + Text(address) +
           Tlv(0x0006, "SVC-COOKIE")},
      {0x01, 0x21, Bytes(10, 0) + Bytes{1, 16} + Bytes(16, 0xAB)},
      {0x17, 0x05, BE(1, 2) + Bytes(44, 0) + LE(424242, 4)},
      {0x17, 0x01, {}},
  };
}

// Numbers the files from 0 at each call, so all seeds of a target must come in one call: a second
// call for the same target would overwrite the first files. A run with fewer seeds than the last
// leaves the higher numbers in place.
void Write(const std::filesystem::path& folder, const std::string& target,
           const std::vector<Bytes>& seeds) {
  const std::filesystem::path dir = folder / target;
  // Makes the missing parent folders as well and accepts a folder that is already there, so the
  // tool can run again on the same path.
  std::filesystem::create_directories(dir);
  int n = 0;
  for (const Bytes& seed : seeds) {
    // Binary mode keeps a 0x0A byte in a seed from being turned into a line ending on platforms
    // that translate text. An existing file is truncated.
    std::ofstream out(dir / std::to_string(n++), std::ios::binary);
    // The stream takes char, the seeds are uint8_t; the cast changes the pointer type and not the
    // bytes.
    out.write(reinterpret_cast<const char*>(seed.data()),
              static_cast<std::streamsize>(seed.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument is taken; otherwise nothing is written and the exit code is 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: seed_corpus <folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  using namespace fuzz_inputs;

  // The main connection online: each SNAC alone, with plain settings and with the bot's
  // answers and a direct connection manager; and one stream of several.
  std::vector<Bytes> dispatch;
  // One settings byte, 0x40 | 0x02 = 0x42, stands at the head of the whole stream. The SNACs added
  // below come without one, since the target reads settings from the first byte only.
  Bytes stream{kBotReplies | kPlaintext};
  for (const TSnacSeed& s : MainSnacs()) {
    // Settings 0 leaves every optional path closed, so this seed shows what the SNAC does by
    // itself.
    dispatch.push_back(Bytes{0} + Snac(s.family, s.subtype, s.body));
    // The same SNAC with 0x40 | 0x80 | 0x02 = 0xC2. The value still fits a byte, which the braces
    // demand of a constant.
    dispatch.push_back(Bytes{kBotReplies | kDirect | kPlaintext} +
                       Snac(s.family, s.subtype, s.body));
    // Only family 0x04 joins the stream, in list order, so one input carries many messages through
    // a single session.
    if (s.family == 0x04) stream = stream + Snac(s.family, s.subtype, s.body);
  }
  // Must follow the loop: push_back copies the stream as it is at that moment.
  dispatch.push_back(stream);
  // A paused session holds the bot's answer until the server resumes it.
  dispatch.push_back(Bytes{kBotReplies} + Snac(0x01, 0x0B) +
                     Snac(0x04, 0x07, Channel1(Channel1Text(Text("held")))) + Snac(0x01, 0x0D));
  // A frame on channel 4 in place of a SNAC, here with TLV 0x0009 set to 1; the next seed has 2
  // and the bot's answers switched on.
  dispatch.push_back(Bytes{0} + Flap(4, Tlv(0x0009, BE(1, 2))));
  dispatch.push_back(Bytes{kBotReplies} + Flap(4, Tlv(0x0009, BE(2, 2))));
  // The frame on channel 5 has no body at all, and the SNAC after it makes the input go on past
  // that empty frame.
  dispatch.push_back(Bytes{0} + Flap(5, Bytes{}) + Snac(0x01, 0x13));
  Write(folder, "client_dispatch_fuzz", dispatch);

  // The service connection after its redirect: hello, setup, avatar answers.
  const Bytes avatar = Bytes{0x89} + Text("PNG") + Bytes(28, 0x11);
  // The avatar is 1 + 3 + 28 = 32 bytes, and its length field is taken from avatar.size(), so the
  // two stay in step when the picture changes. kAvatars is set only for the SNAC(10,03) seed.
  std::vector<Bytes> service = {
      Bytes{0} + Flap(1, BE(1, 4) + Tlv(0x0006, Bytes(4, 0))) + Snac(0x01, 0x03) +
          Snac(0x01, 0x18) + Snac(0x01, 0x07),
      Bytes{0} + Snac(0x10, 0x07,
                      UinText("654321") + BE(1, 2) + Bytes{0x01} + Bytes{2, 0xAB, 0xCD} + BE(0, 4) +
                          Bytes{3, 1, 2, 3} + BE(static_cast<uint32_t>(avatar.size()), 2) + avatar),
      Bytes{kAvatars} + Snac(0x10, 0x03, BE(0, 4) + Bytes{16} + Bytes(16, 0x5A)),
      Bytes{0} + Snac(0x10, 0x01, BE(0x000E, 2)),
      Bytes{0} + Flap(4, Bytes{}),
  };
  Write(folder, "client_service_fuzz", service);

  // From Login: the plain and the MD5 sign-on, a refused one, a reply without a port.
  const Bytes good_reply =
      Flap(4, Tlv(0x0001, "123456") + Tlv(0x0005, "127.0.0.1:5191") + Tlv(0x0006, "COOKIE-1234"));
  // What the main server sends after the login server's reply: its own hello first, then the SNACs
  // in this order. The SNACs have no body, so they lead the client through the steps without data
  // to read.
  Bytes setup = Flap(1, BE(1, 4));
  for (uint16_t sub : {0x03, 0x18, 0x13, 0x07}) setup = setup + Snac(0x01, sub);
  setup = setup + Snac(0x09, 0x03);
  // The same frame that opens setup, kept apart because each login seed needs one from the login
  // server before its answer.
  const Bytes hello = Flap(1, BE(1, 4));
  // Each seed runs in the order of the exchange: settings, the login server's hello, its answer,
  // then the main connection. The second sets 0x10 | 0x20 | 0x08 | 0x04 = 0x3C to open the list,
  // avatar and typing paths. The MD5 seed gets a key and then an address with no port, "host:0"
  // names port 0, and the last seed skips SNAC(01,13) and ends with a channel-4 frame after the
  // setup.
  std::vector<Bytes> login = {
      Bytes{0} + hello + good_reply + setup,
      Bytes{kContacts | kInvisible | kAvatars | kTyping} + hello + good_reply + setup,
      Bytes{kSecureLogin} + hello + Snac(0x17, 0x07, BE(4, 2) + Text("KEY1")) +
          Snac(0x17, 0x03,
               Tlv(0x0001, "123456") + Tlv(0x0005, "127.0.0.1") + Tlv(0x0006, "COOKIE-1234")) +
          setup,
      Bytes{0} + hello +
          Flap(4, Tlv(0x0001, "123456") + Tlv(0x0004, "http://why") + Tlv(0x0008, BE(0x0005, 2))),
      Bytes{0} + hello + Flap(4, Tlv(0x0001, "123456") + Tlv(0x0005, "host:0") + Tlv(0x0006, "C")),
      Bytes{0} + hello + good_reply + hello + Snac(0x01, 0x03) + Snac(0x01, 0x18) +
          Snac(0x01, 0x07) + Snac(0x09, 0x03) + Flap(4, Tlv(0x0009, BE(1, 2))),
  };
  Write(folder, "client_login_fuzz", login);

  // Peer packets, unscrambled (the target scrambles them) and one as a peer sends it.
  std::vector<Bytes> direct = {
      PlainPeerPacket(0x07EE, 0x0001, 0xFFFE, LE(0, 4) + ZTextLE("hello")),
      PlainPeerPacket(0x07EE, 0x03E8, 0xFFFD, LE(0, 4) + ZTextLE("")),
      PlainPeerPacket(0x07EE, 0x001A, 0xFFFC,
                      Bytes(27, 0) + DWordTextLE("Contacts") + Bytes(19, 0) +
                          DWordTextLE("1\xFE"
                                      "111\xFE"
                                      "one\xFE")),
      PlainPeerPacket(0x07EE, 0x001A, 0xFFFB,
                      Bytes(27, 0) + DWordTextLE("Web Page Address (URL)") + Bytes(19, 0) +
                          DWordTextLE("d\xFEu")),
      PlainPeerPacket(
          0x07EE, 0x001A, 0xFFFA,
          Bytes(27, 0) + DWordTextLE("Request For Contacts") + Bytes(19, 0) + DWordTextLE("why")),
      PlainPeerPacket(0x07EE, 0x001A, 0xFFF9,
                      Bytes(27, 0) + DWordTextLE("File") + Bytes(19, 0) + DWordTextLE("take") +
                          LE(0, 4) + ZTextLE("f.txt") + LE(10, 4)),
      PlainPeerPacket(0x07DA, 0x001A, 0xFFF8,
                      Bytes(33, 0) + Text("Fi") + Bytes(21, 0) + DWordTextLE("x") + BE(4000, 2)),
      PlainPeerPacket(0x07D0, 0x0001, 0xFFF7, {}),
      PlainPeerPacket(0x07D1, 0x0001, 0xFFF6, {}),
  };
  // Runs before the raw packet is added, so that only the plain packets get the kScramble bit and
  // the raw one is not scrambled a second time.
  for (Bytes& p : direct) p = Bytes{kScramble} + p;
  Bytes raw = PlainPeerPacket(0x07EE, 0x0001, 0xFFF5, LE(0, 4) + ZTextLE("as sent"));
  // Scrambles in place, so the size stays the same and the settings byte must be put in front only
  // afterwards.
  PeerScramble(raw.data(), raw.size(), 8, {1234, 4321});
  // Settings 0 has kScramble clear, so the target takes these bytes as they are.
  direct.push_back(Bytes{0} + raw);
  Write(folder, "direct_message_fuzz", direct);

  // Peers of the direct connection manager: the whole handshake and a message, refused
  // inits, a peer that connects twice, an over-long packet, a quiet session swept.
  {
    namespace ds = direct_session;
    // Writes a kBytes step, its count and the payload. The count is one byte, so a payload must
    // stay within 255 bytes; a longer one would be cut short in the count and its rest read as
    // further steps. On connection 1 the step byte is 1 | (1 << 3) = 9.
    auto bytes = [](uint8_t connection, const Bytes& b) {
      return Bytes{ds::Step(ds::kBytes, connection), static_cast<uint8_t>(b.size())} + b;
    };
    // The packet goes from peer to manager, so dest_uin is the manager's own UIN and sender_uin
    // the announced peer. Only the cookie varies: kCookie matches the announcement, kCookie + 1
    // gives the refused init.
    auto init = [](uint32_t cookie) {
      TPeerInitFields f;
      f.dest_uin = ds::kOwnUIN;
      f.sender_uin = ds::kPeerUIN;
      f.port = f.port2 = 6000;
      f.cookie = cookie;
      return PeerInitPacket(f);
    };
    Bytes message = PlainPeerPacket(0x07EE, 0x0001, 0xFFFE, LE(0, 4) + ZTextLE("hello"));
    // Scrambling comes before the length is put in front, because the length word travels in the
    // clear.
    PeerScramble(message.data(), message.size(), 8, {1234, 4321});
    // The size is read before the prefix is joined on, so the length counts the packet and not
    // itself.
    message = LE(static_cast<uint32_t>(message.size()), 2) + message;
    const Bytes accept{ds::Step(ds::kAccept)};
    // The accept comes first, since the other steps need connection 0 to exist; then the peer's
    // three packets in the order of the handshake.
    const Bytes handshake = accept + bytes(0, init(ds::kCookie)) + bytes(0, PeerInitAck()) +
                            bytes(0, PeerInit2());
    // The second accept makes connection 1, so its steps carry a 1 in the high bits: kLost becomes
    // 2 | 8 = 10. The over-long packet is only its length, 8193, with no body behind it. In the
    // last seed kTime 80 passes 80 * 4096 = 327680 ms before the sweep, and its steps read 3 80, 5
    // 0, 7, 4 4, 6: kBreak and kRemove take no argument byte, and one added there would be read as
    // a step.
    Write(folder, "direct_session_fuzz",
          {handshake + bytes(0, message) + Bytes{ds::Step(ds::kSend), 40},
           accept + bytes(0, init(ds::kCookie + 1)),
           handshake + accept + bytes(1, init(ds::kCookie)) + Bytes{ds::Step(ds::kLost, 1)},
           handshake + bytes(0, LE(8193, 2)),
           handshake + Bytes{ds::Step(ds::kTime), 80, ds::Step(ds::kAnnounce), 0,
                             ds::Step(ds::kBreak), ds::Step(ds::kSend), 4,
                             ds::Step(ds::kRemove)}});
  }

  // The client online with its own manager: the peer announced, connecting and sending
  // messages, over its packet meter and its queue bound, quiet and swept, gone; the client
  // called back from the direct events; unbound connections that time out, or that are
  // still there when the client goes.
  {
    namespace cr = client_reentry;
    using cr::Direct;
    // Settings 0, then one two-byte step. The argument must be odd: 1 brings the whole login as a
    // server answers it, while 0 would only start it.
    const Bytes online{0, cr::kLogin, 1};
    // Announced, connected from the announced address, the whole handshake.
    const Bytes handshake{Direct(cr::kAnnounce), 0, Direct(cr::kConnect), 1,
                          Direct(cr::kPeerHello), 0x10};
    // Argument 2 gives 2 % 24 + 1 = 3 messages in one chunk.
    const Bytes messages{Direct(cr::kPeerMessages), 2};
    // 0x0F sets the four bits for calls from a message, 0xF0 the four for calls from a limit, 0x50
    // log off and send from a limit. These steps come before the handshake so the handlers are
    // ready when the packets arrive. By N % 24 + 1, 23 gives 24 packets and 0x80 + 23 = 151 gives
    // 8. kPeerStalls 80 leaves 80 * 1024 = 81920 bytes waiting, and kTime 60 passes 60 * 250 =
    // 15000 ms over five connections that never said hello. The count 4 after kPeerBytes must
    // match the four bytes behind it.
    Write(folder, "client_reentry_fuzz",
          {online + handshake + messages + Bytes{Direct(cr::kSendPeer), 0, Direct(cr::kGone), 0},
           online + Bytes{Direct(cr::kDirectReentry), 0x0F} + handshake + messages,
           online + Bytes{Direct(cr::kDirectReentry), 0xF0} + handshake +
               Bytes{Direct(cr::kPeerMessages), 23, Direct(cr::kPeerMessages), 0x80 + 23},
           online + Bytes{Direct(cr::kDirectReentry), 0x50} + handshake +
               Bytes{Direct(cr::kPeerStalls), 80, Direct(cr::kPeerMessages), 0},
           online + Bytes{Direct(cr::kConnect), 0, Direct(cr::kConnect), 0, Direct(cr::kConnect), 0,
                          Direct(cr::kConnect), 0, Direct(cr::kConnect), 0, cr::kTime, 60},
           online + handshake + Bytes{Direct(cr::kLongTime), 80, Direct(cr::kSendPeer), 0},
           online + handshake +
               Bytes{Direct(cr::kPeerLost), 0, Direct(cr::kConnect), 1, Direct(cr::kPeerHello), 1,
                     Direct(cr::kConnect), 1, Direct(cr::kPeerBytes), 4, 0x02, 0x00, 0x02, 0x09},
           online + Bytes{cr::kReentry, 0x84, Direct(cr::kAnnounce), 0x80} + handshake + messages +
               Bytes{cr::kLogin, 1, Direct(cr::kPick), 0, Direct(cr::kPeerMessages), 0},
           online + Bytes{Direct(cr::kConnect), 0}});
  }

  // The readers: the SNAC bodies above, by the reader that takes them.
  std::vector<Bytes> presence, messages, contacts;
  // The reader targets get the body without FLAP or SNAC header, as they call the reader directly.
  for (const TSnacSeed& s : MainSnacs()) {
    if (s.family == 0x03 && s.subtype == 0x0B) presence.push_back(s.body);
    // The messages target picks its reader by the first byte modulo 3, so 0 leads to SNAC(04,07).
    // The presence and contacts targets have no such byte.
    if (s.family == 0x04 && s.subtype == 0x07) messages.push_back(Bytes{0} + s.body);
    if (s.family == 0x13 && s.subtype == 0x06) contacts.push_back(s.body);
  }
  // Repeats TLV 0x000A with other bytes, which the notification in MainSnacs does not do.
  presence.push_back(Online({Tlv(0x000C, DcInfo(2)), Tlv(0x000A, Bytes{1, 2, 3, 4}),
                             Tlv(0x000A, Bytes{5, 6, 7, 8}), Tlv(0x001D, kIcqMoodItem)}));
  // Byte 1 picks the offline message reader, and the body starts at the message itself without the
  // meta reply around it.
  messages.push_back(Bytes{1} + LE(2, 2) + LE(98765, 4) + LE(2009, 2) + Bytes{3, 7, 14, 5} +
                     LE(0x0004, 2) + ZTextLE("d\xFEu"));
  std::vector<Bytes> meta;
  for (const TSnacSeed& s : MainSnacs()) {
    if (s.family == 0x15 && s.subtype == 0x03) meta.push_back(s.body);
  }
  Write(folder, "readers_meta_fuzz", meta);
  // Reuses the direct message seeds for the peer packet reader.
  for (const Bytes& p : direct) {
    // Only the plain packets qualify; the one already scrambled starts with 0 and is left out, as
    // this target does no unscrambling.
    if (p[0] & kScramble) {
      const Bytes packet(p.begin() + 1, p.end());
      // The settings byte is gone and byte 2 picks the peer reader. The length goes back in front,
      // because that reader takes a packet from its length word on.
      messages.push_back(Bytes{2} + LE(static_cast<uint32_t>(packet.size()), 2) + packet);
    }
  }
  Write(folder, "readers_presence_fuzz", presence);
  // Written only now, as its seeds come from three places: the SNAC bodies, the offline message
  // and the peer packets.
  Write(folder, "readers_messages_fuzz", messages);
  Write(folder, "readers_contacts_fuzz", contacts);
  // Rate information with and without the state fields, and a rate change.
  const Bytes rate_class = BE(1, 2) + BE(80, 4) + BE(2500, 4) + BE(2000, 4) + BE(1500, 4) +
                           BE(800, 4) + BE(3000, 4) + BE(6000, 4);
  // Class 1 with two SNACs, each one number with the family in the upper half: 0x00040006 is
  // SNAC(04,06).
  const Bytes group = BE(1, 2) + BE(2, 2) + BE(0x00040006, 4) + BE(0x00010006, 4);
  // The target hands each input to both readers, so no byte picks one. The second seed has five
  // state bytes after each class and a group for class 2 with no SNACs. The last is a code and one
  // class, 2 + 30 = 32 bytes, the least a rate change can have.
  Write(folder, "rate_info_fuzz",
        {BE(1, 2) + rate_class + group,
         BE(2, 2) + rate_class + BE(0, 4) + Bytes{0} + BE(2, 2) + BE(90, 4) + Bytes(24, 0x11) +
             BE(7, 4) + Bytes{1} + group + BE(2, 2) + BE(0, 2),
         BE(2, 2) + rate_class});
  // Gateway responses: a hello reply, frames in data packets, a close packet, each as an HTTP
  // response, in one chunk and in small ones, and one body on its own.
  auto gateway_packet = [](uint16_t type, const Bytes& payload) {
    // The length counts what follows it: 2 + 2 + 4 + 4 = 12 bytes of header and the payload. The
    // close packet, with no payload, has 12.
    return BE(static_cast<uint32_t>(payload.size() + 12), 2) + BE(0x0443, 2) + BE(type, 2) +
           BE(0, 4) + BE(1, 4) + payload;
  };
  const Bytes hello_reply = BE(0x0443, 2) + BE(2, 2) + Bytes(6, 0) + BE(1, 4) + BE(2, 4) +
                            BE(3, 4) + BE(0x0A0B0C0D, 4) + BE(9, 2) + Text("127.0.0.1") +
                            LE(8081, 2);
  // The login traffic from above in two data packets, so one body holds several packets and the
  // first of them several frames.
  const Bytes frames = gateway_packet(5, hello + good_reply) + gateway_packet(5, setup);
  auto response = [](const Bytes& body) {
    // Content-Length is taken from the body, so it fits for any body, 0 for an empty one.
    return Text("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n") +
           body;
  };
  // The byte in front belongs to the target and not to the response: 0 goes with one chunk, 7 with
  // small chunks, 0x80 with the body on its own, which is why that seed has no HTTP header.
  Write(folder, "gateway_body_fuzz",
        {Bytes{0} + response(BE(static_cast<uint32_t>(hello_reply.size()), 2) + hello_reply),
         Bytes{0} + response(frames), Bytes{7} + response(frames + gateway_packet(7, {})),
         Bytes{0} + response({}), Bytes{0x80} + frames});
  // Bare TLVs without the channel-4 frame or a settings byte, as this target passes its whole
  // input to the reader: one reply that admits the client and one that refuses it with an error
  // code.
  Write(folder, "readers_login_fuzz",
        {Tlv(0x0001, "123456") + Tlv(0x0005, "127.0.0.1:5191") + Tlv(0x0006, "COOKIE-1234"),
         Tlv(0x0001, "123456") + Tlv(0x0004, "http://why") + Tlv(0x0008, BE(0x0018, 2))});
  return 0;
}
