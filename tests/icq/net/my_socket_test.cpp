/*
 * Runs TMySocket against real loopback peers, on a main loop that the tests pump themselves. Make
 * wires the socket's events to a text log, and WaitFor runs the loop until a given entry stands
 * there, so a test waits for an event and not for a fixed time. Tests that need another reaction
 * replace a handler before OpenConnection. At the end TearDown keeps the loop running until no
 * inner socket is left.
 */
#include "icq/net/my_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "icq/net/custom_socket.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/process_counts.h"

namespace {

using velmora_test::LoopbackPeer;
using velmora_test::PeerConnection;
using velmora_test::RunLoopFor;
using velmora_test::RunLoopUntil;

class MySocketTest : public ::testing::Test {
 protected:
  // An outgoing socket to `port` on 127.0.0.1 whose events go to log_.
  std::unique_ptr<TMySocket> Make(uint16_t port) {
    auto socket = std::make_unique<TMySocket>(&loop_);
    socket->Host = "127.0.0.1";
    socket->Port = port;
    // The handlers capture this raw pointer because the unique_ptr is moved out to the caller; a
    // reference to the local would dangle once Make returns.
    TMySocket* self = socket.get();
    socket->OnConnectProc = [this, self](void* sender) {
      EXPECT_EQ(sender, self);
      log_.push_back("connect");
    };
    socket->OnConnectError = [this](void*) { log_.push_back("connect error"); };
    socket->OnDisconnect = [this](void*) { log_.push_back("disconnect"); };
    socket->OnError = [this](void*, TErrorType, const std::string& text) {
      log_.push_back("error " + text);
    };
    socket->OnReceiveProc = [this, self](void*, int handle, const uint8_t* buffer, uint32_t len) {
      EXPECT_EQ(handle, self->ClientSocket());
      log_.push_back("receive " + std::string(reinterpret_cast<const char*>(buffer), len));
    };
    return socket;
  }
  // Matches whole entries anywhere in the log, so an old entry ends the wait at once. Clear log_
  // before waiting for the same event a second time.
  bool WaitFor(const std::string& entry) {
    return RunLoopUntil(loop_, [&] {
      for (const auto& e : log_) {
        if (e == entry) return true;
      }
      return false;
    });
  }

  void TearDown() override {
    EXPECT_TRUE(RunLoopUntil(loop_, [] { return TCustomSocket::LiveCount() == 0; }))
        << "an inner socket did not go away";
  }

  platform::TMainLoop loop_;
  std::vector<std::string> log_;
};

TEST_F(MySocketTest, OpenConnectionWhileConnectedDoesNothing) {
  // The peer echoes four bytes, which shows at the end that the first connection still carries
  // data.
  LoopbackPeer peer([](PeerConnection& c) { c.Send(c.Read(4)); });
  auto socket = Make(peer.port());
  socket->OpenConnection();
  ASSERT_TRUE(WaitFor("connect"));
  ASSERT_TRUE(socket->Connected());
  int handle = socket->ClientSocket();
  EXPECT_NE(handle, -1);

  // Nothing listens on this port, so a second connect that was wrongly started would show as an
  // error in the log or as a changed handle.
  socket->Port = velmora_test::UnusedLoopbackPort();
  socket->OpenConnection();
  // Nothing is expected to happen, so there is no event to wait for; the loop just gets time in
  // which a wrong connect could show.
  RunLoopFor(loop_, 50);
  EXPECT_EQ(peer.accepted(), 1);
  EXPECT_EQ(socket->ClientSocket(), handle);
  socket->SendData("ping", 4);
  ASSERT_TRUE(WaitFor("receive ping"));
  EXPECT_EQ(log_, (std::vector<std::string>{"connect", "receive ping"}));
}

TEST_F(MySocketTest, AClosedConnectionIsNotConnectedAndCanBeOpenedAgain) {
  LoopbackPeer peer([](PeerConnection& c) {
    c.Send("bye");
    c.Close();
  });
  auto socket = Make(peer.port());
  socket->OpenConnection();
  ASSERT_TRUE(WaitFor("disconnect"));
  EXPECT_FALSE(socket->Connected()) << "a lost connection still counts as connected";

  // Without this the next wait would be met by the first "disconnect", and the final comparison
  // would hold both rounds.
  log_.clear();
  socket->OpenConnection();
  ASSERT_TRUE(WaitFor("disconnect"));
  EXPECT_EQ(peer.accepted(), 2);
  EXPECT_EQ(log_, (std::vector<std::string>{"connect", "receive bye", "disconnect"}));

  log_.clear();
  socket->Port = velmora_test::UnusedLoopbackPort();
  socket->OpenConnection();
  ASSERT_TRUE(WaitFor("connect error"));
  EXPECT_FALSE(socket->Connected());
}

TEST_F(MySocketTest, MayBeDestroyedInsideItsOwnEvents) {
  LoopbackPeer peer([](PeerConnection& c) {
    c.Send("x");
    c.WaitClosed(nullptr, 1000);
    c.Close();
  });
  // A pointer to member picks the handler to replace. OnReceiveProc has a different signature, so
  // it is marked by on_receive and leaves notify null.
  struct Case {
    const char* name;
    bool refused;
    TNotifyEvent TMySocket::*notify;
    bool on_receive;
  } cases[] = {
      {"OnConnectProc", false, &TMySocket::OnConnectProc, false},
      {"OnReceiveProc", false, nullptr, true},
      {"OnConnectError", true, &TMySocket::OnConnectError, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto socket = Make(c.refused ? velmora_test::UnusedLoopbackPort() : peer.port());
    bool gone = false;
    if (c.on_receive) {
      socket->OnReceiveProc = [&](void*, int, const uint8_t*, uint32_t) {
        socket.reset();
        gone = true;
      };
    } else {
      (*socket).*c.notify = [&](void*) {
        socket.reset();
        gone = true;
      };
    }
    socket->OpenConnection();
    ASSERT_TRUE(RunLoopUntil(loop_, [&] { return gone; }));
    // The owner is gone by now, but its inner socket may need further turns of the loop; waiting
    // here keeps one case from running into the next.
    EXPECT_TRUE(RunLoopUntil(loop_, [] { return TCustomSocket::LiveCount() == 0; }));
  }
}

TEST_F(MySocketTest, AHandlerThatThrowsEndsTheConnectionWithAnError) {
  LoopbackPeer peer([](PeerConnection& c) {
    c.Send("x");
    c.WaitClosed(nullptr, 1000);
  });
  auto socket = Make(peer.port());
  socket->OnReceiveProc = [](void*, int, const uint8_t*, uint32_t) {
    throw std::runtime_error("handler failed");
  };
  socket->OpenConnection();
  // The exception's text arrives through OnError, which the log stores after "error ".
  ASSERT_TRUE(WaitFor("error handler failed"));
  EXPECT_FALSE(socket->Connected());
}

TEST_F(MySocketTest, AHandleGivenToASocketThatHasOneIsClosed) {
  LoopbackPeer peer([](PeerConnection& c) { c.WaitClosed(nullptr, 1000); });
  auto socket = Make(peer.port());
  socket->OpenConnection();
  ASSERT_TRUE(WaitFor("connect"));
  // A socket pair gives a valid handle that has nothing to do with the open connection.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  socket->SetClientSocket(pair[0]);
  // fcntl fails with -1 on a closed descriptor. SetClientSocket has closed this end, so the test
  // closes only the other one.
  EXPECT_EQ(fcntl(pair[0], F_GETFD), -1) << "the second handle was kept open";
  EXPECT_TRUE(socket->Connected());
  close(pair[1]);
}

}  // namespace
