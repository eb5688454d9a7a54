// ICQ meta replies of type 0x07DA: user details, searches, SMS, changes of the account's own
// details and unregistering. The user a details reply is about is not in the reply; it comes
// from the request that asked (InfoRequests, ShortInfoRequests). Main thread.
#include <algorithm>
#include <string>
#include <vector>

#include "icq/works/readers_util.h"
#include "icq/icq_client.h"
#include "icq/works/builders.h"
#include "icq/works/num_helpers.h"
#include "icq/works/tables.h"
#include "icq/works/text_conv.h"

namespace {

constexpr uint8_t kResultOk = 0x0A;
constexpr uint8_t kResultBadPassword = 0x14;
// Background category codes from here on end the reply.
constexpr uint16_t kBackgroundCodeLimit = 8191;

uint8_t GetByte(TPacketBuffer& pkt) {
  return static_cast<uint8_t>(GetIntLE(pkt, 1));
}
uint16_t GetWordLE(TPacketBuffer& pkt) {
  return static_cast<uint16_t>(GetIntLE(pkt, 2));
}

// Lines "category name=text" from `count` entries of a category code and a text; false when
// a code at or above `limit` ends the reply.
template <typename NameOf>
bool ReadCodeLines(TPacketBuffer& pkt, NameOf name_of, std::vector<std::string>& lines,
                   uint32_t limit = 0x10000) {
  const uint8_t count = GetByte(pkt);
  for (uint8_t i = 0; i < count; ++i) {
    const uint16_t code = GetWordLE(pkt);
    if (code >= limit) return false;
    const std::string text = GetZTextLE(pkt);
    lines.push_back(name_of(code) + "=" + text);
  }
  return true;
}

}  // namespace

std::string TICQClient::TakeRequestUIN(std::vector<std::string>& requests, uint16_t Sequence,
                                       bool erase) {
  const std::string name = IntToText(Sequence) + "=";
  const auto it = std::find_if(requests.begin(), requests.end(), [&](const std::string& line) {
    return line.compare(0, name.size(), name) == 0;
  });
  if (it == requests.end()) return {};
  std::string uin = it->substr(name.size());
  if (erase) requests.erase(it);
  return uin;
}

void TICQClient::HandleMetaReply(TPacketBuffer& pkt, uint16_t Sequence, uint16_t SubType) {
  switch (SubType) {
    case 0x00C8: {  // general information
      const std::string uin = TakeRequestUIN(InfoRequests, Sequence, false);
      if (GetByte(pkt) != kResultOk) return;
      std::string f[11];  // nick, first, last, e-mail, city, state, phone, fax, street, cell, zip
      for (std::string& text : f) text = GetZTextLE(pkt);
      const std::string country = CountryName(GetWordLE(pkt));
      const uint8_t time_zone = GetByte(pkt);
      const bool publish_email = GetByte(pkt) == 1;
      if (OnUserGeneralInfo) {
        OnUserGeneralInfo(this, uin, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9],
                          f[10], country, time_zone, publish_email);
      }
      return;
    }
    case 0x00D2: {  // work information
      const std::string uin = TakeRequestUIN(InfoRequests, Sequence, false);
      if (GetByte(pkt) != kResultOk) return;
      std::string f[6];  // city, state, phone, fax, address, zip
      for (std::string& text : f) text = GetZTextLE(pkt);
      const std::string country = CountryName(GetWordLE(pkt));
      const std::string company = GetZTextLE(pkt);
      const std::string department = GetZTextLE(pkt);
      const std::string position = GetZTextLE(pkt);
      const std::string occupation = OccupationName(GetWordLE(pkt));
      const std::string home_page = GetZTextLE(pkt);
      if (OnUserWorkInfo) {
        OnUserWorkInfo(this, uin, f[0], f[1], f[2], f[3], f[4], f[5], country, company, department,
                       position, occupation, home_page);
      }
      return;
    }
    case 0x00DC: {  // more information
      const std::string uin = TakeRequestUIN(InfoRequests, Sequence, false);
      if (GetByte(pkt) != kResultOk) return;
      const uint16_t age = GetWordLE(pkt);
      const uint8_t gender = GetByte(pkt);
      const std::string home_page = GetZTextLE(pkt);
      const uint16_t birth_year = GetWordLE(pkt);
      const uint8_t birth_month = GetByte(pkt);
      const uint8_t birth_day = GetByte(pkt);
      const std::string lang1 = LanguageName(GetByte(pkt));
      const std::string lang2 = LanguageName(GetByte(pkt));
      const std::string lang3 = LanguageName(GetByte(pkt));
      if (OnUserInfoMore) {
        OnUserInfoMore(this, uin, age, gender, home_page, birth_year, birth_month, birth_day, lang1,
                       lang2, lang3);
      }
      return;
    }
    case 0x00E6: {  // about
      const std::string uin = TakeRequestUIN(InfoRequests, Sequence, false);
      if (GetByte(pkt) != kResultOk) return;
      const std::string about = GetZTextLE(pkt);
      if (OnUserInfoAbout) OnUserInfoAbout(this, uin, about);
      return;
    }
    case 0x00EB: {  // more e-mail addresses
      const std::string uin = TakeRequestUIN(InfoRequests, Sequence, false);
      if (GetByte(pkt) != kResultOk) return;
      std::vector<std::string> emails;
      const uint8_t count = GetByte(pkt);
      for (uint8_t i = 0; i < count; ++i) {
        GetByte(pkt);  // publish flag
        emails.push_back(GetZTextLE(pkt));
      }
      if (OnUserInfoMoreEmails) OnUserInfoMoreEmails(this, uin, emails);
      return;
    }
    case 0x00F0: {  // interests
      const std::string uin = TakeRequestUIN(InfoRequests, Sequence, false);
      if (GetByte(pkt) != kResultOk) return;
      std::vector<std::string> interests;
      ReadCodeLines(pkt, InterestName, interests);
      if (OnUserInfoInterests) OnUserInfoInterests(this, uin, interests);
      return;
    }
    case 0x00FA: {  // background: pasts, then affiliations
      const std::string uin = TakeRequestUIN(InfoRequests, Sequence, false);
      if (GetByte(pkt) != kResultOk) return;
      std::vector<std::string> pasts;
      std::vector<std::string> affiliations;
      if (!ReadCodeLines(pkt, PastName, pasts, kBackgroundCodeLimit)) return;
      if (!ReadCodeLines(pkt, AffiliationName, affiliations, kBackgroundCodeLimit)) return;
      if (OnUserInfoBackground) OnUserInfoBackground(this, uin, pasts, affiliations);
      return;
    }
    case 0x0104: {  // short information
      const std::string uin = TakeRequestUIN(ShortInfoRequests, Sequence, true);
      if (GetByte(pkt) != kResultOk) {
        if (OnUserInfoShort) OnUserInfoShort(this, uin, "", "", "", "", false, false);
        return;
      }
      const std::string nick = GetZTextLE(pkt);
      const std::string first = GetZTextLE(pkt);
      const std::string last = GetZTextLE(pkt);
      const std::string email = GetZTextLE(pkt);
      const bool auth_required = GetByte(pkt) != 1;
      if (OnUserInfoShort)
        OnUserInfoShort(this, uin, nick, first, last, email, true, auth_required);
      return;
    }
    case 0x01A4:
    case 0x01AE: {  // a search result; 0x01AE is the last one
      if (GetByte(pkt) != kResultOk) {
        if (OnUserNotFound) OnUserNotFound(this);
        return;
      }
      GetWordLE(pkt);  // record length
      const uint32_t uin = GetIntLE(pkt, 4);
      const std::string nick = GetZTextLE(pkt);
      const std::string first = GetZTextLE(pkt);
      const std::string last = GetZTextLE(pkt);
      const std::string email = GetZTextLE(pkt);
      const bool authorize = GetByte(pkt) == 0;
      const uint16_t status = GetWordLE(pkt);
      const uint8_t gender = GetByte(pkt);
      const uint8_t age = GetByte(pkt);
      if (OnUserFound) {
        OnUserFound(this, IntToText(uin), nick, first, last, email, status, gender, age,
                    SubType == 0x01AE, authorize);
      }
      return;
    }
    case 0x0366: {  // a search by UIN
      if (GetByte(pkt) != kResultOk) {
        if (OnUserNotFound) OnUserNotFound(this);
        return;
      }
      const uint32_t uin = GetIntLE(pkt, 4);
      if (OnUserFound) OnUserFound(this, IntToText(uin), "", "", "", "", 0, 0, 0, true, false);
      return;
    }
    case 0x0096: {  // SMS acknowledgement
      if (GetByte(pkt) != kResultOk) return;
      readers::Skip(pkt, 12);
      const std::string xml = GetWordText(pkt);
      if (OnSMSAck) {
        OnSMSAck(this, GetTagValue("source", xml), GetTagValue("network", xml),
                 GetTagValue("message_id", xml), GetTagValue("deliverable", xml) == "Yes");
      }
      return;
    }
    case 0x0064:
    case 0x0078:
    case 0x0082:
    case 0x00AA: {  // one of the account's own details changed, or not
      static constexpr TInfoType kKinds[] = {INFO_GENERAL, INFO_MORE, INFO_ABOUT, INFO_PASSWORD};
      const int index = SubType == 0x0064 ? 0 : SubType == 0x0078 ? 1 : SubType == 0x0082 ? 2 : 3;
      const bool ok = GetByte(pkt) == kResultOk;
      if (OnInfoChanged) OnInfoChanged(this, kKinds[index], ok);
      return;
    }
    case 0x00B4: {  // unregister
      const uint8_t result = GetByte(pkt);
      if (result == kResultOk) {
        if (OnUnregisterOk) OnUnregisterOk(this);
        TPacketBuffer goodbye;
        MakeGoodbyePkt(goodbye, FlapSequence);
        SendMain(goodbye);
      } else if (result == kResultBadPassword) {
        if (OnUnregisterBadPassword) OnUnregisterBadPassword(this);
      }
      return;
    }
    case 0x0001:
      if (OnSMSRefused) OnSMSRefused(this);
      return;
    case 0x0C3F:
    case 0x00A0:
      if (OnAuthorizationChangedOk) OnAuthorizationChangedOk(this);
      return;
    default:
      return;
  }
}
