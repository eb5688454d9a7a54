/*
 * Sends to a loopback peer that accepts the connection but never reads, and counts how often the
 * link's loss callback runs. The peer's handler waits on a shared future until the checks are
 * done, and the loop has to be run for the connection to open and the sockets to finish.
 */
#include "icq/direct/peer_link.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "icq/net/my_socket.h"
#include "tests/support/loopback_peer.h"

namespace {

using velmora_test::LoopbackPeer;
using velmora_test::PeerConnection;
using velmora_test::RunLoopUntil;

// A peer that takes nothing: the socket's queue fills, it refuses, and the session the link
// serves hears that its connection is lost, once.
TEST(SocketLink, APeerThatStopsReadingEndsTheSessionWhenTheQueueIsFull) {
  platform::TMainLoop loop;
  std::promise<void> stop;
  std::shared_future<void> stopped = stop.get_future().share();
  LoopbackPeer peer([&](PeerConnection& c) {
    c.SetReceiveBuffer(4096);
    stopped.wait_for(std::chrono::seconds(10));
  });
  auto socket = std::make_unique<TMySocket>(&loop);
  socket->Socket().SendQueueLimit = 32 * 1024;
  // Taken before the move; the reference stays valid because moving the unique_ptr leaves the
  // socket itself in place.
  TEventSocket& inner = socket->Socket();
  auto* link = new TSocketLink(std::move(socket), loop);
  int lost = 0;
  link->Wire([](const uint8_t*, uint32_t) {}, [&] { ++lost; });
  ASSERT_TRUE(link->Open("127.0.0.1", peer.port()));
  ASSERT_TRUE(RunLoopUntil(loop, [&] { return link->Connected(); }));
  int bound = 4096;
  // A small kernel buffer makes unsent bytes back up into the 32 KiB queue sooner.
  setsockopt(inner.SocketHandle(), SOL_SOCKET, SO_SNDBUF, &bound, sizeof bound);
  const std::string packet(1000, 'p');
  for (int i = 0; i < 3000 && lost == 0; ++i) {
    link->Send(packet.data(), static_cast<uint32_t>(packet.size()));
    if (i % 100 == 0) velmora_test::RunLoopFor(loop, 1);
  }
  EXPECT_EQ(lost, 1);
  link->Release();
  // Wakes the peer's handler, which would otherwise wait out its ten seconds.
  stop.set_value();
  peer.Stop();
  EXPECT_TRUE(RunLoopUntil(loop, [] { return TCustomSocket::LiveCount() == 0; }));
}

}  // namespace
