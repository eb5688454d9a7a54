// The relay path end to end: a logged-in TICQClient with a chat room of 1 000 members, fed one
// member's line per iteration by a minimal loopback server that only counts the frames it
// reads. One iteration is one SNAC(04,07) in and 999 SNAC(04,06) out on the socket: the
// client's socket thread, the dispatch, the room, SendMessage, the send queue and the socket
// thread again. The baseline is a bare loop writing the same 999 frames (captured from the
// client) with one send() each to the same kind of loopback socket, in the same run; the
// ratio is relay lines per second over baseline lines per second.
// RELAY_LINES sets the lines per round (default 300); each figure is the best of three rounds.
// A counting malloc shows the allocations on the main thread per relayed message, whatever
// allocates (operator new, the send queue's chunks).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bot/app/line_lists.h"
#include "bot/bot_core/bot_log.h"
#include "bot/bot_core/run_log_file.h"
#include "bot/engine/chat_room.h"
#include "icq/icq_client.h"
#include "platform/codepage.h"
#include "platform/main_loop.h"
#include "platform/socket.h"

// Counts the main thread's allocations while `t_counting` is set on it.
thread_local bool t_counting = false;
uint64_t g_allocations = 0;

extern "C" void* __libc_malloc(size_t size);
extern "C" void* malloc(size_t size) {
  if (t_counting) ++g_allocations;
  return __libc_malloc(size);
}

namespace {

constexpr int kMembers = 1000;
constexpr uint32_t kFirstMember = 200000;
constexpr uint32_t kBotUin = 100100;

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// --- FLAP and SNAC bytes.

std::string U16(uint32_t v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string U32(uint32_t v) {
  return U16(v >> 16) + U16(v & 0xFFFF);
}
std::string Tlv(uint16_t type, const std::string& value) {
  return U16(type) + U16(static_cast<uint32_t>(value.size())) + value;
}
std::string ByteText(const std::string& text) {
  return static_cast<char>(text.size()) + text;
}
std::string Flap(uint8_t channel, uint16_t seq, const std::string& data) {
  return std::string{0x2A, static_cast<char>(channel)} + U16(seq) +
         U16(static_cast<uint32_t>(data.size())) + data;
}
std::string Snac(uint16_t family, uint16_t subtype, const std::string& body, uint32_t reqid = 0) {
  return U16(family) + U16(subtype) + U16(0) + U32(reqid) + body;
}

// A member's channel-1 message as the server delivers it.
std::string IncomingMessage(uint32_t from, const std::string& text) {
  const std::string message = Tlv(0x0501, "\x01") + Tlv(0x0101, std::string(4, '\0') + text);
  return Snac(0x0004, 0x0007,
              U32(0) + U32(0x1234) + U16(1) + ByteText(std::to_string(from)) + U16(0) + U16(0) +
                  Tlv(0x0002, message));
}

// --- The loopback peer: a reader thread that cuts the stream into FLAP frames, counts the
// channel-2 SNAC(04,06) frames and can keep the first ones; when the count reaches the
// target it wakes the main loop. With `server` set it also plays the login and BOS servers
// just far enough for a client to log in.

class Peer {
 public:
  Peer(platform::TMainLoop& loop, bool server) : loop_(loop), server_(server) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(listen_fd_, 4) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      std::perror("relay_bench: listen");
      std::exit(1);
    }
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { server_ ? ServeLoginThenBos() : Count(Accept(), false); });
  }
  ~Peer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    const int fd = fd_.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
    if (fd >= 0) ::close(fd);
  }

  uint16_t port() const { return port_; }
  uint64_t count() const { return count_.load(std::memory_order_acquire); }
  // Wake the loop once the count reaches `target`.
  void WakeAt(uint64_t target) { target_.store(target, std::memory_order_release); }
  // Keep the next `n` counted frames whole.
  void Keep(size_t n) {
    std::lock_guard<std::mutex> lock(kept_mutex_);
    keep_ = n;
  }
  std::vector<std::string> Kept() {
    std::lock_guard<std::mutex> lock(kept_mutex_);
    return kept_;
  }
  // Writes bytes to the connected client (the BOS connection).
  void Write(const std::string& bytes) {
    if (::send(fd_.load(), bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size())) {
      std::perror("relay_bench: send");
      std::exit(1);
    }
  }
  uint16_t NextSeq() { return seq_++; }

 private:
  int Accept() {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    fd_ = fd;
    return fd;
  }

  void ServeLoginThenBos() {
    // Login server: hello; on the sign-on, a good reply pointing at this same port.
    int fd = Accept();
    if (fd < 0) return;
    Write(Flap(1, NextSeq(), U32(1)));
    Count(fd, true);
    fd_ = -1;
    ::close(fd);
    // BOS server: hello, then the service setup driven by the client's requests.
    fd = Accept();
    if (fd < 0) return;
    Write(Flap(1, NextSeq(), U32(1)));
    Count(fd, false);
  }

  // Answers what the login and BOS steps need; everything else is only counted.
  void Answer(uint8_t channel, const std::string& data, bool login) {
    if (login) {
      if (channel == 1 && data.size() > 4) {
        Write(Flap(4, NextSeq(),
                   Tlv(0x0001, std::to_string(kBotUin)) +
                       Tlv(0x0005, "127.0.0.1:" + std::to_string(port_)) +
                       Tlv(0x0006, std::string(256, 'c'))));
      }
      return;
    }
    if (channel == 1 && data.size() > 4) {  // the cookie sign-on
      Write(Flap(2, NextSeq(), Snac(0x0001, 0x0003, U16(1) + U16(2) + U16(3) + U16(4) + U16(9))));
      return;
    }
    if (channel != 2 || data.size() < 4) return;
    const uint16_t family = static_cast<uint16_t>((uint8_t(data[0]) << 8) | uint8_t(data[1]));
    const uint16_t subtype = static_cast<uint16_t>((uint8_t(data[2]) << 8) | uint8_t(data[3]));
    if (family == 0x0001 && subtype == 0x0017) {
      Write(Flap(2, NextSeq(), Snac(0x0001, 0x0018, "")));
      Write(Flap(2, NextSeq(), Snac(0x0001, 0x0013, U16(4) + Tlv(0x000B, "motd"))));
    } else if (family == 0x0001 && subtype == 0x0006) {
      Write(Flap(2, NextSeq(), Snac(0x0001, 0x0007, U16(0))));
    } else if (family == 0x0009 && subtype == 0x0002) {
      Write(Flap(2, NextSeq(), Snac(0x0009, 0x0003, Tlv(0x0001, U16(0x00A0)))));
    }
  }

  // Reads frames until the stream ends (or, on the login connection, until the client
  // closes it after the reply).
  void Count(int fd, bool login) {
    if (fd < 0) return;
    std::string buf;
    std::vector<char> chunk(1 << 16);
    for (;;) {
      const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
      if (n <= 0) return;
      buf.append(chunk.data(), static_cast<size_t>(n));
      size_t pos = 0;
      while (buf.size() - pos >= 6) {
        const size_t len = (uint8_t(buf[pos + 4]) << 8) | uint8_t(buf[pos + 5]);
        if (buf.size() - pos < 6 + len) break;
        const uint8_t channel = static_cast<uint8_t>(buf[pos + 1]);
        if (server_) Answer(channel, buf.substr(pos + 6, std::min<size_t>(len, 16)), login);
        if (channel == 2 && len >= 4 && buf.compare(pos + 6, 4, "\x00\x04\x00\x06", 4) == 0) {
          Counted(buf.substr(pos, 6 + len));
        }
        pos += 6 + len;
      }
      buf.erase(0, pos);
    }
  }

  void Counted(std::string frame) {
    {
      std::lock_guard<std::mutex> lock(kept_mutex_);
      if (keep_ > 0) {
        kept_.push_back(std::move(frame));
        --keep_;
      }
    }
    const uint64_t now = count_.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (now == target_.load(std::memory_order_acquire)) loop_.Post([] {});
  }

  platform::TMainLoop& loop_;
  const bool server_;
  int listen_fd_ = -1;
  std::atomic<int> fd_{-1};
  uint16_t port_ = 0;
  std::atomic<uint16_t> seq_{100};
  std::thread thread_;
  std::atomic<uint64_t> count_{0};
  std::atomic<uint64_t> target_{0};
  std::mutex kept_mutex_;
  size_t keep_ = 0;
  std::vector<std::string> kept_;
};

void WaitFor(platform::TMainLoop& loop, const Peer& peer, uint64_t target, double limit_s) {
  const double end = Now() + limit_s;
  while (peer.count() < target) {
    if (Now() > end) {
      std::fprintf(stderr, "relay_bench: only %llu of %llu frames arrived\n",
                   static_cast<unsigned long long>(peer.count()),
                   static_cast<unsigned long long>(target));
      std::exit(1);
    }
    loop.RunOnce(100);
  }
}

// The room's log memo grows with every line; the benchmark keeps none of it.
class TDiscardLineList : public TLineList {
 public:
  size_t Count() const override { return 0; }
  std::string Line(size_t) const override { return {}; }
  void Append(const std::string&) override {}
  void Delete(size_t) override {}
};

// The bot's client and room, logged in to the peer; `members` in the room, the room's log
// going to `log_list` (discarded when null).
struct Bot {
  explicit Bot(platform::TMainLoop& loop, int count = kMembers, TLineList* log_list = nullptr)
      : peer(loop, true), size(count), log(log_list != nullptr ? *log_list : discard) {
    for (int i = 0; i < size; ++i) {
      members.Append(std::to_string(kFirstMember + i));
      nicks.Append("nick" + std::to_string(i));
    }
    client.UIN = kBotUin;
    client.Password = "bench";
    client.ICQServer = "127.0.0.1";
    client.ICQPort = peer.port();
    client.ConvertToPlaintext = true;
    client.DisableDirectConnections = true;
    client.OnMessageRecv = [this](void*, const std::string& msg, const std::string& uin) {
      const double t0 = Now();
      room.HandleMessage(msg, uin);
      handling_s += Now() - t0;
      ++handled;
    };
    client.OnLogin = [this](void*) { client.SetClientIdentity(0x08000600); };
    client.Login(0, false);
    const double end = Now() + 10;
    while (!client.LoggedIn() && Now() < end) loop.RunOnce(50);
    if (!client.LoggedIn()) {
      std::fprintf(stderr, "relay_bench: the client did not log in to the peer\n");
      std::exit(1);
    }
  }
  ~Bot() {
    client.OnMessageRecv = nullptr;
    client.OnLogin = nullptr;
    client.LogOff();
  }

  // Time on the main thread in the room and SendMessage, and the lines handled.
  double handling_s = 0;
  int handled = 0;
  Peer peer;
  int size;
  TDiscardLineList discard;
  TLineList& log;
  TStringLineList members, nicks, admins, bans, rules, greeting, broadcast;
  TRoomCounters counters;
  TICQClient client;
  TChatRoom room{{members, nicks, admins, bans, rules, greeting, broadcast, log},
                 counters,
                 [this](uint32_t uin, const std::string& text) { client.SendMessage(uin, text); }};
};

// Seconds for `lines` member lines through the bot, each waited for in full.
// Lines come from the members in turn when `from_all` is set, else all from the first.
double RelayRound(platform::TMainLoop& loop, Bot& bot, const std::string& line, int lines,
                  bool from_all = false) {
  const uint64_t start = bot.peer.count();
  const double t0 = Now();
  for (int i = 0; i < lines; ++i) {
    const uint64_t target = start + static_cast<uint64_t>(i + 1) * (bot.size - 1);
    const uint32_t from = kFirstMember + (from_all ? static_cast<uint32_t>(i % bot.size) : 0);
    bot.peer.WakeAt(target);
    bot.peer.Write(Flap(2, bot.peer.NextSeq(), IncomingMessage(from, line)));
    WaitFor(loop, bot.peer, target, 30);
  }
  return Now() - t0;
}

// Seconds for `lines` rounds of the bare loop: the same frames, one send() each.
double BareRound(platform::TMainLoop& loop, const std::vector<std::string>& frames, int lines) {
  Peer peer(loop, false);
  const int fd = platform::CreateTcpSocket();
  if (!platform::ConnectIPv4(fd, platform::ParseIPv4("127.0.0.1"), peer.port(), -1,
                             [] { return false; })) {
    std::fprintf(stderr, "relay_bench: cannot connect the bare socket\n");
    std::exit(1);
  }
  const double t0 = Now();
  for (int i = 0; i < lines; ++i) {
    const uint64_t target = static_cast<uint64_t>(i + 1) * frames.size();
    peer.WakeAt(target);
    for (const std::string& f : frames) ::send(fd, f.data(), f.size(), MSG_NOSIGNAL);
    WaitFor(loop, peer, target, 30);
  }
  const double t = Now() - t0;
  platform::CloseSocket(fd);
  return t;
}

long ResidentKiB() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char row[256];
  long kib = 0;
  while (std::fgets(row, sizeof row, f) != nullptr) {
    if (std::sscanf(row, "VmRSS: %ld", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

// 20 000 lines of 8 000 bytes from 20 members in turn through a room whose log is the bot's
// own (written to its file as it goes): the resident memory above the bot's idle figure.
void ResidentMemory(platform::TMainLoop& loop) {
  char folder[] = "/tmp/velmora-relay-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return;
  bot::TBotLog log;
  bot::TRunLogFile file;
  std::string error;
  const bot::TWorkingFiles files(folder);
  if (!files.CreateFolders(error) || !file.Open(files, "2026-01-01", 0, error)) {
    std::fprintf(stderr, "relay_bench: %s\n", error.c_str());
    return;
  }
  log.WriteTo(&file);
  bot::TLogLineList log_list(log);
  constexpr int kLines = 20000;
  const std::string line(8000, 'x');
  long idle = 0, peak = 0;
  {
    Bot small(loop, 20, &log_list);
    RelayRound(loop, small, line, 200, true);  // warm-up: the heap reaches its working size
    idle = ResidentKiB();
    for (int done = 0; done < kLines; done += 1000) {
      RelayRound(loop, small, line, 1000, true);
      peak = std::max(peak, ResidentKiB());
    }
  }
  log.WriteTo(nullptr);
  file.Close(error);
  std::printf("Resident memory while %d lines of %zu bytes pass through a room of 20 "
              "(goal < 32 MB above idle): +%.1f MB (idle %.1f MB)\n",
              kLines, line.size(), (peak - idle) / 1024.0, idle / 1024.0);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace

int main() {
  const char* env = std::getenv("RELAY_LINES");
  const int lines = env && std::atoi(env) > 0 ? std::atoi(env) : 300;
  platform::TMainLoop& loop = platform::DefaultMainLoop();
  const std::string line = platform::Utf8ToCp1251("привет всем, как дела?");

  Bot bot(loop);
  // Warm-up, keeping one line's 999 frames for the bare loop.
  bot.peer.Keep(kMembers - 1);
  RelayRound(loop, bot, line, 20);
  const std::vector<std::string> frames = bot.peer.Kept();
  if (frames.size() != kMembers - 1) {
    std::fprintf(stderr, "relay_bench: kept %zu frames\n", frames.size());
    return 1;
  }
  size_t bytes = 0;
  for (const std::string& f : frames) bytes += f.size();

  // Allocations of one round, on the main thread.
  g_allocations = 0;
  t_counting = true;
  RelayRound(loop, bot, line, 50);
  t_counting = false;
  const double allocations_per_message =
      static_cast<double>(g_allocations) / (50.0 * (kMembers - 1));

  bot.handling_s = 0;
  bot.handled = 0;
  double relay = 1e9, bare = 1e9;
  for (int round = 0; round < 3; ++round) {
    relay = std::min(relay, RelayRound(loop, bot, line, lines));
    bare = std::min(bare, BareRound(loop, frames, lines));
  }
  const double relay_rate = lines / relay, bare_rate = lines / bare;
  std::printf("Relay of a member's line to %d members over loopback (%d lines, best of 3)\n",
              kMembers - 1, lines);
  std::printf("  frames per line: %d SNAC(04,06), %zu bytes\n", kMembers - 1, bytes);
  std::printf("  %-38s %10.1f lines/s  %10.0f frames/s\n", "client + room + socket:", relay_rate,
              relay_rate * (kMembers - 1));
  std::printf("  %-38s %10.1f lines/s  %10.0f frames/s\n",
              "bare send() of the same frames:", bare_rate, bare_rate * (kMembers - 1));
  std::printf("  of a line's way, the room and SendMessage on the main thread: %.3f ms\n",
              1000 * bot.handling_s / bot.handled);
  std::printf("  allocations per relayed message on the main thread (goal <= 1.2): %.2f\n",
              allocations_per_message);
  std::printf("  ratio against send() per frame (goal >= 3.5): %.3f\n", relay_rate / bare_rate);
  ResidentMemory(loop);
  return 0;
}
