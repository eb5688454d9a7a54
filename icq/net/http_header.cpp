/*
 * Picks single facts out of an HTTP response header held in memory: whether it is complete, its
 * status text and its content length. The socket classes add bytes until EndsWithBlankLine holds,
 * then pass the collected header to the other functions. Text is handled as single bytes, and
 * letter case is folded by the code page 1251 rules of LowerCase1251.
 */
#include "icq/net/http_header.h"

#include <cstdint>

namespace {

constexpr std::string_view kContentLength = "content-length";
// The value is read from the blank that ends the prefix, at most this many characters.
constexpr size_t kValueLimit = 255;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

// Only the last four bytes are looked at, so a caller has to ask after each byte it adds; asking
// once per chunk would miss a header that ends in the middle.
bool EndsWithBlankLine(const uint8_t* data, size_t len) {
  return len >= 4 && data[len - 4] == '\r' && data[len - 3] == '\n' && data[len - 2] == '\r' &&
         data[len - 1] == '\n';
}

std::string HttpStatusText(std::string_view header) {
  std::string_view line = header.substr(0, header.find("\r\n"));
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::string(line);
  return std::string(line.substr(space + 1));
}

bool IsSuccessStatus(std::string_view status_text) {
  if (status_text.size() < 3 || status_text[0] != '2') return false;
  for (size_t i = 1; i < 3; ++i) {
    if (status_text[i] < '0' || status_text[i] > '9') return false;
  }
  // The fourth character must be a blank, so "2000 OK" is refused although it starts with three
  // fitting digits.
  return status_text.size() == 3 || IsBlank(status_text[3]);
}

// The first matching line decides, even when its value is invalid. *value stays 0 unless Value is
// returned, and *text is written only when such a line was found.
TContentLength ReadContentLength(std::string_view header, uint64_t* value, std::string* text) {
  *value = 0;
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find("\r\n", pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view line = header.substr(pos, end - pos);
    // For a last line without CR LF this lands past the end, which ends the loop.
    pos = end + 2;
    // Header names are compared without regard to case; the value follows the colon.
    if (line.size() <= kContentLength.size() || line[kContentLength.size()] != ':' ||
        LowerCase1251(line.substr(0, kContentLength.size())) != kContentLength) {
      continue;
    }
    std::string_view raw = line.substr(kContentLength.size() + 1, kValueLimit);
    size_t first = 0;
    while (first < raw.size() && IsBlank(raw[first])) ++first;
    size_t last = raw.size();
    while (last > first && IsBlank(raw[last - 1])) --last;
    std::string_view digits = raw.substr(first, last - first);
    if (text != nullptr) *text = std::string(digits);
    if (digits.empty()) return TContentLength::Invalid;
    uint64_t number = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return TContentLength::Invalid;
      uint64_t d = static_cast<uint64_t>(c - '0');
      // Testing before multiplying keeps the sum from wrapping. After 1844674407370955161 a digit
      // 5 still fits and gives UINT64_MAX exactly, while a 6 saturates. Later digits leave a
      // saturated number as it is but are still checked.
      number = number > (UINT64_MAX - d) / 10 ? UINT64_MAX : number * 10 + d;
    }
    *value = number;
    return TContentLength::Value;
  }
  return TContentLength::Absent;
}

std::string LowerCase1251(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    // Without the unsigned type, bytes from 0x80 up could be negative and miss the ranges below.
    auto c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<unsigned char>(c + 32);
    } else if (c >= 0xC0 && c <= 0xDF) {  // А..Я
      c = static_cast<unsigned char>(c + 32);
    } else {
      // These capitals do not lie 32 below their small letters (0xA8 pairs with 0xB8, 0x81 with
      // 0x83), so each is mapped by itself. Other bytes stay unchanged.
      switch (c) {
        case 0x80:
          c = 0x90;
          break;  // Ђ
        case 0x81:
          c = 0x83;
          break;  // Ѓ
        case 0x8A:
          c = 0x9A;
          break;  // Љ
        case 0x8C:
          c = 0x9C;
          break;  // Њ
        case 0x8D:
          c = 0x9D;
          break;  // Ќ
        case 0x8E:
          c = 0x9E;
          break;  // Ћ
        case 0x8F:
          c = 0x9F;
          break;  // Џ
        case 0xA1:
          c = 0xA2;
          break;  // Ў
        case 0xA3:
          c = 0xBC;
          break;  // Ј
        case 0xA5:
          c = 0xB4;
          break;  // Ґ
        case 0xA8:
          c = 0xB8;
          break;  // Ё
        case 0xAA:
          c = 0xBA;
          break;  // Є
        case 0xAF:
          c = 0xBF;
          break;  // Ї
        case 0xB2:
          c = 0xB3;
          break;  // І
        case 0xBD:
          c = 0xBE;
          break;  // Ѕ
        default:
          break;
      }
    }
    ch = static_cast<char>(c);
  }
  return out;
}
