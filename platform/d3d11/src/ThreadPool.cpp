#include "ThreadPool.h"

#include <algorithm>
#include <chrono>

#include <immintrin.h>

namespace d3d11sw {
namespace {

// Draws come back to back, and a thread woken from its sleep starts tens of microseconds late,
// which on a frame of a few milliseconds over eight threads is work lost on every thread. So a
// thread that runs out of work first watches for the next run (or the end of this one) for a
// short while, and sleeps only when none comes.
//
// A worker watches only while that pays: while runs have been coming within the watch, and while
// it found a job of its own in the last run. Where a caller does work of its own between draws
// (reading results back, a test's reference computation), or its draws have fewer jobs than the
// pool has threads (small targets), watching would only take the processor from that work, and
// from every other process, on every idle worker after every draw. A frame's large draws, coming
// back to back, keep every worker watching.
constexpr auto kSpin = std::chrono::microseconds(200);

// A worker told that a run is coming (Expect) watches this long for it. The caller's work before
// the run is a draw's first tile alone, up to about half a millisecond for a wide blur's top-left
// tile, and rarely more than the caller's alone budget beyond that: a watch that ended before it
// would leave the worker asleep again when the run begins. Past kSpin the worker yields between
// looks: on a busy machine the processor goes to whoever is ready (the caller among them), not
// to a worker with nothing to do yet.
constexpr auto kExpectWatch = std::chrono::microseconds(1000);

template <class Ready>
bool SpinUntil(Ready ready, std::chrono::microseconds span = kSpin) {
  const auto start = std::chrono::steady_clock::now();
  const auto yieldFrom = start + std::min(span, std::chrono::microseconds(kSpin));
  const auto until = start + span;
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      if (ready()) return true;
      _mm_pause();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return ready();
    if (now >= yieldFrom) std::this_thread::yield();
  }
}

// Watches `value` for a while, then sleeps until it is `wanted`. Whoever stores `wanted` notifies.
template <class T>
void WaitUntilEqual(const std::atomic<T>& value, T wanted) {
  if (SpinUntil([&] { return value.load() == wanted; })) return;
  for (T seen; (seen = value.load()) != wanted;) value.wait(seen);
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
  m_stopping.store(false, std::memory_order_relaxed);
}

void ThreadPool::Stop() {
  m_stopping.store(true, std::memory_order_relaxed);
  m_generation.fetch_add(1, std::memory_order_release);
  m_generation.notify_all();
  for (std::thread& worker : m_workers) worker.join();
  m_workers.clear();
}

// Takes jobs from the shared counter until none is left; returns how many it ran. A job index is
// one atomic step: no lock is taken per job, so threads that finish jobs at the same moment do
// not queue behind each other (with a lock, one that finds it taken may sleep in the kernel).
uint32_t ThreadPool::Drain(Batch& batch) {
  uint32_t ran = 0;
  for (;;) {
    const uint64_t job = batch.next.fetch_add(1, std::memory_order_relaxed);
    if (job >= batch.jobs) return ran;
    ++ran;
    (*batch.work)(static_cast<uint32_t>(job));
    if (batch.finished.fetch_add(1, std::memory_order_acq_rel) + 1 == batch.jobs) batch.finished.notify_all();
  }
}

void ThreadPool::WorkerLoop(uint32_t seen) {
  // Whether to watch for the next run, and for how long (see kSpin, kExpectWatch).
  bool watch = true;
  auto span = kSpin;
  for (;;) {
    if (m_generation.load(std::memory_order_acquire) == seen) {
      const auto idle = std::chrono::steady_clock::now();
      bool came = false;
      if (watch) came = SpinUntil([&] { return m_generation.load(std::memory_order_relaxed) != seen; }, span);
      if (!came) m_generation.wait(seen, std::memory_order_acquire);
      watch = came || std::chrono::steady_clock::now() - idle < kSpin;
    }
    span = kSpin;
    seen = m_generation.load(std::memory_order_acquire);
    if (m_stopping.load(std::memory_order_relaxed)) return;
    // Woken by an Expect with no run since: the run it announces is still to come.
    const bool told = m_expectedAt.load(std::memory_order_relaxed) == seen;
    // Counted before looking, so that the caller, which takes the run away before it waits for
    // m_busy to fall to 0, never ends a run a worker is still reading.
    m_busy.fetch_add(1, std::memory_order_seq_cst);
    Batch* batch = m_batch.load(std::memory_order_seq_cst);
    const bool timing = batch != nullptr && batch->timing;
    const auto joined = timing ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    const uint32_t ran = batch != nullptr ? Drain(*batch) : 0;
    const bool any = ran != 0;
    if (timing && any) {
      const auto late = static_cast<uint64_t>(std::chrono::nanoseconds(joined - batch->start).count());
      uint64_t seenLate = batch->lateNs.load(std::memory_order_relaxed);
      while (late > seenLate && !batch->lateNs.compare_exchange_weak(seenLate, late, std::memory_order_relaxed)) {
      }
      batch->workerJobs.fetch_add(ran, std::memory_order_relaxed);
    }
    if (m_busy.fetch_sub(1, std::memory_order_release) == 1) m_busy.notify_all();
    if (told && batch == nullptr) {
      watch = true;
      span = kExpectWatch;
    } else if (!any) {
      watch = false;
    }
  }
}

void ThreadPool::StartWorkers() {
  if (!m_workers.empty()) return;
  const uint32_t seen = m_generation.load(std::memory_order_relaxed);
  for (unsigned i = 1; i < m_threads; ++i) m_workers.emplace_back([this, seen] { WorkerLoop(seen); });
}

void ThreadPool::Expect() {
  if (m_threads < 2) return;
  StartWorkers();
  // Workers already watching look again and watch on from now; sleeping ones wake.
  m_expectedAt.store(m_generation.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  m_generation.fetch_add(1, std::memory_order_release);
  m_generation.notify_all();
}

void ThreadPool::Run(uint32_t jobs, const std::function<void(uint32_t)>& work) {
  if (jobs == 0) return;
  if (jobs > 1) StartWorkers();
  if (m_workers.empty() || jobs == 1) {
    if (m_timing) ++m_times.runs, m_times.jobs += jobs;
    for (uint32_t job = 0; job < jobs; ++job) work(job);
    return;
  }
  Batch batch;
  batch.work = &work;
  batch.jobs = jobs;
  batch.timing = m_timing;
  if (batch.timing) batch.start = std::chrono::steady_clock::now();
  m_batch.store(&batch, std::memory_order_seq_cst);
  m_generation.fetch_add(1, std::memory_order_release);
  m_generation.notify_all();
  Drain(batch);
  const auto drained = batch.timing ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  // Jobs other threads took may still be running.
  WaitUntilEqual(batch.finished, jobs);
  if (batch.timing) {
    ++m_times.runs;
    m_times.jobs += jobs;
    m_times.waitNs += static_cast<uint64_t>(std::chrono::nanoseconds(std::chrono::steady_clock::now() - drained).count());
  }
  // Workers that woke late must leave before the batch goes out of scope.
  m_batch.store(nullptr, std::memory_order_seq_cst);
  WaitUntilEqual(m_busy, 0u);
  if (batch.timing) {
    m_times.lateNs += batch.lateNs.load(std::memory_order_relaxed);
    m_times.workerJobs += batch.workerJobs.load(std::memory_order_relaxed);
  }
}

}  // namespace d3d11sw
