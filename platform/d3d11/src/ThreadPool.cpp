#include "ThreadPool.h"

#include <algorithm>
#include <chrono>

#include <immintrin.h>

namespace d3d11sw {
namespace {

// Draws come back to back, and a thread woken through the condition variable starts tens of
// microseconds late, which on a frame of a few milliseconds over eight threads is work lost on
// every thread. So a thread that runs out of work first watches for the next run (or the end of
// this one) for a short while, and sleeps only when none comes.
//
// A worker watches only while that pays: while runs have been coming within the watch, and while
// it found a job of its own in the last run. Where a caller does work of its own between draws
// (reading results back, a test's reference computation), or its draws have fewer jobs than the
// pool has threads (small targets), watching would only take the processor from that work, and
// from every other process, on every idle worker after every draw. A frame's large draws, coming
// back to back, keep every worker watching.
constexpr auto kSpin = std::chrono::microseconds(200);

template <class Ready>
bool SpinUntil(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      if (ready()) return true;
      _mm_pause();
    }
    if (std::chrono::steady_clock::now() >= until) return ready();
  }
}

}  // namespace

ThreadPool::ThreadPool(unsigned threads) { Start(threads); }

ThreadPool::~ThreadPool() { Stop(); }

void ThreadPool::SetThreadCount(unsigned threads) {
  Stop();
  Start(threads);
}

void ThreadPool::Start(unsigned threads) {
  m_threads = threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads;
  m_stopping = false;
}

void ThreadPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  for (std::thread& worker : m_workers) worker.join();
  m_workers.clear();
}

// Takes jobs until none is left; called with the mutex held, which it drops while working. True
// when it ran any.
bool ThreadPool::Drain() {
  std::unique_lock<std::mutex> lock(m_mutex, std::adopt_lock);
  const bool any = m_next < m_jobs;
  while (m_next < m_jobs) {
    const uint32_t job = m_next++;
    const std::function<void(uint32_t)>& work = *m_work;
    lock.unlock();
    work(job);
    lock.lock();
    if (++m_finished == m_jobs) m_done.notify_all();
  }
  lock.release();
  return any;
}

void ThreadPool::WorkerLoop() {
  uint64_t seen = 0;
  // Whether to watch for the next run (see kSpin).
  bool watch = true;
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    if (m_generation.load(std::memory_order_relaxed) == seen) {
      const auto idle = std::chrono::steady_clock::now();
      bool came = false;
      if (watch) {
        lock.unlock();
        came = SpinUntil([&] { return m_generation.load(std::memory_order_relaxed) != seen; });
        lock.lock();
      }
      m_wake.wait(lock, [&] { return m_stopping || m_generation != seen; });
      watch = came || std::chrono::steady_clock::now() - idle < kSpin;
    }
    if (m_stopping) return;
    seen = m_generation;
    ++m_busy;
    lock.release();
    if (!Drain()) watch = false;
    lock = std::unique_lock<std::mutex>(m_mutex, std::adopt_lock);
    if (--m_busy == 0) m_done.notify_all();
  }
}

void ThreadPool::Run(uint32_t jobs, const std::function<void(uint32_t)>& work) {
  if (jobs == 0) return;
  if (m_workers.empty() && jobs > 1) {
    for (unsigned i = 1; i < m_threads; ++i) m_workers.emplace_back([this] { WorkerLoop(); });
  }
  if (m_workers.empty() || jobs == 1) {
    for (uint32_t job = 0; job < jobs; ++job) work(job);
    return;
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  m_work = &work;
  m_jobs = jobs;
  m_next = 0;
  m_finished = 0;
  ++m_generation;
  m_wake.notify_all();
  lock.release();
  Drain();
  lock = std::unique_lock<std::mutex>(m_mutex, std::adopt_lock);
  if (m_finished != m_jobs || m_busy != 0) {
    lock.unlock();
    SpinUntil([&] { return m_finished.load() == m_jobs && m_busy.load() == 0; });
    lock.lock();
  }
  // Workers that woke late must leave before the work object goes out of scope.
  m_done.wait(lock, [&] { return m_finished == m_jobs && m_busy == 0; });
  m_work = nullptr;
  m_jobs = 0;
}

}  // namespace d3d11sw
