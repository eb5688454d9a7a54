#include "platform/thread.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace platform {

TThread::~TThread() {
  if (!thread_.joinable()) return;
  if (IsCurrent()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

bool TThread::Start(std::function<void()> body, const std::string& name) {
  if (started_) return false;
  started_ = true;  // before the thread exists, so the body sees it
  // The body waits until thread_ is assigned: it may detach the object from inside.
  std::lock_guard<std::mutex> hold(start_mutex_);
  try {
    thread_ = std::thread([this, body = std::move(body), name]() {
      { std::lock_guard<std::mutex> wait_for_start(start_mutex_); }
      id_.store(std::this_thread::get_id(), std::memory_order_release);
      if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      body();
      // The body may have detached and freed this object; touch nothing after it.
    });
  } catch (const std::system_error&) {
    started_ = false;
    return false;
  }
  return true;
}

void TThread::Join() {
  if (!thread_.joinable() || IsCurrent()) return;
  thread_.join();
}

void TThread::Detach() {
  if (thread_.joinable()) thread_.detach();
}

bool TThread::IsCurrent() const {
  return started_ && id_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

TWakeEvent::TWakeEvent() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TWakeEvent::~TWakeEvent() {
  if (fd_ >= 0) close(fd_);
}

void TWakeEvent::Signal() {
  if (fd_ < 0) return;
  uint64_t one = 1;
  while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool TWakeEvent::Drain() {
  if (fd_ < 0) return false;
  uint64_t count = 0;
  ssize_t n;
  while ((n = read(fd_, &count, sizeof count)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof count) && count > 0;
}

}  // namespace platform
