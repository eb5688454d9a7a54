#include <langinfo.h>
#include <locale.h>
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

std::string LongTimeText(const std::tm& time) {
  char buf[128];
  const locale_t locale = TimeLocale();
  const size_t n = locale ? strftime_l(buf, sizeof buf, "%X", &time, locale)
                          : std::strftime(buf, sizeof buf, "%H:%M:%S", &time);
  std::string text(buf, n);
  // The locale's text (an AM/PM marker, say) may be UTF-8; the room speaks code page 1251.
  if (locale && std::strcmp(nl_langinfo_l(CODESET, locale), "UTF-8") == 0)
    text = platform::Utf8ToCp1251(text);
  return text;
}

std::string LocalTimeStamp() {
  // The clock is read on every call; the text is formatted again only when the second has
  // changed, since a relay asks once per recipient.
  thread_local std::time_t last = static_cast<std::time_t>(-1);
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now == last) return text;

  std::tm local{};
  localtime_r(&now, &local);
  text = LongTimeText(local);
  last = now;
  return text;
}
