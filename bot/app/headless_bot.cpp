#include "bot/app/headless_bot.h"

#include <atomic>
#include <memory>

#include "bot/app/client_port.h"
#include "bot/app/line_lists.h"
#include "bot/app/loop_timer.h"
#include "bot/bot_core/bot_files.h"
#include "bot/bot_core/bot_texts.h"
#include "bot/bot_core/stop_signals.h"
#include "bot/bot_core/terminal_text.h"
#include "bot/bot_core/time_of_day.h"
#include "bot/engine/chat_room.h"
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
  TTextLineList lists_[5];
};

}  // namespace

std::string ConnectRefusedLine() {
  return Utf8(texts::kConnectRefusedCaption) + " " + Utf8(texts::kConnectRefusedText);
}

int RunHeadless(const TCommandLine& options, const std::string& password, std::ostream& out,
                std::ostream& err, TBotTimings timings) {
  std::u16string uin_text = platform::Utf8ToUtf16(options.Uin.value_or(""));
  std::u16string password_text = platform::Utf8ToUtf16(password);
  // The connect checks come first, so that a misconfigured service touches no file.
  if (CheckedUin(uin_text, password_text) == 0) {
    err << ConnectRefusedLine() << std::endl;
    return kExitUsage;
  }

  platform::TMainLoop& loop = platform::DefaultMainLoop();
  TICQClient client;
  ApplyStoredSettings(client, options);
  TICQClientPort port(client);
  TBotLog log;
  log.OnAppend = [&out](const std::u16string& line) { out << TerminalLine(line) << std::endl; };
  TRoomCounters counters;
  TBotLifecycle life(port, log, counters, timings);
  life.Events.OnConnectRefused = [&err] { err << ConnectRefusedLine() << std::endl; };
  life.Events.OnWatchdogFailed = [&err] { err << Utf8(texts::kWatchdogDialog) << std::endl; };

  // Start: folders, log, texts. Without a window nobody would see a failure here, and a bot
  // running without its ban list lets banned users in, so a failure ends the run.
  TBotFiles files(options.WorkDir);
  THeadlessTexts texts;
  std::string error;
  if (!files.CreateFolders(error)) {
    err << error << std::endl;
    return kExitFiles;
  }
  log.Clear();
  if (!files.LoadTexts(texts, error)) {
    err << error << std::endl;
    return kExitFiles;
  }

  TTextLineList members, nicks;
  TLogLineList log_list(log);
  TChatRoom room(
      TRoomLists{members, nicks, texts.List(TWorkingFile::Admins), texts.List(TWorkingFile::Bans),
                 texts.List(TWorkingFile::Rules), texts.List(TWorkingFile::Hello),
                 texts.List(TWorkingFile::Rek), log_list},
      counters, SendThrough(client));
  room.SetOnlyAtJoin([&life] { return life.OnlyAtJoin(); });

  client.OnLogin = [&life](void*) { life.LoginComplete(); };
  client.OnMessageRecv = [&room](void*, const std::string& msg, const std::string& uin) {
    room.HandleMessage(msg, uin);
  };
  client.OnAddedYou = [&life](void*, const std::string& uin) { life.AddedYou(uin); };
  client.OnAuthRequest = [&life](void*, const std::string& uin, const std::string&) {
    life.AuthRequested(uin);
  };
  client.OnMsgAck = [&life](void*, const std::string&, uint16_t) { life.MessageAcknowledged(); };
  LogPacing(client, log);

  // Only the watchdog matters here: the statistics have no display and the broadcast timer
  // has no action.
  TLoopTimer watchdog(loop, [&life] { life.WatchdogElapsed(); });
  life.Events.OnChanged = [&] { watchdog.Follow(life.Timer1()); };

  int exit_code = kExitOk;
  bool closed = false;
  auto close = [&] {
    if (closed) return;
    closed = true;
    life.Close();
    std::string save_error;
    if (!files.SaveAtClose(log.Lines(), texts, LocalTimeOfDayMs(), save_error)) {
      err << save_error << std::endl;
      exit_code = kExitFiles;
    }
    loop.Quit();
  };
  // A signal that arrives while the loop winds down may still post; the token keeps such a
  // late call from touching this run once it has returned.
  auto active = std::make_shared<std::atomic<bool>>(true);
  TStopSignals signals;
  if (!signals.Start([&loop, &close, active](int) {
        loop.Post([&close, active] {
          if (active->load()) close();
        });
      })) {
    err << "cannot watch SIGINT and SIGTERM" << std::endl;
    return kExitFiles;
  }

  life.Connect(uin_text, password_text);
  password_text.assign(password_text.size(), u'\0');
  loop.Run();
  active->store(false);
  signals.Stop();
  client.OnLogin = nullptr;
  client.OnMessageRecv = nullptr;
  client.OnAddedYou = nullptr;
  client.OnAuthRequest = nullptr;
  client.OnMsgAck = nullptr;
  client.OnPacing = nullptr;
  return exit_code;
}

}  // namespace bot
