// Clock times of day as the bot shows them: milliseconds since local midnight and the user's
// locale's long time format (the same as the room's time stamps; "hh:mm:ss" in the C locale).
// Pure functions apart from reading the clock and the locale.
#pragma once

#include <cstdint>
#include <string>

namespace bot {

inline constexpr int kMsPerDay = 86400000;

// The current local time of day, 0..86399999.
int LocalTimeOfDayMs();
// Today's local date as "YYYY-MM-DD".
std::string LocalDate();
// The current local time in ISO 8601 with milliseconds and the offset from UTC:
// "2026-03-07T14:05:09.042+03:00".
std::string IsoTimeStamp();
// The current time as Unix milliseconds.
int64_t UnixTimeMs();
// The long time text of a time of day; values outside one day are taken modulo a day.
std::string FormatLongTime(int ms_of_day);
// The bot's uptime: the distance between two clock times, without days. Start 21:00 and
// now 02:00 give 19:00:00, not 05:00:00.
int UptimeMs(int start_ms_of_day, int now_ms_of_day);

}  // namespace bot
