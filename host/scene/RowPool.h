// A small pool of worker threads, kept for the life of the pool, that runs one job over a range of
// rows. Each row is handed to exactly one thread and rows write nothing shared, so a result never
// depends on the number of threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace host {

class RowPool {
 public:
  // `threads` workers in all, the calling thread counted among them; 0 counts as 1.
  explicit RowPool(uint32_t threads);
  ~RowPool();
  RowPool(const RowPool&) = delete;
  RowPool& operator=(const RowPool&) = delete;

  uint32_t ThreadCount() const { return static_cast<uint32_t>(workers_.size()) + 1; }
  // Runs row(r) for every r in [0, rows) and returns when all have run.
  void Run(int32_t rows, const std::function<void(int32_t)>& row);

 private:
  void WorkerLoop();
  // Runs rows until none is left; called and returning with the lock held.
  void Drain(std::unique_lock<std::mutex>& lock);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(int32_t)>* job_ = nullptr;
  int32_t rows_ = 0;
  int32_t next_ = 0;
  int32_t busy_ = 0;
  uint64_t generation_ = 0;
  bool stopping_ = false;
};

}  // namespace host
