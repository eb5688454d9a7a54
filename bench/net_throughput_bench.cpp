// Frames from SendPacket to a loopback reader, against two baselines over the same kind of
// socket in the same run: a plain blocking send() per frame, and a loop writing the same bytes
// 64 KiB at a time (what this path can do at best); then the memory that 10 000 queued
// 100-byte frames take against their total size.
// NET_FRAMES sets the number of frames per size (default 200000), NET_ROUNDS the rounds
// (default 9). Each round runs the three in turn; the rates are the best of the rounds, the
// ratios the median of the rounds' own ratios with their range, in time and in the process's
// CPU time (the reader's included), since one round alone swings on a shared machine.
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "bench/net_bench_support.h"

namespace {

struct Result {
  double seconds;
  uint64_t bytes;
  double cpu = 0;  // the process's CPU seconds over the same span
};

// The median and range of the rounds' ratios.
struct Spread {
  double median, low, high;
};

Spread SpreadOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

Result ThroughTICQNet(const std::vector<std::string>& frames) {
  platform::TMainLoop loop;
  net_bench::Peer peer(true);
  TICQNet net(&loop);
  if (!net_bench::ConnectOnline(net, loop, peer)) {
    std::fprintf(stderr, "net_throughput: could not connect\n");
    std::exit(1);
  }
  uint64_t total = 0;
  for (const std::string& f : frames) total += f.size();
  const uint64_t start = peer.received();
  const double c0 = net_bench::CpuSeconds();
  const double t0 = net_bench::Now();
  // A burst larger than the send queue's bound waits for room, as a blocking send() would.
  TNetBuffer& queue = net.MonitorSocket()->SendQueue();
  const int64_t limit = net.MonitorSocket()->SendQueueLimit;
  auto full = [&](size_t more) {
    std::lock_guard<TNetBuffer> lock(queue);
    return queue.QueuedBytes() + static_cast<int64_t>(more) > limit;
  };
  for (size_t i = 0; i < frames.size(); ++i) {
    // Looked at every 256 frames, so the look costs the sender next to nothing.
    if (i % 256 == 0) {
      while (full(256 * frames[i].size())) loop.RunOnce(1);
    }
    net.SendPacket(frames[i].data(), static_cast<uint32_t>(frames[i].size()));
  }
  // The socket thread hands its notifications to this loop, so keep it turning.
  while (peer.received() - start < total) loop.RunOnce(1);
  const double t = net_bench::Now() - t0;
  const double cpu = net_bench::CpuSeconds() - c0;
  net.CloseSockets();
  loop.RunOnce(10);
  return {t, total, cpu};
}

Result ThroughPlainSend(const std::vector<std::string>& frames) {
  net_bench::Peer peer(false);
  const int fd = platform::CreateTcpSocket();
  platform::ConnectIPv4(fd, platform::ParseIPv4("127.0.0.1"), peer.port(), -1,
                        [] { return false; });
  uint64_t total = 0;
  for (const std::string& f : frames) total += f.size();
  const double c0 = net_bench::CpuSeconds();
  const double t0 = net_bench::Now();
  for (const std::string& f : frames) send(fd, f.data(), f.size(), MSG_NOSIGNAL);
  peer.WaitFor(total);
  const double t = net_bench::Now() - t0;
  const double cpu = net_bench::CpuSeconds() - c0;
  platform::CloseSocket(fd);
  return {t, total, cpu};
}

Result ThroughBulkSend(const std::vector<std::string>& frames) {
  std::string all;
  for (const std::string& f : frames) all += f;
  net_bench::Peer peer(false);
  const int fd = platform::CreateTcpSocket();
  platform::ConnectIPv4(fd, platform::ParseIPv4("127.0.0.1"), peer.port(), -1,
                        [] { return false; });
  const double c0 = net_bench::CpuSeconds();
  const double t0 = net_bench::Now();
  for (size_t at = 0; at < all.size(); at += 65536) {
    platform::SendAll(fd, all.data() + at, std::min<size_t>(65536, all.size() - at));
  }
  peer.WaitFor(all.size());
  const double t = net_bench::Now() - t0;
  const double cpu = net_bench::CpuSeconds() - c0;
  platform::CloseSocket(fd);
  return {t, all.size(), cpu};
}

void QueuedMemory() {
  constexpr int kFrames = 10000;
  constexpr size_t kFrameSize = 100;
  platform::TMainLoop loop;
  net_bench::Peer peer(true);
  TICQNet net(&loop);
  const std::string frame = net_bench::Frame(1, kFrameSize - 6);
  // Until this thread runs the loop, the socket thread waits to report its connection, so
  // every frame stays queued.
  net.ICQServer = "127.0.0.1";
  net.ICQPort = peer.port();
  net.Connect();
  const long rss0 = net_bench::StatusKiB("VmRSS");
  for (int i = 0; i < kFrames; ++i) net.SendPacket(frame.data(), kFrameSize);
  const long rss1 = net_bench::StatusKiB("VmRSS");
  size_t queued;
  {
    TNetBuffer& queue = net.MonitorSocket()->SendQueue();
    std::lock_guard<TNetBuffer> lock(queue);
    queued = static_cast<size_t>(queue.TotalSize());
  }
  const double t0 = net_bench::Now();
  while (peer.received() < 10 + kFrames * kFrameSize && net_bench::Now() - t0 < 10) {
    loop.RunOnce(1);
  }
  const double total_kib = kFrames * kFrameSize / 1024.0;
  std::printf(
      "net_memory: %d queued %zu-byte frames (%zu bytes queued): resident +%ld KiB "
      "for %.0f KiB of frames, ratio %.2f (a 64 KiB block per chunk: %.0f KiB)\n",
      kFrames, kFrameSize, queued, rss1 - rss0, total_kib, (rss1 - rss0) / total_kib,
      kFrames * 65544 / 1024.0);
  net.CloseSockets();
  loop.RunOnce(10);
}

}  // namespace

int main() {
  const char* env = std::getenv("NET_FRAMES");
  const int count = env != nullptr ? std::atoi(env) : 200000;
  const char* rounds_env = std::getenv("NET_ROUNDS");
  const int rounds = std::max(1, rounds_env != nullptr ? std::atoi(rounds_env) : 9);
  // First, while the heap holds nothing freed that the queue could reuse.
  QueuedMemory();
  for (size_t data_len : {100u, 1000u}) {
    std::vector<std::string> frames;
    frames.reserve(count);
    for (int i = 0; i < count; ++i) frames.push_back(net_bench::Frame(uint16_t(i), data_len));
    Result plain{1e9, 0};
    Result bulk{1e9, 0};
    Result ours{1e9, 0};
    std::vector<double> vs_plain, vs_bulk, cpu_vs_plain, cpu_vs_bulk;
    for (int round = 0; round < rounds; ++round) {
      const Result p = ThroughPlainSend(frames);
      const Result b = ThroughBulkSend(frames);
      const Result o = ThroughTICQNet(frames);
      if (p.seconds < plain.seconds) plain = p;
      if (b.seconds < bulk.seconds) bulk = b;
      if (o.seconds < ours.seconds) ours = o;
      vs_plain.push_back(p.seconds / o.seconds);
      vs_bulk.push_back(b.seconds / o.seconds);
      cpu_vs_plain.push_back(p.cpu / o.cpu);
      cpu_vs_bulk.push_back(b.cpu / o.cpu);
    }
    const Spread sp = SpreadOf(vs_plain);
    const Spread sb = SpreadOf(vs_bulk);
    const Spread cp = SpreadOf(cpu_vs_plain);
    const Spread cb = SpreadOf(cpu_vs_bulk);
    std::printf(
        "net_throughput: %d frames of %zu bytes: SendPacket %.0f frames/s %.1f MB/s; "
        "send() per frame %.1f MB/s, ratio %.2f (%.2f-%.2f), CPU %.2f (%.2f-%.2f); "
        "64 KiB writes %.1f MB/s, ratio %.2f (%.2f-%.2f), CPU %.2f (%.2f-%.2f)\n",
        count, data_len + 6, count / ours.seconds, ours.bytes / ours.seconds / 1e6,
        plain.bytes / plain.seconds / 1e6, sp.median, sp.low, sp.high, cp.median, cp.low,
        cp.high, bulk.bytes / bulk.seconds / 1e6, sb.median, sb.low, sb.high, cb.median,
        cb.low, cb.high);
  }
  return 0;
}
