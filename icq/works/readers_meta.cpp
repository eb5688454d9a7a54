/*
 * Decodes a meta reply from the packet's read position into one variant record. ReadMetaReply
 * reads the envelope and branches on the type: a stored message goes to ReadOfflineMessage, a
 * successful 0x07DA reply to ReadDetails, which picks a reader by subtype. The readers share
 * nothing but the packet and its moving read position, so the order of the reads is the wire
 * layout, and a field nobody wants must still be read to reach the next one.
 */
#include "icq/works/readers_meta.h"

#include "icq/works/readers_util.h"
#include "icq/works/text_conv.h"

namespace {

// Background category codes from here on end the reply.
constexpr uint32_t kBackgroundCodeLimit = 8191;

uint8_t GetByte(TPacketBuffer& pkt) {
  return static_cast<uint8_t>(GetIntLE(pkt, 1));
}
uint16_t GetWordLE(TPacketBuffer& pkt) {
  return static_cast<uint16_t>(GetIntLE(pkt, 2));
}

// A count byte and that many entries of a category code and a text; false when a code at or
// above `limit` ends the reply.
bool ReadCodedTexts(TPacketBuffer& pkt, std::vector<TCodedText>& entries,
                    uint32_t limit = 0x10000) {
  // The count is one byte, so a list holds at most 255 entries and the 8-bit index cannot wrap.
  const uint8_t count = GetByte(pkt);
  for (uint8_t i = 0; i < count; ++i) {
    TCodedText entry;
    entry.Code = GetWordLE(pkt);
    // Tested before the text is read: the entry is not stored and the packet stays just after the
    // code, while earlier entries remain in the list. A 16-bit code cannot reach the default limit
    // of 0x10000, so without an explicit limit the result is true.
    if (entry.Code >= limit) return false;
    entry.Text = GetZTextLE(pkt);
    entries.push_back(std::move(entry));
  }
  return true;
}

TGeneralInfo ReadGeneralInfo(TPacketBuffer& pkt) {
  TGeneralInfo info;
  // The order of this list is the order on the wire; moving a name would put the texts in the
  // wrong fields without any error.
  for (std::string* text :
       {&info.NickName, &info.FirstName, &info.LastName, &info.Email, &info.City, &info.State,
        &info.Phone, &info.Fax, &info.Street, &info.Cellular, &info.Zip}) {
    *text = GetZTextLE(pkt);
  }
  info.Country = GetWordLE(pkt);
  info.TimeZone = GetByte(pkt);
  info.PublishEmail = GetByte(pkt) == 1;
  return info;
}

TWorkInfo ReadWorkInfo(TPacketBuffer& pkt) {
  TWorkInfo info;
  for (std::string* text :
       {&info.City, &info.State, &info.Phone, &info.Fax, &info.Address, &info.Zip}) {
    *text = GetZTextLE(pkt);
  }
  // The country word stands between the texts here, so the remaining texts cannot join the loop
  // above.
  info.Country = GetWordLE(pkt);
  info.Company = GetZTextLE(pkt);
  info.Department = GetZTextLE(pkt);
  info.Position = GetZTextLE(pkt);
  info.Occupation = GetWordLE(pkt);
  info.HomePage = GetZTextLE(pkt);
  return info;
}

TMoreInfo ReadMoreInfo(TPacketBuffer& pkt) {
  TMoreInfo info;
  info.Age = GetWordLE(pkt);
  info.Gender = GetByte(pkt);
  info.HomePage = GetZTextLE(pkt);
  info.BirthYear = GetWordLE(pkt);
  info.BirthMonth = GetByte(pkt);
  info.BirthDay = GetByte(pkt);
  for (uint8_t& language : info.Languages) language = GetByte(pkt);
  return info;
}

TMoreEmails ReadMoreEmails(TPacketBuffer& pkt) {
  TMoreEmails info;
  const uint8_t count = GetByte(pkt);
  for (uint8_t i = 0; i < count; ++i) {
    GetByte(pkt);  // publish flag
    info.Emails.push_back(GetZTextLE(pkt));
  }
  return info;
}

TShortInfo ReadShortInfo(TPacketBuffer& pkt) {
  TShortInfo info;
  info.NickName = GetZTextLE(pkt);
  info.FirstName = GetZTextLE(pkt);
  info.LastName = GetZTextLE(pkt);
  info.Email = GetZTextLE(pkt);
  // Any value but 1 counts as required, 0 included. The byte of a search result is read the other
  // way: there only 0 sets Authorize.
  info.AuthRequired = GetByte(pkt) != 1;
  return info;
}

TSearchResult ReadSearchResult(TPacketBuffer& pkt) {
  TSearchResult result;
  // Read only to step over it; the fields below follow in a fixed order.
  GetWordLE(pkt);  // record length
  result.UIN = GetIntLE(pkt, 4);
  result.NickName = GetZTextLE(pkt);
  result.FirstName = GetZTextLE(pkt);
  result.LastName = GetZTextLE(pkt);
  result.Email = GetZTextLE(pkt);
  result.Authorize = GetByte(pkt) == 0;
  result.Status = GetWordLE(pkt);
  result.Gender = GetByte(pkt);
  result.Age = GetByte(pkt);
  return result;
}

TSMSAck ReadSMSAck(TPacketBuffer& pkt) {
  readers::Skip(pkt, 12);
  const std::string xml = GetWordText(pkt);
  TSMSAck ack;
  ack.Source = GetTagValue("source", xml);
  ack.Network = GetTagValue("network", xml);
  ack.MessageId = GetTagValue("message_id", xml);
  // An exact, case-sensitive match: "yes" would leave this false.
  ack.Deliverable = GetTagValue("deliverable", xml) == "Yes";
  return ack;
}

// The body of a successful 0x07DA reply, when the reader knows its subtype.
TMetaBody ReadDetails(TPacketBuffer& pkt, uint16_t subtype) {
  // The type of the returned record selects the variant's alternative, and {} gives the empty
  // monostate, so callers can tell an unknown subtype from a record with blank fields.
  switch (subtype) {
    case 0x00C8:
      return ReadGeneralInfo(pkt);
    case 0x00D2:
      return ReadWorkInfo(pkt);
    case 0x00DC:
      return ReadMoreInfo(pkt);
    case 0x00E6:
      return TAboutInfo{GetZTextLE(pkt)};
    case 0x00EB:
      return ReadMoreEmails(pkt);
    case 0x00F0: {
      TInterests info;
      // The result can be ignored, as the default limit never ends the list early.
      ReadCodedTexts(pkt, info.Interests);
      return info;
    }
    case 0x00FA: {  // pasts, then affiliations
      TBackground info;
      // A code of 8190 is kept, 8191 ends the reply. The empty body then replaces the whole
      // record, so pasts already read are dropped too, even when the code came among the
      // affiliations.
      if (!ReadCodedTexts(pkt, info.Pasts, kBackgroundCodeLimit)) return {};
      if (!ReadCodedTexts(pkt, info.Affiliations, kBackgroundCodeLimit)) return {};
      return info;
    }
    case 0x0104:
      return ReadShortInfo(pkt);
    case 0x01A4:
    case 0x01AE:  // the last result of a search
      return ReadSearchResult(pkt);
    case 0x0366: {
      TSearchResult result;
      result.UIN = GetIntLE(pkt, 4);
      return result;
    }
    case 0x0096:
      return ReadSMSAck(pkt);
    default:
      return {};
  }
}

}  // namespace

TMetaReply ReadMetaReply(TPacketBuffer& pkt) {
  TMetaReply reply;
  // On a mismatch only these two bytes have been consumed, and the reply keeps its defaults.
  if (GetIntBE(pkt, 2) != 0x0001) return reply;
  // The TLV header is big-endian, while everything inside the block is little-endian. The three
  // values are read just to bring the position to the type word.
  GetIntBE(pkt, 2);  // TLV length
  GetIntLE(pkt, 2);  // block length
  GetIntLE(pkt, 4);  // the account's UIN
  reply.Type = static_cast<uint16_t>(GetIntLE(pkt, 2));
  if (reply.Type == 0x0041) {
    reply.Body = ReadOfflineMessage(pkt);
  } else if (reply.Type == 0x07DA) {
    reply.Sequence = GetWordLE(pkt);
    reply.SubType = GetWordLE(pkt);
    reply.Result = GetByte(pkt);
    // Sequence, SubType and Result are set before this test, so a failed reply can still be
    // matched to its request; only its body stays empty.
    if (reply.Result == kMetaResultOk) reply.Body = ReadDetails(pkt, reply.SubType);
  }
  return reply;
}
