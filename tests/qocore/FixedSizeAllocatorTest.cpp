// Fixed-size pools and the alternative heap route.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "qocore/FixedSizeAllocator.h"
#include "qocore/Heap.h"

namespace {

TEST(FixedSizeAllocatorTest, HandsOutAlignedDistinctBlocksUntilExhausted) {
  // An alignment of 0 asks for the default, which is 8. With 64 the 24-byte blocks must lie
  // further apart than their size.
  for (size_t alignment : {size_t{0}, size_t{8}, size_t{16}, size_t{64}}) {
    Qo::FixedSizeAllocator pool({24, 5, alignment});
    ASSERT_TRUE(pool.IsValid());
    const size_t expectAlign = alignment == 0 ? 8 : alignment;
    std::set<uintptr_t> seen;
    for (int i = 0; i < 5; ++i) {
      void* b = pool.Allocate();
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % expectAlign, 0u);
      EXPECT_TRUE(pool.IsAllocatorFor(b));
      seen.insert(reinterpret_cast<uintptr_t>(b));
    }
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(pool.Allocate(), nullptr);
    EXPECT_EQ(pool.GetFreeCount(), 0u);
    // Last freed, first reused.
    void* last = reinterpret_cast<void*>(*seen.begin());
    pool.Deallocate(last);
    EXPECT_EQ(pool.Allocate(), last);
  }
}

TEST(FixedSizeAllocatorTest, ForeignAndRepeatedFreesAreRefused) {
  Qo::FixedSizeAllocator pool({16, 2, 8});
  Qo::FixedSizeAllocator other({16, 2, 8});
  void* a = pool.Allocate();
  void* foreign = other.Allocate();
  EXPECT_FALSE(pool.IsAllocatorFor(foreign));
  EXPECT_FALSE(pool.IsAllocatorFor(nullptr));
  // Three of these four calls are refused: the other pool's block, the address inside a block, and
  // the second free of `a`. The one good free brings the free count back to 2, and `foreign`
  // remains its own pool's to release.
  pool.Deallocate(foreign);
  pool.Deallocate(static_cast<unsigned char*>(a) + 4);  // not a block start
  pool.Deallocate(a);
  pool.Deallocate(a);  // already free
  EXPECT_EQ(pool.GetRefusedFreeCount(), 3u);
  EXPECT_EQ(pool.GetFreeCount(), 2u);
  other.Deallocate(foreign);
}

TEST(FixedSizeAllocatorTest, BadDescriptionsAndHeapFailureGiveAnEmptyPool) {
  // The description of `starved` is sound, so only the injected failure can make it invalid. The
  // pools after it fail through their descriptions: no size, no blocks, and an alignment that is
  // not a power of two.
  Qo::HeapDebug::FailNthAllocation(1);
  Qo::FixedSizeAllocator starved({16, 4, 8});
  EXPECT_FALSE(starved.IsValid());
  EXPECT_EQ(starved.Allocate(), nullptr);
  for (Qo::FixedSizeAllocatorDesc bad : {Qo::FixedSizeAllocatorDesc{0, 4, 8}, Qo::FixedSizeAllocatorDesc{16, 0, 8},
                                         Qo::FixedSizeAllocatorDesc{16, 4, 12}}) {
    Qo::FixedSizeAllocator pool(bad);
    EXPECT_FALSE(pool.IsValid());
    EXPECT_EQ(pool.Allocate(), nullptr);
  }
}

TEST(FixedSizeAllocatorTest, CallerBufferIsUsedAndNeverFreed) {
  const Qo::FixedSizeAllocatorDesc desc{12, 3, 16};
  // Each 12-byte block is rounded up to the alignment of 16, and 3 * 16 = 48.
  EXPECT_EQ(Qo::FixedSizeAllocator::RequiredBufferSize(desc), 48u);
  alignas(16) unsigned char buffer[48];
  {
    Qo::FixedSizeAllocator pool(desc, {buffer, sizeof(buffer)});
    void* b = pool.Allocate();
    EXPECT_EQ(b, buffer);
    // The question is whether the address lies in the pool's range, not whether it starts a block:
    // byte 47 is the last inside, 48 the first outside.
    EXPECT_TRUE(pool.IsAllocatorFor(buffer + 47));
    EXPECT_FALSE(pool.IsAllocatorFor(buffer + 48));
  }
  Qo::FixedSizeAllocator tooSmall(desc, {buffer, 47});
  EXPECT_FALSE(tooSmall.IsValid());
}

TEST(FixedSizeAllocatorTest, AltRouteUsesTheEngineHeap) {
  // Counts are compared with this starting value because other live blocks may exist. Freeing null
  // must leave the count alone.
  const size_t before = Qo::HeapDebug::GetLiveBlockCount();
  void* b = Qo::AllocationPolicyQoNew::AltAllocate(40, 16);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), before + 1);
  Qo::AllocationPolicyQoNew::AltDeallocate(b);
  Qo::AllocationPolicyQoNew::AltDeallocate(nullptr);
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), before);
}

}  // namespace
