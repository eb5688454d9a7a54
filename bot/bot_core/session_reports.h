// The log lines that say what happened to the connection: one for each error the client
// reports, each server close and each end of a session or login attempt, with the reason
// the client gave. Texts from the client are code page 1251 and may span lines; a report
// is always one line. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bot/bot_core/reconnect_policy.h"
#include "icq/lang/lang_type.h"
#include "icq/works/icq_types.h"

namespace bot {

// The end reason an error of this type stands for; `login_code` is the client's
// LoginErrorCode for the login errors. Warnings and internal errors end nothing and give
// `fallback`.
TEndReason ReasonOfError(TErrorType type, uint8_t login_code, TEndReason fallback);

// The words for a refused sign-on, code page 1251, each code its own: a rejected password
// reads the error table's "Bad password" and a rate-limited login "Too often logins" in
// `language`; every other known code has its own Russian text (7: "Неизвестный UIN");
// empty for a code the server is not known to send.
std::string LoginRefusalText(TICQLangType language, uint8_t login_code);

// OnError: "Ошибка сети (host:port): Could not connect" and the like.
std::u16string ErrorReport(TErrorType type, std::string_view text, uint8_t login_code,
                           std::string_view address);
// OnServerDisconnect: "Сервер закрыл сессию (причина 9): ..."
std::u16string ServerCloseReport(int32_t reason, std::string_view description);
// OnConnectionFailed: the end of a session that was online, or of a login that was not;
// `why` is the reason last reported (empty when there was none).
std::u16string SessionEndReport(bool was_online, std::string_view address, std::string_view why);
// What the login waited for at `step`, for the lines below: "ответ на вход" and the like.
std::u16string LoginStepText(TLoginStep step);
// The reason of a login the server closed: "сервер закрыл соединение при входе (шаг: ...)".
std::string ClosedAtLoginReason(TLoginStep step);
// A login that heard nothing: "Нет ответа от host:port за 22 с (шаг: ...)".
std::u16string SilenceReport(std::string_view address, uint32_t waited_ms, TLoginStep step);
// The headless bot's next step: a retry after `delay_ms`, or the exit with its status.
std::u16string RetryReport(uint32_t delay_ms);
std::u16string ExitReport(int exit_status);

}  // namespace bot
