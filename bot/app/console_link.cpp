/*
 * Lets an operator watch and steer the running bot over HTTP. Start obtains the key, gives it with
 * this object to the server and logs the address once the server listens. Reads build fresh UTF-8
 * copies from the bot's lists, counters and log tail, while changes go through the room or the
 * assembly and leave a log line. Constructing the link wraps the log's hook, so a front end that
 * sets its own hook afterwards would cut the tail off.
 */
#include "bot/app/console_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "bot/bot_core/bot_texts.h"
#include "bot/bot_core/terminal_text.h"
#include "bot/console/console_server.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace bot {
namespace {

// Holds for both kinds of key with different results: a shorter one in the operator's file fails
// the start, a shorter one in the bot's own file is replaced. The error text repeats the number,
// so change both together.
constexpr size_t kMinTokenLength = 16;

std::string Utf8(std::u16string_view text) {
  return platform::Utf16ToUtf8(text);
}

// The lists hold CP1251 bytes, so each line is converted here and not by the callers.
std::vector<std::string> Utf8Lines(const TLineList& list) {
  std::vector<std::string> lines;
  lines.reserve(list.Count());
  for (size_t i = 0; i < list.Count(); ++i) lines.push_back(platform::Cp1251ToUtf8(list.Line(i)));
  return lines;
}

const char* StateWords(TBotState state) {
  switch (state) {
    case TBotState::Offline: return "отключён";
    case TBotState::Connecting: return "подключается";
    case TBotState::Online: return "в сети";
    case TBotState::ConnectFailed: return "не удалось подключиться";
  }
  return "";
}

TWorkingFile FileOf(TConsoleText text) {
  switch (text) {
    case TConsoleText::Greeting: return TWorkingFile::Hello;
    case TConsoleText::Rules: return TWorkingFile::Rules;
    case TConsoleText::Help: return TWorkingFile::Help;
    case TConsoleText::Broadcast: return TWorkingFile::Rek;
  }
  return TWorkingFile::Hello;
}

const char* TextCaption(TConsoleText text) {
  switch (text) {
    case TConsoleText::Greeting: return "приветствие";
    case TConsoleText::Rules: return "правила";
    case TConsoleText::Help: return "помощь";
    case TConsoleText::Broadcast: return "рассылка";
  }
  return "";
}

// The first line of the bytes, without its break.
std::string FirstLine(const std::string& bytes) {
  // Without a break find_first_of gives npos and the whole text is taken; "abc\r\ndef" gives
  // "abc". Blanks are kept and count towards the key's length.
  return bytes.substr(0, bytes.find_first_of("\r\n"));
}

// Writes a secret readable by the owner only, through a temporary and a rename.
bool WriteSecretFile(const std::string& path, const std::string& text) {
  // The temporary lies beside the target, since rename replaces a file in one step only within one
  // file system.
  std::string tmp = path + ".tmp-XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return false;
  const std::string bytes = text + "\n";
  // A short write counts as a failure, and the sync comes before the rename so that a crash cannot
  // leave the final name on unwritten data.
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
            ::fsync(fd) == 0;
  // The close stands first in the condition so that it runs even after a failed write; the other
  // way round the descriptor would leak.
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

}  // namespace

bool ConsoleToken(const std::optional<std::string>& file, const std::string& folder,
                  std::string& token, bool& own_file, std::string& error) {
  std::string bytes;
  // Set before anything can fail. Start uses it to decide whether the log line mentions the key
  // file.
  own_file = !file;
  if (file) {
    if (!platform::ReadFile(*file, bytes)) {
      error = "cannot read the console token file " + *file;
      return false;
    }
    token = FirstLine(bytes);
    // The operator's file is only read: a short key is reported and never overwritten.
    if (token.size() < kMinTokenLength) {
      error = "the console token in " + *file + " must have at least 16 characters";
      return false;
    }
    return true;
  }
  // With an empty folder the path is the bare name, relative to the current directory; "work"
  // gives "work/console-token".
  const std::string path = (folder.empty() ? std::string() : folder + "/") + kConsoleTokenName;
  // A failed read is no error here, it leads on to making a new key. A key that is long enough is
  // kept, so it stays the same across restarts.
  if (platform::ReadFile(path, bytes)) {
    token = FirstLine(bytes);
    if (token.size() >= kMinTokenLength) {
      ::chmod(path.c_str(), 0600);
      return true;
    }
  }
  token = RandomToken();
  if (!WriteSecretFile(path, token)) {
    error = "cannot write the console key to " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

TConsoleLink::TConsoleLink(TBotAssembly& bot)
    : bot_(bot), tail_(std::make_shared<std::deque<std::string>>()) {
  // The tail is shared with the hook, so a line logged after the link has gone is harmless.
  bot_.Log.OnAppend = [shown = std::move(bot_.Log.OnAppend),
                       tail = tail_](const std::u16string& line) {
    // The hook that was set before runs first and gets the raw line; it is empty when the front
    // end set none.
    if (shown) shown(line);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S ", &local);
    // A member's line break continues the entry on an indented line, as on the terminal,
    // so no line of the page seems to be an entry of its own.
    tail->push_back(stamp + TerminalLine(line));
    // Each call adds one line, so dropping one is enough to keep the bound: the 301st line pushes
    // out the first.
    if (tail->size() > kTailLines) tail->pop_front();
  };
}

TConsoleLink::~TConsoleLink() {
  Stop();
}

bool TConsoleLink::Start(const TCommandLine& options, platform::TMainLoop& loop,
                         std::string& error) {
  // Without a console host this succeeds before the key is looked up, so no key file is made.
  if (!options.ConsoleHost) return true;
  TConsoleAccess::TSettings access;
  bool own_file = false;
  if (!ConsoleToken(options.ConsoleTokenFile, options.WorkDir, access.Token, own_file, error)) {
    return false;
  }
  // Both conditions must hold: on a host that is not loopback the option has no effect.
  access.OpenProbes = options.ConsoleOpenMetrics && IsLoopbackHost(*options.ConsoleHost);
  // The server stays local until it listens, so a failed start leaves server_ null and Stop has
  // nothing to do.
  auto server = std::make_unique<TConsoleServer>(loop, *this, std::move(access));
  if (!server->Start(*options.ConsoleHost, options.ConsolePort, error)) return false;
  server_ = std::move(server);
  const std::string& host = *options.ConsoleHost;
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::u16string line = texts::kLogConsoleAt + platform::Utf8ToUtf16(
      "http://" + shown + ":" + std::to_string(options.ConsolePort) + "/");
  if (own_file) line += texts::kLogConsoleKeyFile;
  bot_.Log.Append(line);
  return true;
}

void TConsoleLink::Stop() {
  if (server_) server_->Stop();
  // Leaves null behind, so the destructor may call Stop again after the front end has.
  server_.reset();
}

TConsoleSnapshot TConsoleLink::Snapshot() const {
  TConsoleSnapshot s;
  const TBotLifecycle& life = bot_.Life();
  const TRunReport& report = bot_.Report;
  s.Online = life.State() == TBotState::Online;
  // Zero unless online, whatever login time the report still holds.
  s.OnlineSinceMs = s.Online ? report.OnlineSinceMs : 0;
  s.State = StateWords(life.State());
  s.Server = bot_.Client.MainServerAddress();
  s.Route = report.Route;
  s.LastLoss = Utf8(report.LastLoss);
  s.NextReconnectMs = report.NextReconnectMs;
  const TRoomLoadCounters load = bot_.RoomLoad();
  // Two different queues: this one is the client's unsent packets, while load.QueueDepth below is
  // the room's outbox.
  s.QueueDepth = bot_.Client.QueuedSnacs();
  s.OutboxDepth = load.QueueDepth;
  s.LinesPosted = load.LinesPosted;
  s.LinesBatched = load.LinesBatched;
  s.FloodRefused = load.FloodRefused;
  s.GreetingsSkipped = load.GreetingsSkipped;
  s.Undelivered = load.Undelivered;
  s.Limiting = report.Pacing;
  s.RateLimitEvents = report.PacingHolds;
  s.Reconnects = report.Reconnects;
  const TRoomCounters& c = bot_.Counters;
  s.MessagesIn = static_cast<uint32_t>(c.MessagesIn);
  s.MessagesOut = static_cast<uint32_t>(c.MessagesOut);
  s.Relays = static_cast<uint32_t>(c.Relays);
  s.MembersNow = static_cast<uint32_t>(c.MembersNow);
  s.MembersTotal = static_cast<uint32_t>(c.MembersTotal);
  const TBotViews& views = bot_.Views();
  const std::vector<std::string> uins = Utf8Lines(views.Members);
  const std::vector<std::string> nicks = Utf8Lines(views.Nicks);
  // Members and nicks are parallel lists matched by index. If the nicks are fewer, the rest get an
  // empty nick: with three UINs and two nicks the third member has none.
  for (size_t i = 0; i < uins.size(); ++i) {
    s.Members.push_back({uins[i], i < nicks.size() ? nicks[i] : std::string()});
  }
  s.Admins = Utf8Lines(views.Admins);
  s.Bans = Utf8Lines(views.Bans);
  return s;
}

std::vector<std::string> TConsoleLink::LogTail() const {
  return {tail_->begin(), tail_->end()};
}

// The room's answer decides everything: true means something changed and is logged, false means
// there was nothing to do. The message is filled either way, so the operator sees why nothing
// happened.
bool TConsoleLink::Act(TConsoleAction action, const std::string& uin, std::string& message) {
  TChatRoom& room = bot_.Room();
  bool done = false;
  switch (action) {
    case TConsoleAction::Kick:
      done = room.KickMember(uin);
      message = done ? "Удалён из чата: " : "Нет в комнате: ";
      break;
    case TConsoleAction::Ban:
      done = room.BanUin(uin);
      message = done ? "Забанен: " : "Уже в бан-листе: ";
      break;
    case TConsoleAction::Unban:
      done = room.UnbanUin(uin);
      message = done ? "Бан снят: " : "Нет в бан-листе: ";
      break;
    case TConsoleAction::AddAdmin:
      done = room.AddAdmin(uin);
      message = done ? "Новый админ: " : "Уже админ: ";
      break;
    case TConsoleAction::RemoveAdmin:
      done = room.RemoveAdmin(uin);
      message = done ? "Больше не админ: " : "Не админ: ";
      break;
  }
  // Each wording ends in a colon and a space to take the UIN.
  message += uin;
  // What the operator did from the console stands in the log like the chat's commands.
  if (done) bot_.Log.Append(texts::kLogConsoleAt + platform::Utf8ToUtf16(message));
  return done;
}

std::string TConsoleLink::Text(TConsoleText text) const {
  std::string joined;
  for (const std::u16string& line : bot_.TextLines(FileOf(text))) {
    if (!joined.empty()) joined += '\n';
    joined += Utf8(line);
  }
  return joined;
}

bool TConsoleLink::SaveText(TConsoleText text, const std::string& value, std::string& message) {
  std::string error;
  // The console's UTF-8 becomes UTF-16 before it is split into lines, the form ReplaceText takes.
  if (!bot_.ReplaceText(FileOf(text), SplitLines(platform::Utf8ToUtf16(value)), error)) {
    message = "Не удалось сохранить: " + error;
    // The log gets the bare reason, while the operator's message has the Russian lead-in before
    // it.
    bot_.Log.Append(platform::Utf8ToUtf16(error));
    return false;
  }
  message = std::string("Сохранено: ") + TextCaption(text);
  bot_.Log.Append(texts::kLogConsoleAt + platform::Utf8ToUtf16(message));
  return true;
}

}  // namespace bot
