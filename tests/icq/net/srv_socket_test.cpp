/*
 * Runs a listening TSrvSocket against real loopback clients and checks what it hands over, what it
 * reports and what it leaves behind. The fixture's handlers only record: accepted sockets, a log
 * per socket and error texts, which the tests wait for by running loop_ until the expected entry
 * appears. SetUp prepares the server without starting it, so a test can swap handlers or the
 * address before it listens. After each test the live sockets, threads and open descriptors must
 * be back at their starting counts.
 */
#include "icq/net/srv_socket.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "icq/lang/error_texts.h"
#include "icq/net/custom_socket.h"
#include "platform/socket.h"
#include "tests/support/loopback_client.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/process_counts.h"

namespace {

using velmora_test::LoopbackClient;
using velmora_test::LoopbackPeer;
using velmora_test::PeerConnection;
using velmora_test::RunLoopFor;
using velmora_test::RunLoopUntil;
using velmora_test::ThreadCount;
using velmora_test::WaitForCount;

// A listening TSrvSocket on 127.0.0.1 whose accepted sockets log their events and answer
// every chunk with "<index>:" and the chunk.
class SrvSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<TSrvSocket>(&loop_);
    server_->BindAddress = "127.0.0.1";
    // Entries read "<type>: <text>", for example "0: Could not bind server".
    server_->OnError = [this](void*, TErrorType type, const std::string& text) {
      errors_.push_back(std::to_string(type) + ": " + text);
    };
    server_->OnClientConnected = [this](void* sender, std::unique_ptr<TMySocket> socket) {
      EXPECT_EQ(sender, server_.get());
      // Watched before it is stored, so the current size is the index the socket is about to get:
      // 0 for the first, 1 for the second. Moving the unique_ptr leaves the socket at the same
      // address, so the pointer Watch captures stays good.
      Watch(*socket, static_cast<int>(accepted_.size()));
      accepted_.push_back(std::move(socket));
    };
  }

  void TearDown() override {
    // Server and sockets are destroyed here and not left to the fixture's destructor: logs_ and
    // errors_ are declared after them and would go first, while the handlers still refer to them.
    // The counts below also need both gone.
    server_.reset();
    accepted_.clear();
    EXPECT_TRUE(RunLoopUntil(loop_, [] { return TCustomSocket::LiveCount() == 0; }));
    EXPECT_EQ(WaitForCount(ThreadCount, threads_), threads_) << "a thread was left behind";
    EXPECT_EQ(velmora_test::OpenDescriptorCount(), descriptors_) << "a descriptor was left open";
  }

  void Watch(TMySocket& socket, int index) {
    TMySocket* self = &socket;
    // The handlers keep this reference; a std::map does not move its entries when later indexes
    // are added.
    std::vector<std::string>& log = logs_[index];
    socket.OnConnectProc = [self, &log](void* sender) {
      EXPECT_EQ(sender, self);
      log.push_back("connect");
    };
    // The chunk is taken by length, not as a terminated string. With index 1, "two" is logged as
    // "receive two" and answered with the five bytes "1:two".
    socket.OnReceiveProc = [self, &log, index](void* sender, int handle, const uint8_t* buffer,
                                               uint32_t len) {
      EXPECT_EQ(sender, self);
      EXPECT_EQ(handle, self->ClientSocket());
      std::string text(reinterpret_cast<const char*>(buffer), len);
      log.push_back("receive " + text);
      std::string answer = std::to_string(index) + ":" + text;
      self->SendData(answer.data(), static_cast<uint32_t>(answer.size()));
    };
    socket.OnDisconnect = [self, &log](void* sender) {
      EXPECT_EQ(sender, self);
      log.push_back("disconnect");
    };
    socket.OnError = [&log](void*, TErrorType, const std::string& text) {
      log.push_back("error " + text);
    };
  }

  // Port 0 lets the system pick a free port, so the number to connect to has to be read back from
  // the server.
  uint16_t Listen() {
    EXPECT_TRUE(server_->StartServer(0));
    EXPECT_TRUE(server_->Active());
    return server_->ListeningPort();
  }
  bool WaitAccepted(size_t n) {
    return RunLoopUntil(loop_, [&] { return accepted_.size() >= n; });
  }
  // Matches a whole entry anywhere in the log, so one recorded before the call counts too.
  bool WaitLog(int index, const std::string& entry) {
    return RunLoopUntil(loop_, [&] {
      for (const auto& e : logs_[index]) {
        if (e == entry) return true;
      }
      return false;
    });
  }

  platform::TMainLoop loop_;
  // Both baselines are taken after loop_ is constructed and before SetUp creates the server, so
  // whatever the loop itself holds is not counted as left behind. Keep them declared after loop_.
  const int threads_ = ThreadCount();
  const int descriptors_ = velmora_test::OpenDescriptorCount();
  std::unique_ptr<TSrvSocket> server_;
  std::vector<std::unique_ptr<TMySocket>> accepted_;
  std::map<int, std::vector<std::string>> logs_;
  std::vector<std::string> errors_;
};

TEST_F(SrvSocketTest, TwoConnectionsAtOnceWorkIndependently) {
  uint16_t port = Listen();
  LoopbackClient first(port);
  ASSERT_TRUE(first.connected());
  ASSERT_TRUE(first.Send("one"));  // sent before the socket is taken over
  // Waiting here before the second client connects fixes which client gets index 0.
  ASSERT_TRUE(WaitAccepted(1));
  LoopbackClient second(port);
  ASSERT_TRUE(second.Send("two"));
  ASSERT_TRUE(WaitAccepted(2));
  ASSERT_TRUE(WaitLog(0, "receive one"));
  ASSERT_TRUE(WaitLog(1, "receive two"));
  EXPECT_EQ(first.Read(5), "0:one");
  EXPECT_EQ(second.Read(5), "1:two");
  EXPECT_NE(accepted_[0]->ClientSocket(), accepted_[1]->ClientSocket());

  first.Close();
  ASSERT_TRUE(WaitLog(0, "disconnect"));
  EXPECT_FALSE(accepted_[0]->Connected());
  ASSERT_TRUE(second.Send("still"));
  ASSERT_TRUE(WaitLog(1, "receive still"));
  EXPECT_EQ(second.Read(7), "1:still");
  EXPECT_TRUE(accepted_[1]->Connected());

  // The connect notification came first, although the bytes were there before it.
  EXPECT_EQ(logs_[0], (std::vector<std::string>{"connect", "receive one", "disconnect"}));
  EXPECT_EQ(logs_[1], (std::vector<std::string>{"connect", "receive two", "receive still"}));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(SrvSocketTest, StoppingEndsTheThreadFreesThePortAndReportsNothing) {
  uint16_t port = Listen();
  // No client has connected yet, so the one extra thread is the accept thread.
  EXPECT_EQ(WaitForCount(ThreadCount, threads_ + 1), threads_ + 1);
  server_->StopServer();
  EXPECT_FALSE(server_->Active());
  // Stop woke the accept thread, which was blocked without a time limit, and waited for it.
  EXPECT_EQ(WaitForCount(ThreadCount, threads_), threads_);
  LoopbackClient refused(port);
  EXPECT_FALSE(refused.connected());
  // Gives an error still queued on the loop the chance to arrive; without this the empty list
  // would prove little.
  RunLoopFor(loop_, 50);
  EXPECT_TRUE(errors_.empty());

  EXPECT_TRUE(server_->StartServer(port)) << "the port was not free again";
  LoopbackClient client(port);
  EXPECT_TRUE(WaitAccepted(1));
  server_->StopServer();
  // Stopping a server that is already stopped must be harmless and silent.
  server_->StopServer();
  EXPECT_TRUE(errors_.empty());
}

TEST_F(SrvSocketTest, AFailedStartReportsAndLeavesNothingListening) {
  LoopbackPeer taken([](PeerConnection&) {});
  struct Case {
    const char* name;
    std::string address;
    uint16_t port;
  } cases[] = {
      {"port in use", "127.0.0.1", taken.port()},
      {"port in use on every interface", "", taken.port()},
      {"address that does not parse", "300.1.2.3", 0},
  };
  // One server object goes through all the cases, so each failed start must also leave it fit for
  // another try. The error is checked without running the loop: it has to be reported before
  // StartServer returns.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors_.clear();
    server_->BindAddress = c.address;
    EXPECT_FALSE(server_->StartServer(c.port));
    EXPECT_FALSE(server_->Active());
    EXPECT_EQ(server_->ListeningPort(), 0);
    EXPECT_EQ(errors_, (std::vector<std::string>{"0: Could not bind server"}));
    EXPECT_EQ(ThreadCount(), threads_) << "a failed server left its thread";
  }
  taken.Stop();
}

TEST_F(SrvSocketTest, AConnectionNobodyTakesIsClosed) {
  server_->OnClientConnected = nullptr;
  LoopbackClient client(Listen());
  ASSERT_TRUE(RunLoopUntil(loop_, [&] { return client.WaitClosed(nullptr, 10); }));
  EXPECT_TRUE(server_->Active());
}

TEST_F(SrvSocketTest, TheSocketLetGoByTheHandlerClosesItsConnection) {
  // The handler owns the socket it is given, so letting the unique_ptr expire destroys it.
  server_->OnClientConnected = [](void*, std::unique_ptr<TMySocket>) {};
  LoopbackClient client(Listen());
  ASSERT_TRUE(RunLoopUntil(loop_, [&] { return client.WaitClosed(nullptr, 10); }));
}

TEST_F(SrvSocketTest, MayBeDestroyedInsideItsOwnEvent) {
  server_->OnClientConnected = [this](void*, std::unique_ptr<TMySocket> socket) {
    Watch(*socket, 0);
    accepted_.push_back(std::move(socket));
    // Comes last because it destroys the server whose event is still running. The socket is
    // already in accepted_ and must outlive it.
    server_.reset();
  };
  uint16_t port = Listen();
  LoopbackClient client(port);
  ASSERT_TRUE(RunLoopUntil(loop_, [&] { return server_ == nullptr; }));
  ASSERT_TRUE(WaitLog(0, "connect"));  // the accepted socket's own thread runs
  // The one thread allowed above the baseline belongs to the accepted socket.
  EXPECT_EQ(WaitForCount(ThreadCount, threads_ + 1), threads_ + 1)
      << "the accept thread outlived its server";
  EXPECT_EQ(accepted_.size(), 1u);
  LoopbackClient refused(port);
  EXPECT_FALSE(refused.connected());
}

TEST_F(SrvSocketTest, AnAcceptFailureReportsAndStopsListening) {
  Listen();
  // The system ends the listening socket under the blocked accept thread.
  platform::ShutdownSocket(server_->SocketHandle());
  ASSERT_TRUE(RunLoopUntil(loop_, [&] { return !errors_.empty(); }));
  EXPECT_EQ(errors_, (std::vector<std::string>{"0: Could not accept incoming client"}));
  EXPECT_FALSE(server_->Active());
  // The failure must close the server completely, without a call to StopServer.
  EXPECT_EQ(server_->SocketHandle(), -1);
  EXPECT_EQ(WaitForCount(ThreadCount, threads_), threads_);
}

}  // namespace
