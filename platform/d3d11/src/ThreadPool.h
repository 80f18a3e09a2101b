// Workers that run the tiles of a draw. A run hands out job indices from a shared counter; the
// calling thread works too, and Run returns when every job is done. What a job writes must not
// depend on which thread runs it: each tile belongs to exactly one job, so results are the same
// for any thread count.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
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
  // has work for them (or the first Expect), so a device that never draws starts none.
  unsigned ThreadCount() const { return m_threads; }
  void SetThreadCount(unsigned threads);

  void Run(uint32_t jobs, const std::function<void(uint32_t job)>& work);

  // Says a run of several jobs follows shortly, after some work of the caller's own (a draw's
  // first tile): sleeping workers wake now and watch for it, so that the run does not begin with
  // their wake-up. Workers that get no run watch for a bounded while (kExpectWatch), then sleep.
  void Expect();

  // Where runs spend their time, summed while timing is on (profiles and benchmarks; off, a run
  // reads no clock). `waitNs`: the caller waiting for other threads' jobs once its own ran out;
  // `lateNs`: per run, the latest start of a worker that found a job, after the run began.
  struct Times {
    uint64_t runs = 0, jobs = 0, waitNs = 0, lateNs = 0, workerJobs = 0;
  };
  void SetTiming(bool on) { m_timing = on; }
  Times TakeTimes() {
    const Times times = m_times;
    m_times = {};
    return times;
  }

 private:
  // One run's jobs, on the caller's stack for as long as Run lasts. The counters a worker writes
  // for every job sit on lines of their own.
  struct Batch {
    const std::function<void(uint32_t)>* work = nullptr;
    uint32_t jobs = 0;
    bool timing = false;
    std::chrono::steady_clock::time_point start{};
    std::atomic<uint64_t> lateNs{0};
    std::atomic<uint32_t> workerJobs{0};
    alignas(64) std::atomic<uint64_t> next{0};
    alignas(64) std::atomic<uint32_t> finished{0};
  };

  void Start(unsigned threads);
  void StartWorkers();
  void Stop();
  void WorkerLoop(uint32_t seen);
  static uint32_t Drain(Batch& batch);

  unsigned m_threads = 1;
  std::vector<std::thread> m_workers;
  // The run workers may join, or none. A worker counts itself in m_busy before it looks, and the
  // caller takes the run away and waits for m_busy to fall to 0 before the batch leaves scope.
  alignas(64) std::atomic<Batch*> m_batch{nullptr};
  std::atomic<unsigned> m_busy{0};
  // Counts runs, expectations and the stop; sleeping workers wait on it.
  alignas(64) std::atomic<uint32_t> m_generation{0};
  // The generation the last Expect moved m_generation to, stored before it moves: a worker that
  // finds m_generation there has had no run since.
  std::atomic<uint32_t> m_expectedAt{0};
  std::atomic<bool> m_stopping{false};
  bool m_timing = false;
  Times m_times;
};

}  // namespace d3d11sw
