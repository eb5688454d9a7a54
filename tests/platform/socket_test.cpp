/*
 * Checks the TCP helpers with real sockets over the loopback interface. Pair supplies both ends of
 * a connection, and tests follow the stream through data, an orderly close and a reset, which Recv
 * must tell apart. Others block in a wait, an accept or a connect and end it through
 * ShutdownSocket or a TWakeEvent signalled from another thread. Addresses are 32-bit numbers with
 * the first octet in the lowest byte, and kNoAddress marks failure.
 */
#include "platform/socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"

namespace {

using platform::kNoAddress;

// A listener on 127.0.0.1 and a client connected to it, with the accepted end.
struct Pair {
  // A test that closes an end itself sets it to -1, or the destructor would close the same number
  // again, which might by then belong to another descriptor.
  int listener = -1, client = -1, server = -1;
  Pair() {
    listener = platform::CreateTcpSocket();
    EXPECT_TRUE(platform::SetReuseAddress(listener));
    // Port 0 lets the system pick a free one, which LocalPort then reads back, so parallel runs do
    // not collide.
    EXPECT_TRUE(platform::BindIPv4(listener, platform::ParseIPv4("127.0.0.1"), 0));
    EXPECT_TRUE(platform::ListenSocket(listener, 5));
    client = platform::CreateTcpSocket();
    // The system completes the handshake from the listener's queue, so connecting before accepting
    // works on a single thread.
    EXPECT_TRUE(platform::ConnectIPv4(client, platform::ParseIPv4("127.0.0.1"),
                                      platform::LocalPort(listener), -1, nullptr));
    server = platform::AcceptSocket(listener);
    EXPECT_GE(server, 0);
  }
  ~Pair() {
    platform::CloseSocket(client);
    platform::CloseSocket(server);
    platform::CloseSocket(listener);
  }
};

TEST(Socket, AddressesAndResolution) {
  EXPECT_EQ(platform::ParseIPv4("127.0.0.1"), 0x0100007Fu);
  EXPECT_EQ(platform::ParseIPv4("10.1.2.3"), 0x0302010Au);
  // The last entry is well formed, but its value is all ones and so cannot be told from
  // kNoAddress.
  for (const char* bad : {"", "abc", "1.2.3.4.5", "255.255.255.255"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(platform::ParseIPv4(bad), kNoAddress);
  }
  EXPECT_EQ(platform::IPv4ToText(0x0302010Au), "10.1.2.3");
  EXPECT_EQ(platform::ResolveHostIPv4("10.1.2.3"), 0x0302010Au);
  EXPECT_EQ(platform::ResolveHostIPv4("localhost"), 0x0100007Fu);
  // The all-ones address never resolves, so it can mean "no address".
  EXPECT_EQ(platform::ResolveHostIPv4("255.255.255.255"), kNoAddress);
  EXPECT_EQ(platform::ResolveHostIPv4("no-such-host.invalid"), kNoAddress);
  // As a C string this would end at the NUL and look up "local", so the whole length has to be
  // checked.
  EXPECT_EQ(platform::ResolveHostIPv4(std::string("local\0host", 10)), kNoAddress);
  EXPECT_FALSE(platform::LocalHostName().empty());
}

TEST(Socket, SendReceiveAndTheWaysAStreamEnds) {
  Pair p;
  char buf[16];
  // Starts at 99 to show that Recv sets the count to 0 even when there is no data.
  size_t n = 99;
  EXPECT_EQ(platform::Recv(p.client, buf, sizeof buf, &n), platform::TRecvStatus::None);
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(platform::WaitReadable(p.client, -1, 0).readable);
  ASSERT_TRUE(platform::SendAll(p.server, "hello", 5));
  EXPECT_TRUE(platform::WaitReadable(p.client, -1, 1000).readable);
  ASSERT_EQ(platform::Recv(p.client, buf, sizeof buf, &n), platform::TRecvStatus::Data);
  EXPECT_EQ(std::string(buf, n), "hello");
  platform::CloseSocket(p.server);
  p.server = -1;
  // The end of a stream makes a socket readable too; only the Recv that follows tells it from
  // data.
  EXPECT_TRUE(platform::WaitReadable(p.client, -1, 1000).readable);
  EXPECT_EQ(platform::Recv(p.client, buf, sizeof buf, &n), platform::TRecvStatus::Closed);
  // Writing on into the closed connection draws a reset; no SIGPIPE kills the process.
  platform::SendAll(p.client, "x", 1);
  // Gives the reset time to arrive. The first send may succeed, since it only hands the byte to
  // the system, but the second must fail.
  platform::SleepMs(20);
  EXPECT_FALSE(platform::SendAll(p.client, "x", 1));
}

TEST(Socket, AResetIsToldApart) {
  Pair p;
  // Lingering switched on with zero seconds makes close send a reset instead of an orderly end.
  linger lg{1, 0};
  setsockopt(p.server, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  platform::CloseSocket(p.server);
  p.server = -1;
  char buf[4];
  size_t n;
  EXPECT_TRUE(platform::WaitReadable(p.client, -1, 1000).readable);
  EXPECT_EQ(platform::Recv(p.client, buf, sizeof buf, &n), platform::TRecvStatus::Reset);
}

TEST(Socket, RefusedConnect) {
  int probe = platform::CreateTcpSocket();
  ASSERT_TRUE(platform::BindIPv4(probe, platform::ParseIPv4("127.0.0.1"), 0));
  uint16_t port = platform::LocalPort(probe);  // bound, not listening: refused
  int fd = platform::CreateTcpSocket();
  EXPECT_FALSE(platform::ConnectIPv4(fd, platform::ParseIPv4("127.0.0.1"), port, -1, nullptr));
  // ConnectIPv4 must leave errno as the failed connect set it, whatever clean-up it does.
  EXPECT_EQ(errno, ECONNREFUSED);  // the reason the operator is shown
  platform::CloseSocket(fd);
  platform::CloseSocket(probe);
}

TEST(Socket, WakeAndShutdownEndABlockedWait) {
  Pair p;
  platform::TWakeEvent wake;
  // Signalled before anyone waits: the event is remembered, so the unlimited wait below returns at
  // once.
  wake.Signal();
  platform::TWaitResult woken = platform::WaitReadable(p.client, wake.fd(), -1);
  EXPECT_TRUE(woken.woken);
  EXPECT_FALSE(woken.readable);
  // Without this the event would stay set and the next wait would report it again.
  wake.Drain();
  // Another thread shuts the socket down while this one waits without a time limit.
  std::thread closer([&] {
    platform::SleepMs(30);
    platform::ShutdownSocket(p.client);
  });
  EXPECT_TRUE(platform::WaitReadable(p.client, wake.fd(), -1).readable);
  char buf[4];
  size_t n;
  EXPECT_EQ(platform::Recv(p.client, buf, sizeof buf, &n), platform::TRecvStatus::Closed);
  closer.join();
}

TEST(Socket, AcceptEndsWhenTheListenerIsShutDown) {
  int listener = platform::CreateTcpSocket();
  ASSERT_TRUE(platform::BindIPv4(listener, 0, 0));  // every interface, any port
  ASSERT_TRUE(platform::ListenSocket(listener, 5));
  EXPECT_NE(platform::LocalPort(listener), 0);
  std::atomic<int> accepted{0};
  std::thread acceptor([&] { accepted = platform::AcceptSocket(listener); });
  // Lets the acceptor block first. Closing the listener would not reliably wake it, so shutdown
  // does that and the close waits until after the join.
  platform::SleepMs(30);
  platform::ShutdownSocket(listener);
  acceptor.join();
  EXPECT_EQ(accepted, platform::kNoSocket);
  platform::CloseSocket(listener);
}

}  // namespace

namespace {

// A connect that hangs (the listener's queue is full, so its handshake is never answered) is
// abandoned once the wake descriptor fires and the stop test says so.
TEST(Socket, AWakeUpAbandonsAHangingConnect) {
  int listener = platform::CreateTcpSocket();
  uint32_t loopback = platform::ParseIPv4("127.0.0.1");
  ASSERT_TRUE(platform::BindIPv4(listener, loopback, 0));
  ASSERT_TRUE(platform::ListenSocket(listener, 0));
  uint16_t port = platform::LocalPort(listener);
  std::vector<int> fillers;
  int hanging = -1;
  // How many connections fit a queue of length 0 is up to the system, so up to eight are tried
  // until one hangs.
  for (int i = 0; i < 8 && hanging < 0; ++i) {
    int fd = platform::CreateTcpSocket();
    platform::TWakeEvent wake;
    // Signals even when the connect succeeds at once, and is joined before wake goes out of scope.
    std::thread timer([&] {
      platform::SleepMs(200);
      wake.Signal();
    });
    std::atomic<bool> stop{false};
    uint64_t start = platform::TickCountMs();
    // The stop test's comma expression sets stop and then returns true, so the flag proves that it
    // was asked.
    bool connected =
        platform::ConnectIPv4(fd, loopback, port, wake.fd(), [&] { return stop = true, true; });
    timer.join();
    if (connected) {
      // Connected sockets are kept open and never accepted, so they go on filling the queue for
      // the next try.
      fillers.push_back(fd);
      continue;
    }
    EXPECT_TRUE(stop);
    // The signal comes after 200 ms, but its thread starts before the clock is read, so 150 leaves
    // slack while still ruling out a connect that failed at once.
    EXPECT_GE(platform::TickCountMs() - start, 150u);
    hanging = fd;
  }
  EXPECT_GE(hanging, 0) << "the listener's queue never filled";
  platform::CloseSocket(hanging);
  for (int fd : fillers) platform::CloseSocket(fd);
  platform::CloseSocket(listener);
}

}  // namespace
