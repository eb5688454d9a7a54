#include "platform/main_loop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"

namespace platform {

struct TMainLoop::TSyncState {
  explicit TSyncState(const void* o) : owner(o) {}
  const void* owner;
  bool running = false;
  bool done = false;
  bool cancelled = false;
  std::exception_ptr error;
};

namespace {

void ReportEscaped(const char* what) {
  std::fprintf(stderr, "main loop: a call ended by an exception: %s\n", what);
}

// Runs a posted call or a timer; nothing may escape into the loop.
void RunGuarded(const TMainLoop::Call& call) {
  try {
    call();
  } catch (const std::exception& e) {
    ReportEscaped(e.what());
  } catch (...) {
    ReportEscaped("unknown exception");
  }
}

}  // namespace

TMainLoop::TMainLoop() : loop_thread_(std::this_thread::get_id()) {}

TMainLoop::~TMainLoop() {
  Shutdown();
}

void TMainLoop::Post(Call call) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shut_down_) return;
    queue_.push_back(TItem{std::move(call), nullptr});
  }
  wake_.Signal();
}

bool TMainLoop::OwnerRefused(const void* owner) const {
  return owner != nullptr &&
         std::find(refused_owners_.begin(), refused_owners_.end(), owner) != refused_owners_.end();
}

bool TMainLoop::Synchronize(const Call& call, const void* owner) {
  if (IsLoopThread()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (shut_down_ || OwnerRefused(owner)) return false;
    }
    call();
    return true;
  }
  auto state = std::make_shared<TSyncState>(owner);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shut_down_ || OwnerRefused(owner)) return false;
    // The loop only calls it while this thread waits, so borrowing the caller's function
    // is safe; a cancelled item is destroyed without being called.
    queue_.push_back(TItem{[&call]() { call(); }, state});
    waiting_.push_back(state);
  }
  wake_.Signal();
  std::unique_lock<std::mutex> lock(mutex_);
  sync_done_.wait(lock, [&] { return state->done || state->cancelled; });
  waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), state), waiting_.end());
  if (state->cancelled) return false;
  if (state->error) {
    std::exception_ptr error = std::move(state->error);
    lock.unlock();
    std::rethrow_exception(error);
  }
  return true;
}

void TMainLoop::CancelCalls(const void* owner) {
  if (owner == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!OwnerRefused(owner)) refused_owners_.push_back(owner);
  for (auto& state : waiting_) {
    if (state->owner == owner && !state->running && !state->done) state->cancelled = true;
  }
  sync_done_.notify_all();
}

void TMainLoop::ForgetOwner(const void* owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  refused_owners_.erase(std::remove(refused_owners_.begin(), refused_owners_.end(), owner),
                        refused_owners_.end());
}

TMainLoop::TimerId TMainLoop::AddTimer(uint32_t interval_ms, Call call) {
  if (interval_ms == 0) interval_ms = 1;  // an interval of 0 would spin the loop
  TimerId id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shut_down_) return 0;
    id = next_timer_id_++;
    timers_[id] =
        TTimer{interval_ms, TickCountMs() + interval_ms, std::make_shared<Call>(std::move(call))};
  }
  wake_.Signal();  // a waiting loop or its embedder takes the new deadline into account
  return id;
}

void TMainLoop::RemoveTimer(TimerId id) {
  std::lock_guard<std::mutex> lock(mutex_);
  timers_.erase(id);
}

void TMainLoop::Run() {
  while (!quit_.load(std::memory_order_acquire)) RunOnce(-1);
  quit_.store(false, std::memory_order_release);
}

void TMainLoop::Quit() {
  quit_.store(true, std::memory_order_release);
  wake_.Signal();
}

int TMainLoop::NextTimeoutMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!queue_.empty()) return 0;
  if (timers_.empty()) return -1;
  uint64_t now = TickCountMs();
  uint64_t due = UINT64_MAX;
  for (const auto& [id, timer] : timers_) due = std::min(due, timer.due_ms);
  if (due <= now) return 0;
  uint64_t wait = due - now;
  return wait > 24u * 3600u * 1000u ? 24 * 3600 * 1000 : static_cast<int>(wait);
}

size_t TMainLoop::TimerCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timers_.size();
}

bool TMainLoop::RunPending() {
  // Drain the descriptor first: whatever is queued after this point signals it again.
  wake_.Drain();
  std::deque<TItem> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(queue_);
  }
  bool ran = false;
  for (TItem& item : batch) {
    if (!item.sync) {
      RunGuarded(item.call);
      ran = true;
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (item.sync->cancelled) continue;
      item.sync->running = true;
    }
    std::exception_ptr error;
    try {
      item.call();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      item.sync->error = std::move(error);  // the caller alone holds the exception now
      item.sync->done = true;
    }
    sync_done_.notify_all();
    ran = true;
  }
  if (RunDueTimers()) ran = true;
  return ran;
}

bool TMainLoop::RunDueTimers() {
  std::vector<TimerId> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t now = TickCountMs();
    for (const auto& [id, timer] : timers_) {
      if (timer.due_ms <= now) due.push_back(id);
    }
  }
  // A timer added by one of these calls waits for the next pass; one removed is skipped.
  for (TimerId id : due) {
    std::shared_ptr<Call> call;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = timers_.find(id);
      if (it == timers_.end()) continue;
      it->second.due_ms = TickCountMs() + it->second.interval_ms;
      call = it->second.call;
    }
    RunGuarded(*call);
  }
  return !due.empty();
}

bool TMainLoop::RunOnce(int timeout_ms) {
  int next = NextTimeoutMs();
  int wait = timeout_ms;
  if (next >= 0 && (wait < 0 || next < wait)) wait = next;
  if (wait != 0 && wake_.fd() >= 0) {
    pollfd pfd{wake_.fd(), POLLIN, 0};
    while (poll(&pfd, 1, wait) < 0 && errno == EINTR) {
    }
  }
  return RunPending();
}

void TMainLoop::Shutdown() {
  std::deque<TItem> dropped;
  std::map<TimerId, TTimer> timers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shut_down_ = true;
    for (auto& state : waiting_) {
      if (!state->running && !state->done) state->cancelled = true;
    }
    dropped.swap(queue_);
    timers.swap(timers_);
  }
  sync_done_.notify_all();
  wake_.Signal();
  // `dropped` and `timers` are destroyed here, outside the lock.
}

bool TMainLoop::IsShutDown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shut_down_;
}

TMainLoop& DefaultMainLoop() {
  // Never destroyed: worker threads may still call in during static destruction. At exit it
  // is shut down so that none of them stays blocked.
  static TMainLoop* loop = [] {
    auto* created = new TMainLoop;
    std::atexit([] { DefaultMainLoop().Shutdown(); });
    return created;
  }();
  return *loop;
}

}  // namespace platform
