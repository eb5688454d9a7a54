// The golden frames of every outgoing packet: builder, arguments and the expected bytes,
// written by hand from the packet layouts. Shared by builders_test.cpp and the tool that
// hands the server frames to Wireshark's dissector for a second opinion.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "icq/works/builders.h"
#include "icq/works/identity.h"

namespace golden {

// Bytes from hex text; anything but hex digits is ignored.
inline std::vector<uint8_t> Hex(const std::string& text) {
  // Digits are paired in the order they appear and whatever separates them is skipped, so the
  // tables can group bytes by field with one or two spaces, and "2 A" reads the same as "2A".
  std::vector<uint8_t> out;
  // Holds the first digit of a pair, or -1 when none is waiting. Zero could not serve as the
  // marker because it is a valid digit.
  int high = -1;
  for (char c : text) {
    // The cast matters where char is signed: passing a negative value to the ctype functions is
    // undefined.
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    // Upper and lower case give the same value: 'a' and 'A' both become 10.
    const int v =
        std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10);
    if (high < 0) {
      high = v;
    } else {
      // For "2A" this is 2 << 4 | 10 = 0x2A. The shift binds tighter than the bitwise or, so no
      // parentheses are needed.
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      // Back to waiting for a first digit. Without it the next digit would be joined to the old
      // one again.
      high = -1;
    }
  }
  // A single digit left over at the end is dropped silently, so a golden string with an odd number
  // of digits comes out one byte short rather than reporting an error.
  return out;
}

// Copies the first Len bytes, so the result stays valid after the packet buffer is reused or gone,
// and unused buffer space never enters a comparison.
inline std::vector<uint8_t> Frame(const TPacketBuffer& pkt) {
  return {pkt.Data, pkt.Data + pkt.Len};
}

// One frame: built from sequence `seq` (server frames advance it by one), expected bytes.
struct Row {
  const char* name;
  // The value handed to the builder, visible in bytes 2 and 3 of a server frame with the high byte
  // first: 0x1234 gives 12 34. Rows starting at 0xFFFF cover the last value before the 16-bit
  // counter wraps. Peer packets do not use it and have 0.
  uint16_t seq;
  // A plain function pointer, so the lambdas in the table cannot capture anything. Arguments a row
  // needs are constants or locals inside its own lambda.
  void (*build)(TPacketBuffer& pkt, uint16_t& seq);
  // The entire packet, headers and length fields included. In a server frame, bytes 4 and 5 count
  // what follows the 6-byte FLAP header, so changing a body means changing that length and the
  // length of any TLV around it.
  const char* hex;
  bool server;  // a FLAP frame of the server connection (false: a peer packet)
};

// The UIN 123456789 as text, and as the decimal text's bytes.
inline constexpr uint32_t kUin = 123456789;
// Digits only, without a length, because packets prefix it differently: 00 09 inside a TLV, a
// single 09 in the contact and message packets. It is a macro so that it can join the neighbouring
// string literals.
#define GOLDEN_UIN9 "31 32 33 34 35 36 37 38 39 "
// The login packet's client identification TLVs.
#define GOLDEN_IDENT                                                            \
  "00 03 00 0A 49 43 51 20 43 6C 69 65 6E 74 "                                  \
  "00 16 00 02 01 0A  00 17 00 02 00 06  00 18 00 02 00 05  00 19 00 02 00 00 " \
  "00 1A 00 02 00 68  00 14 00 04 00 00 07 53 "                                 \
  "00 0F 00 02 65 6E  00 0E 00 02 75 73  00 0F 00 02 65 6E  00 0E 00 02 75 73 "
// The eight capability identifiers both blocks begin with, and the one both end with.
#define GOLDEN_CAPS8                                 \
  "09 46 13 4D 4C 7F 11 D1 82 22 44 45 53 54 00 00 " \
  "09 46 00 00 4C 7F 11 D1 82 22 44 45 53 54 00 00 " \
  "09 46 13 49 4C 7F 11 D1 82 22 44 45 53 54 00 00 " \
  "09 46 13 43 4C 7F 11 D1 82 22 44 45 53 54 00 00 " \
  "09 46 13 44 4C 7F 11 D1 82 22 44 45 53 54 00 00 " \
  "09 46 13 4E 4C 7F 11 D1 82 22 44 45 53 54 00 00 " \
  "09 46 13 4C 4C 7F 11 D1 82 22 44 45 53 54 00 00 " \
  "56 3F C8 09 0B 6F 41 BD 9F 79 42 26 09 DF A2 F3 "
// Kept apart from the first eight because the identity block places two more identifiers in
// between. Without those two the block is 9 * 16 = 144 bytes, the 00 90 in the capabilities rows.
#define GOLDEN_CAPS_LAST "1A 09 3C 6C D7 FD 4E C5 9D 51 A6 47 4E 34 F5 A0 "
// The two identifiers found only in the client identity's block. They bring it to 11 * 16 = 176
// bytes, and a 16-byte extended status makes that 192, the 00 C0 of the identity row.
#define GOLDEN_CAPS_QIP                              \
  "56 3F C8 09 0B 6F 41 51 49 50 20 32 30 30 35 61 " \
  "D3 D4 53 19 8B 32 40 3B AC C7 D1 A9 E2 B5 81 3E "
// Extension data kept from an incoming channel-2 message: length 27, bytes 02..2C, then the
// message type and flags given.
#define GOLDEN_ECHO(type_flags)                                                       \
  "1B 00 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A " \
  "1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27 28 29 2A 2B 2C " type_flags " "

// Eight cookie bytes followed by channel 2, high byte first. An acknowledgement has to return
// these ten bytes unchanged right after its SNAC header, as both ack rows show.
inline const uint8_t kCookieAndChannel[10] = {1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0x02};
// The input counterpart of GOLDEN_ECHO: 2 + 43 + 2 = 47 bytes. The two must stay in step, since
// this one is handed to the builder and the macro is what the frame is expected to contain.
inline std::vector<uint8_t> Echo(uint8_t type, uint8_t flags) {
  std::vector<uint8_t> e{0x1B, 0x00};
  // Rising values make a shifted or skipped byte show up in the comparison, which a constant
  // filler would hide.
  for (uint8_t b = 0x02; b <= 0x2C; ++b) e.push_back(b);
  e.push_back(type);
  e.push_back(flags);
  return e;
}

// Built on the first call and kept for the rest of the program, so the returned reference stays
// valid. A server row reads as 2A, channel, sequence and length, then usually a 10-byte SNAC
// header: family, subtype, flags, request id. The request id is not uniform: some packets repeat
// the subtype there, others have 0, so it has to be checked packet by packet.
inline const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      // Sign-on.
      {"hello", 0x1234, [](TPacketBuffer& p, uint16_t& s) { MakeHelloPkt(p, s); },
       "2A 01 12 34 00 04  00 00 00 01", true},
      {"login, roasted password", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeLoginPkt(p, kUin, "secret", s, false); },
       "2A 01 12 34 00 67  00 00 00 01  00 01 00 09 " GOLDEN_UIN9
       "00 02 00 06 80 43 E2 B6 5C F2 " GOLDEN_IDENT,
       true},
      {"login, md5 digest", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) {
         // The explicit length 16 is needed because the digest starts with a zero byte, at which a
         // plain C string would end. The temporary vector lives until the end of this statement,
         // long enough for the bytes to be copied.
         const std::string digest(
             reinterpret_cast<const char*>(Hex("000102030405060708090A0B0C0D0E0F").data()), 16);
         // The last argument selects the digest form. The frame then goes out on channel 2 with a
         // SNAC header and TLV 0x0025, where the roasted password above uses channel 1 and TLV
         // 0x0002. Its length is 10 + 13 + 20 + 4 + 76 = 123, or 0x7B.
         MakeLoginPkt(p, kUin, digest, s, true);
       },
       "2A 02 12 34 00 7B  00 17 00 02 00 00 00 00 00 00  00 01 00 09 " GOLDEN_UIN9
       "00 25 00 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  00 4C 00 00 " GOLDEN_IDENT,
       true},
      {"md5 key request", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeMd5KeyRequestPkt(p, kUin, s); },
       "2A 02 12 34 00 1B  00 17 00 06 00 00 00 00 00 00  00 01 00 09 " GOLDEN_UIN9 "00 4B 00 00",
       true},
      {"cookie", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeCookiePkt(p, std::string("\x01\x00\xAB", 3), s); },
       "2A 01 12 34 00 0B  00 00 00 01  00 06 00 03 01 00 AB", true},
      {"goodbye at sequence 65535", 0xFFFF,
       [](TPacketBuffer& p, uint16_t& s) { MakeGoodbyePkt(p, s); }, "2A 04 FF FF 00 00", true},

      // Service setup.
      {"family versions", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeFamilyVersionsPkt(p, s); },
       "2A 02 12 34 00 36  00 01 00 17 00 00 00 00 00 17 "
       "00 22 00 01  00 01 00 04  00 13 00 04  00 02 00 01  00 03 00 01  00 15 00 01 "
       "00 04 00 01  00 06 00 01  00 09 00 01  00 0A 00 01  00 0B 00 01",
       true},
      {"service versions", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeServiceVersionsPkt(p, s); },
       "2A 02 12 34 00 12  00 01 00 17 00 00 00 00 00 17  00 01 00 04  00 10 00 01", true},
      {"rate request", 0x1234, [](TPacketBuffer& p, uint16_t& s) { MakeRateRequestPkt(p, s); },
       "2A 02 12 34 00 0A  00 01 00 06 00 00 00 00 00 06", true},
      {"rate ack", 0x1234, [](TPacketBuffer& p, uint16_t& s) { MakeRateAckPkt(p, s); },
       "2A 02 12 34 00 14  00 01 00 08 00 00 00 00 00 08  00 01 00 02 00 03 00 04 00 05", true},
      {"self info request", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeSelfInfoRequestPkt(p, s); },
       "2A 02 12 34 00 0A  00 01 00 0E 00 00 00 00 00 0E", true},
      {"server list rights request", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeSsiRightsRequestPkt(p, s); },
       "2A 02 12 34 00 10  00 13 00 02 00 00 00 00 00 02  00 0B 00 02 00 0F", true},
      {"location rights request", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeLocationRightsRequestPkt(p, s); },
       "2A 02 12 34 00 0A  00 02 00 02 00 00 00 00 00 00", true},
      {"buddy rights request", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeBuddyRightsRequestPkt(p, s); },
       "2A 02 12 34 00 10  00 03 00 02 00 00 00 00 00 00  00 05 00 02 00 03", true},
      {"message parameters request", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeIcbmParamsRequestPkt(p, s); },
       "2A 02 12 34 00 0A  00 04 00 04 00 00 00 00 00 00", true},
      {"privacy rights request", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakePrivacyRightsRequestPkt(p, s); },
       "2A 02 12 34 00 0A  00 09 00 02 00 00 00 00 00 00", true},
      {"message parameters, channel 1 with typing", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeIcbmParamsPkt(p, true, 1, s); },
       "2A 02 12 34 00 1A  00 04 00 02 00 00 00 00 00 00 "
       "00 01  00 00 00 0B  1F 40  03 E7  03 E7  00 00  00 00",
       true},
      {"message parameters, channel 2 with typing", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeIcbmParamsPkt(p, true, 2, s); },
       "2A 02 12 34 00 1A  00 04 00 02 00 00 00 00 00 00 "
       "00 02  00 00 00 03  1F 40  03 E7  03 E7  00 00  00 00",
       true},
      {"message parameters, channel 1 without typing", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeIcbmParamsPkt(p, false, 1, s); },
       "2A 02 12 34 00 1A  00 04 00 02 00 00 00 00 00 00 "
       "00 01  00 00 00 03  1F 40  03 E7  03 E7  00 00  00 00",
       true},
      {"client ready", 0x1234, [](TPacketBuffer& p, uint16_t& s) { MakeClientReadyPkt(p, s); },
       "2A 02 12 34 00 62  00 01 00 02 00 00 00 00 00 00 "
       "00 22 00 01 01 10 16 4F  00 01 00 04 01 10 16 4F  00 13 00 04 01 10 16 4F "
       "00 02 00 01 01 01 16 4F  00 03 00 01 01 10 16 4F  00 15 00 01 01 10 16 4F "
       "00 04 00 01 01 10 16 4F  00 06 00 01 01 10 16 4F  00 09 00 01 01 10 16 4F "
       "00 0A 00 01 01 10 16 4F  00 0B 00 01 01 10 16 4F",
       true},
      {"service request", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeServiceRequestPkt(p, s); },
       "2A 02 12 34 00 0C  00 01 00 04 00 00 00 00 00 00  00 10", true},
      {"server list activation", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeSsiActivatePkt(p, s); },
       "2A 02 12 34 00 0A  00 13 00 07 00 00 00 00 00 00", true},
      {"service ready", 0x1234, [](TPacketBuffer& p, uint16_t& s) { MakeServiceReadyPkt(p, s); },
       "2A 02 12 34 00 1A  00 01 00 02 00 00 00 00 00 00 "
       "00 01 00 04 00 10 08 E4  00 10 00 01 00 10 08 E4",
       true},

      // Presence.
      {"status, flags kept", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeStatusPkt(p, 0x10000111, s); },
       "2A 02 12 34 00 12  00 01 00 1E 00 00 00 00 00 00  00 06 00 04 10 00 01 11", true},
      {"status with direct-connection block, no proxy", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeStatusDcInfoPkt(p, 0x10000100, P_NONE, s); },
       "2A 02 12 34 00 47  00 01 00 1E 00 00 00 00 00 00  00 06 00 04 10 00 01 00 "
       "00 08 00 02 00 00  00 0C 00 25 "
       "00 00 00 00  00 00 00 00  04  00 0B  00 00 00 00  00 00 00 00  00 00 00 03 "
       "00 00 00 00  00 00 00 00  00 00 00 00  00 00 "
       "00 1F 00 02 00 00",
       true},
      {"status with direct-connection block announcing the listening side", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) {
         // Port 3001 is 0x0BB9 and fills four bytes, 00 00 0B B9. The third value appears
         // unchanged as A1 B2 C3 D4 after the version.
         const TDcAnnouncement a{0xC0000207, 3001, 0xA1B2C3D4};  // 192.0.2.7
         // The announcement fills fields that are zero in the row above and turns the version from
         // 0x0B into 0x08. No field is added, so the frame length stays 0x47.
         MakeStatusDcInfoPkt(p, 0x10000100, P_NONE, s, &a);
       },
       "2A 02 12 34 00 47  00 01 00 1E 00 00 00 00 00 00  00 06 00 04 10 00 01 00 "
       "00 08 00 02 00 00  00 0C 00 25 "
       "C0 00 02 07  00 00 0B B9  04  00 08  A1 B2 C3 D4  00 00 00 00  00 00 00 03 "
       "00 00 00 00  00 00 00 00  00 00 00 00  00 00 "
       "00 1F 00 02 00 00",
       true},
      {"status with direct-connection block, SOCKS5, client identity", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) {
         // The builder takes its stamps from global state, so the identity must be in place before
         // the call. It shows up as 08 00 06 00, followed by 14 and 15.
         ApplyClientIdentity(0x08000600);
         // The proxy type decides the byte after the address and port: 02 for SOCKS5 here, 01 for
         // HTTPS and 04 without a proxy in the neighbouring rows.
         MakeStatusDcInfoPkt(p, 0x00000000, P_SOCKS5, s);
         // The rows share one process. Left in place, the identity would put its stamps into the
         // next row's block, which expects zeros, and lengthen the capabilities of later rows.
         ResetClientIdentity();
       },
       "2A 02 12 34 00 47  00 01 00 1E 00 00 00 00 00 00  00 06 00 04 00 00 00 00 "
       "00 08 00 02 00 00  00 0C 00 25 "
       "00 00 00 00  00 00 00 00  02  00 0B  00 00 00 00  00 00 00 00  00 00 00 03 "
       "08 00 06 00  00 00 00 0E  00 00 00 0F  00 00 "
       "00 1F 00 02 00 00",
       true},
      {"status with direct-connection block, HTTPS proxy", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeStatusDcInfoPkt(p, 0x00000001, P_HTTPS, s); },
       "2A 02 12 34 00 47  00 01 00 1E 00 00 00 00 00 00  00 06 00 04 00 00 00 01 "
       "00 08 00 02 00 00  00 0C 00 25 "
       "00 00 00 00  00 00 00 00  01  00 0B  00 00 00 00  00 00 00 00  00 00 00 03 "
       "00 00 00 00  00 00 00 00  00 00 00 00  00 00 "
       "00 1F 00 02 00 00",
       true},
      {"idle", 0x1234, [](TPacketBuffer& p, uint16_t& s) { MakeIdlePkt(p, true, s); },
       "2A 02 12 34 00 0E  00 01 00 11 00 00 00 00 00 00  00 00 00 3C", true},
      {"not idle", 0x1234, [](TPacketBuffer& p, uint16_t& s) { MakeIdlePkt(p, false, s); },
       "2A 02 12 34 00 0E  00 01 00 11 00 00 00 00 00 00  00 00 00 00", true},

      {"capabilities, no extended status", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeCapabilitiesPkt(p, 0, s); },
       "2A 02 12 34 00 9E  00 02 00 04 00 00 00 00 00 00  00 05 00 90 " GOLDEN_CAPS8
           GOLDEN_CAPS_LAST,
       true},
      {"capabilities, extended status 35", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeCapabilitiesPkt(p, 35, s); },
       "2A 02 12 34 00 AE  00 02 00 04 00 00 00 00 00 00  00 05 00 A0 " GOLDEN_CAPS8
           GOLDEN_CAPS_LAST "00 72 D9 08 4A D1 43 DD 91 99 6F 02 69 66 02 6F",
       true},
      {"capabilities, extended status 36 adds nothing", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeCapabilitiesPkt(p, 36, s); },
       "2A 02 12 34 00 9E  00 02 00 04 00 00 00 00 00 00  00 05 00 90 " GOLDEN_CAPS8
           GOLDEN_CAPS_LAST,
       true},
      {"capabilities, client identity and extended status 7", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) {
         // Swaps the global capability block for the longer one before the packet is built.
         ApplyClientIdentity(0x08000600);
         // The extended status goes after the closing identifier, not between the others. The SNAC
         // is 10 + 4 + 192 = 206 bytes long, the 00 CE in the header.
         MakeCapabilitiesPkt(p, 7, s);
         // Restores the start block, so a row gives the same bytes whether the table is walked in
         // order or one row is built alone.
         ResetClientIdentity();
       },
       "2A 02 12 34 00 CE  00 02 00 04 00 00 00 00 00 00  00 05 00 C0 " GOLDEN_CAPS8 GOLDEN_CAPS_QIP
           GOLDEN_CAPS_LAST "F8 E8 D7 B2 82 C4 41 42 90 F8 10 C6 CE 0A 89 A6",
       true},
      {"mood and note", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeMoodNotePkt(p, 12, "hi", s); },
       "2A 02 12 34 00 25  00 01 00 1E 00 00 00 00 00 1E  00 1D 00 17 "
       "00 02 04 06  00 02 68 69  00 00  00 0E 00  09 69 63 71 6D 6F 6F 64 31 32",
       true},
      {"mood, empty note", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeMoodNotePkt(p, 0, "", s); },
       "2A 02 12 34 00 22  00 01 00 1E 00 00 00 00 00 1E  00 1D 00 14 "
       "00 02 04 04  00 00  00 00  00 0E 00  08 69 63 71 6D 6F 6F 64 30",
       true},
      {"mood, Cyrillic note goes out as UTF-8", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeMoodNotePkt(p, 255, "\xCF\xF0", s); },
       "2A 02 12 34 00 28  00 01 00 1E 00 00 00 00 00 1E  00 1D 00 1A "
       "00 02 04 08  00 04 D0 9F D1 80  00 00  00 0E 00  0A 69 63 71 6D 6F 6F 64 32 35 35",
       true},

      // Contacts.
      {"add buddy", 0x1234, [](TPacketBuffer& p, uint16_t& s) { MakeAddBuddyPkt(p, kUin, s); },
       "2A 02 12 34 00 14  00 03 00 04 00 00 00 00 00 00  09 " GOLDEN_UIN9, true},
      {"add buddies 123 and 4567", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) {
         // Numbers go out as decimal text, each behind a one-byte length and with no count in
         // front: 1 + 3 + 1 + 4 = 9 bytes, plus the 10 of the SNAC header gives 0x13. The
         // differing digit counts show that the length is worked out per entry.
         MakeAddBuddiesPkt(p, {123, 4567}, s);
       },
       "2A 02 12 34 00 13  00 03 00 04 00 00 00 00 00 00  03 31 32 33  04 34 35 36 37", true},
      {"visible list", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) {
         // Same entry layout as the buddy list, but starting from text. The empty list in the next
         // row is still sent, as a bare 10-byte SNAC header.
         MakeVisibleListPkt(p, {"111", "2222"}, s);
       },
       "2A 02 12 34 00 13  00 09 00 05 00 00 00 00 00 00  03 31 31 31  04 32 32 32 32", true},
      {"invisible list, empty", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeInvisibleListPkt(p, {}, s); },
       "2A 02 12 34 00 0A  00 09 00 07 00 00 00 00 00 00", true},
      {"auth reply, grant drops the reason", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeAuthReplyPkt(p, kUin, true, s, "no"); },
       "2A 02 12 34 00 19  00 13 00 1A 00 00 00 00 00 1A  09 " GOLDEN_UIN9 "01  00 00  00 00",
       true},
      {"auth reply, deny with reason", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeAuthReplyPkt(p, kUin, false, s, "no"); },
       "2A 02 12 34 00 1B  00 13 00 1A 00 00 00 00 00 1A  09 " GOLDEN_UIN9 "00  00 02 6E 6F  00 00",
       true},

      // Messages.
      {"message", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) { MakeMessagePkt(p, 0, 0x00123456, s, "Hi", kUin); },
       "2A 02 12 34 00 39  00 04 00 06 00 00 00 00 00 00  00 00 00 00 00 12 34 56  00 01 "
       "09 " GOLDEN_UIN9 "00 02 00 0F  05 01 00 01 01  01 01 00 06 00 00 00 00 48 69 "
       "00 03 00 00  00 06 00 00",
       true},
      {"message, empty text, sequence 65535", 0xFFFF,
       [](TPacketBuffer& p, uint16_t& s) { MakeMessagePkt(p, 0x01020304, 0xFFFFAA, s, "", 5); },
       "2A 02 FF FF 00 2F  00 04 00 06 00 00 00 00 00 00  01 02 03 04 00 FF FF AA  00 01 "
       "01 35 "
       "00 02 00 0D  05 01 00 01 01  01 01 00 04 00 00 00 00 "
       "00 03 00 00  00 06 00 00",
       true},
      {"message ack, plain message", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) {
         // Type 0x01 is acknowledged with an empty text, 01 00 00, and eight closing bytes. The
         // "away" passed here must not appear in the frame.
         MakeMessageAckPkt(p, s, kCookieAndChannel, "12345", Echo(0x01, 0x00).data(), "away");
       },
       "2A 02 12 34 00 5A  00 04 00 0B 00 00 00 00 00 00  01 02 03 04 05 06 07 08 00 02 "
       "05 31 32 33 34 35  00 03 " GOLDEN_ECHO(
           "01 00") "00 00 00 00  01 00 00  00 00 00 00  FF FF FF 00",
       true},
      {"message ack, away message request", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) {
         // With type 0xE8 the text is sent: its length is written low byte first and counts the
         // closing zero, so "away" gives 05 00. The eight closing bytes of the plain ack are
         // absent, which makes this frame 0x56 long instead of 0x5A.
         MakeMessageAckPkt(p, s, kCookieAndChannel, "12345", Echo(0xE8, 0x03).data(), "away");
       },
       "2A 02 12 34 00 56  00 04 00 0B 00 00 00 00 00 00  01 02 03 04 05 06 07 08 00 02 "
       "05 31 32 33 34 35  00 03 " GOLDEN_ECHO("E8 03") "00 00 00 00  05 00 61 77 61 79 00",
       true},

      // Meta requests.
      {"offline ack, meta sequence 2", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) {
         // The meta sequence ends the body low byte first, 02 00. It should not be confused with
         // the 00 01 00 02 in the SNAC header, which is the request id and is the same in the next
         // row, where the meta sequence is 65535.
         uint16_t meta = 2;
         MakeOfflineAckPkt(p, kUin, s, meta);
       },
       "2A 02 12 34 00 18  00 15 00 02 00 00 00 01 00 02 "
       "00 01 00 0A  08 00 15 CD 5B 07 3E 00 02 00",
       true},
      {"meta request with data, meta sequence 65535", 0x1234,
       [](TPacketBuffer& p, uint16_t& s) {
         // The largest 16-bit value: the packet has to carry FF FF, the number as it stood before
         // the call.
         uint16_t meta = 0xFFFF;
         // The data length is passed separately, so the literal's closing zero is not sent. Two
         // nested lengths depend on it: the TLV's 0x0C counts 2 + 4 + 2 + 2 + 2 bytes, and the
         // inner 0A 00 counts the same without its own two.
         MakeMetaRequestPkt(p, kUin, 0x07D0, "AB", 2, s, meta);
       },
       "2A 02 12 34 00 1A  00 15 00 02 00 00 00 01 00 02 "
       "00 01 00 0C  0A 00 15 CD 5B 07 D0 07 FF FF 41 42",
       true},

      // Peer packets.
      {"peer init", 0,
       [](TPacketBuffer& p, uint16_t&) {
         // Byte order differs by field. 12345 and port 3000 go low byte first, as 39 30 and B8 0B,
         // while 0x11223344 goes high byte first. The addresses are passed so that their low byte
         // is the first octet: 0x0100007F comes out as 7F 00 00 01. The 2B 00 near the start
         // counts the 43 bytes after it.
         MakePeerInitPkt(p, 0x11223344, 12345, kUin, 3000, 0x0100007F, 0x0A00A8C0, false);
       },
       "FF  08 00  2B 00  39 30 00 00  00 00  B8 0B 00 00  15 CD 5B 07  7F 00 00 01 "
       "C0 A8 00 0A  04  B8 0B 00 00  11 22 33 44  50 00 00 00  03 00 00 00  00 00 00 00",
       false},
      {"peer init, firewalled", 0,
       [](TPacketBuffer& p, uint16_t&) {
         // Same arguments except the last, which changes a single byte, the one after the second
         // address: 02 instead of 04.
         MakePeerInitPkt(p, 0x11223344, 12345, kUin, 3000, 0x0100007F, 0x0A00A8C0, true);
       },
       "FF  08 00  2B 00  39 30 00 00  00 00  B8 0B 00 00  15 CD 5B 07  7F 00 00 01 "
       "C0 A8 00 0A  02  B8 0B 00 00  11 22 33 44  50 00 00 00  03 00 00 00  00 00 00 00",
       false},
      {"peer second init, variant", 0,
       [](TPacketBuffer& p, uint16_t&) { MakePeerInit2Pkt(p, true); },
       "03  0A 00 00 00  01 00 00 00  01 00 00 00  00 00 00 00  00 00 00 00 "
       "01 00 04 00  00 00 00 00  00 00 00 00",
       false},
      {"peer second init", 0, [](TPacketBuffer& p, uint16_t&) { MakePeerInit2Pkt(p, false); },
       "03  0A 00 00 00  01 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00 "
       "00 00 00 00  00 00 00 00  01 00 04 00",
       false},
      {"peer init ack", 0, [](TPacketBuffer& p, uint16_t&) { MakePeerInitAckPkt(p); },
       "01 00 00 00", false},
      {"peer header with status", 0,
       [](TPacketBuffer& p, uint16_t&) { MakePeerHeader(p, 0x07EE, 0x0001, 0x0203, false); },
       "02  00 00 00 00  EE 07  0E 00  03 02  00 00 00 00 00 00 00 00 00 00 00 00  01 00  01 00",
       false},
  };
  // Callers share this one table, which is const, so a caller cannot alter the expected bytes for
  // another.
  return rows;
}

}  // namespace golden
