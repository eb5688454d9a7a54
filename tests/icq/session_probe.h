// Drives a TICQClient over in-memory connections: frames go in as bytes through the main and
// service connections' FLAP reassembly (Wire::FeedMain, FeedService), and every frame the
// client sends, every connect it asks for and every disconnect of its connections is recorded
// in order, with the events it raises. The client runs on the wire's loop:
//   Probe::Wire w;
//   TICQClient c{w.Loop, w.Factory()};
//   Probe::Attach(c, w);
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "icq/icq_client.h"
#include "tests/support/memory_network.h"
#include "tests/support/wire_bytes.h"

struct TICQClientSessionProbe {
  using Bytes = velmora_test::Bytes;
  using Wire = velmora_test::TMemoryNetwork;

  // Records what the client raises; attach it right after creating the client.
  static void Attach(TICQClient& c, Wire& w) {
    c.DirectBindAddress = "127.0.0.1";  // Login's direct connection manager stays local
    for (TMemoryConnection* net : {&w.Main(), &w.Service()}) {
      const bool service = net == &w.Service();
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

  // Good login reply TLVs: the echoed UIN, the BOS address and the cookie.
  static Bytes GoodReply(const std::string& address = "127.0.0.1:5191",
                         const std::string& cookie = "COOKIE-1234") {
    using namespace velmora_test;
    return Tlv(0x0001, "123456") + Tlv(0x0005, address) + Tlv(0x0006, cookie);
  }
  // Takes a client from Login to online against a server that sends every setup SNAC; what
  // was recorded on the way is cleared.
  static void LogIn(TICQClient& c, Wire& w) {
    using namespace velmora_test;
    c.Login(0, false);
    w.FeedMain(Flap(1, BE(1, 4)));
    w.FeedMain(Flap(4, GoodReply()));
    w.FeedMain(Flap(1, BE(1, 4)));
    for (uint16_t sub : {0x03, 0x18, 0x13, 0x07}) w.FeedMain(Snac(0x01, sub));
    w.FeedMain(Snac(0x09, 0x03));
    w.Clear();
  }
};

// The request state the client keeps for operations it has no public face for yet (user
// information and other meta requests): nothing outside the client shows it until they are
// built, so tests set it up and read it back here.
struct TICQClientRequestProbe {
  static uint16_t& MetaSequence(TICQClient& c) { return c.MetaSequence; }
  static std::vector<std::string>& InfoRequests(TICQClient& c) { return c.InfoRequests; }
  static std::vector<std::string>& ShortInfoRequests(TICQClient& c) { return c.ShortInfoRequests; }
};
