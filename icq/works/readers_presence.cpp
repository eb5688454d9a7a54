#include "icq/works/readers_presence.h"

#include <algorithm>

#include "icq/works/num_helpers.h"
#include "icq/works/readers_util.h"
#include "icq/works/text_conv.h"

namespace {

// The item type of the mood that clients send ("icqmood" and the number).
constexpr uint16_t kMoodItemType = 0x000E;

// The value of the TLV whose header was just read, as a record of its own: reads past the
// value see zeros instead of the next TLV. The packet moves past the value; returns the bytes
// taken (fewer than `length` when the packet ends first).
uint16_t TakeValue(TPacketBuffer& pkt, uint32_t length, TPacketBuffer& value) {
  const uint16_t end = readers::EndOf(pkt, length);
  const uint16_t taken = static_cast<uint16_t>(end - pkt.Len);
  LoadPacket(value, pkt.Data + pkt.Len, taken);
  pkt.Len = end;
  return taken;
}

// The TLVs of an online notification that carry something; the others are skipped.
bool IsReadTLV(uint16_t type) {
  switch (type) {
    case 0x0003:
    case 0x0004:
    case 0x0006:
    case 0x000A:
    case 0x000C:
    case 0x000D:
    case 0x001D:
      return true;
    default:
      return false;
  }
}

// An item's data: a length byte and that many bytes, but none past the end of the block.
std::string GetItemData(TPacketBuffer& block, uint16_t length) {
  const uint32_t count = GetIntBE(block, 1);
  const uint32_t room = block.Len < length ? length - block.Len : 0;
  return GetText(block, std::min(count, room));
}

// The items of TLV(0x001D): avatar, status note and mood. Stops at the end of the block, or
// where the readers stop moving.
void ReadItems(TPacketBuffer& block, uint16_t length, TOnlineInfo& info) {
  while (block.Len < length && block.Len <= kPacketReadLimit) {
    const uint16_t type = static_cast<uint16_t>(GetIntBE(block, 2));
    const uint8_t flags = static_cast<uint8_t>(GetIntBE(block, 1));
    if (flags != 4) {
      const std::string data = GetItemData(block, length);
      if (type == kMoodItemType && data.compare(0, 7, "icqmood") == 0) {
        // The mood as clients announce it, SetXStatusText included: no avatar at all.
        info.NewXStatusSet = true;
        info.NewXStatusMoodNum = static_cast<uint8_t>(TextToInt(data.substr(7)));
      } else {
        info.AvatarId = type;
        info.AvatarFlags = flags;
        info.AvatarHash = TextToHex(data);
      }
    } else if (type != 0x000D) {
      // The note: a length word before the UTF-8 text and an encoding word after it.
      const std::string data = GetItemData(block, length);
      if (data.empty()) continue;
      info.NewXStatusNoteUTF8 = data.size() > 4 ? data.substr(2, data.size() - 4) : "";
    } else {
      const size_t left = block.Len < length ? length - block.Len : 0;
      const std::string rest = readers::BytesAt(block, block.Len, left);
      const size_t at = rest.find("icqmood");
      if (at != std::string::npos) {
        // The mood's own length byte stands just before its text.
        const uint8_t text_length = at > 0 ? static_cast<uint8_t>(rest[at - 1]) : 0;
        const size_t digits = text_length > 7 ? text_length - 7u : 0;
        info.NewXStatusSet = true;
        info.NewXStatusMoodNum = static_cast<uint8_t>(TextToInt(rest.substr(at + 7, digits)));
      }
      return;
    }
  }
}

}  // namespace

TOnlineInfo ReadOnlineInfo(TPacketBuffer& pkt) {
  TOnlineInfo info;
  info.UIN = GetByteText(pkt);
  GetIntBE(pkt, 2);  // warning level
  info.TLVCount = static_cast<uint16_t>(GetIntBE(pkt, 2));

  TPacketBuffer value;
  for (uint32_t i = 0; i < info.TLVCount && pkt.Len <= kPacketReadLimit; ++i) {
    const uint16_t type = static_cast<uint16_t>(GetIntBE(pkt, 2));
    if (!IsReadTLV(type)) {
      readers::Skip(pkt, GetIntBE(pkt, 2));
      continue;
    }
    const uint16_t length = TakeValue(pkt, GetIntBE(pkt, 2), value);
    switch (type) {
      case 0x0006:
        info.Status = GetIntBE(value, 4);
        break;
      case 0x0003:
        info.OnlineTime = UnixTimeToDateTime(GetIntBE(value, 4));
        break;
      case 0x0004:
        info.IdleTime = static_cast<uint16_t>(GetIntBE(value, 2));
        break;
      case 0x000A:
        info.ExternalIP = GetIntBE(value, 4);
        info.Peers.push_back(
            {info.ConnectionType, info.Cookie, info.Port, info.InternalIP, info.ExternalIP});
        break;
      case 0x000C:
        info.InternalIP = GetIntBE(value, 4);
        info.Port = static_cast<uint16_t>(GetIntBE(value, 4));
        info.ConnectionType = static_cast<uint8_t>(GetIntBE(value, 1));
        info.ProtoVer = static_cast<uint8_t>(GetIntBE(value, 2));
        info.Cookie = GetIntLE(value, 4);
        readers::Skip(value, 8);
        info.ICQVersion = GetIntBE(value, 4);
        info.MirandaVersion = GetIntBE(value, 4);
        break;
      case 0x000D:
        info.UserCaps = GetText(value, length);
        break;
      case 0x001D:
        ReadItems(value, length, info);
        break;
      default:
        break;
    }
  }
  return info;
}
