// What the operator's console sees of the bot and may do to it, without any HTTP: a snapshot
// of the bot's state for the pages and /metrics, the room's admin actions and the editable
// texts. The console's threads never call a face directly; every call is made on the main
// loop (TConsoleServer posts it there), so a face is main-thread code like the rest of the bot.
// All texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bot {

struct TConsoleMember {
  std::string Uin;
  std::string Nick;
};

// One moment of the bot, copied out on the main loop. Times are Unix milliseconds, 0 for none.
struct TConsoleSnapshot {
  bool Online = false;
  int64_t OnlineSinceMs = 0;
  std::string State;      // the lifecycle's state in words
  std::string Server;     // host:port of the session's server, or of the login server
  std::string Route;      // how the connection goes: directly, a proxy, the gateway
  std::string LastLoss;   // the report line of the last lost session or failed login
  int64_t NextReconnectMs = 0;
  uint64_t QueueDepth = 0;   // SNACs the client holds for the server's rate limit
  uint64_t OutboxDepth = 0;  // room lines and answers waiting for the client to have room
  bool Limiting = false;     // messages are waiting now
  uint64_t RateLimitEvents = 0;
  uint64_t Reconnects = 0;
  uint64_t MessagesIn = 0, MessagesOut = 0, Relays = 0;
  uint64_t MembersNow = 0, MembersTotal = 0;
  // The room under load: lines for members, those that joined a waiting message, incoming
  // messages refused by flood control, greetings not repeated, texts dropped at a bound.
  uint64_t LinesPosted = 0, LinesBatched = 0, FloodRefused = 0, GreetingsSkipped = 0;
  uint64_t Undelivered = 0;
  std::vector<TConsoleMember> Members;
  std::vector<std::string> Admins, Bans;
};

// The room's admin actions on a UIN.
enum class TConsoleAction { Kick, Ban, Unban, AddAdmin, RemoveAdmin };

// The texts the console edits.
enum class TConsoleText { Greeting, Rules, Help, Broadcast };
inline constexpr TConsoleText kConsoleTexts[] = {TConsoleText::Greeting, TConsoleText::Rules,
                                                 TConsoleText::Help, TConsoleText::Broadcast};

class TConsoleFace {
 public:
  virtual ~TConsoleFace() = default;
  virtual TConsoleSnapshot Snapshot() const = 0;
  // The last log lines, oldest first.
  virtual std::vector<std::string> LogTail() const = 0;
  // Does what the chat's admin command would, saving the changed list at once. False with
  // the reason (Russian, for the page) when nothing was done.
  virtual bool Act(TConsoleAction action, const std::string& uin, std::string& message) = 0;
  // The text's lines joined with LF.
  virtual std::string Text(TConsoleText text) const = 0;
  // Replaces the text and saves its file atomically; false with the reason.
  virtual bool SaveText(TConsoleText text, const std::string& value, std::string& message) = 0;
};

}  // namespace bot
