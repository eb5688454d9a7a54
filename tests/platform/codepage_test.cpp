/*
 * Checks the conversions between code page 1251, UTF-16 and UTF-8. kHighUnits is the independent
 * reference for single bytes, and the round trips then send all 256 bytes through both Unicode
 * forms. Characters the code page lacks must become one question mark each, while malformed UTF-8
 * must become U+FFFD, with runs merged by CollapseReplacements before comparing. Decoder input
 * passes through ExactBuffer so that a read past the end is caught, and one test decodes every
 * character except NUL.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// UTF-16 units of bytes 0x80..0xFF (Python's cp1251 codec; 0x98, which it leaves undefined,
// is carried through as U+0098).
const char16_t kHighUnits[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};

// Each byte's index equals its value, so NUL comes first and a conversion that stopped at a
// terminator would return nothing.
std::string AllBytes() {
  std::string s(256, '\0');
  for (int b = 0; b < 256; ++b) s[b] = static_cast<char>(b);
  return s;
}

// A heap copy of exactly the input's size, so a read past its end trips AddressSanitizer.
struct ExactBuffer {
  // No terminator is added. An empty input still gives a non-null pointer, as new char[0] does, so
  // the decoder sees a valid empty range.
  explicit ExactBuffer(std::string_view s) : data(new char[s.size()]), size(s.size()) {
    std::copy(s.begin(), s.end(), data.get());
  }
  // Valid only while this ExactBuffer lives.
  std::string_view view() const { return {data.get(), size}; }
  std::unique_ptr<char[]> data;
  size_t size;
};

TEST(Codepage, EveryByteMatchesTheReferenceTable) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const char byte = static_cast<char>(b);
    // ASCII bytes equal their units; the rest index the table from 0x80, so byte 0xC0 reads entry
    // 64, which is 0x0410.
    const char16_t unit = b < 0x80 ? static_cast<char16_t>(b) : kHighUnits[b - 0x80];
    EXPECT_EQ(platform::Cp1251ToUtf16(std::string(1, byte)), std::u16string(1, unit));
    EXPECT_EQ(platform::Utf16UnitToCp1251(unit), byte);
    // Compared with the UTF-16 route rather than a table, so this check leans on Utf16ToUtf8,
    // which has its own test below.
    EXPECT_EQ(platform::Cp1251ToUtf8(std::string(1, byte)),
              platform::Utf16ToUtf8(std::u16string(1, unit)));
  }
}

TEST(Codepage, AllBytesSurviveARoundTrip) {
  const std::string all = AllBytes();
  // Works only because the mapping is one to one: if two bytes shared a unit, or one fell to the
  // question mark, the way back would lose it.
  EXPECT_EQ(platform::Utf16ToCp1251(platform::Cp1251ToUtf16(all)), all);
  EXPECT_EQ(platform::Utf8ToCp1251(platform::Cp1251ToUtf8(all)), all);
  // The UTF-8 path agrees with a fixed sample.
  EXPECT_EQ(platform::Cp1251ToUtf8("\xCF\xF0\xE8\xE2\xE5\xF2 \xA8\xB8 \xB9 \x88"), "Привет Ёё № €");
}

TEST(Codepage, CharactersOutsideTheCodePageBecomeTheDefault) {
  struct Case {
    const char* name;
    std::u16string input;
    std::string expected;
  };
  const Case cases[] = {
      {"latin accents", u"\u00E9\u0151\u00F6", "???"},
      {"CJK", u"a\u4E2Db", "a?b"},
      {"C1 controls other than 0x98", u"\u0080\u0081\u009F\u0098", "???\x98"},
      {"replacement char", u"\uFFFD", "?"},
      {"surrogate pair is one character", u"x\U0001F600y", "x?y"},
      {"lone high surrogate", std::u16string{0xD83D, u'z'}, "?z"},
      {"lone low surrogate", std::u16string{u'z', 0xDE00}, "z?"},
      {"high surrogate at the end", std::u16string{u'z', 0xD83D}, "z?"},
      {"NUL kept", std::u16string(1, u'\0'), std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::Utf16ToCp1251(c.input), c.expected);
  }
  // C5 91 is U+0151 and the four-byte sequence is U+1F600; each becomes one question mark, not one
  // per byte.
  EXPECT_EQ(platform::Utf8ToCp1251("h\xC5\x91 \xF0\x9F\x98\x80!"), "h? ?!");
}

// Runs of U+FFFD count as one: how many a bad sequence yields is not part of the contract.
std::u16string CollapseReplacements(const std::u16string& s) {
  std::u16string out;
  for (char16_t u : s) {
    // Looks at the last unit kept, so only neighbours merge: FFFD FFFD a FFFD becomes FFFD a FFFD.
    if (u == 0xFFFD && !out.empty() && out.back() == 0xFFFD) continue;
    out += u;
  }
  return out;
}

TEST(Codepage, Utf8ToUtf16) {
  struct Case {
    const char* name;
    std::string input;
    std::u16string expected;
  };
  // Valid rows sit at the edges of each sequence length, and bad rows just outside them: E0 9F BF
  // would unpack to U+07FF, which fits two bytes, and F4 90 80 80 to 0x110000, one past the last
  // code point. Some literals are split because a hex escape swallows every hex digit after it, so
  // "\x80b" would be read as one escape.
  const Case cases[] = {
      {"ascii", "abc", u"abc"},
      {"two-byte", "\xC2\x80\xD0\x96\xDF\xBF", u"\u0080\u0416\u07FF"},
      {"three-byte", "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF", u"\u0800\u20AC\uFFFF"},
      {"four-byte to a surrogate pair", "\xF0\x9F\x98\x80", std::u16string{0xD83D, 0xDE00}},
      {"highest code point", "\xF4\x8F\xBF\xBF", std::u16string{0xDBFF, 0xDFFF}},
      {"truncated two-byte at end", "a\xD0", u"a\uFFFD"},
      {"truncated three-byte at end", "a\xE2\x82", u"a\uFFFD"},
      {"truncated four-byte at end", "\xF0\x9F\x98", u"\uFFFD"},
      {"truncated before ascii", "\xE2\x82z", u"\uFFFDz"},
      {"truncated before a valid sequence", "\xE2\xD0\x96", u"\uFFFD\u0416"},
      {"lone continuation",
       "a\x80"
       "b\xBF",
       u"a\uFFFDb\uFFFD"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD"},
      {"overlong two-byte C1",
       "\xC1\xBF"
       "a",
       u"\uFFFDa"},
      {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD"},
      {"overlong four-byte", "\xF0\x80\x80\xAF", u"\uFFFD"},
      {"overlong just below U+0800", "\xE0\x9F\xBF", u"\uFFFD"},
      {"overlong just below U+10000", "\xF0\x8F\xBF\xBF", u"\uFFFD"},
      {"encoded high surrogate", "\xED\xA0\x80", u"\uFFFD"},
      {"encoded low surrogate",
       "\xED\xBF\xBF"
       "x",
       u"\uFFFDx"},
      {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", u"\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
      {"lead F5", "\xF5\x80\x80\x80", u"\uFFFD"},
      {"invalid leads",
       "\xF8\x88\x80\x80\x80\xFE\xFF"
       "a",
       u"\uFFFDa"},
      {"NUL kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExactBuffer in(c.input);
    EXPECT_EQ(CollapseReplacements(platform::Utf8ToUtf16(in.view())), c.expected);
    // Every truncation of the input decodes without reading past its end.
    for (size_t n = 0; n < c.input.size(); ++n) {
      ExactBuffer prefix(std::string_view(c.input).substr(0, n));
      const std::u16string out = platform::Utf8ToUtf16(prefix.view());
      // A byte yields at most one unit: a four-byte sequence makes two, shorter ones make one, and
      // a bad sequence may give up to one U+FFFD per byte. The empty prefix must therefore give an
      // empty result.
      EXPECT_LE(out.size(), n);
    }
  }
}

// Every character from U+0001 to U+10FFFF, written out as UTF-8 here, decodes to itself: no
// lead byte and no boundary between sequence lengths loses or shifts a range. One text holds
// them all, so a fault shows as the first character that comes out wrong.
TEST(Codepage, EveryCharacterDecodes) {
  std::string utf8;
  std::u16string utf16;
  // Upper bounds of four bytes and two units per code point, so the appends below do not
  // reallocate.
  utf8.reserve(4 * 0x110000);
  utf16.reserve(2 * 0x110000);
  for (uint32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    // Surrogate values are not characters and have no valid UTF-8 form.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp < 0x80) {
      utf8 += static_cast<char>(cp);
    } else if (cp < 0x800) {
      // Shifts bind tighter than the bitwise operators, so cp >> 6 is taken first. For U+0416 it
      // is 0x10, giving D0, and the low six bits 0x16 give 96.
      utf8 += {static_cast<char>(0xC0 | cp >> 6), static_cast<char>(0x80 | (cp & 0x3F))};
    } else if (cp < 0x10000) {
      utf8 += {static_cast<char>(0xE0 | cp >> 12), static_cast<char>(0x80 | (cp >> 6 & 0x3F)),
               static_cast<char>(0x80 | (cp & 0x3F))};
    } else {
      // For U+1F600 the four groups of bits are 0, 0x1F, 0x18 and 0, giving F0 9F 98 80.
      utf8 += {static_cast<char>(0xF0 | cp >> 18), static_cast<char>(0x80 | (cp >> 12 & 0x3F)),
               static_cast<char>(0x80 | (cp >> 6 & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    }
    if (cp < 0x10000) {
      utf16 += static_cast<char16_t>(cp);
    } else {
      // The offset above 0x10000 is split into two ten-bit halves. U+1F600 leaves 0xF600, whose
      // halves 0x3D and 0x200 give D83D and DE00.
      utf16 += {static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)),
                static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))};
    }
  }
  const std::u16string got = platform::Utf8ToUtf16(utf8);
  // std::mismatch must not run past the shorter text, so only the common length is compared. If
  // one text is a prefix of the other, first equals n and the size check below catches it.
  const size_t n = std::min(got.size(), utf16.size());
  const size_t first = static_cast<size_t>(
      std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n), utf16.begin())
          .first -
      got.begin());
  // The message prints 0 for a side that has already ended; the expected text holds no NUL that
  // could be mistaken for it.
  ASSERT_TRUE(first == n && got.size() == utf16.size())
      << std::hex << "wrong from UTF-16 unit " << first << ": want "
      << (first < utf16.size() ? uint32_t{utf16[first]} : 0u) << ", got "
      << (first < got.size() ? uint32_t{got[first]} : 0u);
}

TEST(Codepage, Utf16ToUtf8) {
  struct Case {
    const char* name;
    std::u16string input;
    std::string expected;
  };
  // Replacements are not collapsed here: each lone surrogate must give exactly one EF BF BD, so a
  // reversed pair gives two. The unit after a lone high surrogate must not be swallowed with it,
  // as the row that keeps its "a" shows.
  const Case cases[] = {
      {"mixed", u"a\u0416\u20AC", "a\xD0\x96\xE2\x82\xAC"},
      {"surrogate pair", std::u16string{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {"highest pair", std::u16string{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
      {"lone high then text", std::u16string{0xD800, u'a'},
       "\xEF\xBF\xBD"
       "a"},
      {"lone high at end", std::u16string{u'a', 0xDBFF}, "a\xEF\xBF\xBD"},
      {"lone low", std::u16string{0xDC00}, "\xEF\xBF\xBD"},
      {"reversed pair", std::u16string{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::Utf16ToUtf8(c.input), c.expected);
  }
  // The emoji takes the surrogate pair path, and U+FFFF at the end is a noncharacter but still a
  // valid code point, so both must survive.
  const std::string text = "Привет, мир! \xF0\x9F\x98\x80 \xEF\xBF\xBF";
  EXPECT_EQ(platform::Utf16ToUtf8(platform::Utf8ToUtf16(text)), text);
}

}  // namespace
