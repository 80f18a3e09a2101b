// The one NaN a bilinear footprint gives, whatever register width or path computes it. Where two
// NaNs meet in one addition the processor keeps the first operand's, and which operand comes first
// is the compiler's choice, which differs between paths. A move from a towards b,
// a + f (b - a), therefore keeps a itself (made quiet) when a is a NaN: the NaN a footprint gives
// is then its first NaN texel in the order the rows are filtered, or the NaN its arithmetic made
// (inf - inf, 0 x inf), the same on every path. f is a fraction, never a NaN. A footprint across
// the level's edge, whose weighted texels are added onto zero one after another, keeps the sum
// when the sum is a NaN, for the same reason.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace d3d11sw {

inline float Quiet(float nan) {
  uint32_t bits;
  std::memcpy(&bits, &nan, 4);
  bits |= 0x00400000u;
  std::memcpy(&nan, &bits, 4);
  return nan;
}

inline float LerpKeepNan(float a, float b, float f) { return a != a ? Quiet(a) : a + f * (b - a); }

inline float AddKeepNan(float sum, float term) { return sum != sum ? Quiet(sum) : sum + term; }

__attribute__((target("avx"), always_inline)) inline __m128 AddKeepNan(__m128 sum, __m128 term) {
  const __m128 quiet = _mm_or_ps(sum, _mm_castsi128_ps(_mm_set1_epi32(0x00400000)));
  return _mm_blendv_ps(_mm_add_ps(sum, term), quiet, _mm_cmpunord_ps(sum, sum));
}

__attribute__((target("avx"), always_inline)) inline __m128 LerpKeepNan(__m128 a, __m128 b, __m128 f) {
  const __m128 moved = _mm_add_ps(a, _mm_mul_ps(f, _mm_sub_ps(b, a)));
  const __m128 quiet = _mm_or_ps(a, _mm_castsi128_ps(_mm_set1_epi32(0x00400000)));
  return _mm_blendv_ps(moved, quiet, _mm_cmpunord_ps(a, a));
}

__attribute__((target("avx"), always_inline)) inline __m256 LerpKeepNan(__m256 a, __m256 b, __m256 f) {
  const __m256 moved = _mm256_add_ps(a, _mm256_mul_ps(f, _mm256_sub_ps(b, a)));
  const __m256 quiet = _mm256_or_ps(a, _mm256_castsi256_ps(_mm256_set1_epi32(0x00400000)));
  return _mm256_blendv_ps(moved, quiet, _mm256_cmp_ps(a, a, _CMP_UNORD_Q));
}

__attribute__((target("avx512f"), always_inline)) inline __m512 LerpKeepNan(__m512 a, __m512 b, __m512 f) {
  const __m512 moved = _mm512_add_ps(a, _mm512_mul_ps(f, _mm512_sub_ps(b, a)));
  const __m512 quiet = _mm512_castsi512_ps(_mm512_or_si512(_mm512_castps_si512(a), _mm512_set1_epi32(0x00400000)));
  return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(a, a, _CMP_UNORD_Q), moved, quiet);
}

}  // namespace d3d11sw
