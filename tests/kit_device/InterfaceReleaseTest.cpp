/*
 * Checks that a reference-counted kit object gives its memory back to the allocator that was
 * installed when its last Release began, even when its own destructor installs another one. The
 * two allocators count the blocks freed through them, and the test reads those counts once the
 * object is gone.
 */
#include <gtest/gtest.h>

#include "GPUInterfaceResource.h"
#include "ppfxMemoryAllocator.h"

namespace {

class CountingAllocator : public PPFX::CPfxMemoryAllocator {
 public:
  void FreeMemory(void* block) override {
    ++frees;
    CPfxMemoryAllocator::FreeMemory(block);
  }
  int frees = 0;
};

// A kit object whose destruction installs another allocator, as a host may do once the last kit
// object it knows of is gone.
class SwitchingObject : public PPFX::IGPUInterface {
 public:
  SwitchingObject(PPFX::CPfxMemoryAllocator* next, int* destroyed) : m_next(next), m_destroyed(destroyed) {}
  ~SwitchingObject() override {
    ++*m_destroyed;
    // Runs before the object's memory is freed, so a Release that looked the allocator up only
    // after the destructor would free through `second`.
    PPFX::s_pMemoryAllocator = m_next;
  }

 private:
  PPFX::CPfxMemoryAllocator* m_next;
  // Points outside the object, because the count is read after the object is gone.
  int* m_destroyed;
};

}  // namespace

TEST(GPUInterfaceRelease, TheLastReleaseFreesThroughTheAllocatorItWasEnteredWith) {
  CountingAllocator first, second;
  ASSERT_EQ(PPFX::s_iMemoryAllocationCount, 0);
  ASSERT_EQ(SetMemoryAllocator(&first), S_OK);
  int destroyed = 0;
  auto* object = new (PPFX::s_pMemoryAllocator, "InterfaceReleaseTest.cpp", __LINE__, "SwitchingObject")
      SwitchingObject(&second, &destroyed);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->GetRefCount(), 1);
  EXPECT_EQ(object->AddRef(), 2);
  EXPECT_EQ(object->Release(), 1);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(object->Release(), 0);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(first.frees, 1);
  EXPECT_EQ(second.frees, 0);
  EXPECT_EQ(PPFX::s_iMemoryAllocationCount, 0);
  ASSERT_EQ(SetMemoryAllocator(nullptr), S_OK);
}
