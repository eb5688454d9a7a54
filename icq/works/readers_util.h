// Small readers that the SNAC body readers and the client's handlers share: skipping forward
// without leaving the packet record, whole TLVs, dotted addresses, calendar date-times and the
// texts that pack several fields around the byte 0xFE. Pure functions of their input; any
// thread, on a record the caller owns.
#pragma once

#include <cstdint>
#include <string>

#include "icq/works/icq_types.h"
#include "icq/works/packet_buffer.h"

namespace readers {

// Moves the read position `count` bytes on, stopping at the end of the record.
void Skip(TPacketBuffer& pkt, uint32_t count);
// The byte at the read position without moving it; 0 past the end.
uint8_t PeekByte(const TPacketBuffer& pkt);
// Reads a TLV header and skips its value.
void SkipTLV(TPacketBuffer& pkt);
// The read position `count` bytes on, clamped to the end of the record: where a value that
// starts at the read position ends.
uint16_t EndOf(const TPacketBuffer& pkt, uint32_t count);
// The bytes [from, from + count) of the record (zeros past its end); the read position does
// not move.
std::string BytesAt(const TPacketBuffer& pkt, uint16_t from, size_t count);

// Four address bytes as they travel (first byte first) as dotted text.
std::string DottedAddress(uint32_t wire_order);

// The date-time of a calendar date and a time of day. A day that the calendar lacks or a time
// out of range gives 0: the fields came from a peer and a message is kept whatever they say.
TDateTime EncodeDateTime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute);

// A URL message: the description before the first 0xFE and the URL after it. Without the
// separator the whole text is the URL.
struct TURLText {
  std::string Description;
  std::string URL;
};
TURLText SplitURLText(const std::string& text);

// A web-pager message: "name FE FE FE e-mail FE ... Sender IP: address CR LF ... LF message".
struct TWebPagerText {
  std::string Sender;
  std::string Email;
  std::string SenderIP;
  std::string Msg;
};
TWebPagerText SplitWebPagerText(const std::string& text);

}  // namespace readers
