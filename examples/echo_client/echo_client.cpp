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

// A whole decimal number in 1..max, or 0.
static unsigned long Number(const std::string& text, unsigned long max) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && value <= max ? value : 0;
}

int main() {
  const char* uin = std::getenv("VELMORA_UIN");
  const char* password = std::getenv("VELMORA_PASSWORD");
  const char* server = std::getenv("VELMORA_SERVER");
  std::string host = server ? server : "login.icq.com:5190";
  const size_t colon = host.rfind(':');
  const unsigned long port =
      colon == std::string::npos ? 5190 : Number(host.substr(colon + 1), 65535);
  if (!uin || !password || !Number(uin, 4294967295) || !port) {
    std::cerr << "usage: VELMORA_UIN=N VELMORA_PASSWORD=... [VELMORA_SERVER=host[:port]] "
                 "echo_client\n";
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
  client.UIN = Number(uin, 4294967295);
  client.Password = password;
  client.ICQServer = host.substr(0, colon);
  client.ICQPort = static_cast<uint16_t>(port);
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
