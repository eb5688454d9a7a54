// One TCP connection on a thread of its own. The thread resolves, connects, receives and
// sends what SendData queued; each notification (the Do* operations) runs on the main loop's
// thread as a synchronized call that the socket thread waits for, so owners never lock.
// The owner sets the fields, calls Open or Attach, and gives the object up with Discard: it
// goes at once when its thread is not running, else it frees itself when its thread ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "icq/lang/error_texts.h"
#include "icq/lang/lang_type.h"
#include "icq/net/net_buffer.h"
#include "icq/works/icq_types.h"
#include "platform/main_loop.h"
#include "platform/thread.h"

class TCustomSocket {
 public:
  // Notifications go to `loop` (the process's default loop when null).
  explicit TCustomSocket(platform::TMainLoop* loop = nullptr);
  TCustomSocket(const TCustomSocket&) = delete;
  TCustomSocket& operator=(const TCustomSocket&) = delete;

  // Settings, written by the owner before Open.
  std::string Host;  // host name or dotted IPv4; with a proxy it names the proxy
  uint16_t Port = 0;
  TICQLangType Language = LANG_EN;
  // The most bytes the send queue may hold (0: no bound). Past it SendData refuses the data
  // and DoSendQueueFull runs, once until the queue has drained.
  int64_t SendQueueLimit = kDefaultSendQueueLimit;
  // What one write of the socket thread takes from the queue at most: this many chunks, and
  // none after the first once this many bytes are gathered.
  static constexpr size_t kBatchFrames = platform::kMaxSendSlices;
  static constexpr size_t kBatchBytes = 256 * 1024;
  // Raised when an exception ended the socket thread. It runs on the main loop's thread,
  // like every other notification of the socket.
  TOnSocketThreadException OnThreadException;

  // The last error, set before DoError or DoConnectError; ErrorType goes with it.
  std::string ErrorMsg;
  TErrorType ErrorType = ERR_SOCKET;
  // Why the last connect failed, as the system says it ("Connection refused"); set with
  // ErrorMsg before DoConnectError, empty when unknown.
  std::string ConnectFailure;

  // Connects to Host:Port on the socket thread. Nothing when Active. When no socket can be
  // created, DoError runs at once on the calling thread with error text 14.
  void Open();
  // Takes over a connected handle (an accepted one); its thread starts at DoConnect.
  void Attach(int Handle);
  // Asks the thread to end and ends the connection at once (a blocked connect, receive or
  // send returns); Active becomes false, SocketHandle -1. No notification follows.
  void Close();
  // Queues the bytes (Len 0 does nothing); the socket thread sends them in order, what is
  // queued at the moment in one write. Any thread may call it, also before Open. Refused
  // whole, past SendQueueLimit (see there): false then.
  bool SendData(const void* Buffer, uint32_t Len);
  bool SendText(const std::string& Text);
  // A mark for everything SendData has taken so far.
  uint64_t SendMark() const { return accepted_.load(std::memory_order_acquire); }
  // True once every byte up to Mark has gone to the system; AtMs (TickCountMs) is then no
  // earlier than the write that took the last of them.
  bool WrittenBy(uint64_t Mark, uint64_t& AtMs) const;
  // The owner's release: no notification reaches the owner afterwards. Safe inside the
  // socket's own notifications.
  void Discard();

  int SocketHandle() const { return handle_.load(); }
  // IPv4 address of Host (network order), once the thread has resolved it.
  uint32_t Address() const { return address_.load(); }
  bool Outgoing() const { return outgoing_; }
  bool Active() const { return active_.load(); }
  // Set just before the connect notification; stays set after the connection ends.
  bool Connected() const { return connected_.load(); }
  bool DataSentNotified() const { return data_sent_notified_.load(); }
  bool Terminated() const { return terminated_.load(); }
  TNetBuffer& SendQueue() { return send_queue_; }
  // The bytes of the receive notification in progress; valid only during it.
  const uint8_t* RecvData() const { return recv_data_; }
  uint32_t RecvLen() const { return recv_len_; }

  // The connect and receive notifications as the socket thread gives them, for handshake
  // tests and fuzz targets. Main thread only. REQUIRES: the socket thread never started.
  void FeedConnect();
  void FeedReceive(const uint8_t* Data, uint32_t Len);

  // Socket objects alive in the process: lets tests see that discarded sockets went away.
  static int LiveCount();

  // For std::unique_ptr: gives the socket up with Discard.
  struct TDiscarder {
    void operator()(TCustomSocket* socket) const { socket->Discard(); }
  };

 protected:
  // Only Discard and the ending thread destroy a socket.
  virtual ~TCustomSocket();

  // The thread body: resolve, connect, then receive and drain the queue until terminated.
  virtual void Execute();
  // Notifications, in their fixed order. Each runs on the main loop's thread.
  virtual void DoError();
  virtual void DoConnect();
  virtual void DoConnectError();
  virtual void DoDisconnect();
  virtual void DoReceive();
  virtual void DoDataSent();
  // Beyond the fixed order: SendData refused data because the queue is full. It runs inside
  // that SendData call (on the main loop's thread, waited for from any other).
  virtual void DoSendQueueFull();

  // Points the receive notification at other bytes (the handshakes pass on left-overs).
  void SetRecvData(const uint8_t* Data, uint32_t Len) {
    recv_data_ = Data;
    recv_len_ = Len;
  }
  // ErrorMsg := error text `code` in Language, ErrorType := ERR_SOCKET.
  void SetErrorText(TErrorText code);
  // Wakes the socket thread as a queued send does. A wake-up that finds nothing new queued
  // sends and reports nothing; a send that lands while a drain runs leaves one behind.
  void WakeThread() { wake_.Signal(); }
  // True once the owner gave the socket up: raise no owner event then. Main thread.
  bool Discarded() const { return discarded_; }
  platform::TMainLoop& Loop() { return *loop_; }

 private:
  using Notification = void (TCustomSocket::*)();

  void StartThread(int fd);
  void ThreadMain();
  void ReceiveLoop();
  bool DrainSendQueue();
  // Runs a notification on the main loop's thread and waits; false when it was cancelled.
  bool Synchronized(Notification notify);
  // Runs a notification on the calling thread (a failed Open, the Feed calls).
  void RunDirect(Notification notify);
  void ReportThreadException(const std::string& text);
  void FinishThread();

  platform::TMainLoop* loop_;
  platform::TThread thread_;
  platform::TWakeEvent wake_;
  TNetBuffer send_queue_;

  std::atomic<int> handle_{-1};  // what the owner sees; -1 after Close
  std::mutex fd_mutex_;
  int fd_ = -1;  // the open descriptor; closed when the thread ends
  std::atomic<uint32_t> address_{0};
  bool outgoing_ = false;
  std::atomic<bool> active_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> data_sent_notified_{false};
  // Bytes taken by SendData (changed under the queue's lock) and bytes written, with the
  // moment of the latest write, stored before the count it goes with.
  std::atomic<uint64_t> accepted_{0};
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> written_at_ms_{0};
  bool queue_full_warned_ = false;  // under the queue's lock
  const uint8_t* recv_data_ = nullptr;
  uint32_t recv_len_ = 0;

  std::mutex life_mutex_;
  bool thread_started_ = false;
  bool thread_finished_ = false;
  bool discarded_ = false;
  int direct_depth_ = 0;
  bool delete_after_direct_ = false;
};

template <typename T>
using TSocketPtr = std::unique_ptr<T, TCustomSocket::TDiscarder>;
