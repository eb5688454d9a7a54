#include "tests/support/real_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace velmora_test {

namespace {

namespace fs = std::filesystem;

constexpr int kStartTimeoutMs = 10000;

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

fs::path SourceDir() {
  if (const char* src = std::getenv("VELMORA_SOURCE_DIR")) return src;
  return fs::path(__FILE__).parent_path().parent_path().parent_path();
}

std::string FindProgram(const std::string& name) {
  std::vector<std::string> dirs;
  if (const char* path = std::getenv("PATH")) {
    std::stringstream ss(path);
    for (std::string dir; std::getline(ss, dir, ':');) dirs.push_back(dir);
  }
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) dirs.push_back(dir);
  for (const std::string& dir : dirs) {
    const fs::path p = fs::path(dir) / name;
    if (access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

uint16_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

void Fill(std::string& text, const std::string& field, const std::string& value) {
  for (size_t pos; (pos = text.find(field)) != std::string::npos;) {
    text.replace(pos, field.size(), value);
  }
}

}  // namespace

bool InCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

TRealProxy::TRealProxy() {
  char dir[] = "/tmp/velmora-proxy-XXXXXX";
  if (mkdtemp(dir) != nullptr) dir_ = dir;
}

TRealProxy::~TRealProxy() {
  Stop();
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

ProxyStart TRealProxy::StartDante(const std::string& method) {
  const std::string danted = FindProgram("danted");
  if (danted.empty()) return {"danted is not installed (Debian package dante-server)", true};
  // It switches to an unprivileged user, and reads the system's passwords, as root.
  if (geteuid() != 0) return {"danted needs root to run as configured", true};
  std::string conf = ReadFile(SourceDir() / "tools" / "proxies" / "danted.conf.in");
  if (conf.empty()) return {"tools/proxies/danted.conf.in not found", false};
  port_ = FreeLoopbackPort();
  Fill(conf, "@LOG@", dir_ + "/danted.log");
  Fill(conf, "@PORT@", std::to_string(port_));
  Fill(conf, "@METHOD@", method);
  std::ofstream(dir_ + "/danted.conf") << conf;
  return StartAndWait({danted, "-f", dir_ + "/danted.conf", "-p", dir_ + "/danted.pid"});
}

ProxyStart TRealProxy::StartTinyproxy(const std::vector<uint16_t>& connect_ports) {
  const std::string tinyproxy = FindProgram("tinyproxy");
  if (tinyproxy.empty()) return {"tinyproxy is not installed (Debian package tinyproxy)", true};
  std::string conf = ReadFile(SourceDir() / "tools" / "proxies" / "tinyproxy.conf.in");
  if (conf.empty()) return {"tools/proxies/tinyproxy.conf.in not found", false};
  port_ = FreeLoopbackPort();
  std::string ports;
  for (uint16_t p : connect_ports) {
    ports += (ports.empty() ? "" : "\nConnectPort ") + std::to_string(p);
  }
  Fill(conf, "@PORT@", std::to_string(port_));
  Fill(conf, "@CONNECT_PORT@", ports);
  Fill(conf, "@DIR@", dir_);
  std::ofstream(dir_ + "/tinyproxy.conf") << conf;
  return StartAndWait({tinyproxy, "-d", "-c", dir_ + "/tinyproxy.conf"});
}

ProxyStart TRealProxy::StartAndWait(const std::vector<std::string>& args) {
  Stop();
  const std::string log = dir_ + "/proxy.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {"could not start " + args[0], false};
  pid_ = pid;
  const uint64_t end = NowMs() + kStartTimeoutMs;
  while (NowMs() < end) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return {args[0] + " exited: " + ReadFile(log), false};
    }
    if (Accepts(port_)) return {};
    usleep(20000);
  }
  return {args[0] + " did not listen in time: " + ReadFile(log), false};
}

void TRealProxy::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const uint64_t end = NowMs() + 3000;
  int status;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (NowMs() > end) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    usleep(10000);
  }
  pid_ = -1;
}

std::string TRealProxy::Output() const {
  return ReadFile(dir_ + "/proxy.out") + ReadFile(dir_ + "/danted.log") +
         ReadFile(dir_ + "/tinyproxy.log");
}

}  // namespace velmora_test
