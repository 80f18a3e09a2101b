/*
 * Checks the lock, its scoped guard and the frame timer through what callers can observe. A second
 * thread tries the lock while the test thread holds it, and pinned steps are read back for exact
 * equality. The sleeps in the first monitor test are windows in which an early release would show,
 * not synchronisation, so slow scheduling can hide an error there but cannot cause one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "qocore/Engine.h"
#include "qocore/Framework.h"
#include "qocore/Sync.h"

namespace {

using namespace std::chrono_literals;

// The holder locks again (as the bridge's deferred finalisation does); another thread waits
// until every lock has been undone.
TEST(MonitorTest, ReentrantForTheOwnerExclusiveForOthers) {
  Qo::Monitor monitor(0);
  std::atomic<bool> otherHolds{false};
  monitor.Lock();
  monitor.Lock();
  EXPECT_TRUE(monitor.IsHeldByCurrentThread());

  std::thread other([&] {
    monitor.Lock();
    otherHolds = true;
    monitor.Unlock();
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(otherHolds);
  monitor.Unlock();
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(otherHolds) << "released after one of two unlocks";
  monitor.Unlock();
  other.join();
  EXPECT_TRUE(otherHolds);
  EXPECT_FALSE(monitor.IsHeldByCurrentThread());
}

TEST(MonitorTest, UnlockByAnotherThreadIsIgnored) {
  Qo::Monitor monitor(0);
  monitor.Lock();
  // Joined at once, so the foreign unlock has finished before the owner checks that it still holds
  // the lock.
  std::thread([&] {
    monitor.Unlock();
    EXPECT_FALSE(monitor.IsHeldByCurrentThread());
  }).join();
  EXPECT_TRUE(monitor.IsHeldByCurrentThread());
  monitor.Unlock();
  monitor.Unlock();  // not held: ignored
  EXPECT_FALSE(monitor.IsHeldByCurrentThread());
}

TEST(MonitorTest, ScopedLockReleasesOnEveryExit) {
  Qo::Monitor monitor(0);
  // Both guards take the same monitor, one by pointer and one by reference. The result is computed
  // before they unlock, hence true; after the call both locks are undone.
  auto body = [&](bool early) {
    Qo::MonitorLock lock(&monitor);
    Qo::MonitorLock again(monitor);
    if (early) return monitor.IsHeldByCurrentThread();
    return monitor.IsHeldByCurrentThread();
  };
  EXPECT_TRUE(body(true));
  EXPECT_TRUE(body(false));
  EXPECT_FALSE(monitor.IsHeldByCurrentThread());
  // A guard on a null pointer must get through construction and destruction.
  Qo::MonitorLock none(nullptr);
}

TEST(TimerTest, PinnedStepHoldsAndBadStepsAreRefused) {
  Qo::Timer timer;
  EXPECT_TRUE(timer.PinElapsedTime(0.02f));
  EXPECT_EQ(timer.GetElapsedTime(), 0.02f);
  timer.Tick();
  EXPECT_EQ(timer.GetElapsedTime(), 0.02f);
  for (float bad : {-1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    EXPECT_FALSE(timer.PinElapsedTime(bad));
    EXPECT_EQ(timer.GetElapsedTime(), 0.02f);
  }
  timer.Unpin();
  // Gives the next tick a step above zero to measure.
  std::this_thread::sleep_for(2ms);
  timer.Tick();
  EXPECT_GT(timer.GetElapsedTime(), 0.0f);
  EXPECT_LT(timer.GetElapsedTime(), 5.0f);
}

// The engine's frame time and the framework's frame timer are one value.
TEST(TimerTest, EngineFrameTimeIsTheFrameTimer) {
  Qo::Timer* frameTimer = Qo::Afx::IFramework::GetInstance()->GetFrameTimer();
  ASSERT_TRUE(frameTimer->PinElapsedTime(1.0f / 30.0f));
  EXPECT_EQ(Qo::GE::Engine::GetInstance()->GetFrameTime(), 1.0f / 30.0f);
  // Zero is accepted as a step, unlike the negative value refused above.
  ASSERT_TRUE(frameTimer->PinElapsedTime(0.0f));
  EXPECT_EQ(Qo::GE::Engine::GetInstance()->GetFrameTime(), 0.0f);
}

}  // namespace
