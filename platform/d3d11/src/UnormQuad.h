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

// The same for eight lanes whose `max` is at most 255, in 32-bit integers instead of double. In
// double, s x max (24 bits times 8) and the added half are exact wherever the result can reach 1,
// so the codec's value is floor(s x max + 1/2) exactly. A clamped s is m x 2^(e - 150) (m the
// significand with its leading bit, e the biased exponent), and
//   floor(s x max + 1/2) = (floor(m x max / 2^(149 - e)) + 1) / 2, rounded down,
// where m x max < 2^32 and the shift is at least 22 (s <= 1). Zero, and the subnormals (whose
// leading bit is set here as if they were normal), shift by 149 or more, past every bit: 0.
__attribute__((target("avx2"), always_inline)) inline __m256i EncodeUnormSmall(__m256 v, __m256i max) {
  const __m256 s = _mm256_min_ps(_mm256_max_ps(_mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q)), _mm256_setzero_ps()),
                                 _mm256_set1_ps(1.0f));
  const __m256i bits = _mm256_castps_si256(s);
  const __m256i significand =
      _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFF)), _mm256_set1_epi32(0x800000));
  const __m256i shift = _mm256_sub_epi32(_mm256_set1_epi32(149), _mm256_srli_epi32(bits, 23));
  const __m256i halves = _mm256_srlv_epi32(_mm256_mullo_epi32(significand, max), shift);
  return _mm256_srli_epi32(_mm256_add_epi32(halves, _mm256_set1_epi32(1)), 1);
}

}  // namespace d3d11sw
