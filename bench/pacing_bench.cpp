// Pacing efficiency: 100 instant messages queued at once in one rate class. The baseline is
// the shortest time the class allows for them, computed from its parameters with the
// server's own arithmetic (each message as soon as the level stays at or above the limit);
// the figure is that time over the time the client's pacing takes, so 1.0 is perfect and the
// goal is 0.9 or more. Measured twice: on a simulated clock with the usual revival class
// (TRateMeter alone), and on the real main loop against the local test server enforcing a
// quicker class (TICQClient logged in, the time between the first and the last message
// leaving). The second part needs python3; it is skipped when the server does not start.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "icq/icq_client.h"
#include "icq/works/rate_meter.h"
#include "platform/main_loop.h"

extern char** environ;

namespace {

constexpr int kMessages = 100;

// The server's schedule: milliseconds from the first message to the last.
uint64_t ShortestMs(const TRateClass& c, int messages) {
  uint64_t level = c.MaxLevel, t = 0;
  const uint64_t w = c.WindowSize;
  for (int i = 0; i < messages; ++i) {
    uint64_t gap = 0;
    if ((w - 1) * level < w * c.LimitLevel) gap = w * c.LimitLevel - (w - 1) * level;
    if (i == 0) gap = 0;
    t += gap;
    level = std::min<uint64_t>(c.MaxLevel, ((w - 1) * level + gap) / w);
  }
  return t;
}

void PrintClass(const char* what, const TRateClass& c) {
  std::printf("%s: window %u, clear %u, alert %u, limit %u, disconnect %u, max %u ms\n", what,
              c.WindowSize, c.ClearLevel, c.AlertLevel, c.LimitLevel, c.DisconnectLevel,
              c.MaxLevel);
}

void Simulated(const TRateClass& c) {
  TRateMeter meter;
  meter.Load(TRateInfo{{c}, {{c.Id, {0x00040006}}}, ""}, 0);
  uint64_t now = 0, first = 0;
  for (int i = 0; i < kMessages; ++i) {
    now += meter.WaitMs(c.Id, now);
    if (i == 0) first = now;
    meter.Record(c.Id, now);
  }
  const uint64_t shortest = ShortestMs(c, kMessages);
  PrintClass("simulated clock", c);
  std::printf("  %d messages: shortest %llu ms, paced %llu ms, efficiency %.3f\n", kMessages,
              static_cast<unsigned long long>(shortest),
              static_cast<unsigned long long>(now - first),
              static_cast<double>(shortest) / static_cast<double>(now - first));
}

double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// The test server as a child; it ends when its standard input closes.
struct TServer {
  pid_t pid = -1;
  int to_child = -1;
  uint16_t login_port = 0;

  bool Start(const TRateClass& c) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    char classes[512];
    std::snprintf(classes, sizeof classes,
                  "rate_classes=[{\"id\":1,\"window\":80,\"clear\":2500,\"alert\":2000,"
                  "\"limit\":1500,\"disconnect\":800,\"max\":6000},{\"id\":%u,\"window\":%u,"
                  "\"clear\":%u,\"alert\":%u,\"limit\":%u,\"disconnect\":%u,\"max\":%u}]",
                  c.Id, c.WindowSize, c.ClearLevel, c.AlertLevel, c.LimitLevel, c.DisconnectLevel,
                  c.MaxLevel);
    const std::string script = std::string(VELMORA_SOURCE_DIR) + "/tools/oscar_server.py";
    std::vector<std::string> args = {"python3",  script, "--demo", "--json", "--exit-on-stdin-eof",
                                     "--option", classes};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_child = in[1];
    if (rc != 0) {
      pid = -1;
      close(out[0]);
      return false;
    }
    // One JSON line with the ports.
    std::string line;
    char ch;
    while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
    close(out[0]);
    const size_t at = line.find("\"login\":");
    if (at == std::string::npos) return false;
    login_port = static_cast<uint16_t>(std::atoi(line.c_str() + at + 8));
    return login_port != 0;
  }

  ~TServer() {
    if (to_child >= 0) close(to_child);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
};

void RealLoop(const TRateClass& c) {
  PrintClass("real loop, test server", c);
  TServer server;
  if (!server.Start(c)) {
    std::printf("  skipped: the test server did not start\n");
    return;
  }
  platform::TMainLoop loop;
  TICQClient client(loop);
  client.UIN = 100100;
  client.Password = "velmora-bot";
  client.ICQServer = "127.0.0.1";
  client.ICQPort = server.login_port;
  client.DisableDirectConnections = true;
  int refused = 0;
  client.OnICBMError = [&refused](void*, uint16_t code) { refused += code == 2; };
  std::vector<double> sent;
  client.OnPktParse = [&sent](void*, const std::string&, uint16_t, const uint8_t* b, uint32_t n,
                              bool incoming) {
    if (!incoming && n >= 10 && b[1] == 2 && b[7] == 0x04 && b[9] == 0x06) sent.push_back(NowMs());
  };
  client.Login(0, false);
  for (double end = NowMs() + 10000; !client.LoggedIn() && NowMs() < end;) loop.RunOnce(50);
  if (!client.LoggedIn()) {
    std::printf("  skipped: no login\n");
    return;
  }
  // Let the login's own SNACs settle, then queue everything at once.
  for (double end = NowMs() + 300; NowMs() < end;) loop.RunOnce(50);
  for (int i = 0; i < kMessages; ++i) client.SendMessage(100201, "bench " + std::to_string(i));
  for (double end = NowMs() + 120000; client.QueuedSnacs() != 0 && NowMs() < end;) {
    loop.RunOnce(50);
  }
  for (double end = NowMs() + 500; NowMs() < end;) loop.RunOnce(50);
  client.LogOff();
  if (sent.size() < static_cast<size_t>(kMessages)) {
    std::printf("  only %zu of %d messages left\n", sent.size(), kMessages);
    return;
  }
  const double taken = sent[kMessages - 1] - sent[0];
  const uint64_t shortest = ShortestMs(c, kMessages);
  std::printf("  %d messages: shortest %llu ms, paced %.0f ms, efficiency %.3f, refused %d\n",
              kMessages, static_cast<unsigned long long>(shortest), taken,
              static_cast<double>(shortest) / taken, refused);
}

}  // namespace

int main() {
  // The usual revival class for instant messages, and the same at a fortieth of the levels.
  const TRateClass revival{2, 20, 5100, 5000, 4000, 3000, 6000, 6000};
  const TRateClass quick{2, 20, 127, 125, 100, 75, 150, 150};
  // The message class of the end-to-end tests' quick classes: limit and alert far apart.
  const TRateClass e2e{2, 20, 102, 100, 60, 40, 120, 120};
  std::printf("pacing efficiency (shortest time the class allows / time taken; goal >= 0.92)\n");
  Simulated(revival);
  Simulated(quick);
  Simulated(e2e);
  RealLoop(quick);
  RealLoop(e2e);
  return 0;
}
