/*
 * Turns the program's arguments into a TCommandLine, fills in what they left open from the
 * environment and a credentials folder, and checks that the options fit together. Parsing is one
 * pass that stops at the first error and also notes each given setting by its name. The password,
 * the proxy and the proxy password are read afterwards in that order, because the last is checked
 * against the proxy finally chosen. Functions that can fail return false and put a text for the
 * operator in their error argument. One table of room load options serves both to recognise their
 * names and to check their ranges.
 */
#include "bot/bot_core/command_line.h"

#include <arpa/inet.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/files.h"

namespace bot {
namespace {

// "--name=value" splits into its name and value; "--name" alone has no value.
struct TOption {
  std::string Name;
  // Empty and missing differ: "--uin=" holds an empty string, while "--uin" holds nullopt and
  // makes the parser take the next argument.
  std::optional<std::string> Value;
};

TOption SplitOption(const std::string& arg) {
  // The first '=' splits, so a value may contain more of them: "--config=a=b" gives the value
  // "a=b".
  const size_t eq = arg.find('=');
  if (eq == std::string::npos) return {arg, std::nullopt};
  return {arg.substr(0, eq), arg.substr(eq + 1)};
}

// HOST, HOST:PORT, [IPv6] or [IPv6]:PORT.
bool ParseHostPort(const std::string& text, std::optional<std::string>& host_out,
                   std::optional<uint16_t>& port_out) {
  std::string host;
  std::string_view rest;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) return false;
    // For "[::1]:1080" the bracket closes at 4, so the host is the 3 characters "::1" and rest is
    // ":1080".
    host = text.substr(1, close - 1);
    rest = std::string_view(text).substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
  } else {
    const size_t colon = text.find(':');
    // The first and last colon agree when there is exactly one, and also when there is none, as
    // both searches then give npos.
    if (colon != text.rfind(':')) return false;  // a bare IPv6 address needs brackets
    host = text.substr(0, colon);
    // rest keeps its colon, so an empty rest means that no port was given, in both branches.
    if (colon != std::string::npos) rest = std::string_view(text).substr(colon);
  }
  if (host.empty()) return false;
  uint16_t port = 0;
  if (!rest.empty() && !ParsePortText(rest.substr(1), port)) return false;
  // The outputs are written only after every check has passed, so a refused text changes neither.
  // Without a port, port_out is left alone.
  host_out = host;
  if (!rest.empty()) port_out = port;
  return true;
}

// A decimal number of at most `max`.
bool ParseCount(const std::string& text, uint32_t max, uint32_t& out) {
  // Nine digits reach 999999999 at most, which fits 32 bits, so the sum below cannot overflow.
  // Leading zeros count towards the nine.
  if (text.empty() || text.size() > 9) return false;
  uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  if (n > max) return false;
  // Written only on success, so a refused text leaves the caller's default in place.
  out = n;
  return true;
}

// Four decimal numbers 0..255 separated by dots, nothing else.
bool IsDottedIPv4(const std::string& text) {
  int parts = 0;
  size_t i = 0;
  // The loop is also entered at the very end of the text, so that "" and "1.2.3." meet the check
  // for a part without digits and fail there.
  while (i <= text.size()) {
    size_t digits = 0;
    int value = 0;
    // Reads up to four digits, one more than allowed, so that "0001" is caught by its length while
    // value stays small enough not to overflow.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      value = value * 10 + (text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    ++parts;
    if (i == text.size()) return parts == 4;
    // After four parts even a dot is refused, so "1.2.3.4.5" fails here.
    if (text[i] != '.' || parts == 4) return false;
    ++i;
  }
  return false;
}

}  // namespace

const std::vector<TRoomLoadOption>& RoomLoadOptions() {
  // Each row gives a name, the least and greatest value as typed, the factor to the stored unit,
  // and the target. Exactly one of the two member pointers is set: the first for a field of the
  // settings, the second for one in their Flood part. The table is built on the first call and
  // lives until the program ends, so the returned reference stays valid.
  static const std::vector<TRoomLoadOption> options = {
      {"--room-burst", 1, 1000, 1, nullptr, &TFloodLimits::RoomBurst},
      {"--room-interval-ms", 1, 3600000, 1, nullptr, &TFloodLimits::RoomIntervalMs},
      {"--answer-burst", 1, 1000, 1, nullptr, &TFloodLimits::AnswerBurst},
      {"--answer-interval-ms", 1, 3600000, 1, nullptr, &TFloodLimits::AnswerIntervalMs},
      {"--greeting-interval-s", 0, 604800, 1000, nullptr, &TFloodLimits::GreetingIntervalMs},
      {"--batch-bytes", 64, 8000, 1, &TRoomLoadSettings::BatchBytes, nullptr},
      {"--outbox-lines", 10, 1000000, 1, &TRoomLoadSettings::OutboxLines, nullptr},
  };
  return options;
}

bool SetRoomLoadOption(TRoomLoadSettings& settings, const std::string& name,
                       const std::string& value, std::string& error) {
  for (const TRoomLoadOption& option : RoomLoadOptions()) {
    if (name != option.Name) continue;
    uint64_t n = 0;
    // Ten digits stay far below the 64-bit limit, so n cannot wrap round into the permitted range.
    bool ok = !value.empty() && value.size() <= 10;
    for (char c : value) {
      ok = ok && c >= '0' && c <= '9';
      if (ok) n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    // The range applies to the number as typed, before scaling, so the message names the units the
    // operator used.
    if (!ok || n < option.Min || n > option.Max) {
      error = name + " wants a number from " + std::to_string(option.Min) + " to " +
              std::to_string(option.Max);
      return false;
    }
    // "600" for --greeting-interval-s is stored as 600000 ms. The greatest value permitted there,
    // 604800, gives 604800000, which still fits 32 bits.
    const auto scaled = static_cast<uint32_t>(n * option.Scale);
    if (option.Field) {
      settings.*option.Field = scaled;
    } else {
      settings.Flood.*option.FloodField = scaled;
    }
    return true;
  }
  // ParseCommandLine asks IsRoomLoadOption first, so only other callers can get here.
  error = "unknown option " + name;
  return false;
}

namespace {
// Searches the same table that SetRoomLoadOption uses, so a new row is accepted by the parser
// without a change there; only the usage text has to be extended by hand.
bool IsRoomLoadOption(const std::string& name) {
  for (const TRoomLoadOption& option : RoomLoadOptions()) {
    if (name == option.Name) return true;
  }
  return false;
}
}  // namespace

TCommandLineResult ParseCommandLine(const std::vector<std::string>& args) {
  TCommandLineResult result;
  TCommandLine& o = result.Options;
  // Marks the result as failed and returns a copy of it, so "return fail(...)" ends the parse at
  // the first error. Options then still holds whatever was set before it.
  auto fail = [&](std::string why) {
    result.Ok = false;
    result.Error = std::move(why);
    return result;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    TOption opt = SplitOption(args[i]);
    const std::string& name = opt.Name;
    if (name == "--headless" || name == "--help" || name == "-h" || name == "--version" ||
        name == "--reconnect-always" || name == "--no-reconnect" || name == "--print-config" ||
        name == "--console-open-metrics" || name == "--direct") {
      // A switch is turned on by its presence alone; even "--headless=true" is refused.
      if (opt.Value) return fail("option " + name + " takes no value");
      // Switches that only ask for a text are no settings.
      if (name != "--help" && name != "-h" && name != "--version" && name != "--print-config") {
        // substr(2) drops the dashes, so "--direct" is noted as "direct"; nullopt marks it as a
        // switch.
        o.Given.push_back({name.substr(2), std::nullopt});
      }
      if (name == "--headless") {
        o.Headless = true;
      } else if (name == "--direct") {
        o.Direct = true;
      } else if (name == "--version") {
        o.Version = true;
      } else if (name == "--reconnect-always") {
        o.ReconnectAlways = true;
      } else if (name == "--no-reconnect") {
        o.NoReconnect = true;
      } else if (name == "--print-config") {
        o.PrintConfig = true;
      } else if (name == "--console-open-metrics") {
        o.ConsoleOpenMetrics = true;
      } else {
        // Only --help and -h are left here.
        o.Help = true;
      }
      continue;
    }
    // Tested before the list of known options, so "--password x" and "--password=x" both get this
    // explanation instead of "unknown option". The message does not repeat the value.
    if (name == "--password" || name == "-p") {
      return fail(
          "the password is never taken from the command line; use the environment "
          "variable " +
          std::string(kPasswordVariable) + " or --password-file FILE");
    }
    // The name is empty for an empty argument and for one such as "=x".
    if (name.empty() || name[0] != '-') return fail("unexpected argument; options start with --");
    // This list and the chain of branches below must be kept in step: the chain's last branch
    // takes whatever is left as --password-file, so a name added only here would be stored as the
    // password file.
    if (name != "--server" && name != "--gateway" && name != "--uin" && name != "--workdir" &&
        name != "--password-file" && name != "--log-file" && name != "--proxy" &&
        name != "--proxy-password-file" && name != "--config" && name != "--console" &&
        name != "--console-token-file" && name != "--log-keep-days" &&
        name != "--broadcast-interval" && !IsRoomLoadOption(name) &&
        name != "--direct-bind") {
      return fail("unknown option " + name);
    }
    if (!opt.Value) {
      if (i + 1 >= args.size()) return fail("option " + name + " needs a value");
      // The next argument is taken whatever it looks like, so "--log-file --headless" names a file
      // "--headless". Moving i on keeps it from being parsed again as an option.
      opt.Value = args[++i];
    }
    const std::string& value = *opt.Value;
    // Noted before the value is checked, which does no harm to a successful parse because a bad
    // value ends it. --config is left out, as it names the source of settings and is not one
    // itself.
    if (name != "--config") o.Given.push_back({name.substr(2), value});
    if (name == "--config") {
      if (value.empty()) return fail("--config needs a file");
      o.ConfigFile = value;
    } else if (IsRoomLoadOption(name)) {
      std::string why;
      if (!SetRoomLoadOption(o.RoomLoad, name, value, why)) return fail(why);
    } else if (name == "--server") {
      if (!ParseHostPort(value, o.ServerHost, o.ServerPort)) {
        return fail("--server wants HOST or HOST:PORT (port 1..65535)");
      }
    } else if (name == "--gateway") {
      if (!ParseHostPort(value, o.GatewayHost, o.GatewayPort)) {
        return fail("--gateway wants HOST or HOST:PORT (port 1..65535)");
      }
    } else if (name == "--console") {
      // A local port shows whether one was typed: unlike --server and --gateway, the console has
      // to have it.
      std::optional<uint16_t> port;
      if (!ParseHostPort(value, o.ConsoleHost, port) || !port) {
        o.ConsoleHost.reset();
        return fail("--console wants ADDR:PORT (port 1..65535), for example 127.0.0.1:8080");
      }
      o.ConsolePort = *port;
    } else if (name == "--console-token-file") {
      if (value.empty()) return fail("--console-token-file needs a file");
      o.ConsoleTokenFile = value;
    } else if (name == "--uin") {
      // Kept as typed; no range is checked during parsing.
      o.Uin = value;
    } else if (name == "--workdir") {
      if (value.empty()) return fail("--workdir needs a folder");
      o.WorkDir = value;
    } else if (name == "--proxy") {
      TProxyUrl url;
      std::string why;
      if (!ParseProxyUrl(value, url, why)) return fail(why);
      o.Proxy = url;
    } else if (name == "--proxy-password-file") {
      if (value.empty()) return fail("--proxy-password-file needs a file");
      o.ProxyPasswordFile = value;
    } else if (name == "--log-keep-days") {
      if (!ParseCount(value, 36500, o.LogKeepDays)) {
        return fail("--log-keep-days wants a number of days, 0..36500");
      }
    } else if (name == "--broadcast-interval") {
      uint32_t minutes = 0;
      // ParseCount accepts 0, which --log-keep-days permits, so a zero interval has to be refused
      // separately here.
      if (!ParseCount(value, 100000, minutes) || minutes == 0) {
        return fail("--broadcast-interval wants minutes, 1..100000");
      }
      o.BroadcastMinutes = minutes;
    } else if (name == "--direct-bind") {
      if (!IsDottedIPv4(value)) return fail("--direct-bind wants a dotted IPv4 address (a.b.c.d)");
      o.DirectBind = value;
    } else if (name == "--log-file") {
      if (value.empty()) return fail("--log-file needs a file");
      o.LogFile = value;
    } else {
      if (value.empty()) return fail("--password-file needs a file");
      o.PasswordFile = value;
    }
  }
  // The window's check box may still turn direct connections on; headless only the option.
  if (o.Headless && o.DirectBind && !o.Direct) return fail("--direct-bind needs --direct");
  // Options may come in either order, so combinations are checked only after the loop has seen
  // them all.
  if (o.ReconnectAlways && o.NoReconnect) {
    return fail("--reconnect-always and --no-reconnect exclude each other");
  }
  result.Ok = true;
  return result;
}

// The names of the environment variables are spliced in from the constants, but option names,
// defaults and exit statuses are plain text here, so a change to one of them in the code needs the
// same change in this text.
std::string UsageText(const std::string& program) {
  return "Usage: " + program +
         " [--headless] [--config FILE] [--print-config] [--server HOST[:PORT]]\n"
         "       [--uin N] [--workdir DIR]\n"
         "       [--password-file FILE] [--log-file FILE] [--log-keep-days N]\n"
         "       [--broadcast-interval MINUTES] [--reconnect-always | --no-reconnect]\n"
         "       [--proxy URL] [--proxy-password-file FILE] [--gateway HOST[:PORT]]\n"
         "       [--console ADDR:PORT [--console-token-file FILE] [--console-open-metrics]]\n"
         "       [--room-burst N] [--room-interval-ms N] [--answer-burst N] ...\n"
         "       [--direct [--direct-bind ADDR]]\n"
         "\n"
         "Runs the Velmora chat bot. velmora-bot runs headless only; velmora-bot-window\n"
         "without options opens the window, where the operator enters the UIN and password.\n"
         "\n"
         "  --headless            run without a window: connect at once with --uin and the\n"
         "                        password, print the log on standard output, log in again\n"
         "                        after a lost session, and on SIGINT or SIGTERM log off,\n"
         "                        save the log and the lists, exit; SIGHUP re-reads the\n"
         "                        texts and the admin and ban lists\n"
         "  --config FILE         read the settings from FILE (TOML: every option below by its\n"
         "                        name without the dashes, server = \"host:5190\",\n"
         "                        headless = true); options on the command line win\n"
         "  --print-config        print the settings in force as such a file and exit\n"
         "  --server HOST[:PORT]  the OSCAR login server (default login.icq.com:5190)\n"
         "  --uin N               the bot's UIN (10000..1000000000)\n"
         "  --workdir DIR         the folder holding text/ and logs/ (default: the current one;\n"
         "                        created with its parents when missing)\n"
         "  --password-file FILE  read the password from the first line of FILE\n"
         "  --log-file FILE       headless: also append every log line to FILE (opened again\n"
         "                        on SIGHUP, for logrotate)\n"
         "  --log-keep-days N     remove the day folders of logs/ older than N days, at start\n"
         "                        and at midnight (default 30; 0 keeps them all)\n"
         "  --broadcast-interval MINUTES  headless: send the broadcast text (text/rek.txt)\n"
         "                        to every member this often\n"
         "  --reconnect-always    log in again even after a login elsewhere\n"
         "  --no-reconnect        do not log in again after a lost session (headless: exit\n"
         "                        with status 5)\n"
         "  --proxy URL           connect through a proxy (default: the environment variable\n"
         "                        " +
         std::string(kProxyVariable) +
         ", else directly):\n"
         "                          socks4://127.0.0.1:1080     SOCKS4; a USER@ is sent as the\n"
         "                                                      SOCKS4 user id\n"
         "                          socks4a://127.0.0.1:9050    SOCKS4a, the proxy resolves names\n"
         "                          socks5://bot@127.0.0.1:1080 SOCKS5, the user optional\n"
         "                          https://proxy.lan:3128      an HTTP proxy's CONNECT\n"
         "                          http://proxy.lan:3128       the ICQ HTTP gateway through an\n"
         "                                                      HTTP proxy (see --gateway)\n"
         "                        The port defaults to 1080 (SOCKS) or 8080 (https, http); an\n"
         "                        IPv6 address goes in brackets: socks5://[::1]:1080.\n"
         "  --proxy-password-file FILE  the proxy password from the first line of FILE\n"
         "                        (else " +
         std::string(kProxyPasswordVariable) +
         "); never in the URL\n"
         "  --gateway HOST[:PORT] the HTTP gateway for the http:// proxy mode (default\n"
         "                        http.proxy.icq.com:80); the proxy is asked for it. A gateway\n"
         "                        used without a proxy in front is named twice:\n"
         "                        --proxy http://127.0.0.1:8081 --gateway 127.0.0.1:8081\n"
         "  --console ADDR:PORT   serve the operator's console (the room, lists, texts, log,\n"
         "                        /metrics and /healthz) on ADDR:PORT, e.g. 127.0.0.1:8080;\n"
         "                        an address other than loopback needs --console-token-file\n"
         "  --console-token-file FILE  the console's login key, the first line of FILE (at\n"
         "                        least 16 characters); without it a new key is written to\n"
         "                        console-token in the working folder\n"
         "  --console-open-metrics  /metrics and /healthz answer without a login (loopback\n"
         "                        only); else they want the key as a Bearer token\n"
         "  --direct              let members connect to the bot directly (off by default):\n"
         "                        it listens on the first free port of 3000..50000 and\n"
         "                        announces the address and port with its status; the log\n"
         "                        names both\n"
         "  --direct-bind ADDR    the IPv4 address to listen on with --direct (default: the\n"
         "                        local address of the connection to the server, not every\n"
         "                        interface)\n"
         "\n"
         "The room under load (see the README):\n"
         "  --room-burst N        room lines a sender may send at once (default 5)\n"
         "  --room-interval-ms N  then one room line per N ms (default 2000)\n"
         "  --answer-burst N      messages answered to the sender alone at once (default 10)\n"
         "  --answer-interval-ms N  then one per N ms (default 1000)\n"
         "  --greeting-interval-s N  greet the same stranger at most once per N s (default 600)\n"
         "  --batch-bytes N       text bytes one batched message carries at most (default 450;\n"
         "                        the server's own limit can make it smaller)\n"
         "  --outbox-lines N      lines and answers waiting to be sent at most (default 20000)\n"
         "\n"
         "  --version             print the version\n"
         "  --help                print this text\n"
         "\n"
         "The password is read from --password-file or the environment variable " +
         std::string(kPasswordVariable) +
         ",\n"
         "never from the command line, and is never logged; so is the proxy password. Both\n"
         "variables are removed from the environment once read.\n"
         "\n"
         "Exit status:\n"
         "  0  stopped by SIGINT or SIGTERM (or the window closed)\n"
         "  1  the working files cannot be made, read or written\n"
         "  2  bad options, a missing or refused UIN or password\n"
         "  3  the server refused the login (bad password, unknown UIN, closed account)\n"
         "  4  signed on elsewhere with the same UIN (without --reconnect-always)\n"
         "  5  the session was lost and --no-reconnect was given\n"
         "\n"
         "For tests only, " +
         std::string(kTestTimingsVariable) +
         "=name=ms,... shortens the waits (watchdog,\n"
         "backoff, cap, stable, keepalive, summary, broadcast).\n";
}

// The line break is included, so the text can be printed as it is.
std::string VersionText(const std::string& program) {
  return program + " " + ProgramVersion() + "\n";
}

const char* ProgramVersion() {
  return VELMORA_VERSION;
}

const char* ProjectUrl() {
  return VELMORA_PROJECT_URL;
}

// Fills the gap only when a console is wanted and no key file was named, so an explicit
// --console-token-file wins. A credential that is not there leaves the options unchanged without
// an error. To count for a console outside loopback it has to run before CheckConsoleOptions,
// which demands the key file.
void TakeConsoleCredential(TCommandLine& options, const char* credentials_dir) {
  if (!options.ConsoleHost || options.ConsoleTokenFile || !credentials_dir || !*credentials_dir) {
    return;
  }
  const std::string path = std::string(credentials_dir) + "/" + kConsoleCredential;
  if (platform::FileExistsNotDir(path)) options.ConsoleTokenFile = path;
}

bool IsLoopbackHost(const std::string& host) {
  // Names are compared as text and not resolved, so another name for this machine, or a longer
  // spelling of ::1, does not count as loopback.
  if (host == "localhost" || host == "::1") return true;
  unsigned char addr[4];
  return inet_pton(AF_INET, host.c_str(), addr) == 1 && addr[0] == 127;
}

bool CheckConsoleOptions(const TCommandLine& options, std::string& error) {
  if (!options.ConsoleHost) {
    // Console settings without a console are reported, not ignored, so that a forgotten --console
    // gets noticed.
    if (options.ConsoleTokenFile || options.ConsoleOpenMetrics) {
      error = "--console-token-file and --console-open-metrics need --console ADDR:PORT";
      return false;
    }
    return true;
  }
  // Loopback needs neither of the checks below, so both apply only to an address that other
  // machines may reach.
  if (IsLoopbackHost(*options.ConsoleHost)) return true;
  // Refused even when a key file is given, because this switch answers two pages without the key.
  if (options.ConsoleOpenMetrics) {
    error = "--console-open-metrics is for a console on loopback only";
    return false;
  }
  if (!options.ConsoleTokenFile) {
    error = "the console on an address other than loopback needs --console-token-file FILE";
    return false;
  }
  return true;
}

bool ParseTestTimings(const char* value, TTestTimings& timings, std::string& error) {
  // An unset or empty variable leaves the timings as they are and is no error.
  if (!value || !*value) return true;
  std::string_view rest(value);
  for (bool more = true; more;) {
    const size_t comma = rest.find(',');
    // more records whether a comma followed this item. After "cap=5," it therefore stays true for
    // one more round, whose empty item has no known name and is refused.
    more = comma != std::string_view::npos;
    const std::string_view item = rest.substr(0, comma);
    rest = more ? rest.substr(comma + 1) : std::string_view();
    const size_t eq = item.find('=');
    const std::string_view name = item.substr(0, eq);
    // An item without '=' gets an empty number and so fails the check below.
    const std::string_view number = eq == std::string_view::npos ? "" : item.substr(eq + 1);
    uint64_t ms = 0;
    bool ok = !number.empty() && number.size() <= 9;
    for (char c : number) {
      // Once ok is false it stays false, and ms no longer matters; with at most nine digits it
      // fits 32 bits.
      ok = ok && c >= '0' && c <= '9';
      ms = ms * 10 + static_cast<uint64_t>(c - '0');
    }
    // Points at the field to set, or is null for an unknown name. "watchdog=500,cap=2000" sets
    // WatchdogMs to 500 and CapMs to 2000.
    std::optional<uint32_t>* slot = name == "watchdog"    ? &timings.WatchdogMs
                                    : name == "backoff"   ? &timings.BackoffMs
                                    : name == "cap"       ? &timings.CapMs
                                    : name == "stable"    ? &timings.StableMs
                                    : name == "keepalive" ? &timings.KeepAliveMs
                                    : name == "summary"   ? &timings.SummaryMs
                                    : name == "broadcast" ? &timings.BroadcastMs
                                                          : nullptr;
    // Zero is refused as well. Items before the bad one have already been stored, so after a
    // failure timings may be partly changed.
    if (!slot || !ok || ms == 0) {
      error = std::string(kTestTimingsVariable) +
              " wants name=milliseconds,... (watchdog, backoff, "
              "cap, stable, keepalive, summary, broadcast)";
      return false;
    }
    *slot = static_cast<uint32_t>(ms);
  }
  return true;
}

bool PrepareWorkDir(const std::string& folder, std::string& note, std::string& error) {
  // After a return of true, a note that is not empty means that the folder was created just now.
  note.clear();
  if (folder.empty() || platform::DirectoryExists(folder)) return true;
  namespace fs = std::filesystem;
  std::error_code ec;
  // symlink_status looks at a link itself and not at its target, so a link that leads nowhere
  // counts as existing and is reported here instead of failing in the creation below.
  if (fs::exists(fs::symlink_status(folder, ec))) {
    error = "the working folder " + folder + " exists but is not a folder";
    return false;
  }
  if (!fs::create_directories(folder, ec) || !platform::DirectoryExists(folder)) {
    // create_directories can return false without a system error, and ec then has no message to
    // show; hence the fallback text.
    error = "cannot create the working folder " + folder + ": " +
            (ec ? ec.message() : std::string("not created"));
    return false;
  }
  note = "created the working folder " + folder;
  return true;
}

namespace {

// The first line of a password file, without its line break.
bool ReadFirstLine(const std::string& file, std::string& line, std::string& error) {
  std::string bytes;
  // A folder is refused even if ReadFile reports success for it.
  if (!platform::ReadFile(file, bytes) || platform::DirectoryExists(file)) {
    error = "cannot read the password file " + file;
    return false;
  }
  // Stops at CR or LF, so a file with Windows line breaks leaves no stray CR in the password.
  // Without a line break the whole content counts, spaces are kept, and an empty file gives an
  // empty line and still succeeds.
  line = bytes.substr(0, bytes.find_first_of("\r\n"));
  return true;
}

}  // namespace

// The file wins over the environment, and an unreadable file is an error, with no fall back to the
// variable. When neither is given the result is true with an empty password, so the caller has to
// test for that.
bool ReadPassword(const TCommandLine& options, const char* env_password, std::string& password,
                  std::string& error) {
  password.clear();
  if (options.PasswordFile) return ReadFirstLine(*options.PasswordFile, password, error);
  if (env_password) password = env_password;
  return true;
}

void ForgetEnvironmentVariable(const char* name) {
  char* value = ::getenv(name);
  if (value == nullptr) return;
  // The entry is "NAME=value"; its bytes stay in place after unsetenv drops the pointer.
  char* entry = value - std::strlen(name) - 1;
  ::unsetenv(name);
  // Clears name, '=' and value up to the terminator. A pointer got earlier from getenv then reads
  // as an empty string, so the value has to be copied before this call.
  std::memset(entry, 0, std::strlen(entry));
}

bool ResolveProxy(TCommandLine& options, const char* env_proxy, std::string& error) {
  // The option wins over the variable, and an empty variable counts as unset.
  if (options.Proxy || !env_proxy || !*env_proxy) return true;
  TProxyUrl url;
  if (!ParseProxyUrl(env_proxy, url, error)) {
    // Puts the variable's name in place of what stands before the first colon of the message. This
    // needs a colon in each error of ParseProxyUrl, because substr throws when find returns npos.
    error = std::string(kProxyVariable) + error.substr(error.find(':'));
    return false;
  }
  options.Proxy = url;
  return true;
}

// Expects options.Proxy to be final, so ResolveProxy has to run first. ProxyPassword is emptied at
// the start and set only after every check, so it stays empty after a failure.
bool ReadProxyPassword(TCommandLine& options, const char* env_password, std::string& error) {
  options.ProxyPassword.clear();
  std::string password;
  if (options.ProxyPasswordFile) {
    if (!ReadFirstLine(*options.ProxyPasswordFile, password, error)) return false;
  } else if (env_password) {
    password = env_password;
  }
  // An empty password counts as none, whether it comes from the file or the variable, and skips
  // the checks below.
  if (password.empty()) return true;
  if (!options.Proxy) {
    // A password left in the environment for no proxy is harmless; a file given for none is
    // a mistake worth saying.
    if (!options.ProxyPasswordFile) return true;
    error = "--proxy-password-file needs a proxy (--proxy or " + std::string(kProxyVariable) + ")";
    return false;
  }
  const TProxyScheme scheme = options.Proxy->Scheme;
  if (scheme == TProxyScheme::Socks4 || scheme == TProxyScheme::Socks4a) {
    error = "SOCKS4 has no password, only a user id; drop the proxy password";
    return false;
  }
  if (options.Proxy->User.empty()) {
    error = "a proxy password needs a user name in the proxy URL (USER@HOST)";
    return false;
  }
  // SOCKS5 sends the password's length in a single byte; the limit is applied to the HTTP schemes
  // as well.
  if (password.size() > kMaxProxyUser) {
    error = "the proxy password is longer than 255 bytes";
    return false;
  }
  options.ProxyPassword = password;
  return true;
}

// The && chain stops at the first failure, so error holds one message, and it resolves the proxy
// before the proxy password is checked against it.
bool TakeStartSettings(TCommandLine& options, std::string& password, std::string& error) {
  const bool ok = ReadPassword(options, ::getenv(kPasswordVariable), password, error) &&
                  ResolveProxy(options, ::getenv(kProxyVariable), error) &&
                  ReadProxyPassword(options, ::getenv(kProxyPasswordVariable), error);
  // Programs the bot might start never inherit a password.
  ForgetEnvironmentVariable(kPasswordVariable);
  // Both variables are wiped after a failure too, and only after the reads above have copied them
  // into strings. A second call would no longer find them; the proxy URL's own variable stays.
  ForgetEnvironmentVariable(kProxyPasswordVariable);
  return ok;
}

}  // namespace bot
