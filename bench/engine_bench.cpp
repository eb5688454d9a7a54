// How fast the chat room handles a member's line in rooms of 10, 1 000 and 10 000 members.
// A line is relayed to every other member, one send per member, and every list test scans
// the whole list. The baseline is a loop making the same number of sends into a no-op, so
// the ratio shows what the room's own work (scans, stamps, composing texts) costs per send.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bot/engine/chat_room.h"
#include "platform/codepage.h"

namespace {

// The log is appended once per message; the benchmark keeps none of it.
class TDiscardLineList : public TLineList {
 public:
  size_t Count() const override { return 0; }
  std::string Line(size_t) const override { return {}; }
  void Append(const std::string&) override {}
  void Delete(size_t) override {}
};

void NoopSend(uint32_t uin, const std::string& text) {
  benchmark::DoNotOptimize(uin);
  benchmark::DoNotOptimize(text.data());
}

struct Fixture {
  TStringLineList members, nicks, admins, bans, rules, greeting, broadcast;
  TDiscardLineList log;
  TRoomCounters counters;
  TChatRoom room{
      {members, nicks, admins, bans, rules, greeting, broadcast, log}, counters, NoopSend};
  explicit Fixture(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      members.Append(std::to_string(100000 + i));
      nicks.Append("nick" + std::to_string(i));
    }
  }
};

const std::string& Line() {
  static const std::string line = platform::Utf8ToCp1251("привет всем, как дела?");
  return line;
}

// range(0): members; range(1): 1 = the real local clock, 0 = a fixed injected stamp.
void BM_RoomRelay(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  Fixture f(n);
  if (state.range(1) == 0) f.room.SetTimeStamp([] { return std::string("12:00:00"); });
  const std::string sender = f.members.Line(n / 2);
  for (auto _ : state) f.room.HandleMessage(Line(), sender);
  state.SetItemsProcessed(state.iterations());
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(n - 1),
                         benchmark::Counter::kIsRate);
}

// The same number of sends per iteration, each a call of a no-op through the same kind of
// function object, with a ready-made text.
void BM_NoopSends(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const TChatRoom::SendFn send = NoopSend;
  std::vector<uint32_t> uins;
  for (size_t i = 0; i < n; ++i) uins.push_back(static_cast<uint32_t>(100000 + i));
  const std::string text = "<nick5> 12:00:00: " + Line();
  for (auto _ : state) {
    for (size_t i = 0; i + 1 < n; ++i) send(uins[i], text);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(n - 1),
                         benchmark::Counter::kIsRate);
}

BENCHMARK(BM_NoopSends)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(BM_RoomRelay)->Args({10, 1})->Args({1000, 1})->Args({10000, 1});
BENCHMARK(BM_RoomRelay)->Args({10, 0})->Args({1000, 0})->Args({10000, 0});

// Prints the console report and keeps calls/s of every run for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> calls;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("calls/s");
      if (it != run.counters.end()) calls[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nRoom relay against no-op sends (same number of calls, same run)\n");
  std::printf("%8s  %14s  %14s  %14s  %9s  %9s  %12s\n", "members", "no-op calls/s", "room calls/s",
              "fixed stamp/s", "ratio", "ratio*", "messages/s");
  for (int n : {10, 1000, 10000}) {
    const std::string s = std::to_string(n);
    const double base = reporter.calls["BM_NoopSends/" + s];
    const double real = reporter.calls["BM_RoomRelay/" + s + "/1"];
    const double fixed = reporter.calls["BM_RoomRelay/" + s + "/0"];
    if (base <= 0) continue;
    std::printf("%8d  %14.0f  %14.0f  %14.0f  %9.4f  %9.4f  %12.1f\n", n, base, real, fixed,
                real / base, fixed / base, real / (n - 1));
  }
  std::printf(
      "ratio: room with the local clock; ratio*: room with an injected fixed stamp.\n"
      "messages/s: member lines handled per second with the local clock.\n");
  return 0;
}
