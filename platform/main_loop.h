// The main thread's loop: posted calls, synchronized calls from worker threads, periodic
// timers. It belongs to one thread (the one that created it, or BindToCurrentThread); that
// thread runs it with Run, or embeds it by watching WakeFd() and calling RunPending() when the
// descriptor is readable or NextTimeoutMs() has elapsed. Post, Synchronize, CancelCalls, Quit
// and Shutdown may be called from any thread; timers and the run calls from the loop thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace platform {

class TMainLoop {
 public:
  using Call = std::function<void()>;
  using TimerId = uint64_t;

  TMainLoop();
  // Shuts down (waiting synchronized calls are cancelled). REQUIRES: no thread still calls in.
  ~TMainLoop();
  TMainLoop(const TMainLoop&) = delete;
  TMainLoop& operator=(const TMainLoop&) = delete;

  // Queues `call` to run on the loop thread, after what is already queued. Dropped after
  // Shutdown. An exception escaping it is written to stderr and the loop goes on.
  void Post(Call call);

  // Runs `call` on the loop thread and waits until it has run; an exception thrown there is
  // re-thrown here. On the loop thread itself it runs at once. Returns false, without running
  // it, when the call was cancelled: by Shutdown, or by CancelCalls(owner) for a non-null
  // `owner`. Calls run in order with posted ones.
  bool Synchronize(const Call& call, const void* owner = nullptr);
  // Cancels the waiting synchronized calls made for `owner` (not one that is running) and
  // refuses later ones, until ForgetOwner(owner). For an object about to go away.
  void CancelCalls(const void* owner);
  void ForgetOwner(const void* owner);

  // Runs `call` every `interval_ms` (at least 1) on the loop thread, first after one interval.
  TimerId AddTimer(uint32_t interval_ms, Call call);
  // Safe from inside any timer call, its own included.
  void RemoveTimer(TimerId id);

  // Runs until Quit. Quit from any thread makes the running (or the next) Run return.
  void Run();
  void Quit();

  // Embedding. The descriptor is readable while calls are queued or a timer was added; after
  // each RunPending the embedder asks NextTimeoutMs again.
  int WakeFd() const { return wake_.fd(); }
  // Milliseconds until work is due: 0 when calls are queued or a timer is due, -1 when
  // nothing is queued and no timer exists.
  int NextTimeoutMs() const;
  // Timers on the loop now (for checks that an owner left none behind).
  size_t TimerCount() const;
  // Runs the calls queued so far and the timers that are due; does not block. Calls queued
  // while it runs wait for the next pass. True when anything ran.
  bool RunPending();
  // Waits up to `timeout_ms` (-1: no limit) for work, then RunPending. For tests and tools.
  bool RunOnce(int timeout_ms);

  // Cancels every waiting synchronized call, drops posted calls and timers, and refuses all
  // later calls: no worker is left blocked on this loop. Final.
  void Shutdown();
  bool IsShutDown() const;

  bool IsLoopThread() const { return std::this_thread::get_id() == loop_thread_; }
  void BindToCurrentThread() { loop_thread_ = std::this_thread::get_id(); }

 private:
  struct TSyncState;
  struct TItem {
    Call call;
    std::shared_ptr<TSyncState> sync;  // null for a posted call
  };
  struct TTimer {
    uint32_t interval_ms;
    uint64_t due_ms;
    std::shared_ptr<Call> call;
  };

  bool RunDueTimers();
  bool OwnerRefused(const void* owner) const;

  mutable std::mutex mutex_;
  std::condition_variable sync_done_;
  std::deque<TItem> queue_;
  std::vector<std::shared_ptr<TSyncState>> waiting_;  // synchronized calls not yet finished
  std::vector<const void*> refused_owners_;
  std::map<TimerId, TTimer> timers_;
  TimerId next_timer_id_ = 1;
  bool shut_down_ = false;
  std::atomic<bool> quit_{false};
  TWakeEvent wake_;
  std::thread::id loop_thread_;
};

// The process's main loop, created on first use; the first caller's thread owns it. It is
// shut down at process exit, so no worker stays blocked on it.
TMainLoop& DefaultMainLoop();

}  // namespace platform
