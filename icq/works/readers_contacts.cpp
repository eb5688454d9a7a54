#include "icq/works/readers_contacts.h"

#include "icq/works/readers_util.h"

TServerList ReadServerList(TPacketBuffer& pkt) {
  TServerList list;
  if (GetIntBE(pkt, 2) != 6) return list;
  readers::Skip(pkt, GetIntBE(pkt, 2));
  readers::Skip(pkt, 4);
  const uint32_t count = GetIntBE(pkt, 2);
  if (count == 0) return list;

  list.Present = true;
  // Every item moves the read position on, so the read limit bounds the loop as well as the
  // count does.
  for (uint32_t i = 0; i < count && pkt.Len <= kPacketReadLimit; ++i) {
    TServerListItem item;
    item.Name = GetWordText(pkt);
    item.GroupId = static_cast<uint16_t>(GetIntBE(pkt, 2));
    item.ItemId = static_cast<uint16_t>(GetIntBE(pkt, 2));
    item.ItemType = static_cast<uint16_t>(GetIntBE(pkt, 2));
    const uint32_t block = GetIntBE(pkt, 2);
    // Each TLV uses its 4 header bytes and its value from the block; a length that overruns
    // the block ends the item.
    for (uint32_t used = 0; used < block && pkt.Len <= kPacketReadLimit;) {
      const uint16_t type = static_cast<uint16_t>(GetIntBE(pkt, 2));
      const std::string value = GetWordText(pkt);
      used += 4 + static_cast<uint32_t>(value.size());
      if (type == 0x0131) {
        item.Nick = value;
      } else if (type == 0x013A) {
        item.Info = value;
      } else if (type == 0x0066) {
        item.Authorized = false;
      }
    }
    list.Items.push_back(std::move(item));
  }
  return list;
}
