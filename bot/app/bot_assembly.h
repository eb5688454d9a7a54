// The bot put together once for both front ends: the ICQ client with its stored settings,
// the lifecycle, the log, the counters, the working files and the chat room, with the
// client's events wired to them. A command that changes the admin or ban list saves that
// file at once, so a crash or a kill loses no ban. Every error, server close and end of a
// session the client reports becomes one log line with its reason. A front end (the window, the
// headless bot) builds one, attaches its lists (memos or plain lists) and adds only its display: it
// listens to the log and to the lifecycle's events and drives the timers it owns. Main-thread use
// only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "bot/app/client_port.h"
#include "bot/app/line_lists.h"
#include "bot/app/room_delivery.h"
#include "bot/bot_core/bot_files.h"
#include "bot/bot_core/bot_lifecycle.h"
#include "bot/bot_core/bot_log.h"
#include "bot/bot_core/command_line.h"
#include "bot/bot_core/reconnect_policy.h"
#include "bot/bot_core/warning_repeats.h"
#include "bot/engine/chat_room.h"
#include "icq/icq_client.h"
#include "icq/my_timer.h"

namespace bot {

struct TBotSetup {
  TCommandLine Options;      // --server, --workdir, --reconnect-always, --no-reconnect
  TBotTimings Timings;       // tests shorten the timers
  TBackoffSettings Backoff;  // and the waits between reconnects
  // Numbers in [0, 1) for the backoff's jitter; a random source when empty.
  std::function<double()> Random;
  // Tests: the client face the lifecycle drives instead of the real client, and the clock.
  TBotClient* Client = nullptr;
  std::function<int()> TimeOfDay;
};

// The front end's holders of the room's lists and of the five working texts. The admin and
// ban lists must be the same holders the texts read for TWorkingFile::Admins and ::Bans.
// How a session or login attempt ended, for a front end that reconnects.
struct TSessionEnd {
  TEndReason Reason = TEndReason::NoAnswer;
  bool WasOnline = false;
  uint64_t UpMs = 0;  // how long it was online
};

struct TBotViews {
  TLineList& Members;
  TLineList& Nicks;
  TLineList& Admins;
  TLineList& Bans;
  TLineList& Rules;
  TLineList& Greeting;
  TLineList& Broadcast;
  TWorkingTexts& Texts;
};

// What the run has been through, for the operator's console. Times are Unix milliseconds.
struct TRunReport {
  int64_t OnlineSinceMs = 0;    // the last login; 0 while not online
  std::u16string LastLoss;      // the report line of the last lost session or failed login
  int64_t NextReconnectMs = 0;  // when the front end logs in again; 0 when it does not wait
  uint64_t Reconnects = 0;      // logins again after a loss (the front end counts them)
  uint64_t PacingHolds = 0;     // times the client began to hold messages for the rate limit
  bool Pacing = false;          // holding now
  std::string Route;            // how the connection goes, UTF-8
};

class TBotAssembly {
 public:
  explicit TBotAssembly(const TBotSetup& setup);
  // Unwires the client's events, so that none reaches a front end being torn down.
  ~TBotAssembly();
  TBotAssembly(const TBotAssembly&) = delete;
  TBotAssembly& operator=(const TBotAssembly&) = delete;

  // Builds the room over the front end's lists and wires the client's events to the
  // handlers below. Call once, before the client can raise anything.
  void Attach(TBotViews views);

  // Start steps: the folders, then (after the front end has cleared its log) the texts,
  // with the temporaries a crash left beside them removed first, and the run's log file,
  // named after the start's time, which from then on receives each line as it is logged.
  // False with the reason at the first failure.
  bool CreateFolders(std::string& error) { return Files.CreateFolders(error); }
  bool LoadTexts(std::string& error);
  // SIGHUP: reads every working file again, the admin and ban lists included, and logs that
  // it did (or why it could not).
  void ReloadTexts();
  // Removes the day folders of logs/ older than --log-keep-days before `today` and logs how
  // many went (the start does it once; the headless bot again when the date changes).
  void PruneLogs(const std::string& today);
  // The periodic broadcast: the broadcast text to every member.
  void Broadcast() { room_->Broadcast(); }
  // Close steps: log off, then finish the log (saved now, named after today and
  // `now_ms_of_day`, when the start could not open its file) and save the lists.
  bool Close(int now_ms_of_day, std::string& error);

  // The handlers of the client's events; the window's named handlers call them too.
  void ClientLogin();
  // `via_direct`: the message came over a direct connection, not through the server.
  void ClientMessageRecv(const std::string& msg, const std::string& uin, bool via_direct = false);
  void ClientDirectLimit(uint32_t uin, TDirectLimit limit);
  void ClientAddedYou(const std::string& uin) { life_->AddedYou(uin); }
  void ClientAuthRequest(const std::string& uin) { life_->AuthRequested(uin); }
  void ClientMsgAck() { life_->MessageAcknowledged(); }
  void ClientError(TErrorType type, const std::string& text);
  void ClientServerDisconnect(int32_t reason, const std::string& description);
  void ClientConnectionFailed();

  // Reconnecting, the same for both front ends. A session or login attempt that ended by
  // itself (not by the operator's disconnect or the close) is retried after the policy's
  // backoff, with a log line that says when; one that retrying cannot help is given up.
  //
  // A retry is waiting, `delay_ms` from now (after its log line).
  std::function<void(uint32_t delay_ms)> OnRetryScheduled;
  // The bot will not log in again by itself: `exit_status` is the policy's (kExitLoginRefused
  // ...), `why` the log line that ended the session or attempt.
  std::function<void(int exit_status, const std::u16string& why)> OnGaveUp;
  // The front end's watchdog found no login: the attempt is ended and retried like a failed
  // one. Posts its work, so it may be called from inside the lifecycle's event.
  void WatchdogFailed();
  // The operator disconnected or connects anew: no retry waits and the backoff starts afresh.
  void StopRetrying();
  // Whole seconds (rounded up) until the waiting retry; none when no retry waits.
  std::optional<uint32_t> RetrySecondsLeft() const;
  // The connection label: "Режим OnLine" while online, the countdown while a retry waits,
  // "Режим OffLine" otherwise.
  std::u16string StateLabel() const;

  // The console's edit of the greeting, rules or broadcast text: its lines now, and a
  // replacement that is saved at once (through a temporary file and a rename).
  TLines TextLines(TWorkingFile file) const;
  bool ReplaceText(TWorkingFile file, const TLines& lines, std::string& error);
  // The front end's lists, as attached.
  const TBotViews& Views() const { return *views_; }

  TBotLifecycle& Life() { return *life_; }
  const TBotLifecycle& Life() const { return *life_; }
  TChatRoom& Room() { return *room_; }
  // The room under load: its outbox, flood control and counters.
  TRoomDelivery& Delivery() { return delivery_; }
  TRoomLoadCounters RoomLoad() const { return delivery_.Counters(); }

  TICQClient Client;
  TBotLog Log;
  TRoomCounters Counters;
  TBotFiles Files;
  TRunReport Report;

 private:
  // The admin or ban list as the room changes it: each change is saved at once.
  class TSavedList;
  // The front end's texts with the help text, which the assembly keeps itself.
  class TTextsWithHelp;
  void SaveList(TWorkingFile file);
  void SessionEnded(const TSessionEnd& end, const std::u16string& why);
  TReconnectPolicy MakePolicy() const;
  int NowMsOfDay() const;
  void ReportEmptyText(TRoomText which);

  TICQClientPort port_{Client};
  TRoomDelivery delivery_;
  std::unique_ptr<TBotLifecycle> life_;
  TLogLineList log_list_{Log};
  std::unique_ptr<TTextsWithHelp> texts_;
  // The empty texts the log has named since they were last read.
  std::set<TWorkingFile> reported_empty_;
  std::optional<TBotViews> views_;
  std::unique_ptr<TSavedList> admins_, bans_;
  std::unique_ptr<TChatRoom> room_;
  // What the client reported since the last end of a session or attempt.
  bool reason_known_ = false;
  TWarningRepeats warnings_;
  TEndReason reason_ = TEndReason::NoAnswer;
  std::string why_;
  bool online_ = false;
  std::chrono::steady_clock::time_point online_since_;
  bool closing_ = false;
  bool closed_ = false;  // the close steps ran: nothing logs in again
  TBotClient* client_face_ = nullptr;
  // Reconnecting.
  TCommandLine options_;
  TBackoffSettings backoff_;
  std::function<double()> random_;
  TReconnectPolicy policy_;
  TMyTimer retry_;
  TMyTimer delivery_wake_;  // when the rate class lets the outbox's next message go
  bool retry_pending_ = false;
  std::chrono::steady_clock::time_point retry_at_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::function<int()> time_of_day_;
};

}  // namespace bot
