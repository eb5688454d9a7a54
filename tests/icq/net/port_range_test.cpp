/*
 * Checks the search for a free port in the process-wide range, and the text form of an IPv4
 * address. The tests hold a real port with a listening socket, lay the range around it with
 * SetPortRange and look at what FindFreePort returns. The range outlives a test, so the fixture
 * sets it back to 3000 to 50000 after each one.
 */
#include "icq/net/port_range.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "icq/works/icq_types.h"
#include "platform/socket.h"

namespace {

// A port held by a listening socket for the test's length.
class TakenPort {
 public:
  explicit TakenPort(const char* address) : fd_(platform::CreateTcpSocket()) {
    // Binding to port 0 lets the system choose a free port, which LocalPort then reads. If binding
    // or listening fails, port_ stays 0, so tests check for that first.
    if (platform::BindIPv4(fd_, platform::ParseIPv4(address), 0) &&
        platform::ListenSocket(fd_, 1)) {
      port_ = platform::LocalPort(fd_);
    }
  }
  ~TakenPort() { platform::CloseSocket(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

bool Bindable(uint16_t port) {
  int fd = platform::CreateTcpSocket();
  bool ok = platform::BindIPv4(fd, 0, port);
  platform::CloseSocket(fd);
  return ok;
}

class PortRangeTest : public ::testing::Test {
 protected:
  void TearDown() override { SetPortRange(3000, 50000); }
};

TEST_F(PortRangeTest, FindFreePortSkipsATakenPort) {
  // A port held on the loopback address alone must be skipped just like one held on all addresses.
  for (const char* address : {"127.0.0.1", "0.0.0.0"}) {
    SCOPED_TRACE(address);
    TakenPort taken(address);
    uint16_t p = taken.port();
    ASSERT_NE(p, 0);
    // Keeps p + 5 within 16 bits: at most 65529 + 5 = 65534.
    ASSERT_LT(p, 65530);
    SetPortRange(p, p + 5);
    EXPECT_EQ(ProcessPortRange().First.load(), p);
    uint16_t found = FindFreePort();
    EXPECT_GT(found, p);
    EXPECT_LE(found, p + 5);
    // Another process may hold the neighbour, so the exact answer is asked for only when it is
    // free.
    if (Bindable(p + 1)) {
      EXPECT_EQ(found, p + 1);
    }
    EXPECT_TRUE(Bindable(found)) << "the probe kept the port";
  }
}

TEST_F(PortRangeTest, TheLastPortOfTheRangeIsTried) {
  // A taken port with a free one right after it (another test may hold the neighbour: try
  // again elsewhere).
  std::unique_ptr<TakenPort> taken;
  for (int i = 0; i < 20 && taken == nullptr; ++i) {
    auto candidate = std::make_unique<TakenPort>("0.0.0.0");
    const uint16_t p = candidate->port();
    // 65535 is left out because p + 1 would wrap to 0 as a 16-bit port.
    if (p != 0 && p < 65535 && Bindable(p + 1)) taken = std::move(candidate);
  }
  ASSERT_NE(taken, nullptr);
  const uint16_t p = taken->port();
  struct Row {
    const char* name;
    uint16_t first, last;
  } rows[] = {
      {"the free port is the last of the range", p, static_cast<uint16_t>(p + 1)},
      {"a range of that one port", static_cast<uint16_t>(p + 1), static_cast<uint16_t>(p + 1)},
  };
  // With p = 40000 the ranges are 40000 to 40001 and 40001 alone; both must give 40001, since the
  // last port is included.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetPortRange(row.first, row.last);
    EXPECT_EQ(FindFreePort(), p + 1);
  }
}

TEST_F(PortRangeTest, FindFreePortGivesZeroWhenNothingCanBeFound) {
  TakenPort taken("0.0.0.0");
  uint16_t p = taken.port();
  ASSERT_NE(p, 0);
  SetPortRange(p, p);
  EXPECT_EQ(FindFreePort(), 0) << "every port of the range is taken";
  SetPortRange(p + 2, p + 1);
  EXPECT_EQ(FindFreePort(), 0) << "an empty range";
  SetPortRange(p + 1, p + 3);
  EXPECT_EQ(FindFreePort("300.1.2.3"), 0) << "an address that does not parse";
  SetPortRange(0, 65535);
  EXPECT_NE(FindFreePort(), 0) << "port 0, which binds any port, was taken as the one found";
}

TEST_F(PortRangeTest, IPToTextReadsTheAddressInNetworkOrder) {
  struct Case {
    uint8_t octets[4];
    const char* text;
  } cases[] = {
      {{192, 168, 1, 20}, "192.168.1.20"},
      {{0, 0, 0, 0}, "0.0.0.0"},
      {{255, 255, 255, 255}, "255.255.255.255"},
      {{10, 0, 200, 7}, "10.0.200.7"},
  };
  for (const Case& c : cases) {
    uint32_t ip;
    std::memcpy(&ip, c.octets, 4);
    EXPECT_EQ(IPToText(ip), c.text);
  }
}

}  // namespace
