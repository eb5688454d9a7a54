// Reading the "host:port" server addresses that the login reply and the service redirect
// carry. Internal to the client; pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace icq_client_detail {

// The decimal port of an address: 1..65535 in digits only; 0 for anything else.
inline uint16_t PortText(const std::string& digits) {
  if (digits.empty() || digits.size() > 5) return 0;
  uint32_t port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  return port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

// Splits "host:port" at its first colon. Without a colon the whole text is the host and the
// port is `default_port`; a port that is not a number in range reads as 0.
inline void SplitAddress(const std::string& address, uint16_t default_port, std::string& host,
                         uint16_t& port) {
  const size_t colon = address.find(':');
  host = address.substr(0, colon);
  port = colon == std::string::npos ? default_port : PortText(address.substr(colon + 1));
}

}  // namespace icq_client_detail
