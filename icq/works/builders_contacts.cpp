/*
 * Builds each frame in one pass: BeginFlap opens it, the SNAC header and body follow, and EndFlap
 * closes it, so body fields must be written between the two in wire order. The list builders share
 * one appending step that leaves out entries lacking room, while the authorization reply shortens
 * its text instead.
 */
#include "icq/works/builders_contacts.h"

#include "icq/works/builders_util.h"
#include "icq/works/num_helpers.h"

using builders_detail::ByteTextOf;
using builders_detail::Cut;
using builders_detail::RoomLeft;

namespace {

// Appends byte texts while each fits whole.
void PutByteTexts(TPacketBuffer& pkt, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    const std::string entry = ByteTextOf(text);
    // The extra byte is the length prefix. Stopping here, not skipping, means the frame holds an
    // unbroken front part of the list, even if a later, shorter entry would fit.
    if (RoomLeft(pkt, 0) < entry.size() + 1) break;
    PutByteText(pkt, entry);
  }
}

void ListPkt(TPacketBuffer& pkt, uint16_t subtype, const std::vector<std::string>& list,
             uint16_t& seq) {
  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, 0x0009, subtype, 0, 0);
  PutByteTexts(pkt, list);
  EndFlap(pkt);
}

}  // namespace

void MakeAddBuddyPkt(TPacketBuffer& pkt, uint32_t uin, uint16_t& seq) {
  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, 0x0003, 0x0004, 0, 0);
  PutUINText(pkt, uin);
  EndFlap(pkt);
}

void MakeAddBuddiesPkt(TPacketBuffer& pkt, const std::vector<uint32_t>& uins, uint16_t& seq) {
  std::vector<std::string> texts;
  texts.reserve(uins.size());
  for (uint32_t uin : uins) texts.push_back(IntToText(uin));
  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, 0x0003, 0x0004, 0, 0);
  PutByteTexts(pkt, texts);
  EndFlap(pkt);
}

void MakeVisibleListPkt(TPacketBuffer& pkt, const std::vector<std::string>& list, uint16_t& seq) {
  ListPkt(pkt, 0x0005, list, seq);
}

void MakeInvisibleListPkt(TPacketBuffer& pkt, const std::vector<std::string>& list, uint16_t& seq) {
  ListPkt(pkt, 0x0007, list, seq);
}

void MakeAuthReplyPkt(TPacketBuffer& pkt, uint32_t uin, bool grant, uint16_t& seq,
                      const std::string& reason) {
  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, 0x0013, 0x001A, 0, 0x1A);
  PutUINText(pkt, uin);
  PutIntBE(pkt, grant ? 1 : 0, 1);
  // Reserves 4 bytes: the reason's own length word and the zero word after it. A grant still
  // writes the field, with an empty text.
  PutWordText(pkt, grant ? std::string() : Cut(reason, RoomLeft(pkt, 2 + 2)));
  PutIntBE(pkt, 0x0000, 2);
  EndFlap(pkt);
}
