/*
 * Drives a chat room over in-memory lists and checks what it sends, stores and counts. The shared
 * fixture wires the room to a recording callback, a counting clock and a switch for the broadcast
 * at join, and converts between UTF-8 in the tests and code page 1251 in the room. Most of the
 * behaviour is held in a table: each row seeds a fresh fixture, feeds it messages in order, then
 * compares sends, lists, counters and log. The later tests cover what the table can't reach:
 * traffic classes, blank texts, broadcasts, raw bytes on the wire, the default time stamp and the
 * operator's direct calls.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "bot/engine/chat_room.h"
#include "platform/codepage.h"

namespace {

// Rows are written in UTF-8; the room sees and sends code page 1251.
std::string Cp(const std::string& utf8) {
  return platform::Utf8ToCp1251(utf8);
}
// Reverse of Cp, applied to what the room sends or stores, so that expectations and failure output
// stay in readable UTF-8.
std::string U8(const std::string& cp1251) {
  return platform::Cp1251ToUtf8(cp1251);
}

// One person in the room, put together from two lists: the UIN from one and the nickname at the
// same index of the other. The defaulted comparison is what lets EXPECT_EQ compare whole vectors.
struct Member {
  std::string uin;
  std::string nick;
  bool operator==(const Member&) const = default;
};
// The UIN is text here and a number in Out, because HandleMessage takes the sender as a string
// while the send callback gets a uint32_t.
struct In {
  std::string uin;
  std::string msg;
  bool direct = false;  // over a direct connection
};
struct Out {
  uint32_t uin;
  std::string text;
  bool operator==(const Out&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Out; without it a failed comparison would print raw bytes instead of the recipient and text.
std::ostream& operator<<(std::ostream& os, const Out& o) {
  return os << o.uin << " <- \"" << o.text << "\"";
}
std::ostream& operator<<(std::ostream& os, const Member& m) {
  return os << m.uin << "/" << m.nick;
}

// The two lines that Room() appends to the rules list, joined by the CR LF the room is expected to
// put between them. Change both places together.
constexpr const char* kRules = "Правила: не ругаться\r\nи не флудить";
constexpr const char* kGreeting = "Привет! Это чат-бот.";
constexpr const char* kBroadcast = "Заходите на наш сайт";
constexpr const char* kHelp = "/Войти Ник - войти в чат";
// Sent to an admin in two cases: after the ordinary help, and as the answer to a "//" line that
// matches no command.
constexpr const char* kAdminCommands =
    "Команды админа: //Админ Номер ICQ, //Снять Номер ICQ, //Бан Ник или номер, "
    "//Разбан Номер ICQ, //Кик Ник или номер";
// The trailing space belongs to the text: with it the reply is 52 characters long, the size that
// RepliesAreCodePage1251OnTheWire checks.
constexpr const char* kJoinHelp = "Для входа в чат введите команду: /Войти \"Ваш Логин\" ";

// A room over in-memory lists, recording every send in UTF-8 and stamping relays with
// 12:00:01, 12:00:02, ... so that each recipient's stamp is visibly read anew.
struct Room {
  // The room works on these very lists, so a test may fill or edit them after the room is built.
  // members and nicks are parallel: index i in both is the same person, so any change to one needs
  // the same change to the other.
  TStringLineList members, nicks, admins, bans, rules, greeting, broadcast, log, help;
  TRoomCounters counters;
  std::vector<Out> sent;
  // Counts stamps handed out and is raised before use, so the first stamp is 12:00:01. A notice to
  // two members takes two stamps, which is why expected texts for different recipients differ in
  // the seconds.
  int stamps = 0;
  // Read through a callback each time the room asks, so a test can set it after construction.
  bool only_at_join = false;
  // Declared after the lists, counters and sent, since members are built in declaration order and
  // destroyed in reverse: what the room refers to exists before it and outlives it. The callbacks
  // capture this, so a copied or moved Room would still record into the old object.
  TChatRoom room{{members, nicks, admins, bans, rules, greeting, broadcast, log},
                 counters,
                 [this](uint32_t uin, const std::string& text) {
                   sent.push_back({uin, U8(text)});
                 }};

  Room() {
    rules.Append(Cp("Правила: не ругаться"));
    rules.Append(Cp("и не флудить"));
    greeting.Append(Cp(kGreeting));
    broadcast.Append(Cp(kBroadcast));
    help.Append(Cp(kHelp));
    // The help list isn't part of the bundle given to the constructor, so it is handed over
    // separately by pointer.
    room.SetHelp(&help);
    room.SetTimeStamp([this] {
      // Room for the six fixed characters, the longest int and the terminator, so the stamp isn't
      // cut however high the counter goes.
      char buf[32];
      std::snprintf(buf, sizeof buf, "12:00:%02d", ++stamps);
      return std::string(buf);
    });
    room.SetOnlyAtJoin([this] { return only_at_join; });
  }
  // HandleMessage takes the text first and the UIN second, the reverse of In's order; both are
  // strings, so a swap would still compile. The UIN needs no conversion, as digits are the same
  // bytes in both encodings.
  void Handle(const In& in) { room.HandleMessage(Cp(in.msg), in.uin, in.direct); }
  std::vector<Member> Members() const {
    std::vector<Member> out;
    // Walks by the members count and reads nicks at the same index, so the result means something
    // just while the two lists are of equal length.
    for (size_t i = 0; i < members.Count(); ++i)
      out.push_back({members.Line(i), U8(nicks.Line(i))});
    return out;
  }
  static std::vector<std::string> Utf8Lines(const TStringLineList& list) {
    std::vector<std::string> out;
    for (const std::string& l : list.Lines()) out.push_back(U8(l));
    return out;
  }
};

// One scenario. The rows are filled by position, so a new field must go at the end or be added to
// each row at the same place.
struct Row {
  const char* name;
  std::vector<Member> members;  // in the room before the messages
  // An admin needn't be a member: several rows give commands from 999 while only others are in the
  // room.
  std::vector<std::string> admins;
  // The ban is looked at before anything else, so a UIN on both this list and the admins list gets
  // the ban notice even for an admin command.
  std::vector<std::string> bans;
  // When true, a joining user gets the broadcast text ahead of the welcome; the rows with false
  // show a join without it.
  bool only_at_join;
  // Command arguments are cut at fixed positions. "/Войти" is 6 characters, the 7th is skipped
  // whatever it is, and the nickname starts at the 8th: "/ВойтиВася" joins as "ася". A nickname of
  // 20 therefore makes a message of 27 characters, the longest that joins; 28 gets the length
  // notice.
  std::vector<In> messages;
  // The order is part of the check. For a kick or ban of a member it is the person removed, then
  // the remaining members in list order without the admin, then the answer to the admin. A relay
  // likewise skips its author.
  std::vector<Out> sent;  // every SendMessage call, in order
  std::vector<Member> members_after;
  // Removing an admin drops every copy: with 999, 100300, 100300 listed, "//Снять 100300" leaves
  // 999 alone. Adding with an empty argument stores an empty line.
  std::vector<std::string> admins_after;
  // A ban by nickname stores the UIN. "//Бан ася" with Петя, Вася and Тася present finds Вася
  // first and stores 111. A UIN that isn't in the room is stored as well.
  std::vector<std::string> bans_after;
  // Falls with each kick, ban of a member or leave, and rises with each join.
  int32_t members_now;
  // Rises with each join and doesn't fall. In the row where Вася is kicked and joins again, the
  // start is 2 and 2, the kick makes 1 and 2, the join 2 and 3.
  int32_t members_total;
};

// These must stay above kRows: objects at namespace scope that are built at start-up are built in
// order of definition within a file, and the rows copy them.
const Member kVasya{"111", "Вася"}, kPetya{"222", "Петя"}, kBoss{"999", "Босс"},
    kAnna{"100201", "Анна"};
// The same UIN as kBoss, so adding kBoss to a row's members makes the admin a member too.
const std::vector<std::string> kAdmin{"999"};

// clang-format off
const Row kRows[] = {
  {"a banned admin and member gets only the ban notice", {kVasya, kBoss}, kAdmin, {"999"}, false,
   {{"999", "//Кик Вася"}, {"999", "/Правила"}, {"999", "привет"}},
   {{999, "Вы забанены в нашем чате"}, {999, "Вы забанены в нашем чате"},
    {999, "Вы забанены в нашем чате"}},
   {kVasya, kBoss}, kAdmin, {"999"}, 2, 2},
  {"a part of a listed UIN is not on the list", {{"123456789", "Вася"}}, {"123456789"}, {}, false,
   {{"12345", "//Кик Вася"}, {"12345", "привет"}},
   {{12345, "Вы не являетесь Админом"}, {12345, kGreeting}},
   {{"123456789", "Вася"}}, {"123456789"}, {}, 1, 1},
  {"kick by nickname: notice to all but the admin, no ban", {kVasya, kPetya, kBoss}, kAdmin, {},
   false, {{"999", "//Кик Вася"}},
   {{111, "Вы были удалены из чата"},
    {222, "#Инфо# 12:00:01: Пользователь с номером: 111 был удален из чата"},
    {999, "Готово: Вася (111) удален из чата"}},
   {kPetya, kBoss}, kAdmin, {}, 2, 3},
  {"a kicked member may join again", {kVasya, kPetya}, kAdmin, {}, false,
   {{"999", "//Кик Вася"}, {"111", "/Войти Вася"}},
   {{111, "Вы были удалены из чата"},
    {222, "#Инфо# 12:00:01: Пользователь с номером: 111 был удален из чата"},
    {999, "Готово: Вася (111) удален из чата"},
    {111, "Вы авторизовались в нашем чате с ником: Вася , для выхода отправте команду: /Выход"},
    {222, "#Инфо# 12:00:02: В чат зашел новый пользователь: Вася "}},
   {kPetya, kVasya}, kAdmin, {}, 2, 3},
  {"ban by part of a nickname takes the first that contains it",
   {kPetya, kVasya, {"333", "Тася"}}, kAdmin, {}, false, {{"999", "//Бан ася"}, {"222", "привет"}},
   {{111, "Вы были забанены"},
    {222, "#Инфо# 12:00:01: Пользователь с номером: 111 был забанен"},
    {333, "#Инфо# 12:00:02: Пользователь с номером: 111 был забанен"},
    {999, "Готово: Вася (111) забанен"},
    {333, "<Петя> 12:00:03: привет"}},
   {kPetya, {"333", "Тася"}}, kAdmin, {"111"}, 2, 3},
  {"a banned member's next message gets the ban notice", {kVasya, kPetya}, kAdmin, {}, false,
   {{"999", "//Бан Петя"}, {"222", "/Войти Петя"}},
   {{222, "Вы были забанены"},
    {111, "#Инфо# 12:00:01: Пользователь с номером: 222 был забанен"},
    {999, "Готово: Петя (222) забанен"},
    {222, "Вы забанены в нашем чате"}},
   {kVasya}, kAdmin, {"222"}, 1, 2},
  {"ban of an unknown nickname changes nothing", {kVasya}, kAdmin, {}, false,
   {{"999", "//Бан Петя"}, {"999", "//Кик Петя"}},
   {{999, "Пользователь Петя не найдет"}, {999, "Пользователь Петя не найдет"}},
   {kVasya}, kAdmin, {}, 1, 1},
  {"empty arguments: ban at position 7, add admin at position 9", {kVasya}, kAdmin, {}, false,
   {{"999", "//Бан "}, {"999", "//Кик "}, {"999", "//Админ "}},
   {{999, "Пользователь  не найдет"}, {999, "Пользователь  не найдет"},
    {999, "Новый админ:  добавлен"}},
   {kVasya}, {"999", ""}, {}, 1, 1},
  {"a space where the argument starts is no command, and not relayed either", {kVasya, kBoss},
   kAdmin, {}, false, {{"999", "//Бан  Вася"}, {"999", "//привет"}},
   {{999, kAdminCommands}, {999, kAdminCommands}},
   {kVasya, kBoss}, kAdmin, {}, 2, 2},
  {"only //Админ asks for the admin help", {}, kAdmin, {}, false, {{"999", "//Админ"}},
   {{999, "Для добавления нового админа введите команду: //Админ Номер ICQ"}},
   {}, kAdmin, {}, 0, 0},
  {"add admin by an admin who is a member: answered, never relayed", {kVasya, kPetya, kBoss},
   kAdmin, {}, false, {{"999", "//Админ 123456"}, {"999", "//Админ 123456"}},
   {{999, "Новый админ: 123456 добавлен"}, {999, "Пользователь 123456 уже админ"}},
   {kVasya, kPetya, kBoss}, {"999", "123456"}, {}, 3, 3},
  {"ban and kick by UIN; an absent UIN is banned, then comes back to the ban notice",
   {kAnna, kVasya}, kAdmin, {}, false,
   {{"999", "//Кик 100201"}, {"999", "//Бан 100202 "}, {"999", "//Бан 100202"},
    {"999", "//Кик 100203"}, {"100202", "/Войти Борис"}},
   {{100201, "Вы были удалены из чата"},
    {111, "#Инфо# 12:00:01: Пользователь с номером: 100201 был удален из чата"},
    {999, "Готово: Анна (100201) удален из чата"},
    {999, "Готово: 100202 забанен"}, {999, "Пользователь 100202 уже забанен"},
    {999, "Пользователь 100203 не найдет"}, {100202, "Вы забанены в нашем чате"}},
   {kVasya}, kAdmin, {"100202"}, 1, 2},
  {"a member is banned by his UIN", {kAnna, kVasya}, kAdmin, {}, false, {{"999", "//Бан 100201"}},
   {{100201, "Вы были забанены"},
    {111, "#Инфо# 12:00:01: Пользователь с номером: 100201 был забанен"},
    {999, "Готово: Анна (100201) забанен"}},
   {kVasya}, kAdmin, {"100201"}, 1, 2},
  {"unban and remove an admin, saved as they go", {}, {"999", "100300", "100300"},
   {"100202", "100203"}, false,
   {{"999", "//Разбан 100202"}, {"999", "//Разбан 100202"}, {"999", "//Разбан"},
    {"999", "//Снять 100300"}, {"999", "//Снять  "}, {"100300", "//Бан 100203"}},
   {{999, "Готово: 100202 разбанен"}, {999, "Пользователь 100202 не найдет"},
    {999, "Для снятия бана введите команду: //Разбан Номер ICQ"},
    {999, "Готово: 100300 больше не админ"},
    {999, "Для снятия админа введите команду: //Снять Номер ICQ"},
    {100300, "Вы не являетесь Админом"}},
   {}, kAdmin, {"100203"}, 0, 0},
  {"help for a stranger and a member; an admin also gets the admin commands", {kVasya}, kAdmin,
   {}, false, {{"555", "/Помощь"}, {"111", "/help"}, {"999", "/помощь"}},
   {{555, kHelp}, {111, kHelp}, {999, kHelp}, {999, kAdminCommands}},
   {kVasya}, kAdmin, {}, 1, 1},
  {"//привет from a non-admin member is not relayed", {kVasya, kPetya}, kAdmin, {}, false,
   {{"111", "//привет"}},
   {{111, "Вы не являетесь Админом"}},
   {kVasya, kPetya}, kAdmin, {}, 2, 2},
  {"over a direct connection admin commands are refused, chat and rules go on",
   {kVasya, kBoss}, kAdmin, {}, false,
   {{"999", "//Бан Вася", true}, {"999", "//Админ 123456", true}, {"111", "//Кик Босс", true},
    {"999", "привет", true}, {"111", "/Правила", true}},
   {{999, "Команды администратора принимаются только через сервер."},
    {999, "Команды администратора принимаются только через сервер."},
    {111, "Команды администратора принимаются только через сервер."},
    {111, "<Босс> 12:00:01: привет"}, {111, kRules}},
   {kVasya, kBoss}, kAdmin, {}, 2, 2},
  {"rules for a stranger and a member, both spellings", {kVasya}, {}, {}, false,
   {{"555", "/правила"}, {"111", "/Правила"}},
   {{555, kRules}, {111, kRules}},
   {kVasya}, {}, {}, 1, 1},
  {"strangers: greeting for text, nothing for a slash", {}, {}, {}, false,
   {{"555", "привет"}, {"555", "/привет"}, {"555", ""}},
   {{555, kGreeting}, {555, kGreeting}},
   {}, {}, {}, 0, 0},
  {"join with the broadcast, the welcome and the notice to the others", {kVasya, kPetya}, {}, {},
   true, {{"555", "/Войти Маша"}},
   {{555, kBroadcast},
    {555, "Вы авторизовались в нашем чате с ником: Маша , для выхода отправте команду: /Выход"},
    {111, "#Инфо# 12:00:01: В чат зашел новый пользователь: Маша "},
    {222, "#Инфо# 12:00:02: В чат зашел новый пользователь: Маша "}},
   {kVasya, kPetya, {"555", "Маша"}}, {}, {}, 3, 3},
  {"a greeted stranger joins from inside a line; the nickname starts at position 8", {}, {}, {},
   false, {{"555", "привет/войти"}},
   {{555, kGreeting},
    {555, "Вы авторизовались в нашем чате с ником: войти , для выхода отправте команду: /Выход"}},
   {{"555", "войти"}}, {}, {}, 1, 1},
  {"the exact join command gets the help; /ВойтиВася joins as ася", {}, {}, {}, false,
   {{"555", "/Войти"}, {"555", "/войти"}, {"555", "/ВойтиВася"}},
   {{555, kJoinHelp}, {555, kJoinHelp},
    {555, "Вы авторизовались в нашем чате с ником: ася , для выхода отправте команду: /Выход"}},
   {{"555", "ася"}}, {}, {}, 1, 1},
  {"a member's join lines are relayed; /Войти alone also gets the help", {kVasya, kPetya}, {}, {},
   false, {{"111", "/Войти Петя"}, {"111", "/Войти"}},
   {{222, "<Вася> 12:00:01: /Войти Петя"}, {222, "<Вася> 12:00:02: /Войти"}, {111, kJoinHelp}},
   {kVasya, kPetya}, {}, {}, 2, 2},
  {"nicknames with spaces or none are refused", {}, {}, {}, false,
   {{"555", "/Войти Вася Петя"}, {"555", "/Войти  Вася"}, {"555", "/Войти "}},
   {{555, "Логин должен быть без пробелов."}, {555, "Логин должен быть без пробелов."},
    {555, "Логин должен быть без пробелов."}},
   {}, {}, {}, 0, 0},
  {"27 characters join, 28 do not", {}, {}, {}, false,
   {{"555", "/Войти 123456789012345678901"}, {"556", "/Войти 12345678901234567890"}},
   {{555, "Максимальная длинна ника 20 символов"},
    {556, "Вы авторизовались в нашем чате с ником: 12345678901234567890 , для выхода отправте "
          "команду: /Выход"}},
   {{"556", "12345678901234567890"}}, {}, {}, 1, 1},
  {"/выход is chat, /Выход leaves silently", {kVasya, kPetya}, {}, {}, false,
   {{"111", "/выход"}, {"111", "/Выход"}, {"111", "/Выход"}},
   {{222, "<Вася> 12:00:01: /выход"}},
   {kPetya}, {}, {}, 1, 2},
  {"an empty line from a member is relayed", {kVasya, kPetya}, {}, {}, false, {{"111", ""}},
   {{222, "<Вася> 12:00:01: "}},
   {kVasya, kPetya}, {}, {}, 2, 2},
  {"a room of one relays to nobody", {kVasya}, {}, {}, false, {{"111", "есть кто?"}},
   {},
   {kVasya}, {}, {}, 1, 1},
  {"line breaks: a nickname with one is refused, lists stay paired", {kVasya}, {}, {}, false,
   {{"555", "/Войти Маша\r\nДаша"}, {"556", "/Войти Маша\r\n"}, {"557", "/Войти Маша\n"}},
   {{555, "Логин должен быть без пробелов."}, {556, "Логин должен быть без пробелов."},
    {557, "Логин должен быть без пробелов."}},
   {kVasya}, {}, {}, 1, 1},
  {"line breaks: an admin argument is stored as one line", {}, kAdmin, {}, false,
   {{"999", "//Админ 111\r\n222\n333"}},
   {{999, "Новый админ: 111 222 333 добавлен"}},
   {}, {"999", "111 222 333"}, {}, 0, 0},
  {"line breaks: a ban argument is searched across the nick list's lines", {kVasya, kPetya},
   kAdmin, {}, false, {{"999", "//Кик ся\r\nПе"}},
   {{111, "Вы были удалены из чата"},
    {222, "#Инфо# 12:00:01: Пользователь с номером: 111 был удален из чата"},
    {999, "Готово: Вася (111) удален из чата"}},
   {kPetya}, kAdmin, {}, 1, 2},
  {"a whole nickname is found before one that contains it",
   {{"111", "Анна"}, {"333", "нна"}, kPetya}, kAdmin, {}, false,
   {{"999", "//Бан нна"}, {"999", "//Кик Петя"}},
   {{333, "Вы были забанены"},
    {111, "#Инфо# 12:00:01: Пользователь с номером: 333 был забанен"},
    {222, "#Инфо# 12:00:02: Пользователь с номером: 333 был забанен"},
    {999, "Готово: нна (333) забанен"},
    {222, "Вы были удалены из чата"},
    {111, "#Инфо# 12:00:03: Пользователь с номером: 222 был удален из чата"},
    {999, "Готово: Петя (222) удален из чата"}},
   {{"111", "Анна"}}, kAdmin, {"333"}, 1, 3},
  {"control characters leave nicknames at join and relayed lines", {kVasya}, {}, {}, false,
   {{"555", "/Войти Ма\x1b[31mша\x07"}, {"111", "при\x1bвет\x7f\x01\xc2\x98"}, {"555", "\tок"}},
   {{555, "Вы авторизовались в нашем чате с ником: Ма[31mша , для выхода отправте команду: "
          "/Выход"},
    {111, "#Инфо# 12:00:01: В чат зашел новый пользователь: Ма[31mша "},
    {555, "<Вася> 12:00:02: привет"},
    {111, "<Ма[31mша> 12:00:03: ок"}},
   {kVasya, {"555", "Ма[31mша"}}, {}, {}, 2, 2},
  {"each line of a relayed message carries the sender's prefix", {kVasya, kPetya}, {}, {},
   false, {{"111", "раз\r\n<Петя> 12:00:09: два\nтри\r"}},
   {{222, "<Вася> 12:00:01: раз\r\n<Вася> 12:00:01: <Петя> 12:00:09: два\r\n"
          "<Вася> 12:00:01: три\r\n<Вася> 12:00:01: "}},
   {kVasya, kPetya}, {}, {}, 2, 2},
};
// clang-format on

TEST(TChatRoom, Rows) {
  // A new Room for each row starts the stamps at 12:00:01 again and keeps lists and counters from
  // leaking between rows.
  for (const Row& row : kRows) {
    // Adds the row's name to each failure below; otherwise they would all point at the same line
    // of the loop.
    SCOPED_TRACE(row.name);
    Room r;
    // Members are put straight into the lists instead of joining by message, which would send
    // welcomes, use up stamps and add log lines the row doesn't expect.
    for (const Member& m : row.members) {
      r.members.Append(m.uin);
      r.nicks.Append(Cp(m.nick));
    }
    for (const std::string& a : row.admins) r.admins.Append(a);
    for (const std::string& b : row.bans) r.bans.Append(b);
    // Seeding skips the join that would have counted these members, so both counters are set by
    // hand to match.
    r.counters.MembersNow = r.counters.MembersTotal = static_cast<int32_t>(row.members.size());
    r.only_at_join = row.only_at_join;

    for (const In& in : row.messages) r.Handle(in);

    std::vector<Out> expected;
    for (const Out& o : row.sent) expected.push_back({o.uin, o.text});
    EXPECT_EQ(r.sent, expected);
    EXPECT_EQ(r.Members(), row.members_after);
    // Members() walks the members list alone and would not notice a surplus nickname, so the
    // lengths are compared separately.
    EXPECT_EQ(r.members.Count(), r.nicks.Count());
    EXPECT_EQ(Room::Utf8Lines(r.admins), row.admins_after);
    EXPECT_EQ(Room::Utf8Lines(r.bans), row.bans_after);
    // Each message counts, whether it is empty, refused or from a banned UIN.
    EXPECT_EQ(r.counters.MessagesIn, static_cast<int32_t>(row.messages.size()));
    EXPECT_EQ(r.counters.MembersNow, row.members_now);
    EXPECT_EQ(r.counters.MembersTotal, row.members_total);
    // Stays 0 even in rows with many sends: handling a message doesn't raise this counter.
    EXPECT_EQ(r.counters.MessagesOut, 0);
    // Every message is logged as UIN: text, banned or not.
    ASSERT_EQ(r.log.Count(), row.messages.size());
    // The ASSERT above guards this indexing. It also pins that a message with line breaks or
    // control characters makes one log entry, with those characters kept as received.
    for (size_t i = 0; i < row.messages.size(); ++i)
      EXPECT_EQ(U8(r.log.Line(i)), row.messages[i].uin + ": " + row.messages[i].msg);
  }
}

// Which flood bucket a message draws from, decided before it is handled.
TEST(TChatRoom, TrafficOfAMessage) {
  Room r;
  // The cast for the table below: 111 is a member, 666 is banned, and 555 is on no list and so a
  // stranger.
  r.members.Append("111");
  r.nicks.Append(Cp("Вася"));
  r.bans.Append("666");
  const TRoomTraffic room = TRoomTraffic::RoomLine, answer = TRoomTraffic::Answer;
  // A message is a room line if handling it would reach the others: a member's chat or a
  // stranger's successful join. So "/Войти Петя" is a room line from a member, being relayed, and
  // from a stranger, being a join, while a bare "/Войти" from a stranger just fetches the help.
  // "/Выход" leaves silently and counts as an answer; lower-case "/выход" is chat. A ban turns
  // everything into an answer.
  const struct {
    const char* uin;
    const char* msg;
    TRoomTraffic kind;
  } rows[] = {
      {"111", "привет", room},        {"111", "/Войти Петя", room},
      {"111", "/выход", room},        {"111", "/Выход", answer},
      {"111", "/Правила", answer},    {"111", "//Бан Петя", answer},
      {"111", "/Помощь", answer},     {"111", "/help", answer},
      {"555", "привет", answer},      {"555", "/Войти", answer},
      {"555", "/Войти Маша", room},   {"555", "привет/войти", room},
      {"666", "/Войти Маша", answer}, {"666", "привет", answer},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.uin) + ": " + row.msg);
    EXPECT_EQ(r.room.TrafficOf(Cp(row.msg), row.uin), row.kind);
    // Classifying must have no side effects, since the message is still to be handled afterwards;
    // the loop also relies on this by sharing one Room between rows.
    EXPECT_TRUE(r.sent.empty());
  }
}

TEST(TChatRoom, BlankTextsAreNeverSentButReported) {
  Room r;
  std::vector<TRoomText> empty;
  r.room.SetOnEmptyText([&](TRoomText which) { empty.push_back(which); });
  // Replaced with a space and a tab, to show that a text of mere whitespace counts as blank and
  // not just a missing one.
  r.greeting.Delete(0);
  r.greeting.Append(" \t");
  // Deleting index 0 twice empties the two-line list, because the second line moves up after the
  // first deletion.
  r.rules.Delete(0);
  r.rules.Delete(0);
  r.help.Delete(0);
  r.broadcast.Delete(0);
  // Two empty lines would join into a text holding just a line break, which must count as blank
  // too.
  r.broadcast.Append("");
  r.broadcast.Append("");
  // Makes the join below try the broadcast, which gives the fourth report; the direct Broadcast()
  // call gives the fifth.
  r.only_at_join = true;
  r.Handle({"555", "привет"});
  r.Handle({"555", "/Правила"});
  r.Handle({"555", "/Помощь"});
  // A blank broadcast doesn't stop the join: Маша still becomes a member and gets the welcome, the
  // one text sent in this test.
  r.Handle({"555", "/Войти Маша"});
  r.room.Broadcast();
  const std::vector<Out> sent = {
      {555, "Вы авторизовались в нашем чате с ником: Маша , для выхода отправте команду: /Выход"}};
  EXPECT_EQ(r.sent, sent);
  const std::vector<TRoomText> reported = {TRoomText::Greeting, TRoomText::Rules, TRoomText::Help,
                                           TRoomText::Broadcast, TRoomText::Broadcast};
  EXPECT_EQ(empty, reported);
}

TEST(TChatRoom, BroadcastGoesToEveryMember) {
  Room r;
  r.Handle({"555", "/Войти Маша"});
  r.Handle({"556", "/Войти Даша"});
  // Drops the two welcomes and the notice to 555 about the second join, leaving just what
  // Broadcast() sends.
  r.sent.clear();
  // only_at_join is false here, so this shows that a direct call doesn't depend on that switch.
  r.room.Broadcast();
  const std::vector<Out> sent = {{555, kBroadcast}, {556, kBroadcast}};
  EXPECT_EQ(r.sent, sent);
}

TEST(TChatRoom, RepliesAreCodePage1251OnTheWire) {
  Room r;
  std::vector<std::string> raw;
  // A second room over the same lists, because the fixture's own callback converts to UTF-8 and
  // would hide the bytes this test looks at.
  TChatRoom room({r.members, r.nicks, r.admins, r.bans, r.rules, r.greeting, r.broadcast, r.log},
                 r.counters, [&](uint32_t, const std::string& text) { raw.push_back(text); });
  room.HandleMessage("/\xC2\xEE\xE9\xF2\xE8", "555");  // "/Войти" in code page 1251
  // Stops the test here if nothing was sent, as raw[0] below would then be out of range.
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].size(), 52u);                       // the join help: 52 single-byte characters
  EXPECT_EQ(raw[0].substr(0, 4), "\xC4\xEB\xFF\x20");  // "Для "
}

TEST(TChatRoom, DefaultTimeStamp) {
  // The default stamp is the local time of day in the environment's locale; under the C
  // locale that is HH:MM:SS.
  setenv("LC_ALL", "C", 1);
  // Set up without the Room fixture, which installs its own stamp and would replace the default
  // under test.
  TStringLineList members, nicks, admins, bans, rules, greeting, broadcast, log;
  TRoomCounters counters;
  std::vector<std::string> relayed;
  TChatRoom room({members, nicks, admins, bans, rules, greeting, broadcast, log}, counters,
                 [&](uint32_t, const std::string& text) { relayed.push_back(text); });
  members.Append("111");
  nicks.Append("A");
  members.Append("222");
  nicks.Append("B");
  // The sender isn't sent his own line, so of the two members just 222 gets it and a single text
  // is recorded.
  room.HandleMessage("hi", "111");
  ASSERT_EQ(relayed.size(), 1u);
  // "<A> HH:MM:SS: hi", each digit within its range.
  const std::string& line = relayed[0];
  const auto digit_in = [&](size_t i, char hi) { return line[i] >= '0' && line[i] <= hi; };
  // The length is checked first and && stops at the first failure, so the later indexing stays in
  // range. 4 characters of prefix, 8 of time and 4 of ": hi" make 16. The tens of the seconds may
  // be 6, as a C time may carry a leap second, 60.
  EXPECT_TRUE(line.size() == 16 && line.compare(0, 4, "<A> ") == 0 && digit_in(4, '2') &&
              digit_in(5, '9') && line[6] == ':' && digit_in(7, '5') && digit_in(8, '9') &&
              line[9] == ':' && digit_in(10, '6') && digit_in(11, '9') &&
              line.compare(12, 4, ": hi") == 0)
      << line;
}

}  // namespace

// The operator's actions by UIN: the member and the room are told as with "//Кик" and
// "//Бан", the lists change once, and an action with nothing to do changes and sends nothing.
TEST(TChatRoom, OperatorActionsByUin) {
  Room r;
  for (const Member& m : {Member{"111", "Аня"}, Member{"222", "Боря"}, Member{"333", "Вера"}}) {
    r.members.Append(m.uin);
    r.nicks.Append(Cp(m.nick));
  }
  // The members were appended directly, so the count is set by hand; otherwise the kick below
  // would lower it from zero.
  r.counters.MembersNow = 3;

  // Unlike "//Кик", there is no answer text for the one who acts: success comes back as the return
  // value.
  EXPECT_TRUE(r.room.KickMember("222"));
  EXPECT_EQ(r.sent, (std::vector<Out>{
                        {222, "Вы были удалены из чата"},
                        {111, "#Инфо# 12:00:01: Пользователь с номером: 222 был удален из чата"},
                        {333, "#Инфо# 12:00:02: Пользователь с номером: 222 был удален из чата"}}));
  EXPECT_EQ(r.Members(), (std::vector<Member>{{"111", "Аня"}, {"333", "Вера"}}));
  EXPECT_EQ(r.counters.MembersNow, 2);
  // Counts the notices to the two remaining members, not the one to the person kicked.
  EXPECT_EQ(r.counters.Relays, 2);
  r.sent.clear();

  EXPECT_TRUE(r.room.BanUin("333"));
  // Clearing sent doesn't reset the stamps, so this notice carries the third one.
  EXPECT_EQ(r.sent, (std::vector<Out>{
                        {333, "Вы были забанены"},
                        {111, "#Инфо# 12:00:03: Пользователь с номером: 333 был забанен"}}));
  EXPECT_EQ(r.Members(), (std::vector<Member>{{"111", "Аня"}}));
  r.sent.clear();

  // A stranger can be banned too; a second ban, a kick of no member, an unknown unban do nothing.
  EXPECT_TRUE(r.room.BanUin("444"));
  EXPECT_FALSE(r.room.BanUin("444"));
  EXPECT_FALSE(r.room.KickMember("444"));
  EXPECT_FALSE(r.room.UnbanUin("555"));
  EXPECT_EQ(Room::Utf8Lines(r.bans), (std::vector<std::string>{"333", "444"}));
  EXPECT_TRUE(r.room.UnbanUin("333"));
  EXPECT_EQ(Room::Utf8Lines(r.bans), (std::vector<std::string>{"444"}));

  EXPECT_TRUE(r.room.AddAdmin("111"));
  EXPECT_FALSE(r.room.AddAdmin("111"));
  EXPECT_FALSE(r.room.RemoveAdmin("222"));
  EXPECT_EQ(Room::Utf8Lines(r.admins), (std::vector<std::string>{"111"}));
  r.admins.Append("111");  // a list edited by hand may hold a UIN twice
  // One call removes both copies, so a UIN listed twice doesn't keep admin rights after its
  // removal.
  EXPECT_TRUE(r.room.RemoveAdmin("111"));
  EXPECT_EQ(r.admins.Count(), 0u);
  // Since the last clear there were a ban of a stranger, refused repeats, an unban and admin
  // changes; none of them may send anything.
  EXPECT_EQ(r.sent, std::vector<Out>{});
  // 3 at the start, less the kick of 222 and the ban of 333. Banning 444, who wasn't in the room,
  // leaves it alone.
  EXPECT_EQ(r.counters.MembersNow, 1);
}
