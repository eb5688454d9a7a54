// Room delivery under a strict message class, on a simulated clock: members 10, 50 and 200,
// talkers 3 and 10, each saying a line every 5 s for 5 minutes. The room, its outbox and
// flood buckets are the bot's own; the client is a pacer over TRateMeter, which the outbox
// asks when a message may go, so that it hands one over at the last moment. For each case: the longest delay of any
// line (from the moment it was said to the message that carried it to a member), its bound
// (members - 1) x the class's steady interval, the lines carried per message sent, and the
// lines that found a bound reached. Every member who hears others is a recipient, so one
// round of the outbox is members x the interval. The baseline, measured in the same run, is the same room
// sending each line as a message of its own (no batching): its longest delay, and the ratio
// of the two. Batch bounds: 448 bytes (what the test server's 512-byte message limit
// leaves) and 7936 (what a server that takes 8000 leaves).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "bot/app/room_delivery.h"
#include "icq/works/rate_meter.h"

namespace {

// The strict message class of the revival servers (and of the test server).
TRateClass StrictClass() {
  TRateClass c;
  c.Id = 2;
  c.WindowSize = 20;
  c.ClearLevel = 5100;
  c.AlertLevel = 5000;
  c.LimitLevel = 4000;
  c.DisconnectLevel = 3000;
  c.CurrentLevel = 6000;
  c.MaxLevel = 6000;
  return c;
}

constexpr uint64_t kTalkMs = 5 * 60 * 1000;
constexpr uint64_t kLineEveryMs = 5000;
constexpr uint64_t kGiveUpMs = 6 * 60 * 60 * 1000;

struct TResult {
  double max_delay_s = 0;
  double lines_per_message = 0;
  uint64_t undelivered = 0;
  uint64_t delivered = 0;
};

TResult Run(int members, int talkers, uint32_t batch_bytes, double& steady_s) {
  const TRateClass cls = StrictClass();
  TRateMeter meter;
  meter.Load(TRateInfo{{cls}, {{cls.Id, {0x00040006}}}, ""}, 0);
  steady_s = meter.Threshold(cls.Id) / 1000.0;

  uint64_t now = 0;
  std::deque<std::pair<uint32_t, std::string>> client;  // what the client holds
  std::vector<uint64_t> said_at;                          // by line number
  TResult r;
  uint64_t messages = 0, lines = 0;
  uint64_t wake_at = UINT64_MAX;
  bot::TBotLog log;
  bot::TRoomDelivery delivery(
      bot::TRoomDelivery::TClientFace{
          [] { return true; }, [&] { return client.size(); },
          [&](uint32_t uin, const std::string& text) { client.emplace_back(uin, text); },
          [&] { return meter.WaitMs(cls.Id, now); }, [&](uint64_t ms) { wake_at = now + ms; }},
      log, [&] { return now; });
  TRoomLoadSettings settings;
  settings.BatchBytes = batch_bytes;
  // Talkers at one line per 5 s stay within their buckets.
  settings.Flood.RoomBurst = 5;
  settings.Flood.RoomIntervalMs = 2000;
  delivery.SetSettings(settings);

  TStringLineList member_list, nicks, admins, bans, rules, greeting, broadcast, room_log;
  TRoomCounters counters;
  TChatRoom room({member_list, nicks, admins, bans, rules, greeting, broadcast, room_log},
                 counters,
                 [&](uint32_t uin, const std::string& text) { delivery.PostAnswer(uin, text); });
  room.SetTimeStamp([] { return std::string("12:00:00"); });
  delivery.Attach(room);
  for (int i = 0; i < members; ++i) {
    member_list.Append(std::to_string(100000 + i));
    nicks.Append("m" + std::to_string(i));
  }

  // The message the client lets go: every line in it has arrived now.
  auto deliver = [&](const std::string& text) {
    ++messages;
    size_t at = 0;
    while (at <= text.size()) {
      size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      const size_t mark = text.rfind(" L", end);
      if (mark != std::string::npos && mark >= at) {
        const size_t id = std::stoul(text.substr(mark + 2, end - mark - 2));
        r.max_delay_s = std::max(r.max_delay_s, (now - said_at[id]) / 1000.0);
        ++lines;
      }
      at = end + 2;
    }
  };

  uint64_t next_line = 0;
  int next_talker = 0;
  const uint64_t stagger = kLineEveryMs / static_cast<uint64_t>(talkers);
  while (now < kGiveUpMs) {
    // Let go what the class allows now, and hand over the next.
    while (!client.empty() && meter.WaitMs(cls.Id, now) == 0) {
      meter.Record(cls.Id, now);
      deliver(client.front().second);
      client.pop_front();
      delivery.Pump();
    }
    const bool talking = next_line < kTalkMs;
    if (!talking && client.empty() && delivery.Counters().QueueDepth == 0) break;
    const uint64_t send_at = client.empty() ? UINT64_MAX : now + meter.WaitMs(cls.Id, now);
    const uint64_t talk_at = talking ? next_line : UINT64_MAX;
    now = std::min({send_at, talk_at, wake_at});
    if (now == wake_at) {
      wake_at = UINT64_MAX;
      delivery.Pump();
    }
    if (talking && now == next_line) {
      const size_t id = said_at.size();
      said_at.push_back(now);
      delivery.Receive("L" + std::to_string(id), std::to_string(100000 + next_talker));
      next_talker = (next_talker + 1) % talkers;
      next_line += stagger;
    }
  }
  const bot::TRoomLoadCounters c = delivery.Counters();
  r.undelivered = c.Undelivered;
  r.delivered = lines;
  r.lines_per_message = messages ? static_cast<double>(lines) / static_cast<double>(messages) : 0;
  return r;
}

}  // namespace

int main() {
  std::printf(
      "Room delivery under the strict class (window 20, limit 4000 ms), a line per talker every "
      "5 s for 5 min\n");
  std::printf("%7s %7s %6s %9s %9s %10s %6s %9s %11s %12s %8s\n", "members", "talkers",
              "batch", "bound s", "round s", "longest s", "within", "lines/msg", "undelivered",
              "unbatched s", "ratio");
  for (uint32_t batch : {448u, 7936u}) {
    for (int members : {10, 50, 200}) {
      for (int talkers : {3, 10}) {
        double steady_s = 0;
        const TResult batched = Run(members, talkers, batch, steady_s);
        const TResult single = Run(members, talkers, 1, steady_s);
        const double bound = (members - 1) * steady_s;
        std::printf("%7d %7d %6u %9.1f %9.1f %10.1f %6s %9.2f %11llu %12.1f %8.2f\n", members,
                    talkers, batch, bound, members * steady_s, batched.max_delay_s,
                    batched.max_delay_s <= bound ? "yes" : "no", batched.lines_per_message,
                    static_cast<unsigned long long>(batched.undelivered), single.max_delay_s,
                    batched.max_delay_s > 0 ? single.max_delay_s / batched.max_delay_s : 0.0);
      }
    }
  }
  return 0;
}
