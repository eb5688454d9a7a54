/*
 * Wires the chat client, the room, its outgoing queue, the working files and the lifecycle into
 * one bot, and decides what follows the end of a session. The constructor builds what needs no
 * front end; Attach then supplies lists and texts, creates the room and hooks up the client's
 * events, so it has to run before texts are loaded or replaced. Incoming messages pass through the
 * delivery, and the room's answers return through it to the client. Error and server-close events
 * at most leave a reason behind, which the connection-failed event consumes before the reconnect
 * policy schedules a retry or gives up.
 */
#include "bot/app/bot_assembly.h"

#include <random>

#include "bot/bot_core/bot_texts.h"
#include "bot/bot_core/session_reports.h"
#include "bot/bot_core/time_of_day.h"
#include "icq/lang/error_texts.h"
#include "platform/codepage.h"
#include "platform/main_loop.h"

namespace bot {

// Reads pass straight through to the front end's list; a change made through this wrapper also
// runs the callback. The room is given its admin and ban lists this way, so its changes are saved
// at once. The wrapped list is held by reference and must outlive the wrapper.
class TBotAssembly::TSavedList : public TLineList {
 public:
  TSavedList(TLineList& list, std::function<void()> changed)
      : list_(list), changed_(std::move(changed)) {}

  size_t Count() const override { return list_.Count(); }
  std::string Line(size_t i) const override { return list_.Line(i); }
  std::string Text() const override { return list_.Text(); }
  size_t IndexOf(std::string_view text) const override { return list_.IndexOf(text); }
  void Append(const std::string& line) override {
    list_.Append(line);
    changed_();
  }
  void Delete(size_t i) override {
    // An index past the end must not trigger a save: with 3 lines, Delete(3) does nothing, while
    // Delete(2) removes the last line and runs the callback.
    if (i >= list_.Count()) return;
    list_.Delete(i);
    changed_();
  }

 private:
  TLineList& list_;
  std::function<void()> changed_;
};

// Keeps the help text itself and forwards the other working files to the front end, which
// therefore never sees help. Loading replaces the lines inside the same list object, so the
// pointer the room got in Attach stays good across reloads.
class TBotAssembly::TTextsWithHelp : public TWorkingTexts {
 public:
  explicit TTextsWithHelp(TWorkingTexts& front) : front_(front) {}

  void SetLines(TWorkingFile file, const TLines& lines) override {
    if (file == TWorkingFile::Help) {
      help_.SetLines(lines);
    } else {
      front_.SetLines(file, lines);
    }
  }
  TLines GetLines(TWorkingFile file) const override {
    return file == TWorkingFile::Help ? help_.Lines() : front_.GetLines(file);
  }
  const TLineList& Help() const { return help_; }

 private:
  TWorkingTexts& front_;
  TTextLineList help_;
};

namespace {

std::function<double()> RandomOrDefault(std::function<double()> random) {
  if (random) return random;
  // The engine is shared because std::function gets copied: each policy built later takes a copy
  // of this function, and all copies advance one sequence instead of replaying the same numbers.
  auto engine = std::make_shared<std::mt19937>(std::random_device{}());
  return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

}  // namespace

// MakePolicy reads backoff_, options_ and random_, so the class must declare those before policy_:
// members are initialised in declaration order, whatever the order of this list.
TBotAssembly::TBotAssembly(const TBotSetup& setup)
    : Files(setup.Options.WorkDir),
      delivery_(TRoomDelivery::TClientFace{
                    [this] { return Client.LoggedIn(); }, [this] { return Client.QueuedSnacs(); },
                    [this](uint32_t uin, const std::string& text) { Client.SendMessage(uin, text); },
                    [this] { return Client.MessageWaitMs(); },
                    [this](uint64_t ms) {
                      // The cap comes before the narrowing cast, so a huge 64-bit wait cannot wrap
                      // to a short one. A wait of 90000 ms wakes the outbox after 60000.
                      delivery_wake_.SetInterval(static_cast<uint32_t>(std::min<uint64_t>(ms, 60000)));
                      delivery_wake_.SetEnabled(true);
                    }},
                Log),
      options_(setup.Options),
      backoff_(setup.Backoff),
      random_(RandomOrDefault(setup.Random)),
      policy_(MakePolicy()),
      time_of_day_(setup.TimeOfDay) {
  Log.WriteTo(&Files.RunLog());
  ApplyStoredSettings(Client, setup.Options);
  delivery_.SetSettings(setup.Options.RoomLoad);
  // Both front ends must notice a dead connection: the bot reconnects after it.
  Client.KeepAliveInterval = setup.Timings.KeepAliveMs;
  // A client passed in the setup serves the lifecycle and the watchdog's log-off only; events,
  // sending and pacing use Client in either case.
  TBotClient& client = setup.Client ? *setup.Client : static_cast<TBotClient&>(port_);
  client_face_ = &client;
  life_ = std::make_unique<TBotLifecycle>(client, Log, Counters, setup.Timings, setup.TimeOfDay);
  delivery_wake_.SetEnabled(false);
  delivery_wake_.SetOnTimer([this](void*) {
    // Switched off before Pump, which makes the timer one-shot and lets Pump arm it again through
    // the wake callback without that being undone here.
    delivery_wake_.SetEnabled(false);
    delivery_.Pump();
  });
  retry_.SetEnabled(false);
  retry_.SetOnTimer([this](void*) {
    retry_.SetEnabled(false);
    // The flag is taken and cleared before the check, so a firing that no longer applies also ends
    // the countdown shown by RetrySecondsLeft.
    const bool due = retry_pending_;
    retry_pending_ = false;
    Report.NextReconnectMs = 0;
    // The operator may have disconnected or connected anew meanwhile.
    if (due && !closed_ && life_->State() == TBotState::ConnectFailed) {
      ++Report.Reconnects;
      life_->Reconnect();
    }
  });
  if (setup.Options.Proxy) {
    Report.Route = ProxyRouteText(*setup.Options.Proxy, Client.ICQGatewayHost);
    life_->SetRouteLine(platform::Utf8ToUtf16(Report.Route));
  } else {
    Report.Route = "напрямую";
  }
}

// The handlers capture this, so they are cleared before the members they use are destroyed. The
// cleared alive flag stops a watchdog task still queued in the main loop, and the log lets go of
// the run log that belongs to Files.
TBotAssembly::~TBotAssembly() {
  *alive_ = false;
  Log.WriteTo(nullptr);
  Client.OnLogin = nullptr;
  Client.OnMessageRecv = nullptr;
  Client.OnAddedYou = nullptr;
  Client.OnAuthRequest = nullptr;
  Client.OnMsgAck = nullptr;
  Client.OnError = nullptr;
  Client.OnServerDisconnect = nullptr;
  Client.OnConnectionFailed = nullptr;
  Client.OnPacing = nullptr;
  Client.OnDirectLimit = nullptr;
}

// The order matters: the room takes references to the two saving lists and a pointer to the help
// text, so these exist first, and the delivery is attached once the room is there.
void TBotAssembly::Attach(TBotViews views) {
  texts_ = std::make_unique<TTextsWithHelp>(views.Texts);
  views_.emplace(views);
  admins_ = std::make_unique<TSavedList>(views.Admins, [this] { SaveList(TWorkingFile::Admins); });
  bans_ = std::make_unique<TSavedList>(views.Bans, [this] { SaveList(TWorkingFile::Bans); });
  room_ = std::make_unique<TChatRoom>(
      TRoomLists{views.Members, views.Nicks, *admins_, *bans_, views.Rules, views.Greeting,
                 views.Broadcast, log_list_},
      Counters, [this](uint32_t uin, const std::string& text) { delivery_.PostAnswer(uin, text); });
  room_->SetOnlyAtJoin([this] { return life_->OnlyAtJoin(); });
  room_->SetHelp(&texts_->Help());
  room_->SetOnEmptyText([this](TRoomText which) { ReportEmptyText(which); });
  delivery_.Attach(*room_);

  Client.OnLogin = [this](void*) { ClientLogin(); };
  Client.OnMessageRecv = [this](void*, const std::string& msg, const std::string& uin) {
    ClientMessageRecv(msg, uin, Client.MessageViaDirect());
  };
  Client.OnDirectLimit = [this](void*, uint32_t uin, TDirectLimit limit) {
    ClientDirectLimit(uin, limit);
  };
  Client.OnAddedYou = [this](void*, const std::string& uin) { ClientAddedYou(uin); };
  Client.OnAuthRequest = [this](void*, const std::string& uin, const std::string&) {
    ClientAuthRequest(uin);
  };
  Client.OnMsgAck = [this](void*, const std::string&, uint16_t) { ClientMsgAck(); };
  Client.OnError = [this](void*, TErrorType type, const std::string& text) {
    ClientError(type, text);
  };
  Client.OnServerDisconnect = [this](void*, int32_t reason, const std::string& description) {
    ClientServerDisconnect(reason, description);
  };
  Client.OnConnectionFailed = [this](void*) { ClientConnectionFailed(); };
  // The outbox hands the client its next message whenever its pacing queue has gone.
  Client.OnPacing = [this](void*, bool) { delivery_.Pump(); };
  delivery_.OnHolding = [this](bool holding) {
    if (holding) ++Report.PacingHolds;
    Report.Pacing = holding;
  };
}

void TBotAssembly::ClientLogin() {
  online_ = true;
  // The steady clock measures how long the session lasted, unaffected by changes of the system
  // time; the Unix time beside it is for the report.
  online_since_ = std::chrono::steady_clock::now();
  Report.OnlineSinceMs = UnixTimeMs();
  life_->LoginComplete();
  // The limit is set before Pump, so that the first messages after login already go out under this
  // session's size limit.
  delivery_.SetServerMessageLimit(Client.MaxMessageSnacSize());
  delivery_.Pump();
  if (Client.DisableDirectConnections) return;
  if (const uint16_t port = Client.DirectPort()) {
    std::string address = Client.DirectAddress();
    if (address.empty()) address = "0.0.0.0";
    Log.Append(texts::kLogDirectAddress + platform::Utf8ToUtf16(address) + texts::kLogDirectPort +
               platform::Utf8ToUtf16(std::to_string(port)));
  } else {
    Log.Append(texts::kLogDirectNone);
  }
}

void TBotAssembly::ClientDirectLimit(uint32_t uin, TDirectLimit limit) {
  Log.Append(texts::kLogDirectClosed + platform::Utf8ToUtf16(std::to_string(uin)) +
             (limit == TDirectLimit::Packets ? texts::kLogDirectTooMany
                                             : texts::kLogDirectNotReading));
}

// A warning is at most logged; an internal error is logged but does not count as the reason for a
// session's end; other errors are stored for ClientConnectionFailed to use.
void TBotAssembly::ClientError(TErrorType type, const std::string& text) {
  const uint8_t code = Client.LoginErrorCode();
  // A refused sign-on leads with the error table's words in the client's error language.
  std::string shown = text;
  if (type == ERR_LOGIN || type == ERR_LOGIN_BAD_UINORPASSW) {
    const std::string table = LoginRefusalText(Client.ErrorLanguage(), code);
    if (!table.empty()) shown = table + ". " + text;
  }
  std::u16string line = ErrorReport(type, shown, code, Client.MainServerAddress());
  if (type == ERR_WARNING) {
    // A flood of one warning (a server pause that never ends) is one line a minute.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    if (auto admitted = warnings_.Admit(text, std::move(line), static_cast<uint64_t>(ms.count()))) {
      Log.Append(*admitted);
    }
    return;
  }
  Log.Append(line);
  if (type == ERR_INTERNAL) return;
  reason_ = ReasonOfError(type, code, reason_);
  // Keeps the client's own text, without the table's words that were put in front of it for the
  // log line.
  why_ = text;
  reason_known_ = true;
}

void TBotAssembly::ClientServerDisconnect(int32_t reason, const std::string& description) {
  Log.Append(ServerCloseReport(reason, description));
  // Only records the cause, replacing one left by an earlier error; the session is ended in
  // ClientConnectionFailed. Reason 9 is kept apart so that the policy can tell a sign-on elsewhere
  // from an ordinary close.
  reason_ = reason == 9 ? TEndReason::SignedOnElsewhere : TEndReason::ServerClose;
  why_ = description;
  reason_known_ = true;
}

// Turns the recorded state into one session end. UpMs is filled only for a session that reached
// login, and the policy receives it together with the reason.
void TBotAssembly::ClientConnectionFailed() {
  TSessionEnd end;
  end.WasOnline = online_;
  if (online_) {
    end.UpMs = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - online_since_)
                                         .count());
  }
  // Without a report before it, a failed login is a connection that could not be made (the
  // socket layer reports that with this event alone) and a lost session a server close.
  end.Reason = reason_known_ ? reason_ : online_ ? TEndReason::ServerClose : TEndReason::Network;
  std::string why = reason_known_ ? why_ : std::string();
  // A server that closes the connection during login leaves no report either, so this case changes
  // the default Network reason to ServerClose and names the login step reached.
  if (!reason_known_ && !online_ && Client.ClosedDuringLogin()) {
    end.Reason = TEndReason::ServerClose;
    why = ClosedAtLoginReason(Client.LoginStep());
  } else if (!reason_known_ && !online_) {
    why = GetErrorText(Client.ErrorLanguage(), TErrorText::ConnectFailed);
    if (!Client.ConnectFailure().empty()) why += " (" + Client.ConnectFailure() + ")";
  }
  // Reset before the early return below, so a deliberate log-off leaves no reason behind that the
  // next session's end would report as its own.
  online_ = false;
  reason_known_ = false;
  why_.clear();
  Report.OnlineSinceMs = 0;
  Report.Pacing = false;
  // Lines the warning throttle still holds are written now, ahead of the report on the session's
  // end.
  for (const std::u16string& held : warnings_.Flush()) Log.Append(held);
  // The operator's disconnect and the close log off on purpose: no loss to report.
  if (closing_ || closed_ || life_->State() == TBotState::Offline) return;
  const std::u16string report = SessionEndReport(end.WasOnline, Client.MainServerAddress(), why);
  Log.Append(report);
  SessionEnded(end, report);
}

TReconnectPolicy TBotAssembly::MakePolicy() const {
  return TReconnectPolicy(backoff_, options_.ReconnectAlways, options_.NoReconnect, random_);
}

// The lifecycle is told first, then the policy decides from the reason and the uptime. The old
// timer is stopped before that decision is acted on, so giving up leaves no retry armed.
void TBotAssembly::SessionEnded(const TSessionEnd& end, const std::u16string& why) {
  life_->SessionEnded();
  Report.LastLoss = why;
  const TReconnectDecision next = policy_.Ended(end.Reason, end.UpMs);
  retry_.SetEnabled(false);
  retry_pending_ = false;
  if (!next.Retry) {
    if (OnGaveUp) OnGaveUp(next.ExitStatus, why);
    return;
  }
  Log.Append(RetryReport(next.DelayMs));
  retry_pending_ = true;
  // One delay is kept in three forms: a steady-clock moment for the countdown, a Unix time for the
  // report and the timer's interval. They must be set together.
  retry_at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(next.DelayMs);
  Report.NextReconnectMs = UnixTimeMs() + next.DelayMs;
  retry_.SetInterval(next.DelayMs);
  retry_.SetEnabled(true);
  if (OnRetryScheduled) OnRetryScheduled(next.DelayMs);
}

void TBotAssembly::WatchdogFailed() {
  // Not from inside the lifecycle's event: the attempt's end changes the lifecycle again.
  platform::DefaultMainLoop().Post([this, alive = std::weak_ptr<bool>(alive_)] {
    const auto held = alive.lock();
    if (!held || !*held || closed_ || life_->State() != TBotState::ConnectFailed) return;
    // Silence: name the server, the wait and the step it stopped at.
    const std::u16string silence =
        SilenceReport(Client.MainServerAddress(), life_->Timer1().Interval, Client.LoginStep());
    client_face_->LogOff();
    online_ = false;
    reason_known_ = false;
    why_.clear();
    Log.Append(silence);
    SessionEnded(TSessionEnd{TEndReason::NoAnswer, false, 0}, silence);
  });
}

void TBotAssembly::StopRetrying() {
  retry_.SetEnabled(false);
  retry_pending_ = false;
  Report.NextReconnectMs = 0;
  // A new policy forgets the earlier session ends, so the next loss is judged from the start.
  policy_ = MakePolicy();
}

std::optional<uint32_t> TBotAssembly::RetrySecondsLeft() const {
  if (!retry_pending_) return std::nullopt;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        retry_at_ - std::chrono::steady_clock::now())
                        .count();
  // Rounds up, so the countdown does not show 0 while time remains: 1500 ms gives 2, 1 ms gives 1.
  // An overdue retry that has not fired yet gives 0, and no pending retry gives nullopt.
  return static_cast<uint32_t>(left <= 0 ? 0 : (left + 999) / 1000);
}

std::u16string TBotAssembly::StateLabel() const {
  if (life_->ShowsOnline()) return texts::kModeOnline;
  if (const auto seconds = RetrySecondsLeft()) {
    const std::string n = std::to_string(*seconds);
    // Decimal digits are ASCII, so widening them one by one yields valid UTF-16.
    return texts::kReconnectIn + std::u16string(n.begin(), n.end()) + texts::kReconnectInUnit;
  }
  return texts::kModeOffline;
}

void TBotAssembly::PruneLogs(const std::string& today) {
  const int removed = Files.Files().PruneLogDays(today, options_.LogKeepDays);
  if (removed > 0) {
    const std::string number = std::to_string(removed);
    Log.Append(texts::kLogOldLogsRemoved + std::u16string(number.begin(), number.end()));
  }
}

bool TBotAssembly::LoadTexts(std::string& error) {
  Files.Files().RemoveStaleTemporaries();
  // The log file opens even when a text fails, so the run that goes on is still logged.
  const bool texts_loaded = Files.LoadTexts(*texts_, error);
  std::string log_error;
  const bool log_open = Files.StartLog(LocalDate(), NowMsOfDay(), log_error);
  // When both steps fail, the text's error is the one the caller sees; the log's error is passed
  // on only if the texts loaded.
  if (texts_loaded && !log_open) error = log_error;
  PruneLogs(LocalDate());
  return texts_loaded && log_open;
}

int TBotAssembly::NowMsOfDay() const {
  return time_of_day_ ? time_of_day_() : LocalTimeOfDayMs();
}

void TBotAssembly::ReportEmptyText(TRoomText which) {
  const TWorkingFile file = which == TRoomText::Rules       ? TWorkingFile::Rules
                            : which == TRoomText::Greeting  ? TWorkingFile::Hello
                            : which == TRoomText::Broadcast ? TWorkingFile::Rek
                                                            : TWorkingFile::Help;
  // The insert fails for a file already reported, so an empty text is logged once, until a reload
  // or a replacement of that text makes it reportable again.
  if (!reported_empty_.insert(file).second) return;
  Log.Append(texts::kLogEmptyText + platform::Utf8ToUtf16(WorkingFileName(file)) +
             texts::kLogEmptyTextEnd);
}

void TBotAssembly::ReloadTexts() {
  std::string error;
  reported_empty_.clear();
  if (Files.ReloadTexts(*texts_, error)) {
    Log.Append(texts::kLogTextsReloaded);
  } else {
    Log.Append(platform::Utf8ToUtf16(error));
  }
}

TLines TBotAssembly::TextLines(TWorkingFile file) const {
  return texts_->GetLines(file);
}

// The new lines take effect before the save, so after a failed save they are still in use and only
// the file is behind.
bool TBotAssembly::ReplaceText(TWorkingFile file, const TLines& lines, std::string& error) {
  reported_empty_.erase(file);
  texts_->SetLines(file, lines);
  return Files.SaveNow(file, *texts_, error);
}

// Runs inside a list change made by the room, where no caller could take an error, so a failure
// goes to the log.
void TBotAssembly::SaveList(TWorkingFile file) {
  std::string error;
  if (!Files.SaveNow(file, *texts_, error)) Log.Append(platform::Utf8ToUtf16(error));
}

bool TBotAssembly::Close(int now_ms_of_day, std::string& error) {
  // Set while the lifecycle closes, so that a connection-failed event raised meanwhile is not
  // reported as a loss and schedules no retry. Afterwards closed_ takes over that role, but only
  // if the save succeeded.
  closing_ = true;
  StopRetrying();
  // What still waits for the server's rate limit goes with the session: say how much.
  if (const uint64_t left = delivery_.Counters().QueueDepth) {
    const std::string number = std::to_string(left);
    Log.Append(texts::kLogUnsentAtClose + std::u16string(number.begin(), number.end()) + u".");
  }
  life_->Close();
  closing_ = false;
  // A failed save keeps the window open and usable.
  closed_ = Files.SaveAtClose(Log.Lines(), *texts_, LocalDate(), now_ms_of_day, error);
  return closed_;
}

void TBotAssembly::ClientMessageRecv(const std::string& msg, const std::string& uin,
                                     bool via_direct) {
  delivery_.Receive(msg, uin, via_direct);
}

}  // namespace bot
