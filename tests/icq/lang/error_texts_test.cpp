/*
 * Checks the error texts that GetErrorText gives for a language and a code. A table holds the
 * wanted texts in UTF-8 while the function answers in code page 1251, so the first test converts
 * each wanted text before it compares. The tests after it cover what a walk through the table
 * cannot: codes that have no text, the one code whose text stays English outside Russian, exact
 * bytes written out by hand, and a language value outside the enumeration.
 */
#include "icq/lang/error_texts.h"

#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <string>
#include <utility>

#include "platform/codepage.h"

namespace {

// One code with its wanted text in five languages. The rows are filled by position, so the members
// must stay in the order of the strings below: all five texts have the same type, and the compiler
// would not notice two languages changing places.
struct Row {
  // Passed to GetErrorText as it stands. The loop never uses a row's position, so the rows need
  // not be sorted for the test to work.
  int code;
  // The texts keep their accents here even where code page 1251 has no such letter; the loss
  // happens in the comparison and not in the table.
  const char* en;
  const char* ru;
  const char* hu;
  const char* no;
  const char* de;
};

// Expected texts in UTF-8, one row per code in the order EN, RU, HU, NO, DE.
const Row kExpected[] = {
    {1, "Length of incoming packet exceeds maximum supported by protocol",
     "Размер входящего пакета превышает максимально допустимое значение",
     "A bejövő csomag hossza túllépi a protokoll által megengedettet",
     "Størrelsen på en innkommende datapakke overskrider maksimum størrelse støttet av protokollen",
     "Die Länge der eingehenden Packete überschreitet das maximum des Protokolls"},
    {2, "Could not initialize connection through HTTP proxy, please retry",
     "Невозможно инициализировать подключение через HTTP прокси, пожалуйста повторите",
     "Nem tudok csatlakozni HTTP proxy-n keresztül. Kérem, próbálkozzon újra",
     "Kunne ikke initialisere en tilkobling via HTTP proxy, vennligst prøv igjen",
     "Verbindung konnte nicht über den Proxy hergestellt werden, bitte nochmal versuchen"},
    {3, "Received malformed packet", "Получен неверно сформированный сетевой пакет",
     "Deformált csomag érkezett", "Mottok en ødelagt datapakke", "Defekte Packete empfangen"},
    {4, "Could not add user for sending/receiving files",
     "Невозможно добавить пользователя для посылки/приема файлов",
     "Nem tudok felhasználót hozzáadni fájlok küldéséhez/fogadásához",
     "Kunne ikke invitere brukeren til å sende/motta filer",
     "User konnte nicht zum senden/empfangen von Datein hinzugefügt werden"},
    {5, "Received malformed login packet", "Получен неверно сформированный login пакет",
     "Deformált bejelentkezési csomag érkezett", "Mottok en ødelagt innloggingspakke",
     "Defektes Login-Packet empfangen"},
    {6, "Bad password", "Неверный пароль", "Hibás jelszó", "Feil passord", "Falsches Passwort"},
    {7, "Too often logins", "Вход в сеть ICQ происходит слишком часто, подождите 10 минут",
     "Túl gyakori bejelentkezések", "Du har logget inn for ofte", "Zu oft eingeloggt"},
    {8, "Cannot establish direct connection because remote client uses unknown proxy type",
     "Невозможно установить прямое подключение, т.к. тип прокси пользователя неизвестен",
     "Nem tudok közvetlen kapcsolatot létesíteni, mert a távoli felhasználó ismeretlen proxyt "
     "használ",
     "Kunne ikke opprette direkte tilkobling, fordi mottakeren bruker en ukjent proxy type",
     "Direktverbinndung konnte nicht hergestellt werden, Remote Klient verwendet einen unbekannten "
     "Proxy"},
    {9, "Connection timed out", "Время подключения истекло",
     "Időtúllépési hiba, kapcsolódás közben", "Det oppstod et tidsavbrudd", "Verbindungs Time-Out"},
    {10, "Could not send data", "Невозможно отослать информацию", "Nem tudok adatokat küldeni",
     "Kunne ikke sende data", "Daten konnten nicht gesendet werden"},
    {11, "Could not resolve host", "Невозможно получить IP хоста", "Nem találom a kiszolgálót",
     "Kunne ikke finne serveren", "Host konnte nicht aufgelöst werden"},
    {12, "Could not connect", "Невозможно подключиться", "Csatlakozási hiba",
     "Kunne ikke koble til serveren", "Verbindung konnte nicht hergestellt werden"},
    {13, "Could not receive data", "Невозможно получить информацию", "Nincs vett adat",
     "Kunne ikke motta data", "Daten konnten nicht empfangen werden"},
    {14, "Could not create stream socket", "Невозможно создать сокет",
     "A Socket létrehozása sikertelen", "Kunne ikke opprette en stream socket",
     "Stream Socket konnte nicht erstellt werden"},
    {15, "SOCKS4 server cannot connect to remote server",
     "SOCKS4 прокси не может соединиться с удаленным сервером",
     "A SOCKS4 kiszolgáló nem tud csatlakozni a távoli kiszolgálóhoz",
     "SOCKS4 proxyen kunne ikke koble til serveren",
     "SOCKS4 Server konnte sich nicht zum Remote Rerver verbinden"},
    {16, "Auth methods are not supported by SOCKS5 server",
     "На SOCKS5 прокси сервере не найдены подходящие методы аторизации",
     "A hitelesítési eljárást nem támogatja a SOCKS5 kiszolgáló",
     "Autentiseringsmetodene er ikke støttet av SOCKS5 serveren",
     "Anmeldemethode wird nicht vom SOCKS5 Server unterstüzt"},
    {17, "SOCKS5 server cannot authenticate", "SOCKS5 прокси не может авторизовать пользователя",
     "A SOCKS5 kiszolgáló nem tud hitelesíteni", "SOCKS5 proxyen kunne ikke autentisere deg",
     "Konnte nicht am SOCKS5 Server anmelden"},
    {18, "SOCKS5 server cannot connect to remote server",
     "SOCKS5 прокси не может соединиться с удаленным сервером",
     "A SOCKS5 kiszolgáló nem tud csatlakozni a távoli kiszolgálóhoz",
     "SOCKS5 proxyen kunne ikke koble til serveren",
     "SOCKS5 Server konnte keine Verbindung zum Remote Server herstellen"},
    {19, "Http proxy returned invalid status: ", "HTTP прокси вернула неверный статус: ",
     "A Http proxy a következő érvénytelen állapotjelzést adta vissza: ",
     "Http proxy returnerte ugyldig statuskode: ",
     "Http Proxy gab einen fehlerhaften Status zurück: "},
    {20, "Http proxy buffer overflow", "Переполнение буффера HTTP",
     "A Http proxy puffere túlcsordult", "Http proxy buffer overflow",
     "Http Proxy Puffer überlauf"},
    {21, "Could not accept incoming client", "Невозможно выполнить функцию Accept",
     "Nem tudom elfogadni a beérkező klienst", "Kunne ikke akseptere innkomende klient",
     "Eingehender Client konnte nicht akzeptiert werden"},
    {22, "Could not bind server", "Невозможно запустить сервер",
     "Nem tudok csatlakozni a szerverhez", "Kan ikke binde server",
     "Konnte nicht zum Server verbinden"},
    {23, "Could not listen incoming connections",
     "Невозможно установить сокет в статус ожидания соединений",
     "Nem észlelek beérkező csatlakozásokat", "Kan ikke vente på innkommende tilkoblinger",
     "Konnte keine eingehenden Verbinungen festellen"},
    {24, "Could not open database files", "Невозможно открыть базу данных",
     "Az adatbázis fájlokat nem lehet megnyitni", "Kan ikke åpne databasefiler",
     "Konnte Datenbank nicht öffnen"},
    {25, "Dat version not supported", "Версия базы данных не поддерживается",
     "Érvénytelen Dat verzió", "Dat versjonen er ikke støttet",
     "Datenbankversion nicht unterstüzt"},
    {26,
     "You have been disconnected from the ICQ network because you logged on from another location "
     "using the same ICQ number",
     "Соединение прервано сервером по причине использования данного UIN другим ICQ-клиентом",
     "You have been disconnected from the ICQ network because you logged on from another location "
     "using the same ICQ number",
     "You have been disconnected from the ICQ network because you logged on from another location "
     "using the same ICQ number",
     "You have been disconnected from the ICQ network because you logged on from another location "
     "using the same ICQ number"},
};

// Walks the table row by row and asks for each text in each language, which makes 26 times 5
// lookups.
TEST(ErrorTexts, EveryTextInEveryLanguage) {
  // The loop visits just the rows that exist, so a deleted row would pass unnoticed without this
  // count. A new code needs its row and a new number here.
  ASSERT_EQ(std::size(kExpected), 26u);
  for (const Row& row : kExpected) {
    // Ties each column to its language, so that one inner loop serves all five.
    const std::pair<TICQLangType, const char*> texts[] = {
        {LANG_EN, row.en}, {LANG_RU, row.ru}, {LANG_HU, row.hu},
        {LANG_NO, row.no}, {LANG_DE, row.de},
    };
    for (const auto& [lang, text] : texts) {
      // The expectations below run 130 times from the same lines, so a failure needs the language
      // and the code printed with it. The language appears as its number.
      SCOPED_TRACE("language " + std::to_string(lang) + " code " + std::to_string(row.code));
      const std::string got = GetErrorText(lang, row.code);
      // Both sides are code page 1251 here. The Hungarian text for code 6, "Hibás jelszó", is
      // wanted as "Hib?s jelsz?", since the page has neither accented letter.
      EXPECT_EQ(got, platform::Utf8ToCp1251(text));
      // English and Russian fit the code page whole, so they read back unchanged.
      if (lang == LANG_EN || lang == LANG_RU) {
        // A letter lost on the way would have become '?' and would come back as '?', so equality
        // with the table proves that nothing was lost. The other languages cannot be held to this,
        // because a '?' does not lead back to its accent.
        EXPECT_EQ(platform::Cp1251ToUtf8(got), text);
      }
    }
  }
}

// An unknown code gives an empty string in each language, with no fallback to an English text.
TEST(ErrorTexts, CodesWithoutTextAreEmptyInEveryLanguage) {
  for (TICQLangType lang : {LANG_EN, LANG_RU, LANG_HU, LANG_NO, LANG_DE}) {
    // 0 and 27 lie just outside the range 1 to 26 and catch a bound that is off by one. INT_MIN
    // catches arithmetic done before the range check, since INT_MIN - 1 overflows.
    for (int code : {0, 27, 28, 255, 1000, -1, INT_MAX, INT_MIN}) {
      SCOPED_TRACE("language " + std::to_string(lang) + " code " + std::to_string(code));
      EXPECT_EQ(GetErrorText(lang, code), "");
    }
  }
}

// Code 26 has no Hungarian, Norwegian or German wording, so those languages repeat the English
// one.
TEST(ErrorTexts, OnlyRussianTranslatesDisconnectedElsewhere) {
  const std::string english = GetErrorText(LANG_EN, 26);
  // A search from the end that may start no later than position 0 tests for a prefix. It also
  // shows that the text is not empty; otherwise the equalities below would hold for four empty
  // strings.
  EXPECT_EQ(english.rfind("You have been disconnected", 0), 0u);
  EXPECT_EQ(GetErrorText(LANG_HU, 26), english);
  EXPECT_EQ(GetErrorText(LANG_NO, 26), english);
  EXPECT_EQ(GetErrorText(LANG_DE, 26), english);
  // Guards the Russian wording against being replaced by the shared English text.
  EXPECT_NE(GetErrorText(LANG_RU, 26), english);
}

// The wanted bytes are written by hand instead of being computed with Utf8ToCp1251, so a mistake
// in that conversion cannot hide on both sides as it could in the table test. The six letters of
// "прокси", for instance, are the six bytes EF F0 EE EA F1 E8.
TEST(ErrorTexts, SingleByteCodePage1251) {
  // Russian letters become their 1251 bytes; the text is kept as is for appending a status.
  EXPECT_EQ(GetErrorText(LANG_RU, 19),
            "HTTP \xEF\xF0\xEE\xEA\xF1\xE8 \xE2\xE5\xF0\xED\xF3\xEB\xE0 "
            "\xED\xE5\xE2\xE5\xF0\xED\xFB\xE9 \xF1\xF2\xE0\xF2\xF3\xF1: ");
  // Latin letters with accents are not in the code page and read as '?'.
  EXPECT_EQ(GetErrorText(LANG_HU, 1),
            "A bej?v? csomag hossza t?ll?pi a protokoll ?ltal megengedettet");
  // The "ü" takes two bytes in UTF-8 but leaves one '?', so the replacement goes by character and
  // not by byte.
  EXPECT_EQ(GetErrorText(LANG_DE, 20), "Http Proxy Puffer ?berlauf");
}

TEST(ErrorTexts, LanguageOutsideTheEnumerationReadsAsEnglish) {
  // The cast is needed because a number does not convert to an enumeration by itself.
  const auto bad = static_cast<TICQLangType>(7);
  EXPECT_EQ(GetErrorText(bad, 6), "Bad password");
  // The fallback changes just the language: a code without a text stays empty.
  EXPECT_EQ(GetErrorText(bad, 27), "");
}

}  // namespace
