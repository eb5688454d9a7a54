#include "bot/bot_core/reconnect_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "bot/bot_core/session_reports.h"

namespace bot {
namespace {

constexpr TBackoffSettings kSettings{1000, 8000, 60000, 0.2};

TReconnectPolicy Policy(double r, bool always = false, bool never = false) {
  return TReconnectPolicy(kSettings, always, never, [r] { return r; });
}

TEST(ReconnectPolicy, DoublesUpToTheCapAndResetsAfterAStableSession) {
  TReconnectPolicy p = Policy(0.5);  // no spread
  std::vector<uint32_t> waits;
  for (int i = 0; i < 6; ++i) waits.push_back(p.Ended(TEndReason::Network, 0).DelayMs);
  EXPECT_EQ(waits, (std::vector<uint32_t>{1000, 2000, 4000, 8000, 8000, 8000}));
  EXPECT_EQ(p.Ended(TEndReason::ServerClose, 59999).DelayMs, 8000u);
  EXPECT_EQ(p.Ended(TEndReason::ServerClose, 60000).DelayMs, 1000u);
}

TEST(ReconnectPolicy, JitterSpreadsEachWaitButNeverPastTheCap) {
  EXPECT_EQ(Policy(0.0).Ended(TEndReason::Network, 0).DelayMs, 800u);
  EXPECT_EQ(Policy(0.999999).Ended(TEndReason::Network, 0).DelayMs, 1199u);
  TReconnectPolicy high = Policy(0.999999);
  for (int i = 0; i < 5; ++i) high.Ended(TEndReason::Network, 0);
  EXPECT_EQ(high.Ended(TEndReason::Network, 0).DelayMs, 8000u);
}

TEST(ReconnectPolicy, KeyedToTheReason) {
  struct Row {
    const char* name;
    TEndReason reason;
    bool always, never;
    bool retry;
    int exit_status;
    uint32_t min_delay;
  } rows[] = {
      {"refused login", TEndReason::LoginRefused, true, false, false, kExitLoginRefused, 0},
      {"elsewhere", TEndReason::SignedOnElsewhere, false, false, false, kExitSignedOnElsewhere, 0},
      {"elsewhere, always", TEndReason::SignedOnElsewhere, true, false, true, 0, 800},
      {"rate limit", TEndReason::RateLimited, false, false, true, 0, 8000},
      {"no reconnect", TEndReason::Network, false, true, false, kExitSessionLost, 0},
      {"no reconnect, refused", TEndReason::LoginRefused, false, true, false, kExitLoginRefused, 0},
      {"broken frame", TEndReason::Protocol, false, false, true, 0, 800},
      {"no answer", TEndReason::NoAnswer, false, false, true, 0, 800},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TReconnectPolicy p = Policy(0.999999, row.always, row.never);
    const TReconnectDecision d = p.Ended(row.reason, 0);
    EXPECT_EQ(d.Retry, row.retry);
    if (row.retry) {
      EXPECT_GE(d.DelayMs, row.min_delay);
    } else {
      EXPECT_EQ(d.ExitStatus, row.exit_status);
    }
  }
}

TEST(ReconnectPolicy, LoginErrorCodesAndErrorTypes) {
  EXPECT_EQ(ReasonOfLoginError(0x05), TEndReason::LoginRefused);  // wrong password
  EXPECT_EQ(ReasonOfLoginError(0x07), TEndReason::LoginRefused);  // unknown UIN
  EXPECT_EQ(ReasonOfLoginError(0x11), TEndReason::LoginRefused);  // suspended
  EXPECT_EQ(ReasonOfLoginError(0x18), TEndReason::RateLimited);
  EXPECT_EQ(ReasonOfLoginError(0x02), TEndReason::LoginFailed);  // server busy
  EXPECT_EQ(ReasonOfError(ERR_LOGIN, 0x18, TEndReason::NoAnswer), TEndReason::RateLimited);
  EXPECT_EQ(ReasonOfError(ERR_LOGIN_BAD_UINORPASSW, 0, TEndReason::NoAnswer),
            TEndReason::LoginRefused);
  EXPECT_EQ(ReasonOfError(ERR_PROTOCOL, 0, TEndReason::NoAnswer), TEndReason::Protocol);
  EXPECT_EQ(ReasonOfError(ERR_WARNING, 0, TEndReason::Timeout), TEndReason::Timeout);
}

TEST(SessionReports, RefusedSignOnsInTheErrorTablesWords) {
  struct Row {
    TICQLangType language;
    uint8_t code;
    std::string text;
  } rows[] = {
      {LANG_EN, 5, "Bad password"},
      {LANG_EN, 1, "Bad password"},
      {LANG_RU, 5, "\xcd\xe5\xe2\xe5\xf0\xed\xfb\xe9 \xef\xe0\xf0\xee\xeb\xfc"},
      {LANG_EN, 0x18, "Too often logins"},
      {LANG_EN, 29, "Too often logins"},
      {LANG_EN, 7, "\xcd\xe5\xe8\xe7\xe2\xe5\xf1\xf2\xed\xfb\xe9 UIN"},  // not "Bad password"
      {LANG_EN, 8, "\xd3\xf7\xb8\xf2\xed\xe0\xff \xe7\xe0\xef\xe8\xf1\xfc \xf3\xe4\xe0\xeb\xe5\xed\xe0"},
      {LANG_EN, 0, ""},
      {LANG_EN, 200, ""},  // the client's own text says why
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.code));
    EXPECT_EQ(LoginRefusalText(row.language, row.code), row.text);
  }
  // Every code the client's own table names has words of its own here.
  for (int code : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 20, 21, 22, 23, 24, 25,
                   26, 27, 28, 29, 30, 34, 42}) {
    SCOPED_TRACE(code);
    EXPECT_NE(LoginRefusalText(LANG_EN, static_cast<uint8_t>(code)), "");
  }
}

TEST(SessionReports, OneLineWithTheReasonAndWhere) {
  EXPECT_EQ(ErrorReport(ERR_SOCKET, "Could not connect", 0, "10.0.0.1:5190"),
            u"Ошибка сети (10.0.0.1:5190): Could not connect");
  EXPECT_EQ(
      ErrorReport(ERR_LOGIN, "Connection failed.\r\nDeleted or expired account OR\r\n", 8, "h:1"),
      u"Сервер отказал во входе (код 8): Connection failed. Deleted or expired account OR");
  EXPECT_EQ(ServerCloseReport(9, "elsewhere"), u"Сервер закрыл сессию (причина 9): elsewhere");
  EXPECT_EQ(SessionEndReport(true, "h:1", ""),
            u"Сессия с сервером потеряна: сервер закрыл соединение");
  EXPECT_EQ(SessionEndReport(false, "h:1", "Bad password"),
            u"Не удалось войти на сервер h:1: Bad password");
  EXPECT_EQ(RetryReport(250), u"Повторное подключение через 0,3 с.");
  EXPECT_EQ(RetryReport(600000), u"Повторное подключение через 600 с.");
}

}  // namespace
}  // namespace bot
