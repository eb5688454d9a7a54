// The Debian proxies the tests run for real, each started on a free loopback port with its
// configuration (from tools/proxies) in a temporary folder of its own, and stopped by its pid:
// dante-server for SOCKS4 and SOCKS5, tinyproxy for HTTP CONNECT. Outside CI a proxy that is
// not installed (or Dante without root) is "missing" and the test skips; in CI (CI=true) it
// fails. One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora_test {

// How a start went: `why` is empty when the proxy runs.
struct ProxyStart {
  std::string why;
  bool missing = false;
};

bool InCI();

// Skips (outside CI, when the proxy is missing) or fails the current test unless `start_expr`
// gave a running proxy.
#define VELMORA_REQUIRE_PROXY(start_expr)                                                    \
  do {                                                                                       \
    const ::velmora_test::ProxyStart velmora_start = (start_expr);                           \
    if (velmora_start.why.empty()) break;                                                    \
    if (velmora_start.missing && !::velmora_test::InCI()) GTEST_SKIP() << velmora_start.why; \
    FAIL() << velmora_start.why << (velmora_start.missing ? " (CI=true: required)" : "");    \
  } while (0)

class TRealProxy {
 public:
  TRealProxy();
  ~TRealProxy();
  TRealProxy(const TRealProxy&) = delete;
  TRealProxy& operator=(const TRealProxy&) = delete;

  // Dante; `method` "none" (SOCKS4 and SOCKS5 without authentication) or "username".
  ProxyStart StartDante(const std::string& method = "none");
  // tinyproxy allowing CONNECT to these ports only.
  ProxyStart StartTinyproxy(const std::vector<uint16_t>& connect_ports);
  void Stop();

  uint16_t Port() const { return port_; }
  // What the proxy wrote, for failure output.
  std::string Output() const;

 private:
  ProxyStart StartAndWait(const std::vector<std::string>& args);

  std::string dir_;
  int pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace velmora_test
