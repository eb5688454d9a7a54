/*
 * Checks the helpers that read an HTTP response header: the status text, whether it means success,
 * the content length and the lower-casing of code page 1251 text. The helpers work on plain
 * strings, so each test is a table or list of inputs with exact results and needs no socket or
 * loop. Most rows are edge cases that tell near misses apart.
 */
#include "icq/net/http_header.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpHeader, StatusText) {
  EXPECT_EQ(HttpStatusText("HTTP/1.0 200 OK\r\nA: b\r\n\r\n"), "200 OK");
  EXPECT_EQ(HttpStatusText("HTTP/1.1 403 Forbidden here\r\n\r\n"), "403 Forbidden here");
  // Without a blank there is no version to cut off, so the whole line is the status.
  EXPECT_EQ(HttpStatusText("garbage\r\n\r\n"), "garbage");
  EXPECT_EQ(HttpStatusText(""), "");
}

TEST(HttpHeader, AnyTwoHundredIsSuccess) {
  // The first word must be exactly three digits starting with 2: "204" passes without any text,
  // while "2000" and "20" fail.
  const struct {
    const char* status;
    bool success;
  } rows[] = {{"200 connection established", true}, {"200 ok", true}, {"204", true},
              {"299 whatever", true}, {"199 x", false}, {"300 x", false}, {"2000 x", false},
              {"20", false}, {"2x0 x", false}, {"", false}, {"403 forbidden", false}};
  for (const auto& row : rows) EXPECT_EQ(IsSuccessStatus(row.status), row.success) << row.status;
}

TEST(HttpHeader, ContentLength) {
  struct Case {
    const char* header;
    TContentLength kind;
    uint64_t value;
  };
  // A number too big for 64 bits is still a Value, held at the maximum instead of wrapping round
  // to a small length.
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: 42\r\n\r\n", TContentLength::Value, 42},
      {"HTTP/1.0 200 OK\r\nX: 1\r\nContent-Length: 0\r\n\r\n", TContentLength::Value, 0},
      {"HTTP/1.0 200 OK\r\n\r\n", TContentLength::Absent, 0},
      // The name in any case, the value with or without blanks after the colon.
      {"HTTP/1.0 200 OK\r\ncontent-length: 42\r\n\r\n", TContentLength::Value, 42},
      {"HTTP/1.0 200 OK\r\nCONTENT-LENGTH:42\r\n\r\n", TContentLength::Value, 42},
      {"HTTP/1.0 200 OK\r\nContent-Lengthy: 42\r\n\r\n", TContentLength::Absent, 0},
      {"HTTP/1.0 200 OK\r\nX-Content-Length: 42\r\n\r\n", TContentLength::Absent, 0},
      // The first matching line counts.
      {"A\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", TContentLength::Value, 1},
      {"A\r\nContent-Length: \r\n\r\n", TContentLength::Invalid, 0},
      {"A\r\nContent-Length: 0x10\r\n\r\n", TContentLength::Invalid, 0},
      {"A\r\nContent-Length: 1 2\r\n\r\n", TContentLength::Invalid, 0},
      {"A\r\nContent-Length: 123456789012345678901234567890\r\n\r\n", TContentLength::Value,
       UINT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    // Starts at a value no row expects, so a call that leaves it unset fails; Absent and Invalid
    // must write 0.
    uint64_t value = 99;
    EXPECT_EQ(ReadContentLength(c.header, &value, nullptr), c.kind);
    EXPECT_EQ(value, c.value);
  }
}

TEST(HttpHeader, LowerCaseCoversCyrillicOfCodePage1251) {
  // Most capitals lie 0x20 below their small letters, as 0xC0 and 0xE0, but pairs such as 0xA1 and
  // 0xA2 follow no common step.
  EXPECT_EQ(LowerCase1251("Connection ESTABLISHED 200"), "connection established 200");
  // А..Я, Ё, Ў, Ј, Ґ, Є, Ї, І, Ѕ, Ђ, Ѓ, Љ, Њ, Ќ, Ћ, Џ
  EXPECT_EQ(LowerCase1251("\xC0\xDF\xA8\xA1\xA3\xA5\xAA\xAF\xB2\xBD\x80\x81\x8A\x8C\x8D\x8E\x8F"),
            "\xE0\xFF\xB8\xA2\xBC\xB4\xBA\xBF\xB3\xBE\x90\x83\x9A\x9C\x9D\x9E\x9F");
  EXPECT_EQ(LowerCase1251("\xE0\xFF\xB8 1-9"), "\xE0\xFF\xB8 1-9");
}

}  // namespace
