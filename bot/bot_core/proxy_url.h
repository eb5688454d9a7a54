// The --proxy URL: which proxy the bot goes through, as SCHEME://[USER@]HOST[:PORT]. Parsing
// is a pure function; no error text repeats the URL, since a mistyped one may hold a password.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bot {

// Http: the HTTP gateway mode, through an HTTP proxy that takes absolute URLs.
enum class TProxyScheme { Socks4, Socks4a, Socks5, Https, Http };

struct TProxyUrl {
  TProxyScheme Scheme = TProxyScheme::Socks5;
  std::string Host;  // an IPv6 address without its brackets
  uint16_t Port = 0;
  std::string User;  // empty: no user name (SOCKS4: the user id)

  bool operator==(const TProxyUrl&) const = default;
};

inline constexpr const char* kProxyVariable = "VELMORA_PROXY";
inline constexpr const char* kProxyPasswordVariable = "VELMORA_PROXY_PASSWORD";
inline constexpr size_t kMaxProxyUser = 255;

// False with the reason (UTF-8) when `text` is no proxy URL the bot can use.
bool ParseProxyUrl(std::string_view text, TProxyUrl& url, std::string& error);

// A port number as decimal text, 1..65535; false for anything else.
bool ParsePortText(std::string_view text, uint16_t& port);

// How the log names the way the bot goes, e.g. "Через SOCKS5 127.0.0.1:1080 (пользователь bot)";
// for the gateway mode also the gateway (`gateway`, as "host" or "host:port").
std::string ProxyRouteText(const TProxyUrl& url, const std::string& gateway = {});

// The scheme's name as the log shows it.
std::string_view ProxySchemeName(TProxyScheme scheme);

}  // namespace bot
