/*
 * Hands out rows one at a time under a single mutex to the workers and the calling thread; the
 * rows themselves run unlocked.
 */
#include "scene/RowPool.h"

namespace host {

RowPool::RowPool(uint32_t threads) {
  for (uint32_t i = 1; i < threads; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

RowPool::~RowPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void RowPool::Drain(std::unique_lock<std::mutex>& lock) {
  while (next_ < rows_) {
    const int32_t r = next_++;
    const std::function<void(int32_t)>* job = job_;
    lock.unlock();
    (*job)(r);
    lock.lock();
  }
}

void RowPool::WorkerLoop() {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The generation tells a new job from one this worker has already drained, so a finished job
    // does not wake it again.
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    // Counted busy before taking a row, so that Run cannot return while a row is still running.
    ++busy_;
    Drain(lock);
    if (--busy_ == 0) done_.notify_all();
  }
}

void RowPool::Run(int32_t rows, const std::function<void(int32_t)>& row) {
  if (rows <= 0) return;
  if (workers_.empty()) {
    for (int32_t r = 0; r < rows; ++r) row(r);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  job_ = &row;
  rows_ = rows;
  next_ = 0;
  ++generation_;
  wake_.notify_all();
  Drain(lock);
  // An empty queue only means that every row was taken. Waiting for busy_ to reach 0 keeps `row`
  // alive until the workers finish theirs.
  done_.wait(lock, [&] { return busy_ == 0; });
  job_ = nullptr;
  rows_ = 0;
}

}  // namespace host
