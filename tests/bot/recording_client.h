// A TBotClient that records every call as one line of text, so a test can compare what the
// bot passed to the client, in order. LoggedIn is whatever the test sets.
#pragma once

#include <string>
#include <vector>

#include "bot/bot_core/bot_client.h"

namespace bot {

// Overrides that send or set something go through Record, so `calls` holds them in the order made.
// Arguments are written as received, with text in brackets where an empty or blank value must
// show.
class TRecordingClient : public TBotClient {
 public:
  void SetUIN(uint32_t uin) override { Record("UIN " + std::to_string(uin)); }
  void SetPassword(const std::string& password) override { Record("Password " + password); }
  void SetConvertToPlaintext(bool value) override {
    Record(std::string("ConvertToPlaintext ") + (value ? "true" : "false"));
  }
  void Login(uint32_t status, bool extra) override {
    Record("Login " + std::to_string(status) + (extra ? " true" : " false"));
  }
  void LogOff() override { Record("LogOff"); }
  // Not recorded, so however often the bot asks, the expected lists do not change.
  bool LoggedIn() const override { return logged_in; }
  void SetStatus(uint32_t status) override { Record("SetStatus " + std::to_string(status)); }
  void SetXStatusMood(uint8_t index) override { Record("SetXStatusMood " + std::to_string(index)); }
  void SetXStatusText(uint8_t mood, const std::string& text) override {
    Record("SetXStatusText " + std::to_string(mood) + " [" + text + "]");
  }
  void SetClientIdentity(uint32_t value) override {
    Record("SetClientIdentity " + std::to_string(value));
  }
  void SendAuthResponse(uint32_t uin, bool granted, const std::string& reason) override {
    Record("SendAuthResponse " + std::to_string(uin) + (granted ? " true" : " false") + " [" +
           reason + "]");
  }
  // Reports success each time; a refused contact cannot be played with this class.
  bool AddContact(uint32_t uin) override {
    Record("AddContact " + std::to_string(uin));
    return true;
  }

  // Hands over the calls since the last Take. A moved-from vector has no promised content, so it
  // is cleared before recording goes on.
  std::vector<std::string> Take() {
    auto out = std::move(calls);
    calls.clear();
    return out;
  }

  bool logged_in = false;
  // Public so that a test can wait for a call without removing it.
  std::vector<std::string> calls;

 private:
  void Record(std::string call) { calls.push_back(std::move(call)); }
};

}  // namespace bot
