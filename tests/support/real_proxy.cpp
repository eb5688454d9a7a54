/*
 * Runs installed proxy programs, or a Python fixture, as child processes for tests, with their
 * configuration and output in a temporary folder. For danted and tinyproxy it picks a port, fills
 * in a template and starts the program, then polls until the port accepts a connection; the
 * fixture reports its own port through its output. MakeAccount can create a system user with a
 * fresh password, and the destructor stops the proxy before it removes that user and the folder.
 */
#include "tests/support/real_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace velmora_test {

namespace {

namespace fs = std::filesystem;

constexpr int kStartTimeoutMs = 10000;

// Binding to port 0 lets the system choose a free port, which getsockname then reads back. The
// socket is closed again so that the proxy can bind the number; 0 means that no port was found.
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
  // The probe connects and closes without sending anything, so the proxy sees one short, empty
  // connection for each successful probe.
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}

std::string Template(const std::string& name) {
  return ReadFile(SourceDir() / "tools" / "proxies" / name);
}

void Fill(std::string& text, const std::string& field, const std::string& value) {
  // Replaces every occurrence, searching from the start each time. The value must therefore not
  // contain the field name, or the loop would never end.
  for (size_t pos; (pos = text.find(field)) != std::string::npos;) {
    text.replace(pos, field.size(), value);
  }
}

// Runs a system command quietly, `input` on its standard input; true when it exited with 0.
bool RunCommand(std::vector<std::string> args, const std::string& input = "") {
  if (const std::string path = FindProgram(args[0]); !path.empty()) args[0] = path;
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  TChildProcess child;
  ChildStdio stdio;
  stdio.in_fd = in[0];
  const bool started = child.Start(args, stdio);
  close(in[0]);
  for (size_t sent = 0; started && sent < input.size();) {
    const ssize_t n = write(in[1], input.data() + sent, input.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  // Closing the write end gives the command its end of input. It has to come before Wait: a
  // command that reads to the end, such as chpasswd, would otherwise wait for input while this
  // process waited for it.
  close(in[1]);
  const int status = child.Wait();
  // A command ended by a signal counts as failed, as does one that could not be waited for.
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string RandomPassword() {
  std::ifstream in("/dev/urandom", std::ios::binary);
  // Twelve bytes become 24 hex digits, so the password has 27 characters; the byte a7 gives the
  // digits a7. None of them is a colon or a newline, which would break the user:password line that
  // chpasswd reads.
  unsigned char raw[12] = {};
  in.read(reinterpret_cast<char*>(raw), sizeof raw);
  std::string out = "Vp-";
  for (unsigned char c : raw) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
  return out;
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
  // Only an account this object created is removed; one that was there before stays.
  if (account_made_) RunCommand({"userdel", kProxyUser});
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

ProxyStart TRealProxy::StartDante(const std::string& method) {
  const std::string danted = FindProgram("danted");
  // The flag is true when the machine lacks something, such as the program or root rights, and
  // false when a step itself failed. An empty result means success.
  if (danted.empty()) return {"danted is not installed (Debian package dante-server)", true};
  // It switches to an unprivileged user, and reads the system's passwords, as root.
  if (geteuid() != 0) return {"danted needs root to run as configured", true};
  std::string conf = Template("danted.conf.in");
  if (conf.empty()) return {"tools/proxies/danted.conf.in not found", false};
  // Stored before the start because StartAndWait probes port_, which must be the number written
  // into the configuration.
  port_ = FreeLoopbackPort();
  Fill(conf, "@LOG@", dir_ + "/danted.log");
  Fill(conf, "@PORT@", std::to_string(port_));
  Fill(conf, "@METHOD@", method);
  // The unnamed stream closes at the end of this statement, so the file is fully written before
  // the proxy reads it.
  std::ofstream(dir_ + "/danted.conf") << conf;
  return StartAndWait({danted, "-f", dir_ + "/danted.conf", "-p", dir_ + "/danted.pid"});
}

ProxyStart TRealProxy::StartTinyproxy(const std::vector<uint16_t>& connect_ports) {
  const std::string tinyproxy = FindProgram("tinyproxy");
  if (tinyproxy.empty()) return {"tinyproxy is not installed (Debian package tinyproxy)", true};
  std::string conf = Template("tinyproxy.conf.in");
  if (conf.empty()) return {"tools/proxies/tinyproxy.conf.in not found", false};
  port_ = FreeLoopbackPort();
  std::string ports;
  for (uint16_t p : connect_ports) {
    // The first port takes the place of the field and each later one brings its own directive
    // line: 443 and 8080 give "443", a newline, then "ConnectPort 8080".
    ports += (ports.empty() ? "" : "\nConnectPort ") + std::to_string(p);
  }
  Fill(conf, "@PORT@", std::to_string(port_));
  Fill(conf, "@CONNECT_PORT@", ports);
  Fill(conf, "@DIR@", dir_);
  std::ofstream(dir_ + "/tinyproxy.conf") << conf;
  // With -d tinyproxy stays in the foreground, so child_ is the proxy itself and its exit can be
  // noticed.
  return StartAndWait({tinyproxy, "-d", "-c", dir_ + "/tinyproxy.conf"});
}

ProxyStart TRealProxy::StartSocks4a() {
  const std::string python = FindProgram("python3");
  if (python.empty()) return {"python3 is not installed", true};
  const fs::path script = SourceDir() / "tools" / "proxies" / "socks4a_proxy.py";
  ChildStdio stdio;
  stdio.out_path = dir_ + "/proxy.out";
  if (!child_.Start({python, script.string()}, stdio))
    return {"could not start the fixture", false};
  const uint64_t end = NowMs() + kStartTimeoutMs;
  while (NowMs() < end) {
    const std::string out = ReadFile(stdio.out_path);
    // The newline is required so that a half-written number is not taken: "PORT 80" could be the
    // beginning of "PORT 8080".
    if (out.rfind("PORT ", 0) == 0 && out.find('\n') != std::string::npos) {
      port_ = static_cast<uint16_t>(std::stoi(out.substr(5)));
      return {};
    }
    if (!child_.Running()) return {"the SOCKS4a fixture exited: " + out, false};
    usleep(20000);
  }
  return {"the SOCKS4a fixture did not start in time", false};
}

ProxyStart TRealProxy::MakeAccount() {
  if (geteuid() != 0) return {"creating the proxy test account needs root", true};
  // When id finds the user, nothing is created and account_made_ stays false, but the password is
  // still replaced below.
  if (!RunCommand({"id", kProxyUser})) {
    if (!RunCommand({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                     kProxyUser})) {
      return {"useradd failed", false};
    }
    // Set before the password step, so the destructor removes the account even when chpasswd
    // fails.
    account_made_ = true;
  }
  password_ = RandomPassword();
  if (!RunCommand({"chpasswd"}, std::string(kProxyUser) + ":" + password_ + "\n")) {
    return {"chpasswd failed", false};
  }
  return {};
}

ProxyStart TRealProxy::StartAndWait(const std::vector<std::string>& args) {
  ChildStdio stdio;
  stdio.out_path = dir_ + "/proxy.out";
  if (!child_.Start(args, stdio)) return {"could not start " + args[0], false};
  const uint64_t end = NowMs() + kStartTimeoutMs;
  while (NowMs() < end) {
    // The child is checked before the port, so a proxy that has already exited is reported with
    // its output, even if something else answers on that port.
    if (!child_.Running()) return {args[0] + " exited: " + ReadFile(stdio.out_path), false};
    if (Accepts(port_)) return {};
    usleep(20000);
  }
  return {args[0] + " did not listen in time: " + ReadFile(stdio.out_path), false};
}

void TRealProxy::Stop() {
  // The folder stays until the destructor runs, so Output can still read the logs after a stop.
  child_.Stop();
}

std::string TRealProxy::Output() const {
  return ReadFile(dir_ + "/proxy.out") + ReadFile(dir_ + "/danted.log") +
         ReadFile(dir_ + "/tinyproxy.log");
}

}  // namespace velmora_test
