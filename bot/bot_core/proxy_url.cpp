/*
 * Splits a proxy URL into scheme, user, host and port, and words the finished route for display.
 * ParseProxyUrl cuts the text from left to right, each step leaving the remainder to the next, and
 * gives the port to ParsePortText. ProxyRouteText goes the other way and puts back the brackets
 * that parsing took off an IPv6 host.
 */
#include "bot/bot_core/proxy_url.h"

namespace bot {
namespace {

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

bool IsIpv6Char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
         c == '.';
}

}  // namespace

bool ParsePortText(std::string_view text, uint16_t& port) {
  // Five digits reach at most 99999, so the sum cannot overflow before the range check. port is
  // written only on success.
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

std::string_view ProxySchemeName(TProxyScheme scheme) {
  switch (scheme) {
    case TProxyScheme::Socks4:
      return "SOCKS4";
    case TProxyScheme::Socks4a:
      return "SOCKS4a";
    case TProxyScheme::Socks5:
      return "SOCKS5";
    case TProxyScheme::Https:
      return "HTTPS CONNECT";
    case TProxyScheme::Http:
      return "HTTP";
  }
  return "";
}

bool ParseProxyUrl(std::string_view text, TProxyUrl& url, std::string& error) {
  auto fail = [&error](std::string why) {
    error = "--proxy: " + std::move(why);
    return false;
  };
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos) {
    return fail("wants SCHEME://[USER@]HOST[:PORT] (socks4, socks4a, socks5, https, http)");
  }
  const std::string_view scheme = text.substr(0, sep);
  // Filled step by step and moved to url only at the end, so a refused text leaves the caller's
  // url as it was.
  TProxyUrl parsed;
  if (scheme == "socks4") {
    parsed.Scheme = TProxyScheme::Socks4;
  } else if (scheme == "socks4a") {
    parsed.Scheme = TProxyScheme::Socks4a;
  } else if (scheme == "socks5") {
    parsed.Scheme = TProxyScheme::Socks5;
  } else if (scheme == "https") {
    parsed.Scheme = TProxyScheme::Https;
  } else if (scheme == "http") {
    parsed.Scheme = TProxyScheme::Http;
  } else {
    return fail("unknown scheme; use socks4, socks4a, socks5, https or http");
  }
  std::string_view rest = text.substr(sep + 3);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.find_first_of("/?#") != std::string_view::npos) {
    return fail("the URL takes no path, only [USER@]HOST[:PORT]");
  }

  // The last @ ends the user name, so in a@b@host the user is a@b. The name is taken as written,
  // with no percent decoding.
  const size_t at = rest.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view user = rest.substr(0, at);
    if (user.find(':') != std::string_view::npos) {
      return fail(
          "a password in the URL is refused, since the command line and the environment "
          "are visible to other programs; give it with " +
          std::string(kProxyPasswordVariable) + " or --proxy-password-file FILE");
    }
    if (user.empty()) return fail("an empty user name before @");
    if (user.size() > kMaxProxyUser) return fail("the user name is longer than 255 bytes");
    for (char c : user) {
      // The cast keeps UTF-8 bytes of 0x80 and above from counting as negative and so as control
      // characters.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        return fail("the user name holds a control character");
      }
    }
    parsed.User = std::string(user);
    rest = rest.substr(at + 1);
  }

  std::string_view port_text;
  bool has_port = false;
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return fail("an IPv6 address lacks its closing ]");
    // For [::1]:1080 the ] is at index 4, so the host is the 3 characters ::1, stored without
    // brackets, and :1080 remains for the port.
    const std::string_view host = rest.substr(1, close - 1);
    if (host.empty()) return fail("no host");
    for (char c : host) {
      if (!IsIpv6Char(c)) return fail("the IPv6 address in brackets is malformed");
    }
    parsed.Host = std::string(host);
    rest = rest.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return fail("after the ] of an IPv6 address only :PORT may follow");
      has_port = true;
      port_text = rest.substr(1);
    }
  } else {
    const size_t colon = rest.find(':');
    // Without a colon both searches give npos and with one they give the same index, so they
    // differ only for two or more, as in ::1.
    if (colon != rest.rfind(':')) return fail("an IPv6 address needs brackets: [ADDRESS]:PORT");
    const std::string_view host = rest.substr(0, colon);
    if (host.empty()) return fail("no host");
    for (char c : host) {
      if (!IsHostChar(c)) return fail("the host name holds a character a host name cannot");
    }
    parsed.Host = std::string(host);
    if (colon != std::string_view::npos) {
      has_port = true;
      port_text = rest.substr(colon + 1);
    }
  }
  // has_port separates host: from host: the first has an empty port text and is refused, the
  // second takes the default for its scheme.
  if (has_port) {
    if (!ParsePortText(port_text, parsed.Port)) return fail("the port must be 1..65535");
  } else {
    const bool http = parsed.Scheme == TProxyScheme::Https || parsed.Scheme == TProxyScheme::Http;
    parsed.Port = http ? 8080 : 1080;
  }
  url = std::move(parsed);
  return true;
}

std::string ProxyRouteText(const TProxyUrl& url, const std::string& gateway) {
  // A stored host holds a colon only if it came in brackets, so ::1 with SOCKS5 and port 1080
  // reads "Через SOCKS5 [::1]:1080".
  const bool v6 = url.Host.find(':') != std::string::npos;
  const std::string proxy = (v6 ? "[" + url.Host + "]" : url.Host) + ":" + std::to_string(url.Port);
  // Only this scheme names the gateway, with the proxy and its user in parentheses after it; for
  // the others gateway is ignored.
  if (url.Scheme == TProxyScheme::Http) {
    std::string line = "Через HTTP-шлюз " + gateway + " (HTTP-прокси " + proxy;
    if (!url.User.empty()) line += ", пользователь " + url.User;
    return line + ")";
  }
  std::string line = "Через " + std::string(ProxySchemeName(url.Scheme)) + " " + proxy;
  if (!url.User.empty()) line += " (пользователь " + url.User + ")";
  return line;
}

}  // namespace bot
