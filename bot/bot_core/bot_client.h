// The part of the ICQ client that the bot drives: the operations and the one state it reads.
// The bot's lifecycle works on this face so that the window and the headless bot share it and
// tests can record what is passed; TICQClientPort forwards it to the real TICQClient.
// Main-thread use only, like the client itself.
#pragma once

#include <cstdint>
#include <string>

namespace bot {

class TBotClient {
 public:
  virtual ~TBotClient() = default;

  // Texts are single-byte code page 1251 texts, the client's text type.
  virtual void SetUIN(uint32_t uin) = 0;
  virtual void SetPassword(const std::string& password) = 0;
  virtual void SetConvertToPlaintext(bool value) = 0;
  virtual void Login(uint32_t status, bool extra_status_flag) = 0;
  virtual void LogOff() = 0;
  virtual bool LoggedIn() const = 0;
  virtual void SetStatus(uint32_t status) = 0;
  virtual void SetXStatusMood(uint8_t index) = 0;
  virtual void SetXStatusText(uint8_t mood, const std::string& text) = 0;
  virtual void SetClientIdentity(uint32_t value) = 0;
  virtual void SendAuthResponse(uint32_t uin, bool granted, const std::string& reason) = 0;
  virtual bool AddContact(uint32_t uin) = 0;
};

}  // namespace bot
