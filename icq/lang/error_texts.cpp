/*
 * Turns an error code and a language into a readable sentence in code page 1251. Five constant
 * lists hold the sentences as UTF-8 literals placed by code, and a table ties each language's
 * ordinal to its list. The first lookup with a code in range converts all the lists into one
 * shared table, and later lookups copy strings out of it. Position alone links codes, lists and
 * languages, so adding a code or a language means changing several of these pieces together.
 */
#include "icq/lang/error_texts.h"

#include <array>
#include <cstddef>

#include "platform/codepage.h"

namespace {

// Sizes each list, bounds the conversion loop and limits the codes that GetErrorText accepts.
// Raising it without adding an entry to all five lists still compiles, but leaves a null pointer
// at the end of each short list, which the conversion would then pass on as text.
constexpr int kLastCode = 26;
// Also the limit above which GetErrorText treats a language as unknown: with 5, ordinals 0 to 4
// have a row, and an ordinal of 5 reads as English until both this count and kLangTable grow.
constexpr size_t kLanguageCount = 5;

// Texts by code; entry 0 is the empty text of every code without one.
using TCodeTexts = std::array<const char*, kLastCode + 1>;

// Only the Russian list translates this one; the others carry the English sentence.
constexpr const char* kDisconnectedElsewhere =
    "You have been disconnected from the ICQ network because you logged on from another location "
    "using the same ICQ number";

// An entry's position is its code; the trailing numbers are for the reader and the compiler does
// not check them. A lost comma joins two texts and moves the rest: without the one after entry 6,
// code 6 would read "Bad passwordToo often logins", code 7 would get the text of code 8, and entry
// 26 would be null. KeepAliveTick asks for code 9 by number, so reordering would change what it
// reports. Entry 19 ends in a colon and a space in all five lists, which leaves room for a value
// after it.
constexpr TCodeTexts kEnglish = {
    "",
    "Length of incoming packet exceeds maximum supported by protocol",                   // 1
    "Could not initialize connection through HTTP proxy, please retry",                  // 2
    "Received malformed packet",                                                         // 3
    "Could not add user for sending/receiving files",                                    // 4
    "Received malformed login packet",                                                   // 5
    "Bad password",                                                                      // 6
    "Too often logins",                                                                  // 7
    "Cannot establish direct connection because remote client uses unknown proxy type",  // 8
    "Connection timed out",                                                              // 9
    "Could not send data",                                                               // 10
    "Could not resolve host",                                                            // 11
    "Could not connect",                                                                 // 12
    "Could not receive data",                                                            // 13
    "Could not create stream socket",                                                    // 14
    "SOCKS4 server cannot connect to remote server",                                     // 15
    "Auth methods are not supported by SOCKS5 server",                                   // 16
    "SOCKS5 server cannot authenticate",                                                 // 17
    "SOCKS5 server cannot connect to remote server",                                     // 18
    "Http proxy returned invalid status: ",                                              // 19
    "Http proxy buffer overflow",                                                        // 20
    "Could not accept incoming client",                                                  // 21
    "Could not bind server",                                                             // 22
    "Could not listen incoming connections",                                             // 23
    "Could not open database files",                                                     // 24
    "Dat version not supported",                                                         // 25
    kDisconnectedElsewhere,                                                              // 26
};

// These literals have to be compiled as UTF-8, since ConvertedTexts hands their bytes to a UTF-8
// converter; saving the source in another encoding would garble the result. Meaning may differ a
// little from the English list: entry 7 also tells the user to wait ten minutes.
constexpr TCodeTexts kRussian = {
    "",
    "Размер входящего пакета превышает максимально допустимое значение",                      // 1
    "Невозможно инициализировать подключение через HTTP прокси, пожалуйста повторите",        // 2
    "Получен неверно сформированный сетевой пакет",                                           // 3
    "Невозможно добавить пользователя для посылки/приема файлов",                             // 4
    "Получен неверно сформированный login пакет",                                             // 5
    "Неверный пароль",                                                                        // 6
    "Вход в сеть ICQ происходит слишком часто, подождите 10 минут",                           // 7
    "Невозможно установить прямое подключение, т.к. тип прокси пользователя неизвестен",      // 8
    "Время подключения истекло",                                                              // 9
    "Невозможно отослать информацию",                                                         // 10
    "Невозможно получить IP хоста",                                                           // 11
    "Невозможно подключиться",                                                                // 12
    "Невозможно получить информацию",                                                         // 13
    "Невозможно создать сокет",                                                               // 14
    "SOCKS4 прокси не может соединиться с удаленным сервером",                                // 15
    "На SOCKS5 прокси сервере не найдены подходящие методы аторизации",                       // 16
    "SOCKS5 прокси не может авторизовать пользователя",                                       // 17
    "SOCKS5 прокси не может соединиться с удаленным сервером",                                // 18
    "HTTP прокси вернула неверный статус: ",                                                  // 19
    "Переполнение буффера HTTP",                                                              // 20
    "Невозможно выполнить функцию Accept",                                                    // 21
    "Невозможно запустить сервер",                                                            // 22
    "Невозможно установить сокет в статус ожидания соединений",                               // 23
    "Невозможно открыть базу данных",                                                         // 24
    "Версия базы данных не поддерживается",                                                   // 25
    "Соединение прервано сервером по причине использования данного UIN другим ICQ-клиентом",  // 26
};

// Entry 8 is written as two literals with no comma between them, which the compiler joins into one
// text, so its number stands after the second. The space that ends the first literal separates the
// words "proxyt" and "használ".
constexpr TCodeTexts kHungarian = {
    "",
    "A bejövő csomag hossza túllépi a protokoll által megengedettet",          // 1
    "Nem tudok csatlakozni HTTP proxy-n keresztül. Kérem, próbálkozzon újra",  // 2
    "Deformált csomag érkezett",                                               // 3
    "Nem tudok felhasználót hozzáadni fájlok küldéséhez/fogadásához",          // 4
    "Deformált bejelentkezési csomag érkezett",                                // 5
    "Hibás jelszó",                                                            // 6
    "Túl gyakori bejelentkezések",                                             // 7
    "Nem tudok közvetlen kapcsolatot létesíteni, mert a távoli felhasználó ismeretlen proxyt "
    "használ",                                                            // 8
    "Időtúllépési hiba, kapcsolódás közben",                              // 9
    "Nem tudok adatokat küldeni",                                         // 10
    "Nem találom a kiszolgálót",                                          // 11
    "Csatlakozási hiba",                                                  // 12
    "Nincs vett adat",                                                    // 13
    "A Socket létrehozása sikertelen",                                    // 14
    "A SOCKS4 kiszolgáló nem tud csatlakozni a távoli kiszolgálóhoz",     // 15
    "A hitelesítési eljárást nem támogatja a SOCKS5 kiszolgáló",          // 16
    "A SOCKS5 kiszolgáló nem tud hitelesíteni",                           // 17
    "A SOCKS5 kiszolgáló nem tud csatlakozni a távoli kiszolgálóhoz",     // 18
    "A Http proxy a következő érvénytelen állapotjelzést adta vissza: ",  // 19
    "A Http proxy puffere túlcsordult",                                   // 20
    "Nem tudom elfogadni a beérkező klienst",                             // 21
    "Nem tudok csatlakozni a szerverhez",                                 // 22
    "Nem észlelek beérkező csatlakozásokat",                              // 23
    "Az adatbázis fájlokat nem lehet megnyitni",                          // 24
    "Érvénytelen Dat verzió",                                             // 25
    kDisconnectedElsewhere,                                               // 26
};

// Here entry 1 is the one split over two literals, so the first comma after the empty text comes
// at the end of the second line. Entry 20 has the same wording as the English list.
constexpr TCodeTexts kNorwegian =
    {
        "",
        "Størrelsen på en innkommende datapakke overskrider maksimum størrelse støttet av "
        "protokollen",                                                                 // 1
        "Kunne ikke initialisere en tilkobling via HTTP proxy, vennligst prøv igjen",  // 2
        "Mottok en ødelagt datapakke",                                                 // 3
        "Kunne ikke invitere brukeren til å sende/motta filer",                        // 4
        "Mottok en ødelagt innloggingspakke",                                          // 5
        "Feil passord",                                                                // 6
        "Du har logget inn for ofte",                                                  // 7
        "Kunne ikke opprette direkte tilkobling, fordi mottakeren bruker en ukjent proxy type",  // 8
        "Det oppstod et tidsavbrudd",                                 // 9
        "Kunne ikke sende data",                                      // 10
        "Kunne ikke finne serveren",                                  // 11
        "Kunne ikke koble til serveren",                              // 12
        "Kunne ikke motta data",                                      // 13
        "Kunne ikke opprette en stream socket",                       // 14
        "SOCKS4 proxyen kunne ikke koble til serveren",               // 15
        "Autentiseringsmetodene er ikke støttet av SOCKS5 serveren",  // 16
        "SOCKS5 proxyen kunne ikke autentisere deg",                  // 17
        "SOCKS5 proxyen kunne ikke koble til serveren",               // 18
        "Http proxy returnerte ugyldig statuskode: ",                 // 19
        "Http proxy buffer overflow",                                 // 20
        "Kunne ikke akseptere innkomende klient",                     // 21
        "Kan ikke binde server",                                      // 22
        "Kan ikke vente på innkommende tilkoblinger",                 // 23
        "Kan ikke åpne databasefiler",                                // 24
        "Dat versjonen er ikke støttet",                              // 25
        kDisconnectedElsewhere,                                       // 26
};

// Entry 8 is again two joined literals. Unlike the Russian, Hungarian and Norwegian lists, this
// one has no English fallback in kLangTable, so a code out of range ends in the empty string
// directly.
constexpr TCodeTexts kGerman = {
    "",
    "Die Länge der eingehenden Packete überschreitet das maximum des Protokolls",          // 1
    "Verbindung konnte nicht über den Proxy hergestellt werden, bitte nochmal versuchen",  // 2
    "Defekte Packete empfangen",                                                           // 3
    "User konnte nicht zum senden/empfangen von Datein hinzugefügt werden",                // 4
    "Defektes Login-Packet empfangen",                                                     // 5
    "Falsches Passwort",                                                                   // 6
    "Zu oft eingeloggt",                                                                   // 7
    "Direktverbinndung konnte nicht hergestellt werden, Remote Klient verwendet einen unbekannten "
    "Proxy",                                                               // 8
    "Verbindungs Time-Out",                                                // 9
    "Daten konnten nicht gesendet werden",                                 // 10
    "Host konnte nicht aufgelöst werden",                                  // 11
    "Verbindung konnte nicht hergestellt werden",                          // 12
    "Daten konnten nicht empfangen werden",                                // 13
    "Stream Socket konnte nicht erstellt werden",                          // 14
    "SOCKS4 Server konnte sich nicht zum Remote Rerver verbinden",         // 15
    "Anmeldemethode wird nicht vom SOCKS5 Server unterstüzt",              // 16
    "Konnte nicht am SOCKS5 Server anmelden",                              // 17
    "SOCKS5 Server konnte keine Verbindung zum Remote Server herstellen",  // 18
    "Http Proxy gab einen fehlerhaften Status zurück: ",                   // 19
    "Http Proxy Puffer überlauf",                                          // 20
    "Eingehender Client konnte nicht akzeptiert werden",                   // 21
    "Konnte nicht zum Server verbinden",                                   // 22
    "Konnte keine eingehenden Verbinungen festellen",                      // 23
    "Konnte Datenbank nicht öffnen",                                       // 24
    "Datenbankversion nicht unterstüzt",                                   // 25
    kDisconnectedElsewhere,                                                // 26
};

// One entry per language, indexed by the language's ordinal. A language that falls back
// hands codes it has no text for to English.
struct TLangEntry {
  // Labels the row for the reader. Lookups go by the row's position, so changing this value alone
  // would not send a language to another list.
  TICQLangType Language;
  // Points at one of the constant lists above, which live as long as the program, so nothing has
  // to be freed.
  const TCodeTexts* Texts;
  // Consulted by GetErrorText once a code has failed the range check.
  bool FallsBackToEnglish;
};

// Row order must follow the ordinals of TICQLangType, because the language value is used directly
// as the index. Swapping two rows would swap the languages users see, with no compile error. A
// count larger than the number of rows would leave a row whose Texts is null, and the conversion
// dereferences every row. The English row must keep false in its last field, or the fallback would
// call itself without end.
constexpr std::array<TLangEntry, kLanguageCount> kLangTable = {{
    {LANG_EN, &kEnglish, false},
    {LANG_RU, &kRussian, true},
    {LANG_HU, &kHungarian, true},
    {LANG_NO, &kNorwegian, true},
    {LANG_DE, &kGerman, false},
}};

using TConvertedTexts = std::array<std::array<std::string, kLastCode + 1>, kLanguageCount>;

// The texts in code page 1251, converted once on first use (thread-safe static). Never
// destroyed: a socket thread still ending at process exit may read it after main returns.
const TConvertedTexts& ConvertedTexts() {
  // The lambda runs while the static is initialized, so threads that arrive meanwhile wait for the
  // finished table. If a conversion throws, the static stays uninitialized and the next call tries
  // again. Once set, the table is const and can be read from several threads without a lock.
  static const TConvertedTexts* const converted = [] {
    auto* out = new TConvertedTexts;
    // All languages are converted together, 5 lists of 27 texts or 135 strings, so the first
    // lookup pays for them all, whichever language it asks for.
    for (size_t lang = 0; lang < kLanguageCount; ++lang) {
      // Starts at 0 and includes kLastCode, so the converted table keeps the same positions as the
      // lists and a code needs no adjustment when it is looked up.
      for (int code = 0; code <= kLastCode; ++code) {
        (*out)[lang][code] = platform::Utf8ToCp1251((*kLangTable[lang].Texts)[code]);
      }
    }
    return out;
  }();
  return *converted;
}

}  // namespace

// Returns a copy, so the caller may change or extend the text without touching the shared table.
// For example, LANG_DE with code 9 gives "Verbindungs Time-Out", while a language value of 7 is
// read as English and gives "Bad password" for code 6. Codes outside 1 to 26 give an empty string
// in every language.
std::string GetErrorText(TICQLangType Language, int Code) {
  // The cast to an unsigned type lets one comparison cover both ends: a negative value would turn
  // into a very large one and fail the same check as a value that is too high.
  size_t lang = static_cast<size_t>(Language);
  // A value outside the enumeration reads as the default language instead of past the table.
  if (lang >= kLanguageCount) lang = LANG_EN;
  // Code is still signed here, so zero and negative values are stopped before they become an
  // index. They also do not trigger the conversion, which starts with the first code in range.
  if (Code >= 1 && Code <= kLastCode) return ConvertedTexts()[lang][Code];
  // Goes one level deep at most, because the English row does not fall back. Russian with code 30
  // comes here, asks again in English, fails the range check once more and returns the empty
  // string below.
  if (kLangTable[lang].FallsBackToEnglish) return GetErrorText(LANG_EN, Code);
  return {};
}
