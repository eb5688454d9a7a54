#include "icq/direct/peer_link.h"

#include <mutex>
#include <utility>

#include "icq/net/my_socket.h"
#include "platform/socket.h"

struct TSocketLink::TState {
  TState(std::unique_ptr<TMySocket> Socket, platform::TMainLoop& Loop)
      : socket(std::move(Socket)), loop(Loop) {}

  // Closes now; the socket goes once the running notification, if any, has returned.
  static void Finish(const std::shared_ptr<TState>& self) {
    if (self->finished) return;
    self->finished = true;
    if (self->timer != 0) self->loop.RemoveTimer(self->timer);
    self->timer = 0;
    self->socket->CloseConnection();
    self->loop.Post([keep = self] {});
  }

  std::unique_ptr<TMySocket> socket;
  platform::TMainLoop& loop;
  bool released = false;  // the session gave the link up
  bool finished = false;  // closed; only the freeing is left
  platform::TMainLoop::TimerId timer = 0;
};

TSocketLink::TSocketLink(std::unique_ptr<TMySocket> Socket, platform::TMainLoop& Loop)
    : state_(std::make_shared<TState>(std::move(Socket), Loop)) {
  const int handle = state_->socket->ClientSocket();
  if (handle < 0) return;
  // Network order in memory: the first byte is the first of the dotted form.
  const uint32_t address = platform::RemoteIPv4(handle);
  const auto* b = reinterpret_cast<const uint8_t*>(&address);
  remote_address_ = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

TSocketLink::~TSocketLink() = default;

void TSocketLink::Wire(TOnBytes OnBytes, TOnLost OnLost) {
  TMySocket& socket = *state_->socket;
  std::weak_ptr<TState> state = state_;
  socket.OnReceiveProc = [state, OnBytes = std::move(OnBytes)](void*, int, const uint8_t* Buffer,
                                                               uint32_t BufLen) {
    auto s = state.lock();
    if (s && !s->released) OnBytes(Buffer, BufLen);
  };
  // While the link is in use the connection's end goes to the session; once released, any
  // end of the wait for the queue closes the socket.
  auto ended = [state, OnLost = std::move(OnLost)](void*) {
    auto s = state.lock();
    if (!s) return;
    if (!s->released) {
      OnLost();
    } else {
      TState::Finish(s);
    }
  };
  socket.OnDisconnect = ended;
  socket.OnConnectError = ended;
  auto drained = [state](void*) {
    auto s = state.lock();
    if (s && s->released) TState::Finish(s);
  };
  socket.OnDataSent = drained;
  // A peer that stops reading fills the socket's queue: the session ends rather than lose
  // what it sends.
  socket.OnError = [drained, ended](void* Sender, TErrorType type, const std::string&) {
    if (type == ERR_WARNING) {
      ended(Sender);
    } else {
      drained(Sender);
    }
  };
}

bool TSocketLink::Connected() const {
  return state_->socket->Connected();
}

void TSocketLink::Send(const void* Data, uint32_t Len) {
  state_->socket->SendData(Data, Len);
}

size_t TSocketLink::QueuedBytes() const {
  TNetBuffer& queue = state_->socket->Socket().SendQueue();
  std::lock_guard<TNetBuffer> lock(queue);
  return static_cast<size_t>(queue.TotalSize());
}

bool TSocketLink::Open(const std::string& Host, uint16_t Port) {
  state_->socket->Host = Host;
  state_->socket->Port = Port;
  state_->socket->OpenConnection();
  return true;
}

void TSocketLink::Release() {
  state_->released = true;
  bool queued;
  {
    TNetBuffer& queue = state_->socket->Socket().SendQueue();
    std::lock_guard<TNetBuffer> lock(queue);
    queued = !queue.Empty();
  }
  if (queued && state_->socket->Connected()) {
    // The loop's timer holds the state until the queue is out or the time is up.
    state_->timer = state_->loop.AddTimer(kLingerMs, [s = state_] { TState::Finish(s); });
  } else {
    TState::Finish(state_);
  }
  delete this;
}
