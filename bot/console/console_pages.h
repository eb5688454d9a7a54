// The console's pages as server-rendered HTML (UTF-8). Every text that comes from the bot's
// state (nicknames, log lines, list entries, texts) goes through HtmlEscape; the pages load
// their one script from /console.js, so the Content-Security-Policy can forbid inline script.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bot/console/console_face.h"

namespace bot {

// & < > " ' as entities; control characters other than tab and line breaks as U+FFFD.
std::string HtmlEscape(std::string_view text);

// What every page of a session shows around its body.
struct TPageFrame {
  std::string Csrf;   // put into each form
  std::string Flash;  // the result of the last action, shown once
};

std::string LoginPage(bool wrong_token);
std::string StatusPage(const TConsoleSnapshot& state, const TPageFrame& frame);
std::string RoomPage(const TConsoleSnapshot& state, const TPageFrame& frame);
// The room's table body alone, which the room page fetches every few seconds.
std::string MembersFragment(const TConsoleSnapshot& state, const std::string& csrf);
std::string ListsPage(const TConsoleSnapshot& state, const TPageFrame& frame);
std::string TextsPage(const std::vector<std::string>& texts, const TPageFrame& frame);
std::string LogPage(const std::vector<std::string>& lines, const TPageFrame& frame);
std::string LogFragment(const std::vector<std::string>& lines);
// A short page for a refused request: the status's words and what to do.
std::string ErrorPage(int status, std::string_view text);

// The static files.
std::string_view ConsoleScript();
std::string_view ConsoleStyle();

// A Unix time in milliseconds as local "YYYY-MM-DD HH:MM:SS"; "—" for 0.
std::string LocalTimeText(int64_t unix_ms);

}  // namespace bot
