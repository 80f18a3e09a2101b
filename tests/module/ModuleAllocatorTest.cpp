/*
 * Checks that objects made inside the probe library add live blocks to the engine heap and leave
 * none behind, while the test program's own new leaves that count alone.
 */
#include <gtest/gtest.h>

#include <memory>

#include "probe/ModuleProbe.h"
#include "qocore/Heap.h"

TEST(ModuleAllocator, ModuleNewAndDeleteUseTheEngineHeap) {
  const ModuleProbeCounts counts = ModuleProbe_NewAndDelete();
  // The interface object, the vector and the vector's array.
  EXPECT_EQ(counts.during, counts.before + 3);
  EXPECT_EQ(counts.after, counts.before);
}

TEST(ModuleAllocator, HostKeepsTheOrdinaryAllocator) {
  const size_t before = Qo::HeapDebug::GetLiveBlockCount();
  auto block = std::make_unique<int[]>(64);
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), before);
}
