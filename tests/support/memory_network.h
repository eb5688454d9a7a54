// The network of one client under test: a connection factory that makes in-memory
// connections, keeps the main and the service one it made, and records in order every frame
// the client sends, every connect it asks for, and every line a test adds to the same log.
// It owns the main loop the client runs on, so a test sees the client's timers and deferred
// steps and runs them (RunFor). Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "icq/net/memory_connection.h"
#include "platform/main_loop.h"
#include "tests/support/wire_bytes.h"

namespace velmora_test {

// One frame the client handed to a connection that was open.
struct SentFrame {
  bool service = false;
  Bytes bytes;
  uint8_t Channel() const { return FrameChannel(bytes); }
  uint16_t Sequence() const { return FrameSequence(bytes); }
  Bytes Data() const { return FrameData(bytes); }
  std::string Name() const { return FrameName(bytes); }
};

class TMemoryNetwork {
 public:
  TMemoryNetwork() = default;
  TMemoryNetwork(const TMemoryNetwork&) = delete;
  TMemoryNetwork& operator=(const TMemoryNetwork&) = delete;

  // For TICQClient(Loop, Factory()): each call of the factory replaces the connection of its
  // role.
  TConnectionFactory Factory() {
    return [this](TConnectionRole role, platform::TMainLoop&) {
      auto connection = std::make_unique<TMemoryConnection>();
      const bool service = role == TConnectionRole::Service;
      (service ? service_ : main_) = connection.get();
      connection->OnCall = [this, service](const TMemoryConnection& from,
                                           const TMemoryConnection::TCall& call) {
        Record(service, from, call);
      };
      return connection;
    };
  }
  platform::TMainLoop Loop;

  // The connections the factory made (the client owns them).
  TMemoryConnection& Main() const { return *main_; }
  TMemoryConnection& Service() const { return *service_; }

  // Bytes from the server on the main (service) connection. Bytes for a connection that is
  // not open could never arrive: the test fails.
  void FeedMain(const Bytes& bytes) { Feed(Main(), bytes, "main"); }
  void FeedService(const Bytes& bytes) { Feed(Service(), bytes, "service"); }

  // In order: frames that went out, connects as "main host:port" or "service host:port".
  std::vector<SentFrame> sent;
  // Frames the client gave to a connection that was not open: they went nowhere.
  std::vector<SentFrame> dropped;
  std::vector<std::string> connects;
  // Lines a test writes (the client's events, the connections' disconnects).
  std::vector<std::string> events;

  // The names of the frames sent on the main (or service) connection, in order.
  std::vector<std::string> Names(bool service = false) const {
    std::vector<std::string> out;
    for (const auto& f : sent) {
      if (f.service == service) out.push_back(f.Name());
    }
    return out;
  }
  std::vector<std::string> TakeNames(bool service = false) {
    auto out = Names(service);
    sent.clear();
    return out;
  }
  std::vector<std::string> TakeDropped() {
    std::vector<std::string> out;
    for (const auto& f : dropped) out.push_back(f.Name());
    dropped.clear();
    return out;
  }
  std::vector<std::string> TakeEvents() {
    auto out = std::move(events);
    events.clear();
    return out;
  }
  // Forgets what was recorded.
  void Clear() {
    sent.clear();
    dropped.clear();
    connects.clear();
    events.clear();
  }

  // Runs the loop for about `ms` milliseconds.
  void RunFor(int ms) {
    const uint64_t end = Now() + static_cast<uint64_t>(ms);
    for (uint64_t now = Now(); now < end; now = Now()) Loop.RunOnce(static_cast<int>(end - now));
  }
  // A timer or a deferred step is waiting on the loop.
  bool TimerPending() const { return Loop.NextTimeoutMs() >= 0; }

  // Sees every frame sent, after it is recorded.
  std::function<void(const SentFrame&)> OnSent;

 private:
  void Record(bool service, const TMemoryConnection&, const TMemoryConnection::TCall& call) {
    using Kind = TMemoryConnection::TCallKind;
    if (call.Kind == Kind::Connect) {
      connects.push_back(std::string(service ? "service " : "main ") + call.Address);
    } else if (call.Kind == Kind::Send && !call.Delivered) {
      dropped.push_back({service, call.Frame});
    } else if (call.Kind == Kind::Send) {
      sent.push_back({service, call.Frame});
      if (OnSent) OnSent(sent.back());
    }
  }
  static void Feed(TMemoryConnection& connection, const Bytes& bytes, const char* name) {
    if (!connection.Feed(bytes))
      ADD_FAILURE() << "bytes fed to the closed " << name << " connection";
  }
  static uint64_t Now() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }

  TMemoryConnection* main_ = nullptr;
  TMemoryConnection* service_ = nullptr;
};

}  // namespace velmora_test
