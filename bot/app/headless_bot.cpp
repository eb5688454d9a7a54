#include "bot/app/headless_bot.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <memory>

#include "bot/app/bot_assembly.h"
#include "bot/app/console_link.h"
#include "bot/app/line_lists.h"
#include "bot/app/service_notify.h"
#include "bot/bot_core/bot_texts.h"
#include "bot/bot_core/session_reports.h"
#include "bot/bot_core/stop_signals.h"
#include "bot/bot_core/terminal_text.h"
#include "bot/bot_core/time_of_day.h"
#include "icq/my_timer.h"
#include "platform/codepage.h"
#include "platform/main_loop.h"

namespace bot {
namespace {

std::string Utf8(std::u16string_view text) {
  return platform::Utf16ToUtf8(text);
}

// The five working texts as plain line lists, in place of the window's memos.
class THeadlessTexts : public TWorkingTexts {
 public:
  void SetLines(TWorkingFile file, const TLines& lines) override { List(file).SetLines(lines); }
  TLines GetLines(TWorkingFile file) const override {
    return const_cast<THeadlessTexts*>(this)->List(file).Lines();
  }
  TTextLineList& List(TWorkingFile file) { return lists_[static_cast<int>(file)]; }

 private:
  TTextLineList lists_[6];
};

// The --log-file, opened again on SIGHUP (after logrotate moved it) and closed when the run
// ends. Created with the umask's permissions.
class TLogFile {
 public:
  ~TLogFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Opens `path` for appending in place of the file open so far; on failure the old one
  // stays open and `error` says why (the system's words).
  bool Open(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = std::strerror(errno);
      return false;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    return true;
  }
  void Write(const std::string& line) const {
    if (fd_ >= 0) (void)!::write(fd_, line.data(), line.size());
  }

 private:
  int fd_ = -1;
};

// The headless watchdog follows the lifecycle's Timer1 as the window's QTimer does.
void FollowTimer(TMyTimer& timer, const TBotTimer& state) {
  timer.SetInterval(state.Interval);
  timer.SetEnabled(state.Enabled && state.Interval > 0);
}

}  // namespace

void ApplyTestTimings(const TTestTimings& test, TBotTimings& timings, TBackoffSettings& backoff) {
  if (test.WatchdogMs) timings.WatchdogMs = *test.WatchdogMs;
  if (test.KeepAliveMs) timings.KeepAliveMs = *test.KeepAliveMs;
  if (test.BackoffMs) backoff.FirstMs = *test.BackoffMs;
  if (test.CapMs) backoff.CapMs = *test.CapMs;
  if (test.StableMs) backoff.StableMs = *test.StableMs;
  if (test.SummaryMs) timings.SummaryMs = *test.SummaryMs;
  if (test.BroadcastMs) timings.BroadcastTestMs = *test.BroadcastMs;
}

std::string ConnectRefusedLine() {
  return Utf8(texts::kConnectRefusedCaption) + " " + Utf8(texts::kConnectRefusedText);
}

int RunHeadless(const TCommandLine& options, const std::string& password, std::ostream& out,
                std::ostream& err, TBotTimings timings, TBackoffSettings backoff) {
  std::u16string uin_text = platform::Utf8ToUtf16(options.Uin.value_or(""));
  std::u16string password_text = platform::Utf8ToUtf16(password);
  // The connect checks come first, so that a misconfigured service touches no file.
  if (CheckedUin(uin_text, password_text) == 0) {
    err << ConnectRefusedLine() << std::endl;
    return kExitUsage;
  }

  platform::TMainLoop& loop = platform::DefaultMainLoop();
  TBotSetup setup;
  setup.Options = options;
  setup.Timings = timings;
  setup.Backoff = backoff;
  TBotAssembly bot(setup);
  TBotLifecycle& life = bot.Life();
  // Each line as it happens, stamped, on standard output and in the --log-file.
  TLogFile log_file;
  std::string error;
  if (options.LogFile && !log_file.Open(*options.LogFile, error)) {
    err << "cannot open the log file " << *options.LogFile << ": " << error << std::endl;
    return kExitFiles;
  }
  bot.Log.OnAppend = [&out, &log_file](const std::u16string& line) {
    const std::string stamped = IsoTimeStamp() + " " + TerminalLine(line) + "\n";
    // The file first: whoever sees the line on standard output finds it on disk too.
    log_file.Write(stamped);
    out << stamped << std::flush;
  };
  life.Events.OnConnectRefused = [&err] { err << ConnectRefusedLine() << std::endl; };

  THeadlessTexts texts;
  TTextLineList members, nicks;
  bot.Attach(TBotViews{members, nicks, texts.List(TWorkingFile::Admins),
                       texts.List(TWorkingFile::Bans), texts.List(TWorkingFile::Rules),
                       texts.List(TWorkingFile::Hello), texts.List(TWorkingFile::Rek), texts});

  // Start: folders, log, texts. Without a window nobody would see a failure here, and a bot
  // running without its ban list lets banned users in, so a failure ends the run.
  if (!bot.CreateFolders(error)) {
    err << error << std::endl;
    return kExitFiles;
  }
  bot.Log.Clear();
  if (!bot.LoadTexts(error)) {
    err << error << std::endl;
    return kExitFiles;
  }
  // The console, when asked for; a key or port it cannot have is a bad option.
  TConsoleLink console(bot);
  if (!console.Start(options, loop, error)) {
    err << error << std::endl;
    return kExitUsage;
  }

  // The periodic broadcast, when asked for, and a look at the date each minute, so that the
  // old day folders of logs/ go at midnight (the start has pruned them once).
  TMyTimer broadcast(loop);
  broadcast.SetEnabled(false);
  if (options.BroadcastMinutes) {
    broadcast.SetInterval(timings.BroadcastTestMs ? timings.BroadcastTestMs
                                                  : *options.BroadcastMinutes * 60000u);
    broadcast.SetOnTimer([&bot](void*) { bot.Broadcast(); });
    broadcast.SetEnabled(true);
  }
  TMyTimer day_check(loop);
  std::string today = LocalDate();
  day_check.SetInterval(60000);
  day_check.SetOnTimer([&bot, &today](void*) {
    if (LocalDate() == today) return;
    today = LocalDate();
    bot.PruneLogs(today);
  });
  day_check.SetEnabled(true);

  // The statistics have no display here; the watchdog follows the lifecycle.
  TMyTimer watchdog(loop);
  watchdog.SetEnabled(false);
  watchdog.SetOnTimer([&life](void*) { life.WatchdogElapsed(); });
  // The service manager learns when the bot is online and when it is not.
  TServiceNotify service(loop);
  TBotState shown_state = TBotState::Offline;
  life.Events.OnChanged = [&] {
    FollowTimer(watchdog, life.Timer1());
    if (life.State() == shown_state) return;
    shown_state = life.State();
    if (shown_state == TBotState::Online) {
      service.Online(texts::kLogConnected);
    } else if (shown_state == TBotState::Connecting) {
      service.Status(texts::kLogConnecting);
    }
  };
  bot.OnRetryScheduled = [&](uint32_t delay_ms) { service.Status(RetryReport(delay_ms)); };

  // The room's counters in the log every few minutes, while there is traffic.
  TMyTimer summary(loop);
  summary.SetInterval(timings.SummaryMs);
  summary.SetOnTimer([&bot](void*) {
    if (bot.Delivery().TakeActivity()) bot.Log.Append(bot.Delivery().SummaryLine());
  });
  summary.SetEnabled(true);

  int exit_code = kExitOk;
  bool closed = false;
  auto close = [&] {
    if (closed) return;
    closed = true;
    service.Stopping();
    std::string save_error;
    if (!bot.Close(LocalTimeOfDayMs(), save_error)) {
      err << save_error << std::endl;
      exit_code = kExitFiles;
    }
    loop.Quit();
  };

  // A session or attempt that will not be retried ends the run with the policy's status.
  bot.OnGaveUp = [&](int exit_status, const std::u16string&) {
    bot.Log.Append(ExitReport(exit_status));
    exit_code = exit_status;
    // Not from inside the client's event: the close logs the client off.
    loop.Post([&close] { close(); });
  };
  // A login that nothing reported on: the watchdog ends the attempt.
  life.Events.OnWatchdogFailed = [&] {
    err << Utf8(texts::kWatchdogDialog) << std::endl;
    bot.WatchdogFailed();
  };
  // A signal that arrives while the loop winds down may still post; the token keeps such a
  // late call from touching this run once it has returned.
  auto active = std::make_shared<std::atomic<bool>>(true);
  TStopSignals signals;
  if (!signals.Start([&loop, &close, &bot, &log_file, &options, active](int signo) {
        loop.Post([&close, &bot, &log_file, &options, active, signo] {
          if (!active->load()) return;
          if (signo == SIGHUP) {
            std::string why;
            if (options.LogFile && !log_file.Open(*options.LogFile, why)) {
              // The old file stays open, so no line is lost.
              bot.Log.Append(texts::kLogLogFileNotReopened +
                             platform::Utf8ToUtf16(*options.LogFile + " (" + why + ")"));
            }
            bot.ReloadTexts();
          } else {
            close();
          }
        });
      })) {
    err << "cannot watch SIGINT, SIGTERM and SIGHUP" << std::endl;
    return kExitFiles;
  }

  life.Connect(uin_text, password_text);
  password_text.assign(password_text.size(), u'\0');
  loop.Run();
  console.Stop();
  active->store(false);
  signals.Stop();
  broadcast.SetEnabled(false);
  day_check.SetEnabled(false);
  bot.OnGaveUp = nullptr;
  bot.OnRetryScheduled = nullptr;
  life.Events = {};
  bot.Log.OnAppend = nullptr;
  return exit_code;
}

}  // namespace bot
