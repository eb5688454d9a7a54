/*
 * Helpers shared by the packet readers: moving or peeking at the read position, copying raw bytes,
 * encoding dates and splitting message texts. Position changes go through EndOf, which stops at
 * the buffer's capacity. The date and text functions depend on their arguments alone.
 */
#include "icq/works/readers_util.h"

#include <algorithm>

namespace readers {

void Skip(TPacketBuffer& pkt, uint32_t count) {
  pkt.Len = EndOf(pkt, count);
}

uint8_t PeekByte(const TPacketBuffer& pkt) {
  return pkt.Len < kPacketCapacity ? pkt.Data[pkt.Len] : 0;
}

// The length is read before Skip runs, so counting starts after the 4-byte header: from position
// 10, a length of 6 ends at 20.
void SkipTLV(TPacketBuffer& pkt) {
  GetIntBE(pkt, 2);
  Skip(pkt, GetIntBE(pkt, 2));
}

uint16_t EndOf(const TPacketBuffer& pkt, uint32_t count) {
  // In 64 bits: a count near 2^32 must not wrap round to a position behind the reader.
  return static_cast<uint16_t>(std::min<uint64_t>(uint64_t{pkt.Len} + count, kPacketCapacity));
}

// The result has exactly `count` bytes, zeros past the buffer's capacity, and the read position
// does not move.
std::string BytesAt(const TPacketBuffer& pkt, uint16_t from, size_t count) {
  std::string out(count, '\0');
  for (size_t i = 0; i < count && from + i < kPacketCapacity; ++i) {
    out[i] = static_cast<char>(pkt.Data[from + i]);
  }
  return out;
}

std::string DottedAddress(uint32_t wire_order) {
  return std::to_string(wire_order >> 24) + "." + std::to_string((wire_order >> 16) & 0xFF) + "." +
         std::to_string((wire_order >> 8) & 0xFF) + "." + std::to_string(wire_order & 0xFF);
}

namespace {

bool IsLeapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Days from 1899-12-30 to the given date of the proleptic Gregorian calendar.
int64_t DaysSinceEpoch(int y, int m, int d) {
  // Days from 0000-03-01, counting March as the first month (shifts the leap day to the end).
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Turns the month into a day offset with March as 0: April gives (153 * 1 + 2) / 5 = 31.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe;
  // Year 1899 is era 4, year 299, day 304: 584388 + 109511 = 693899.
  constexpr int64_t kDays18991230 = 693899;  // the same count for 1899-12-30
  return days - kDays18991230;
}

}  // namespace

TDateTime EncodeDateTime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute) {
  static constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59) {
    return 0;
  }
  // The month must be checked before it indexes the table.
  const int days_in_month = kMonthDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  if (day > days_in_month) return 0;
  // 1900-01-01 18:00 gives 2 + 1080 / 1440 = 2.75.
  return static_cast<double>(DaysSinceEpoch(year, month, day)) + (hour * 60 + minute) / 1440.0;
}

TURLText SplitURLText(const std::string& text) {
  const size_t fe = text.find('\xFE');
  // Without a separator the whole text becomes the second part.
  if (fe == std::string::npos) return {"", text};
  return {text.substr(0, fe), text.substr(fe + 1)};
}

TWebPagerText SplitWebPagerText(const std::string& text) {
  TWebPagerText out;
  std::string rest = text;
  const size_t fe = text.find('\xFE');
  if (fe != std::string::npos) {
    out.Sender = text.substr(0, fe);
    // The min keeps substr from throwing when the text ends right after the separator.
    rest = text.substr(std::min(fe + 3, text.size()));  // the separator and the two after it
  }
  const size_t fe2 = rest.find('\xFE');
  if (fe2 != std::string::npos) out.Email = rest.substr(0, fe2);

  const size_t ip = text.find("IP:");
  if (ip != std::string::npos) {
    const size_t from = ip + 4;  // the second character after the colon
    const size_t cr = text.find('\r');
    // The first carriage return of the whole text ends the address; one standing earlier leaves
    // SenderIP empty.
    if (from < text.size() && (cr == std::string::npos || cr > from)) {
      out.SenderIP = text.substr(from, cr == std::string::npos ? std::string::npos : cr - from);
    }
  }
  const size_t lf = text.find('\n');
  if (lf != std::string::npos) out.Msg = text.substr(lf + 1);
  return out;
}

}  // namespace readers
