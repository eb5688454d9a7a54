/*
 * Turns what the client reports about a connection into an end reason for the reconnect policy and
 * into Russian log lines. Client text arrives in code page 1251; OneLine decodes it to UTF-16 and
 * flattens it before it joins a report. LoginRefusalText and ClosedAtLoginReason go the other way
 * and return code page 1251, so their results can be passed back in as the text of a report. No
 * state is kept between calls.
 */
#include "bot/bot_core/session_reports.h"

#include "icq/lang/error_texts.h"
#include "platform/codepage.h"

namespace bot {
namespace {

// The client's text as one UTF-16 line: its line breaks become spaces.
std::u16string OneLine(std::string_view text) {
  std::u16string out = platform::Cp1251ToUtf16(text);
  std::u16string line;
  line.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const char16_t c = out[i];
    if (c == u'\r' || c == u'\n') {
      // CR LF counts as one break.
      if (c == u'\r' && i + 1 < out.size() && out[i + 1] == u'\n') ++i;
      // Breaks at the start add nothing and a run of them adds one space: "a", CR LF, CR LF, "b"
      // gives "a b". Spaces already in the text are kept, except at the end.
      if (!line.empty() && line.back() != u' ') line += u' ';
      continue;
    }
    line += c;
  }
  while (!line.empty() && line.back() == u' ') line.pop_back();
  return line;
}

// Decodes through code page 1251, so bytes above 0x7F in an address are converted too.
std::u16string Ascii(std::string_view text) {
  return platform::Cp1251ToUtf16(text);
}

std::u16string Number(int64_t n) {
  return Ascii(std::to_string(n));
}

// Seconds with one decimal under ten: "4,8", "22".
std::u16string Seconds(uint32_t ms) {
  // Rounds to the nearest tenth: 4750 ms gives 48 tenths, "4,8". The test below uses the rounded
  // value, so 9960 ms becomes 100 tenths and reads "10", not "10,0". From ten seconds up the
  // tenths are dropped: 22900 ms reads "22".
  const uint32_t tenths = (ms + 50) / 100;
  std::u16string seconds = Number(tenths / 10);
  if (tenths < 100) seconds += u"," + Number(tenths % 10);
  return seconds;
}

}  // namespace

// Sorts errors for TReconnectPolicy::Ended, where the choice matters: LoginRefused stops the bot
// for good, while the other reasons given here can lead to a retry. The cases that only break out
// reach `fallback`.
TEndReason ReasonOfError(TErrorType type, uint8_t login_code, TEndReason fallback) {
  switch (type) {
    case ERR_SOCKET:
    case ERR_PROXY:
      return TEndReason::Network;
    case ERR_CONNTIMEOUT:
      return TEndReason::Timeout;
    case ERR_PROTOCOL:
      return TEndReason::Protocol;
    case ERR_LOGIN_BAD_UINORPASSW:
      return TEndReason::LoginRefused;
    case ERR_LOGIN:
      // A code of 0 means none was given, so the refusal counts as one that may pass. Code 24
      // (0x18) goes through ReasonOfLoginError and becomes RateLimited.
      return login_code != 0 ? ReasonOfLoginError(login_code) : TEndReason::LoginFailed;
    case ERR_WARNING:
    case ERR_INTERNAL:
      break;
  }
  return fallback;
}

// Builds the line as head, optional detail in brackets, then the client's text. The address is
// added only for socket, proxy and timeout errors, and a login refusal shows its code instead,
// unless that is 0.
std::u16string ErrorReport(TErrorType type, std::string_view text, uint8_t login_code,
                           std::string_view address) {
  std::u16string head;
  bool with_address = false;
  switch (type) {
    case ERR_SOCKET:
      head = u"Ошибка сети";
      with_address = true;
      break;
    case ERR_PROXY:
      head = u"Ошибка прокси";
      with_address = true;
      break;
    case ERR_CONNTIMEOUT:
      head = u"Истекло время подключения";
      with_address = true;
      break;
    case ERR_PROTOCOL:
      head = u"Ошибка протокола";
      break;
    case ERR_LOGIN:
    case ERR_LOGIN_BAD_UINORPASSW:
      head = u"Сервер отказал во входе";
      if (login_code != 0) head += u" (код " + Number(login_code) + u")";
      break;
    case ERR_WARNING:
      head = u"Предупреждение";
      break;
    case ERR_INTERNAL:
      head = u"Внутренняя ошибка";
      break;
  }
  if (with_address && !address.empty()) head += u" (" + Ascii(address) + u")";
  return head + u": " + OneLine(text);
}

// Codes are decimal here but hexadecimal in ReasonOfLoginError: 24 and 29 are its 0x18 and 0x1D,
// 17, 34 and 42 its 0x11, 0x22 and 0x2A. A code added to one switch may need its place in the
// other, since this one picks the words and that one the retry.
std::string LoginRefusalText(TICQLangType language, uint8_t login_code) {
  const char* own = nullptr;  // UTF-8
  switch (login_code) {
    case 1:
    case 4:
    case 5:
      return GetErrorText(language, TErrorText::BadPassword);
    case 24:
    case 29:
      return GetErrorText(language, TErrorText::TooOftenLogins);
    case 2:
      own = "Сервис временно недоступен";
      break;
    case 3:
      own = "Неизвестная ошибка входа";
      break;
    case 6:
      own = "Сервер не понял запрос на вход";
      break;
    case 7:
      own = "Неизвестный UIN";
      break;
    case 8:
      own = "Учётная запись удалена";
      break;
    case 9:
      own = "Срок учётной записи истёк";
      break;
    case 10:
    case 11:
    case 13:
    case 14:
    case 18:
    case 19:
      own = "Ошибка базы данных сервера";
      break;
    case 12:
      own = "Вход по MD5 для этой учётной записи не поддерживается";
      break;
    case 15:
      own = "Внутренняя ошибка сервера";
      break;
    case 16:
    case 20:
    case 21:
      own = "Сервис временно отключён";
      break;
    case 17:
    case 42:
      own = "Учётная запись заблокирована";
      break;
    case 22:
    case 23:
      own = "Слишком много соединений с этого адреса";
      break;
    case 25:
      own = "Слишком много предупреждений";
      break;
    case 26:
      own = "Время ожидания входа истекло";
      break;
    case 27:
      own = "Сервер не принимает эту версию клиента";
      break;
    case 28:
      own = "Версия клиента устарела";
      break;
    case 30:
      own = "Сервер отклонил вход без объяснения";
      break;
    case 32:
      own = "Неверный код SecurID";
      break;
    case 34:
      own = "Учётная запись заблокирована из-за возраста";
      break;
    default:
      // Returns before the conversion below, so `own` is set whenever that line is reached.
      return {};
  }
  // The literals are UTF-8, but callers expect code page 1251, the encoding OneLine decodes.
  return platform::Utf8ToCp1251(own);
}

std::u16string ServerCloseReport(int32_t reason, std::string_view description) {
  std::u16string line = u"Сервер закрыл сессию (причина " + Number(reason) + u")";
  const std::u16string text = OneLine(description);
  // Tested after flattening, so a description made only of line breaks leaves no dangling colon.
  if (!text.empty()) line += u": " + text;
  return line;
}

// The address is named only when the login never completed; a lost session is reported without it.
std::u16string SessionEndReport(bool was_online, std::string_view address, std::string_view why) {
  std::u16string line =
      was_online ? u"Сессия с сервером потеряна" : u"Не удалось войти на сервер " + Ascii(address);
  const std::u16string reason = OneLine(why);
  // An empty reason, or one that OneLine reduces to nothing, is replaced by a plain closed
  // connection. Both branches must be std::u16string for the conditional to compile as intended.
  line += u": " + (reason.empty() ? std::u16string(u"сервер закрыл соединение") : reason);
  return line;
}

std::u16string LoginStepText(TLoginStep step) {
  switch (step) {
    case TLoginStep::LoginHello:
      return u"приветствие сервера входа";
    case TLoginStep::SignOn:
      return u"ответ на вход";
    case TLoginStep::BosHello:
      return u"приветствие сервера BOS";
    case TLoginStep::Families:
      return u"список служб (01,03)";
    case TLoginStep::MessageOfTheDay:
      return u"сообщение дня (01,13)";
    case TLoginStep::RateInfo:
      return u"пределы скорости (01,07)";
    case TLoginStep::PrivacyRights:
      return u"права приватности (09,03)";
    case TLoginStep::Idle:
    case TLoginStep::Online:
      break;
  }
  // Idle and Online are not waits within a login, so they get the general word.
  return u"вход";
}

// Narrowed to code page 1251 so that it can serve as `why` in SessionEndReport, which decodes it
// again.
std::string ClosedAtLoginReason(TLoginStep step) {
  return platform::Utf16ToCp1251(u"сервер закрыл соединение при входе (шаг: " +
                                 LoginStepText(step) + u")");
}

std::u16string SilenceReport(std::string_view address, uint32_t waited_ms, TLoginStep step) {
  return u"Нет ответа от " + Ascii(address) + u" за " + Seconds(waited_ms) + u" с (шаг: " +
         LoginStepText(step) + u")";
}

std::u16string RetryReport(uint32_t delay_ms) {
  // Shows the delay rounded by Seconds: 5000 ms reads "5,0 с", 600000 ms reads "600 с".
  return u"Повторное подключение через " + Seconds(delay_ms) + u" с.";
}

// The three worded cases spell their status out as a digit, so they must change together with the
// kExit constants. Any other status is printed from the argument.
std::u16string ExitReport(int exit_status) {
  switch (exit_status) {
    case kExitLoginRefused:
      return u"Вход отклонён: бот остановлен (код выхода 3).";
    case kExitSignedOnElsewhere:
      return u"Вход с этим UIN выполнен в другом месте: бот остановлен (код выхода 4).";
    case kExitSessionLost:
      return u"Соединение потеряно, переподключение отключено: бот остановлен (код выхода 5).";
    default:
      return u"Бот остановлен (код выхода " + Number(exit_status) + u").";
  }
}

}  // namespace bot
