// The bot's connection lifecycle and the window's controls that follow it: offline,
// connecting, online and connect failed; the connect checks; status and extended status;
// the broadcast switches; the counters and the statistics texts. UI-free: the window and
// the headless bot call the handlers and mirror the state (captions, enabled edits, timers)
// after every OnChanged. The hosts own the real timers and call WatchdogElapsed when Timer1
// fires. Main-thread use only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "bot/bot_core/bot_client.h"
#include "bot/bot_core/bot_log.h"
#include "bot/engine/chat_room.h"

namespace bot {

enum class TBotState { Offline, Connecting, Online, ConnectFailed };

// What a host timer should be doing; the host starts, stops or re-arms its timer to match.
struct TBotTimer {
  bool Enabled = false;
  uint32_t Interval = 0;  // milliseconds; 0 never fires
};

// The texts of the statistics tab: Edit3 to Edit7.
struct TStatisticsTexts {
  std::u16string Uptime, MessagesIn, MessagesOut, MembersNow, MembersTotal;
};

// Intervals of the watchdog and the statistics timer; tests pass shorter ones.
struct TBotTimings {
  uint32_t WatchdogMs = 22000;
  uint32_t StatisticsMs = 1000;
  uint32_t BroadcastMs = 600000;
  // Tests: the headless broadcast's period in place of --broadcast-interval's minutes.
  uint32_t BroadcastTestMs = 0;
  uint32_t KeepAliveMs = 60000;  // the client's keep-alive period while online
  uint32_t SummaryMs = 300000;   // headless: the room's summary line while there is traffic
};

inline constexpr uint32_t kUinMin = 10000;
inline constexpr uint32_t kUinMax = 1000000000;
// Added to every status the bot sets.
inline constexpr uint32_t kStatusFlags = 0x10000000;
inline constexpr uint32_t kClientIdentity = 0x08000600;
inline constexpr int kStatusChoices = 7;    // the items of the status drop-down
inline constexpr int kXStatusChoices = 36;  // "---выкл---" and the 35 extended statuses

// The status value for an index of the status drop-down (-1: nothing chosen).
uint32_t StatusValueOfChoice(int index);
// The UIN typed by the operator when it passes the connect checks, else 0.
uint32_t CheckedUin(std::u16string_view uin_text, std::u16string_view password);

class TBotLifecycle {
 public:
  struct TEvents {
    // The connect checks failed: the "Невозможно подключиться!" warning box.
    std::function<void()> OnConnectRefused;
    // The watchdog found no login: the "Соединение с сервером не установлено!" dialog.
    std::function<void()> OnWatchdogFailed;
    // Any state the hosts mirror has changed.
    std::function<void()> OnChanged;
  };

  // The client, the log and the counters (the room's, owned by the window) must outlive the
  // lifecycle. `time_of_day` returns the local time of day in milliseconds
  // (LocalTimeOfDayMs by default); the start time is read once here.
  TBotLifecycle(TBotClient& client, TBotLog& log, TRoomCounters& counters, TBotTimings timings = {},
                std::function<int()> time_of_day = {});

  // Button1Click: connects while Tag is 0, else disconnects. `uin` and `password` are the
  // edits' texts. A connect that fails the checks raises OnConnectRefused and changes nothing.
  void ToggleConnection(std::u16string_view uin, std::u16string_view password);
  // Returns false when the checks refused the input.
  bool Connect(std::u16string_view uin, std::u16string_view password);
  void Disconnect();
  // The client's OnLogin.
  void LoginComplete();
  // Timer1 fired.
  void WatchdogElapsed();
  // Window close, before the files are saved: log off and show the offline state.
  void Close();
  // The unattended bot only. A session or login ended with its reason reported: the
  // watchdog has nothing left to report and the state shows the failure.
  void SessionEnded();
  // Logs in again with the UIN and password of the last connect, as the connect step does
  // after its checks.
  void Reconnect();
  // The bot will not log in again by itself (a refused login, a login elsewhere): the
  // offline state, with the edits usable, as after the operator's disconnect but without
  // its log line; the client has already ended the session.
  void GaveUp();

  // ComboBox2Change; `index` -1 when nothing is chosen.
  void StatusChosen(int index);
  // Button2Click: `index` of ComboBox1 (-1 when nothing is chosen), `note` Memo2's text.
  void ApplyXStatus(int index, std::u16string_view note);
  // CheckBox1Click and CheckBox2Click with the new state of the clicked box.
  void BroadcastClicked(bool checked);
  void OnlyAtJoinClicked(bool checked);
  // Edit8Exit with the interval edit's text (minutes).
  void IntervalEdited(std::u16string_view minutes);

  // The client's OnAuthRequest, OnAddedYou and OnMsgAck; `uin` is the decimal text.
  void AuthRequested(std::string_view uin);
  void AddedYou(std::string_view uin);
  void MessageAcknowledged();

  TStatisticsTexts Statistics() const;

  TBotState State() const { return state_; }
  int Tag() const { return state_ == TBotState::Offline ? 0 : 1; }
  bool EditsEnabled() const { return edits_enabled_; }
  // Label3: "Режим OnLine" in green when true, "Режим OffLine" in red otherwise.
  bool ShowsOnline() const { return shows_online_; }
  const char16_t* ButtonCaption() const;
  bool BroadcastChecked() const { return broadcast_checked_; }
  bool OnlyAtJoin() const { return only_at_join_; }
  const TBotTimer& Timer1() const { return timer1_; }
  const TBotTimer& Timer2() const { return timer2_; }
  const TBotTimer& Timer3() const { return timer3_; }
  int StartTime() const { return start_time_; }
  const TRoomCounters& Counters() const { return counters_; }
  TBotLog& Log() { return log_; }
  // The line logged after "Соединение с сервером..." at each connect, naming the proxy the
  // bot goes through; empty for a direct connection.
  void SetRouteLine(std::u16string line) { route_line_ = std::move(line); }

  TEvents Events;

 private:
  void StartLogin();
  void Changed();
  void ShowOffline();

  TBotClient& client_;
  TBotLog& log_;
  std::u16string route_line_;
  TRoomCounters& counters_;
  std::function<int()> time_of_day_;
  TBotState state_ = TBotState::Offline;
  bool edits_enabled_ = true;
  bool shows_online_ = false;
  bool broadcast_checked_ = false;
  bool only_at_join_ = false;
  TBotTimer timer1_, timer2_, timer3_;
  int start_time_ = 0;
};

}  // namespace bot
