// Failure injection for the engine's creating calls (canvases, samplers), so that tests can reach
// the callers' failure paths.
#pragma once

#include <cstdint>
#include <mutex>

namespace Qo::detail {

class FailureInjector {
 public:
  // The n-th call from now (1 = the next one) fails once; 0 cancels.
  void FailNth(uint64_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    countdown_ = n;
  }
  void FailAll(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    all_ = fail;
  }
  // Counts one call; true when it is to fail.
  bool ShouldFail() {
    std::lock_guard<std::mutex> lock(mutex_);
    bool fail = all_;
    if (countdown_ > 0 && --countdown_ == 0) fail = true;
    return fail;
  }

 private:
  std::mutex mutex_;
  uint64_t countdown_ = 0;
  bool all_ = false;
};

}  // namespace Qo::detail
