#include "icq/works/builders_login.h"

#include "icq/works/builders_util.h"
#include "icq/works/num_helpers.h"

using builders_detail::Cut;
using builders_detail::RoomLeft;

namespace {

constexpr uint8_t kRoastTable[16] = {0xF3, 0x26, 0x81, 0xC4, 0x39, 0x86, 0xDB, 0x92,
                                     0x71, 0xA3, 0xB9, 0xE6, 0x53, 0x7A, 0x95, 0x7C};

// The TLVs that name this client to the login server, in the order it expects them.
void PutClientIdentification(TPacketBuffer& pkt) {
  PutTLVText(pkt, 0x0003, "ICQ Client");
  PutTLVInt(pkt, 0x0016, 2, 0x010A);      // client id
  PutTLVInt(pkt, 0x0017, 2, 0x0006);      // major version
  PutTLVInt(pkt, 0x0018, 2, 0x0005);      // minor version
  PutTLVInt(pkt, 0x0019, 2, 0x0000);      // lesser version
  PutTLVInt(pkt, 0x001A, 2, 0x0068);      // build
  PutTLVInt(pkt, 0x0014, 4, 0x00000753);  // distribution
  // Language and country, once as a word holding the letters and once as text.
  PutTLVInt(pkt, 0x000F, 2, 0x656E);
  PutTLVInt(pkt, 0x000E, 2, 0x7573);
  PutTLVText(pkt, 0x000F, "en");
  PutTLVText(pkt, 0x000E, "us");
}

// Length of the identification block above.
constexpr size_t kIdentificationSize = 14 + 5 * 6 + 8 + 2 * 6 + 2 * 6;

}  // namespace

std::string RoastPassword(const std::string& password) {
  std::string out = password;
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char>(static_cast<uint8_t>(out[i]) ^ kRoastTable[i % 16]);
  }
  return out;
}

void MakeHelloPkt(TPacketBuffer& pkt, uint16_t& seq) {
  BeginFlap(pkt, 1, seq);
  PutIntBE(pkt, 0x00000001, 4);
  EndFlap(pkt);
}

void MakeLoginPkt(TPacketBuffer& pkt, uint32_t uin, const std::string& password_or_digest,
                  uint16_t& seq, bool secure) {
  if (secure) {
    BeginFlap(pkt, 2, seq);
    PutSnacHeader(pkt, 0x0017, 0x0002, 0, 0);
    PutTLVText(pkt, 0x0001, IntToText(uin));
    PutTLVText(pkt, 0x0025, password_or_digest);
    PutTLVInt(pkt, 0x004C, 0, 0);
  } else {
    BeginFlap(pkt, 1, seq);
    PutIntBE(pkt, 0x00000001, 4);
    PutTLVText(pkt, 0x0001, IntToText(uin));
    // Only absurdly long passwords are cut, so that the frame stays whole.
    PutTLVText(pkt, 0x0002,
               Cut(RoastPassword(password_or_digest), RoomLeft(pkt, 4 + kIdentificationSize)));
  }
  PutClientIdentification(pkt);
  EndFlap(pkt);
}

void MakeMd5KeyRequestPkt(TPacketBuffer& pkt, uint32_t uin, uint16_t& seq) {
  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, 0x0017, 0x0006, 0, 0);
  PutTLVText(pkt, 0x0001, IntToText(uin));
  PutTLVInt(pkt, 0x004B, 0, 0);
  EndFlap(pkt);
}

void MakeCookiePkt(TPacketBuffer& pkt, const std::string& cookie, uint16_t& seq) {
  BeginFlap(pkt, 1, seq);
  PutIntBE(pkt, 0x00000001, 4);
  PutTLVText(pkt, 0x0006, Cut(cookie, RoomLeft(pkt, 4)));
  EndFlap(pkt);
}

void MakeGoodbyePkt(TPacketBuffer& pkt, uint16_t& seq) {
  BeginFlap(pkt, 4, seq);
  EndFlap(pkt);
}
