/*
 * Drives TBotLifecycle by hand, without a network or running timers: a recording client notes each
 * call as text, the fixture's clock is a plain number, and timer and client events are direct
 * method calls. The main path is Connect, then LoginComplete or WatchdogElapsed, then a disconnect
 * or Close; along it the tests compare the state, the button, the timers, the log and the recorded
 * calls. Take() empties the record, so each check sees just the calls made since the last one. The
 * rest covers status choices, the broadcast boxes, statistics and the clock arithmetic.
 */
#include "bot/bot_core/bot_lifecycle.h"

#include <gtest/gtest.h>

#include "bot/bot_core/bot_texts.h"
#include "bot/bot_core/time_of_day.h"
#include "platform/codepage.h"
#include "tests/bot/recording_client.h"

namespace bot {
namespace {

using Calls = std::vector<std::string>;

// Clock time as milliseconds since midnight, the unit of the lifecycle's clock: Hms(21, 0, 0) is
// 75600000.
int Hms(int h, int m, int s) {
  return ((h * 60 + m) * 60 + s) * 1000;
}

// A lifecycle on a recording client with a settable clock; events counted.
class LifecycleTest : public ::testing::Test {
 protected:
  // The clock lambda reads now_ at each call, so a test moves time by assigning to it.
  LifecycleTest() : bot_(client_, log_, counters_, {}, [this] { return now_; }) {
    bot_.Events.OnConnectRefused = [this] { ++refused_; };
    bot_.Events.OnWatchdogFailed = [this] {
      ++watchdog_dialogs_;
      // The watchdog is already stopped while the dialog is up.
      EXPECT_FALSE(bot_.Timer1().Enabled);
    };
    bot_.Events.OnChanged = [this] { ++changes_; };
  }

  // Leaves the bot in Connecting with an empty call record, so the tests that follow do not have
  // to list the login calls again.
  void ConnectOk() {
    ASSERT_TRUE(bot_.Connect(u"123456", u"secret"));
    client_.Take();
  }

  // Declared before bot_ because members are built in this order: bot_ holds the client, log and
  // counters and reads the clock while it is being built, which fixes the start time at 21:00:00.
  int now_ = Hms(21, 0, 0);
  TRecordingClient client_;
  TBotLog log_;
  TRoomCounters counters_;
  TBotLifecycle bot_;
  int refused_ = 0, watchdog_dialogs_ = 0, changes_ = 0;
};

TEST_F(LifecycleTest, StartsOffline) {
  EXPECT_EQ(bot_.State(), TBotState::Offline);
  EXPECT_EQ(bot_.Tag(), 0);
  EXPECT_EQ(std::u16string(bot_.ButtonCaption()), texts::kConnect);
  EXPECT_TRUE(bot_.EditsEnabled());
  EXPECT_FALSE(bot_.ShowsOnline());
  EXPECT_FALSE(bot_.Timer1().Enabled);
  // The intervals are in place from the start, though no timer runs yet. 600000 ms is ten minutes
  // for the broadcast timer.
  EXPECT_EQ(bot_.Timer1().Interval, 22000u);
  EXPECT_FALSE(bot_.Timer2().Enabled);
  EXPECT_EQ(bot_.Timer2().Interval, 1000u);
  EXPECT_FALSE(bot_.Timer3().Enabled);
  EXPECT_EQ(bot_.Timer3().Interval, 600000u);
  EXPECT_EQ(bot_.StartTime(), Hms(21, 0, 0));
}

TEST_F(LifecycleTest, ConnectChecksRefuseBadInputWithoutAnyChange) {
  // The accepted numbers run from 10000 to 1000000000, both ends included, and the password must
  // not be empty. Leading spaces and text after the digits are ignored, so "  123456xyz" counts as
  // 123456, while "abc" gives no number in the range.
  struct Row {
    std::u16string uin, password;
    bool accepted;
  } rows[] = {
      {u"9999", u"pw", false},       {u"10000", u"pw", true},
      {u"1000000000", u"pw", true},  {u"1000000001", u"pw", false},
      {u"-123456", u"pw", false},    {u"", u"pw", false},
      {u"123456", u"", false},       {u"abc", u"pw", false},
      {u"4294977296", u"pw", true},  // TextToInt keeps the low 32 bits: 10000
      {u"  123456xyz", u"pw", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(platform::Utf16ToUtf8(row.uin) + " / " + platform::Utf16ToUtf8(row.password));
    // Each row needs its own bot, as an accepted Connect leaves it in Connecting. A refused one
    // must leave no trace in the client, the log or the state.
    TRecordingClient client;
    TBotLog log;
    TRoomCounters counters;
    TBotLifecycle bot(client, log, counters);
    int refused = 0;
    bot.Events.OnConnectRefused = [&] { ++refused; };
    EXPECT_EQ(bot.Connect(row.uin, row.password), row.accepted);
    EXPECT_EQ(refused, row.accepted ? 0 : 1);
    EXPECT_EQ(bot.State(), row.accepted ? TBotState::Connecting : TBotState::Offline);
    EXPECT_EQ(client.calls.empty(), !row.accepted);
    EXPECT_EQ(log.Lines().empty(), !row.accepted);
  }
}

TEST_F(LifecycleTest, ConnectLogsInOnlineAndShowsConnecting) {
  bot_.StatusChosen(3);  // "Недоступен" before connecting: not sent as the login status
  client_.Take();
  ASSERT_TRUE(bot_.Connect(u"123456", u"Пароль"));
  // The order is part of the check: number, password and plain-text setting are in place before
  // Login. The password goes over in code page 1251, and Login gets status 0 in spite of the
  // choice made above.
  EXPECT_EQ(client_.Take(), (Calls{"UIN 123456", "Password \xCF\xE0\xF0\xEE\xEB\xFC",
                                   "ConvertToPlaintext true", "Login 0 false"}));
  EXPECT_EQ(bot_.State(), TBotState::Connecting);
  EXPECT_EQ(bot_.Tag(), 1);
  EXPECT_EQ(std::u16string(bot_.ButtonCaption()), texts::kDisconnect);
  EXPECT_FALSE(bot_.EditsEnabled());
  EXPECT_FALSE(bot_.ShowsOnline());
  EXPECT_TRUE(bot_.Timer1().Enabled);
  EXPECT_TRUE(bot_.Timer2().Enabled);
  EXPECT_EQ(log_.Lines(), (TLines{texts::kLogConnecting}));
}

TEST_F(LifecycleTest, LoginCompleteGoesOnlineAndSetsTheIdentity) {
  ConnectOk();
  client_.logged_in = true;
  bot_.LoginComplete();
  EXPECT_EQ(bot_.State(), TBotState::Online);
  EXPECT_TRUE(bot_.ShowsOnline());
  EXPECT_FALSE(bot_.Timer1().Enabled);
  EXPECT_TRUE(bot_.Timer2().Enabled);
  // The client writes the number in decimal, hence to_string around the hexadecimal value.
  EXPECT_EQ(client_.Take(), (Calls{"SetClientIdentity " + std::to_string(0x08000600)}));
  EXPECT_EQ(log_.Lines().back(), texts::kLogConnected);
}

TEST_F(LifecycleTest, DisconnectLogsOffAndShowsOfflineKeepingCounters) {
  ConnectOk();
  client_.logged_in = true;
  bot_.LoginComplete();
  // Set to a value other than zero so that a disconnect that cleared the counters would show.
  counters_.MembersNow = 3;
  client_.Take();
  bot_.ToggleConnection(u"123456", u"secret");  // Tag 1: the button disconnects
  EXPECT_EQ(client_.Take(), (Calls{"LogOff"}));
  EXPECT_EQ(bot_.State(), TBotState::Offline);
  EXPECT_EQ(bot_.Tag(), 0);
  EXPECT_EQ(std::u16string(bot_.ButtonCaption()), texts::kConnect);
  EXPECT_TRUE(bot_.EditsEnabled());
  EXPECT_FALSE(bot_.ShowsOnline());
  EXPECT_FALSE(bot_.Timer1().Enabled);
  EXPECT_FALSE(bot_.Timer2().Enabled);
  EXPECT_EQ(log_.Lines().back(), texts::kLogDisconnected);
  EXPECT_EQ(counters_.MembersNow, 3);
  // And the button connects again.
  bot_.ToggleConnection(u"123456", u"secret");
  EXPECT_EQ(bot_.State(), TBotState::Connecting);
}

TEST_F(LifecycleTest, WatchdogWithoutLoginReportsAndKeepsTheAttempt) {
  ConnectOk();
  // Called directly, as the timer would do when its 22 seconds are over.
  bot_.WatchdogElapsed();
  EXPECT_EQ(watchdog_dialogs_, 1);
  EXPECT_EQ(bot_.State(), TBotState::ConnectFailed);
  // The tag stays 1, so the button still ends this attempt and does not start a second one beside
  // it.
  EXPECT_EQ(bot_.Tag(), 1);
  EXPECT_EQ(std::u16string(bot_.ButtonCaption()), texts::kDisconnect);
  EXPECT_FALSE(bot_.Timer1().Enabled);
  EXPECT_TRUE(bot_.Timer2().Enabled);
  EXPECT_EQ(log_.Lines().back(), texts::kLogConnectFailed);
  EXPECT_TRUE(client_.Take().empty());  // the attempt is not cancelled
  // A login that completes late still brings the bot online.
  client_.logged_in = true;
  bot_.LoginComplete();
  EXPECT_EQ(bot_.State(), TBotState::Online);
  EXPECT_TRUE(bot_.ShowsOnline());
}

TEST_F(LifecycleTest, CloseLogsOffAndShowsOffline) {
  ConnectOk();
  // Closing in the middle of a login logs off as well; the bot does not have to be online for it.
  bot_.Close();
  EXPECT_EQ(client_.Take(), (Calls{"LogOff"}));
  EXPECT_TRUE(bot_.EditsEnabled());
  EXPECT_FALSE(bot_.ShowsOnline());
  EXPECT_EQ(log_.Lines().back(), texts::kLogDisconnected);
}

TEST_F(LifecycleTest, StatusChoicesAddTheFlag) {
  // The table starts at index -1, the value for no choice, so entry index + 1 belongs to index.
  // Both -1 and 7, the values at either end of the loop, fall back to the bare flag 0x10000000.
  const uint32_t expected[] = {0x10000000, 0x10000000, 0x10000100, 0x10000001, 0x10000005,
                               0x10000011, 0x10000013, 0x10000020, 0x10000000};
  for (int index = -1; index <= 7; ++index) {
    SCOPED_TRACE(index);
    bot_.StatusChosen(index);
    EXPECT_EQ(client_.Take(), (Calls{"SetStatus " + std::to_string(expected[index + 1])}));
  }
}

TEST_F(LifecycleTest, ExtendedStatusPassesBothIndexesAsBytes) {
  // The mood is the index cut to a byte and the text call gets the index less one, also cut: 0
  // gives 0 and 255, -1 gives 255 and 254. The note gains a space at its end, and a lone LF
  // becomes CR LF.
  struct Row {
    int index;
    std::u16string note;
    Calls expected;
  } rows[] = {
      {1, u"злой", {"SetXStatusMood 1", "SetXStatusText 0 [\xE7\xEB\xEE\xE9 ]"}},
      {0, u"", {"SetXStatusMood 0", "SetXStatusText 255 [ ]"}},
      {-1, u"", {"SetXStatusMood 255", "SetXStatusText 254 [ ]"}},
      {35, u"a\nb", {"SetXStatusMood 35", "SetXStatusText 34 [a\r\nb ]"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.index);
    bot_.ApplyXStatus(row.index, row.note);
    EXPECT_EQ(client_.Take(), row.expected);
  }
}

TEST_F(LifecycleTest, BroadcastCheckBoxRules) {
  // "Только при входе" while "Рассылать сообщение" is unchecked checks both.
  bot_.OnlyAtJoinClicked(true);
  EXPECT_TRUE(bot_.BroadcastChecked());
  EXPECT_TRUE(bot_.OnlyAtJoin());
  EXPECT_TRUE(bot_.Timer3().Enabled);
  // Unchecking "Рассылать сообщение" stops the timer; checking it again with the other box
  // checked starts it.
  bot_.BroadcastClicked(false);
  EXPECT_FALSE(bot_.Timer3().Enabled);
  bot_.BroadcastClicked(true);
  EXPECT_TRUE(bot_.Timer3().Enabled);
  // With "Рассылать" checked the second box changes only itself.
  bot_.OnlyAtJoinClicked(false);
  EXPECT_TRUE(bot_.BroadcastChecked());
  EXPECT_FALSE(bot_.OnlyAtJoin());
  EXPECT_TRUE(bot_.Timer3().Enabled);
  // Checking "Рассылать" alone leaves a stopped timer stopped.
  bot_.BroadcastClicked(false);
  bot_.BroadcastClicked(true);
  EXPECT_FALSE(bot_.Timer3().Enabled);
  // Unchecking "Только при входе" while "Рассылать" is unchecked checks "Рассылать".
  bot_.BroadcastClicked(false);
  bot_.OnlyAtJoinClicked(false);
  EXPECT_TRUE(bot_.BroadcastChecked());
  EXPECT_TRUE(bot_.Timer3().Enabled);
  // The boxes change only the bot's own state; no click reaches the client.
  EXPECT_TRUE(client_.calls.empty());
}

TEST_F(LifecycleTest, IntervalEditSetsMinutesIn32Bits) {
  // The result is minutes times 60000, kept to 32 bits: 100000 minutes is 6000000000 ms, which
  // wraps to 1705032704, and -1 wraps to 4294907296. Text without a number counts as 0.
  struct Row {
    std::u16string text;
    uint32_t expected;
  } rows[] = {{u"10", 600000u},
              {u"1", 60000u},
              {u"abc", 0u},
              {u"-1", 0u - 60000u},
              {u"100000", static_cast<uint32_t>(6000000000ull)}};
  for (const auto& row : rows) {
    SCOPED_TRACE(platform::Utf16ToUtf8(row.text));
    bot_.IntervalEdited(row.text);
    EXPECT_EQ(bot_.Timer3().Interval, row.expected);
  }
}

TEST_F(LifecycleTest, GrantsEveryRequestAddsBackAndCountsAcks) {
  bot_.AuthRequested("123456789");
  bot_.AddedYou("987654");
  bot_.MessageAcknowledged();
  bot_.MessageAcknowledged();
  EXPECT_EQ(client_.Take(), (Calls{"SendAuthResponse 123456789 true []", "AddContact 987654"}));
  // Only the two acknowledgements count as messages out; the authorization answer and the added
  // contact do not.
  EXPECT_EQ(counters_.MessagesOut, 2);
}

TEST_F(LifecycleTest, StatisticsShowUptimeAndCounters) {
  counters_.MessagesIn = 5;
  counters_.MessagesOut = 7;
  counters_.MembersNow = 2;
  counters_.MembersTotal = 9;
  // The 600 ms past the second are dropped, not rounded up to 43.
  now_ = Hms(21, 0, 42) + 600;
  TStatisticsTexts t = bot_.Statistics();
  EXPECT_EQ(t.Uptime, u"00:00:42");
  EXPECT_EQ(t.MessagesIn, u"5");
  EXPECT_EQ(t.MessagesOut, u"7");
  EXPECT_EQ(t.MembersNow, u"2");
  EXPECT_EQ(t.MembersTotal, u"9");
  now_ = Hms(2, 0, 0);  // after midnight: the distance of the two clock times
  EXPECT_EQ(bot_.Statistics().Uptime, u"19:00:00");
}

TEST(TimeOfDay, UptimeIsTheDistanceOfTwoClockTimes) {
  // The uptime is the absolute difference, so swapping start and now gives the same 19 hours.
  // 86399999 is the last millisecond of a day and still shows 23:59:59.
  struct Row {
    int start, now;
    const char* expected;
  } rows[] = {
      {Hms(21, 0, 0), Hms(2, 0, 0), "19:00:00"},    {Hms(2, 0, 0), Hms(21, 0, 0), "19:00:00"},
      {Hms(10, 0, 0), Hms(10, 0, 0), "00:00:00"},   {0, 86399999, "23:59:59"},
      {Hms(8, 30, 15), Hms(9, 45, 20), "01:15:05"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(FormatLongTime(UptimeMs(row.start, row.now)), row.expected);
  }
  // The real clock can only be held to its range: from 0 up to, but not including, a full day.
  const int now = LocalTimeOfDayMs();
  EXPECT_GE(now, 0);
  EXPECT_LT(now, kMsPerDay);
}

}  // namespace
}  // namespace bot
