// An ICQ echo client: logs in, answers every message with its own text, logs off on Ctrl-C.
//
//   VELMORA_UIN=123456789 VELMORA_PASSWORD=... [VELMORA_SERVER=host[:port]] ./echo_client
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "icq/icq_client.h"
#include "platform/codepage.h"
#include "platform/main_loop.h"

int main() {
  const char* uin = std::getenv("VELMORA_UIN");
  const char* password = std::getenv("VELMORA_PASSWORD");
  if (!uin || !password) {
    std::cerr << "set VELMORA_UIN and VELMORA_PASSWORD (and VELMORA_SERVER=host[:port])\n";
    return 2;
  }
  // Ctrl-C is taken by a thread of our own, so it never interrupts the library's threads.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  platform::TMainLoop& loop = platform::DefaultMainLoop();  // every event runs on it
  TICQClient client;
  client.UIN = std::strtoul(uin, nullptr, 10);
  client.Password = password;
  if (const char* server = std::getenv("VELMORA_SERVER")) {
    std::string host = server;
    if (size_t colon = host.rfind(':'); colon != std::string::npos) {
      client.ICQPort = static_cast<uint16_t>(std::stoul(host.substr(colon + 1)));
      host.resize(colon);
    }
    client.ICQServer = host;
  }
  bool stopped = false;
  client.OnLogin = [&](void*) { std::cout << "online as " << uin << std::endl; };
  client.OnError = [](void*, TErrorType, const std::string& text) {
    std::cerr << "error: " << platform::Cp1251ToUtf8(text) << std::endl;
  };
  client.OnConnectionFailed = [&](void*) {
    std::cout << "offline" << std::endl;
    loop.Quit();
  };
  // Texts are code page 1251 both ways, so the message goes back byte for byte.
  client.OnMessageRecv = [&](void*, const std::string& text, const std::string& from) {
    std::cout << from << ": " << platform::Cp1251ToUtf8(text) << std::endl;
    client.SendMessage(std::strtoul(from.c_str(), nullptr, 10), text);
  };

  std::thread([&] {
    int signo = 0;
    sigwait(&stop, &signo);
    loop.Post([&] {
      stopped = true;
      client.LogOff();
      loop.Quit();
    });
  }).detach();

  client.Login(0, false);  // 0: the "online" status
  loop.Run();
  return stopped ? 0 : 1;  // 1: the session failed or ended on its own
}
