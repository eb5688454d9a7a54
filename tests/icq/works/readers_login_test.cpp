/*
 * Feeds hand-built login replies to ReadLoginReply and compares the whole record that comes back.
 * Tlv, Text and BE lay out the bytes, ReadBody runs the reader over them, and Reply spells out the
 * expected fields. The tests share kGood, a successful reply with no error TLV: it is wrapped, cut
 * short or placed behind other TLVs.
 */
#include <gtest/gtest.h>

#include "tests/icq/works/reader_fixture.h"

namespace {

using namespace reader_test;

TLoginReply Reply(std::string uin, std::string address, std::string cookie, std::string url,
                  bool failed, uint8_t code) {
  return {std::move(uin), std::move(address), std::move(cookie), std::move(url), failed, code};
}

const Bytes kGood = Tlv(0x0001, Text("123456789")) + Tlv(0x0005, Text("10.0.0.1:5190")) +
                    Tlv(0x0006, Text("COOKIE"));

TEST(ReadLoginReply, Table) {
  // The error value is two bytes, of which the low one is kept: 0x0100 gives code 0, so Failed,
  // not the code, tells a failure.
  const struct {
    const char* name;
    Bytes body;
    TLoginReply expected;
  } rows[] = {
      {"success", kGood, Reply("123456789", "10.0.0.1:5190", "COOKIE", "", false, 0)},
      {"unknown TLVs are passed over", Tlv(0x0042, Text("x")) + kGood + Tlv(0x0043, Text("y")),
       Reply("123456789", "10.0.0.1:5190", "COOKIE", "", false, 0)},
      {"error with its page",
       Tlv(0x0001, Text("123")) + Tlv(0x0004, Text("http://x/")) + Tlv(0x0008, BE(0x0005, 2)),
       Reply("123", "", "", "http://x/", true, 5)},
      {"error code 0 still fails", Tlv(0x0008, BE(0x0100, 2)), Reply("", "", "", "", true, 0)},
      {"nothing after the error is read", Tlv(0x0008, BE(0x0018, 2)) + kGood,
       Reply("", "", "", "", true, 0x18)},
      {"a one-byte error value is no error", Tlv(0x0008, Bytes{5}) + kGood,
       Reply("123456789", "10.0.0.1:5190", "COOKIE", "", false, 0)},
      {"an empty value ends the reply", Tlv(0x0001, Text("1")) + Tlv(0x0042, {}) + kGood,
       Reply("1", "", "", "", false, 0)},
      {"the last copy of a TLV wins", kGood + Tlv(0x0006, Text("NEW")),
       Reply("123456789", "10.0.0.1:5190", "NEW", "", false, 0)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ReadBody(ReadLoginReply, row.body), row.expected);
  }
}

TEST(ReadLoginReply, EveryTruncationStaysInside) {
  const TLoginReply good = ReadBody(ReadLoginReply, kGood);
  ForEachTruncation(ReadLoginReply, kGood, [&](const TLoginReply& reply, size_t n) {
    // kGood holds no error TLV, so no cut of it may look like a refusal.
    EXPECT_FALSE(reply.Failed);
    if (n < kGood.size()) {
      EXPECT_NE(reply, good);
    }
  });
}

TEST(ReadLoginReply, StopsAfter129TLVs) {
  Bytes body;
  for (int i = 0; i < 129; ++i) body = body + Tlv(0x0042, Text("x"));
  EXPECT_EQ(ReadBody(ReadLoginReply, body + kGood), TLoginReply{});
  // Drops one 5-byte filler and leaves 128, so kGood's first TLV is the 129th and its cookie, two
  // further on, stays unread. A cookie TLV put directly in that place is read.
  body.resize(body.size() - 5);
  EXPECT_EQ(ReadBody(ReadLoginReply, body + kGood).Cookie, "");
  EXPECT_EQ(ReadBody(ReadLoginReply, body + Tlv(0x0006, Text("C"))).Cookie, "C");
}

}  // namespace
