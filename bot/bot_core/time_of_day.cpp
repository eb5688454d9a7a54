#include "bot/bot_core/time_of_day.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace bot {

int LocalTimeOfDayMs() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) %
                  std::chrono::seconds(1);
  return ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec % 60) * 1000 +
         static_cast<int>(ms.count());
}

std::string FormatLongTime(int ms_of_day) {
  int ms = ms_of_day % kMsPerDay;
  if (ms < 0) ms += kMsPerDay;
  const int s = ms / 1000;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

int UptimeMs(int start_ms_of_day, int now_ms_of_day) {
  return std::abs(start_ms_of_day - now_ms_of_day) % kMsPerDay;
}

}  // namespace bot
