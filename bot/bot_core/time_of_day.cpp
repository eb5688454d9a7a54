/*
 * Reads the system clock and formats local times, dates and uptimes. LocalNow takes the calendar
 * fields and the milliseconds from one clock reading, so LocalTimeOfDayMs and IsoTimeStamp cannot
 * mix two different seconds. Times of day are plain milliseconds since midnight, without a date.
 */
#include "bot/bot_core/time_of_day.h"

#include "bot/engine/chat_room.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace bot {

namespace {

// The local calendar time now, and the milliseconds into its second.
std::tm LocalNow(int& ms) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  ms = static_cast<int>(
      (std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) %
       std::chrono::seconds(1))
          .count());
  return local;
}

}  // namespace

int LocalTimeOfDayMs() {
  int ms = 0;
  const std::tm local = LocalNow(ms);
  // A leap second, tm_sec 60, counts as 0, which keeps 23:59:60 from reaching kMsPerDay.
  return ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec % 60) * 1000 + ms;
}

std::string LocalDate() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

std::string IsoTimeStamp() {
  int ms = 0;
  const std::tm local = LocalNow(ms);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  const long offset = local.tm_gmtoff / 60;
  // The sign is printed separately, so hours and minutes are taken from the absolute value: -210
  // minutes gives "-03:30".
  const long off = offset < 0 ? -offset : offset;
  char out[64];
  std::snprintf(out, sizeof out, "%s.%03d%c%02ld:%02ld", date, ms, offset < 0 ? '-' : '+', off / 60,
                off % 60);
  return out;
}

int64_t UnixTimeMs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string FormatLongTime(int ms_of_day) {
  int ms = ms_of_day % kMsPerDay;
  // The remainder of a negative number is negative or zero in C++: -1000 becomes 86399000, which
  // is 23:59:59.
  if (ms < 0) ms += kMsPerDay;
  const int s = ms / 1000;
  std::tm time{};
  time.tm_hour = s / 3600;
  time.tm_min = s / 60 % 60;
  time.tm_sec = s % 60;
  return LongTimeText(time);
}

int UptimeMs(int start_ms_of_day, int now_ms_of_day) {
  // The order of the arguments does not matter, and a distance of exactly one day gives 0.
  return std::abs(start_ms_of_day - now_ms_of_day) % kMsPerDay;
}

}  // namespace bot
