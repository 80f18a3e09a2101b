// Locks and timers of the engine.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "qocore/Export.h"

namespace Qo {

// A re-entrant lock: the owning thread may lock it again and must unlock it as often. An unlock
// by a thread that does not own it is ignored instead of corrupting the lock.
class QOCORE_API Monitor {
 public:
  explicit Monitor(unsigned int flags = 0);
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  void Lock();
  void Unlock();

  bool IsHeldByCurrentThread() const;
  unsigned int GetFlags() const { return flags_; }

 private:
  unsigned int flags_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::thread::id owner_;
  unsigned int depth_ = 0;
};

// Holds a monitor for a scope; a null monitor makes it a no-op.
class QOCORE_API MonitorLock {
 public:
  explicit MonitorLock(Monitor* monitor);
  explicit MonitorLock(Monitor& monitor) : MonitorLock(&monitor) {}
  ~MonitorLock();
  MonitorLock(const MonitorLock&) = delete;
  MonitorLock& operator=(const MonitorLock&) = delete;

 private:
  Monitor* monitor_;
};

// Measures the time between two ticks. A timer can also be pinned to a fixed step, which the
// host and tests use to make frame times deterministic.
class QOCORE_API Timer {
 public:
  Timer();

  // Seconds between the last two ticks (or the pinned step).
  float GetElapsedTime() const;

  // Ends the current interval: the elapsed time becomes the time since the previous tick, or the
  // pinned step when one is set.
  void Tick();
  // Pins the elapsed time to `seconds` (negative or non-finite values are refused); the value
  // holds at once and for every later tick until Unpin.
  bool PinElapsedTime(float seconds);
  void Unpin();

 private:
  std::chrono::steady_clock::time_point last_;
  float elapsed_ = 0.0f;
  float pinned_ = 0.0f;
  bool isPinned_ = false;
};

}  // namespace Qo
