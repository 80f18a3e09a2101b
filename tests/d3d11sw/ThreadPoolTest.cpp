// The draw pool hands out job indices without a lock, and a worker may wake for a run that has
// already ended. Every job must run exactly once, its writes must be seen by the caller when Run
// returns, and no worker may touch a run's work object after Run returned (the sanitizer build
// sees a late read of the caller's stack).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ThreadPool.h"

namespace {

struct PoolRunCase {
  unsigned threads;
  uint32_t jobs;
  // Time the caller spends between runs: none (workers watching), or long enough that they sleep.
  std::chrono::microseconds pause;
};

// Runs `runs` runs; in each, every job writes its own slot (no atomics: Run must publish them) and
// adds to a shared count. Returns false at the first run whose jobs did not all run exactly once.
bool PoolRunsEveryJobOnce(d3d11sw::ThreadPool& pool, const PoolRunCase& c, int runs, std::string* failure) {
  std::vector<uint32_t> slots(c.jobs);
  for (int run = 0; run < runs; ++run) {
    std::atomic<uint32_t> count{0};
    {
      // A new work object on the stack for every run, gone as soon as Run returns.
      const uint32_t stamp = static_cast<uint32_t>(run) + 1;
      const std::function<void(uint32_t)> work = [&slots, &count, stamp](uint32_t job) {
        slots[job] += stamp;
        count.fetch_add(1, std::memory_order_relaxed);
      };
      pool.Run(c.jobs, work);
    }
    if (count.load() != c.jobs) {
      *failure = "run " + std::to_string(run) + ": " + std::to_string(count.load()) + " jobs ran";
      return false;
    }
    const uint32_t expected = static_cast<uint32_t>((run + 1) * (run + 2) / 2);
    for (uint32_t job = 0; job < c.jobs; ++job) {
      if (slots[job] != expected) {
        *failure = "run " + std::to_string(run) + ": job " + std::to_string(job) + " ran " +
                   (slots[job] < expected ? "too few" : "too many") + " times";
        return false;
      }
    }
    if (c.pause.count() > 0) std::this_thread::sleep_for(c.pause);
  }
  return true;
}

TEST(ThreadPool, EveryJobRunsOnceAndIsSeenByTheCaller) {
  const PoolRunCase cases[] = {
      {1, 37, {}},                                  // no workers: the caller runs them in order
      {2, 1, {}},                                   // one job: on the caller
      {3, 2, {}},                                   // fewer jobs than threads
      {8, 8, {}},                                   // a job per thread
      {8, 200, {}},                                 // a draw's tiles, back to back
      {8, 3, std::chrono::microseconds(600)},       // workers fall asleep between runs
      {4, 500, std::chrono::microseconds(600)},     // and wake for many jobs
      {16, 64, {}},                                 // more threads than processors
  };
  for (const PoolRunCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.jobs << " jobs, pause " << c.pause.count()
                                    << " us");
    d3d11sw::ThreadPool pool(c.threads);
    std::string failure;
    EXPECT_TRUE(PoolRunsEveryJobOnce(pool, c, c.pause.count() > 0 ? 40 : 400, &failure)) << failure;
  }
}

TEST(ThreadPool, ThreadCountChangesBetweenRuns) {
  d3d11sw::ThreadPool pool(8);
  std::string failure;
  for (unsigned threads : {8u, 2u, 1u, 5u, 8u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    pool.SetThreadCount(threads);
    EXPECT_EQ(pool.ThreadCount(), threads);
    EXPECT_TRUE(PoolRunsEveryJobOnce(pool, {threads, 97, {}}, 50, &failure)) << failure;
  }
}

// Jobs of very unequal length: the caller must wait for a worker's long job, not return when its
// own are done.
TEST(ThreadPool, RunWaitsForTheLongestJob) {
  d3d11sw::ThreadPool pool(4);
  for (int run = 0; run < 20; ++run) {
    std::vector<int> done(16, 0);
    pool.Run(16, [&](uint32_t job) {
      if (job % 5 == 1) std::this_thread::sleep_for(std::chrono::microseconds(300));
      done[job] = 1;
    });
    for (uint32_t job = 0; job < 16; ++job) ASSERT_EQ(done[job], 1) << "run " << run << ", job " << job;
  }
}

// How the caller reaches a run: straight after the last, or after an Expect and some work of its
// own, short or long enough that the watch the Expect began is over.
struct WakeCase {
  unsigned threads;
  int expects;                     // Expect calls before the run
  std::chrono::microseconds before;  // the caller's own work after them
};

// Every worker must take part in a run of a job per thread: each job waits until all have begun, so
// a worker that missed its wake-up (asleep on a generation already gone, or still watching for an
// expectation the run has replaced) leaves the run stuck. Returns false if one did.
bool EveryThreadJoins(d3d11sw::ThreadPool& pool, unsigned threads, std::string* failure) {
  std::atomic<unsigned> arrived{0};
  std::atomic<bool> stuck{false};
  std::atomic<unsigned> joinedInTime{0};
  pool.Run(threads, [&](uint32_t) {
    arrived.fetch_add(1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (arrived.load() < threads && !stuck.load()) {
      if (std::chrono::steady_clock::now() > until) {
        joinedInTime.store(arrived.load());
        stuck.store(true);
      }
      std::this_thread::yield();
    }
  });
  if (!stuck.load()) return true;
  *failure = std::to_string(joinedInTime.load()) + " of " + std::to_string(threads) + " threads joined in 20 s";
  return false;
}

TEST(ThreadPool, WorkersJoinEveryRunAfterExpectationsAndIdlePeriods) {
  using std::chrono::microseconds;
  const WakeCase cases[] = {
      {2, 0, microseconds(3000)},  // no expectation: woken by the run after falling asleep
      {3, 1, {}},                  // the run follows at once
      {8, 1, microseconds(300)},   // a draw's first tile: workers watching when it comes
      {8, 1, microseconds(3000)},  // longer than the watch: asleep again
      {4, 2, microseconds(100)},   // a second expectation while watching
      {8, 0, {}},
  };
  for (const WakeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.expects << " expectations, then "
                                    << c.before.count() << " us");
    d3d11sw::ThreadPool pool(c.threads);
    std::string failure;
    for (int run = 0; run < 12; ++run) {
      for (int e = 0; e < c.expects; ++e) pool.Expect();
      if (c.before.count() > 0) std::this_thread::sleep_for(c.before);
      ASSERT_TRUE(EveryThreadJoins(pool, c.threads, &failure)) << "run " << run << ": " << failure;
      // Many short jobs straight after: the workers come from the run just ended.
      EXPECT_TRUE(PoolRunsEveryJobOnce(pool, {c.threads, 64, {}}, 3, &failure)) << failure;
    }
  }
}

// An expectation no run follows: the workers watch for a while and sleep again, and the pool can be
// stopped, resized or used at any point of that.
TEST(ThreadPool, ExpectationsWithoutARun) {
  std::string failure;
  {
    d3d11sw::ThreadPool pool(8);
    pool.Expect();  // starts the workers; destroyed while they watch
  }
  {
    d3d11sw::ThreadPool pool(1);
    pool.Expect();  // no workers to tell
    EXPECT_TRUE(PoolRunsEveryJobOnce(pool, {1, 5, {}}, 2, &failure)) << failure;
  }
  d3d11sw::ThreadPool pool(6);
  for (unsigned threads : {6u, 3u, 8u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    pool.Expect();
    pool.SetThreadCount(threads);  // stops workers that are watching
    pool.Expect();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));  // the watch runs out
    pool.Expect();
    ASSERT_TRUE(EveryThreadJoins(pool, threads, &failure)) << failure;
    EXPECT_TRUE(PoolRunsEveryJobOnce(pool, {threads, 40, std::chrono::microseconds(400)}, 5, &failure)) << failure;
  }
}

}  // namespace
