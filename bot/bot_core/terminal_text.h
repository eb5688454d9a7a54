// Log lines as the headless bot prints them on a terminal. The log holds what members sent,
// and a message could carry terminal control sequences (colour, cursor moves, a new title) or
// line breaks that fake further log lines. On the terminal such characters are neutralised;
// the saved log keeps the text as it came but breaks its lines the same way.
#pragma once

#include <string>
#include <string_view>

namespace bot {

// UTF-8 for a terminal: C0 and C1 control characters other than tab become U+FFFD, and each
// line break inside the line (CR LF, CR or LF) becomes a break followed by a tab, so that a
// continuation never looks like a line of its own.
std::string TerminalLine(std::u16string_view line);

// A log line for the saved log: each line break inside it (CR LF, CR or LF) becomes CR LF
// followed by a tab, as on the terminal; everything else is kept.
std::u16string LogFileLine(std::u16string_view line);

}  // namespace bot
