// TICQNet through real proxies: Dante (SOCKS4, SOCKS5, SOCKS5 with user name and password)
// and tinyproxy (HTTP CONNECT), each started here on a free loopback port with its own
// configuration in a temporary folder and stopped by its pid; SOCKS4a through the small
// fixture in tools/proxies, since Dante does not serve it. Behind each proxy a loopback FLAP
// peer greets and echoes. Outside CI a proxy that is not installed skips its test; in CI
// (CI=true) it fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "icq/lang/error_texts.h"
#include "icq/net/icq_net.h"
#include "platform/clock.h"
#include "tests/icq/net/icq_net_events.h"
#include "tests/support/loopback_peer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using velmora_test::Bytes;
using velmora_test::Flap;
using velmora_test::FlapEcho;
using velmora_test::LoopbackPeer;
using velmora_test::NetEvents;
using velmora_test::RunLoopFor;
using velmora_test::RunLoopUntil;
using velmora_test::ServerHello;
using Log = std::vector<std::string>;

constexpr int kStartTimeoutMs = 10000;
// The system account Dante checks SOCKS5 user names and passwords against.
constexpr const char* kProxyUser = "velmoraproxy";

bool InCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// How a proxy's start went: ready, not installed here (or not startable without root), or
// failed. A proxy that is not there skips its test outside CI and fails it in CI; one that is
// there but does not work always fails.
struct ProxyStart {
  std::string why;  // empty when the proxy runs
  bool missing = false;
};
ProxyStart Ready() {
  return {};
}
ProxyStart Missing(const std::string& why) {
  return {why, true};
}
ProxyStart Failed(const std::string& why) {
  return {why, false};
}

#define REQUIRE_PROXY(start_expr)                                         \
  do {                                                                    \
    const ProxyStart start = (start_expr);                                \
    if (start.why.empty()) break;                                         \
    if (start.missing && !InCI()) GTEST_SKIP() << start.why;              \
    FAIL() << start.why << (start.missing ? " (CI=true: required)" : ""); \
  } while (0)

// The source tree: from the test environment, else from where this file was compiled.
fs::path SourceDir() {
  if (const char* src = std::getenv("VELMORA_SOURCE_DIR")) return src;
  return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
}

std::string FindProgram(const std::string& name) {
  std::vector<std::string> dirs = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
  if (const char* path = std::getenv("PATH")) {
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) dirs.insert(dirs.begin(), dir);
  }
  for (const std::string& dir : dirs) {
    const fs::path p = fs::path(dir) / name;
    if (access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

uint16_t FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
    port = ntohs(sa.sin_port);
  }
  close(fd);
  return port;
}

bool Accepts(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Template(const std::string& name) {
  return ReadFile(SourceDir() / "tools" / "proxies" / name);
}

void Fill(std::string& text, const std::string& field, const std::string& value) {
  for (size_t pos; (pos = text.find(field)) != std::string::npos;) {
    text.replace(pos, field.size(), value);
  }
}

// Runs a command quietly; true when it exited with 0.
bool RunCommand(std::vector<std::string> args, const std::string& input = "") {
  std::string cmd;
  for (const std::string& a : args) cmd += "'" + a + "' ";
  cmd += ">/dev/null 2>&1";
  FILE* p = popen(cmd.c_str(), "w");
  if (p == nullptr) return false;
  if (!input.empty()) fwrite(input.data(), 1, input.size(), p);
  int status = pclose(p);
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string RandomPassword() {
  std::ifstream in("/dev/urandom", std::ios::binary);
  unsigned char raw[12] = {};
  in.read(reinterpret_cast<char*>(raw), sizeof raw);
  std::string out = "Vp-";
  for (unsigned char c : raw) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
  return out;
}

// A proxy process of the test's own: started with its output in `log`, stopped by pid.
class ProxyProcess {
 public:
  ProxyProcess() = default;
  ProxyProcess(const ProxyProcess&) = delete;
  ProxyProcess& operator=(const ProxyProcess&) = delete;
  ~ProxyProcess() { Stop(); }

  bool Start(const std::vector<std::string>& args, const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  bool Running() {
    if (pid_ <= 0) return false;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const uint64_t end = platform::TickCountMs() + 3000;
    int status;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (platform::TickCountMs() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      usleep(10000);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

class RealProxyTest : public ::testing::Test {
 protected:
  RealProxyTest() : net_(&loop_), peer_(FlapEcho) {
    events_.Watch(net_);
    char dir[] = "/tmp/velmora-proxy-XXXXXX";
    if (mkdtemp(dir) != nullptr) dir_ = dir;
    net_.ICQServer = "127.0.0.1";
    net_.ICQPort = peer_.port();
    net_.ProxyHost = "127.0.0.1";
  }

  ~RealProxyTest() override {
    net_.CloseSockets();
    RunLoopUntil(loop_, [] { return TCustomSocket::LiveCount() == 0; });
    proxy_.Stop();
    if (account_made_) RunCommand({"userdel", kProxyUser});
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  // Starts a program and waits until `port` accepts; the reason it failed otherwise.
  ProxyStart StartProxy(const std::vector<std::string>& args, uint16_t port) {
    const fs::path log = dir_ / "proxy.out";
    if (!proxy_.Start(args, log)) return Failed("could not start " + args[0]);
    const uint64_t end = platform::TickCountMs() + kStartTimeoutMs;
    while (platform::TickCountMs() < end) {
      if (!proxy_.Running()) return Failed(args[0] + " exited: " + ReadFile(log));
      if (Accepts(port)) return Ready();
      usleep(20000);
    }
    return Failed(args[0] + " did not listen in time: " + ReadFile(log));
  }

  // Dante on a free port; `method` "none" or "username". "" when it runs.
  ProxyStart StartDante(const std::string& method) {
    const std::string danted = FindProgram("danted");
    if (danted.empty()) return Missing("danted is not installed (Debian package dante-server)");
    // It switches to an unprivileged user, and reads the system's passwords, as root.
    if (geteuid() != 0) return Missing("danted needs root to run as configured");
    proxy_port_ = FreeLoopbackPort();
    std::string conf = Template("danted.conf.in");
    if (conf.empty()) return Failed("tools/proxies/danted.conf.in not found");
    Fill(conf, "@LOG@", (dir_ / "danted.log").string());
    Fill(conf, "@PORT@", std::to_string(proxy_port_));
    Fill(conf, "@METHOD@", method);
    std::ofstream(dir_ / "danted.conf") << conf;
    return StartProxy(
        {danted, "-f", (dir_ / "danted.conf").string(), "-p", (dir_ / "danted.pid").string()},
        proxy_port_);
  }

  // tinyproxy on a free port, CONNECT allowed to the peer's port only.
  ProxyStart StartTinyproxy() {
    const std::string tinyproxy = FindProgram("tinyproxy");
    if (tinyproxy.empty()) return Missing("tinyproxy is not installed (Debian package tinyproxy)");
    proxy_port_ = FreeLoopbackPort();
    std::string conf = Template("tinyproxy.conf.in");
    if (conf.empty()) return Failed("tools/proxies/tinyproxy.conf.in not found");
    Fill(conf, "@PORT@", std::to_string(proxy_port_));
    Fill(conf, "@CONNECT_PORT@", std::to_string(peer_.port()));
    Fill(conf, "@DIR@", dir_.string());
    std::ofstream(dir_ / "tinyproxy.conf") << conf;
    return StartProxy({tinyproxy, "-d", "-c", (dir_ / "tinyproxy.conf").string()}, proxy_port_);
  }

  // The SOCKS4a fixture; it picks its own port and prints it.
  ProxyStart StartSocks4a() {
    const std::string python = FindProgram("python3");
    if (python.empty()) return Missing("python3 is not installed");
    const fs::path script = SourceDir() / "tools/proxies/socks4a_proxy.py";
    const fs::path log = dir_ / "proxy.out";
    if (!proxy_.Start({python, script.string()}, log)) return Failed("could not start the fixture");
    const uint64_t end = platform::TickCountMs() + kStartTimeoutMs;
    while (platform::TickCountMs() < end) {
      const std::string out = ReadFile(log);
      if (out.rfind("PORT ", 0) == 0 && out.find('\n') != std::string::npos) {
        proxy_port_ = static_cast<uint16_t>(std::stoi(out.substr(5)));
        return Ready();
      }
      if (!proxy_.Running()) return Failed("the SOCKS4a fixture exited: " + out);
      usleep(20000);
    }
    return Failed("the SOCKS4a fixture did not start in time");
  }

  // A system account with a fresh random password for Dante's user name check; removed
  // again when the test ends. Needs root.
  ProxyStart MakeProxyAccount() {
    if (geteuid() != 0) return Missing("creating the proxy test account needs root");
    if (!RunCommand({"id", kProxyUser})) {
      if (!RunCommand({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                       kProxyUser})) {
        return Failed("useradd failed");
      }
      account_made_ = true;
    }
    password_ = RandomPassword();
    if (!RunCommand({"chpasswd"}, std::string(kProxyUser) + ":" + password_ + "\n")) {
      return Failed("chpasswd failed");
    }
    return Ready();
  }

  void Use(TProxyType type) {
    net_.ProxyType = type;
    net_.ProxyPort = proxy_port_;
  }

  // The server's greeting arrives through the tunnel and two frames come back echoed.
  void ExpectEcho() {
    net_.Connect();
    ASSERT_TRUE(RunLoopUntil(loop_, [&] { return events_.frames.size() >= 1 || Ended(); }))
        << "no greeting through the proxy";
    ASSERT_FALSE(Ended()) << ::testing::PrintToString(events_.log);
    const std::vector<Bytes> frames = {Flap(2, 1, "through the proxy"),
                                       Flap(2, 2, Bytes(3000, 'p'))};
    for (const Bytes& f : frames) net_.SendPacket(f.data(), uint32_t(f.size()));
    ASSERT_TRUE(RunLoopUntil(loop_, [&] { return events_.frames.size() >= 3 || Ended(); }));
    EXPECT_EQ(events_.frames, (std::vector<Bytes>{ServerHello(), frames[0], frames[1]}));
    EXPECT_EQ(events_.host, net_.ICQServer);
    EXPECT_EQ(events_.port, peer_.port());
  }

  // The connection fails with exactly `expected`; the refusing socket kept `socket_text`.
  void ExpectRefused(const Log& expected, const std::string& socket_text) {
    events_.log.clear();
    net_.Connect();
    ASSERT_TRUE(RunLoopUntil(loop_, [&] { return events_.Has("connect error"); }))
        << ::testing::PrintToString(events_.log);
    RunLoopFor(loop_, 50);
    EXPECT_EQ(events_.log, expected);
    ASSERT_NE(net_.MonitorSocket(), nullptr);
    EXPECT_EQ(net_.MonitorSocket()->ErrorMsg, socket_text);
  }

  bool Ended() const {
    return events_.Has("connect error") || events_.Has("disconnect") ||
           (!events_.log.empty() && events_.log.back().rfind("error", 0) == 0);
  }

  platform::MainLoop loop_;
  TICQNet net_;
  NetEvents events_;
  LoopbackPeer peer_;
  fs::path dir_;
  ProxyProcess proxy_;
  uint16_t proxy_port_ = 0;
  bool account_made_ = false;
  std::string password_;
};

TEST_F(RealProxyTest, Socks4ThroughDante) {
  REQUIRE_PROXY(StartDante("none"));
  Use(P_SOCKS4);
  ExpectEcho();
}

TEST_F(RealProxyTest, Socks5ThroughDanteResolvedHereOrByTheProxy) {
  REQUIRE_PROXY(StartDante("none"));
  Use(P_SOCKS5);
  for (bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "the proxy resolves" : "resolved here");
    events_ = NetEvents();
    events_.Watch(net_);
    net_.ProxyResolve = remote;
    net_.ICQServer = remote ? "localhost" : "127.0.0.1";
    ExpectEcho();
  }
}

TEST_F(RealProxyTest, Socks5UserNameAndPasswordThroughDante) {
  REQUIRE_PROXY(StartDante("username"));
  REQUIRE_PROXY(MakeProxyAccount());
  Use(P_SOCKS5);
  net_.ProxyAuth = true;
  net_.ProxyUserID = kProxyUser;
  {
    SCOPED_TRACE("right password");
    net_.ProxyPass = password_;
    ExpectEcho();
  }
  {
    SCOPED_TRACE("wrong password");
    net_.ProxyPass = password_ + "x";
    ExpectRefused({"connect error"}, GetErrorText(LANG_EN, 17));
  }
  {
    SCOPED_TRACE("no authentication offered");
    net_.ProxyAuth = false;
    ExpectRefused({"connect error"}, GetErrorText(LANG_EN, 16));
  }
}

TEST_F(RealProxyTest, Socks4aThroughTheFixture) {
  REQUIRE_PROXY(StartSocks4a());
  Use(P_SOCKS4);
  {
    SCOPED_TRACE("the proxy resolves: the 4a form");
    net_.ProxyResolve = true;
    net_.ICQServer = "localhost";
    ExpectEcho();
  }
  {
    SCOPED_TRACE("a plain SOCKS4 request, which the fixture refuses");
    net_.ProxyResolve = false;
    net_.ICQServer = "127.0.0.1";
    ExpectRefused({"connect error"}, GetErrorText(LANG_EN, 15));
  }
}

TEST_F(RealProxyTest, HttpsConnectThroughTinyproxy) {
  REQUIRE_PROXY(StartTinyproxy());
  Use(P_HTTPS);
  ExpectEcho();
  {
    SCOPED_TRACE("a port the proxy does not allow");
    net_.ICQPort = velmora_test::UnusedLoopbackPort();
    const std::string text = GetErrorText(LANG_EN, 19) + "403 access violation";
    ExpectRefused({"error 0: " + text, "connect error"}, text);
  }
}

}  // namespace
