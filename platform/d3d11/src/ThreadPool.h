// Workers that run the tiles of a draw. A run hands out job indices from a shared counter; the
// calling thread works too, and Run returns when every job is done. What a job writes must not
// depend on which thread runs it: each tile belongs to exactly one job, so results are the same
// for any thread count.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace d3d11sw {

class ThreadPool {
 public:
  // 0 threads: one per hardware thread.
  explicit ThreadPool(unsigned threads = 0);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  // Threads taking part in a run, the caller included. Workers start with the first run that
  // has work for them, so a device that never draws starts none.
  unsigned ThreadCount() const { return m_threads; }
  void SetThreadCount(unsigned threads);

  void Run(uint32_t jobs, const std::function<void(uint32_t job)>& work);

 private:
  void Start(unsigned threads);
  void Stop();
  void WorkerLoop();
  bool Drain();

  unsigned m_threads = 1;
  std::vector<std::thread> m_workers;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_done;
  const std::function<void(uint32_t)>* m_work = nullptr;
  // Changed under the mutex; atomic so that waiting threads can watch them without it.
  std::atomic<uint64_t> m_generation{0};
  uint32_t m_jobs = 0;
  uint32_t m_next = 0;
  std::atomic<uint32_t> m_finished{0};
  std::atomic<unsigned> m_busy{0};
  bool m_stopping = false;
};

}  // namespace d3d11sw
