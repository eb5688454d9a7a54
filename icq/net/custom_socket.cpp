#include "icq/net/custom_socket.h"

#include <string.h>

#include <cerrno>
#include <exception>

#include "icq/lang/error_texts.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace {

std::atomic<int> g_live_sockets{0};

}  // namespace

TCustomSocket::TCustomSocket(platform::TMainLoop* loop)
    : loop_(loop != nullptr ? loop : &platform::DefaultMainLoop()) {
  ++g_live_sockets;
}

TCustomSocket::~TCustomSocket() {
  Close();
  if (!thread_.IsCurrent()) {
    loop_->CancelCalls(this);
    thread_.Join();
  }
  {
    std::lock_guard<std::mutex> lock(fd_mutex_);
    platform::CloseSocket(fd_);
    fd_ = -1;
  }
  loop_->ForgetOwner(this);
  --g_live_sockets;
}

int TCustomSocket::LiveCount() {
  return g_live_sockets.load();
}

void TCustomSocket::SetErrorText(TErrorText code) {
  ErrorMsg = GetErrorText(Language, code);
  ErrorType = ERR_SOCKET;
}

void TCustomSocket::Open() {
  if (active_) return;
  active_ = true;
  outgoing_ = true;
  connected_ = false;
  int fd = platform::CreateTcpSocket();
  if (fd == platform::kNoSocket) {
    SetErrorText(TErrorText::SocketCreateFailed);
    RunDirect(&TCustomSocket::DoError);
    return;
  }
  StartThread(fd);
}

void TCustomSocket::Attach(int Handle) {
  if (active_) return;
  active_ = true;
  outgoing_ = false;
  connected_ = false;
  StartThread(Handle);
}

void TCustomSocket::StartThread(int fd) {
  {
    std::lock_guard<std::mutex> lock(fd_mutex_);
    fd_ = fd;
  }
  handle_ = fd;
  {
    std::lock_guard<std::mutex> lock(life_mutex_);
    thread_started_ = true;
  }
  if (thread_.Start([this] { ThreadMain(); }, "icq-socket")) return;
  {
    std::lock_guard<std::mutex> lock(life_mutex_);
    thread_started_ = false;
  }
  SetErrorText(TErrorText::SocketCreateFailed);
  RunDirect(&TCustomSocket::DoError);
}

void TCustomSocket::Close() {
  terminated_ = true;
  {
    std::lock_guard<std::mutex> lock(fd_mutex_);
    // Shut down rather than close: the thread may still be blocked on the descriptor, and a
    // closed number could be reused by another connection meanwhile. The thread closes it.
    platform::ShutdownSocket(fd_);
  }
  handle_ = -1;
  active_ = false;
  wake_.Signal();
}

bool TCustomSocket::SendData(const void* Buffer, uint32_t Len) {
  if (Len == 0) return true;
  bool was_empty = false;
  bool refused = false;
  bool warn = false;
  {
    std::lock_guard<TNetBuffer> lock(send_queue_);
    const int64_t queued = send_queue_.QueuedBytes();
    // Whole frames or nothing; an empty queue takes any one, so a bound below a frame's size
    // still lets frames through one at a time.
    if (SendQueueLimit > 0 && queued > 0 && queued + Len > SendQueueLimit) {
      refused = true;
      warn = !queue_full_warned_;
      queue_full_warned_ = true;
    } else {
      data_sent_notified_ = false;
      was_empty = queued == 0;
      send_queue_.Append(Buffer, Len);
      accepted_.fetch_add(Len, std::memory_order_release);
    }
  }
  if (refused) {
    // Once until the queue has drained, so a peer that stopped reading costs one report.
    if (!warn) return false;
    if (loop_->IsLoopThread()) {
      RunDirect(&TCustomSocket::DoSendQueueFull);
    } else {
      Synchronized(&TCustomSocket::DoSendQueueFull);
    }
    return false;
  }
  // The thread drains until it finds the queue empty under the lock, so only the chunk that
  // makes it non-empty needs to wake it: one system call less for every chunk behind it.
  if (was_empty) wake_.Signal();
  return true;
}

bool TCustomSocket::SendText(const std::string& Text) {
  return SendData(Text.data(), static_cast<uint32_t>(Text.size()));
}

void TCustomSocket::Discard() {
  {
    std::lock_guard<std::mutex> lock(life_mutex_);
    discarded_ = true;
    if (thread_started_ && !thread_finished_) {
      // The thread frees the object when it ends; make it end now. Inside the lock, so it
      // cannot finish and free the object before these calls return.
      Close();
      loop_->CancelCalls(this);
      return;
    }
  }
  if (direct_depth_ > 0) {
    delete_after_direct_ = true;  // a direct notification is still running on this object
    return;
  }
  delete this;
}

void TCustomSocket::FeedConnect() {
  connected_ = true;
  RunDirect(&TCustomSocket::DoConnect);
}

void TCustomSocket::FeedReceive(const uint8_t* Data, uint32_t Len) {
  SetRecvData(Data, Len);
  RunDirect(&TCustomSocket::DoReceive);
}

void TCustomSocket::RunDirect(Notification notify) {
  ++direct_depth_;
  try {
    (this->*notify)();
  } catch (...) {
    if (--direct_depth_ == 0 && delete_after_direct_) delete this;
    throw;
  }
  if (--direct_depth_ == 0 && delete_after_direct_) delete this;
}

bool TCustomSocket::Synchronized(Notification notify) {
  return loop_->Synchronize(
      [this, notify] {
        if (!discarded_) (this->*notify)();
      },
      this);
}

void TCustomSocket::ThreadMain() {
  try {
    Execute();
  } catch (const std::exception& e) {
    ReportThreadException(e.what());
  } catch (...) {
    ReportThreadException("Unknown exception");
  }
  FinishThread();
}

void TCustomSocket::ReportThreadException(const std::string& text) {
  try {
    loop_->Synchronize(
        [this, &text] {
          if (!discarded_ && OnThreadException) OnThreadException(this, text);
        },
        this);
  } catch (...) {
    // The handler failed in turn; the thread ends either way.
  }
}

void TCustomSocket::FinishThread() {
  {
    std::lock_guard<std::mutex> lock(fd_mutex_);
    platform::CloseSocket(fd_);
    fd_ = -1;
  }
  bool free_now;
  {
    std::lock_guard<std::mutex> lock(life_mutex_);
    thread_finished_ = true;
    free_now = discarded_;
  }
  if (free_now) {
    thread_.Detach();
    delete this;
  }
}

void TCustomSocket::Execute() {
  if (outgoing_) {
    if (Terminated()) return;
    uint32_t address = platform::ResolveHostIPv4(Host);
    address_ = address;
    if (address == platform::kNoAddress) {
      if (!Terminated()) {
        SetErrorText(TErrorText::ResolveFailed);
        Synchronized(&TCustomSocket::DoError);
      }
      return;
    }
    if (!platform::ConnectIPv4(fd_, address, Port, wake_.fd(), [this] { return Terminated(); })) {
      if (!Terminated()) {
        char why[128];
        ConnectFailure = strerror_r(errno, why, sizeof why);
        SetErrorText(TErrorText::ConnectFailed);
        Synchronized(&TCustomSocket::DoConnectError);
      }
      return;
    }
  }
  if (Terminated()) return;
  connected_ = true;
  if (!Synchronized(&TCustomSocket::DoConnect)) return;
  ReceiveLoop();
}

void TCustomSocket::ReceiveLoop() {
  auto receive_buffer = std::make_unique<uint8_t[]>(TNetBuffer::kMaxChunk);
  // Incoming data comes first; the queue is drained when a look finds nothing to read. The
  // first look after connecting drains too, so an empty queue is reported once.
  bool drain_due = true;
  while (!Terminated()) {
    platform::TWaitResult wait = platform::WaitReadable(fd_, wake_.fd(), drain_due ? 0 : -1);
    if (wait.woken) {
      wake_.Drain();
      drain_due = true;
    }
    if (Terminated()) return;
    if (wait.readable) {
      size_t received = 0;
      switch (platform::Recv(fd_, receive_buffer.get(), TNetBuffer::kMaxChunk, &received)) {
        case platform::TRecvStatus::Data:
          SetRecvData(receive_buffer.get(), static_cast<uint32_t>(received));
          if (!Synchronized(&TCustomSocket::DoReceive)) return;
          continue;
        case platform::TRecvStatus::Closed:
        case platform::TRecvStatus::Reset:
          if (!Terminated()) Synchronized(&TCustomSocket::DoDisconnect);
          return;
        case platform::TRecvStatus::Error:
          if (!Terminated()) {
            SetErrorText(TErrorText::ReceiveFailed);
            Synchronized(&TCustomSocket::DoError);
          }
          return;
        case platform::TRecvStatus::None:
          break;
      }
    }
    if (drain_due) {
      drain_due = false;
      if (!DrainSendQueue()) return;
    }
  }
}

bool TCustomSocket::DrainSendQueue() {
  platform::TSendSlice slices[kBatchFrames];
  while (!Terminated()) {
    size_t count;
    bool notify = false;
    {
      std::lock_guard<TNetBuffer> lock(send_queue_);
      count = send_queue_.PeekSlices(slices, kBatchFrames, kBatchBytes);
      if (count == 0) {
        queue_full_warned_ = false;  // drained: the next overflow is news again
        // Tested and set under the lock that SendData clears it under: a SendData made while
        // the notification runs is reported again once its bytes are out.
        if (!data_sent_notified_) {
          data_sent_notified_ = true;
          notify = true;
        }
      }
    }
    if (count == 0) return !notify || Synchronized(&TCustomSocket::DoDataSent);
    // Everything queued goes in one call, straight from the chunks; the main thread only
    // appends meanwhile, so the slices stay put. A short write leaves the rest for the next.
    size_t sent = 0;
    if (!platform::SendSlices(fd_, slices, count, &sent) || sent == 0) {
      if (Terminated()) return false;  // our own Close ended the connection
      SetErrorText(TErrorText::SendFailed);
      Synchronized(&TCustomSocket::DoError);
      return false;
    }
    written_at_ms_.store(platform::TickCountMs(), std::memory_order_release);
    written_.fetch_add(sent, std::memory_order_release);
    TNetBuffer::TChunk* done;
    {
      std::lock_guard<TNetBuffer> lock(send_queue_);
      done = send_queue_.Recycle(send_queue_.Detach(sent));
    }
    TNetBuffer::FreeChunks(done);  // outside the lock, which the main thread waits for
  }
  return false;
}

bool TCustomSocket::WrittenBy(uint64_t Mark, uint64_t& AtMs) const {
  if (written_.load(std::memory_order_acquire) < Mark) return false;
  AtMs = written_at_ms_.load(std::memory_order_acquire);
  return true;
}

void TCustomSocket::DoError() {
  Close();
}
void TCustomSocket::DoConnect() {}
void TCustomSocket::DoConnectError() {
  Close();
}
void TCustomSocket::DoDisconnect() {
  Close();
}
void TCustomSocket::DoReceive() {}
void TCustomSocket::DoDataSent() {}
void TCustomSocket::DoSendQueueFull() {}
