/*
 * Compares the UTF-8 that TerminalLine returns with the expected text for lines holding control
 * characters and breaks.
 */
#include "bot/bot_core/terminal_text.h"

#include <gtest/gtest.h>

namespace bot {
namespace {

// CR, LF and CR LF each become one line feed plus a tab, so "a\rb" gives "a\n\tb"; ESC becomes
// U+FFFD.
TEST(TerminalLine, NeutralisesControlsAndMarksContinuations) {
  struct Row {
    std::u16string line;
    std::string expected;
  } rows[] = {
      {u"123456: привет", "123456: привет"},
      {u"a\tb", "a\tb"},
      {u"123: \x1b]0;owned\x07\x1b[2J", "123: \uFFFD]0;owned\uFFFD\uFFFD[2J"},
      {u"123: hi\r\nСоединение с сервером оборвано.", "123: hi\n\tСоединение с сервером оборвано."},
      {u"a\rb\nc", "a\n\tb\n\tc"},
      {u"\u009b31m\u007f", "\uFFFD31m\uFFFD"},
      {u"", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(TerminalLine(row.line), row.expected);
  }
}

}  // namespace
}  // namespace bot
