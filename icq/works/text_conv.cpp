/*
 * Converts message text between UTF-8 or UCS-2 and single-byte code page 1251, with small
 * hexadecimal, tag, field, Base64 and date helpers beside it. Character mapping is left to the
 * platform functions; the code here finds where units, sequences and fields begin and end. Larger
 * conversions build on smaller ones: HexToText on HexTextToInt, UCS2BEToText on WideCharToText,
 * and UTF8MixedToText on UTF8SeqToText. The functions share only the constant digit table, so they
 * may be called in any order.
 */
#include "icq/works/text_conv.h"

#include "platform/codepage.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

uint32_t HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
  return 0;
}

// Total length of the UTF-8 sequence a lead byte from 0xC0 opens.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  if (lead < 0xFC) return 5;
  return 6;
}

}  // namespace

std::string IntToHexText(int count, uint64_t value) {
  if (count <= 0) return {};
  std::string out(static_cast<size_t>(count), '0');
  // Fills from the right and stops once value is used up, leaving the zeros on the left: count 4
  // and 0x1AF give "01af".
  for (size_t i = out.size(); i-- > 0 && value != 0;) {
    out[i] = kHexDigits[value & 0xF];
    value >>= 4;
  }
  return out;
}

uint32_t HexTextToInt(std::string_view text) {
  uint32_t value = 0;
  for (char c : text) value = (value << 4) | HexDigitValue(c);
  return value;
}

std::string TextToHex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // char may be signed; without the cast a byte from 0x80 up could give a negative table index.
    const auto b = static_cast<unsigned char>(c);
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0xF];
  }
  return out;
}

std::string HexToText(std::string_view text) {
  std::string out;
  out.reserve((text.size() + 1) / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    // substr shortens the last piece when one digit is left, so "abc" becomes the bytes AB and 0C.
    out += static_cast<char>(HexTextToInt(text.substr(i, 2)));
  }
  return out;
}

std::string WideCharToText(uint16_t code) {
  if (code == 0) return {};
  return std::string(1, platform::Utf16UnitToCp1251(static_cast<char16_t>(code)));
}

std::string UCS2BEToText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() / 2);
  // Testing i + 1 rather than size() - 1 avoids unsigned wrap-around on empty input.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto hi = static_cast<unsigned char>(bytes[i]);
    const auto lo = static_cast<unsigned char>(bytes[i + 1]);
    out += WideCharToText(static_cast<uint16_t>(hi << 8 | lo));
  }
  return out;
}

std::string UTF8ToText(std::string_view bytes) {
  std::string out = platform::Utf8ToCp1251(bytes);
  if (!bytes.empty() && out.empty()) return std::string(bytes);
  return out;
}

std::string UTF8SeqToText(std::string_view bytes) {
  return platform::Utf8ToCp1251(bytes);
}

std::string UTF8MixedToText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t start = 0;     // where the open sequence begins
  size_t expected = 0;  // bytes the open sequence still needs
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (expected > 0) {
      // The current byte belongs to the sequence, hence i + 1. For D0 9F at the start, the lead
      // sets expected to 1, the next byte lowers it to 0, and substr(0, 2) is converted.
      if (--expected == 0) out += UTF8SeqToText(bytes.substr(start, i + 1 - start));
    } else if (b < 0xC0) {
      out += static_cast<char>(b);
    } else {
      start = i;
      expected = SequenceLength(b) - 1;
    }
  }
  return out;
}

std::string TextToUTF8(std::string_view text) {
  return platform::Cp1251ToUtf8(text);
}

std::string GetTagValue(std::string_view name, std::string_view text) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  const size_t a = text.find(open);
  const size_t b = text.find(close);
  if (a == std::string_view::npos || b == std::string_view::npos) return {};
  const size_t from = a + open.size();
  // Also keeps b - from from wrapping around when the closing tag comes before the value.
  if (b <= from) return {};
  return std::string(text.substr(from, b - from));
}

// Appends to list without clearing it. With FE as the separator, "1 FE a FE b FE" loses its count
// field and adds "a=b"; a value with no FE after it is not added.
void FEFieldsToList(std::string_view text, std::vector<std::string>& list) {
  constexpr char kSep = '\xFE';
  const size_t first = text.find(kSep);
  // The leading field (the entry count) is skipped once something follows it.
  if (first != std::string_view::npos && text.size() - first - 1 >= 2) {
    text.remove_prefix(first + 1);
  }
  while (true) {
    const size_t name_end = text.find(kSep);
    if (name_end == std::string_view::npos) return;
    const size_t value_end = text.find(kSep, name_end + 1);
    if (value_end == std::string_view::npos) return;
    const std::string_view name = text.substr(0, name_end);
    const std::string_view value = text.substr(name_end + 1, value_end - name_end - 1);
    if (!name.empty() && !value.empty()) {
      std::string line(name);
      line += '=';
      line += value;
      list.push_back(std::move(line));
    }
    text.remove_prefix(value_end + 1);
  }
}

std::string Base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 0x3F];
    out += kAlphabet[(v >> 6) & 0x3F];
    out += kAlphabet[v & 0x3F];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 0x3F];
    // Two leftover bytes fill three characters and one fills two, the rest being padding: "Hi"
    // gives "SGk=".
    out += rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

TDateTime UnixTimeToDateTime(int64_t seconds) {
  // The result counts days, with the time as the fraction: 0 gives 25569.0 and 43200 gives
  // 25569.5, noon of the same day.
  return static_cast<double>(seconds) / 86400.0 + 25569.0;
}
