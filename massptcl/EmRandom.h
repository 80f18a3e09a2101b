// The small random generator the particle emitters and their manager derive from: a 32-bit linear
// congruential step followed by a swap of the state's halves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "renderpass/framework/Export.h"

namespace Qo::Eva {

class QO_RENDERPASS_API EmRandom {
 public:
  explicit EmRandom(uint32_t seed = 0) : state_(seed) {}
  EmRandom(const EmRandom&) = default;
  EmRandom& operator=(const EmRandom&) = default;
  virtual ~EmRandom() = default;

  virtual void SetSeed(uint32_t seed) { state_ = seed; }
  virtual uint32_t GetSeed() const { return state_; }
  virtual uint32_t NextUInt();
  // A value in [0, 1): the top 23 bits of the new state as the mantissa of a float in [1, 2).
  virtual float NextFloat();

  // Objects made with new live on the engine heap (null when it has no block).
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;
  // Placement into a pool block.
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) noexcept {}

 private:
  uint32_t state_;
};

}  // namespace Qo::Eva
