// Reader of the server-side contact list, SNAC(13,06): the body after the SNAC header as a
// plain record of every item, whatever its type. The caller owns the packet record; the result
// owns its texts, which stay as they travel (UTF-8 or single-byte). Pure, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "icq/works/packet_buffer.h"

// One item with the TLVs the client keeps from it.
struct TServerListItem {
  std::string Name;  // a group's name, a contact's UIN text
  uint16_t GroupId = 0;
  uint16_t ItemId = 0;
  uint16_t ItemType = 0;
  std::string Nick;        // TLV(0x0131)
  std::string Info;        // TLV(0x013A)
  bool Authorized = true;  // false when TLV(0x0066), awaiting authorization, is there
  bool operator==(const TServerListItem&) const = default;
};

struct TServerList {
  // False when the list's version is not 6 or it names no item: nothing to report.
  bool Present = false;
  std::vector<TServerListItem> Items;
  bool operator==(const TServerList&) const = default;
};

TServerList ReadServerList(TPacketBuffer& pkt);
