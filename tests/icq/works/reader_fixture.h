// Shared pieces of the reader tests: composing SNAC bodies byte by byte, running a reader on
// bytes at the start or at the very end of the packet record, and printers so that a failed
// comparison shows the whole record.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "icq/works/packet_buffer.h"
#include "icq/works/readers_contacts.h"
#include "icq/works/readers_login.h"
#include "icq/works/readers_messages.h"
#include "icq/works/readers_meta.h"
#include "icq/works/readers_presence.h"
#include "tests/support/wire_bytes.h"

namespace reader_test {

using velmora_test::BE;
using velmora_test::Bytes;
using velmora_test::DWordTextLE;
using velmora_test::LE;
using velmora_test::Text;
using velmora_test::Tlv;
using velmora_test::operator+;

// The parentheses matter: in braces the count would be taken as an element of the list and not as
// its length.
inline Bytes Zeros(size_t count) {
  return Bytes(count, 0);
}
inline Bytes ByteText(const std::string& text) {
  return velmora_test::UinText(text);
}
// The length is two bytes, high byte first, and no zero follows the text: "Ann" becomes 00 03 41
// 6E 6E. A text of more than 65535 bytes does not fit this length.
inline Bytes WordText(const std::string& text) {
  return BE(static_cast<uint32_t>(text.size()), 2) + Text(text);
}
// A little-endian length that counts a trailing zero, the text and the zero; an empty text
// too gets its zero.
inline Bytes NulTextLE(const std::string& text) {
  // The text "ab" becomes 03 00 61 62 00, and an empty one 01 00 00.
  return LE(static_cast<uint32_t>(text.size() + 1), 2) + Text(text) + Bytes{0};
}

// Runs `read` on `body` loaded at the start of a fresh record.
template <typename Read>
auto ReadBody(Read read, const Bytes& body) {
  // The record lives only for this call. The plain auto return type drops a reference, so the
  // result leaves as a value of its own, but a pointer or view into the record would dangle in it.
  TPacketBuffer pkt;
  LoadPacket(pkt, body.data(), body.size());
  return read(pkt);
}

// Every truncated length of `body`, twice: at the start of the record and ending exactly at
// the record's last byte, where a reader that runs past the end leaves the buffer. The read
// position must stay inside the record; `check(result, length)` adds what the reader promises.
template <typename Read, typename Check>
void ForEachTruncation(Read read, const Bytes& body, Check check) {
  // The last round, with n equal to the size, runs the whole body, so a check that expects a cut
  // body to read differently has to leave that length out.
  for (size_t n = 0; n <= body.size(); ++n) {
    SCOPED_TRACE("first " + std::to_string(n) + " bytes");
    TPacketBuffer pkt;
    LoadPacket(pkt, body.data(), n);
    check(read(pkt), n);
    // Len is where the next read starts. It may equal the capacity, since that is where a reader
    // stands after taking the very last byte.
    EXPECT_LE(pkt.Len, kPacketCapacity);

    LoadPacket(pkt, nullptr, 0);
    // The body must not be longer than the record, or this subtraction would wrap. With n = 3 the
    // bytes fill the last three places; with n = 0 the reader begins at the end and has nothing to
    // read.
    const uint16_t start = static_cast<uint16_t>(kPacketCapacity - n);
    std::copy(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n), pkt.Data + start);
    // Moving Len is what makes the reader begin at the copied bytes instead of at the start of the
    // record.
    pkt.Len = start;
    // The result is dropped here: check sees only the run at the start of the record, and this run
    // tests the read position alone.
    read(pkt);
    EXPECT_LE(pkt.Len, kPacketCapacity);
  }
}

// The quote and the backslash go out in hex as well, so a printed text can be read back in one way
// only: a"b prints as "a\x22b".
inline std::string Quoted(const std::string& bytes) {
  std::string out = "\"";
  // Room for the backslash, the x, two digits and the closing zero.
  char hex[5];
  // The loop variable is unsigned because a signed char from 0x80 up would be negative, and %02X
  // would then print it widened, with leading F digits that do not fit in hex.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "\"";
}

// Field printers: "name=value" pairs, texts quoted with their odd bytes in hex.
template <typename T>
void Show(std::ostream& os, const T& v);
// Being no template, this overload wins over the generic one for strings, so texts get their
// quotes.
inline void Show(std::ostream& os, const std::string& v) {
  os << Quoted(v);
}
// Each item is followed by a semicolon, the last one too: 1 and 2 print as [1;2;], an empty list
// as []. Numbers as items need the generic Show declared above, since argument-dependent lookup
// does not find it for them.
template <typename T>
void Show(std::ostream& os, const std::vector<T>& v) {
  os << '[';
  for (const T& item : v) {
    Show(os, item);
    os << ';';
  }
  os << ']';
}
template <typename T>
void Show(std::ostream& os, const T& v) {
  // The choice is made at compile time because unary plus would not compile for a record.
  if constexpr (std::is_arithmetic_v<T>) {
    // The plus promotes small integers to int, so a uint8_t of 65 prints as 65 and not as the
    // letter A; a bool prints as 0 or 1.
    os << +v;
  } else {
    os << v;
  }
}
// The space comes first, so calls can follow one another with no separator between them: a Port of
// 5190 adds " Port=5190".
template <typename T>
void Field(std::ostream& os, const char* name, const T& v) {
  os << ' ' << name << '=';
  Show(os, v);
}

}  // namespace reader_test

// Printers of the result records, found by argument-dependent lookup.
inline std::ostream& operator<<(std::ostream& os, const TPeerAnnouncement& v) {
  using reader_test::Field;
  Field(os, "ConnectionType", v.ConnectionType);
  Field(os, "Cookie", v.Cookie);
  Field(os, "Port", v.Port);
  Field(os, "InternalIP", v.InternalIP);
  Field(os, "ExternalIP", v.ExternalIP);
  return os;
}

// A field that the comparison looks at but this printer leaves out would make a failed test show
// two equal texts, so a new field belongs here too. The same holds for the other printers.
inline std::ostream& operator<<(std::ostream& os, const TOnlineInfo& v) {
  using reader_test::Field;
  os << "{";
  Field(os, "UIN", v.UIN);
  Field(os, "TLVCount", v.TLVCount);
  Field(os, "Status", v.Status);
  Field(os, "OnlineTime", v.OnlineTime);
  Field(os, "IdleTime", v.IdleTime);
  Field(os, "ExternalIP", v.ExternalIP);
  Field(os, "InternalIP", v.InternalIP);
  Field(os, "Port", v.Port);
  Field(os, "ConnectionType", v.ConnectionType);
  Field(os, "ProtoVer", v.ProtoVer);
  Field(os, "Cookie", v.Cookie);
  Field(os, "ICQVersion", v.ICQVersion);
  Field(os, "MirandaVersion", v.MirandaVersion);
  Field(os, "UserCaps", v.UserCaps);
  Field(os, "AvatarId", v.AvatarId);
  Field(os, "AvatarFlags", v.AvatarFlags);
  Field(os, "AvatarHash", v.AvatarHash);
  Field(os, "NewXStatusSet", v.NewXStatusSet);
  Field(os, "NewXStatusMoodNum", v.NewXStatusMoodNum);
  Field(os, "NewXStatusNoteUTF8", v.NewXStatusNoteUTF8);
  Field(os, "Peers", v.Peers);
  return os << " }";
}

inline std::ostream& operator<<(std::ostream& os, const TLoginReply& v) {
  using reader_test::Field;
  os << "{";
  Field(os, "UIN", v.UIN);
  Field(os, "Address", v.Address);
  Field(os, "Cookie", v.Cookie);
  Field(os, "URL", v.URL);
  Field(os, "Failed", v.Failed);
  Field(os, "ErrorCode", v.ErrorCode);
  return os << " }";
}

// There are no braces here, because items are shown inside a list, where the semicolon after each
// one marks its end.
inline std::ostream& operator<<(std::ostream& os, const TServerListItem& v) {
  using reader_test::Field;
  Field(os, "Name", v.Name);
  Field(os, "GroupId", v.GroupId);
  Field(os, "ItemId", v.ItemId);
  Field(os, "ItemType", v.ItemType);
  Field(os, "Nick", v.Nick);
  Field(os, "Info", v.Info);
  Field(os, "Authorized", v.Authorized);
  return os;
}

// A list with Present false and no items prints as "{ Present=0 Items=[] }".
inline std::ostream& operator<<(std::ostream& os, const TServerList& v) {
  using reader_test::Field;
  os << "{";
  Field(os, "Present", v.Present);
  Field(os, "Items", v.Items);
  return os << " }";
}

inline std::ostream& operator<<(std::ostream& os, const TPlainText& v) {
  using reader_test::Field;
  Field(os, "Charset", v.Charset);
  Field(os, "Text", v.Text);
  return os;
}

inline std::ostream& operator<<(std::ostream& os, const TRendezvousMessage& v) {
  using reader_test::Field;
  os << "{";
  // Show treats only arithmetic types as numbers, and an enumeration is not one of them, hence the
  // cast.
  Field(os, "Kind", static_cast<int>(v.Kind));
  Field(os, "QuietRequest", v.QuietRequest);
  Field(os, "Sequence", v.Sequence);
  Field(os, "Type", v.Type);
  Field(os, "Flags", v.Flags);
  Field(os, "Echo", v.Echo);
  Field(os, "Text", v.Text);
  Field(os, "Contacts", v.Contacts);
  Field(os, "Description", v.Description);
  Field(os, "FileName", v.FileName);
  Field(os, "FileSize", v.FileSize);
  return os << " }";
}

inline std::ostream& operator<<(std::ostream& os, const TSystemMessage& v) {
  using reader_test::Field;
  os << "{";
  Field(os, "Found", v.Found);
  Field(os, "Kind", v.Kind);
  Field(os, "Text", v.Text);
  Field(os, "SMS", v.SMS);
  Field(os, "SMSSource", v.SMSSource);
  Field(os, "SMSSender", v.SMSSender);
  Field(os, "SMSTime", v.SMSTime);
  Field(os, "SMSText", v.SMSText);
  return os << " }";
}

inline std::ostream& operator<<(std::ostream& os, const TIncomingMessage& v) {
  using reader_test::Field;
  os << "{";
  // Copied into a string, the bytes print as one quoted text with hex where needed, instead of
  // going through the overloads for other types.
  Field(os, "CookieAndChannel", std::string(v.CookieAndChannel.begin(), v.CookieAndChannel.end()));
  Field(os, "Channel", v.Channel);
  Field(os, "Sender", v.Sender);
  Field(os, "Texts", v.Texts);
  // This is a plain function, so the operators it uses must be declared before it; the printers of
  // nested records have to stay above. Show, a template, looks them up later and has no such
  // limit.
  os << " Rendezvous=" << v.Rendezvous << " System=" << v.System;
  return os << " }";
}

inline std::ostream& operator<<(std::ostream& os, const TPeerMessage& v) {
  using reader_test::Field;
  os << "{";
  Field(os, "Command", v.Command);
  Field(os, "Sequence", v.Sequence);
  Field(os, "Kind", v.Kind);
  Field(os, "What", static_cast<int>(v.What));
  Field(os, "Text", v.Text);
  Field(os, "Contacts", v.Contacts);
  Field(os, "Description", v.Description);
  Field(os, "FileName", v.FileName);
  Field(os, "FileSize", v.FileSize);
  Field(os, "FileAck", v.FileAck);
  Field(os, "FilePort", v.FilePort);
  return os << " }";
}

inline std::ostream& operator<<(std::ostream& os, const TOfflineMessage& v) {
  using reader_test::Field;
  os << "{";
  Field(os, "UIN", v.UIN);
  Field(os, "When", v.When);
  Field(os, "Kind", v.Kind);
  Field(os, "Text", v.Text);
  return os << " }";
}

inline std::ostream& operator<<(std::ostream& os, const TCodedText& v) {
  using reader_test::Field;
  Field(os, "Code", v.Code);
  Field(os, "Text", v.Text);
  return os;
}

// The meta bodies print as their fields in order, through one generic walk of a tuple of
// references.
template <typename... T>
void Fields(std::ostream& os, const char* const (&names)[sizeof...(T)], const T&... values) {
  // The comma fold runs from left to right, so the counter pairs each name with the value at the
  // same place. More names than values do not compile, but fewer would leave null pointers at the
  // end of the array, so both lists must be kept equally long and in the same order.
  size_t i = 0;
  (reader_test::Field(os, names[i++], values), ...);
}

// This and the following bodies print no braces of their own, because the printer of TMetaReply
// puts them around whichever body it holds.
inline std::ostream& operator<<(std::ostream& os, const TGeneralInfo& v) {
  Fields(os,
         {"NickName", "FirstName", "LastName", "Email", "City", "State", "Phone", "Fax", "Street",
          "Cellular", "Zip", "Country", "TimeZone", "PublishEmail"},
         v.NickName, v.FirstName, v.LastName, v.Email, v.City, v.State, v.Phone, v.Fax, v.Street,
         v.Cellular, v.Zip, v.Country, v.TimeZone, v.PublishEmail);
  return os;
}
inline std::ostream& operator<<(std::ostream& os, const TWorkInfo& v) {
  Fields(os,
         {"City", "State", "Phone", "Fax", "Address", "Zip", "Country", "Company", "Department",
          "Position", "Occupation", "HomePage"},
         v.City, v.State, v.Phone, v.Fax, v.Address, v.Zip, v.Country, v.Company, v.Department,
         v.Position, v.Occupation, v.HomePage);
  return os;
}
inline std::ostream& operator<<(std::ostream& os, const TMoreInfo& v) {
  // The printed names count from one and the array from zero: Lang1 is Languages[0].
  Fields(os,
         {"Age", "Gender", "HomePage", "BirthYear", "BirthMonth", "BirthDay", "Lang1", "Lang2",
          "Lang3"},
         v.Age, v.Gender, v.HomePage, v.BirthYear, v.BirthMonth, v.BirthDay, v.Languages[0],
         v.Languages[1], v.Languages[2]);
  return os;
}
inline std::ostream& operator<<(std::ostream& os, const TAboutInfo& v) {
  reader_test::Field(os, "About", v.About);
  return os;
}
inline std::ostream& operator<<(std::ostream& os, const TMoreEmails& v) {
  reader_test::Field(os, "Emails", v.Emails);
  return os;
}
inline std::ostream& operator<<(std::ostream& os, const TInterests& v) {
  reader_test::Field(os, "Interests", v.Interests);
  return os;
}
inline std::ostream& operator<<(std::ostream& os, const TBackground& v) {
  Fields(os, {"Pasts", "Affiliations"}, v.Pasts, v.Affiliations);
  return os;
}
inline std::ostream& operator<<(std::ostream& os, const TShortInfo& v) {
  Fields(os, {"NickName", "FirstName", "LastName", "Email", "AuthRequired"}, v.NickName,
         v.FirstName, v.LastName, v.Email, v.AuthRequired);
  return os;
}
inline std::ostream& operator<<(std::ostream& os, const TSearchResult& v) {
  Fields(
      os,
      {"UIN", "NickName", "FirstName", "LastName", "Email", "Authorize", "Status", "Gender", "Age"},
      v.UIN, v.NickName, v.FirstName, v.LastName, v.Email, v.Authorize, v.Status, v.Gender, v.Age);
  return os;
}
inline std::ostream& operator<<(std::ostream& os, const TSMSAck& v) {
  Fields(os, {"Source", "Network", "MessageId", "Deliverable"}, v.Source, v.Network, v.MessageId,
         v.Deliverable);
  return os;
}

inline std::ostream& operator<<(std::ostream& os, const TMetaReply& v) {
  using reader_test::Field;
  os << "{";
  Field(os, "Type", v.Type);
  Field(os, "Sequence", v.Sequence);
  Field(os, "SubType", v.SubType);
  Field(os, "Result", v.Result);
  // The index tells which alternative is held, which matters when a wrong body type prints few or
  // no fields.
  os << " Body#" << v.Body.index() << "{";
  std::visit(
      [&os](const auto& body) {
        // The type is decayed first because decltype gives a const reference, which would never
        // equal monostate. The test has to be made at compile time, since monostate has no stream
        // operator; an empty body leaves just the braces.
        if constexpr (!std::is_same_v<std::decay_t<decltype(body)>, std::monostate>) os << body;
      },
      v.Body);
  // The first brace closes the body, the second the whole reply.
  return os << " } }";
}
