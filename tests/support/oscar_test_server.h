// The local OSCAR test server (tools/oscar_server.py) as a child process of a C++ test: started
// with the demo accounts on free loopback ports, driven through its JSON control socket, and
// stopped by its pid. It also stops by itself when the test process dies (its standard input
// closes). One thread at a time; the waits pump the caller's event loop between polls, so the
// client under test keeps running while the test waits for the server to see something.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/main_loop.h"
#include "tests/support/child_process.h"

namespace velmora_test {

// What the waits run between two looks at the server: the caller's event loop.
using Pump = std::function<void()>;
// Runs the process's main loop for up to 20 ms.
inline void PumpMainLoop() {
  platform::DefaultMainLoop().RunOnce(20);
}

class TOscarTestServer {
 public:
  // The demo account the bot uses, and its password.
  static constexpr uint32_t kBotUIN = 100100;
  static constexpr const char* kBotPassword = "velmora-bot";

  TOscarTestServer() = default;
  ~TOscarTestServer() { Stop(); }
  TOscarTestServer(const TOscarTestServer&) = delete;
  TOscarTestServer& operator=(const TOscarTestServer&) = delete;

  // Starts the server with the demo accounts and `args` added to its command line (for
  // instance "--no-motd", or "--option", "silent=[\"login\"]"). Returns "" once it listens,
  // else why it could not start.
  std::string Start(const std::vector<std::string>& args = {});
  // Stops it (closing its standard input, then SIGTERM, then SIGKILL) and reaps it.
  void Stop();
  bool Running() const { return child_.Started(); }

  const std::string& Host() const { return host_; }
  uint16_t LoginPort() const { return login_port_; }
  uint16_t BosPort() const { return bos_port_; }
  uint16_t AvatarPort() const { return avatar_port_; }
  uint16_t ControlPort() const { return control_port_; }
  // The server's messages (stderr), for failure output.
  std::string ErrorOutput() const;

  // One control request, a JSON object on one line; its reply line, or "" when the control
  // connection failed.
  std::string Command(const std::string& request);
  // True when the reply says "ok": true.
  static bool Ok(const std::string& reply);

  // The index after the last log entry now: later waits can start there.
  uint64_t LogNext();
  // Waits until a log entry from index `since` on matches `match` (a JSON object, as the
  // control socket's "match"); the entry's JSON, or "" after `timeout_ms`.
  std::string WaitLog(const std::string& match, int timeout_ms = 5000, uint64_t since = 0,
                      const Pump& pump = PumpMainLoop);
  // The log entries from `since` on that match, each as its JSON text.
  std::vector<std::string> Log(const std::string& match, uint64_t since = 0);
  // The frames of those entries by name: "ff,ss" for a SNAC, "chN" for another channel.
  std::vector<std::string> FrameNames(const std::string& match, uint64_t since = 0);

 private:
  bool ConnectControl();

  TChildProcess child_;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int control_fd_ = -1;
  std::string dir_;
  std::string host_ = "127.0.0.1";
  uint16_t login_port_ = 0;
  uint16_t bos_port_ = 0;
  uint16_t avatar_port_ = 0;
  uint16_t control_port_ = 0;
  std::string pending_;  // bytes read from the control socket after the last reply line
};

// A small reader of the one-line JSON the server speaks. Each returns "" when the field is
// missing: the text of a string field (escapes undone for ASCII), the raw text of any other.
std::string JsonField(const std::string& json, const std::string& name);
// The elements of an array field, each as its raw JSON text.
std::vector<std::string> JsonArray(const std::string& json, const std::string& name);
// `text` as a JSON string literal.
std::string JsonString(const std::string& text);

}  // namespace velmora_test
