#include <langinfo.h>
#include <locale.h>
#include <clocale>
#include <cstring>
#include <ctime>

#include "bot/engine/chat_room.h"
#include "platform/codepage.h"

namespace {

// The environment's time locale, opened once and kept for the life of the process; the
// "C" locale when the environment names one that is not installed.
locale_t TimeLocale() {
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return l;
  }();
  return locale;
}

}  // namespace

std::string LocalTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[128];
  const locale_t locale = TimeLocale();
  size_t n = locale ? strftime_l(buf, sizeof buf, "%X", &local, locale)
                    : std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
  std::string text(buf, n);
  // The locale's text (an AM/PM marker, say) may be UTF-8; the room speaks code page 1251.
  if (locale && std::strcmp(nl_langinfo_l(CODESET, locale), "UTF-8") == 0)
    text = platform::Utf8ToCp1251(text);
  return text;
}
