// Contacts and authorization: AddContact, SendAuthResponse, the server-side contact list as
// it arrives, the result of server-list changes and the authorization exchange with other
// users. Main thread.
#include <algorithm>
#include <string>
#include <vector>

#include "icq/icq_client.h"
#include "icq/works/builders.h"
#include "icq/works/num_helpers.h"
#include "icq/works/readers_contacts.h"
#include "icq/works/readers_util.h"
#include "icq/works/text_conv.h"

using readers::Skip;
using readers::SkipTLV;

namespace {

// Server-list item types.
constexpr uint16_t kItemGroup = 0x0001;
constexpr uint16_t kItemBuddyIcon = 0x0014;
// Texts of a server-list record are short texts.
constexpr size_t kShortTextMax = 255;

// Types 0 to 3 and 0x000E become records for the OnServerListRecv handler. The buddy icon item,
// 0x0014, fails this test, so its id has to be taken before the filter runs.
bool BecomesRecord(uint16_t item_type) {
  return item_type <= 3 || item_type == 0x000E;
}

// An item name as a UIN: only a whole decimal number that fits 32 bits counts, else 0.
uint32_t ItemNumber(const std::string& name) {
  // Ten digits is the length of 4294967295, the largest 32-bit value. The limit also keeps the
  // 64-bit sum from overflowing: "4294967296" gets through the loop and is turned into 0 by the
  // last check.
  if (name.empty() || name.size() > 10) return 0;
  uint64_t value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(value);
}

// The limit counts bytes of the already converted text, so callers convert first and cut
// afterwards.
std::string ShortText(std::string text) {
  if (text.size() > kShortTextMax) text.resize(kShortTextMax);
  return text;
}

}  // namespace

bool TICQClient::AddContact(uint32_t UIN) {
  const std::string text = IntToText(UIN);
  // A duplicate changes nothing and sends nothing. The list holds decimal text, so the number is
  // compared in that form.
  if (std::find(ContactList.begin(), ContactList.end(), text) != ContactList.end()) return false;
  ContactList.push_back(text);
  // Without a session the contact only joins ContactList; no packet is built.
  if (logged_in_) {
    TPacketBuffer pkt;
    MakeAddBuddyPkt(pkt, UIN, FlapSequence);
    SendMain(pkt);
  }
  return true;
}

void TICQClient::SendAuthResponse(uint32_t UIN, bool Granted, const std::string& Reason) {
  if (!logged_in_) return;
  TPacketBuffer pkt;
  MakeAuthReplyPkt(pkt, UIN, Granted, FlapSequence, Reason);
  SendMain(pkt);
}

void TICQClient::HandleServerList(TPacketBuffer& pkt) {
  const TServerList list = ReadServerList(pkt);
  if (!list.Present) return;

  std::vector<TSrvContactItem> records;
  for (const TServerListItem& item : list.Items) {
    if (item.ItemType == kItemBuddyIcon) OwnAvatarId = item.ItemId;
    if (!BecomesRecord(item.ItemType)) continue;
    TSrvContactItem record;
    record.ItemType = item.ItemType;
    record.ItemId = item.ItemId;
    record.GroupId = item.GroupId;
    // A group is known by its group id and shown by its item name. Other records carry their UIN
    // in the item name, giving 0 when it is not a number, and their display name in Nick.
    if (item.ItemType == kItemGroup) {
      record.Number = item.GroupId;
      record.Name = ShortText(UTF8MixedToText(item.Name));
    } else {
      record.Number = ItemNumber(item.Name);
      record.Name = ShortText(UTF8MixedToText(item.Nick));
    }
    record.Info = ShortText(UTF8MixedToText(item.Info));
    record.Authorized = item.Authorized;
    records.push_back(std::move(record));
  }
  if (OnServerListRecv) OnServerListRecv(this, records);
}

void TICQClient::HandleServerListChange(TPacketBuffer& pkt, const TSnacHeader& Snac) {
  Skip(pkt, 2);
  SkipTLV(pkt);
  uint16_t code = static_cast<uint16_t>(GetIntBE(pkt, 2));
  // Codes outside these four are reported as 0x000A, so 0x0005 reaches the handler as 0x000A.
  if (code != 0x0000 && code != 0x0002 && code != 0x0003 && code != 0x000E) code = 0x000A;
  if (OnSSLChangeResponse) OnSSLChangeResponse(this, Snac.RequestId, code);
}

void TICQClient::HandleAuthRequest(TPacketBuffer& pkt) {
  Skip(pkt, 8);
  const std::string uin = GetByteText(pkt);
  const std::string reason = GetWordText(pkt);
  if (OnAuthRequest) OnAuthRequest(this, uin, UTF8MixedToText(reason));
}

void TICQClient::HandleAuthReply(TPacketBuffer& pkt) {
  Skip(pkt, 2);
  SkipTLV(pkt);
  const std::string uin = GetByteText(pkt);
  // Only the value 1 counts as granted; any other byte is reported as a refusal.
  const bool granted = GetIntBE(pkt, 1) == 1;
  const std::string reason = GetWordText(pkt);
  if (OnAuthResponse) OnAuthResponse(this, uin, granted, reason);
}

void TICQClient::HandleAddedYou(TPacketBuffer& pkt) {
  Skip(pkt, 2);
  const uint16_t type = static_cast<uint16_t>(GetIntBE(pkt, 2));
  // The inner read consumes the two length bytes first, then Skip passes over the value, leaving
  // the cursor at the UIN text.
  Skip(pkt, GetIntBE(pkt, 2));
  if (type != 0x0001) return;
  const std::string uin = GetByteText(pkt);
  if (OnAddedYou) OnAddedYou(this, uin);
}
