// FLAP reassembly of one server connection: cuts the received byte stream into whole frames
// and hands each to the connection's OnPktParse and OnHandlePkt. Every implementation of
// TServerConnection feeds its received bytes through one of these, so a test or a fuzz target
// that feeds bytes meets exactly the framing, the limits and the errors real bytes meet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "icq/lang/error_texts.h"
#include "icq/works/packet_buffer.h"

class TServerConnection;

class TFlapStream {
 public:
  static constexpr uint16_t kFlapHeaderSize = 6;
  // The largest data part of a frame the connection accepts.
  static constexpr uint16_t kMaxFlapData = 8192;

  // The events and CloseSockets reached are Owner's.
  explicit TFlapStream(TServerConnection& Owner) : owner_(Owner) {}
  TFlapStream(const TFlapStream&) = delete;
  TFlapStream& operator=(const TFlapStream&) = delete;

  // A new connection: nothing collected, a previous frame error forgotten.
  void Restart();
  // The connection was released or restarted: a Feed running further up the stack (inside
  // one of its handlers) stops after that handler. The owner calls it from CloseSockets.
  void Released() { ++epoch_; }

  // One received chunk: each whole frame raises OnPktParse, then OnHandlePkt. The state
  // carries over between chunks until Restart. A frame announcing more than kMaxFlapData
  // bytes, or a whole frame whose marker is not 0x2A, raises OnError with ERR_PROTOCOL, closes
  // the owner's sockets (unless the error handler already released or restarted the
  // connection) and drops the rest of the stream until Restart. When a handler releases or
  // restarts the connection, the rest of the chunk is dropped.
  void Feed(const uint8_t* Data, size_t Count);

 private:
  void ReportProtocolError(TErrorText code);

  TServerConnection& owner_;
  // One whole frame at most, header included.
  uint8_t buffer_[kFlapHeaderSize + kMaxFlapData];
  uint16_t count_ = 0;
  TFlapHdr header_{};
  bool header_parsed_ = false;
  // Set by a frame error: the rest of the stream is not looked at until Restart.
  bool failed_ = false;
  // Advances whenever the connection is released or restarted.
  uint64_t epoch_ = 0;
};
