/*
 * Rewrites log lines for two outputs: TerminalLine for a terminal, LogFileLine for the saved file.
 * Both indent continuation lines with a tab, but only the first replaces control characters and
 * converts to UTF-8.
 */
#include "bot/bot_core/terminal_text.h"

#include "platform/codepage.h"

namespace bot {

std::string TerminalLine(std::u16string_view line) {
  std::u16string safe;
  safe.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    const char16_t c = line[i];
    if (c == u'\r' || c == u'\n') {
      // Skips the LF of a CR LF pair, which would otherwise give two breaks.
      if (c == u'\r' && i + 1 < line.size() && line[i + 1] == u'\n') ++i;
      safe += u"\n\t";
    } else if ((c < 0x20 && c != u'\t') || (c >= 0x7F && c <= 0x9F)) {
      // Covers ESC (0x1B), DEL (0x7F) and the one-character CSI (0x9B), so escape sequences lose
      // their introducer.
      safe += u'\uFFFD';
    } else {
      safe += c;
    }
  }
  return platform::Utf16ToUtf8(safe);
}

std::u16string LogFileLine(std::u16string_view line) {
  std::u16string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    const char16_t c = line[i];
    if (c == u'\r' || c == u'\n') {
      if (c == u'\r' && i + 1 < line.size() && line[i + 1] == u'\n') ++i;
      out += u"\r\n\t";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace bot
