// The bot's face of the client (TBotClient) forwarded to a real TICQClient, and the settings
// the bot stores for its client. Main-thread use only, like the client.
#pragma once

#include "bot/bot_core/bot_client.h"
#include "bot/bot_core/bot_log.h"
#include "bot/bot_core/command_line.h"
#include "bot/engine/chat_room.h"
#include "icq/icq_client.h"

namespace bot {

class TICQClientPort : public TBotClient {
 public:
  // `client` must outlive the port.
  explicit TICQClientPort(TICQClient& client) : client_(client) {}

  void SetUIN(uint32_t uin) override { client_.UIN = uin; }
  void SetPassword(const std::string& password) override { client_.Password = password; }
  void SetConvertToPlaintext(bool value) override { client_.ConvertToPlaintext = value; }
  void Login(uint32_t status, bool extra) override { client_.Login(status, extra); }
  void LogOff() override { client_.LogOff(); }
  bool LoggedIn() const override { return client_.LoggedIn(); }
  void SetStatus(uint32_t status) override { client_.SetStatus(status); }
  void SetXStatusMood(uint8_t index) override { client_.SetXStatusMood(index); }
  void SetXStatusText(uint8_t mood, const std::string& text) override {
    client_.SetXStatusText(mood, text);
  }
  void SetClientIdentity(uint32_t value) override { client_.SetClientIdentity(value); }
  void SendAuthResponse(uint32_t uin, bool granted, const std::string& reason) override {
    client_.SendAuthResponse(uin, granted, reason);
  }
  bool AddContact(uint32_t uin) override { return client_.AddContact(uin); }

 private:
  TICQClient& client_;
};

// The settings stored with the bot's window, then the server given on the command line.
// The UIN and password are set by the connect step.
// VELMORA_TEST_RATE_PACING=off in the environment switches the client's pacing off, for the
// tests that show what the server does to an unpaced bot.
// With --proxy or VELMORA_PROXY, the proxy settings follow from the URL and its password.
void ApplyStoredSettings(TICQClient& client, const TCommandLine& options);
void ApplyProxy(TICQClient& client, const TProxyUrl& url, const std::string& password);

}  // namespace bot
