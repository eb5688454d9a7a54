#include "bot/engine/chat_room.h"

#include "icq/works/num_helpers.h"
#include "platform/codepage.h"

namespace {

constexpr size_t npos = TLineList::npos;

// The room's own texts and commands, as code page 1251 bytes.
struct TRoomTexts {
  static std::string W(const char* utf8) { return platform::Utf8ToCp1251(utf8); }

  const std::string banned = W("Вы забанены в нашем чате");
  const std::string not_admin = W("Вы не являетесь Админом");
  const std::string admin_via_server = W("Команды администратора принимаются только через сервер.");
  const std::string admin_command = W("//Админ");
  const std::string admin_help =
      W("Для добавления нового админа введите команду: //Админ Номер ICQ");
  const std::string admin_added = W("Новый админ: ");
  const std::string added = W(" добавлен");
  const std::string user = W("Пользователь ");
  const std::string not_found = W(" не найдет");
  const std::string you_banned = W("Вы были забанены");
  const std::string you_kicked = W("Вы были удалены из чата");
  const std::string user_number = W("Пользователь с номером: ");
  const std::string was_banned = W(" был забанен");
  const std::string was_kicked = W(" был удален из чата");
  const std::string rules = W("/Правила");
  const std::string rules_lower = W("/правила");
  const std::string leave = W("/Выход");
  const std::string join = W("/Войти");
  const std::string join_lower = W("/войти");
  const std::string join_help = W("Для входа в чат введите команду: /Войти \"Ваш Логин\" ");
  const std::string bad_nick = W("Логин должен быть без пробелов.");
  const std::string too_long = W("Максимальная длинна ника 20 символов");
  const std::string welcome = W("Вы авторизовались в нашем чате с ником: ");
  const std::string welcome_end = W(" , для выхода отправте команду: /Выход");
  const std::string joined = W("В чат зашел новый пользователь: ");
  const std::string info = W("#Инфо# ");
  const std::string help = W("/Помощь");
  const std::string help_lower = W("/помощь");
  const std::string help_en = "/help";
  const std::string unban = W("//Разбан");
  const std::string unadmin = W("//Снять");
  const std::string done = W("Готово: ");
  const std::string done_banned = W(" забанен");
  const std::string done_kicked = W(" удален из чата");
  const std::string done_unbanned = W(" разбанен");
  const std::string done_unadmin = W(" больше не админ");
  const std::string already_banned = W(" уже забанен");
  const std::string already_admin = W(" уже админ");
  const std::string unban_help = W("Для снятия бана введите команду: //Разбан Номер ICQ");
  const std::string unadmin_help = W("Для снятия админа введите команду: //Снять Номер ICQ");
  const std::string admin_commands =
      W("Команды админа: //Админ Номер ICQ, //Снять Номер ICQ, //Бан Ник или номер, "
        "//Разбан Номер ICQ, //Кик Ник или номер");
};

const TRoomTexts& T() {
  static const TRoomTexts texts;
  return texts;
}

// Command letters at positions 3 and 4 (code page 1251).
constexpr int kAdminA = 0xC0, kAdminD = 0xE4;  // "Ад"
constexpr int kBanB = 0xC1, kBanA = 0xE0;      // "Ба"
constexpr int kKickK = 0xCA, kKickI = 0xE8;    // "Ки"
// A join message of this length or more leaves no room for a nickname of 20 characters.
constexpr size_t kJoinMessageLimit = 28;

// The character at position n (1 = first), or -1 beyond the end: no character, not a space.
int At(const std::string& msg, size_t n) {
  return n >= 1 && n <= msg.size() ? static_cast<unsigned char>(msg[n - 1]) : -1;
}

// The text from position n to the end; empty when the message is shorter.
std::string From(const std::string& msg, size_t n) {
  return n >= 1 && n <= msg.size() ? msg.substr(n - 1) : std::string();
}

// One of the admin command rows: two letters at positions 3 and 4, and no space where the
// argument starts.
bool IsCommand(const std::string& msg, int third, int fourth, size_t arg_pos) {
  return At(msg, 3) == third && At(msg, 4) == fourth && At(msg, arg_pos) != ' ';
}

// The text as one list line: CR LF, CR and LF each become one space.
std::string OneLine(const std::string& text) {
  std::string line;
  line.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      line += ' ';
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  return line;
}

// The lines of a text, split at CR LF, CR or LF.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

// Without the blanks (spaces, tabs, line breaks) at both ends.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Five to ten digits, no leading zero: a UIN rather than a nickname.
bool LooksLikeUin(const std::string& text) {
  if (text.size() < 5 || text.size() > 10 || text[0] == '0') return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Removes every line equal to `text`; whether there was one.
bool RemoveAll(TLineList& list, const std::string& text) {
  bool removed = false;
  for (size_t i = list.IndexOf(text); i != npos; i = list.IndexOf(text)) {
    list.Delete(i);
    removed = true;
  }
  return removed;
}

// Counters are 32-bit and wrap like the window's integers.
void Add(int32_t& counter, int32_t delta) {
  counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + static_cast<uint32_t>(delta));
}

}  // namespace

TChatRoom::TChatRoom(TRoomLists lists, TRoomCounters& counters, SendFn send)
    : lists_(lists), counters_(counters), send_(std::move(send)), time_stamp_(LocalTimeStamp) {}

void TChatRoom::HandleMessage(const std::string& Msg, const std::string& UIN, bool ViaDirect) {
  const TRoomTexts& t = T();
  Add(counters_.MessagesIn, 1);
  lists_.Log.Append(UIN + ": " + Msg);

  if (lists_.Bans.IndexOf(UIN) != npos) {
    Send(UIN, t.banned);
    return;
  }
  // Over a direct connection a sender proves less than through the server's sign-on.
  if (ViaDirect && At(Msg, 1) == '/' && At(Msg, 2) == '/') {
    Send(UIN, t.admin_via_server);
    return;
  }
  if (At(Msg, 1) == '/' && At(Msg, 2) == '/') {
    HandleAdminCommand(Msg, UIN);
    return;
  }

  if (Msg == t.rules || Msg == t.rules_lower) {
    SendText(UIN, TRoomText::Rules, lists_.Rules.Text());
    return;
  }
  if (Msg == t.help || Msg == t.help_lower || Msg == t.help_en) {
    SendText(UIN, TRoomText::Help, help_ ? help_->Text() : std::string());
    if (lists_.Admins.IndexOf(UIN) != npos) Send(UIN, t.admin_commands);
    return;
  }
  const size_t line = lists_.Members.IndexOf(UIN);
  if (line != npos) {
    if (Msg == t.leave) {
      RemoveMember(line);
      return;
    }
    ChatRelay(UIN, lists_.Nicks.Line(line), Msg);
  } else if (At(Msg, 1) != '/' && (!may_greet_ || may_greet_(UIN))) {
    SendText(UIN, TRoomText::Greeting, lists_.Greeting.Text());
  }

  if (Msg == t.join || Msg == t.join_lower) {
    Send(UIN, t.join_help);
    return;
  }
  if (Msg.find(t.join) != std::string::npos || Msg.find(t.join_lower) != std::string::npos)
    Join(Msg, UIN);
}

// Every message starting "//" ends here: an admin command is answered to the admin and is
// never relayed to the room, whatever it holds.
void TChatRoom::HandleAdminCommand(const std::string& msg, const std::string& uin) {
  const TRoomTexts& t = T();
  if (lists_.Admins.IndexOf(uin) == npos) {
    Send(uin, t.not_admin);
    return;
  }
  if (msg == t.admin_command) {
    Send(uin, t.admin_help);
    return;
  }
  std::string answer;
  if (IsCommand(msg, kAdminA, kAdminD, 9)) {
    answer = Admin(TAdminAction::AddAdmin, OneLine(From(msg, 9)), uin);
  } else if (IsCommand(msg, kBanB, kBanA, 7)) {
    answer = Admin(TAdminAction::Ban, From(msg, 7), uin);
  } else if (IsCommand(msg, kKickK, kKickI, 7)) {
    answer = Admin(TAdminAction::Kick, From(msg, 7), uin);
  } else if (StartsWith(msg, t.unban)) {
    const std::string arg = Trimmed(msg.substr(t.unban.size()));
    answer = arg.empty() ? t.unban_help : Admin(TAdminAction::Unban, arg, uin);
  } else if (StartsWith(msg, t.unadmin)) {
    const std::string arg = Trimmed(msg.substr(t.unadmin.size()));
    answer = arg.empty() ? t.unadmin_help : Admin(TAdminAction::RemoveAdmin, arg, uin);
  } else {
    answer = t.admin_commands;
  }
  Send(uin, answer);
}

std::string TChatRoom::Admin(TAdminAction action, const std::string& target,
                             const std::string& by) {
  const TRoomTexts& t = T();
  std::string uin = Trimmed(target);
  if (action == TAdminAction::AddAdmin) {
    uin = target;  // taken as given, number or not, as the chat command always did
  } else if ((action == TAdminAction::Ban || action == TAdminAction::Kick) && !LooksLikeUin(uin)) {
    const size_t line = FindNick(target);
    if (line == npos) return t.user + target + t.not_found;
    uin = lists_.Members.Line(line);
  }
  return AdminByUin(action, uin, by).Answer;
}

TChatRoom::TAdminResult TChatRoom::AdminByUin(TAdminAction action, const std::string& uin,
                                              const std::string& by) {
  const TRoomTexts& t = T();
  const size_t line = lists_.Members.IndexOf(uin);
  switch (action) {
    case TAdminAction::AddAdmin:
      if (lists_.Admins.IndexOf(uin) != npos) return {false, t.user + uin + t.already_admin};
      lists_.Admins.Append(uin);
      return {true, t.admin_added + uin + t.added};
    case TAdminAction::RemoveAdmin:
      if (!RemoveAll(lists_.Admins, uin)) return {false, t.user + uin + t.not_found};
      return {true, t.done + uin + t.done_unadmin};
    case TAdminAction::Unban:
      if (!RemoveAll(lists_.Bans, uin)) return {false, t.user + uin + t.not_found};
      return {true, t.done + uin + t.done_unbanned};
    case TAdminAction::Ban: {
      const bool listed = lists_.Bans.IndexOf(uin) != npos;
      if (listed && line == npos) return {false, t.user + uin + t.already_banned};
      // Someone not in the room is banned by his UIN all the same, before he comes back.
      if (!listed) lists_.Bans.Append(uin);
      if (line == npos) return {true, t.done + uin + t.done_banned};
      break;
    }
    case TAdminAction::Kick:
      if (line == npos) return {false, t.user + uin + t.not_found};
      break;
  }
  // A member leaves the room: told so, then every other member but the admin hears of it.
  const bool ban = action == TAdminAction::Ban;
  const std::string who = lists_.Nicks.Line(line) + " (" + uin + ")";
  Send(uin, ban ? t.you_banned : t.you_kicked);
  RemoveMember(line);
  InfoRelay(by, t.user_number + uin + (ban ? t.was_banned : t.was_kicked));
  return {true, t.done + who + (ban ? t.done_banned : t.done_kicked)};
}

void TChatRoom::Broadcast() {
  const std::string text = lists_.Broadcast.Text();
  if (lists_.Members.Count() == 0) return;
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    if (on_empty_text_) on_empty_text_(TRoomText::Broadcast);
    return;
  }
  for (size_t i = 0; i < lists_.Members.Count(); ++i) SendLine(lists_.Members.Line(i), text);
}

std::string TChatRoom::AdminCommandsText() {
  return T().admin_commands;
}

void TChatRoom::SendText(const std::string& uin, TRoomText which, const std::string& text) {
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    if (on_empty_text_) on_empty_text_(which);
    return;
  }
  Send(uin, text);
}

void TChatRoom::Join(const std::string& msg, const std::string& uin) {
  const TRoomTexts& t = T();
  if (lists_.Members.IndexOf(uin) != npos) return;
  const std::string nick = OneLine(CleanText(From(msg, 8)));
  if (nick.empty() || nick.find(' ') != std::string::npos) {
    Send(uin, t.bad_nick);
    return;
  }
  if (msg.size() >= kJoinMessageLimit) {
    Send(uin, t.too_long);
    return;
  }
  lists_.Members.Append(uin);
  lists_.Nicks.Append(nick);
  Add(counters_.MembersNow, 1);
  Add(counters_.MembersTotal, 1);
  if (only_at_join_ && only_at_join_()) {
    SendText(uin, TRoomText::Broadcast, lists_.Broadcast.Text());
  }
  Send(uin, t.welcome + nick + t.welcome_end);
  InfoRelay(uin, t.joined + nick + " ");
}

void TChatRoom::RemoveMember(size_t line) {
  lists_.Members.Delete(line);
  lists_.Nicks.Delete(line);
  Add(counters_.MembersNow, -1);
}

size_t TChatRoom::FindNick(const std::string& arg) const {
  if (arg.empty()) return npos;
  // A whole nickname first, so that a short nickname inside a longer one can be named.
  if (const size_t exact = lists_.Nicks.IndexOf(arg); exact != npos) return exact;
  // The nick list's text (lines joined with CR LF) and where each line starts in it.
  std::string text;
  std::vector<size_t> starts;
  const size_t n = lists_.Nicks.Count();
  starts.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (i) text += "\r\n";
    starts.push_back(text.size());
    text += lists_.Nicks.Line(i);
  }
  const size_t pos = text.find(arg);
  if (pos == std::string::npos) return npos;
  // The line on which the occurrence begins; a line's closing CR LF belongs to it.
  size_t line = 0;
  while (line + 1 < starts.size() && starts[line + 1] <= pos) ++line;
  return line;
}

void TChatRoom::ChatRelay(const std::string& sender, const std::string& nick,
                          const std::string& msg) {
  Relay(sender, "<" + nick + "> ", CleanText(msg));
}

void TChatRoom::InfoRelay(const std::string& sender, const std::string& notice) {
  Relay(sender, T().info, notice);
}

// prefix + time + ": " + body to every member but the sender, in list order; a body of
// several lines gets the prefix and time on each. One text buffer serves all recipients; the
// stamp is read anew for each.
void TChatRoom::Relay(const std::string& sender, const std::string& prefix,
                      const std::string& body) {
  const std::vector<std::string> lines = SplitLines(body);
  std::string text;
  for (size_t i = 0; i < lists_.Members.Count(); ++i) {
    const std::string member = lists_.Members.Line(i);
    if (member == sender) continue;
    const std::string stamp = time_stamp_ ? time_stamp_() : LocalTimeStamp();
    text.clear();
    text.reserve(lines.size() * (prefix.size() + stamp.size() + 4) + body.size());
    for (size_t l = 0; l < lines.size(); ++l) {
      if (l) text.append("\r\n");
      text.append(prefix).append(stamp).append(": ").append(lines[l]);
    }
    SendLine(member, text);
    Add(counters_.Relays, 1);
  }
}

bool TChatRoom::KickMember(const std::string& uin) {
  return AdminByUin(TAdminAction::Kick, uin, std::string()).Changed;
}

bool TChatRoom::BanUin(const std::string& uin) {
  return AdminByUin(TAdminAction::Ban, uin, std::string()).Changed;
}

bool TChatRoom::UnbanUin(const std::string& uin) {
  return AdminByUin(TAdminAction::Unban, uin, std::string()).Changed;
}

bool TChatRoom::AddAdmin(const std::string& uin) {
  return AdminByUin(TAdminAction::AddAdmin, uin, std::string()).Changed;
}

bool TChatRoom::RemoveAdmin(const std::string& uin) {
  return AdminByUin(TAdminAction::RemoveAdmin, uin, std::string()).Changed;
}

TRoomTraffic TChatRoom::TrafficOf(const std::string& Msg, const std::string& UIN) const {
  const TRoomTexts& t = T();
  if (lists_.Bans.IndexOf(UIN) != npos) return TRoomTraffic::Answer;
  if (At(Msg, 1) == '/' && At(Msg, 2) == '/') return TRoomTraffic::Answer;
  if (Msg == t.rules || Msg == t.rules_lower) return TRoomTraffic::Answer;
  if (Msg == t.help || Msg == t.help_lower || Msg == t.help_en) return TRoomTraffic::Answer;
  if (lists_.Members.IndexOf(UIN) != npos) {
    return Msg == t.leave ? TRoomTraffic::Answer : TRoomTraffic::RoomLine;
  }
  if (Msg == t.join || Msg == t.join_lower) return TRoomTraffic::Answer;
  const bool join =
      Msg.find(t.join) != std::string::npos || Msg.find(t.join_lower) != std::string::npos;
  return join ? TRoomTraffic::RoomLine : TRoomTraffic::Answer;
}

void TChatRoom::SendLine(const std::string& uin, const std::string& text) {
  if (!line_send_) {
    Send(uin, text);
    return;
  }
  line_send_(static_cast<uint32_t>(TextToInt(uin)), text);
}

std::string CleanText(const std::string& text) {
  std::string clean;
  clean.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\r' && b != '\n') || b == 0x7F || b == 0x98) continue;
    clean += c;
  }
  return clean;
}

void TChatRoom::Send(const std::string& uin, const std::string& text) {
  if (send_) send_(static_cast<uint32_t>(TextToInt(uin)), text);
}
