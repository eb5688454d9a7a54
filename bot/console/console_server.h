// The operator's console over HTTP: the HTTP library's threads parse each request, the
// access rules (TConsoleAccess) decide, and every read or change of the bot's state runs on
// the main loop through the face, so the room and the client stay single-threaded. Start and
// Stop on the main thread; Stop (or the destructor) must come while the face is still there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "bot/console/console_access.h"
#include "bot/console/console_face.h"

namespace platform {
class TMainLoop;
}

namespace bot {

// Bigger request bodies are refused with 413.
inline constexpr size_t kConsoleMaxBody = 64 * 1024;

class TConsoleServer {
 public:
  TConsoleServer(platform::TMainLoop& loop, TConsoleFace& face, TConsoleAccess::TSettings access);
  ~TConsoleServer();
  TConsoleServer(const TConsoleServer&) = delete;
  TConsoleServer& operator=(const TConsoleServer&) = delete;

  // Binds `host`:`port` (0: any free port) and starts serving; false with the reason when
  // the port cannot be had.
  bool Start(const std::string& host, uint16_t port, std::string& error);
  // The port it serves on, once started.
  uint16_t Port() const;
  // Refuses what still waits for the main loop, closes the port and joins the threads.
  void Stop();

 private:
  class TImpl;
  std::unique_ptr<TImpl> impl_;
};

}  // namespace bot
