/*
 * Renders one console snapshot as the text that the /metrics route returns. MetricsText takes
 * fields of the snapshot in a fixed order and hands each value to Metric, which appends three
 * lines to one growing string. Nothing is kept between calls and the bot itself is not touched, so
 * this can run off the main loop once the snapshot has been copied out.
 */
#include "bot/console/console_metrics.h"

namespace bot {
namespace {

// Name, type and help go out as given, without the escaping the format wants for backslashes and
// line breaks in a help text, so pass plain one-line literals. With name "members", type "gauge"
// and value 3 the last line reads "velmora_members 3".
void Metric(std::string& out, const char* name, const char* type, const char* help,
            uint64_t value) {
  out.append("# HELP velmora_").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE velmora_").append(name).append(" ").append(type).append("\n");
  out.append("velmora_").append(name).append(" ").append(std::to_string(value)).append("\n");
}

}  // namespace

std::string MetricsText(const TConsoleSnapshot& s) {
  std::string out;
  // Samples are numbers, so a flag becomes 1 or 0.
  Metric(out, "online", "gauge", "1 while the bot is signed on to the server.", s.Online ? 1 : 0);
  Metric(out, "members", "gauge", "Members in the room.", s.MembersNow);
  Metric(out, "members_joined_total", "counter", "Joins since start.", s.MembersTotal);
  Metric(out, "messages_in_total", "counter", "Messages the room handled.", s.MessagesIn);
  Metric(out, "messages_out_total", "counter", "Sent messages the server acknowledged.",
         s.MessagesOut);
  Metric(out, "relays_total", "counter", "Lines relayed to a member.", s.Relays);
  Metric(out, "lines_posted_total", "counter", "Room lines addressed to members.",
         s.LinesPosted);
  Metric(out, "lines_batched_total", "counter", "Room lines that joined a waiting message.",
         s.LinesBatched);
  Metric(out, "flood_refused_total", "counter", "Incoming messages refused by flood control.",
         s.FloodRefused);
  Metric(out, "greetings_skipped_total", "counter",
         "Greetings not repeated within the interval.", s.GreetingsSkipped);
  Metric(out, "undelivered_total", "counter", "Texts dropped because a queue was full.",
         s.Undelivered);
  Metric(out, "queue_depth", "gauge", "Messages held for the server's rate limit.",
         s.QueueDepth);
  Metric(out, "outbox_depth", "gauge", "Room lines and answers waiting to be sent.",
         s.OutboxDepth);
  Metric(out, "rate_limited", "gauge", "1 while the server's rate limit holds messages.",
         s.Limiting ? 1 : 0);
  Metric(out, "rate_limit_events_total", "counter", "Times messages began to wait for the rate limit.",
         s.RateLimitEvents);
  Metric(out, "reconnects_total", "counter", "Logins again after a lost session or failed login.",
         s.Reconnects);
  return out;
}

}  // namespace bot
