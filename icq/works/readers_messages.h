// Readers of incoming messages: SNAC(04,07) on channels 1, 2 and 4, the stored offline
// message of a meta reply, and the packets of a direct peer connection. Each turns a body into a
// plain record; texts stay as they travel (the caller converts them to the system code page). The
// caller owns the packet record; the result owns its texts. Pure, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "icq/works/icq_types.h"
#include "icq/works/packet_buffer.h"

// One message TLV of a channel-1 message.
struct TPlainText {
  uint16_t Charset = 0;  // 2: big-endian UCS-2; anything else: single-byte text
  std::string Text;
  bool operator==(const TPlainText&) const = default;
};

// What a channel-2 (rendezvous) message turned out to be.
enum class TRendezvousKind : uint8_t {
  None,                // dropped: no TLV(0x0005) or TLV(0x2711), no request, a bad header
  AutoMessageRequest,  // the peer asks for the away message; Text is its request text
  FileRequest,         // a file offer: Description, FileName, FileSize; never acknowledged
  ContactsRequest,     // Text is the reason
  Contacts,            // the name=value lines of the contacts sent
  URL,                 // Text is the whole URL text as sent, 0xFE separator included
  OtherPlugin,         // a plugin message of a kind not handled: acknowledged only
  Message,             // any other type; Text is the message text
};

struct TRendezvousMessage {
  TRendezvousKind Kind = TRendezvousKind::None;
  bool QuietRequest = false;  // TLV(0x000F): the sender wants no away-message event
  uint16_t Sequence = 0;
  uint8_t Type = 0;
  uint8_t Flags = 0;
  // The 47 extension bytes that the acknowledgement echoes, zeros past the packet's end.
  std::string Echo;
  std::string Text;
  std::vector<std::string> Contacts;
  std::string Description;
  std::string FileName;
  uint32_t FileSize = 0;
  bool operator==(const TRendezvousMessage&) const = default;
};

// A channel-4 (system) message.
struct TSystemMessage {
  bool Found = false;  // false: no message data in the first five looks
  uint16_t Kind = 0;   // the type, its flags in the high byte
  std::string Text;
  // Kind 0x001A with the ICQSMS plugin: the SMS reply's fields.
  bool SMS = false;
  std::string SMSSource;
  std::string SMSSender;
  std::string SMSTime;
  std::string SMSText;  // UTF-8 mixed with single-byte text
  bool operator==(const TSystemMessage&) const = default;
};

// SNAC(04,07). Only the part of the channel the message came on is filled in.
struct TIncomingMessage {
  // The 10 bytes after the SNAC header: the cookie and the channel, echoed in acknowledgements.
  std::array<uint8_t, 10> CookieAndChannel{};
  uint16_t Channel = 0;
  std::string Sender;
  std::vector<TPlainText> Texts;  // channel 1, one per message TLV in order
  TRendezvousMessage Rendezvous;  // channel 2
  TSystemMessage System;          // channel 4
  // Bytes 4 and 5 of the cookie: the ID of an away-message event.
  uint16_t CookieId() const {
    return static_cast<uint16_t>(CookieAndChannel[4] << 8 | CookieAndChannel[5]);
  }
  bool operator==(const TIncomingMessage&) const = default;
};

// Reads SNAC(04,07) from the read position (just after the SNAC header).
TIncomingMessage ReadIncomingMessage(TPacketBuffer& pkt);

// A stored message from the meta reply 0x0041.
struct TOfflineMessage {
  uint32_t UIN = 0;
  TDateTime When = 0;  // the date and time as sent, 0 when the calendar lacks them
  uint16_t Kind = 0;   // the type, its flags in the high byte
  std::string Text;
  bool operator==(const TOfflineMessage&) const = default;
};

// Reads the message from the read position: just after the meta reply's type word.
TOfflineMessage ReadOfflineMessage(TPacketBuffer& pkt);

// What a message packet (command 0x07EE) of a direct peer connection turned out to be.
enum class TPeerMessageKind : uint8_t {
  None,             // another type: acknowledged only
  Text,             // Text is the message
  AwayRequest,      // the peer asks for the away message
  Contacts,         // the name=value lines of the contacts sent
  URL,              // Text is the whole URL text as sent
  ContactsRequest,  // Text is the reason
  FileRequest,      // a file offer: Description, FileName, FileSize; never acknowledged
};

// A direct peer packet, already unscrambled.
struct TPeerMessage {
  uint16_t Command = 0;
  uint16_t Sequence = 0;
  uint16_t Kind = 0;  // the message type, its flags in the high byte
  TPeerMessageKind What = TPeerMessageKind::None;
  std::string Text;
  // A plain message whose colours are followed by the UTF-8 capability's GUID: its text is
  // UTF-8.
  bool Utf8 = false;
  std::vector<std::string> Contacts;
  std::string Description;
  std::string FileName;
  uint32_t FileSize = 0;
  // An acknowledgement (command 0x07DA) of a file offer: the port the peer listens on.
  bool FileAck = false;
  uint16_t FilePort = 0;
  bool operator==(const TPeerMessage&) const = default;
};

// Reads the `count` bytes of a peer packet that starts with its 2-byte length (so its type
// byte is byte 2); the caller has checked that type.
TPeerMessage ReadPeerMessage(const uint8_t* data, size_t count);
