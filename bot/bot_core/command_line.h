// The program's command line and where the password comes from. Parsing is a pure function
// of the arguments; no argument value is ever echoed in an error text, so a mistyped
// password option cannot end up in a terminal log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bot/bot_core/proxy_url.h"
#include "bot/engine/room_load_settings.h"

namespace bot {

// One option as it was given: its name without the dashes, and its value (none for a switch).
struct TGivenOption {
  std::string Name;
  std::optional<std::string> Value;
  int Line = 0;  // its line in the configuration file; 0 on the command line
};

struct TCommandLine {
  bool Headless = false;
  bool Help = false;
  std::optional<std::string> ServerHost;  // --server HOST[:PORT]
  std::optional<uint16_t> ServerPort;
  // --gateway HOST[:PORT]: the HTTP gateway's host for the http:// proxy mode.
  std::optional<std::string> GatewayHost;
  std::optional<uint16_t> GatewayPort;
  std::optional<std::string> Uin;  // --uin N, checked later as the connect checks do
  std::string WorkDir;             // --workdir DIR; empty: the current directory
  std::optional<std::string> PasswordFile;
  bool ReconnectAlways = false;  // retry even after a login elsewhere
  bool NoReconnect = false;      // no retry after a loss (headless: exit 5)
  bool Version = false;
  std::optional<std::string> LogFile;  // headless: every log line appended here too
  // --log-keep-days N: day folders of logs/ older than N days are removed (0: none is).
  uint32_t LogKeepDays = 30;
  // --broadcast-interval MINUTES: headless, the broadcast text to every member this often.
  std::optional<uint32_t> BroadcastMinutes;
  std::optional<TProxyUrl> Proxy;      // --proxy URL, or else VELMORA_PROXY (ResolveProxy)
  std::optional<std::string> ProxyPasswordFile;
  // --direct: peers may connect to the bot directly; --direct-bind ADDR: the dotted IPv4
  // address to listen on (default: this side of the connection to the server).
  bool Direct = false;
  std::optional<std::string> DirectBind;
  // Never parsed: filled by ReadProxyPassword from the file or the environment.
  std::string ProxyPassword;
  std::optional<std::string> ConfigFile;  // --config FILE (read by LoadSettings)
  bool PrintConfig = false;               // --print-config
  // Every setting accepted, in order (not --config, --print-config, --help, --version):
  // what a configuration file may hold and --print-config shows.
  std::vector<TGivenOption> Given;
  // --console ADDR:PORT: the operator's console in a browser; off when not given.
  std::optional<std::string> ConsoleHost;
  uint16_t ConsolePort = 0;
  std::optional<std::string> ConsoleTokenFile;  // --console-token-file FILE
  bool ConsoleOpenMetrics = false;  // --console-open-metrics: /metrics, /healthz without login
  // The room under load: --room-burst, --room-interval-ms, --answer-burst,
  // --answer-interval-ms, --greeting-interval-s, --batch-bytes, --outbox-lines.
  TRoomLoadSettings RoomLoad;
};

// The room's numeric options: name, the smallest and largest value, and where it goes.
struct TRoomLoadOption {
  const char* Name;
  uint32_t Min, Max;
  uint32_t Scale;  // the option's unit in the setting's (seconds to milliseconds: 1000)
  uint32_t TRoomLoadSettings::*Field;
  uint32_t TFloodLimits::*FloodField;  // used when Field is null
};
const std::vector<TRoomLoadOption>& RoomLoadOptions();
// Sets one of them from its decimal text; false with the reason when it is out of range.
bool SetRoomLoadOption(TRoomLoadSettings& settings, const std::string& name,
                       const std::string& value, std::string& error);

struct TCommandLineResult {
  bool Ok = false;
  std::string Error;  // why the arguments were refused (UTF-8)
  TCommandLine Options;
};

inline constexpr const char* kPasswordVariable = "VELMORA_PASSWORD";

// `args` without the program name.
TCommandLineResult ParseCommandLine(const std::vector<std::string>& args);
std::string UsageText(const std::string& program);
std::string VersionText(const std::string& program);
// The program's version, the one the build was given ("0.1.0"): --version, the window's title
// and its About text show it.
const char* ProgramVersion();
// The project's web page that the window's link label opens; empty when the build names none.
const char* ProjectUrl();

// With --console and no --console-token-file, the key systemd hands over with
// LoadCredential=console-token:... (the file console-token in `credentials_dir`, the value of
// CREDENTIALS_DIRECTORY; null when unset) becomes the token file.
inline constexpr const char* kConsoleCredential = "console-token";
void TakeConsoleCredential(TCommandLine& options, const char* credentials_dir);
// Whether a console address is the machine's own: localhost, 127.0.0.0/8 or ::1.
bool IsLoopbackHost(const std::string& host);
// The console's settings together: an address other than loopback needs a token file, and
// the open metrics are for loopback only. False with the reason (exit status 2).
bool CheckConsoleOptions(const TCommandLine& options, std::string& error);

// For tests only: VELMORA_TEST_TIMINGS shortens the bot's waits. Its value is a comma list
// of NAME=MILLISECONDS with names watchdog, backoff (the first wait), cap, stable,
// keepalive, summary and broadcast (the period of --broadcast-interval). False with a reason
// for a malformed value.
inline constexpr const char* kTestTimingsVariable = "VELMORA_TEST_TIMINGS";
struct TTestTimings {
  std::optional<uint32_t> WatchdogMs, BackoffMs, CapMs, StableMs, KeepAliveMs, SummaryMs,
      BroadcastMs;
};
bool ParseTestTimings(const char* value, TTestTimings& timings, std::string& error);

// The --workdir folder: an empty name (the current folder) or an existing folder is fine; a
// missing one is created with its parents and `note` says so. False with the reason when it
// names something that is not a folder or cannot be created.
bool PrepareWorkDir(const std::string& folder, std::string& note, std::string& error);

// The password from --password-file (its first line, without the line break) or else from
// `env_password` (the value of VELMORA_PASSWORD, null when unset). False with a reason when
// the file cannot be read; a missing password is no error here (the connect checks refuse
// an empty one). The password is UTF-8 as the terminal and files give it.
bool ReadPassword(const TCommandLine& options, const char* env_password, std::string& password,
                  std::string& error);

// Removes the variable from the environment and wipes its text where it was, so that
// neither a program the bot starts nor a reader of /proc/PID/environ sees it.
void ForgetEnvironmentVariable(const char* name);

// With no --proxy, the proxy named by `env_proxy` (VELMORA_PROXY, null when unset or empty).
// False with the reason when that value is no proxy URL.
bool ResolveProxy(TCommandLine& options, const char* env_proxy, std::string& error);

// The proxy password from --proxy-password-file (its first line) or else `env_password`
// (VELMORA_PROXY_PASSWORD), into options.ProxyPassword. False with the reason when the file
// cannot be read, or a password is given for a proxy that cannot take one (no proxy user,
// or SOCKS4, which has no password).
bool ReadProxyPassword(TCommandLine& options, const char* env_password, std::string& error);

// Start of both front ends: the password (ReadPassword), the proxy (ResolveProxy) and the proxy
// password (ReadProxyPassword) from the options and the environment, with both password
// variables forgotten whatever the outcome. False with the first reason.
bool TakeStartSettings(TCommandLine& options, std::string& password, std::string& error);

}  // namespace bot
