// A burst of peers connecting to a listening socket one right after another, each taken by
// the loop as a TMySocket: the time until all are accepted with the classic backlog of 5
// waiting connections, against a backlog that holds the whole burst, in the same run.
// LISTEN_BURST_PEERS sets the burst (default 50).
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "bench/net_bench_support.h"
#include "icq/net/custom_socket.h"
#include "icq/net/srv_socket.h"

namespace {

// Seconds until `peers` connections made back to back have all reached OnClientConnected.
double Burst(int backlog, int peers) {
  platform::TMainLoop loop;
  TSrvSocket server(&loop);
  server.BindAddress = "127.0.0.1";
  server.Backlog = backlog;
  std::vector<std::unique_ptr<TMySocket>> accepted;
  server.OnClientConnected = [&](void*, std::unique_ptr<TMySocket> socket) {
    accepted.push_back(std::move(socket));
  };
  if (!server.StartServer(0)) return -1;
  const uint16_t port = server.ListeningPort();
  const uint32_t address = platform::ParseIPv4("127.0.0.1");
  std::vector<int> clients;
  const double t0 = net_bench::Now();
  std::thread connector([&] {
    for (int i = 0; i < peers; ++i) {
      int fd = platform::CreateTcpSocket();
      platform::ConnectIPv4(fd, address, port, -1, [] { return false; });
      clients.push_back(fd);
    }
  });
  while (static_cast<int>(accepted.size()) < peers && net_bench::Now() - t0 < 120) {
    loop.RunOnce(10);
  }
  const double seconds = net_bench::Now() - t0;
  connector.join();
  for (int fd : clients) platform::CloseSocket(fd);
  accepted.clear();
  server.StopServer();
  while (TCustomSocket::LiveCount() > 0) loop.RunOnce(10);
  return seconds;
}

}  // namespace

int main() {
  const char* env = std::getenv("LISTEN_BURST_PEERS");
  const int peers = env != nullptr ? std::atoi(env) : 50;
  const double classic = Burst(5, peers);
  const double roomy = Burst(peers + 8, peers);
  std::printf("listen_burst: %d peers, backlog 5: %.3f s\n", peers, classic);
  std::printf("listen_burst: %d peers, backlog %d: %.3f s\n", peers, peers + 8, roomy);
  std::printf("listen_burst: ratio roomy/classic time: %.4f\n", classic > 0 ? roomy / classic : 0.0);
  return 0;
}
