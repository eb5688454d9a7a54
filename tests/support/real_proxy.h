// The proxies the tests run for real, each started on a loopback port with its configuration
// (from tools/proxies) in a temporary folder of its own, and stopped by its pid: dante-server
// for SOCKS4 and SOCKS5 (with or without user name and password), tinyproxy for HTTP CONNECT,
// and the SOCKS4a fixture of tools/proxies, since Dante does not serve SOCKS4a. Outside CI a
// proxy that is not installed (or Dante without root) is "missing" and the test skips; in CI
// (CI=true) it fails. One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace velmora_test {

// How a start went: `why` is empty when the proxy runs. A proxy that is not there skips its
// test outside CI and fails it in CI; one that is there but does not work always fails.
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
  // The system account Dante checks SOCKS5 user names and passwords against.
  static constexpr const char* kProxyUser = "velmoraproxy";

  TRealProxy();
  // Stops the proxy, removes the account if MakeAccount created it, and the folder.
  ~TRealProxy();
  TRealProxy(const TRealProxy&) = delete;
  TRealProxy& operator=(const TRealProxy&) = delete;

  // Dante; `method` "none" (SOCKS4 and SOCKS5 without authentication) or "username".
  ProxyStart StartDante(const std::string& method = "none");
  // tinyproxy allowing CONNECT to these ports only.
  ProxyStart StartTinyproxy(const std::vector<uint16_t>& connect_ports);
  // The SOCKS4a fixture (python3); it picks its own port.
  ProxyStart StartSocks4a();
  // Gives the account kProxyUser a fresh random password, creating the account when the
  // system has none, for Dante's "username" method. Needs root.
  ProxyStart MakeAccount();
  void Stop();

  uint16_t Port() const { return port_; }
  // The account's password after MakeAccount, and one it does not have.
  const std::string& Password() const { return password_; }
  std::string WrongPassword() const { return password_ + "x"; }
  // What the proxy wrote, for failure output.
  std::string Output() const;

 private:
  // Starts `args` and waits until Port() accepts; the reason it failed otherwise.
  ProxyStart StartAndWait(const std::vector<std::string>& args);

  std::string dir_;
  TChildProcess child_;
  uint16_t port_ = 0;
  bool account_made_ = false;
  std::string password_;
};

}  // namespace velmora_test
