#include "bot/app/client_port.h"

#include <cstdlib>
#include <string>

#include "bot/bot_core/bot_texts.h"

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
  const char* pacing = std::getenv("VELMORA_TEST_RATE_PACING");
  if (pacing != nullptr && std::string(pacing) == "off") client.RatePacing = false;
}

void LogPacing(TICQClient& client, TBotLog& log) {
  client.OnPacing = [&log](void*, bool holding) {
    log.Append(holding ? texts::kLogPacingHolds : texts::kLogPacingDone);
  };
}

TChatRoom::SendFn SendThrough(TICQClient& client) {
  return [&client](uint32_t uin, const std::string& text) { client.SendMessage(uin, text); };
}

}  // namespace bot
