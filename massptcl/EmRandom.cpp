/*
 * Advances the state in wrapping 32-bit arithmetic, so equal seeds repeat one sequence; NextFloat
 * uses up one NextUInt step and lends its bits the exponent of 1.0.
 */
#include "massptcl/EmRandom.h"

#include <bit>

#include "qocore/Heap.h"

namespace Qo::Eva {

uint32_t EmRandom::NextUInt() {
  state_ = std::rotl(state_ * 1664525u + 1013904223u, 16);
  return state_;
}

float EmRandom::NextFloat() {
  const uint32_t bits = (NextUInt() >> 9) | 0x3F800000u;
  return std::bit_cast<float>(bits) - 1.0f;
}

void* EmRandom::operator new(size_t size) noexcept { return Qo::HeapAlloc(__FILE__, __LINE__, __func__, size, 16); }

void EmRandom::operator delete(void* block) noexcept { Qo::HeapFree(block); }

}  // namespace Qo::Eva
