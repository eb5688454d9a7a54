// Session maintenance while online: FLAP keep-alives and the watch for a silent server, and
// the server's pause of the session.
#include <algorithm>
#include <string>
#include <vector>

#include "icq/icq_client.h"
#include "icq/lang/error_texts.h"
#include "icq/net/server_connection.h"
#include "icq/works/builders_session.h"
#include "platform/clock.h"

namespace {

// A session with nothing from the server for this many keep-alive intervals is lost.
constexpr uint64_t kSilentIntervals = 3;
constexpr int kErrConnectionTimeout = 9;

}  // namespace

void TICQClient::StartKeepAlive() {
  CancelLater(keepalive_);
  keepalive_interval_ = KeepAliveInterval;
  if (keepalive_interval_ == 0) return;
  last_heard_ms_ = platform::TickCountMs();
  keepalive_ = RunLater(keepalive_interval_, [this] { KeepAliveTick(); });
}

void TICQClient::StopSessionMaintenance() {
  CancelLater(keepalive_);
  keepalive_interval_ = 0;
  paused_ = false;
  held_.clear();
  held_bytes_ = 0;
}

void TICQClient::KeepAliveTick() {
  keepalive_ = 0;
  if (!logged_in_ || keepalive_interval_ == 0) return;
  const uint64_t limit = kSilentIntervals * keepalive_interval_;
  const uint64_t silent = platform::TickCountMs() - last_heard_ms_;
  if (silent >= limit) {
    ReportError(ERR_CONNTIMEOUT, GetErrorText(error_language_, kErrConnectionTimeout));
    // The handler of the error may have ended the session already.
    if (logged_in_) CloseAndFail();
    return;
  }
  TPacketBuffer pkt;
  MakeKeepAlivePkt(pkt, FlapSequence);
  const uint64_t attempt = login_attempt_;
  SendMain(pkt);
  // A handler of the frame's trace may have ended the session, or started the next.
  if (!logged_in_ || attempt != login_attempt_) return;
  // Servers do not answer keep-alives, and an idle session may hear nothing for long: after
  // a quiet interval the client asks for its own online info, which every server answers,
  // so that only a dead connection stays silent.
  if (silent >= keepalive_interval_) {
    MakeSelfInfoRequestPkt(pkt, FlapSequence);
    SendMain(pkt);
  }
  // The next tick comes a period later, or when the silence would reach its limit.
  const uint64_t next = std::min<uint64_t>(keepalive_interval_, limit - silent);
  keepalive_ = RunLater(static_cast<uint32_t>(next), [this] { KeepAliveTick(); });
}

void TICQClient::HandleServerPause() {
  if (paused_) return;
  TPacketBuffer pkt;
  MakePauseAckPkt(pkt, FlapSequence);
  SendMain(pkt);
  paused_ = true;
}

void TICQClient::HandleServerResume() {
  if (!paused_) return;
  paused_ = false;
  // What was held goes out in the order it was made, through the pacing like any frame.
  std::vector<std::string> held = std::move(held_);
  held_.clear();
  held_bytes_ = 0;
  for (const std::string& frame : held) {
    TPacketBuffer pkt;
    LoadPacket(pkt, reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
    pkt.Len = static_cast<uint16_t>(frame.size());
    Paced(*main_pacer_, pkt);
  }
}
