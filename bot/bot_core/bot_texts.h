// The bot's user-facing texts outside the chat room: captions, log lines and dialog texts of
// the window and the headless bot. Russian, as UTF-16 for the window's edge.
#pragma once

namespace bot::texts {

// The window's title, followed by the program's version.
inline constexpr const char16_t* kCaption = u"Velmora Чат Бот v";

inline constexpr const char16_t* kConnect = u"Подключиться";
inline constexpr const char16_t* kDisconnect = u"Отключиться";
inline constexpr const char16_t* kModeOffline = u"Режим OffLine";
inline constexpr const char16_t* kModeOnline = u"Режим OnLine";
// The connection label while a reconnect waits: "Переподключение через 5 с".
inline constexpr const char16_t* kReconnectIn = u"Переподключение через ";
inline constexpr const char16_t* kReconnectInUnit = u" с";

inline constexpr const char16_t* kConnectRefusedCaption = u"Невозможно подключиться!";
inline constexpr const char16_t* kConnectRefusedText = u"Пожалуйста введите верно UIN и Пароль";
inline constexpr const char16_t* kWatchdogDialog = u"Соединение с сервером не установлено!";

inline constexpr const char16_t* kLogConnecting = u"Соединение с сервером...";
inline constexpr const char16_t* kLogConnected = u"Соединение с сервером установлено.";
inline constexpr const char16_t* kLogConnectFailed = u"Не удалось соединиться с сервером.";
inline constexpr const char16_t* kLogDisconnected = u"Соединение с сервером оборвано.";
// Once when messages start waiting for the server's rate limit, once when all have gone.
inline constexpr const char16_t* kLogPacingHolds =
    u"Сервер ограничивает скорость: сообщения ждут своей очереди.";
inline constexpr const char16_t* kLogPacingDone = u"Очередь сообщений отправлена.";

// After each login with direct connections on: the address and the port peers connect to
// ("Прямые соединения: адрес 192.0.2.1, порт 3000"), or why there are none.
inline constexpr const char16_t* kLogDirectAddress = u"Прямые соединения: адрес ";
inline constexpr const char16_t* kLogDirectPort = u", порт ";
inline constexpr const char16_t* kLogDirectNone =
    u"Прямые соединения не открыты: нет свободного порта или адреса.";
// A direct session closed by its limits, after the peer's UIN.
inline constexpr const char16_t* kLogDirectClosed = u"Прямое соединение закрыто: ";
inline constexpr const char16_t* kLogDirectTooMany = u" шлёт слишком много сообщений.";
inline constexpr const char16_t* kLogDirectNotReading = u" не читает ответы.";

// The room under load. To the sender, once per flood and once per overload.
inline constexpr const char16_t* kRoomFloodNotice =
    u"Слишком много сообщений подряд: часть из них не попала в чат. Подождите немного.";
inline constexpr const char16_t* kRoomFullNotice = u"Чат перегружен: ваше сообщение не доставлено.";
// In the log: a flood starts (around the sender's UIN); an overload ends (and its count).
inline constexpr const char16_t* kLogFloodFrom = u"Флуд от ";
inline constexpr const char16_t* kLogFloodEnd = u": лишние сообщения не доходят до чата.";
inline constexpr const char16_t* kLogRoomFull = u"Чат перегружен: не доставлено сообщений: ";
// At close, when messages still waited (followed by their number).
inline constexpr const char16_t* kLogUnsentAtClose = u"Не отправлено при выходе: ";
// The periodic summary while there is traffic, each part followed by its number.
inline constexpr const char16_t* kLogSummary = u"Чат: строк ";
inline constexpr const char16_t* kLogSummaryBatched = u", из них в пачках ";
inline constexpr const char16_t* kLogSummarySent = u", отправлено сообщений ";
inline constexpr const char16_t* kLogSummaryWaiting = u", ждут ";
inline constexpr const char16_t* kLogSummaryFlood = u", отклонено флуд-контролем ";
inline constexpr const char16_t* kLogSummaryGreetings = u", приветствий пропущено ";
inline constexpr const char16_t* kLogSummaryUndelivered = u", не доставлено ";

inline constexpr const char16_t* kLogTextsReloaded =
    u"Тексты и списки перечитаны.";

// SIGHUP could not open the --log-file anew (then its name and why); the old one stays open.
inline constexpr const char16_t* kLogLogFileNotReopened = u"Файл лога не открыт заново: ";

// At start and at midnight, when day folders older than --log-keep-days went (then the number).
inline constexpr const char16_t* kLogOldLogsRemoved = u"Удалено папок старых логов: ";

// Once for each empty text the room would have sent, until the texts are read again:
// kLogEmptyText + "text/hello.txt" + kLogEmptyTextEnd.
inline constexpr const char16_t* kLogEmptyText = u"Файл ";
inline constexpr const char16_t* kLogEmptyTextEnd = u" пуст: текст не отправлен.";

// The operator's console: where it listens (followed by the address), and where the key is
// when the bot made one itself.
inline constexpr const char16_t* kLogConsoleAt = u"Пульт: ";
inline constexpr const char16_t* kLogConsoleKeyFile = u" (ключ входа в файле console-token)";

}  // namespace bot::texts
