// Pools of equal-sized blocks, the aligned four-float vector of the engine's maths, and the
// engine's alternative heap route for blocks that did not come from a pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "qocore/Export.h"

namespace Qo {

struct alignas(16) Vector4 {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
  constexpr Vector4() = default;
  constexpr Vector4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  bool operator==(const Vector4&) const = default;
};
static_assert(sizeof(Vector4) == 16 && alignof(Vector4) == 16);

// What a pool holds: `elementCount` blocks of `elementSize` bytes, each aligned to `alignment`
// (a power of two; 0 means 8).
struct FixedSizeAllocatorDesc {
  size_t elementSize = 0;
  uint32_t elementCount = 0;
  size_t alignment = 0;
};

// Where a pool's blocks live. The defaults (no buffer) make the pool take one block of the engine
// heap for all its elements; a caller-supplied buffer must be at least `RequiredBufferSize` bytes,
// aligned as the description asks, and outlive the pool (the pool never frees it).
struct FixedSizeAllocatorPoolBuf {
  void* buffer = nullptr;
  size_t size = 0;
};

// Blocks are handed out last-freed first. An exhausted pool, or one whose storage could not be
// had, gives null. Thread-safe.
class QOCORE_API FixedSizeAllocator {
 public:
  explicit FixedSizeAllocator(const FixedSizeAllocatorDesc& desc,
                              const FixedSizeAllocatorPoolBuf& poolBuf = FixedSizeAllocatorPoolBuf{});
  ~FixedSizeAllocator();
  FixedSizeAllocator(const FixedSizeAllocator&) = delete;
  FixedSizeAllocator& operator=(const FixedSizeAllocator&) = delete;

  static size_t RequiredBufferSize(const FixedSizeAllocatorDesc& desc);

  void* Allocate();
  // Returns a block of this pool; null, a block of another pool, a block that is not a block
  // start or a block already free is ignored (and counted).
  void Deallocate(void* block);
  // True when `block` lies inside this pool's storage.
  bool IsAllocatorFor(const void* block) const;

  bool IsValid() const { return storage_ != nullptr; }
  size_t GetElementSize() const { return stride_; }
  uint32_t GetElementCount() const { return count_; }
  uint32_t GetFreeCount() const;
  uint32_t GetRefusedFreeCount() const;

 private:
  mutable std::mutex mutex_;
  unsigned char* storage_ = nullptr;
  bool ownsStorage_ = false;
  size_t stride_ = 0;
  uint32_t count_ = 0;
  uint32_t* freeStack_ = nullptr;  // indices of free blocks; the top is handed out next
  bool* inUse_ = nullptr;
  uint32_t freeCount_ = 0;
  uint32_t refusedFrees_ = 0;
};

// The allocation policy of containers that use the engine's new: the alternative route takes and
// returns engine-heap blocks.
struct QOCORE_API AllocationPolicyQoNew {
  static void* AltAllocate(size_t size, size_t alignment);
  static void AltDeallocate(void* block);
};

}  // namespace Qo
