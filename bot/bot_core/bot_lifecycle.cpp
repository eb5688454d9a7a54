/*
 * Runs the bot's connection as a small state machine that the hosts drive and mirror. A connect
 * checks the typed UIN and password, hands them to the client and starts a login; the outcome
 * arrives later as a completed login, an elapsed watchdog or an ended session. The timers here are
 * only descriptions, so the handlers edit state, flags and timers and then call Changed for the
 * host to copy them. The room's counters are shared by reference, so the statistics show their
 * live values.
 */
#include "bot/bot_core/bot_lifecycle.h"

#include "bot/bot_core/bot_texts.h"
#include "bot/bot_core/time_of_day.h"
#include "icq/works/num_helpers.h"
#include "platform/codepage.h"

namespace bot {
namespace {

constexpr uint32_t kStatusCodes[kStatusChoices] = {0x0000, 0x0100, 0x0001, 0x0005,
                                                   0x0011, 0x0013, 0x0020};

// For -5 the subtraction 0u - 0xFFFFFFFB gives 5, and the "-" goes in front. The lowest value
// gives 2147483648 this way, without a signed overflow.
std::u16string NumberText(int32_t n) {
  // Counters are signed; IntToText shows an unsigned value, so the sign is added here.
  std::string text =
      n < 0 ? "-" + IntToText(0u - static_cast<uint32_t>(n)) : IntToText(static_cast<uint32_t>(n));
  return platform::Cp1251ToUtf16(text);
}

// The memo's text as the client gets it: line breaks as CR LF, code page 1251.
std::string MemoTextToCp1251(std::u16string_view text) {
  std::u16string crlf;
  crlf.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a bare LF gets a CR; a CR LF already in the text stays as it is. The test for i == 0
    // guards the look back.
    if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r')) crlf += u'\r';
    crlf += text[i];
  }
  return platform::Utf16ToCp1251(crlf);
}

}  // namespace

uint32_t StatusValueOfChoice(int index) {
  // Index 3 gives 0x0005 + kStatusFlags = 0x10000005; -1 or 7 lies outside the table and gives the
  // flags alone.
  const uint32_t code = index >= 0 && index < kStatusChoices ? kStatusCodes[index] : 0;
  return code + kStatusFlags;
}

uint32_t CheckedUin(std::u16string_view uin_text, std::u16string_view password) {
  if (uin_text.empty() || password.empty()) return 0;
  // A negative number taken as unsigned is far above the range.
  const auto uin = static_cast<uint32_t>(TextToInt(platform::Utf16ToCp1251(uin_text)));
  if (uin < kUinMin || uin > kUinMax) return 0;
  return uin;
}

TBotLifecycle::TBotLifecycle(TBotClient& client, TBotLog& log, TRoomCounters& counters,
                             TBotTimings timings, std::function<int()> time_of_day)
    : client_(client),
      log_(log),
      counters_(counters),
      time_of_day_(time_of_day ? std::move(time_of_day) : std::function<int()>(LocalTimeOfDayMs)) {
  // Read through the member, because the parameter may have been moved from above.
  start_time_ = time_of_day_();
  // counters_ is a reference, so this clears the caller's object.
  counters_ = TRoomCounters{};
  timer1_.Interval = timings.WatchdogMs;
  timer2_.Interval = timings.StatisticsMs;
  timer3_.Interval = timings.BroadcastMs;
}

// Tag is 0 only while Offline, so after a failed connect the button still offers to disconnect.
const char16_t* TBotLifecycle::ButtonCaption() const {
  return Tag() == 0 ? texts::kConnect : texts::kDisconnect;
}

void TBotLifecycle::Changed() {
  if (Events.OnChanged) Events.OnChanged();
}

void TBotLifecycle::ToggleConnection(std::u16string_view uin, std::u16string_view password) {
  if (Tag() == 0) {
    Connect(uin, password);
  } else {
    Disconnect();
  }
}

bool TBotLifecycle::Connect(std::u16string_view uin_text, std::u16string_view password) {
  const uint32_t uin = CheckedUin(uin_text, password);
  // 0 can stand for a refusal because it lies below kUinMin. The client is not touched before this
  // point, so refused input leaves its UIN and password alone.
  if (uin == 0) {
    if (Events.OnConnectRefused) Events.OnConnectRefused();
    return false;
  }
  client_.SetUIN(uin);
  client_.SetPassword(platform::Utf16ToCp1251(password));
  client_.SetConvertToPlaintext(true);
  StartLogin();
  return true;
}

void TBotLifecycle::StartLogin() {
  // Always online at first, whatever the status drop-down shows.
  client_.Login(0, false);
  edits_enabled_ = false;
  timer1_.Enabled = true;
  log_.Append(texts::kLogConnecting);
  if (!route_line_.empty()) log_.Append(route_line_);
  state_ = TBotState::Connecting;
  timer2_.Enabled = true;
  // Last, so that the host sees the new state, both timers and the locked edits together.
  Changed();
}

void TBotLifecycle::Reconnect() {
  // Off first, so that a running watchdog restarts its full period.
  timer1_.Enabled = false;
  // Without this call the host would find Timer1 enabled before and after, with no sign that it
  // should be re-armed.
  Changed();
  StartLogin();
}

void TBotLifecycle::SessionEnded() {
  timer1_.Enabled = false;
  shows_online_ = false;
  // Offline is kept, so a session end reported after the operator's disconnect does not turn into
  // a failed connect.
  if (state_ != TBotState::Offline) state_ = TBotState::ConnectFailed;
  Changed();
}

void TBotLifecycle::GaveUp() {
  state_ = TBotState::Offline;
  ShowOffline();
  timer1_.Enabled = false;
  timer2_.Enabled = false;
  Changed();
}

void TBotLifecycle::ShowOffline() {
  edits_enabled_ = true;
  shows_online_ = false;
}

void TBotLifecycle::Disconnect() {
  // Set before LogOff, so that a SessionEnded raised from within that call would find the state
  // already Offline.
  state_ = TBotState::Offline;
  client_.LogOff();
  ShowOffline();
  log_.Append(texts::kLogDisconnected);
  timer1_.Enabled = false;
  timer2_.Enabled = false;
  Changed();
}

void TBotLifecycle::LoginComplete() {
  shows_online_ = true;
  if (client_.LoggedIn()) {
    log_.Append(texts::kLogConnected);
    timer1_.Enabled = false;
    // A login completing after the watchdog gave up still brings the bot online.
    if (state_ != TBotState::Offline) state_ = TBotState::Online;
    Changed();
    client_.SetClientIdentity(kClientIdentity);
    return;
  }
  Changed();
}

void TBotLifecycle::WatchdogElapsed() {
  // The timer is stopped before the dialog so that it cannot fire again while the
  // dialog waits for the operator.
  timer1_.Enabled = false;
  const bool failed = !client_.LoggedIn();
  if (failed && state_ == TBotState::Connecting) state_ = TBotState::ConnectFailed;
  Changed();
  if (failed && Events.OnWatchdogFailed) Events.OnWatchdogFailed();
  log_.Append(texts::kLogConnectFailed);
}

void TBotLifecycle::Close() {
  client_.LogOff();
  ShowOffline();
  log_.Append(texts::kLogDisconnected);
  Changed();
}

void TBotLifecycle::StatusChosen(int index) {
  client_.SetStatus(StatusValueOfChoice(index));
}

void TBotLifecycle::ApplyXStatus(int index, std::u16string_view note) {
  // Both indexes travel as unsigned bytes: nothing chosen (-1) gives 255 and 254.
  client_.SetXStatusMood(static_cast<uint8_t>(index));
  std::u16string text(note);
  // With the added space even an empty note gives a text of one character.
  text += u' ';
  client_.SetXStatusText(static_cast<uint8_t>(index - 1), MemoTextToCp1251(text));
}

void TBotLifecycle::BroadcastClicked(bool checked) {
  broadcast_checked_ = checked;
  if (checked && only_at_join_) {
    timer3_.Enabled = true;
  } else if (!checked) {
    timer3_.Enabled = false;
  }
  Changed();
}

void TBotLifecycle::OnlyAtJoinClicked(bool checked) {
  only_at_join_ = checked;
  if (!broadcast_checked_) {
    BroadcastClicked(true);
    // BroadcastClicked(true) starts the timer only when only_at_join_ is set; a click that clears
    // it needs this line to start the timer.
    timer3_.Enabled = true;
  }
  Changed();
}

void TBotLifecycle::IntervalEdited(std::u16string_view minutes) {
  // 32-bit arithmetic as the timer's interval has: large values wrap.
  const int32_t n = TextToInt(platform::Utf16ToCp1251(minutes));
  // 10 minutes give 600000 ms; 71583 minutes would be 4294980000 and wrap to 12704 ms.
  timer3_.Interval = static_cast<uint32_t>(n) * 60000u;
  Changed();
}

void TBotLifecycle::AuthRequested(std::string_view uin) {
  client_.SendAuthResponse(static_cast<uint32_t>(TextToInt(uin)), true, std::string());
}

void TBotLifecycle::AddedYou(std::string_view uin) {
  client_.AddContact(static_cast<uint32_t>(TextToInt(uin)));
}

void TBotLifecycle::MessageAcknowledged() {
  // Counting as unsigned makes the step past the largest int32_t wrap to a negative number instead
  // of being undefined.
  counters_.MessagesOut = static_cast<int32_t>(static_cast<uint32_t>(counters_.MessagesOut) + 1u);
  Changed();
}

// Worked out anew on each call from the counters and the clock; nothing is cached, so a host has
// to ask again to show fresh values.
TStatisticsTexts TBotLifecycle::Statistics() const {
  TStatisticsTexts t;
  t.Uptime = platform::Cp1251ToUtf16(FormatLongTime(UptimeMs(start_time_, time_of_day_())));
  t.MessagesIn = NumberText(counters_.MessagesIn);
  t.MessagesOut = NumberText(counters_.MessagesOut);
  t.MembersNow = NumberText(counters_.MembersNow);
  t.MembersTotal = NumberText(counters_.MembersTotal);
  return t;
}

}  // namespace bot
