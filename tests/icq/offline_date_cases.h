// Calendar edges of the date-time an offline message carries, with the day count it must
// become, for the test of the conversion and for the client's offline-message path.
#pragma once

#include <cstdint>
#include <vector>

namespace offline_date {

struct TDateCase {
  const char* name;
  uint16_t year;
  uint8_t month, day, hour, minute;
  double expected;  // days since 1899-12-30, the time of day as the fraction; 0 when impossible
};

inline const std::vector<TDateCase>& Cases() {
  static const std::vector<TDateCase> cases = {
      {"1900 is no leap year: 28 February", 1900, 2, 28, 0, 0, 60},
      {"1900 is no leap year: no 29 February", 1900, 2, 29, 0, 0, 0},
      {"1900: 1 March follows 28 February", 1900, 3, 1, 0, 0, 61},
      {"2000 is a leap year: 29 February at noon", 2000, 2, 29, 12, 0, 36585.5},
      {"2000: 1 March", 2000, 3, 1, 0, 0, 36586},
      {"2004: an ordinary leap year", 2004, 2, 29, 6, 0, 38046.25},
      {"2009: no 29 February", 2009, 2, 29, 0, 0, 0},
      {"2100 is no leap year: 28 February", 2100, 2, 28, 23, 59, 73109 + 1439 / 1440.0},
      {"2100 is no leap year: no 29 February", 2100, 2, 29, 0, 0, 0},
      {"2100: 1 March", 2100, 3, 1, 0, 0, 73110},
      {"the last day there is", 9999, 12, 31, 0, 0, 2958465},
      {"year 0", 0, 1, 1, 0, 0, 0},
      {"month 0", 2009, 0, 1, 0, 0, 0},
      {"month 13", 2009, 13, 1, 0, 0, 0},
      {"day 0", 2009, 3, 0, 0, 0, 0},
      {"31 April", 2009, 4, 31, 0, 0, 0},
      {"hour 24", 2009, 3, 7, 24, 0, 0},
      {"minute 60", 2009, 3, 7, 0, 60, 0},
      {"every field at its highest", 65535, 255, 255, 255, 255, 0},
  };
  return cases;
}

}  // namespace offline_date
