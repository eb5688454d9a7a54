#include "bot/app/client_port.h"

namespace bot {

void ApplyStoredSettings(TICQClient& client, const TCommandLine& options) {
  client.ProxyPort = 0;
  client.SecureLogin = false;
  client.UIN = 0;
  client.ICQServer = "login.icq.com";
  client.ICQServerViaHTTP = "http.proxy.icq.com";
  client.ICQPortViaHTTP = 80;
  client.ICQPort = 5190;
  TICQClient::SetPortRangeFirst(3000);
  TICQClient::SetPortRangeLast(50000);
  client.ConvertToPlaintext = true;
  client.TypingNotifications = false;
  client.Avatars = false;
  client.ConnectionTimeout = 0;
  if (options.ServerHost) client.ICQServer = *options.ServerHost;
  if (options.ServerPort) client.ICQPort = *options.ServerPort;
}

TChatRoom::SendFn SendThrough(TICQClient& client) {
  return [&client](uint32_t uin, const std::string& text) { client.SendMessage(uin, text); };
}

}  // namespace bot
