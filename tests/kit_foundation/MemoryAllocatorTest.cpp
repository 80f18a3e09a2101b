/*
 * Swaps in an allocator that counts calls and can fail on demand, then checks the library's memory
 * hook and the reference-counted interface that relies on it. The fixture installs that allocator
 * before a test and restores the default afterwards. Both switches need the global live-block
 * count to be zero, so a test has to free what it allocates. The tests compare that count with the
 * allocator's own tallies, first through direct Allocate and Free calls, then through PFX_NEW,
 * Release and PfxDelete.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ppfx.h"
#include "ppfxMemoryAllocator.h"
#include "win32_testing.h"

#define PPFX_SOURCE_FILE "..\\tests\\MemoryAllocatorTest.cpp"

namespace {

// An allocator that can refuse and that counts what passes through it.
class CountingAllocator : public PPFX::CPfxMemoryAllocator {
 public:
  void* AllocateMemory(uint64_t size, const char* file, int line) override {
    // Counted before the refusal, so a failed request still shows as an attempt that reached the
    // hook.
    ++allocations;
    if (refuse) return nullptr;
    return CPfxMemoryAllocator::AllocateMemory(size, file, line);
  }
  void FreeMemory(void* block) override {
    ++frees;
    CPfxMemoryAllocator::FreeMemory(block);
  }
  virtual ~CountingAllocator() = default;
  bool refuse = false;
  int allocations = 0;
  int frees = 0;
};

// The allocator is a member of the fixture, so TearDown has to uninstall it before the fixture is
// destroyed, or the global pointer would dangle.
struct KitAllocatorTest : ::testing::Test {
  void SetUp() override {
    Win32Testing::SetDebugOutputEcho(false);
    Win32Testing::ClearDebugOutput();
    // A block left over from elsewhere would make the switch below fail, so the test stops here
    // instead.
    ASSERT_EQ(PPFX::s_iMemoryAllocationCount, 0);
    ASSERT_EQ(SetMemoryAllocator(&allocator), S_OK);
  }
  void TearDown() override {
    EXPECT_EQ(PPFX::s_iMemoryAllocationCount, 0);
    EXPECT_EQ(SetMemoryAllocator(nullptr), S_OK);
    EXPECT_EQ(PPFX::s_pMemoryAllocator, &PPFX::s_DefaultMemoryAllocator);
    Win32Testing::SetDebugOutputEcho(true);
  }
  CountingAllocator allocator;
};

TEST_F(KitAllocatorTest, ReplacementIsRefusedWhileABlockLives) {
  void* block = PPFX::s_pMemoryAllocator->Allocate(64, "file", 1, "tag");
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(PPFX::s_iMemoryAllocationCount, 1);

  const int line = __LINE__ + 1;
  EXPECT_EQ(SetMemoryAllocator(nullptr), E_FAIL);
  EXPECT_EQ(PPFX::s_pMemoryAllocator, &allocator);
  // Two deliveries: the prefix with the allocator's source and line, then the text.
  EXPECT_EQ(Win32Testing::GetDebugOutputCallCount(), 2u);
  const std::string output = Win32Testing::GetDebugOutput();
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // check. The digits after the parenthesis are not compared.
  EXPECT_EQ(output.rfind("..\\src\\ppfxMemoryAllocator.cpp(", 0), 0u) << output;
  EXPECT_NE(output.find(") : Jun 15 2016 PPFX ERROR: SetMemoryAllocator(): Call when any pfx interface is not "
                        "instantiated yet.\n"),
            std::string::npos)
      << output;
  (void)line;

  PPFX::s_pMemoryAllocator->Free(block);
  EXPECT_EQ(PPFX::s_iMemoryAllocationCount, 0);
  EXPECT_EQ(allocator.frees, 1);
}

// A refused allocation is not a live block: it must neither lock the allocator choice nor let a
// later free push the count below zero.
TEST_F(KitAllocatorTest, FailedAllocationIsNotCounted) {
  allocator.refuse = true;
  EXPECT_EQ(PPFX::s_pMemoryAllocator->Allocate(64, "file", 1, nullptr), nullptr);
  EXPECT_EQ(allocator.allocations, 1);
  EXPECT_EQ(PPFX::s_iMemoryAllocationCount, 0);
  PPFX::s_pMemoryAllocator->Free(nullptr);
  EXPECT_EQ(PPFX::s_iMemoryAllocationCount, 0);
  // The switch succeeds although an allocation was attempted, because the attempt left no live
  // block.
  EXPECT_EQ(SetMemoryAllocator(&allocator), S_OK);

  allocator.refuse = false;
  void* block = PPFX::s_pMemoryAllocator->Allocate(8, "file", 1, nullptr);
  EXPECT_EQ(PPFX::s_iMemoryAllocationCount, 1);
  PPFX::s_pMemoryAllocator->Free(block);
}

struct Throwing {
  Throwing() { throw std::runtime_error("constructor failed"); }
};

TEST_F(KitAllocatorTest, KitNewExpressionsGoThroughTheHook) {
  int* value = PFX_NEW("test") int(42);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, 42);
  EXPECT_EQ(PPFX::s_iMemoryAllocationCount, 1);
  PPFX::s_pMemoryAllocator->Free(value);

  allocator.refuse = true;
  // The null result arrives without the int being constructed; writing 1 through a null pointer
  // would crash.
  EXPECT_EQ(PFX_NEW("test") int(1), nullptr);
  allocator.refuse = false;

  // A constructor that throws gives its block back.
  EXPECT_THROW((void)(PFX_NEW("test") Throwing()), std::runtime_error);
  EXPECT_EQ(PPFX::s_iMemoryAllocationCount, 0);
  // One free is for the int and one for the block of the throwing constructor. The refused request
  // had no block to return.
  EXPECT_EQ(allocator.frees, 2);
}

// Reports its destruction through a counter outside the object, which can still be read once the
// block is freed.
class Probe : public PPFX::IPfxInterface {
 public:
  explicit Probe(int* destroyed) : m_destroyed(destroyed) {}
  ~Probe() override { ++*m_destroyed; }
  void SetImplementation(void* p) { m_pImplementation = p; }
  // Puts the count at zero without running Release, so the object is still alive when the next
  // Release takes it to -1.
  void DropAllReferences() { m_iRefCount = 0; }

 private:
  int* m_destroyed;
};

TEST_F(KitAllocatorTest, ReferenceCountingFreesThroughTheHookAtZero) {
  int destroyed = 0;
  Probe* probe = PFX_NEW("Probe") Probe(&destroyed);
  ASSERT_NE(probe, nullptr);
  // A new object already holds one reference, its creator's, so AddRef gives 2 and two releases
  // are needed.
  EXPECT_EQ(probe->GetRefCount(), 1);
  EXPECT_EQ(probe->AddRef(), 2);
  EXPECT_EQ(probe->Release(), 1);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(PPFX::s_iMemoryAllocationCount, 1);
  EXPECT_EQ(probe->Release(), 0);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(PPFX::s_iMemoryAllocationCount, 0);
  EXPECT_EQ(allocator.frees, 1);
}

// A release past zero is a caller's bookkeeping error: it is reported, and the object is not
// destroyed a second time.
TEST_F(KitAllocatorTest, ReleaseAtZeroDestroysNothing) {
  int destroyed = 0;
  Probe* probe = PFX_NEW("Probe") Probe(&destroyed);
  ASSERT_NE(probe, nullptr);
  probe->DropAllReferences();
  EXPECT_EQ(probe->Release(), -1);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(PPFX::s_iMemoryAllocationCount, 1);
  EXPECT_EQ(allocator.frees, 0);
  // Destroys the object whatever its count says; without this the block would still be live in
  // TearDown.
  PPFX::PfxDelete(probe);
  EXPECT_EQ(destroyed, 1);
}

TEST_F(KitAllocatorTest, StatusFollowsTheImplementationPointer) {
  int destroyed = 0;
  Probe* probe = PFX_NEW("Probe") Probe(&destroyed);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->GetStatus(), 0);
  EXPECT_FALSE(probe->IsReady());
  int implementation = 0;
  probe->SetImplementation(&implementation);
  EXPECT_EQ(probe->GetStatus(), 1);
  EXPECT_TRUE(probe->IsReady());
  // GetImplementation yields the address of the stored pointer, hence the extra dereference.
  EXPECT_EQ(*probe->GetImplementation(), &implementation);
  PPFX::PfxDelete(probe);
  PPFX::PfxDelete(static_cast<Probe*>(nullptr));
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
