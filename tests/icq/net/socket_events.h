// Records the events of a TEventSocket as short texts, in order, and checks their Sender.
// Events run on the main loop's thread, so no lock is needed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "icq/net/event_socket.h"

namespace velmora_test {

struct SocketEvents {
  std::vector<std::string> log;
  std::string received;  // every _OnReceive's bytes, run together
  int receives = 0;

  void Watch(TEventSocket& socket) {
    void* self = &socket;
    socket._OnConnect = [this, self](void* sender) {
      EXPECT_EQ(sender, self);
      log.push_back("connect");
    };
    socket._OnError = [this, self](void* sender, TErrorType type, const std::string& text) {
      EXPECT_EQ(sender, self);
      log.push_back("error " + std::to_string(type) + ": " + text);
    };
    socket._OnDisconnect = [this, self](void* sender) {
      EXPECT_EQ(sender, self);
      log.push_back("disconnect");
    };
    socket._OnConnectError = [this, self](void* sender) {
      EXPECT_EQ(sender, self);
      log.push_back("connect error");
    };
    socket._OnReceive = [this, self](void* sender, const uint8_t* buffer, uint32_t len) {
      EXPECT_EQ(sender, self);
      received.append(reinterpret_cast<const char*>(buffer), len);
      ++receives;
      log.push_back("receive " + std::to_string(len));
    };
    socket._OnDataSent = [this, self](void* sender) {
      EXPECT_EQ(sender, self);
      log.push_back("data sent");
    };
    socket.OnThreadException = [this, self](void* sender, const std::string& text) {
      EXPECT_EQ(sender, self);
      log.push_back("exception: " + text);
    };
  }

  bool Has(const std::string& entry) const {
    for (const auto& e : log) {
      if (e == entry) return true;
    }
    return false;
  }
};

}  // namespace velmora_test
