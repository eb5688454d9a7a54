/*
 * Builds the console's HTML by joining strings, with no template and no state of its own. The
 * pages of a logged-in session make a body and pass it to Framed, which puts the head, navigation,
 * logout form and flash message around it; the login and error pages start from Head directly,
 * since they have no session to show. The two fragment functions give the inside of a live
 * element, once within the full page and again for the script's periodic fetch. The server calls
 * these with data it has already gathered.
 */
#include "bot/console/console_pages.h"

#include <ctime>

namespace bot {
namespace {

std::string Num(uint64_t value) {
  return std::to_string(value);
}

// Leaves the body element open, so the caller has to close both body and html. The title is
// escaped here and must arrive raw.
std::string Head(std::string_view title) {
  return "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width\">"
         "<title>" +
         HtmlEscape(title) +
         " — Velmora</title><link rel=\"stylesheet\" href=\"/console.css\">"
         "<script src=\"/console.js\" defer></script></head><body>";
}

// The server reads the field named "csrf" from a POST and gives it to the access check, so a form
// built without this field is missing what that check looks at.
std::string CsrfField(const std::string& csrf) {
  return "<input type=\"hidden\" name=\"csrf\" value=\"" + HtmlEscape(csrf) + "\">";
}

// A one-button form posting `uin` to `action`.
std::string UinButton(const std::string& action, const std::string& list, const std::string& uin,
                      const std::string& csrf, std::string_view caption, std::string_view css) {
  // Only the UIN and the token are escaped. Action, list, caption and css go in as they are, so
  // they must stay literals from this code and not text from the bot's state.
  std::string form = "<form method=\"post\" action=\"" + action + "\" class=\"inline\">" +
                     CsrfField(csrf) + "<input type=\"hidden\" name=\"uin\" value=\"" +
                     HtmlEscape(uin) + "\">";
  // The list name is sent for /lists/remove, where the server needs it to choose between admins
  // and bans. Kick and ban pass an empty list, because their path alone names the action.
  if (!list.empty()) form += "<input type=\"hidden\" name=\"list\" value=\"" + list + "\">";
  form += "<button class=\"" + std::string(css) + "\">" + std::string(caption) +
          "</button></form>";
  return form;
}

struct TNavItem {
  const char* Path;
  const char* Caption;
};
// Path is both the link target and the key that Framed compares with its active argument. RoomPage
// passes "/room", so that link alone gets the "active" class; a page passing a path that is not in
// this table would highlight nothing.
constexpr TNavItem kNav[] = {{"/", "Состояние"},  {"/room", "Комната"}, {"/lists", "Списки"},
                             {"/texts", "Тексты"}, {"/log", "Журнал"}};

// The body is inserted unescaped and must be finished HTML, with state text already escaped by
// whoever built it. Title and flash are escaped here, so callers pass those raw.
std::string Framed(std::string_view title, std::string_view active, const TPageFrame& frame,
                   const std::string& body) {
  std::string page = Head(title) + "<header><span class=\"brand\">Velmora</span><nav>";
  for (const TNavItem& item : kNav) {
    page += "<a href=\"" + std::string(item.Path) + "\"" +
            (active == item.Path ? " class=\"active\"" : "") + ">" + item.Caption + "</a>";
  }
  page += "</nav><form method=\"post\" action=\"/logout\" class=\"inline\">" +
          CsrfField(frame.Csrf) + "<button>Выйти</button></form></header><main>";
  page += "<h1>" + HtmlEscape(title) + "</h1>";
  if (!frame.Flash.empty()) page += "<p class=\"flash\">" + HtmlEscape(frame.Flash) + "</p>";
  return page + body + "</main></body></html>\n";
}

// Escapes the value but not the name: names are literals, while values such as the server or the
// last loss come from the bot's state. Escaping a value before the call would show entities to the
// reader.
void Row(std::string& out, std::string_view name, const std::string& value) {
  out.append("<tr><th>").append(name).append("</th><td>").append(HtmlEscape(value)).append(
      "</td></tr>");
}

// The list argument serves as the element's id and as the hidden form value, so it must be a name
// that the server's Act accepts: "admins" or "bans".
std::string ListSection(std::string_view title, const char* list,
                        const std::vector<std::string>& uins, const std::string& csrf) {
  std::string out = "<section><h2>" + std::string(title) + "</h2><ul class=\"list\" id=\"" +
                    list + "\">";
  for (const std::string& uin : uins) {
    out += "<li><span class=\"uin\">" + HtmlEscape(uin) + "</span>" +
           UinButton("/lists/remove", list, uin, csrf, "Убрать", "") + "</li>";
  }
  if (uins.empty()) out += "<li class=\"empty\">Список пуст.</li>";
  // The numeric input mode only suggests a keyboard to the browser. Whether the entry is a UIN is
  // decided on the server, which answers 400 if it is not.
  out += "</ul><form method=\"post\" action=\"/lists/add\">" + CsrfField(csrf) +
         "<input type=\"hidden\" name=\"list\" value=\"" + list +
         "\"><input name=\"uin\" inputmode=\"numeric\" placeholder=\"UIN\" required>"
         "<button>Добавить</button></form></section>";
  return out;
}

}  // namespace

std::string HtmlEscape(std::string_view text) {
  std::string out;
  // This is a lower bound, since entities make the result longer: the 4 bytes of <b>& become the
  // 14 of &lt;b&gt;&amp;.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // The cast matters where char is signed: the bytes of a UTF-8 letter are 0x80 and above,
        // would compare as negative and so be taken for control characters. With it they pass
        // through unchanged, and Cyrillic text survives this byte-by-byte loop.
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') ||
            c == 0x7f) {
          out += "\xEF\xBF\xBD";
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string LocalTimeText(int64_t unix_ms) {
  // Negative times get the dash as well as 0, so a caller can pass a time that was never set.
  if (unix_ms <= 0) return "—";
  // Integer division drops the milliseconds: 1000000000999 gives 1000000000, which is 2001-09-09
  // 01:46:40 in UTC and is then shifted to the machine's own zone.
  const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm local{};
  // Fills the caller's struct, where plain localtime would return a shared static one that another
  // thread could overwrite.
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Built without Framed, because the navigation and the logout form belong to a session and there
// is none yet. The input's name "token" is the one the server reads at login.
std::string LoginPage(bool wrong_token) {
  std::string page = Head("Вход") + "<main class=\"login\"><h1>Velmora: вход в пульт</h1>";
  if (wrong_token) page += "<p class=\"error\">Неверный ключ.</p>";
  page +=
      "<form method=\"post\" action=\"/login\"><label>Ключ <input type=\"password\" "
      "name=\"token\" id=\"token\" autocomplete=\"off\" required autofocus></label>"
      "<button id=\"login\">Войти</button></form></main></body></html>\n";
  return page;
}

std::string StatusPage(const TConsoleSnapshot& s, const TPageFrame& frame) {
  std::string body =
      "<div class=\"columns\" id=\"status\"><section><h2>Сессия</h2><table class=\"status\">";
  Row(body, "Связь",
      s.Online ? "в сети с " + LocalTimeText(s.OnlineSinceMs) : std::string("не в сети"));
  Row(body, "Состояние", s.State);
  Row(body, "Сервер", s.Server);
  Row(body, "Путь", s.Route);
  Row(body, "Последний обрыв", s.LastLoss.empty() ? "—" : s.LastLoss);
  // With no reconnect time set, the value 0 comes out as a dash through LocalTimeText.
  Row(body, "Следующее подключение", LocalTimeText(s.NextReconnectMs));
  Row(body, "Переподключений", Num(s.Reconnects));
  Row(body, "Очередь сообщений", Num(s.QueueDepth));
  Row(body, "Очередь комнаты", Num(s.OutboxDepth));
  Row(body, "Сервер ограничивает скорость", s.Limiting ? "да" : "нет");
  Row(body, "Ограничений скорости", Num(s.RateLimitEvents));
  body += "</table></section><section><h2>Счётчики</h2><table class=\"status\">";
  Row(body, "Сообщений принято", Num(s.MessagesIn));
  Row(body, "Сообщений отправлено", Num(s.MessagesOut));
  Row(body, "Пересылок", Num(s.Relays));
  Row(body, "Участников сейчас", Num(s.MembersNow));
  Row(body, "Участников всего", Num(s.MembersTotal));
  Row(body, "Строк для участников", Num(s.LinesPosted));
  // The caption reads "of these, merged" and refers to the row just above, so the two rows have to
  // stay together and in this order.
  Row(body, "Из них объединено", Num(s.LinesBatched));
  Row(body, "Отклонено антифлудом", Num(s.FloodRefused));
  Row(body, "Приветствий пропущено", Num(s.GreetingsSkipped));
  Row(body, "Не доставлено", Num(s.Undelivered));
  body += "</table></section></div>";
  return Framed("Состояние", "/", frame, body);
}

// Used for the first rendering and for the refresh, so both give the same rows. It takes the token
// because the refresh replaces the kick and ban forms along with the rows, and the new forms need
// it again.
std::string MembersFragment(const TConsoleSnapshot& s, const std::string& csrf) {
  std::string out;
  for (const TConsoleMember& m : s.Members) {
    out += "<tr data-uin=\"" + HtmlEscape(m.Uin) + "\"><td class=\"uin\">" + HtmlEscape(m.Uin) +
           "</td><td class=\"nick\">" + HtmlEscape(m.Nick) + "</td><td>" +
           UinButton("/room/kick", "", m.Uin, csrf, "Удалить", "kick") +
           UinButton("/room/ban", "", m.Uin, csrf, "Забанить", "ban") + "</td></tr>";
  }
  // The span of 3 matches the three header cells in RoomPage and must follow them if a column is
  // added.
  if (s.Members.empty()) out = "<tr class=\"empty\"><td colspan=\"3\">В комнате никого нет.</td></tr>";
  return out;
}

std::string RoomPage(const TConsoleSnapshot& s, const TPageFrame& frame) {
  // The script polls the address in data-live and replaces the element's content with the reply.
  // That address must stay a path for which the server returns MembersFragment and not a whole
  // page.
  const std::string body =
      "<table class=\"members\"><thead><tr><th>UIN</th><th>Ник</th><th></th></tr></thead>"
      "<tbody id=\"members\" data-live=\"/room/members\">" +
      MembersFragment(s, frame.Csrf) + "</tbody></table>";
  return Framed("Комната", "/room", frame, body);
}

std::string ListsPage(const TConsoleSnapshot& s, const TPageFrame& frame) {
  return Framed("Списки", "/lists", frame,
                "<div class=\"columns\">" + ListSection("Админы", "admins", s.Admins, frame.Csrf) +
                    ListSection("Баны", "bans", s.Bans, frame.Csrf) + "</div>");
}

std::string TextsPage(const std::vector<std::string>& texts, const TPageFrame& frame) {
  // Captions are matched to texts by index alone, so this order must agree with the order of
  // kConsoleTexts, from which the server fills the vector. The names are the ones Act accepts for
  // /texts/save.
  static const struct {
    const char* Name;
    const char* Caption;
  } kTexts[] = {{"greeting", "Приветствие"}, {"rules", "Правила"}, {"help", "Помощь"},
                 {"broadcast", "Рассылка"}};
  std::string body;
  // Stops at the shorter of the two: three texts would give three sections, and a fifth text would
  // not be shown.
  for (size_t i = 0; i < std::size(kTexts) && i < texts.size(); ++i) {
    body += "<section><h2>" + std::string(kTexts[i].Caption) +
            "</h2><form method=\"post\" action=\"/texts/save\">" + CsrfField(frame.Csrf) +
            "<input type=\"hidden\" name=\"text\" value=\"" + kTexts[i].Name +
            "\"><textarea name=\"value\" id=\"text-" + kTexts[i].Name + "\" rows=\"6\">" +
            HtmlEscape(texts[i]) + "</textarea><button id=\"save-" + kTexts[i].Name +
            "\">Сохранить</button></form></section>";
  }
  return Framed("Тексты", "/texts", frame, body);
}

// Each line ends in a plain newline, which the surrounding pre element shows as a line break. No
// lines give an empty string.
std::string LogFragment(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += HtmlEscape(line) + "\n";
  return out;
}

std::string LogPage(const std::vector<std::string>& lines, const TPageFrame& frame) {
  return Framed("Журнал", "/log", frame,
                "<pre class=\"log\" id=\"log\" data-live=\"/log/lines\">" + LogFragment(lines) +
                    "</pre>");
}

// Stays outside Framed so that it also works where no session is known, as in the library's own
// error handlers.
std::string ErrorPage(int status, std::string_view text) {
  return Head("Ошибка") + "<main><h1>" + std::to_string(status) + "</h1><p class=\"error\">" +
         HtmlEscape(text) +
         "</p><p><a href=\"/\">На главную</a></p></main></body></html>\n";
}

// The busy flag keeps a slow reply from overlapping the next tick. The redirect test is needed
// because fetch follows a redirect to the login page and reports success there. Whether the pane
// stood at its end, within 4 pixels, is measured before the content is replaced, so a reader who
// scrolled up is left in place. A failed fetch is ignored and the next tick tries again. Replies
// go into innerHTML, so the fragments must arrive escaped.
std::string_view ConsoleScript() {
  return R"JS(// Refreshes every element with data-live from its URL every 1.5 s; a lost session
// reloads the page, which then asks for the login.
document.querySelectorAll('[data-live]').forEach(function (el) {
  var busy = false;
  setInterval(function () {
    if (busy) return;
    busy = true;
    fetch(el.dataset.live, {credentials: 'same-origin', cache: 'no-store'}).then(function (r) {
      if (r.redirected || !r.ok) { location.reload(); return null; }
      return r.text();
    }).then(function (html) {
      if (html === null || html === undefined) return;
      var bottom = el.scrollTop + el.clientHeight >= el.scrollHeight - 4;
      el.innerHTML = html;
      if (bottom) el.scrollTop = el.scrollHeight;
    }).catch(function () {}).finally(function () { busy = false; });
  }, 1500);
});
document.querySelectorAll('pre.log').forEach(function (el) { el.scrollTop = el.scrollHeight; });
)JS";
}

// The selectors repeat class names written by the page functions, so a class has to be renamed in
// both places. The fixed height and overflow of pre.log make it the scrolling element whose
// position the script reads and sets.
std::string_view ConsoleStyle() {
  return R"CSS(body { font: 15px/1.4 sans-serif; margin: 0; color: #1d2430; background: #f4f6f9; }
header { display: flex; align-items: center; gap: 1.5em; padding: .6em 1.2em;
         background: #23395d; color: #fff; }
header .brand { font-weight: bold; font-size: 1.1em; }
header nav a { color: #cfe0ff; margin-right: 1em; text-decoration: none; }
header nav a.active { color: #fff; border-bottom: 2px solid #fff; }
header form.inline { margin-left: auto; }
main { padding: 1em 1.5em; max-width: 72em; }
h1 { font-size: 1.3em; margin: .2em 0 .8em; }
h2 { font-size: 1.1em; }
table { border-collapse: collapse; background: #fff; }
th, td { text-align: left; padding: .35em .8em; border-bottom: 1px solid #e1e5eb; }
table.status th { font-weight: normal; color: #5a6678; }
.inline { display: inline; margin: 0 .2em; }
button { padding: .25em .8em; border: 1px solid #9aa7ba; border-radius: 3px; background: #fff;
         cursor: pointer; }
button.ban { border-color: #c0392b; color: #c0392b; }
.flash { background: #e3f4e1; border: 1px solid #9fd09a; padding: .4em .8em; }
.error { color: #b03a2e; }
.columns { display: flex; gap: 2em; flex-wrap: wrap; align-items: flex-start; }
ul.list { list-style: none; padding: 0; }
ul.list li { padding: .2em 0; }
.empty { color: #7a8595; }
textarea { width: 100%; font: inherit; box-sizing: border-box; }
pre.log { background: #1d2430; color: #e8ecf2; padding: .8em; height: 28em; overflow: auto;
          white-space: pre-wrap; }
main.login { max-width: 24em; margin: 4em auto; }
)CSS";
}

}  // namespace bot
