// TServerConnection: what the client needs of one connection to an OSCAR server. It takes the
// settings the client copies in, delivers whole received FLAP frames (OnHandlePkt), takes
// whole built frames (SendPacket) and reports how the connection ends. TICQNet is the real
// one, over sockets and proxies; TMemoryConnection keeps everything in memory for tests, fuzz
// targets and embedders' tests. Both cut received bytes into frames with the same TFlapStream.
// Every operation and every event runs on the main loop's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "icq/lang/lang_type.h"
#include "icq/net/flap_stream.h"
#include "icq/net/net_buffer.h"
#include "icq/works/icq_types.h"
#include "icq/works/packet_buffer.h"
#include "platform/main_loop.h"

// A received frame: its header (sequence and length in host order) and its Flap.Length data
// bytes, valid only while the event runs.
using TOnHandlePkt = std::function<void(void* Sender, const TFlapHdr& Flap, const uint8_t* Buffer)>;

class TServerConnection {
 public:
  static constexpr uint16_t kFlapHeaderSize = TFlapStream::kFlapHeaderSize;
  static constexpr uint16_t kMaxFlapData = TFlapStream::kMaxFlapData;

  TServerConnection() = default;
  virtual ~TServerConnection() = default;
  TServerConnection(const TServerConnection&) = delete;
  TServerConnection& operator=(const TServerConnection&) = delete;

  // Settings, copied in by the client before Connect.
  std::string ICQServer;
  std::string ICQServerViaHTTP;
  uint16_t ICQPortViaHTTP = 0;
  // The gateway the hello request names, "host" or "host:port"; its reply names the rest.
  std::string ICQGatewayHost = "http.proxy.icq.com";
  uint16_t ICQPort = 0;
  TProxyType ProxyType = P_NONE;
  std::string ProxyHost;
  uint16_t ProxyPort = 0;
  std::string ProxyUserID;
  std::string ProxyPass;
  bool ProxyAuth = false;
  bool ProxyResolve = false;
  // Language of every error text of this connection.
  TICQLangType ErrorLanguage = LANG_EN;
  // The bound of each socket's send queue in bytes (0: none); past it frames are refused
  // and OnError reports ERR_WARNING once until the queue drains.
  int64_t SendQueueLimit = kDefaultSendQueueLimit;
  // Why the last connect failed, as the system said it (refused, unreachable, timed out),
  // set before OnConnectError; empty when unknown.
  std::string ConnectFailure;

  // Events; Sender is this connection. An unassigned event is skipped.
  TOnHandlePkt OnHandlePkt;
  // Every whole frame received (Incoming true, just before OnHandlePkt) and every frame given
  // to SendPacket while it has somewhere to go (Incoming false), header included. Host and
  // Port are ICQServer and ICQPort.
  TOnPktParseAdv OnPktParse;
  // Socket errors (ERR_SOCKET, followed by OnConnectError) and frame errors (ERR_PROTOCOL).
  TOnError OnError;
  TNotifyEvent OnConnectError;  // the connection failed or could not be made
  TNotifyEvent OnDisconnect;    // the peer closed, Disconnect, or a socket thread failed
  TOnSocketThreadException OnICQSocketThreadException;
  // Gateway mode: every HTTP request header as it goes out, the proxy credentials masked.
  TOnGatewayRequest OnGatewayRequest;

  // Starts a new connection with the current settings; the previous one is released and the
  // frame reassembly starts afresh.
  virtual void Connect() = 0;
  // Sends one whole frame; dropped without an event when there is no connection.
  virtual void SendPacket(const void* Data, uint32_t Length) = 0;
  // CloseSockets, then OnDisconnect.
  virtual void Disconnect() = 0;
  // Releases the connection; raises nothing. Implementations call Stream.Released().
  virtual void CloseSockets() = 0;
  // Dotted IPv4 address of this side of the connection while connected (the connection to
  // the proxy when there is one); empty when there is none or it is unknown.
  virtual std::string LocalAddress() const { return {}; }
  // A mark for every frame SendPacket has taken so far, and whether they have all left the
  // process: true then, with AtMs (TickCountMs) no earlier than when the last of them left.
  // A connection that cannot tell says they left when they were given (AtMs unchanged).
  virtual uint64_t SendMark() const { return 0; }
  virtual bool SentBy(uint64_t Mark, uint64_t& AtMs) const {
    (void)Mark;
    (void)AtMs;
    return true;
  }

 protected:
  // The reassembly every implementation feeds its received bytes through.
  TFlapStream Stream{*this};
};

// Which of the client's two connections a factory is asked for.
enum class TConnectionRole { Main, Service };

// Makes the client's connections; the client assigns their events itself. Loop is the
// client's main loop.
using TConnectionFactory = std::function<std::unique_ptr<TServerConnection>(
    TConnectionRole Role, platform::TMainLoop& Loop)>;
