// Presence: SetStatus with its visibility and idle packets, the mood and note, and the online
// and offline notifications of contacts. Main thread.
#include <algorithm>
#include <string>

#include "icq/client_readers.h"
#include "icq/icq_client.h"
#include "icq/lang/error_texts.h"
#include "icq/works/builders.h"
#include "icq/works/num_helpers.h"
#include "icq/works/tables.h"
#include "icq/works/text_conv.h"

namespace {

constexpr int32_t kInvisible = 0x0100;
constexpr int kErrUnknownPeerProxy = 8;
// NewXStatusMoodNum when the notification names no mood.
constexpr uint8_t kNoMood = 255;
// The item type of the mood that clients send ("icqmood" and the number).
constexpr uint16_t kMoodItemType = 0x000E;

bool IsIdleStatus(int32_t primary) {
  return primary == 0x0001 || primary == 0x0005;
}

// The value of the TLV whose header was just read, as a record of its own: reads past the
// value see zeros instead of the next TLV. The packet moves past the value; returns the bytes
// taken (fewer than `length` when the packet ends first).
uint16_t TakeValue(TPacketBuffer& pkt, uint32_t length, TPacketBuffer& value) {
  const uint16_t end = client_readers::EndOf(pkt, length);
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

// What an online notification says besides the status; the defaults stand for absent TLVs.
struct TOnlineInfo {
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
  std::string UserCaps;
  uint16_t AvatarId = 0;
  uint8_t AvatarFlags = 0;
  std::string AvatarHash;
  bool NewXStatusSet = false;
  uint8_t NewXStatusMoodNum = kNoMood;
  std::string NewXStatusNote;
};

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
      info.NewXStatusNote = data.size() > 4 ? UTF8ToText(data.substr(2, data.size() - 4)) : "";
    } else {
      const std::string rest = client_readers::BytesAt(block, block.Len, length - block.Len);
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

void TICQClient::SetStatus(uint32_t Status) {
  if (!logged_in_) return;
  const int32_t old_primary = StatusToPrimary(CurrentStatus);
  const int32_t new_primary = StatusToPrimary(Status);
  TPacketBuffer pkt;
  if (old_primary == kInvisible && new_primary != kInvisible) {
    MakeInvisibleListPkt(pkt, InvisibleList, FlapSequence);
    SendMain(pkt);
  } else if (new_primary == kInvisible && old_primary != kInvisible) {
    MakeVisibleListPkt(pkt, VisibleList, FlapSequence);
    SendMain(pkt);
  }
  if (IsIdleStatus(new_primary)) {
    MakeIdlePkt(pkt, true, FlapSequence);
    SendMain(pkt);
  } else if (IsIdleStatus(old_primary)) {
    MakeIdlePkt(pkt, false, FlapSequence);
    SendMain(pkt);
  }
  MakeStatusPkt(pkt, Status, FlapSequence);
  SendMain(pkt);
  CurrentStatus = Status;
}

void TICQClient::SetXStatusText(uint8_t Mood, const std::string& Text) {
  if (!logged_in_) return;
  TPacketBuffer pkt;
  MakeMoodNotePkt(pkt, Mood, Text, FlapSequence);
  SendMain(pkt);
}

void TICQClient::HandleContactOnline(TPacketBuffer& pkt) {
  const std::string uin = GetByteText(pkt);
  GetIntBE(pkt, 2);  // warning level
  const uint32_t count = GetIntBE(pkt, 2);
  if (count == 0) return;

  TOnlineInfo info;
  TPacketBuffer value;
  for (uint32_t i = 0; i < count && pkt.Len <= kPacketReadLimit; ++i) {
    const uint16_t type = static_cast<uint16_t>(GetIntBE(pkt, 2));
    if (!IsReadTLV(type)) {
      client_readers::Skip(pkt, GetIntBE(pkt, 2));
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
        // The address completes what an earlier TLV(0x000C) said about the contact's
        // direct connections.
        if (DirectHooks.SendToPeer) {
          if (info.ConnectionType == 4 || info.ConnectionType == 2) {
            if (DirectHooks.AddPeer) {
              DirectHooks.AddPeer(static_cast<uint32_t>(TextToInt(uin)), info.Cookie, info.Port,
                                  info.InternalIP, info.ExternalIP);
            }
          } else {
            ReportError(ERR_WARNING, GetErrorText(error_language_, kErrUnknownPeerProxy));
          }
        }
        break;
      case 0x000C:
        info.InternalIP = GetIntBE(value, 4);
        info.Port = static_cast<uint16_t>(GetIntBE(value, 4));
        info.ConnectionType = static_cast<uint8_t>(GetIntBE(value, 1));
        info.ProtoVer = static_cast<uint8_t>(GetIntBE(value, 2));
        info.Cookie = GetIntLE(value, 4);
        client_readers::Skip(value, 8);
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

  if (OnStatusChange) OnStatusChange(this, uin, info.Status);
  if (OnOnlineInfo) {
    OnOnlineInfo(this, uin, info.Port, client_readers::DottedAddress(info.InternalIP),
                 client_readers::DottedAddress(info.ExternalIP), info.OnlineTime, info.IdleTime,
                 info.ICQVersion, info.MirandaVersion, info.ProtoVer, info.UserCaps, info.AvatarId,
                 info.AvatarFlags, info.AvatarHash, info.NewXStatusSet, info.NewXStatusMoodNum,
                 info.NewXStatusNote);
  }
}

void TICQClient::HandleContactOffline(TPacketBuffer& pkt) {
  const std::string uin = GetByteText(pkt);
  if (OnUserOffline) OnUserOffline(this, uin);
}
