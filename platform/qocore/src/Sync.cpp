/*
 * Provides a lock that its owning thread may take again, a scope guard for it, and a frame timer
 * whose step can be pinned to a fixed value. The lock keeps an owner and a depth under a
 * short-lived mutex, so waiting threads sleep on a condition variable until the depth is back at
 * 0.
 */
#include <cmath>

#include "qocore/Sync.h"

namespace Qo {

Monitor::Monitor(unsigned int flags) : flags_(flags) {}

void Monitor::Lock() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mutex_);
  if (depth_ > 0 && owner_ == self) {
    ++depth_;
    return;
  }
  released_.wait(lock, [this] { return depth_ == 0; });
  owner_ = self;
  depth_ = 1;
}

void Monitor::Unlock() {
  std::unique_lock<std::mutex> lock(mutex_);
  // An unlock by a thread that is not the owner does nothing.
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
  if (--depth_ == 0) {
    owner_ = std::thread::id();
    // The mutex is released first, so the woken thread does not run straight into it.
    lock.unlock();
    released_.notify_one();
  }
}

bool Monitor::IsHeldByCurrentThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return depth_ > 0 && owner_ == std::this_thread::get_id();
}

MonitorLock::MonitorLock(Monitor* monitor) : monitor_(monitor) {
  if (monitor_ != nullptr) monitor_->Lock();
}

MonitorLock::~MonitorLock() {
  if (monitor_ != nullptr) monitor_->Unlock();
}

Timer::Timer() : last_(std::chrono::steady_clock::now()) {}

float Timer::GetElapsedTime() const { return isPinned_ ? pinned_ : elapsed_; }

void Timer::Tick() {
  const auto now = std::chrono::steady_clock::now();
  elapsed_ = isPinned_ ? pinned_ : std::chrono::duration<float>(now - last_).count();
  // Updated even while pinned, so the first tick after Unpin does not measure the whole pinned
  // stretch.
  last_ = now;
}

bool Timer::PinElapsedTime(float seconds) {
  if (!std::isfinite(seconds) || seconds < 0.0f) return false;
  pinned_ = seconds;
  isPinned_ = true;
  return true;
}

void Timer::Unpin() { isPinned_ = false; }

}  // namespace Qo
