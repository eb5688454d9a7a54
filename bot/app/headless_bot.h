// The bot without a window: the same start steps, connect checks, chat room, client and
// close steps as the window, driven from the command line. Log lines go to `out` as well;
// what the window would show in a message box or dialog becomes a line on `err`. Runs the
// process's main loop on the calling thread until SIGINT or SIGTERM, or until a lost session
// or refused login that it will not retry; then logs off, saves the log and the three lists,
// and returns the exit status. After a loss it logs in again after a backoff keyed to the
// reason (TReconnectPolicy); the room stays as it was. SIGHUP re-reads the texts. The caller must
// have blocked the stop signals (BlockStopSignals) before any thread was started.
#pragma once

#include <ostream>
#include <string>

#include "bot/bot_core/bot_lifecycle.h"
#include "bot/bot_core/command_line.h"
#include "bot/bot_core/reconnect_policy.h"

namespace bot {

// `password` is UTF-8. `timings` and `backoff` let tests shorten the watchdog and the waits
// between reconnects.
int RunHeadless(const TCommandLine& options, const std::string& password, std::ostream& out,
                std::ostream& err, TBotTimings timings = {}, TBackoffSettings backoff = {});

// The test timings given in the environment over the defaults.
void ApplyTestTimings(const TTestTimings& test, TBotTimings& timings, TBackoffSettings& backoff);

// The line a refused connect writes on standard error.
std::string ConnectRefusedLine();

}  // namespace bot
