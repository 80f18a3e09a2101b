// The engine heap: every block the engine and its modules allocate comes from here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qocore/Export.h"

namespace Qo {

// A block of at least `size` bytes aligned to `alignment` (a power of two; 0 means 16), or null
// when the heap has no block to give. file, line and function record the call site only.
QOCORE_API void* HeapAlloc(const char* file, int line, const char* function, size_t size, size_t alignment);
// Returns a block of HeapAlloc; null is accepted and ignored.
QOCORE_API void HeapFree(void* block);

// Counters and failure injection for tests. Thread-safe.
namespace HeapDebug {
QOCORE_API size_t GetLiveBlockCount();
QOCORE_API size_t GetLiveByteCount();
QOCORE_API uint64_t GetAllocationCount();  // successful allocations since start
// Makes the n-th allocation from now (1 = the next one) fail once; 0 cancels.
QOCORE_API void FailNthAllocation(uint64_t n);
// Makes every allocation fail until turned off.
QOCORE_API void FailAllAllocations(bool fail);
// Cancels the pending failure of FailNthAllocation and returns how many allocations it still had
// to wait (0: none pending, or it has fired). Giving the value back to FailNthAllocation resumes
// the count, so that a test can allocate for itself in the middle without moving the failure.
QOCORE_API uint64_t TakeFailCountdown();
}  // namespace HeapDebug

// Selects the engine's size-only array allocation: `new (Qo::heapArray) T[n]` gives a block of
// the engine heap, or null when it has none. For element types without a destructor (no array
// cookie), so that the block is given back with HeapFree.
struct HeapArrayTag {
  explicit HeapArrayTag() = default;
};
inline constexpr HeapArrayTag heapArray{};

}  // namespace Qo

// The engine's allocation operators: they take the call site and return null when the heap has
// no block (they are non-throwing, so a new-expression then yields null without constructing).
QOCORE_API void* operator new(size_t size, const char* file, int line, const char* function) noexcept;
QOCORE_API void* operator new[](size_t size, const char* file, int line, const char* function) noexcept;
// Called only when a constructor throws inside such a new-expression.
QOCORE_API void operator delete(void* block, const char* file, int line, const char* function) noexcept;
QOCORE_API void operator delete[](void* block, const char* file, int line, const char* function) noexcept;

QOCORE_API void* operator new[](size_t size, Qo::HeapArrayTag) noexcept;
QOCORE_API void operator delete[](void* block, Qo::HeapArrayTag) noexcept;
