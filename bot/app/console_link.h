// The operator's console put onto the assembled bot: the face the console reads and acts
// through (the room's admin actions, the texts, a snapshot of the run), the bounded tail of
// the log it shows, and the console's start from the options. Main-thread use only; the
// console's own threads reach it through the main loop.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "bot/app/bot_assembly.h"
#include "bot/console/console_face.h"

namespace platform {
class TMainLoop;
}

namespace bot {

class TConsoleServer;

// The name of the key file the bot writes when no --console-token-file is given.
inline constexpr const char* kConsoleTokenName = "console-token";

class TConsoleLink : public TConsoleFace {
 public:
  static constexpr size_t kTailLines = 300;

  // Follows the log from now on. REQUIRES: the front end has set bot.Log.OnAppend already.
  explicit TConsoleLink(TBotAssembly& bot);
  ~TConsoleLink() override;
  TConsoleLink(const TConsoleLink&) = delete;
  TConsoleLink& operator=(const TConsoleLink&) = delete;

  // Starts the console the options ask for (nothing without --console) and logs where it
  // listens. False with the reason: a key file that cannot be read or made, a port that
  // cannot be had.
  bool Start(const TCommandLine& options, platform::TMainLoop& loop, std::string& error);
  // Closes the console; also done by the destructor.
  void Stop();

  TConsoleSnapshot Snapshot() const override;
  std::vector<std::string> LogTail() const override;
  bool Act(TConsoleAction action, const std::string& uin, std::string& message) override;
  std::string Text(TConsoleText text) const override;
  bool SaveText(TConsoleText text, const std::string& value, std::string& message) override;

 private:
  TBotAssembly& bot_;
  std::shared_ptr<std::deque<std::string>> tail_;
  std::unique_ptr<TConsoleServer> server_;
};

// The console's key: the first line of `file` when given (at least 16 characters), else the
// key in `folder`/console-token, made anew (mode 0600) when missing or too short. `own_file`
// says whether the bot's own key file is in use. False with the reason.
bool ConsoleToken(const std::optional<std::string>& file, const std::string& folder,
                  std::string& token, bool& own_file, std::string& error);

}  // namespace bot
