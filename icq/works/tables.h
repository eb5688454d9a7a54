// Fixed reference data of the ICQ component: extended-status capabilities, the reduction of a
// status value to one status code, avatar file kinds, and the code-to-name tables of the
// user-information replies. Everything is constant; any thread may read it. Lookups return
// single-byte text and an empty text for an unknown code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Extended statuses 1..35; index 0 means none and carries an all-zero GUID and an empty name.
inline constexpr int kXStatusCount = 35;
// The 16 capability bytes of each extended status, in the order they are sent.
extern const uint8_t XStatusCapabilities[kXStatusCount + 1][16];
extern const char* const XStatusNames[kXStatusCount + 1];

// The one status code a 32-bit status value stands for (0, 0x01, 0x05, 0x11, 0x13, 0x20 or
// 0x100); -1 for the offline value 0xFFFFFFFF.
int32_t StatusToPrimary(uint32_t status);

// Avatar image kinds, indexes of AvatarExtensions.
enum TAvatarKind {
  AVATAR_PNG = 0,
  AVATAR_GIF = 1,
  AVATAR_JPG = 2,
  AVATAR_BMP = 3,
  AVATAR_XML = 4,
  AVATAR_UNKNOWN = 5,
};
inline constexpr int kAvatarKindCount = 6;
// ".png", ".gif", ".jpg", ".bmp", ".xml" and "" (unknown).
extern const char* const AvatarExtensions[kAvatarKindCount];

// The kind of image data from its first bytes: FF D8 FF, then "GIF8", then "PNG" at bytes
// 2-4, then "BM", then "<?xml" (letters compared ignoring case). Short data is simply unknown.
TAvatarKind AvatarImageKind(std::string_view data);
// AvatarExtensions[AvatarImageKind(data)].
std::string AvatarExtension(std::string_view data);

// Code-to-name lookups of the user-information replies.
std::string CountryName(uint16_t code);
std::string LanguageName(uint8_t code);
// Codes 1..17.
std::string OccupationName(uint16_t code);
// Codes 100..150.
std::string InterestName(uint16_t code);
// Background categories 300..306 and 399.
std::string PastName(uint16_t code);
// Affiliation categories 200..218 and 299.
std::string AffiliationName(uint16_t code);

// The raw tables, for callers that list every entry (a search form's drop-downs).
struct TCodeName {
  uint16_t Code;
  const char* Name;
};
struct TCodeNameTable {
  const TCodeName* Rows;
  size_t Count;
};
TCodeNameTable CountryTable();
TCodeNameTable LanguageTable();
TCodeNameTable OccupationTable();
TCodeNameTable InterestTable();
TCodeNameTable PastTable();
TCodeNameTable AffiliationTable();
