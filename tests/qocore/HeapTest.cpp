/*
 * Tests the engine heap: alignment, live block and byte counts, refused requests, injected
 * failures, the placement forms of new, and use from several threads. The counters and failure
 * switches are global, so tests compare counts with values taken at their start, and the fixture
 * turns the switches off after each test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "qocore/Heap.h"

namespace {

// Clearing both switches here also covers a test that a fatal assertion ends early, which would
// otherwise leave later allocations failing.
struct HeapTest : ::testing::Test {
  void TearDown() override {
    Qo::HeapDebug::FailAllAllocations(false);
    Qo::HeapDebug::FailNthAllocation(0);
  }
};

TEST_F(HeapTest, BlocksAreAlignedAndCounted) {
  const size_t blocks = Qo::HeapDebug::GetLiveBlockCount();
  const size_t bytes = Qo::HeapDebug::GetLiveByteCount();
  for (size_t alignment : {0u, 1u, 8u, 16u, 64u, 4096u}) {
    void* block = Qo::HeapAlloc(__FILE__, __LINE__, __func__, 100, alignment);
    ASSERT_NE(block, nullptr);
    // An alignment of 0 means the default of 16, whereas 1 is taken as given.
    const size_t expected = alignment == 0 ? 16 : alignment;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % expected, 0u) << alignment;
    EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), blocks + 1);
    // The byte count grows by the 100 bytes asked for, without padding for alignment.
    EXPECT_EQ(Qo::HeapDebug::GetLiveByteCount(), bytes + 100);
    Qo::HeapFree(block);
  }
  Qo::HeapFree(nullptr);
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), blocks);
  EXPECT_EQ(Qo::HeapDebug::GetLiveByteCount(), bytes);
}

TEST_F(HeapTest, BadRequestsGiveNull) {
  EXPECT_EQ(Qo::HeapAlloc(nullptr, 0, nullptr, 16, 24), nullptr);  // not a power of two
  EXPECT_EQ(Qo::HeapAlloc(nullptr, 0, nullptr, SIZE_MAX, 16), nullptr);
  // Adding 16 to SIZE_MAX - 8 wraps round to 7, so the size has to be checked before any room for
  // alignment is added.
  EXPECT_EQ(Qo::HeapAlloc(nullptr, 0, nullptr, SIZE_MAX - 8, 16), nullptr);
}

TEST_F(HeapTest, FailureInjection) {
  // Counting starts at this call and the failure happens once: the second request fails and the
  // third succeeds again.
  Qo::HeapDebug::FailNthAllocation(2);
  void* first = Qo::HeapAlloc(nullptr, 0, nullptr, 8, 16);
  void* second = Qo::HeapAlloc(nullptr, 0, nullptr, 8, 16);
  void* third = Qo::HeapAlloc(nullptr, 0, nullptr, 8, 16);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  Qo::HeapFree(first);
  Qo::HeapFree(third);

  Qo::HeapDebug::FailAllAllocations(true);
  EXPECT_EQ(Qo::HeapAlloc(nullptr, 0, nullptr, 8, 16), nullptr);
  Qo::HeapDebug::FailAllAllocations(false);
  void* again = Qo::HeapAlloc(nullptr, 0, nullptr, 8, 16);
  EXPECT_NE(again, nullptr);
  Qo::HeapFree(again);
}

struct Tracked {
  explicit Tracked(int v) : value(v) {}
  int value;
};

TEST_F(HeapTest, EngineOperatorsYieldNullOnFailure) {
  const size_t blocks = Qo::HeapDebug::GetLiveBlockCount();
  Tracked* object = new (nullptr, -1, nullptr) Tracked(5);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->value, 5);
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), blocks + 1);
  // The object came from a placement form, so it is destroyed by hand and its memory then returned
  // to the heap.
  object->~Tracked();
  Qo::HeapFree(object);

  Qo::HeapDebug::FailAllAllocations(true);
  // On a null result the new-expression skips the constructor and yields null itself, which C++
  // does only for allocation functions that cannot throw.
  EXPECT_EQ(new (nullptr, -1, nullptr) Tracked(1), nullptr);
  EXPECT_EQ(new (nullptr, -1, nullptr) int[4], nullptr);
  Qo::HeapDebug::FailAllAllocations(false);
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), blocks);
}

TEST_F(HeapTest, CountersHoldUnderConcurrentUse) {
  const size_t blocks = Qo::HeapDebug::GetLiveBlockCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      // Sizes run from 32 to 38, and each block is freed at once. The count is meaningful only
      // after all threads are joined, when 8000 pairs must have cancelled out.
      for (int i = 0; i < 2000; ++i) Qo::HeapFree(Qo::HeapAlloc(nullptr, 0, nullptr, 32 + i % 7, 16));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), blocks);
}

}  // namespace

namespace {

TEST_F(HeapTest, SizeOnlyArrayFormComesFromTheHeapOrGivesNull) {
  const size_t bytes = Qo::HeapDebug::GetLiveByteCount();
  auto* block = new (Qo::heapArray) uint8_t[64];
  ASSERT_NE(block, nullptr);
  // Exactly 64 bytes are counted, as an array of uint8_t has no destructors to run and needs no
  // stored length.
  EXPECT_EQ(Qo::HeapDebug::GetLiveByteCount(), bytes + 64);
  Qo::HeapFree(block);
  Qo::HeapDebug::FailNthAllocation(1);
  EXPECT_EQ(new (Qo::heapArray) uint8_t[64], nullptr);
  EXPECT_EQ(Qo::HeapDebug::GetLiveByteCount(), bytes);
}

}  // namespace
