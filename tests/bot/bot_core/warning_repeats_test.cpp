/*
 * Feeds warnings with made-up millisecond times to TWarningRepeats and checks which lines come
 * out, which are held, and how the held ones are counted later.
 */
#include "bot/bot_core/warning_repeats.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"

namespace {

using bot::TWarningRepeats;

std::string Utf8(const std::optional<std::u16string>& line) {
  return line ? platform::Utf16ToUtf8(*line) : "(held)";
}

TEST(WarningRepeats, AKindIsLoggedOnceThenOnceAMinuteWithItsCount) {
  TWarningRepeats repeats;
  const std::string full = "Send queue full (1000 frames held): the message to 1 was not sent";
  EXPECT_EQ(Utf8(repeats.Admit(full, u"full", 0)), "full");
  for (int i = 1; i <= 13300; ++i) {
    ASSERT_FALSE(repeats.Admit(full, u"full", static_cast<uint64_t>(i))) << i;
  }
  // Another kind is not held back by the first.
  EXPECT_EQ(Utf8(repeats.Admit("Gateway response not read: x", u"gw", 100)), "gw");
  // The loop's 13300 calls and this one are held, so the line at 60000, a full minute after the
  // one at 0, reports 13301.
  EXPECT_EQ(Utf8(repeats.Admit(full, u"full", 59999)), "(held)");
  EXPECT_EQ(Utf8(repeats.Admit(full, u"full", 60000)),
            "full (ещё 13 301 раз за последнюю минуту)");
  // A quiet minute after that: the next one is logged as it is.
  EXPECT_EQ(Utf8(repeats.Admit(full, u"full", 120000)), "full");
  // What is held back when the session ends is said then.
  repeats.Admit(full, u"full 1", 120001);
  repeats.Admit(full, u"full 2", 120002);
  // Logged, as the last gw line went out at 100. The next one is held although its text differs,
  // so a kind is not the whole message.
  repeats.Admit("Gateway response not read: y", u"gw 1", 120003);
  repeats.Admit("Gateway response not read: z", u"gw 2", 120004);
  // Two full lines are held: the later one is given and the other counted. The single gw line
  // needs no count.
  EXPECT_EQ(repeats.Flush(), (std::vector<std::u16string>{
                                 u"gw 2", u"full 2 (ещё 1 раз за последнюю минуту)"}));
  EXPECT_TRUE(repeats.Flush().empty());
  // Logged only 5 ms after the line at 120000, because Flush starts the kind afresh.
  EXPECT_EQ(Utf8(repeats.Admit(full, u"full", 120005)), "full");
}

TEST(WarningRepeats, CountsInGroupsOfThree) {
  const struct {
    uint64_t n;
    const char16_t* text;
  } rows[] = {{0, u"0"}, {999, u"999"}, {1000, u"1 000"}, {13300, u"13 300"},
              {1234567, u"1 234 567"}};
  for (const auto& row : rows) EXPECT_EQ(TWarningRepeats::Count(row.n), row.text) << row.n;
}

}  // namespace
