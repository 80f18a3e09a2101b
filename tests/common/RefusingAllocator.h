// A memory allocator that serves a budget of allocations and refuses every one after it, for the
// paths that run out of memory; it counts what it was asked for.
#pragma once

#include <cstdint>

#include "ppfxMemoryAllocator.h"

namespace testalloc {

class RefusingAllocator : public PPFX::CPfxMemoryAllocator {
 public:
  void* AllocateMemory(uint64_t size, const char* file, int line) override {
    ++asked;
    if (allowed == 0) return nullptr;
    if (allowed > 0) --allowed;
    return CPfxMemoryAllocator::AllocateMemory(size, file, line);
  }
  int allowed = -1;  // allocations still served; -1: every one
  int asked = 0;
};

}  // namespace testalloc
