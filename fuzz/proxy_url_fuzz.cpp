// Feeds arbitrary text to the proxy URL parser: it never reads outside its input, an accepted
// URL has a host, a port and a user that fits, and writing it out again reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bot/bot_core/proxy_url.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string SchemeText(bot::TProxyScheme scheme) {
  switch (scheme) {
    case bot::TProxyScheme::Socks4:
      return "socks4";
    case bot::TProxyScheme::Socks4a:
      return "socks4a";
    case bot::TProxyScheme::Socks5:
      return "socks5";
    case bot::TProxyScheme::Https:
      return "https";
    case bot::TProxyScheme::Http:
      return "http";
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  bot::TProxyUrl url;
  std::string error;
  if (!bot::ParseProxyUrl(in, url, error)) {
    Check(!error.empty());
    return 0;
  }
  Check(!url.Host.empty() && url.Port != 0);
  Check(url.User.size() <= bot::kMaxProxyUser && url.User.find(':') == std::string::npos);
  const bool v6 = url.Host.find(':') != std::string::npos;
  const std::string again = SchemeText(url.Scheme) + "://" +
                            (url.User.empty() ? "" : url.User + "@") +
                            (v6 ? "[" + url.Host + "]" : url.Host) + ":" + std::to_string(url.Port);
  bot::TProxyUrl back;
  Check(bot::ParseProxyUrl(again, back, error) && back == url);
  Check(!bot::ProxyRouteText(url).empty());
  return 0;
}
