// The program with its window: the Qt application, the library's main loop embedded in it,
// the main window, and SIGINT/SIGTERM closing the window the way the operator does. Returns
// the exit status once the window has closed.
#pragma once

#include <string>

#include "bot/bot_core/bot_lifecycle.h"
#include "bot/bot_core/command_line.h"
#include "bot/bot_core/reconnect_policy.h"

namespace bot {

// True when Qt can find a display (or an explicit platform plugin is named).
bool DisplayAvailable();

// `password` (UTF-8) fills the password edit when not empty; `timings` and `backoff` let
// tests shorten the watchdog and the waits between reconnects. The caller must have blocked
// the stop signals before any thread was started.
int RunWindow(int& argc, char** argv, const TCommandLine& options, const std::string& password,
              TBotTimings timings = {}, TBackoffSettings backoff = {});

}  // namespace bot
