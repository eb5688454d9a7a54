// A worker thread that runs one body once, and a wake-up event that lets one thread wake
// another blocked in poll(). The owner starts, stops and joins the thread from any other
// thread; the body polls StopRequested(). A TThread must outlive its body unless detached.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class TThread {
 public:
  TThread() = default;
  // Joins a thread that is still joinable (detaches when called from the thread itself).
  ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Runs `body` on a new thread named `name` (at most 15 bytes are kept). False when this
  // object already started a thread or the system refuses a new one.
  bool Start(std::function<void()> body, const std::string& name = "");
  // Waits for the body to return. Does nothing when not joinable or on the thread itself.
  void Join();
  // Lets the thread run on its own; the object no longer refers to it.
  void Detach();

  bool Started() const { return started_; }
  bool IsCurrent() const;

  void RequestStop() { stop_.store(true, std::memory_order_release); }
  bool StopRequested() const { return stop_.load(std::memory_order_acquire); }

 private:
  std::thread thread_;
  std::mutex start_mutex_;
  bool started_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<std::thread::id> id_{};
};

// A descriptor that becomes readable when signalled and stays so until drained; signals
// from any thread fold into one. Safe from any thread.
class TWakeEvent {
 public:
  TWakeEvent();
  ~TWakeEvent();
  TWakeEvent(const TWakeEvent&) = delete;
  TWakeEvent& operator=(const TWakeEvent&) = delete;

  // -1 when the system gave no descriptor (Signal and Drain then do nothing).
  int fd() const { return fd_; }
  void Signal();
  // Clears the signalled state; true when it was signalled.
  bool Drain();

 private:
  int fd_ = -1;
};

}  // namespace platform
