// Presence: SetStatus with its visibility and idle packets, the mood and note, and the online
// and offline notifications of contacts. Main thread.
#include <algorithm>
#include <string>

#include "icq/icq_client.h"
#include "icq/lang/error_texts.h"
#include "icq/works/builders.h"
#include "icq/works/num_helpers.h"
#include "icq/works/readers_presence.h"
#include "icq/works/readers_util.h"
#include "icq/works/tables.h"
#include "icq/works/text_conv.h"

namespace {

constexpr int32_t kInvisible = 0x0100;

bool IsIdleStatus(int32_t primary) {
  return primary == 0x0001 || primary == 0x0005;
}

}  // namespace

// Packets leave in a fixed order: the visibility list, the idle change, then the status itself.
// Every builder refills the same buffer, so each packet is sent before the next is made. Going
// from 0x0100 to 0x0001 sends the invisible list, idle on and the status, three packets in all.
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
  // Any idle target sends idle on again, even from 0x0001 to 0x0005; idle off goes out just when
  // an idle state is left for a non-idle one.
  if (IsIdleStatus(new_primary)) {
    MakeIdlePkt(pkt, true, FlapSequence);
    SendMain(pkt);
  } else if (IsIdleStatus(old_primary)) {
    MakeIdlePkt(pkt, false, FlapSequence);
    SendMain(pkt);
  }
  MakeStatusPkt(pkt, Status, FlapSequence);
  SendMain(pkt);
  // Stored last, because the old primary status above is derived from it. A call made while logged
  // out returns early and leaves it unchanged.
  CurrentStatus = Status;
}

void TICQClient::SetXStatusText(uint8_t Mood, const std::string& Text) {
  if (!logged_in_) return;
  TPacketBuffer pkt;
  MakeMoodNotePkt(pkt, Mood, Text, FlapSequence);
  SendMain(pkt);
}

void TICQClient::HandleContactOnline(TPacketBuffer& pkt) {
  const TOnlineInfo info = ReadOnlineInfo(pkt);
  // Information without any TLV raises neither event and announces no peer.
  if (info.TLVCount == 0) return;

  // Each external address completes what an earlier TLV(0x000C) said about the contact's
  // direct connections.
  if (DirectHooks.SendToPeer) {
    // Connection types 4 and 2 reach AddPeer when that hook is set; each other type gives a
    // warning and the loop goes on.
    for (const TPeerAnnouncement& peer : info.Peers) {
      if (peer.ConnectionType == 4 || peer.ConnectionType == 2) {
        if (DirectHooks.AddPeer) {
          DirectHooks.AddPeer(static_cast<uint32_t>(TextToInt(info.UIN)), peer.Cookie, peer.Port,
                              peer.InternalIP, peer.ExternalIP);
        }
      } else {
        ReportError(ERR_WARNING, GetErrorText(error_language_, TErrorText::UnknownPeerProxy));
      }
    }
  }

  if (OnStatusChange) OnStatusChange(this, info.UIN, info.Status);
  if (OnOnlineInfo) {
    OnOnlineInfo(this, info.UIN, info.Port, readers::DottedAddress(info.InternalIP),
                 readers::DottedAddress(info.ExternalIP), info.OnlineTime, info.IdleTime,
                 info.ICQVersion, info.MirandaVersion, info.ProtoVer, info.UserCaps, info.AvatarId,
                 info.AvatarFlags, info.AvatarHash, info.NewXStatusSet, info.NewXStatusMoodNum,
                 UTF8ToText(info.NewXStatusNoteUTF8));
  }
}

void TICQClient::HandleContactOffline(TPacketBuffer& pkt) {
  const std::string uin = GetByteText(pkt);
  // Its announcement ends here, and with it what its cookie may open.
  if (DirectHooks.RemovePeer) DirectHooks.RemovePeer(static_cast<uint32_t>(TextToInt(uin)));
  // Raised after the peer is removed, so a handler runs with that step already done.
  if (OnUserOffline) OnUserOffline(this, uin);
}
