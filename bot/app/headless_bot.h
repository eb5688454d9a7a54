// The bot without a window: the same start steps, connect checks, chat room, client and
// close steps as the window, driven from the command line. Log lines go to `out` as well;
// what the window would show in a message box or dialog becomes a line on `err`. Runs the
// process's main loop on the calling thread until SIGINT or SIGTERM, then logs off, saves the
// log and the three lists, and returns the exit status. SIGHUP re-reads the texts. The caller must have blocked the
// stop signals (BlockStopSignals) before any thread was started.
#pragma once

#include <ostream>
#include <string>

#include "bot/bot_core/bot_lifecycle.h"
#include "bot/bot_core/command_line.h"

namespace bot {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFiles = 1;  // the working files cannot be made, read or written
inline constexpr int kExitUsage = 2;  // bad options, or the connect checks refused

// `password` is UTF-8. `timings` lets tests shorten the watchdog.
int RunHeadless(const TCommandLine& options, const std::string& password, std::ostream& out,
                std::ostream& err, TBotTimings timings = {});

// The line a refused connect writes on standard error.
std::string ConnectRefusedLine();

}  // namespace bot
