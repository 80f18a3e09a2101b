/*
 * Hands out equal-sized blocks from one contiguous buffer, which either belongs to the caller or
 * comes from the engine heap. A stack of free block indices serves Allocate, and a per-block
 * in-use flag lets Deallocate refuse a pointer that is not a block currently handed out. One mutex
 * guards the stack, the flags and the counters. Construction takes effect completely or not at
 * all.
 */
#include "qocore/FixedSizeAllocator.h"

#include <new>

#include "qocore/Heap.h"

namespace Qo {

namespace {
size_t EffectiveAlignment(const FixedSizeAllocatorDesc& desc) {
  return desc.alignment == 0 ? size_t{8} : desc.alignment;
}
bool IsPowerOfTwo(size_t v) { return v != 0 && (v & (v - 1)) == 0; }
// Rounds the element size up to a multiple of the alignment so that each block starts aligned: 20
// bytes at alignment 16 give (20 + 15) / 16 * 16 = 32.
size_t Stride(const FixedSizeAllocatorDesc& desc) {
  const size_t align = EffectiveAlignment(desc);
  return (desc.elementSize + align - 1) / align * align;
}
}  // namespace

size_t FixedSizeAllocator::RequiredBufferSize(const FixedSizeAllocatorDesc& desc) {
  return Stride(desc) * desc.elementCount;
}

FixedSizeAllocator::FixedSizeAllocator(const FixedSizeAllocatorDesc& desc, const FixedSizeAllocatorPoolBuf& poolBuf) {
  const size_t align = EffectiveAlignment(desc);
  if (desc.elementSize == 0 || desc.elementCount == 0 || !IsPowerOfTwo(align)) return;
  const size_t stride = Stride(desc);
  const size_t bytes = stride * desc.elementCount;
  unsigned char* storage = nullptr;
  bool owns = false;
  if (poolBuf.buffer != nullptr) {
    // A caller's buffer must hold stride * elementCount bytes and start on the alignment;
    // otherwise construction stops before a member is assigned.
    if (poolBuf.size < bytes || reinterpret_cast<uintptr_t>(poolBuf.buffer) % align != 0) return;
    storage = static_cast<unsigned char*>(poolBuf.buffer);
  } else {
    storage = static_cast<unsigned char*>(HeapAlloc(__FILE__, __LINE__, __func__, bytes, align < 16 ? 16 : align));
    owns = true;
  }
  auto* freeStack = static_cast<uint32_t*>(HeapAlloc(__FILE__, __LINE__, __func__, sizeof(uint32_t) * desc.elementCount, 16));
  auto* inUse = static_cast<bool*>(HeapAlloc(__FILE__, __LINE__, __func__, desc.elementCount, 16));
  // HeapFree accepts null, so whichever allocations succeeded are returned here. A caller's buffer
  // is left alone.
  if (storage == nullptr || freeStack == nullptr || inUse == nullptr) {
    if (owns) HeapFree(storage);
    HeapFree(freeStack);
    HeapFree(inUse);
    return;
  }
  storage_ = storage;
  ownsStorage_ = owns;
  stride_ = stride;
  count_ = desc.elementCount;
  freeStack_ = freeStack;
  inUse_ = inUse;
  // Block 0 on top, so a fresh pool hands its blocks out in address order.
  for (uint32_t i = 0; i < count_; ++i) {
    // With three blocks the stack holds 2, 1, 0, and the first Allocate pops index 0.
    freeStack_[i] = count_ - 1 - i;
    inUse_[i] = false;
  }
  freeCount_ = count_;
}

FixedSizeAllocator::~FixedSizeAllocator() {
  if (ownsStorage_) HeapFree(storage_);
  HeapFree(freeStack_);
  HeapFree(inUse_);
}

void* FixedSizeAllocator::Allocate() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (freeCount_ == 0) return nullptr;
  const uint32_t index = freeStack_[--freeCount_];
  inUse_[index] = true;
  return storage_ + static_cast<size_t>(index) * stride_;
}

// Null is ignored without being counted. A pointer outside the storage, inside a block or to a
// block already free is counted in refusedFrees_ and changes nothing else.
void FixedSizeAllocator::Deallocate(void* block) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (block == nullptr || !IsAllocatorFor(block)) {
    if (block != nullptr) ++refusedFrees_;
    return;
  }
  const size_t offset = static_cast<size_t>(static_cast<unsigned char*>(block) - storage_);
  const size_t index = offset / stride_;
  // The remainder catches pointers into the middle of a block, the flag catches a second free.
  // Since an index is pushed only while in use, the stack cannot grow past count_.
  if (offset % stride_ != 0 || !inUse_[index]) {
    ++refusedFrees_;
    return;
  }
  inUse_[index] = false;
  freeStack_[freeCount_++] = static_cast<uint32_t>(index);
}

// Tests the address range only, so a free block or an address inside a block also gives true. It
// takes no lock, which lets Deallocate call it while holding the non-recursive mutex_.
bool FixedSizeAllocator::IsAllocatorFor(const void* block) const {
  if (storage_ == nullptr || block == nullptr) return false;
  const auto address = reinterpret_cast<uintptr_t>(block);
  const auto begin = reinterpret_cast<uintptr_t>(storage_);
  return address >= begin && address < begin + stride_ * count_;
}

uint32_t FixedSizeAllocator::GetFreeCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return freeCount_;
}

uint32_t FixedSizeAllocator::GetRefusedFreeCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refusedFrees_;
}

void* AllocationPolicyQoNew::AltAllocate(size_t size, size_t alignment) {
  return HeapAlloc(__FILE__, __LINE__, __func__, size, alignment);
}

void AllocationPolicyQoNew::AltDeallocate(void* block) { HeapFree(block); }

}  // namespace Qo
