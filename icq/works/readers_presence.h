// Reader of the contact online notification, SNAC(03,0B): the body after the SNAC header as a
// plain record. The caller owns the packet record; the result owns its texts. Pure, any
// thread. Texts stay as they travel except the note, which is left as UTF-8 for the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "icq/works/icq_types.h"
#include "icq/works/packet_buffer.h"

// NewXStatusMoodNum when the notification names no mood.
inline constexpr uint8_t kNoMood = 255;

// What the contact's direct-connection details said at the moment its external address
// (TLV 0x000A) was read: only a TLV(0x000C) before it counts.
struct TPeerAnnouncement {
  uint8_t ConnectionType = 0;
  uint32_t Cookie = 0;
  uint16_t Port = 0;
  uint32_t InternalIP = 0;
  uint32_t ExternalIP = 0;
  bool operator==(const TPeerAnnouncement&) const = default;
};

// An online notification; the defaults stand for absent TLVs. Addresses keep their wire order
// (first byte highest).
struct TOnlineInfo {
  std::string UIN;
  uint16_t TLVCount = 0;  // 0: the notification says nothing and raises nothing
  uint32_t Status = 0;
  TDateTime OnlineTime = 0;
  uint16_t IdleTime = 0;
  uint32_t ExternalIP = 0;
  uint32_t InternalIP = 0;
  uint16_t Port = 0;
  uint8_t ConnectionType = 0;
  uint8_t ProtoVer = 0;
  uint32_t Cookie = 0;
  uint32_t ICQVersion = 0;
  uint32_t MirandaVersion = 0;
  std::string UserCaps;  // the capability bytes as they came
  uint16_t AvatarId = 0;
  uint8_t AvatarFlags = 0;
  std::string AvatarHash;  // hexadecimal
  bool NewXStatusSet = false;
  uint8_t NewXStatusMoodNum = kNoMood;
  std::string NewXStatusNoteUTF8;
  // One entry per TLV(0x000A), in order.
  std::vector<TPeerAnnouncement> Peers;
  bool operator==(const TOnlineInfo&) const = default;
};

// Reads the notification from the read position (just after the SNAC header).
TOnlineInfo ReadOnlineInfo(TPacketBuffer& pkt);
