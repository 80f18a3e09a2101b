// Where a quad's four lanes fall on one level, for the whole-quad sampling paths: computed once per
// quad with the general path's arithmetic, so that every path built on it filters the same bits.
#pragma once

#include <immintrin.h>

#include "Sampler.h"

namespace d3d11sw {

struct QuadFootprint {
  __m128 x, y;    // texel-space coordinates; bilinear ones less half a texel
  __m128 bx, by;  // their floors: the texel under a point lane, a bilinear lane's upper-left texel
  int insideMask; // bit l: lane l's whole footprint (a bilinear one's second column and row too) is inside
};

// The footprints of lanes at (u, v), coordinates already in registers.
__attribute__((target("avx,f16c"), always_inline)) inline QuadFootprint FootprintAt(const TextureUnit::Level& level,
                                                                                   bool linear, __m128 u, __m128 v) {
  QuadFootprint f;
  const float width = static_cast<float>(level.width), height = static_cast<float>(level.height);
  f.x = _mm_mul_ps(u, _mm_set1_ps(width));
  f.y = _mm_mul_ps(v, _mm_set1_ps(height));
  if (linear) {
    f.x = _mm_sub_ps(f.x, _mm_set1_ps(0.5f));
    f.y = _mm_sub_ps(f.y, _mm_set1_ps(0.5f));
  }
  f.bx = _mm_round_ps(f.x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  f.by = _mm_round_ps(f.y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  // Ordered comparisons: a NaN lane is never inside.
  const float reach = linear ? 1.0f : 0.0f;
  const __m128 zero = _mm_setzero_ps();
  const __m128 inside = _mm_and_ps(
      _mm_and_ps(_mm_cmp_ps(f.bx, zero, _CMP_GE_OQ), _mm_cmp_ps(f.bx, _mm_set1_ps(width - reach), _CMP_LT_OQ)),
      _mm_and_ps(_mm_cmp_ps(f.by, zero, _CMP_GE_OQ), _mm_cmp_ps(f.by, _mm_set1_ps(height - reach), _CMP_LT_OQ)));
  f.insideMask = _mm_movemask_ps(inside);
  return f;
}

__attribute__((target("avx,f16c"), always_inline)) inline QuadFootprint FootprintOf(const TextureUnit::Level& level,
                                                                                   bool linear,
                                                                                   const swprog::QuadCoords& c) {
  return FootprintAt(level, linear, _mm_loadu_ps(c.u), _mm_loadu_ps(c.v));
}

}  // namespace d3d11sw
