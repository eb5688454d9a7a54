/*
 * Tests conversions between the encodings found in messages (hex, big-endian UCS-2, UTF-8, RTF,
 * Base64, tagged and 0xFE-separated text) and plain text in the single-byte Windows-1251 code
 * page. Most tests are tables of named cases whose input passes through ExactBytes, so a wrong
 * result and a read past the end both show up. Two heavier tests add very deep RTF nesting and
 * inputs cut at every length.
 */
#include "icq/works/text_conv.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/icq/incoming_text_cases.h"

namespace {

using namespace std::string_literals;

// Bytes in a heap block of exactly their size, so that the sanitizer build catches any read
// one past the end (a std::string would hide it behind its terminator).
class ExactBytes {
 public:
  // Empty input still gets a one-byte block, but size_ stays 0 and so the view is empty.
  explicit ExactBytes(std::string_view bytes)
      : size_(bytes.size()), data_(new char[bytes.empty() ? 1 : bytes.size()]) {
    bytes.copy(data_.get(), bytes.size());
  }
  // The view points into this object's block. A temporary ExactBytes lasts until the end of the
  // full expression, which is enough for a call inside EXPECT_EQ; a view used over several
  // statements needs a named object.
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  size_t size_;
  std::unique_ptr<char[]> data_;
};

TEST(TextConv, Hexadecimal) {
  // The first argument is the exact number of digits: shorter values get leading zeros and longer
  // ones lose their upper digits, so 0x1234 in two digits is "34".
  EXPECT_EQ(IntToHexText(4, 0x1a), "001a");
  EXPECT_EQ(IntToHexText(2, 0x1234), "34");
  EXPECT_EQ(IntToHexText(8, 0xDEADBEEF), "deadbeef");
  EXPECT_EQ(IntToHexText(16, UINT64_MAX), "ffffffffffffffff");
  EXPECT_EQ(IntToHexText(18, 1), "000000000000000001");
  EXPECT_EQ(IntToHexText(0, 5), "");
  EXPECT_EQ(IntToHexText(-3, 5), "");

  EXPECT_EQ(HexTextToInt("ff"), 255u);
  EXPECT_EQ(HexTextToInt("0a"), 10u);
  EXPECT_EQ(HexTextToInt("E9"), 0xE9u);
  EXPECT_EQ(HexTextToInt(""), 0u);
  EXPECT_EQ(HexTextToInt("7fffffff"), 0x7FFFFFFFu);
  EXPECT_EQ(HexTextToInt("123456789"), 0x23456789u);  // only the low 32 bits remain
  EXPECT_EQ(HexTextToInt("1z"), 0x10u);               // a non-digit weighs as 0

  EXPECT_EQ(TextToHex("\x00\x7F\xFF"s), "007fff");
  EXPECT_EQ(HexToText("007fff"), "\x00\x7F\xFF"s);
  EXPECT_EQ(TextToHex(""), "");
  EXPECT_EQ(HexToText(""), "");
  EXPECT_EQ(HexToText("abc"), "\xAB\x0C"s);  // a last single digit is its own pair
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(HexToText(TextToHex(all)), all);
}

TEST(TextConv, WideCharAndUcs2) {
  EXPECT_EQ(WideCharToText(0), "");
  EXPECT_EQ(WideCharToText(0x41), "A");
  EXPECT_EQ(WideCharToText(0x041F), "\xCF");  // П
  EXPECT_EQ(WideCharToText(0x0401), "\xA8");  // Ё
  EXPECT_EQ(WideCharToText(0x20AC), "\x88");  // euro sign
  EXPECT_EQ(WideCharToText(0x4E2D), "?");     // not in the code page
  EXPECT_EQ(WideCharToText(0xD83D), "?");     // a lone surrogate

  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // Two bytes make one unit, high byte first: 04 1F is U+041F, which is CF in the code page. Units
  // are converted one by one, so a surrogate pair gives two question marks, where UTF8ToText gives
  // one for the same character.
  const Case cases[] = {
      {"zero unit adds nothing", "\x00\x41\x00\x00\x00\x42"s, "AB"},
      {"odd last byte ignored", "\x00\x41\x00"s, "A"},
      {"single byte", "\x41"s, ""},
      {"empty", "", ""},
      {"cyrillic", "\x04\x1F\x04\x40"s, "\xCF\xF0"},
      {"surrogate pair", "\xD8\x3D\xDE\x00"s, "??"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UCS2BEToText(ExactBytes(c.bytes).view()), c.text);
  }
}

TEST(TextConv, Utf8) {
  EXPECT_EQ(UTF8ToText("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"),
            "\xCF\xF0\xE8\xE2\xE5\xF2");
  EXPECT_EQ(UTF8ToText("plain"), "plain");
  EXPECT_EQ(UTF8ToText(""), "");
  EXPECT_EQ(UTF8ToText("a\xFF"
                       "b"),
            "a?b");
  EXPECT_EQ(UTF8ToText("\xF0\x9F\x98\x80"), "?");  // outside the code page
  EXPECT_EQ(UTF8SeqToText("\xD0\x9F"), "\xCF");

  // Every byte of the code page survives the way out to UTF-8 and back.
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(UTF8ToText(TextToUTF8(all)), all);
  EXPECT_EQ(TextToUTF8("\xCF\xF0\xE8"), "\xD0\x9F\xD1\x80\xD0\xB8");
  // Characters of three UTF-8 bytes are converted in full, beyond twice the length plus 4.
  const std::string ellipses(10, '\x85');
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += "\xE2\x80\xA6";
  EXPECT_EQ(TextToUTF8(ellipses), expected);
}

TEST(TextConv, Utf8Mixed) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // The lead byte alone decides how many bytes belong together. D0 therefore takes the 41 after
  // it, and that pair converts to "?A". A sequence that runs past the end of the input is dropped,
  // and bytes 80 to BF with no lead byte before them pass through as code page characters.
  const Case cases[] = {
      {"utf-8 among ascii", "\x41\xD0\x9F\x42",
       "A\xCF"
       "B"},
      {"cut-off sequence dropped", "\x41\xD0", "A"},
      {"bytes 80-BF copied", "\x41\xA8\xB9", "A\xA8\xB9"},
      {"three-byte sequence", "\xE2\x80\xA6!", "\x85!"},
      {"four-byte sequence", "\xF0\x9F\x98\x80z", "?z"},
      {"continuation bits unchecked", "\xD0\x41z", "?Az"},
      {"six-byte lead takes five more", "\xFC\x80\x80\x80\x80\x80z", "??????z"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UTF8MixedToText(ExactBytes(c.bytes).view()), c.text);
  }
}

TEST(TextConv, RtfToPlain) {
  struct Case {
    const char* name;
    std::string rtf;
    std::string text;
  };
  const Case cases[] = {
      {"font table and paragraph", R"({\rtf1\ansi{\fonttbl{\f0 Arial;}}\f0 Hello\par World})",
       "Hello\r\nWorld"},
      {"hex escape", R"({\rtf1 caf\'e9})", "caf\xE9"},
      {"upper-case hex escape", R"({\rtf1 caf\'E9})", "caf\xE9"},
      {"non-breaking space", R"({\rtf1 a\~b})", "a b"},
      {"unicode with fallback", R"({\rtf1 x\u1087?y})", "x\xEFy"},
      {"negative unicode", R"({\rtf1 \u-3913?z})", "?z"},
      {"line and tab", R"({\rtf1 a\line b\tab c})", "a\r\nb\tc"},
      {"CR and LF dropped", "{\\rtf1 a\r\nb\\par\r\n}", "ab\r\n"},
      {"escaped braces and backslash", R"({\rtf1 a\{b\}c\\d})", "a{b}c\\d"},
      {"backslash before closing brace", R"({\rtf1 C:\\dir\\})", "C:\\dir\\"},
      {"destination skipped", R"({\rtf1{\*\generator Riched20 {x};}abc})", "abc"},
      {"colour table", R"({\rtf1 {\colortbl ;\red255\green0\blue0;}x})", "x"},
      {"nested groups kept", R"({\rtf1 {\b bold} text})", "bold text"},
      {"after the outer group ignored", R"({\rtf1 a}b{c})", "a"},
      {"icq client message",
       "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049{\\fonttbl{\\f0\\fnil\\fcharset204 "
       "Tahoma;}}\r\n\\viewkind4\\uc1\\pard\\f0\\fs20 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2\\par\r\n}",
       "\xCF\xF0\xE8\xE2\xE5\xF2\r\n"},
      // Not rich text, or braces that do not balance: returned as it came.
      {"plain text", "hello {\\b}", "hello {\\b}"},
      {"empty", "", ""},
      {"prefix only", "{\\rtf", "{\\rtf"},
      {"upper case", "{\\RTF1 x}", "{\\RTF1 x}"},
      {"more opening braces", R"({\rtf1 {\b x})", R"({\rtf1 {\b x})"},
      {"escaped closing brace", R"({\rtf1 a\})", R"({\rtf1 a\})"},
      {"closing brace too early", R"({\rtf1 a}}{)", R"({\rtf1 a}}{)"},
      {"unbalanced with CR LF", "{\\rtf1\r\n{", "{\\rtf1\r\n{"},
      // Malformed but balanced.
      {"lone backslash at the end", "{\\rtf1 a}\\", "a"},
      {"hex escape cut short by a brace", R"({\rtf1 a\'e})", "a\x0E"},
      {"hex escape with no digits", R"({\rtf1 a\'})", "a"},
      {"hex escape with non-digits", R"({\rtf1 a\'zz})", "azz"},
      {"unicode without fallback", R"({\rtf1 \u1087})", "\xEF"},
      {"destination inside a group", R"({\rtf1 a{\*\x b}})", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RTFToPlain(ExactBytes(c.rtf).view()), c.text);
  }
}

// The edge cases the client's paths share, through the conversions themselves.
TEST(TextConv, SharedUtf8AndRichTextEdges) {
  for (const incoming_text::TUtf8Case& row : incoming_text::Utf8Boundaries()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(UTF8MixedToText(ExactBytes(row.bytes).view()), row.mixed);
  }
  for (const incoming_text::TRtfCase& row : incoming_text::RtfEscapes()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(RTFToPlain(ExactBytes(row.rtf).view()), row.plain);
  }
}

TEST(TextConv, RtfDeepNesting) {
  const size_t depth = 200000;
  const std::string deep =
      "{\\rtf1 " + std::string(depth, '{') + "x" + std::string(depth, '}') + "}";
  // 200000 levels would exhaust the stack if each open group cost a nested call.
  EXPECT_EQ(RTFToPlain(deep), "x");
  const std::string unbalanced = "{\\rtf1 " + std::string(depth, '{') + "x}";
  EXPECT_EQ(RTFToPlain(unbalanced), unbalanced);
  // Control words each followed by a group: every level waits for the one inside it.
  std::string words = "{\\rtf1 ";
  for (size_t i = 0; i < depth; ++i) words += "\\b{";
  words += "x" + std::string(depth, '}') + "y}";
  // The "x" is not in the result: a group directly after a control word is dropped here, as with
  // \fonttbl{ in the cases above.
  EXPECT_EQ(RTFToPlain(words), "y");
  // Backslashes escaping each other right up to the closing brace.
  const std::string slashes = "{\\rtf1 a" + std::string(depth, '\\') + "}";
  EXPECT_EQ(RTFToPlain(slashes), "a" + std::string(depth / 2, '\\'));
}

// Every prefix of well-formed input goes through every conversion without a read outside it;
// the sanitizer build checks the reads, this checks the results stay sane.
TEST(TextConv, EveryPrefixStaysInside) {
  const std::string rtf =
      "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\*\\gen x;}\\f0 H\\'e9l\\u1087?o\\par W\\~d}";
  const std::string mixed = "A\xD0\x9F\xE2\x80\xA6\xF0\x9F\x98\x80\xFC\x80\x80\x80\x80\x80Z";
  for (size_t n = 0; n <= rtf.size(); ++n) {
    SCOPED_TRACE(n);
    const ExactBytes bytes(std::string_view(rtf).substr(0, n));
    const std::string plain = RTFToPlain(bytes.view());
    if (n < rtf.size()) {
      EXPECT_EQ(plain, bytes.view());  // an open group: not rich text
    }
    EXPECT_EQ(HexToText(TextToHex(bytes.view())), bytes.view());
    (void)HexTextToInt(bytes.view());
    (void)UTF8ToText(bytes.view());
    (void)GetTagValue("b", bytes.view());
  }
  EXPECT_EQ(RTFToPlain(rtf), "H\xE9l\xEFo\r\nW d");
  for (size_t n = 0; n <= mixed.size(); ++n) {
    SCOPED_TRACE(n);
    const ExactBytes bytes(std::string_view(mixed).substr(0, n));
    const std::string text = UTF8MixedToText(bytes.view());
    // These bounds hold for cut sequences too: the mixed conversion gives at most one character
    // per input byte, and UCS-2 at most one per two bytes.
    EXPECT_LE(text.size(), n);
    EXPECT_LE(UCS2BEToText(bytes.view()).size(), n / 2);
    (void)UTF8ToText(bytes.view());
    (void)Base64Encode(bytes.view());
    std::vector<std::string> list;
    FEFieldsToList(bytes.view(), list);
  }
}

TEST(TextConv, GetTagValue) {
  struct Case {
    const char* name;
    const char* tag;
    std::string text;
    std::string value;
  };
  // The tag name is passed without brackets. A value needs an opening tag with a closing tag after
  // it; otherwise the result is empty, just as for an empty element.
  const Case cases[] = {
      {"between the tags", "b", "a<b>x</b>c", "x"},
      {"first closing tag", "text", "<text>hi</text><text>no</text>", "hi"},
      {"empty value", "b", "<b></b>", ""},
      {"closing tag missing", "b", "<b>x", ""},
      {"opening tag missing", "b", "x</b>", ""},
      {"closing before opening", "b", "</b>x<b>", ""},
      {"other tag", "b", "<i>x</i>", ""},
      {"sms reply", "sender",
       "<sms_response><source>ICQ</source><sender>+7123</sender></sms_response>", "+7123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetTagValue(c.tag, ExactBytes(c.text).view()), c.value);
  }
}

TEST(TextConv, FeFieldsToList) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  // The first field is a count, which is skipped and not compared with the pairs found. Then come
  // number and name, each closed by 0xFE. In "empty parts skipped" the pairs are ("", Bob), (111,
  // "") and (222, Ann), and just the last has both parts.
  const Case cases[] = {
      {"two contacts",
       "2\xFE"
       "111\xFE"
       "Bob\xFE"
       "222\xFE"
       "Ann\xFE",
       {"111=Bob", "222=Ann"}},
      {"last pair not closed",
       "2\xFE"
       "111\xFE"
       "Bob\xFE"
       "222\xFE"
       "Ann",
       {"111=Bob"}},
      {"empty parts skipped",
       "3\xFE\xFE"
       "Bob\xFE"
       "111\xFE\xFE"
       "222\xFE"
       "Ann\xFE",
       {"222=Ann"}},
      {"no separator", "111", {}},
      {"only the count", "2\xFE", {}},
      {"one character after the count", "2\xFE\xFE", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The existing entry shows that results are appended and the list is not cleared.
    std::vector<std::string> list = {"kept"};
    FEFieldsToList(ExactBytes(c.text).view(), list);
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(list, expected);
  }
}

TEST(TextConv, Base64Rfc4648) {
  // The lengths cover both kinds of padding and none. Bytes 00 FF FE split into the six-bit values
  // 0, 15, 63 and 62, giving "AP/+" and so reaching the last two characters of the alphabet.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\x00\xFF\xFE"s, "AP/+"},
      {"\xFB\xEF"s, "++8="},
      {"user:pass", "dXNlcjpwYXNz"},
  };
  for (const auto& [bytes, text] : vectors) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Base64Encode(ExactBytes(bytes).view()), text);
  }
}

TEST(TextConv, UnixTimeToDateTime) {
  EXPECT_DOUBLE_EQ(UnixTimeToDateTime(0), 25569.0);          // 1970-01-01
  // 946684800 / 86400 = 10957 days, and 25569 + 10957 = 36526. The next check adds 64800 seconds,
  // three quarters of a day. The last uses the largest 32-bit value, which must be taken as
  // unsigned.
  EXPECT_DOUBLE_EQ(UnixTimeToDateTime(946684800), 36526.0);  // 2000-01-01
  EXPECT_DOUBLE_EQ(UnixTimeToDateTime(946684800 + 64800), 36526.75);
  EXPECT_DOUBLE_EQ(UnixTimeToDateTime(4294967295u), 25569.0 + 4294967295.0 / 86400.0);
}

}  // namespace
