// An online server connection with nothing to do: CPU time over an idle spell, against a
// socket thread that polls readability every 10 microseconds and drains between polls (the
// classic design this transport replaces), measured in the same run.
// NET_IDLE_SECONDS sets the idle spell (default 10).
#include <poll.h>

#include <cstdlib>

#include "bench/net_bench_support.h"

namespace {

// CPU seconds per second of a thread that polls an idle socket every 10 microseconds.
double PollingBaseline(uint16_t port, double seconds) {
  const int fd = platform::CreateTcpSocket();
  platform::ConnectIPv4(fd, platform::ParseIPv4("127.0.0.1"), port, -1, [] { return false; });
  std::atomic<bool> stop{false};
  const double cpu0 = net_bench::CpuSeconds();
  const double t0 = net_bench::Now();
  std::thread poller([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      pollfd p{fd, POLLIN, 0};
      timespec ts{0, 10000};
      ppoll(&p, 1, &ts, nullptr);
    }
  });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  poller.join();
  const double cpu = net_bench::CpuSeconds() - cpu0;
  const double wall = net_bench::Now() - t0;
  platform::CloseSocket(fd);
  return cpu / wall;
}

}  // namespace

int main() {
  const char* env = std::getenv("NET_IDLE_SECONDS");
  const double idle = env != nullptr ? std::atof(env) : 10.0;

  platform::TMainLoop loop;
  net_bench::Peer peer(true);
  TICQNet net(&loop);
  if (!net_bench::ConnectOnline(net, loop, peer)) {
    std::fprintf(stderr, "net_idle_bench: could not connect to the loopback peer\n");
    return 1;
  }
  // Let the first idle notification pass, then measure the loop running with nothing to do.
  loop.RunOnce(50);
  const double cpu0 = net_bench::CpuSeconds();
  const double t0 = net_bench::Now();
  loop.AddTimer(static_cast<uint32_t>(idle * 1000), [&] { loop.Quit(); });
  loop.Run();
  const double cpu = net_bench::CpuSeconds() - cpu0;
  const double wall = net_bench::Now() - t0;
  net.CloseSockets();

  net_bench::Peer baseline_peer(false);
  const double poll_share = PollingBaseline(baseline_peer.port(), idle < 2 ? idle : 2.0);

  std::printf("net_idle: idle online connection: %.4f CPU s over %.1f s (%.3f%% of a core)\n", cpu,
              wall, 100.0 * cpu / wall);
  std::printf("net_idle: 10 us polling socket thread: %.1f%% of a core\n", 100.0 * poll_share);
  std::printf("net_idle: ratio idle/polling CPU share: %.5f\n",
              poll_share > 0 ? (cpu / wall) / poll_share : 0.0);
  return 0;
}
