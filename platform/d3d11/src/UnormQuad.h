// Four lanes' unorm component encoded as the codecs encode one (EncodeUnorm): shared by the output
// merger's whole quads and the point spans' rows, so that both give the codecs' bits.
#pragma once

#include <cstdint>

#include <immintrin.h>

namespace d3d11sw {

// NaN to 0, clamped to [0, 1], then s x max + 0.5 in double, rounded down (truncation: the values
// are positive).
// `max` is 2^bits - 1 in every lane.
__attribute__((target("avx"), always_inline)) inline __m128i EncodeUnormQuad(__m128 v, __m256d max) {
  const __m128 s = _mm_min_ps(_mm_max_ps(_mm_and_ps(v, _mm_cmpord_ps(v, v)), _mm_setzero_ps()), _mm_set1_ps(1.0f));
  const __m256d scaled = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(s), max), _mm256_set1_pd(0.5));
  return _mm256_cvttpd_epi32(scaled);
}
__attribute__((target("avx"), always_inline)) inline __m128i EncodeUnormQuad(__m128 v, uint32_t max) {
  return EncodeUnormQuad(v, _mm256_set1_pd(static_cast<double>(max)));
}

}  // namespace d3d11sw
