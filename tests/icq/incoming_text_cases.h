// Incoming texts at the edges of UTF-8 and of rich-text escapes, with what the client must
// make of them. The conversion tests run them once through the conversion itself, the client
// tests through every path that converts such texts, so no path can drift from the others.
#pragma once

#include <string>
#include <vector>

namespace incoming_text {

struct TUtf8Case {
  const char* name;
  std::string bytes;
  // Texts that mix UTF-8 with single bytes (server-list names, authorization reasons, SMS):
  // each sequence converted on its own, bytes 80-BF copied, an unfinished sequence dropped.
  std::string mixed;
  // A message that is either UTF-8 or single-byte text (channel 2): decoded when all of it is
  // well-formed UTF-8, else passed on unchanged.
  std::string whole;
};

// Every lead-byte boundary and the invalid bytes around them; "z" after each shows where the
// sequence ended. Characters outside code page 1251 become '?'.
inline const std::vector<TUtf8Case>& Utf8Boundaries() {
  static const std::vector<TUtf8Case> cases = {
      {"C2: the lowest two-byte lead", "\xC2\xA0z", "\xA0z", "\xA0z"},
      {"C1: overlong", "\xC1\xBFz", "?z", "\xC1\xBFz"},
      {"C0: overlong NUL", "\xC0\x80z", "?z", "\xC0\x80z"},
      {"D1: the last Cyrillic letter", "\xD1\x8Fz", "\xFFz", "\xFFz"},
      {"DF: the highest two-byte lead", "\xDF\xBFz", "?z", "?z"},
      {"E0 A0 80: U+0800, the first of three bytes", "\xE0\xA0\x80z", "?z", "?z"},
      {"E0 BF BF: U+0FFF", "\xE0\xBF\xBFz", "?z", "?z"},
      {"E0 9F BF: overlong", "\xE0\x9F\xBFz", "?z", "\xE0\x9F\xBFz"},
      {"E1 80 80: U+1000", "\xE1\x80\x80z", "?z", "?z"},
      {"E2 84 96: in the code page", "\xE2\x84\x96z", "\xB9z", "\xB9z"},
      {"ED A0 80: a surrogate", "\xED\xA0\x80z", "?z", "\xED\xA0\x80z"},
      {"EF BF BF: the highest three-byte lead", "\xEF\xBF\xBFz", "?z", "?z"},
      {"F0 90 80 80: U+10000, the first of four bytes", "\xF0\x90\x80\x80z", "?z", "?z"},
      {"F0 8F BF BF: overlong", "\xF0\x8F\xBF\xBFz", "?z", "\xF0\x8F\xBF\xBFz"},
      {"F4 8F BF BF: U+10FFFF", "\xF4\x8F\xBF\xBFz", "?z", "?z"},
      {"F4 90 80 80: above U+10FFFF", "\xF4\x90\x80\x80z", "?z", "\xF4\x90\x80\x80z"},
      {"F5: beyond every character", "\xF5\x80\x80\x80z", "?z", "\xF5\x80\x80\x80z"},
      {"lone continuation bytes", "\x80\xBFz", "\x80\xBFz", "\x80\xBFz"},
      {"cut short at the end", "z\xE0\xA0", "z", "z\xE0\xA0"},
  };
  return cases;
}

struct TRtfCase {
  const char* name;
  std::string rtf;
  std::string plain;
};

// Hex escapes take two digits at most, even when hex digits or letters follow, and one cut
// short by the end of its group keeps what it has. No plain text here is well-formed UTF-8
// beyond ASCII, so a path that tries UTF-8 next leaves it as it is.
inline const std::vector<TRtfCase>& RtfEscapes() {
  static const std::vector<TRtfCase> cases = {
      {"followed by a digit", "{\\rtf1 a\\'b95}",
       "a\xB9"
       "5"},
      {"followed by a hex letter", "{\\rtf1 x\\'e0a}",
       "x\xE0"
       "a"},
      {"upper-case, followed by a hex letter", "{\\rtf1 \\'C0F}",
       "\xC0"
       "F"},
      {"followed by another escape", "{\\rtf1 \\'e9\\'e9!}", "\xE9\xE9!"},
      {"followed by a control word", "{\\rtf1 \\'e9\\par}", "\xE9\r\n"},
      {"one digit before the group ends", "{\\rtf1 a\\'e}", "a\x0E"},
      {"no digits before the group ends", "{\\rtf1 a\\'}", "a"},
  };
  return cases;
}

}  // namespace incoming_text
