// The careful loops' thread pool: bands of rows handed to threads that live as long as the loop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <immintrin.h>

#include "d3d11.h"

namespace benchdevice {

// Threads that live as long as the loop: a worker spins briefly for the next pass (passes come
// back to back) before it sleeps. The passes hand out bands of kBandRows rows to whichever thread
// asks next, so a thread the machine preempts holds up no fixed share of the frame.
constexpr UINT kBandRows = 8;

class BandPool {
 public:
  explicit BandPool(unsigned threads) : m_threads(threads) {
    for (unsigned i = 1; i < threads; ++i) m_workers.emplace_back([this, i] { Work(i); });
  }
  ~BandPool() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
      m_generation.fetch_add(1, std::memory_order_release);
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers) worker.join();
  }
  unsigned Threads() const { return m_threads; }
  // Runs job(band) for every band, band 0 on the caller, and returns when all are done.
  template <typename Job>
  void Run(const Job& job) {
    m_job = [](const void* context, unsigned band) { (*static_cast<const Job*>(context))(band); };
    m_context = &job;
    m_pending.store(m_threads - 1, std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_generation.fetch_add(1, std::memory_order_release);
    }
    m_wake.notify_all();
    job(0u);
    while (m_pending.load(std::memory_order_acquire) != 0) _mm_pause();
  }

 private:
  void Work(unsigned band) {
    uint64_t seen = 0;
    for (;;) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
      while (m_generation.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until) {
        _mm_pause();
      }
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait(lock, [&] { return m_generation.load(std::memory_order_acquire) != seen; });
        seen = m_generation.load(std::memory_order_acquire);
        if (m_stop) return;
      }
      m_job(m_context, band);
      m_pending.fetch_sub(1, std::memory_order_release);
    }
  }

  const unsigned m_threads;
  std::vector<std::thread> m_workers;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::atomic<uint64_t> m_generation{0};
  std::atomic<unsigned> m_pending{0};
  bool m_stop = false;
  void (*m_job)(const void*, unsigned) = nullptr;
  const void* m_context = nullptr;
};

}  // namespace benchdevice
