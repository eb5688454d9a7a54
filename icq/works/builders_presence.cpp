#include "icq/works/builders_presence.h"

#include "icq/works/identity.h"

uint8_t DcConnectionType(TProxyType proxy) {
  switch (proxy) {
    case P_SOCKS4:
    case P_SOCKS5:
      return 2;
    case P_HTTPS:
    case P_HTTP:
      // Behind an HTTPS CONNECT proxy or the HTTP gateway nobody can connect in, and the
      // protocol's own value for that is 1 ("firewall or HTTPS proxy"), which peers accept in
      // their handshake. 2 would claim a SOCKS proxy, 4 a reachable address.
      return 1;
    case P_NONE:
    default:
      return 4;
  }
}

void MakeStatusPkt(TPacketBuffer& pkt, uint32_t status, uint16_t& seq) {
  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, 0x0001, 0x001E, 0, 0);
  PutTLVInt(pkt, 0x0006, 4, status);
  EndFlap(pkt);
}

void MakeStatusDcInfoPkt(TPacketBuffer& pkt, uint32_t status, TProxyType proxy, uint16_t& seq) {
  TPacketBuffer dc;
  ClearPacket(dc);
  PutIntBE(dc, 0, 4);  // internal address
  PutIntBE(dc, 0, 4);  // port
  PutIntBE(dc, DcConnectionType(proxy), 1);
  PutIntBE(dc, 0x000B, 2);      // peer protocol version
  PutIntBE(dc, 0, 4);           // connection cookie
  PutIntBE(dc, 0, 4);           // web port
  PutIntBE(dc, 0x00000003, 4);  // client features
  PutIntBE(dc, IdentityStamp1, 4);
  PutIntBE(dc, IdentityStamp2, 4);
  PutIntBE(dc, IdentityStamp3, 4);
  PutIntBE(dc, 0, 2);

  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, 0x0001, 0x001E, 0, 0);
  PutTLVInt(pkt, 0x0006, 4, status);
  PutTLVInt(pkt, 0x0008, 2, 0x0000);
  PutTLVBytes(pkt, 0x000C, dc.Len, dc.Data);
  PutTLVInt(pkt, 0x001F, 2, 0x0000);
  EndFlap(pkt);
}

void MakeIdlePkt(TPacketBuffer& pkt, bool idle, uint16_t& seq) {
  BeginFlap(pkt, 2, seq);
  PutSnacHeader(pkt, 0x0001, 0x0011, 0, 0);
  PutIntBE(pkt, idle ? 60 : 0, 4);
  EndFlap(pkt);
}
