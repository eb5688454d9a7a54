/*
 * Converts unsigned numbers to decimal text, reads signed decimal or hexadecimal text back, and
 * passes the file test on to the platform layer.
 */
#include "icq/works/num_helpers.h"

#include "platform/files.h"

std::string IntToText(uint32_t n) {
  // Ten characters hold the longest value, 4294967295. Digits are filled in from the end, and the
  // do-while makes 0 give "0".
  char buf[10];
  int i = sizeof buf;
  do {
    buf[--i] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  return std::string(buf + i, sizeof buf - i);
}

namespace {

int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int32_t TextToInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  bool hex = false;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  const uint64_t base = hex ? 16 : 10;
  const uint64_t limit = UINT64_MAX / 2;  // stay inside the signed 64-bit range
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    int d = DigitValue(text[i], hex);
    if (d < 0) break;
    // Tested before multiplying, so value cannot overflow; the first digit that would pass the
    // limit ends the reading and what was read so far is kept.
    if (value > (limit - static_cast<uint64_t>(d)) / base) break;
    value = value * base + static_cast<uint64_t>(d);
  }
  // Two's complement negation in unsigned arithmetic: "-$10" gives -16. Without a sign, 4294967295
  // comes out as -1 after the narrowing below.
  if (negative) value = ~value + 1;
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

bool FileExistsNotDir(const std::string& path) { return platform::FileExistsNotDir(path); }
