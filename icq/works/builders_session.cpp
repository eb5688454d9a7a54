/*
 * Turns the fixed messages of the service setup into FLAP frames. Apart from the keep-alive, each
 * builder puts a SNAC header and its data, if it has some, between BeginFlap, which takes the
 * sequence number, and EndFlap, which fills in the length. Two family tables drive the version,
 * pause and ready frames, so the families announced and those declared ready stay in step. Nothing
 * is sent here and no state is kept; order and timing are up to the caller.
 */
#include "icq/works/builders_session.h"

namespace {

// One entry of the announcement tables; both numbers go out as 2-byte big-endian fields.
struct TFamilyVersion {
  uint16_t family;
  uint16_t version;
};

// Families of the main connection, in the order the client announces them.
constexpr TFamilyVersion kMainFamilies[] = {
    {0x0022, 1}, {0x0001, 4}, {0x0013, 4}, {0x0002, 1}, {0x0003, 1}, {0x0015, 1},
    {0x0004, 1}, {0x0006, 1}, {0x0009, 1}, {0x000A, 1}, {0x000B, 1},
};
// Shared by MakeServiceVersionsPkt and MakeServiceReadyPkt; 0x0010 is the family that
// MakeServiceRequestPkt asks for.
constexpr TFamilyVersion kServiceFamilies[] = {{0x0001, 4}, {0x0010, 1}};

constexpr uint16_t kMainToolVersion = 0x164F;
constexpr uint16_t kServiceToolId = 0x0010;
constexpr uint16_t kServiceToolVersion = 0x08E4;

// A SNAC frame whose data is the SNAC header alone.
void EmptySnac(TPacketBuffer& pkt, uint16_t& seq, uint16_t family, uint16_t subtype,
               uint32_t request_id) {
  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, family, subtype, 0, request_id);
  EndFlap(pkt);
}

// N is deduced from the table, so adding a family needs no count to be updated. Each entry adds 4
// bytes to the 16 of the two headers: eleven families make a 60-byte frame.
template <size_t N>
void FamilyVersions(TPacketBuffer& pkt, uint16_t& seq, const TFamilyVersion (&list)[N]) {
  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, 0x0001, 0x0017, 0, 0x17);
  for (const TFamilyVersion& f : list) {
    PutIntBE(pkt, f.family, 2);
    PutIntBE(pkt, f.version, 2);
  }
  EndFlap(pkt);
}

}  // namespace

void MakeFamilyVersionsPkt(TPacketBuffer& pkt, uint16_t& seq) {
  FamilyVersions(pkt, seq, kMainFamilies);
}

void MakeServiceVersionsPkt(TPacketBuffer& pkt, uint16_t& seq) {
  FamilyVersions(pkt, seq, kServiceFamilies);
}

void MakeRateRequestPkt(TPacketBuffer& pkt, uint16_t& seq) {
  EmptySnac(pkt, seq, 0x0001, 0x0006, 6);
}

void MakeKeepAlivePkt(TPacketBuffer& pkt, uint16_t& seq) {
  // Even without data the frame uses up a sequence number; EndFlap leaves its length field at 0.
  BeginFlap(pkt, 5, seq);
  EndFlap(pkt);
}

void MakePauseAckPkt(TPacketBuffer& pkt, uint16_t& seq) {
  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, 0x0001, 0x000C, 0, 0x0C);
  // Families only, without their versions: 22 bytes of data.
  for (const TFamilyVersion& f : kMainFamilies) PutIntBE(pkt, f.family, 2);
  EndFlap(pkt);
}

void MakeRateAckPkt(TPacketBuffer& pkt, uint16_t& seq) {
  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, 0x0001, 0x0008, 0, 8);
  for (uint16_t rate_class = 1; rate_class <= 5; ++rate_class) PutIntBE(pkt, rate_class, 2);
  EndFlap(pkt);
}

void MakeSelfInfoRequestPkt(TPacketBuffer& pkt, uint16_t& seq) {
  EmptySnac(pkt, seq, 0x0001, 0x000E, 0x0E);
}

void MakeSsiRightsRequestPkt(TPacketBuffer& pkt, uint16_t& seq) {
  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, 0x0013, 0x0002, 0, 2);
  PutTLVInt(pkt, 0x000B, 2, 0x000F);
  EndFlap(pkt);
}

void MakeLocationRightsRequestPkt(TPacketBuffer& pkt, uint16_t& seq) {
  EmptySnac(pkt, seq, 0x0002, 0x0002, 0);
}

void MakeBuddyRightsRequestPkt(TPacketBuffer& pkt, uint16_t& seq) {
  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, 0x0003, 0x0002, 0, 0);
  PutTLVInt(pkt, 0x0005, 2, 0x0003);
  EndFlap(pkt);
}

void MakeIcbmParamsRequestPkt(TPacketBuffer& pkt, uint16_t& seq) {
  EmptySnac(pkt, seq, 0x0004, 0x0004, 0);
}

void MakePrivacyRightsRequestPkt(TPacketBuffer& pkt, uint16_t& seq) {
  EmptySnac(pkt, seq, 0x0009, 0x0002, 0);
}

void MakeIcbmParamsPkt(TPacketBuffer& pkt, bool typing_notifications, uint16_t channel,
                       uint16_t& seq) {
  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, 0x0004, 0x0002, 0, 0);
  PutIntBE(pkt, channel, 2);
  // 0x0B is 0x03 with bit 0x08 added for typing notifications; both conditions must hold, so other
  // channels keep 0x03 whatever the caller asks.
  PutIntBE(pkt, typing_notifications && channel == 1 ? 0x0000000B : 0x00000003, 4);
  PutIntBE(pkt, 8000, 2);  // largest message accepted
  PutIntBE(pkt, 999, 2);   // maximum sender warning level
  PutIntBE(pkt, 999, 2);   // maximum receiver warning level
  PutIntBE(pkt, 0, 2);     // minimum message interval
  PutIntBE(pkt, 0, 2);
  EndFlap(pkt);
}

void MakeClientReadyPkt(TPacketBuffer& pkt, uint16_t& seq) {
  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, 0x0001, 0x0002, 0, 0);
  // Walks the same table as MakeFamilyVersionsPkt, 8 bytes a family, so the frame is 16 + 88 = 104
  // bytes. Only family 0x0002 has a different tool id.
  for (const TFamilyVersion& f : kMainFamilies) {
    PutIntBE(pkt, f.family, 2);
    PutIntBE(pkt, f.version, 2);
    PutIntBE(pkt, f.family == 0x0002 ? 0x0101 : 0x0110, 2);  // tool id
    PutIntBE(pkt, kMainToolVersion, 2);
  }
  EndFlap(pkt);
}

void MakeServiceRequestPkt(TPacketBuffer& pkt, uint16_t& seq) {
  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, 0x0001, 0x0004, 0, 0);
  PutIntBE(pkt, 0x0010, 2);
  EndFlap(pkt);
}

void MakeSsiActivatePkt(TPacketBuffer& pkt, uint16_t& seq) {
  EmptySnac(pkt, seq, 0x0013, 0x0007, 0);
}

void MakeServiceReadyPkt(TPacketBuffer& pkt, uint16_t& seq) {
  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, 0x0001, 0x0002, 0, 0);
  for (const TFamilyVersion& f : kServiceFamilies) {
    PutIntBE(pkt, f.family, 2);
    PutIntBE(pkt, f.version, 2);
    PutIntBE(pkt, kServiceToolId, 2);
    PutIntBE(pkt, kServiceToolVersion, 2);
  }
  EndFlap(pkt);
}
