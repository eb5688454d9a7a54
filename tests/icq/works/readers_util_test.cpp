/*
 * Tests helpers that decode packet content: dates, texts divided by 0xFE bytes, IPv4 addresses and
 * reads from a packet buffer. Dates and web pager texts are checked from rows of input and
 * expected output, and SCOPED_TRACE names the row that failed. The last test works on one buffer
 * whose Len field is the read position, so its checks depend on the order of the steps.
 */
#include "icq/works/readers_util.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/icq/offline_date_cases.h"

namespace {

TEST(ReadersUtil, EncodeDateTime) {
  const struct {
    const char* name;
    uint16_t year;
    uint8_t month, day, hour, minute;
    TDateTime expected;
  } rows[] = {
      {"the epoch", 1899, 12, 30, 0, 0, 0.0},
      {"noon", 1899, 12, 31, 12, 0, 1.5},
      {"a leap day", 2000, 2, 29, 0, 0, 36585.0},
      {"not a leap year", 1900, 2, 29, 0, 0, 0},
      {"the first day", 1, 1, 1, 0, 0, -693593.0},
      {"the last day", 9999, 12, 31, 23, 59, 2958465.0 + 1439 / 1440.0},
      {"year 0", 0, 1, 1, 0, 0, 0},
      {"year 10000", 10000, 1, 1, 0, 0, 0},
      {"month 13", 2009, 13, 1, 0, 0, 0},
      {"day 0", 2009, 1, 0, 0, 0, 0},
      {"April 31", 2009, 4, 31, 0, 0, 0},
      {"minute 60", 2009, 1, 1, 0, 60, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // An impossible date gives 0, which is also the value of the epoch, 1899-12-30 at midnight.
    // The comparison is exact, so 23:59 must come out as precisely 1439/1440 of a day (23 * 60 +
    // 59 = 1439).
    EXPECT_EQ(readers::EncodeDateTime(row.year, row.month, row.day, row.hour, row.minute),
              row.expected);
  }
}

// The calendar edges the client's offline-message path shares.
TEST(ReadersUtil, EncodeDateTimeAtLeapDaysAndCenturies) {
  for (const offline_date::TDateCase& row : offline_date::Cases()) {
    SCOPED_TRACE(row.name);
    EXPECT_DOUBLE_EQ(readers::EncodeDateTime(row.year, row.month, row.day, row.hour, row.minute),
                     row.expected);
  }
}

// Literals are broken after \xFE where an "a" or "b" follows, because the hex escape would take
// that letter as another digit. A CR before the address leaves both the address and the message
// empty.
TEST(ReadersUtil, SplitWebPagerText) {
  const struct {
    const char* name;
    std::string text;
    std::string sender, email, ip, msg;
  } rows[] = {
      {"whole",
       "Ann\xFE\xFE\xFE"
       "ann@x\xFE"
       "3\xFE"
       "Sender IP: 1.2.3.4\r\nSubject\nhello",
       "Ann", "ann@x", "1.2.3.4", "Subject\nhello"},
      {"no separator", "IP: 5.6.7.8", "", "", "5.6.7.8", ""},
      {"no line end after the address",
       "a\xFE\xFE\xFE"
       "b\xFEIP: 9.9.9.9",
       "a", "b", "9.9.9.9", ""},
      {"a CR before the address",
       "a\r\xFE\xFE\xFE"
       "b\xFEIP: 1.1.1.1\n",
       "a\r", "b", "", ""},
      {"IP: at the very end", "x\nIP:", "", "", "", "IP:"},
      {"a separator at the end", "Ann\xFE", "Ann", "", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const readers::TWebPagerText got = readers::SplitWebPagerText(row.text);
    EXPECT_EQ(got.Sender, row.sender);
    EXPECT_EQ(got.Email, row.email);
    EXPECT_EQ(got.SenderIP, row.ip);
    EXPECT_EQ(got.Msg, row.msg);
  }
}

TEST(ReadersUtil, SplitURLTextAndDottedAddress) {
  EXPECT_EQ(readers::SplitURLText("site\xFE"
                                  "a\xFE"
                                  "b")
                .Description,
            "site");
  EXPECT_EQ(readers::SplitURLText("site\xFE"
                                  "a\xFE"
                                  "b")
                .URL,
            "a\xFE"
            "b");
  // Without a separator the whole text is the URL.
  EXPECT_EQ(readers::SplitURLText("http://x").Description, "");
  EXPECT_EQ(readers::SplitURLText("http://x").URL, "http://x");
  // The highest byte comes first: C0.A8.01.05 is 192.168.1.5.
  EXPECT_EQ(readers::DottedAddress(0xC0A80105), "192.168.1.5");
  EXPECT_EQ(readers::DottedAddress(0xFFFFFFFF), "255.255.255.255");
}

TEST(ReadersUtil, SkipsAndPeeksStayInsideTheRecord) {
  TPacketBuffer pkt;
  ResetPacket(pkt);
  pkt.Data[kPacketCapacity - 1] = 0x77;
  pkt.Len = kPacketCapacity - 1;
  EXPECT_EQ(readers::PeekByte(pkt), 0x77);
  // The huge length is cut to the capacity and must not wrap round. Skip stops there too, after
  // which PeekByte gives 0 and BytesAt fills up with zeros.
  EXPECT_EQ(readers::EndOf(pkt, 0xFFFFFFFF), kPacketCapacity);
  readers::Skip(pkt, 5);
  EXPECT_EQ(pkt.Len, kPacketCapacity);
  EXPECT_EQ(readers::PeekByte(pkt), 0);
  EXPECT_EQ(readers::BytesAt(pkt, kPacketCapacity - 1, 3), std::string("\x77\0\0", 3));
}

}  // namespace
