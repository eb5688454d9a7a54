// Reader of the ICQ meta replies, SNAC(15,03): the stored offline message and the replies of
// type 0x07DA (user details, searches, SMS) as plain records. Codes of countries, languages,
// interests and the like stay numbers and texts stay as they travel; the caller names and
// converts them. The caller owns the packet record; the result owns its texts. Pure, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "icq/works/packet_buffer.h"
#include "icq/works/readers_messages.h"

// The result byte of a successful reply.
inline constexpr uint8_t kMetaResultOk = 0x0A;

struct TGeneralInfo {
  std::string NickName, FirstName, LastName, Email, City, State, Phone, Fax, Street, Cellular, Zip;
  uint16_t Country = 0;
  uint8_t TimeZone = 0;
  bool PublishEmail = false;
  bool operator==(const TGeneralInfo&) const = default;
};

struct TWorkInfo {
  std::string City, State, Phone, Fax, Address, Zip;
  uint16_t Country = 0;
  std::string Company, Department, Position;
  uint16_t Occupation = 0;
  std::string HomePage;
  bool operator==(const TWorkInfo&) const = default;
};

struct TMoreInfo {
  uint16_t Age = 0;
  uint8_t Gender = 0;
  std::string HomePage;
  uint16_t BirthYear = 0;
  uint8_t BirthMonth = 0;
  uint8_t BirthDay = 0;
  uint8_t Languages[3] = {};
  bool operator==(const TMoreInfo&) const = default;
};

struct TAboutInfo {
  std::string About;
  bool operator==(const TAboutInfo&) const = default;
};

struct TMoreEmails {
  std::vector<std::string> Emails;
  bool operator==(const TMoreEmails&) const = default;
};

// A category code and its text, as interests and background entries come.
struct TCodedText {
  uint16_t Code = 0;
  std::string Text;
  bool operator==(const TCodedText&) const = default;
};

struct TInterests {
  std::vector<TCodedText> Interests;
  bool operator==(const TInterests&) const = default;
};

struct TBackground {
  std::vector<TCodedText> Pasts;
  std::vector<TCodedText> Affiliations;
  bool operator==(const TBackground&) const = default;
};

struct TShortInfo {
  std::string NickName, FirstName, LastName, Email;
  bool AuthRequired = false;
  bool operator==(const TShortInfo&) const = default;
};

// A search result (0x01A4, 0x01AE); a search by UIN (0x0366) fills in only the UIN.
struct TSearchResult {
  uint32_t UIN = 0;
  std::string NickName, FirstName, LastName, Email;
  bool Authorize = false;  // true: anyone may add the user without asking
  uint16_t Status = 0;
  uint8_t Gender = 0;
  uint8_t Age = 0;
  bool operator==(const TSearchResult&) const = default;
};

struct TSMSAck {
  std::string Source, Network, MessageId;
  bool Deliverable = false;
  bool operator==(const TSMSAck&) const = default;
};

using TMetaBody =
    std::variant<std::monostate, TOfflineMessage, TGeneralInfo, TWorkInfo, TMoreInfo, TAboutInfo,
                 TMoreEmails, TInterests, TBackground, TShortInfo, TSearchResult, TSMSAck>;

struct TMetaReply {
  // 0x0041 an offline message, 0x0042 the end of them, 0x07DA a reply to a request; 0 when the
  // body does not open with TLV(0x0001).
  uint16_t Type = 0;
  uint16_t Sequence = 0;  // of the request answered (0x07DA)
  uint16_t SubType = 0;   // what the 0x07DA reply is about
  uint8_t Result = 0;     // kMetaResultOk when it succeeded
  // The record of an offline message, or of a successful reply the reader knows; empty
  // otherwise, and for a background reply that a category code of 8191 or above cuts short.
  TMetaBody Body;
  bool operator==(const TMetaReply&) const = default;
};

// Reads the reply from the read position (just after the SNAC header).
TMetaReply ReadMetaReply(TPacketBuffer& pkt);
