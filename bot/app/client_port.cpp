#include "bot/app/client_port.h"

#include <cstdlib>
#include <string>

#include "bot/bot_core/bot_texts.h"
#include "icq/net/gateway_packets.h"

namespace bot {

void ApplyProxy(TICQClient& client, const TProxyUrl& url, const std::string& password) {
  switch (url.Scheme) {
    case TProxyScheme::Socks4:
    case TProxyScheme::Socks4a:
      client.ProxyType = P_SOCKS4;
      break;
    case TProxyScheme::Socks5:
      client.ProxyType = P_SOCKS5;
      break;
    case TProxyScheme::Https:
      client.ProxyType = P_HTTPS;
      break;
    case TProxyScheme::Http:
      client.ProxyType = P_HTTP;
      break;
  }
  client.ProxyHost = url.Host;
  client.ProxyPort = url.Port;
  client.ProxyUserID = url.User;
  client.ProxyPass = password;
  client.ProxyAuth = !url.User.empty();
  // SOCKS4a is SOCKS4 with the name resolved by the proxy, and the gateway's requests name
  // their host in the URL for the proxy to resolve; the others resolve locally, as a direct
  // connection does.
  client.ProxyResolve = url.Scheme == TProxyScheme::Socks4a || url.Scheme == TProxyScheme::Http;
}

void ApplyStoredSettings(TICQClient& client, const TCommandLine& options) {
  client.ProxyPort = 0;
  client.SecureLogin = false;
  client.UIN = 0;
  client.ICQServer = "login.icq.com";
  client.ICQServerViaHTTP = "http.proxy.icq.com";
  client.ICQPortViaHTTP = 80;
  client.ICQGatewayHost = "http.proxy.icq.com";
  client.ICQPort = 5190;
  TICQClient::SetPortRangeFirst(3000);
  TICQClient::SetPortRangeLast(50000);
  client.ConvertToPlaintext = true;
  client.TypingNotifications = false;
  client.Avatars = false;
  client.ConnectionTimeout = 0;
  // Nothing listens unless the operator asks; then on the address named, or on the one the
  // server is reached from, and the status tells peers where.
  client.DisableDirectConnections = !options.Direct;
  client.DirectBindAddress = options.DirectBind.value_or("");
  client.DirectBindLocal = true;
  client.AnnounceDirectConnections = true;
  if (options.ServerHost) client.ICQServer = *options.ServerHost;
  if (options.ServerPort) client.ICQPort = *options.ServerPort;
  if (options.GatewayHost) client.ICQServerViaHTTP = *options.GatewayHost;
  if (options.GatewayPort) client.ICQPortViaHTTP = *options.GatewayPort;
  if (options.GatewayHost) {
    client.ICQGatewayHost =
        GatewayAuthority(client.ICQServerViaHTTP, static_cast<uint16_t>(client.ICQPortViaHTTP));
  }
  if (options.Proxy) ApplyProxy(client, *options.Proxy, options.ProxyPassword);
  const char* pacing = std::getenv("VELMORA_TEST_RATE_PACING");
  if (pacing != nullptr && std::string(pacing) == "off") client.RatePacing = false;
}

}  // namespace bot
