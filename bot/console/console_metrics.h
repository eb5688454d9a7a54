// The bot's state as a Prometheus scrape (text exposition format 0.0.4): counters end in
// _total, gauges are the values of the moment, each with its HELP and TYPE lines.
#pragma once

#include <string>

#include "bot/console/console_face.h"

namespace bot {

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

std::string MetricsText(const TConsoleSnapshot& state);

}  // namespace bot
