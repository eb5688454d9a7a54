// Frames of the sign-on: hello, password or MD5 login, the MD5 key request, the cookie
// sign-on to the BOS or service server, and the channel-4 goodbye. Each builder overwrites
// the packet with one complete FLAP frame (its first Len bytes) and advances `seq`; none
// fails or reports. Main thread.
#pragma once

#include <cstdint>
#include <string>

#include "icq/works/packet_buffer.h"

// The password XORed with the OSCAR roasting table (byte i with table byte i mod 16); the
// result has the password's length.
std::string RoastPassword(const std::string& password);

// Channel 1: the FLAP version 1 alone.
void MakeHelloPkt(TPacketBuffer& pkt, uint16_t& seq);
// Not secure: channel 1 with the roasted `password_or_digest`. Secure: SNAC(17,02) with the
// 16-byte MD5 login digest in `password_or_digest`. Both end with the client identification.
void MakeLoginPkt(TPacketBuffer& pkt, uint32_t uin, const std::string& password_or_digest,
                  uint16_t& seq, bool secure);
// SNAC(17,06): asks for the MD5 key of the UIN.
void MakeMd5KeyRequestPkt(TPacketBuffer& pkt, uint32_t uin, uint16_t& seq);
// Channel 1: FLAP version 1 and the cookie bytes as the server gave them.
void MakeCookiePkt(TPacketBuffer& pkt, const std::string& cookie, uint16_t& seq);
// Channel 4 with no data.
void MakeGoodbyePkt(TPacketBuffer& pkt, uint16_t& seq);
