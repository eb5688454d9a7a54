// ICQ meta replies of type 0x07DA: user details, searches, SMS, changes of the account's own
// details and unregistering. The user a details reply is about is not in the reply; it comes
// from the request that asked (InfoRequests, ShortInfoRequests). Main thread.
#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "icq/icq_client.h"
#include "icq/works/builders.h"
#include "icq/works/num_helpers.h"
#include "icq/works/readers_meta.h"
#include "icq/works/tables.h"

namespace {

// Compared only with the result of an unregister reply; the other subtypes know just success or no
// success.
constexpr uint8_t kResultBadPassword = 0x14;

// Lines "category name=text" of coded entries.
template <typename NameOf>
std::vector<std::string> CodeLines(const std::vector<TCodedText>& entries, NameOf name_of) {
  // Keeps the order of the entries and gives one line for each; no entries give an empty list. An
  // entry with text "chess" becomes the name of its code, then "=chess".
  std::vector<std::string> lines;
  lines.reserve(entries.size());
  for (const TCodedText& entry : entries) lines.push_back(name_of(entry.Code) + "=" + entry.Text);
  return lines;
}

}  // namespace

// Finds the user a reply belongs to by its sequence number. The entries are lines "sequence=UIN";
// the first match wins, and an unknown sequence gives an empty string, which the callers pass on
// to the event as it is.
std::string TICQClient::TakeRequestUIN(std::vector<std::string>& requests, uint16_t Sequence,
                                       bool erase) {
  // The "=" belongs to the search key, so that one number is not taken for the start of a longer
  // one: sequence 12 looks for "12=", which does not match "123=5000".
  const std::string name = IntToText(Sequence) + "=";
  const auto it = std::find_if(requests.begin(), requests.end(), [&](const std::string& line) {
    return line.compare(0, name.size(), name) == 0;
  });
  if (it == requests.end()) return {};
  // Copied before the erase, which destroys the line and invalidates the iterator.
  std::string uin = it->substr(name.size());
  if (erase) requests.erase(it);
  return uin;
}

// Turns one reply into at most one event, chosen by the subtype. A details event needs both a
// handler and a body of the matching type; get_if gives null for any other body, and the reply is
// then dropped silently.
void TICQClient::HandleMetaReply(const TMetaReply& reply) {
  const bool ok = reply.Result == kMetaResultOk;
  const TMetaBody& body = reply.Body;
  switch (reply.SubType) {
    case 0x00C8:  // general information
      if (const auto* f = std::get_if<TGeneralInfo>(&body); f && OnUserGeneralInfo) {
        // The entry stays in InfoRequests (erase is false), because the work, about, interests and
        // other details replies look up their user in the same list. FinishLogin empties it at the
        // next login.
        OnUserGeneralInfo(this, TakeRequestUIN(InfoRequests, reply.Sequence, false), f->NickName,
                          f->FirstName, f->LastName, f->Email, f->City, f->State, f->Phone, f->Fax,
                          f->Street, f->Cellular, f->Zip, CountryName(f->Country), f->TimeZone,
                          f->PublishEmail);
      }
      return;
    case 0x00D2:  // work information
      if (const auto* f = std::get_if<TWorkInfo>(&body); f && OnUserWorkInfo) {
        OnUserWorkInfo(this, TakeRequestUIN(InfoRequests, reply.Sequence, false), f->City, f->State,
                       f->Phone, f->Fax, f->Address, f->Zip, CountryName(f->Country), f->Company,
                       f->Department, f->Position, OccupationName(f->Occupation), f->HomePage);
      }
      return;
    case 0x00DC:  // more information
      if (const auto* f = std::get_if<TMoreInfo>(&body); f && OnUserInfoMore) {
        OnUserInfoMore(this, TakeRequestUIN(InfoRequests, reply.Sequence, false), f->Age, f->Gender,
                       f->HomePage, f->BirthYear, f->BirthMonth, f->BirthDay,
                       LanguageName(f->Languages[0]), LanguageName(f->Languages[1]),
                       LanguageName(f->Languages[2]));
      }
      return;
    case 0x00E6:  // about
      if (const auto* f = std::get_if<TAboutInfo>(&body); f && OnUserInfoAbout) {
        OnUserInfoAbout(this, TakeRequestUIN(InfoRequests, reply.Sequence, false), f->About);
      }
      return;
    case 0x00EB:  // more e-mail addresses
      if (const auto* f = std::get_if<TMoreEmails>(&body); f && OnUserInfoMoreEmails) {
        OnUserInfoMoreEmails(this, TakeRequestUIN(InfoRequests, reply.Sequence, false), f->Emails);
      }
      return;
    case 0x00F0:  // interests
      if (const auto* f = std::get_if<TInterests>(&body); f && OnUserInfoInterests) {
        OnUserInfoInterests(this, TakeRequestUIN(InfoRequests, reply.Sequence, false),
                            CodeLines(f->Interests, InterestName));
      }
      return;
    case 0x00FA:  // background: pasts, then affiliations
      if (const auto* f = std::get_if<TBackground>(&body); f && OnUserInfoBackground) {
        OnUserInfoBackground(this, TakeRequestUIN(InfoRequests, reply.Sequence, false),
                             CodeLines(f->Pasts, PastName),
                             CodeLines(f->Affiliations, AffiliationName));
      }
      return;
    case 0x0104: {  // short information
      // Taken before the handler is checked, so the entry leaves the list even when nobody
      // listens. Unlike the InfoRequests entries, this one serves a single reply.
      const std::string uin = TakeRequestUIN(ShortInfoRequests, reply.Sequence, true);
      if (!OnUserInfoShort) return;
      if (const auto* f = std::get_if<TShortInfo>(&body)) {
        OnUserInfoShort(this, uin, f->NickName, f->FirstName, f->LastName, f->Email, true,
                        f->AuthRequired);
      } else {
        // A reply without details still raises the event, with empty fields and the first flag
        // false, so the owner learns that the request for this UIN was answered.
        OnUserInfoShort(this, uin, "", "", "", "", false, false);
      }
      return;
    }
    case 0x01A4:
    case 0x01AE:    // a search result; 0x01AE is the last one
    case 0x0366: {  // a search by UIN
      // A search reply without a user in it means not found, whichever of the three subtypes
      // brought it.
      const auto* f = std::get_if<TSearchResult>(&body);
      if (!f) {
        if (OnUserNotFound) OnUserNotFound(this);
        return;
      }
      if (OnUserFound) {
        // The flag before Authorize marks the last result: false for 0x01A4, true for 0x01AE and
        // for 0x0366.
        OnUserFound(this, IntToText(f->UIN), f->NickName, f->FirstName, f->LastName, f->Email,
                    f->Status, f->Gender, f->Age, reply.SubType != 0x01A4, f->Authorize);
      }
      return;
    }
    case 0x0096:  // SMS acknowledgement
      if (const auto* f = std::get_if<TSMSAck>(&body); f && OnSMSAck) {
        OnSMSAck(this, f->Source, f->Network, f->MessageId, f->Deliverable);
      }
      return;
    case 0x0064:
    case 0x0078:
    case 0x0082:
    case 0x00AA: {  // one of the account's own details changed, or not
      // The order must match the indexes chosen below.
      static constexpr TInfoType kKinds[] = {INFO_GENERAL, INFO_MORE, INFO_ABOUT, INFO_PASSWORD};
      // Subtype 0x0082 gives index 2, INFO_ABOUT. The final 3 stands for 0x00AA, the only label
      // left; a further case label added above would also land there.
      const int index = reply.SubType == 0x0064   ? 0
                        : reply.SubType == 0x0078 ? 1
                        : reply.SubType == 0x0082 ? 2
                                                  : 3;
      // Raised for failures too, with ok false.
      if (OnInfoChanged) OnInfoChanged(this, kKinds[index], ok);
      return;
    }
    case 0x00B4:  // unregister
      if (ok) {
        // The handler runs before the goodbye frame is built, so anything it sends takes its place
        // ahead of that frame.
        if (OnUnregisterOk) OnUnregisterOk(this);
        TPacketBuffer goodbye;
        MakeGoodbyePkt(goodbye, FlapSequence);
        SendMain(goodbye);
      } else if (reply.Result == kResultBadPassword) {
        if (OnUnregisterBadPassword) OnUnregisterBadPassword(this);
      }
      return;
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
