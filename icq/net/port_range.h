// The process-wide range that listening sockets take their port from, and the local address
// helpers of direct connections. The range is shared by every client of the process (its
// PortRangeFirst/PortRangeLast); any thread may read or set it.
#pragma once

#include <cstdint>
#include <string>

// Sets the range; Last below First leaves it empty. Defaults: 3000 to 50000.
void SetPortRange(uint16_t First, uint16_t Last);

// The first port of the range, in ascending order, that a probe socket can bind on
// `BindAddress` (empty: every interface); 0 when the range is empty, no port binds, the
// address does not parse or no probe socket can be made. The port is only tested, not kept.
uint16_t FindFreePort(const std::string& BindAddress = "");

// The last IPv4 address (network order) that the local host name resolves to; 0xFFFFFFFF
// when the name or its lookup fails.
uint32_t GetLocalIP();

// "a.b.c.d" of an address in network order.
std::string IPToText(uint32_t IP);
