// What a direct session needs of its connection: send bytes, tell whether it is connected,
// and give it up. The connection raises two notifications on the main loop's thread: bytes
// received, and the connection lost (disconnected or failed to connect). TSocketLink is the
// one over a TMySocket; tests and fuzz targets that drive sessions without sockets make
// their own. The session that wires a link owns it and ends it with Release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/main_loop.h"

class TMySocket;

class TPeerLink {
 public:
  using TOnBytes = std::function<void(const uint8_t* Data, uint32_t Len)>;
  using TOnLost = std::function<void()>;

  // Sets the two notifications; called once, before any of them can come.
  virtual void Wire(TOnBytes OnBytes, TOnLost OnLost) = 0;
  virtual bool Connected() const = 0;
  // Queues the bytes; they leave in order.
  virtual void Send(const void* Data, uint32_t Len) = 0;
  // Bytes queued and not yet gone out.
  virtual size_t QueuedBytes() const = 0;
  // The IPv4 address the connection comes from, first byte most significant (127.0.0.1 is
  // 0x7F000001, as the server announces addresses); 0 when unknown.
  virtual uint32_t RemoteAddress() const = 0;
  // Opens a connection to Host:Port (an outgoing session); false when none can be started.
  virtual bool Open(const std::string& Host, uint16_t Port) = 0;
  // Closes the connection when it is connected and gives the link up: no notification
  // comes after this returns, and it never waits for the connection's own thread, so it is
  // safe inside the link's own notifications. The link must not be used afterwards.
  virtual void Release() = 0;

 protected:
  virtual ~TPeerLink() = default;
};

// The link over an accepted (or an opened) TMySocket, which it owns. Released, it closes
// the connection, but lets what is still queued go out first (for at most kLingerMs, or
// until the peer hangs up), so that a refused peer still gets the answer sent just before.
// The socket itself is freed on the loop afterwards, never inside the notification that
// asked for the release.
class TSocketLink final : public TPeerLink {
 public:
  static constexpr uint32_t kLingerMs = 2000;

  TSocketLink(std::unique_ptr<TMySocket> Socket, platform::TMainLoop& Loop);

  void Wire(TOnBytes OnBytes, TOnLost OnLost) override;
  bool Connected() const override;
  void Send(const void* Data, uint32_t Len) override;
  size_t QueuedBytes() const override;
  uint32_t RemoteAddress() const override { return remote_address_; }
  bool Open(const std::string& Host, uint16_t Port) override;
  void Release() override;

 private:
  // The socket and its closing, shared with the socket's events, and with the loop while
  // the close waits for the queue.
  struct TState;

  ~TSocketLink() override;
  std::shared_ptr<TState> state_;
  uint32_t remote_address_ = 0;
};
