#include "bot/bot_core/proxy_url.h"

#include <gtest/gtest.h>

namespace bot {
namespace {

using S = TProxyScheme;

TEST(ProxyUrl, ReadsEverySchemeWithItsDefaults) {
  struct TCase {
    const char* text;
    TProxyUrl want;
  };
  const TCase cases[] = {
      {"socks4://127.0.0.1:1081", {S::Socks4, "127.0.0.1", 1081, ""}},
      {"socks4://proxy.lan", {S::Socks4, "proxy.lan", 1080, ""}},
      {"socks4://ident@proxy.lan", {S::Socks4, "proxy.lan", 1080, "ident"}},
      {"socks4a://localhost:9050", {S::Socks4a, "localhost", 9050, ""}},
      {"socks5://bot@127.0.0.1:1080", {S::Socks5, "127.0.0.1", 1080, "bot"}},
      {"socks5://h", {S::Socks5, "h", 1080, ""}},
      {"socks5://[::1]:1085/", {S::Socks5, "::1", 1085, ""}},
      {"socks5://u@[fe80::1]", {S::Socks5, "fe80::1", 1080, "u"}},
      {"https://proxy.example.org", {S::Https, "proxy.example.org", 8080, ""}},
      {"https://me@proxy:3128", {S::Https, "proxy", 3128, "me"}},
      {"http://proxy.lan", {S::Http, "proxy.lan", 8080, ""}},
      {"http://bot@127.0.0.1:8888/", {S::Http, "127.0.0.1", 8888, "bot"}},
      {"socks5://a@b@host:65535", {S::Socks5, "host", 65535, "a@b"}},
      {"socks5://Вася@127.0.0.1", {S::Socks5, "127.0.0.1", 1080, "Вася"}},
  };
  for (const TCase& c : cases) {
    TProxyUrl url;
    std::string error;
    ASSERT_TRUE(ParseProxyUrl(c.text, url, error)) << c.text << ": " << error;
    EXPECT_EQ(url, c.want) << c.text;
  }
}

TEST(ProxyUrl, RefusesBadUrlsWithoutEchoingThem) {
  const std::string long_user(256, 'u');
  struct TCase {
    std::string text;
    const char* says;
  };
  const TCase cases[] = {
      {"ftp://host:21", "unknown scheme"},
      {"SOCKS5://host", "unknown scheme"},
      {"host:1080", "SCHEME://"},
      {"http://bot:s3cr3t@proxy:3128", "password in the URL is refused"},
      {"socks5://", "no host"},
      {"socks5://:1080", "no host"},
      {"socks5://bot@", "no host"},
      {"socks5://[]:1080", "no host"},
      {"socks5://host:0", "1..65535"},
      {"socks5://host:65536", "1..65535"},
      {"socks5://host:", "1..65535"},
      {"socks5://host:12a", "1..65535"},
      {"socks5://host:999999", "1..65535"},
      {"socks5://" + long_user + "@host", "255 bytes"},
      {"socks5://@host", "empty user"},
      {"socks5://bot:s3cr3t@host", "password in the URL is refused"},
      {"https://bot:s3cr3t@host:3128", "password in the URL is refused"},
      {"socks5://::1", "needs brackets"},
      {"socks5://[::1", "closing ]"},
      {"socks5://[::1]x", "only :PORT"},
      {"socks5://[zz::1]", "malformed"},
      {"socks5://host/path", "no path"},
      {"socks5://ho st", "host name"},
      {"socks5://bo\tt@host", "control character"},
      {"socks5://Вас\nя@host", "control character"},
      {"socks5://bot\x7f@host", "control character"},
  };
  for (const TCase& c : cases) {
    TProxyUrl url{S::Https, "kept", 1, "kept"};
    const TProxyUrl before = url;
    std::string error;
    EXPECT_FALSE(ParseProxyUrl(c.text, url, error)) << c.text;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " -> " << error;
    EXPECT_EQ(error.find("s3cr3t"), std::string::npos) << error;
    EXPECT_EQ(url, before) << c.text;
  }
  // A user of exactly 255 bytes is the most SOCKS5 can carry, and is fine.
  TProxyUrl url;
  std::string error;
  EXPECT_TRUE(ParseProxyUrl("socks5://" + std::string(255, 'u') + "@host", url, error)) << error;
}

TEST(ProxyUrl, RouteLineNamesSchemeHostAndUserOnly) {
  EXPECT_EQ(ProxyRouteText({S::Socks5, "127.0.0.1", 1080, "bot"}),
            "Через SOCKS5 127.0.0.1:1080 (пользователь bot)");
  EXPECT_EQ(ProxyRouteText({S::Socks4a, "::1", 9050, ""}), "Через SOCKS4a [::1]:9050");
  EXPECT_EQ(ProxyRouteText({S::Https, "p", 8080, ""}), "Через HTTPS CONNECT p:8080");
  EXPECT_EQ(ProxyRouteText({S::Http, "p", 3128, "bot"}, "127.0.0.1:8081"),
            "Через HTTP-шлюз 127.0.0.1:8081 (HTTP-прокси p:3128, пользователь bot)");
}

}  // namespace
}  // namespace bot
