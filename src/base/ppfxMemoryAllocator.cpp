#include "ppfxMemoryAllocator.h"

#include <cstdlib>

#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\ppfxMemoryAllocator.cpp"

namespace PPFX {

CPfxMemoryAllocator s_DefaultMemoryAllocator;
CPfxMemoryAllocator* s_pMemoryAllocator = &s_DefaultMemoryAllocator;
int32_t s_iMemoryAllocationCount = 0;

void CPfxMemoryAllocator::Reserved() {}

void* CPfxMemoryAllocator::AllocateMemory(uint64_t size, const char* /*file*/, int /*line*/) {
  return std::malloc(static_cast<size_t>(size));
}

void CPfxMemoryAllocator::FreeMemory(void* block) { std::free(block); }

// Only real blocks are counted, and freeing null leaves the count alone: a failed allocation must
// not lock the allocator choice for the life of the process, and the count must never go negative.
void* CPfxMemoryAllocator::Allocate(uint64_t size, const char* file, int line, const char* /*tag*/) {
  void* block = AllocateMemory(size, file, line);
  if (block != nullptr) ++s_iMemoryAllocationCount;
  return block;
}

void CPfxMemoryAllocator::Free(void* block) {
  if (block == nullptr) return;
  --s_iMemoryAllocationCount;
  FreeMemory(block);
}

void CPfxMemoryAllocator::PlacementDelete(void* block, CPfxMemoryAllocator* allocator, const char*, int,
                                          const char*) {
  if (allocator != nullptr) allocator->Free(block);
}

}  // namespace PPFX

HRESULT SetMemoryAllocator(PPFX::CPfxMemoryAllocator* allocator) {
  if (PPFX::s_iMemoryAllocationCount != 0) {
    PPFX_ERROR("SetMemoryAllocator(): Call when any pfx interface is not instantiated yet.\n");
    return E_FAIL;
  }
  PPFX::s_pMemoryAllocator = allocator != nullptr ? allocator : &PPFX::s_DefaultMemoryAllocator;
  return S_OK;
}

void* operator new(std::size_t size, PPFX::CPfxMemoryAllocator* allocator, const char* file, int line,
                   const char* tag) noexcept {
  return allocator->Allocate(size, file, line, tag);
}

void operator delete(void* block, PPFX::CPfxMemoryAllocator* allocator, const char* file, int line,
                     const char* tag) noexcept {
  PPFX::CPfxMemoryAllocator::PlacementDelete(block, allocator, file, line, tag);
}
