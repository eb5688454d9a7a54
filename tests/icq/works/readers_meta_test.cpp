/*
 * Checks ReadMetaReply on replies that carry account details, search results, SMS acknowledgements
 * and offline messages. Meta adds the outer lengths, Details puts the request number, subtype and
 * result in front of the data, and Reply builds the expected record with the same fixed type and
 * sequence. The body is a variant, so a comparison covers which alternative was chosen as well as
 * its fields. Later tests cut two of the packets short and announce lists longer than their bytes.
 */
#include <gtest/gtest.h>

#include "tests/icq/works/reader_fixture.h"

namespace {

using namespace reader_test;

// TLV(0x0001) around a meta block for the account 123456789 of reply type `type`.
Bytes Meta(uint16_t type, const Bytes& rest) {
  // The TLV length counts the inner length word, while the inner one does not count itself: one
  // byte of `rest` makes a block of 7, with lengths 9 and 7. The TLV's numbers go high byte first,
  // the inner ones low byte first.
  const Bytes block = LE(123456789, 4) + LE(type, 2) + rest;
  return BE(0x0001, 2) + BE(static_cast<uint32_t>(block.size() + 2), 2) +
         LE(static_cast<uint32_t>(block.size()), 2) + block;
}

// A 0x07DA reply to request 7 about `subtype` with `result`.
Bytes Details(uint16_t subtype, uint8_t result, const Bytes& data) {
  return Meta(0x07DA, LE(7, 2) + LE(subtype, 2) + Bytes{result} + data);
}

TMetaReply Reply(uint16_t subtype, uint8_t result, TMetaBody body) {
  // Passing {} as `body` gives the variant's default, which is what refused and unknown replies
  // are expected to hold.
  TMetaReply reply;
  reply.Type = 0x07DA;
  reply.Sequence = 7;
  reply.SubType = subtype;
  reply.Result = result;
  reply.Body = std::move(body);
  return reply;
}

Bytes ZTexts(std::initializer_list<const char*> texts) {
  Bytes out;
  for (const char* text : texts) out = out + NulTextLE(text);
  return out;
}

// The last byte, 1, becomes the closing true of the expected record, so losing even that byte has
// to change the result.
const Bytes kGeneral = Details(
    0x00C8, 0x0A,
    ZTexts({"nick", "first", "last", "a@b", "city", "state", "1", "2", "street", "3", "zip"}) +
        LE(7, 2) + Bytes{0xFE, 1});

// Two lists, each behind its own count byte: one entry, then two. An entry is a 2-byte code and a
// text.
const Bytes kBackground =
    Details(0x00FA, 0x0A,
            Bytes{1} + LE(300, 2) + NulTextLE("school") + Bytes{2} + LE(200, 2) +
                NulTextLE("club") + LE(201, 2) + NulTextLE("union"));

TEST(ReadMetaReply, Table) {
  TGeneralInfo general{"nick", "first",  "last", "a@b", "city", "state", "1",
                       "2",    "street", "3",    "zip", 7,      0xFE,    true};
  TWorkInfo work{"c", "s", "p", "f", "a", "z", 49, "co", "dep", "pos", 12, "http://w"};
  TMoreInfo more{33, 2, "http://h", 1970, 12, 31, {1, 2, 3}};
  // Here and in the short details a flag byte of 0 means true, the reverse of the general details,
  // where 1 does.
  TSearchResult found{555, "n", "f", "l", "e", true, 1, 2, 30};
  // Its row sends nothing but the UIN, without the word that precedes it in the 0x01AE result; the
  // other fields stay at their defaults.
  TSearchResult by_uin;
  by_uin.UIN = 777;
  // The date in the packet is all zeros, which is no calendar day, hence the time 0.
  TOfflineMessage offline{12345, 0, 1, "hi"};
  // Types 0x0041 and 0x0042 are sent without request number, subtype or result, so those fields
  // keep their defaults.
  TMetaReply offline_reply;
  offline_reply.Type = 0x0041;
  offline_reply.Body = offline;
  TMetaReply end_of_offline;
  end_of_offline.Type = 0x0042;

  const struct {
    const char* name;
    Bytes body;
    // A failing result leaves the body empty even when data follows: 0x14 with the UIN 777 yields
    // no search result. The code 8191 discards the entry already read, "school", along with the
    // rest. In the e-mail list one byte stands before each address, after the count.
    TMetaReply expected;
  } rows[] = {
      {"general", kGeneral, Reply(0x00C8, 0x0A, general)},
      {"work",
       Details(0x00D2, 0x0A,
               ZTexts({"c", "s", "p", "f", "a", "z"}) + LE(49, 2) + ZTexts({"co", "dep", "pos"}) +
                   LE(12, 2) + NulTextLE("http://w")),
       Reply(0x00D2, 0x0A, work)},
      {"more",
       Details(0x00DC, 0x0A,
               LE(33, 2) + Bytes{2} + NulTextLE("http://h") + LE(1970, 2) + Bytes{12, 31, 1, 2, 3}),
       Reply(0x00DC, 0x0A, more)},
      {"about", Details(0x00E6, 0x0A, NulTextLE("me")), Reply(0x00E6, 0x0A, TAboutInfo{"me"})},
      {"e-mails",
       Details(0x00EB, 0x0A, Bytes{2, 0} + NulTextLE("x@y") + Bytes{1} + NulTextLE("z@w")),
       Reply(0x00EB, 0x0A, TMoreEmails{{"x@y", "z@w"}})},
      {"interests", Details(0x00F0, 0x0A, Bytes{1} + LE(100, 2) + NulTextLE("art")),
       Reply(0x00F0, 0x0A, TInterests{{{100, "art"}}})},
      {"background", kBackground,
       Reply(0x00FA, 0x0A, TBackground{{{300, "school"}}, {{200, "club"}, {201, "union"}}})},
      {"background cut short by a code of 8191",
       Details(0x00FA, 0x0A, Bytes{1} + LE(300, 2) + NulTextLE("school") + Bytes{1} + LE(8191, 2)),
       Reply(0x00FA, 0x0A, {})},
      {"short", Details(0x0104, 0x0A, ZTexts({"n", "f", "l", "e"}) + Bytes{0}),
       Reply(0x0104, 0x0A, TShortInfo{"n", "f", "l", "e", true})},
      {"short, not found", Details(0x0104, 0x32, ZTexts({"n"})), Reply(0x0104, 0x32, {})},
      {"a search result",
       Details(0x01AE, 0x0A,
               LE(40, 2) + LE(555, 4) + ZTexts({"n", "f", "l", "e"}) + Bytes{0} + LE(1, 2) +
                   Bytes{2, 30}),
       Reply(0x01AE, 0x0A, found)},
      {"a search by UIN", Details(0x0366, 0x0A, LE(777, 4)), Reply(0x0366, 0x0A, by_uin)},
      {"no search result", Details(0x01A4, 0x14, LE(777, 4)), Reply(0x01A4, 0x14, {})},
      {"an SMS acknowledgement",
       Details(0x0096, 0x0A,
               Zeros(12) + WordText("<ack><source>s</source><network>n</network>"
                                    "<message_id>9</message_id><deliverable>Yes</deliverable>"
                                    "</ack>")),
       Reply(0x0096, 0x0A, TSMSAck{"s", "n", "9", true})},
      {"an own change refused", Details(0x0064, 0x14, {}), Reply(0x0064, 0x14, {})},
      {"an unknown subtype", Details(0x0999, 0x0A, NulTextLE("x")), Reply(0x0999, 0x0A, {})},
      {"an offline message",
       Meta(0x0041,
            LE(2, 2) + LE(12345, 4) + LE(0, 2) + Bytes{0, 0, 0, 0} + LE(1, 2) + NulTextLE("hi")),
       offline_reply},
      {"the end of the offline messages", Meta(0x0042, Bytes{0}), end_of_offline},
      {"not TLV(0x0001)", BE(0x0002, 2) + Bytes(kGeneral.begin() + 2, kGeneral.end()), {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ReadBody(ReadMetaReply, row.body), row.expected);
  }
}

TEST(ReadMetaReply, EveryTruncationStaysInsideAndLosesTheTail) {
  // Each body with the count of its last bytes that change nothing when lost (a closing zero).
  const std::pair<Bytes, size_t> rows[] = {{kGeneral, 0}, {kBackground, 1}};
  for (const auto& [body, slack] : rows) {
    const TMetaReply full = ReadBody(ReadMetaReply, body);
    ForEachTruncation(ReadMetaReply, body, [&](const TMetaReply& reply, size_t n) {
      if (n + slack < body.size()) {
        EXPECT_NE(reply, full);
      }
    });
  }
}

TEST(ReadMetaReply, ListsAreBoundedByTheirCountByte) {
  // 255 entries announced, none of them in the bytes: at most 255 empty entries.
  const TMetaReply emails = ReadBody(ReadMetaReply, Details(0x00EB, 0x0A, Bytes{0xFF}));
  // std::get throws on the wrong alternative, so the test has to stop here first.
  ASSERT_TRUE(std::holds_alternative<TMoreEmails>(emails.Body));
  // One count byte caps the list at 255, and entries past the end of the data read as empty texts
  // instead of ending the list.
  EXPECT_EQ(std::get<TMoreEmails>(emails.Body).Emails, std::vector<std::string>(255));
  const TMetaReply interests = ReadBody(ReadMetaReply, Details(0x00F0, 0x0A, Bytes{0xFF}));
  ASSERT_TRUE(std::holds_alternative<TInterests>(interests.Body));
  EXPECT_EQ(std::get<TInterests>(interests.Body).Interests.size(), 255u);
}

}  // namespace
