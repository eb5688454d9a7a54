// Drives a TICQClient without sockets: frames go in as bytes through the main and service
// connections' FLAP reassembly, and every frame the client sends, every connect it asks for
// and every disconnect of its connections is recorded in order, with the events it raises.
// Main thread only; the deferred steps need platform::DefaultMainLoop() to run (RunFor).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "icq/icq_client.h"
#include "icq/my_timer.h"
#include "icq/net/icq_net.h"
#include "icq/works/packet_buffer.h"
#include "platform/main_loop.h"

namespace session_test {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
inline Bytes BE(uint32_t value, int size) {
  Bytes out;
  for (int i = size - 1; i >= 0; --i)
    out.push_back(static_cast<uint8_t>(uint64_t{value} >> (8 * i)));
  return out;
}
inline Bytes LE(uint32_t value, int size) {
  Bytes out;
  for (int i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(uint64_t{value} >> (8 * i)));
  return out;
}
inline Bytes Tlv(uint16_t type, const Bytes& value) {
  return BE(type, 2) + BE(static_cast<uint32_t>(value.size()), 2) + value;
}
inline Bytes Tlv(uint16_t type, const std::string& value) {
  return Tlv(type, Text(value));
}
// A whole FLAP frame as a server sends it.
inline Bytes Flap(uint8_t channel, const Bytes& data, uint16_t seq = 0x1234) {
  return Bytes{0x2A, channel} + BE(seq, 2) + BE(static_cast<uint32_t>(data.size()), 2) + data;
}
inline Bytes Snac(uint16_t family, uint16_t subtype, const Bytes& body = {}) {
  return Flap(2, BE(family, 2) + BE(subtype, 2) + BE(0, 2) + BE(0, 4) + body);
}

// One frame the client handed to a connection.
struct SentFrame {
  bool service = false;
  Bytes bytes;
  uint8_t Channel() const { return bytes.size() > 1 ? bytes[1] : 0; }
  uint16_t Sequence() const {
    return bytes.size() > 3 ? static_cast<uint16_t>(bytes[2] << 8 | bytes[3]) : 0;
  }
  Bytes Data() const { return bytes.size() > 6 ? Bytes(bytes.begin() + 6, bytes.end()) : Bytes{}; }
  // "ch1", "ch4", or the SNAC as "ff,ss" in lower-case hex.
  std::string Name() const {
    if (Channel() != 2) return "ch" + std::to_string(Channel());
    char name[8];
    std::snprintf(name, sizeof name, "%02x,%02x", bytes.size() > 7 ? bytes[7] : 0,
                  bytes.size() > 9 ? bytes[9] : 0);
    return name;
  }
};

}  // namespace session_test

struct TICQClientSessionProbe {
  using Bytes = session_test::Bytes;

  // Records what the client does; attach it right after creating the client.
  struct Wire {
    std::vector<session_test::SentFrame> sent;
    std::vector<std::string> connects;  // "main host:port" or "service host:port"
    std::vector<std::string> events;    // the client's events and the connections' disconnects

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
    std::vector<std::string> TakeEvents() {
      auto out = std::move(events);
      events.clear();
      return out;
    }
  };

  static void Attach(TICQClient& c, Wire& w) {
    c.send_tap_ = [&c, &w](const TServerConnection& net, const uint8_t* data, uint32_t len) {
      w.sent.push_back({&net == c.ServiceConnection.get(), Bytes(data, data + len)});
    };
    c.connect_tap_ = [&c, &w](TServerConnection& net) {
      // A connect restarts the connection's frame reassembly; a proxy type it does not know
      // makes it do that and open nothing.
      const TProxyType type = net.ProxyType;
      net.ProxyType = static_cast<TProxyType>(99);
      net.Connect();
      net.ProxyType = type;
      const bool service = &net == c.ServiceConnection.get();
      w.connects.push_back(std::string(service ? "service " : "main ") + net.ICQServer + ":" +
                           std::to_string(net.ICQPort));
    };
    for (TServerConnection* net : {c.MainConnection.get(), c.ServiceConnection.get()}) {
      const bool service = net == c.ServiceConnection.get();
      auto inner = net->OnDisconnect;
      net->OnDisconnect = [&w, inner, service](void* sender) {
        w.events.push_back(service ? "service disconnect" : "main disconnect");
        if (inner) inner(sender);
      };
    }
    c.OnLogin = [&c, &w](void*) {
      w.events.push_back(c.LoggedIn() ? "OnLogin (logged in)" : "OnLogin (not logged in)");
    };
    c.OnConnectionFailed = [&w](void*) { w.events.push_back("OnConnectionFailed"); };
    c.OnError = [&w](void*, TErrorType type, const std::string& text) {
      w.events.push_back("OnError " + std::to_string(type) + " " + text);
    };
    c.OnServerDisconnect = [&w](void*, int32_t reason, const std::string& text) {
      w.events.push_back("OnServerDisconnect " + std::to_string(reason) + " " + text);
    };
    c.OnExtServiceReady = [&w](void*) { w.events.push_back("OnExtServiceReady"); };
    c.OnUploadAvatarOk = [&w](void*, uint32_t id, const std::string& hash) {
      w.events.push_back("OnUploadAvatarOk " + std::to_string(id) + " " + hash);
    };
    c.OnUploadAvatarFailed = [&w](void*, uint16_t code) {
      w.events.push_back("OnUploadAvatarFailed " + std::to_string(code));
    };
    c.OnAvatarReceive = [&w](void*, const std::string& uin, uint16_t id, uint8_t flags,
                             const std::string& hash, const std::string& data,
                             const std::string& ext) {
      w.events.push_back("OnAvatarReceive " + uin + " " + std::to_string(id) + " " +
                         std::to_string(flags) + " " + hash + " " + std::to_string(data.size()) +
                         " [" + ext + "]");
    };
    c.OnNewUINRefused = [&w](void*) { w.events.push_back("OnNewUINRefused"); };
    c.OnNewUINRegistered = [&w](void*, const std::string& uin) {
      w.events.push_back("OnNewUINRegistered " + uin);
    };
  }

  static void FeedMain(TICQClient& c, const Bytes& frame) {
    Main(c).HandleFlapStream(frame.data(), frame.size());
  }
  static void FeedService(TICQClient& c, const Bytes& frame) {
    Service(c).HandleFlapStream(frame.data(), frame.size());
  }
  // The server closing a connection.
  static void PeerClosesMain(TICQClient& c) {
    c.MainConnection->OnDisconnect(c.MainConnection.get());
  }
  static void PeerClosesService(TICQClient& c) {
    c.ServiceConnection->OnDisconnect(c.ServiceConnection.get());
  }
  static void MainConnectFails(TICQClient& c) {
    c.MainConnection->OnConnectError(c.MainConnection.get());
  }

  // Runs the process's main loop for about `ms` milliseconds.
  static void RunFor(int ms) {
    platform::TMainLoop& loop = platform::DefaultMainLoop();
    const uint64_t end = Now() + static_cast<uint64_t>(ms);
    for (uint64_t now = Now(); now < end; now = Now()) loop.RunOnce(static_cast<int>(end - now));
  }

  // Good login reply TLVs: the echoed UIN, the BOS address and the cookie.
  static Bytes GoodReply(const std::string& address = "127.0.0.1:5191",
                         const std::string& cookie = "COOKIE-1234") {
    using namespace session_test;
    return Tlv(0x0001, "123456") + Tlv(0x0005, address) + Tlv(0x0006, cookie);
  }
  // Takes a client from Login to online against a server that sends every setup SNAC; what
  // was recorded on the way is cleared.
  static void LogIn(TICQClient& c, Wire& w) {
    using namespace session_test;
    c.Login(0, false);
    FeedMain(c, Flap(1, BE(1, 4)));
    FeedMain(c, Flap(4, GoodReply()));
    FeedMain(c, Flap(1, BE(1, 4)));
    for (uint16_t sub : {0x03, 0x18, 0x13, 0x07}) FeedMain(c, Snac(0x01, sub));
    FeedMain(c, Snac(0x09, 0x03));
    w.sent.clear();
    w.connects.clear();
    w.events.clear();
  }

  static TICQNet& Main(TICQClient& c) { return static_cast<TICQNet&>(*c.MainConnection); }
  static TICQNet& Service(TICQClient& c) { return static_cast<TICQNet&>(*c.ServiceConnection); }
  static bool TimerRunning(const TICQClient& c) {
    return c.TimeoutTimer->Enabled() && c.TimeoutTimer->Interval() != 0;
  }
  static uint32_t TimerInterval(const TICQClient& c) { return c.TimeoutTimer->Interval(); }
  static bool AtLoginServer(const TICQClient& c) { return c.AtLoginServer; }
  static const std::string& LoginCookie(const TICQClient& c) { return c.LoginCookie; }
  static const std::string& ServiceCookie(const TICQClient& c) { return c.ServiceCookie; }
  static bool ServiceReady(const TICQClient& c) { return c.ServiceReady; }
  static uint16_t& FlapSequence(TICQClient& c) { return c.FlapSequence; }
  static uint16_t& ServiceFlapSequence(TICQClient& c) { return c.ServiceFlapSequence; }
  static uint16_t& MetaSequence(TICQClient& c) { return c.MetaSequence; }
  static uint16_t& OwnAvatarId(TICQClient& c) { return c.OwnAvatarId; }
  static uint32_t CurrentStatus(const TICQClient& c) { return c.CurrentStatus; }
  static std::vector<std::string>& InfoRequests(TICQClient& c) { return c.InfoRequests; }

 private:
  static uint64_t Now() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
};
