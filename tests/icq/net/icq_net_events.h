// Test helpers for TICQNet: FLAP frame bytes, a recorder of the connection's events as short
// texts in order, and a loopback FLAP peer that greets and echoes. Events run on the main
// loop's thread, so the recorder needs no lock; the peer runs on its own threads.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "icq/net/icq_net.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/wire_bytes.h"

namespace velmora_test {

// Short bytes as hex; long ones by size and a checksum, so failures stay readable.
inline std::string Describe(const uint8_t* data, size_t len) {
  std::string out;
  char buf[48];
  if (len <= 24) {
    for (size_t i = 0; i < len; ++i) {
      std::snprintf(buf, sizeof buf, "%02x", data[i]);
      out += buf;
    }
    return out;
  }
  uint32_t sum = 0;
  for (size_t i = 0; i < len; ++i) sum = sum * 31 + data[i];
  std::snprintf(buf, sizeof buf, "%zu bytes #%08x", len, sum);
  return buf;
}
inline std::string Describe(const Bytes& b) {
  return Describe(b.data(), b.size());
}

// What a delivered frame looks like in the recorder's log.
inline std::string PktEntry(const Bytes& frame) {
  const uint8_t* p = frame.data();
  return "pkt ch" + std::to_string(p[1]) + " seq" + std::to_string(p[2] << 8 | p[3]) + " " +
         Describe(p + 6, frame.size() - 6);
}
inline std::string TraceIn(const Bytes& frame) {
  return "trace in " + Describe(frame);
}
inline std::string TraceOut(const Bytes& frame) {
  return "trace out " + Describe(frame);
}

struct NetEvents {
  std::vector<std::string> log;
  // Frames delivered by OnHandlePkt, whole (header rebuilt from the Flap record).
  std::vector<Bytes> frames;
  std::string host;  // Host of the last trace
  uint16_t port = 0;
  std::thread::id main_thread = std::this_thread::get_id();

  void Watch(TServerConnection& net) {
    void* self = &net;
    net.OnHandlePkt = [this, self](void* sender, const TFlapHdr& flap, const uint8_t* data) {
      EXPECT_EQ(sender, self);
      EXPECT_EQ(std::this_thread::get_id(), main_thread);
      Bytes frame = Flap(flap.Channel, Bytes(data, data + flap.Length), flap.Sequence, flap.Marker);
      frames.push_back(frame);
      log.push_back(PktEntry(frame));
    };
    net.OnPktParse = [this, self](void* sender, const std::string& h, uint16_t p,
                                  const uint8_t* buffer, uint32_t len, bool incoming) {
      EXPECT_EQ(sender, self);
      host = h;
      port = p;
      log.push_back(std::string(incoming ? "trace in " : "trace out ") + Describe(buffer, len));
    };
    net.OnError = [this, self](void* sender, TErrorType type, const std::string& text) {
      EXPECT_EQ(sender, self);
      EXPECT_EQ(std::this_thread::get_id(), main_thread);
      log.push_back("error " + std::to_string(type) + ": " + text);
    };
    net.OnConnectError = [this, self](void* sender) {
      EXPECT_EQ(sender, self);
      EXPECT_EQ(std::this_thread::get_id(), main_thread);
      log.push_back("connect error");
    };
    net.OnDisconnect = [this, self](void* sender) {
      EXPECT_EQ(sender, self);
      EXPECT_EQ(std::this_thread::get_id(), main_thread);
      log.push_back("disconnect");
    };
    net.OnICQSocketThreadException = [this, self](void* sender, const std::string& text) {
      EXPECT_EQ(sender, self);
      EXPECT_EQ(std::this_thread::get_id(), main_thread);
      log.push_back("thread exception: " + text);
    };
  }

  bool Has(const std::string& entry) const {
    for (const auto& e : log) {
      if (e == entry) return true;
    }
    return false;
  }
};

// The frame an OSCAR server greets with.
inline Bytes ServerHello() {
  return Flap(1, BE(1, 4), 0x1234);
}

// Reads one FLAP frame from the peer's side; empty at the end of the stream or on time-out.
inline Bytes ReadFlap(PeerConnection& c) {
  const Bytes head = Text(c.Read(6));
  if (head.size() < 6) return {};
  const size_t len = head[4] << 8 | head[5];
  const Bytes data = Text(c.Read(len));
  if (data.size() < len) return {};
  return head + data;
}

// A FLAP server stand-in: greets with ServerHello, then echoes each frame until the stream
// ends.
inline void FlapEcho(PeerConnection& c) {
  if (!c.Send(ServerHello())) return;
  for (;;) {
    Bytes frame = ReadFlap(c);
    if (frame.empty() || !c.Send(frame)) return;
  }
}

}  // namespace velmora_test
