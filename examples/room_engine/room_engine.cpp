// The chat room engine on its own, without the ICQ client or a window: a room over plain
// line lists is fed a few messages and prints every message it would send.
#include <cstdint>
#include <iostream>
#include <string>

#include "bot/engine/chat_room.h"
#include "bot/engine/line_list.h"
#include "platform/codepage.h"

namespace {

// The room speaks code page 1251; this program's text is UTF-8.
std::string Cp1251(const std::string& utf8) {
  return platform::Utf8ToCp1251(utf8);
}
std::string Utf8(const std::string& cp1251) {
  return platform::Cp1251ToUtf8(cp1251);
}

}  // namespace

int main() {
  TStringLineList members, nicks, admins({"100201"}), bans({"100666"}), log;
  TStringLineList rules({Cp1251("Правила чата:"), Cp1251("1. Не ругаться.")});
  TStringLineList greeting({Cp1251("Привет! Это чат. Войти: /Войти Ник")});
  TStringLineList broadcast;
  TRoomCounters counters;
  TChatRoom room({members, nicks, admins, bans, rules, greeting, broadcast, log}, counters,
                 [](uint32_t uin, const std::string& text) {
                   std::cout << "to " << uin << ": " << Utf8(text) << "\n";
                 });
  room.SetTimeStamp([] { return std::string("12:00:00"); });  // a fixed clock, for a stable output

  const struct {
    const char* uin;
    const char* text;
  } messages[] = {
      {"100202", "Здравствуйте"},  // a stranger is greeted
      {"100201", "/Войти Анна"},   // members join with a nickname
      {"100202", "/Войти Борис"},
      {"100201", "Привет всем!"},   // a member's line goes to every other member
      {"100666", "/Войти Спамер"},  // banned
      {"100202", "/Выход"},
  };
  for (const auto& m : messages) {
    std::cout << m.uin << " says: " << m.text << "\n";
    room.HandleMessage(Cp1251(m.text), m.uin);
  }
  std::cout << counters.MessagesIn << " messages, " << counters.MembersNow << " member(s) now, "
            << counters.MembersTotal << " joined\n";
}
