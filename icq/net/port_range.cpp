/*
 * Keeps the process-wide port range in two separately stored values, and finds a bindable port by
 * trying the range upward on one throwaway socket.
 */
#include "icq/net/port_range.h"

#include <algorithm>
#include <vector>

#include "icq/works/icq_types.h"
#include "platform/socket.h"

void SetPortRange(uint16_t First, uint16_t Last) {
  ProcessPortRange().First.store(First);
  ProcessPortRange().Last.store(Last);
}

uint16_t FindFreePort(const std::string& BindAddress) {
  // Port 0 would bind to a port of the system's choosing, which is not a port of the range.
  uint32_t first = std::max<uint32_t>(ProcessPortRange().First.load(), 1);
  uint32_t last = ProcessPortRange().Last.load();
  if (last < first) return 0;
  uint32_t address = 0;
  if (!BindAddress.empty()) {
    address = platform::ParseIPv4(BindAddress);
    if (address == platform::kNoAddress) return 0;
  }
  int probe = platform::CreateTcpSocket();
  if (probe == platform::kNoSocket) return 0;
  uint16_t found = 0;
  // The counter is wider than a port: with last at 65535, a 16-bit one would wrap to 0 and the
  // loop would never end.
  for (uint32_t port = first; port <= last; ++port) {
    if (platform::BindIPv4(probe, address, static_cast<uint16_t>(port))) {
      found = static_cast<uint16_t>(port);
      break;
    }
  }
  // Closing the probe gives up the port it bound, so that the caller's own socket can bind it.
  platform::CloseSocket(probe);
  return found;
}

uint32_t GetLocalIP() {
  std::vector<uint32_t> addresses = platform::ResolveAllIPv4(platform::LocalHostName());
  return addresses.empty() ? platform::kNoAddress : addresses.back();
}

std::string IPToText(uint32_t IP) {
  return platform::IPv4ToText(IP);
}
