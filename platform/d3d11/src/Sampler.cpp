#include "Sampler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include <immintrin.h>

#include "ChannelQuads.h"
#include "ChannelSamples.h"
#include "Codec.h"
#include "HalfRange.h"
#include "LevelSampling.h"
#include "QuadFootprint.h"
#include "QuadTexels.h"
#include "SharedTexelTapSums.h"
#include "View.h"
#include "d3d11sw.h"
#include "NanOrder.h"

namespace d3d11sw {
namespace {


// The processor's half conversions round and treat specials exactly as HalfToFloat does.
__attribute__((target("f16c"))) void DecodeHalf4F16c(const FormatInfo&, const uint8_t* texel, float rgba[4]) {
  _mm_storeu_ps(rgba, _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(texel))));
}

// An RGBA16F bilinear footprint inside its level, at every register width: along x in each row,
// then along y, each a move from the first texel towards the second by the fraction,
//   top = t00 + fx (t10 - t00), bottom = t01 + fx (t11 - t01), top + fy (bottom - top),
// each product, sum and difference rounded to float. The whole-quad reads (the fastest) share a
// row filtered along x between taps; every other path of the format follows them. An infinity
// beside another texel of its row therefore gives NaN (inf - inf, or 0 x inf), as does one with
// a weight of 0.
inline void LerpHalf4(const float t00[4], const float t10[4], const float t01[4], const float t11[4], float fx,
                      float fy, float rgba[4]) {
  for (int c = 0; c < 4; ++c) {
    const float top = LerpKeepNan(t00[c], t10[c], fx);
    const float bottom = LerpKeepNan(t01[c], t11[c], fx);
    rgba[c] = LerpKeepNan(top, bottom, fy);
  }
}

// LerpHalf4 of four RGBA16F texels (two rows of two), a row in one register.
__attribute__((target("avx,f16c"), always_inline)) inline __m128 LerpHalf4F16c(__m128 t00, __m128 t10, __m128 t01,
                                                                              __m128 t11, __m128 wx, __m128 wy) {
  const __m128 top = LerpKeepNan(t00, t10, wx);
  const __m128 bottom = LerpKeepNan(t01, t11, wx);
  return LerpKeepNan(top, bottom, wy);
}

__attribute__((target("avx,f16c"))) void BilinearHalf4F16c(const uint8_t* row0, const uint8_t* row1, float fx,
                                                           float fy, float rgba[4]) {
  const __m128 t00 = _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row0)));
  const __m128 t10 = _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row0 + 8)));
  const __m128 t01 = _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row1)));
  const __m128 t11 = _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row1 + 8)));
  _mm_storeu_ps(rgba, LerpHalf4F16c(t00, t10, t01, t11, _mm_set1_ps(fx), _mm_set1_ps(fy)));
}

// Kernels usually write coordinates a lane at a time. A 16-byte load over four fresh 4-byte
// stores cannot take its data from them and waits until they reach the cache; four scalar loads
// each take theirs from the store queue at once. The empty asm statements keep the compiler from
// merging them back into one wide load.
__attribute__((target("avx,f16c"))) inline __m128 LoadLanes(const float lanes[swprog::kLanes]) {
  __m128 l0 = _mm_load_ss(lanes), l1 = _mm_load_ss(lanes + 1), l2 = _mm_load_ss(lanes + 2), l3 = _mm_load_ss(lanes + 3);
  asm("" : "+x"(l0), "+x"(l1), "+x"(l2), "+x"(l3));
  return _mm_movelh_ps(_mm_unpacklo_ps(l0, l1), _mm_unpacklo_ps(l2, l3));
}

// In a batch (Resources::SampleQuads) the kernel wrote every quad's coordinates before the call,
// so by the time a quad's are read their stores have long reached the cache, and one wide load
// costs nothing extra.
enum class Lanes { kSeparate, kWide };
template <Lanes kLoad>
__attribute__((target("avx,f16c"), always_inline)) inline __m128 LoadCoords(const float lanes[swprog::kLanes]) {
  return kLoad == Lanes::kWide ? _mm_loadu_ps(lanes) : LoadLanes(lanes);
}

// The addresses of four lanes' texels (RGBA16F) from their indices, which lie inside a level
// whose offsets fit in 31 bits (Level::offsets32).
__attribute__((target("avx,f16c"))) inline void LaneAddresses(const TextureUnit::Level& level, __m128i ix, __m128i iy,
                                                              const uint8_t* at[swprog::kLanes]) {
  const __m128i offsets =
      _mm_add_epi32(_mm_mullo_epi32(iy, _mm_set1_epi32(static_cast<int32_t>(level.rowPitch))), _mm_slli_epi32(ix, 3));
  const uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(offsets));
  const uint64_t high = static_cast<uint64_t>(_mm_extract_epi64(offsets, 1));
  at[0] = level.data + static_cast<uint32_t>(low);
  at[1] = level.data + (low >> 32);
  at[2] = level.data + static_cast<uint32_t>(high);
  at[3] = level.data + (high >> 32);
}

// Two lanes' bilinear footprints filtered together: each register holds one texel of lane a's
// footprint in its low half and the same texel of lane b's in its high half (left and right texels
// of the upper row, then of the lower row). Along x in each row, then along y, each lane on its
// own (LerpHalf4): the order is part of the result's bits.
__attribute__((target("avx,f16c"), always_inline)) inline __m256 LerpPairHalf4(__m256 left0, __m256 right0,
                                                                              __m256 left1, __m256 right1, __m256 wx,
                                                                              __m256 wy) {
  const __m256 top = LerpKeepNan(left0, right0, wx);
  const __m256 bottom = LerpKeepNan(left1, right1, wx);
  return LerpKeepNan(top, bottom, wy);
}

// Eight halves at `at` (two texels) as floats.
__attribute__((target("avx,f16c"), always_inline)) inline __m256 TexelPair(const uint8_t* at) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

// Two lanes' bilinear samples, lane a's in the low half and lane b's in the high half (see
// BilinearQuadHalf4F16c).
__attribute__((target("avx,f16c"))) inline __m256 BilinearPairHalf4F16c(const uint8_t* a, const uint8_t* b,
                                                                        size_t pitch, __m256 wx, __m256 wy) {
  // x + 1 is inside the row, so 16 bytes never run past it.
  const __m256 a0 = TexelPair(a), a1 = TexelPair(a + pitch);  // t00, t10; t01, t11
  const __m256 b0 = TexelPair(b), b1 = TexelPair(b + pitch);
  const __m256 left0 = _mm256_permute2f128_ps(a0, b0, 0x20), right0 = _mm256_permute2f128_ps(a0, b0, 0x31);
  const __m256 left1 = _mm256_permute2f128_ps(a1, b1, 0x20), right1 = _mm256_permute2f128_ps(a1, b1, 0x31);
  return LerpPairHalf4(left0, right0, left1, right1, wx, wy);
}

// The filtering of BilinearPairsHalf4F16c from the lanes' fractions and first texels, every
// footprint inside the level and its offsets in 31 bits.
__attribute__((target("avx,f16c"), always_inline)) inline void BilinearPairsFrom(const TextureUnit::Level& level,
                                                                                __m128 fx, __m128 fy, __m128i ix,
                                                                                __m128i iy, __m256& p01, __m256& p23) {
  const size_t pitch = level.rowPitch;
  const __m128i offsets =
      _mm_add_epi32(_mm_mullo_epi32(iy, _mm_set1_epi32(static_cast<int32_t>(level.rowPitch))), _mm_slli_epi32(ix, 3));
  // Weights of a lane pair: lane l's in the low half, lane l + 1's in the high half.
  const __m256 fx2 = _mm256_insertf128_ps(_mm256_castps128_ps256(fx), fx, 1);
  const __m256 fy2 = _mm256_insertf128_ps(_mm256_castps128_ps256(fy), fy, 1);
  const __m256i pick01 = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), pick23 = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
  const __m256 wx01 = _mm256_permutevar_ps(fx2, pick01), wy01 = _mm256_permutevar_ps(fy2, pick01);
  const __m256 wx23 = _mm256_permutevar_ps(fx2, pick23), wy23 = _mm256_permutevar_ps(fy2, pick23);
  // Offsets lie in [0, 2^31) and the pitch below 2^30 (a level of two rows or more), so 32-bit
  // differences are exact.
  const uint8_t* a = level.data + static_cast<uint32_t>(_mm_cvtsi128_si32(offsets));
  const __m128i fromFirst = _mm_sub_epi32(offsets, _mm_shuffle_epi32(offsets, 0x00));
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(fromFirst, _mm_setr_epi32(0, 8, static_cast<int32_t>(pitch),
                                                                  static_cast<int32_t>(pitch) + 8))) == 0xFFFF) {
    // Each row of the quad reads neighbouring footprints (a mapping near one-to-one), and the
    // lower lanes read the row below the upper lanes'. The second lane's left texel is the first
    // lane's right one, so a footprint row of both lanes is three texels, and 16 bytes from its
    // start and 16 bytes from its second texel are the left and the right texels of both lanes
    // as the regrouping would give them; the second lane's footprint lies inside the level, so
    // the reads stay in the row. The rows of the two pairs' footprints are three rows of the
    // level, the middle one shared.
    const __m256 l0 = TexelPair(a), r0 = TexelPair(a + 8);
    const __m256 l1 = TexelPair(a + pitch), r1 = TexelPair(a + pitch + 8);
    const __m256 l2 = TexelPair(a + 2 * pitch), r2 = TexelPair(a + 2 * pitch + 8);
    p01 = LerpPairHalf4(l0, r0, l1, r1, wx01, wy01);
    p23 = LerpPairHalf4(l1, r1, l2, r2, wx23, wy23);
    return;
  }
  const uint64_t high = static_cast<uint64_t>(_mm_extract_epi64(offsets, 1));
  const uint8_t* c = level.data + static_cast<uint32_t>(high);
  const __m128i fromPairFirst = _mm_sub_epi32(offsets, _mm_shuffle_epi32(offsets, 0xA0));
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(fromPairFirst, _mm_setr_epi32(0, 8, 0, 8))) == 0xFFFF) {
    // Neighbouring footprints in each row of the quad, the rows elsewhere (as above, row by row).
    p01 = LerpPairHalf4(TexelPair(a), TexelPair(a + 8), TexelPair(a + pitch), TexelPair(a + pitch + 8), wx01, wy01);
    p23 = LerpPairHalf4(TexelPair(c), TexelPair(c + 8), TexelPair(c + pitch), TexelPair(c + pitch + 8), wx23, wy23);
    return;
  }
  const uint8_t* b = level.data + static_cast<uint32_t>(_mm_extract_epi32(offsets, 1));
  const uint8_t* d = level.data + (high >> 32);
  p01 = BilinearPairHalf4F16c(a, b, pitch, wx01, wy01);
  p23 = BilinearPairHalf4F16c(c, d, pitch, wx23, wy23);
}

// The arithmetic of BilinearQuadHalf4F16cInline from coordinates already in registers, leaving
// each lane's filtered texel as it lies in memory (red, green, blue, alpha): lanes 0 and 1 in p01,
// lanes 2 and 3 in p23, the first lane of a pair in the low half. kKnownInside: the caller has
// made sure that every footprint lies inside the level and that its offsets fit in 31 bits.
enum class Range { kTest, kKnownInside };
template <Range kRange = Range::kTest>
__attribute__((target("avx,f16c"), always_inline)) inline bool BilinearPairsHalf4F16c(const TextureUnit::Level& level,
                                                                                     __m128 u, __m128 v, __m256& p01,
                                                                                     __m256& p23) {
  const float width = static_cast<float>(level.width), height = static_cast<float>(level.height);
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 x = _mm_sub_ps(_mm_mul_ps(u, _mm_set1_ps(width)), half);
  const __m128 y = _mm_sub_ps(_mm_mul_ps(v, _mm_set1_ps(height)), half);
  const __m128 bx = _mm_round_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m128 by = _mm_round_ps(y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  if (kRange == Range::kTest) {
    const __m128 zero = _mm_setzero_ps();
    // Ordered comparisons: a NaN lane is outside.
    const __m128 inside =
        _mm_and_ps(_mm_and_ps(_mm_cmp_ps(bx, zero, _CMP_GE_OQ), _mm_cmp_ps(bx, _mm_set1_ps(width - 1.0f), _CMP_LT_OQ)),
                   _mm_and_ps(_mm_cmp_ps(by, zero, _CMP_GE_OQ), _mm_cmp_ps(by, _mm_set1_ps(height - 1.0f), _CMP_LT_OQ)));
    if (_mm_movemask_ps(inside) != 0xF || !level.offsets32) return false;
  }
  BilinearPairsFrom(level, _mm_sub_ps(x, bx), _mm_sub_ps(y, by), _mm_cvttps_epi32(bx), _mm_cvttps_epi32(by), p01, p23);
  return true;
}

// Two lane pairs of texels as BilinearPairsHalf4F16c leaves them, one channel per lane row.
__attribute__((target("avx,f16c"), always_inline)) inline void StorePairs(__m256 p01, __m256 p23,
                                                                        swprog::QuadFloat4& out) {
  // [r0 r2 g0 g2 | r1 r3 g1 g3] and [b0 b2 a0 a2 | b1 b3 a1 a3], then one channel per register.
  const __m256 rg = _mm256_unpacklo_ps(p01, p23), ba = _mm256_unpackhi_ps(p01, p23);
  const __m128 rg0 = _mm256_castps256_ps128(rg), rg1 = _mm256_extractf128_ps(rg, 1);
  const __m128 ba0 = _mm256_castps256_ps128(ba), ba1 = _mm256_extractf128_ps(ba, 1);
  _mm_storeu_ps(out.x, _mm_unpacklo_ps(rg0, rg1));
  _mm_storeu_ps(out.y, _mm_unpackhi_ps(rg0, rg1));
  _mm_storeu_ps(out.z, _mm_unpacklo_ps(ba0, ba1));
  _mm_storeu_ps(out.w, _mm_unpackhi_ps(ba0, ba1));
}

// A whole quad of bilinear RGBA16F samples from one level, when all its footprints lie inside
// the level (false, and nothing written, otherwise). NaN coordinates fail the range test.
// The coordinates of the four lanes are worked out in one register each. Lanes then go in pairs
// through 256-bit registers: each lane's 2x2 footprint is read as two 16-byte rows converted
// eight halves at a time, and the two lanes' left and right texels are regrouped so that one
// register holds a row of both lanes. The order of the arithmetic (along x in each row, then
// along y, each lane on its own) is part of the result's bits: keep it.
template <Lanes kLoad>
__attribute__((target("avx,f16c"), always_inline)) inline bool BilinearQuadHalf4F16cInline(
    const TextureUnit::Level& level, const swprog::QuadCoords& c, swprog::QuadFloat4& out) {
  __m256 p01, p23;
  if (!BilinearPairsHalf4F16c(level, LoadCoords<kLoad>(c.u), LoadCoords<kLoad>(c.v), p01, p23)) return false;
  StorePairs(p01, p23, out);
  return true;
}

// The same for point sampling: the texel under each lane. Lanes 0 and 1 (and 2 and 3) usually
// read neighbouring texels, which then come in one 16-byte load and one conversion.
__attribute__((target("avx,f16c"), always_inline)) inline bool PointQuadHalf4F16cCore(const TextureUnit::Level& level,
                                                                                     __m128 u, __m128 v,
                                                                                     swprog::QuadFloat4& out) {
  const float width = static_cast<float>(level.width), height = static_cast<float>(level.height);
  const __m128 bx = _mm_round_ps(_mm_mul_ps(u, _mm_set1_ps(width)), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m128 by = _mm_round_ps(_mm_mul_ps(v, _mm_set1_ps(height)), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m128 zero = _mm_setzero_ps();
  const __m128 inside =
      _mm_and_ps(_mm_and_ps(_mm_cmp_ps(bx, zero, _CMP_GE_OQ), _mm_cmp_ps(bx, _mm_set1_ps(width), _CMP_LT_OQ)),
                 _mm_and_ps(_mm_cmp_ps(by, zero, _CMP_GE_OQ), _mm_cmp_ps(by, _mm_set1_ps(height), _CMP_LT_OQ)));
  if (_mm_movemask_ps(inside) != 0xF || !level.offsets32) return false;
  const __m128i ix = _mm_cvttps_epi32(bx), iy = _mm_cvttps_epi32(by);
  const __m128i offsets =
      _mm_add_epi32(_mm_mullo_epi32(iy, _mm_set1_epi32(static_cast<int32_t>(level.rowPitch))), _mm_slli_epi32(ix, 3));
  // Offsets lie in [0, 2^31), so 32-bit differences are exact.
  const __m128i fromPairFirst = _mm_sub_epi32(offsets, _mm_shuffle_epi32(offsets, 0xA0));
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(fromPairFirst, _mm_setr_epi32(0, 8, 0, 8))) == 0xFFFF) {
    // Each row of the quad reads two neighbouring texels (a one-to-one mapping): the halves are
    // regrouped by channel before they are converted, two channels per conversion. Each half
    // converts alone, so the order changes no bit.
    const uint8_t* upper = level.data + static_cast<uint32_t>(_mm_cvtsi128_si32(offsets));
    const uint8_t* lower = level.data + static_cast<uint32_t>(_mm_extract_epi32(offsets, 2));
    const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper));     // r0 g0 b0 a0 r1 g1 b1 a1
    const __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower));  // r2 g2 b2 a2 r3 g3 b3 a3
    const __m128i even = _mm_unpacklo_epi16(top, bottom);                              // r0 r2 g0 g2 b0 b2 a0 a2
    const __m128i odd = _mm_unpackhi_epi16(top, bottom);                               // r1 r3 g1 g3 b1 b3 a1 a3
    const __m256 rg = _mm256_cvtph_ps(_mm_unpacklo_epi16(even, odd));                  // r0 r1 r2 r3 g0 g1 g2 g3
    const __m256 ba = _mm256_cvtph_ps(_mm_unpackhi_epi16(even, odd));                  // b0 b1 b2 b3 a0 a1 a2 a3
    _mm_storeu_ps(out.x, _mm256_castps256_ps128(rg));
    _mm_storeu_ps(out.y, _mm256_extractf128_ps(rg, 1));
    _mm_storeu_ps(out.z, _mm256_castps256_ps128(ba));
    _mm_storeu_ps(out.w, _mm256_extractf128_ps(ba, 1));
    return true;
  }
  const uint8_t* at[swprog::kLanes];
  LaneAddresses(level, ix, iy, at);
  __m128 texels[swprog::kLanes];
  for (int l = 0; l < swprog::kLanes; l += 2) {
    const uint8_t* a = at[l];
    const uint8_t* b = at[l + 1];

    if (b == a + 8) {
      const __m256 pair = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)));
      texels[l] = _mm256_castps256_ps128(pair);
      texels[l + 1] = _mm256_extractf128_ps(pair, 1);
    } else {
      texels[l] = _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)));
      texels[l + 1] = _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
    }
  }
  _MM_TRANSPOSE4_PS(texels[0], texels[1], texels[2], texels[3]);
  _mm_storeu_ps(out.x, texels[0]);
  _mm_storeu_ps(out.y, texels[1]);
  _mm_storeu_ps(out.z, texels[2]);
  _mm_storeu_ps(out.w, texels[3]);
  return true;
}
template <Lanes kLoad>
__attribute__((target("avx,f16c"), always_inline)) inline bool PointQuadHalf4F16cInline(
    const TextureUnit::Level& level, const swprog::QuadCoords& c, swprog::QuadFloat4& out) {
  return PointQuadHalf4F16cCore(level, LoadCoords<kLoad>(c.u), LoadCoords<kLoad>(c.v), out);
}

// The single-quad entries; batches inline the fetches into their loop, which keeps the level's
// sizes and pitch in registers from one quad to the next.
__attribute__((target("avx,f16c"))) bool BilinearQuadHalf4F16c(const TextureUnit::Level& level,
                                                               const swprog::QuadCoords& c, swprog::QuadFloat4& out) {
  return BilinearQuadHalf4F16cInline<Lanes::kSeparate>(level, c, out);
}
__attribute__((target("avx,f16c"))) bool PointQuadHalf4F16c(const TextureUnit::Level& level,
                                                            const swprog::QuadCoords& c, swprog::QuadFloat4& out) {
  return PointQuadHalf4F16cInline<Lanes::kSeparate>(level, c, out);
}

void DecodeHalf4(const FormatInfo&, const uint8_t* texel, float rgba[4]) {
  uint16_t h[4];
  std::memcpy(h, texel, sizeof(h));
  for (int i = 0; i < 4; ++i) rgba[i] = HalfToFloat(h[i]);
}

void DecodeFloat4(const FormatInfo&, const uint8_t* texel, float rgba[4]) { std::memcpy(rgba, texel, 16); }

void DecodeUnorm8x4(const FormatInfo&, const uint8_t* texel, float rgba[4]) {
  for (int i = 0; i < 4; ++i) rgba[i] = static_cast<float>(texel[i]) * (1.0f / 255.0f);
}

TextureUnit::Decode DecoderFor(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      return HasAvxF16c() ? &DecodeHalf4F16c : &DecodeHalf4;
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
      return &DecodeFloat4;
    case DXGI_FORMAT_R8G8B8A8_UNORM:
      return &DecodeUnorm8x4;
    default:
      return &DecodeTexel;
  }
}

// Texel coordinates far outside any texture are pinned before the conversion to int, so that
// huge or non-finite coordinates address like large ones instead of overflowing.
int FloorToInt(float value) {
  if (!(value == value)) return 0;
  return static_cast<int>(std::floor(std::clamp(value, -1.0e9f, 1.0e9f)));
}

// The texel index an address mode gives for index i of n; -1 for the border.
int Address(D3D11_TEXTURE_ADDRESS_MODE mode, int i, int n) {
  if (i >= 0 && i < n) return i;
  switch (mode) {
    case D3D11_TEXTURE_ADDRESS_WRAP:
      return ((i % n) + n) % n;
    case D3D11_TEXTURE_ADDRESS_MIRROR: {
      const int period = 2 * n;
      const int m = ((i % period) + period) % period;
      return m < n ? m : period - 1 - m;
    }
    case D3D11_TEXTURE_ADDRESS_MIRROR_ONCE: {
      const int m = i < 0 ? -1 - std::max(i, -2 * n) : i;
      return std::min(m, n - 1);
    }
    case D3D11_TEXTURE_ADDRESS_BORDER:
      return -1;
    case D3D11_TEXTURE_ADDRESS_CLAMP:
    default:
      return std::clamp(i, 0, n - 1);
  }
}

// How texels are read: through the unit's decoder (the general way), or through its packed
// codec, which gives the same floats inline.
struct GenericTexels {
  const TextureUnit& unit;
  void operator()(const uint8_t* texel, float rgba[4]) const { unit.decode(*unit.format, texel, rgba); }
};
struct PackedTexels {
  const PackedCodec& codec;
  void operator()(const uint8_t* texel, float rgba[4]) const { codec.Decode(texel, rgba); }
};

template <class Texels>
struct Fetcher {
  const TextureUnit& unit;
  const D3D11_SAMPLER_DESC& sampler;
  Texels texels;

  void Texel(const TextureUnit::Level& level, int x, int y, int z, float rgba[4]) const {
    x = Address(sampler.AddressU, x, level.width);
    y = Address(sampler.AddressV, y, level.height);
    z = unit.volume ? Address(sampler.AddressW, z, level.depth) : 0;
    if (x < 0 || y < 0 || z < 0) {
      std::memcpy(rgba, sampler.BorderColor, 16);
      return;
    }
    const uint8_t* texel = level.data + static_cast<size_t>(z) * level.depthPitch +
                           static_cast<size_t>(y) * level.rowPitch + static_cast<size_t>(x) * unit.format->bytes;
    texels(texel, rgba);
  }

  // One level, point or linear, at normalised coordinates.
  void Filter(int levelIndex, bool linear, float u, float v, float w, float rgba[4]) const {
    const TextureUnit::Level& level = unit.levels[levelIndex];
    const float x = u * static_cast<float>(level.width);
    const float y = v * static_cast<float>(level.height);
    const float z = w * static_cast<float>(level.depth);
    if (!linear) {
      const int px = FloorToInt(x), py = FloorToInt(y);
      if (!unit.volume && px >= 0 && py >= 0 && px < level.width && py < level.height) {
        texels(
            level.data + static_cast<size_t>(py) * level.rowPitch + static_cast<size_t>(px) * unit.format->bytes, rgba);
        return;
      }
      Texel(level, px, py, unit.volume ? FloorToInt(z) : 0, rgba);
      return;
    }
    const float fx0 = x - 0.5f, fy0 = y - 0.5f, fz0 = z - 0.5f;
    const int x0 = FloorToInt(fx0), y0 = FloorToInt(fy0), z0 = unit.volume ? FloorToInt(fz0) : 0;
    const float fx = fx0 - std::floor(fx0), fy = fy0 - std::floor(fy0);
    if (!unit.volume && x0 >= 0 && y0 >= 0 && x0 + 1 < level.width && y0 + 1 < level.height) {
      // All four texels inside: no addressing needed.
      const size_t bytes = unit.format->bytes;
      const uint8_t* row0 = level.data + static_cast<size_t>(y0) * level.rowPitch + static_cast<size_t>(x0) * bytes;
      const uint8_t* row1 = row0 + level.rowPitch;
      if (unit.decode == &DecodeHalf4F16c) {
        BilinearHalf4F16c(row0, row1, fx, fy, rgba);
        return;
      }
      float t00[4], t10[4], t01[4], t11[4];
      texels(row0, t00);
      texels(row0 + bytes, t10);
      texels(row1, t01);
      texels(row1 + bytes, t11);
      if (unit.format->format == DXGI_FORMAT_R16G16B16A16_FLOAT) {
        LerpHalf4(t00, t10, t01, t11, fx, fy, rgba);
        return;
      }
      const float w00 = (1.0f - fx) * (1.0f - fy), w10 = fx * (1.0f - fy), w01 = (1.0f - fx) * fy, w11 = fx * fy;
      for (int c = 0; c < 4; ++c) rgba[c] = w00 * t00[c] + w10 * t10[c] + w01 * t01[c] + w11 * t11[c];
      return;
    }
    const float fz = unit.volume ? fz0 - std::floor(fz0) : 0.0f;
    const int slices = unit.volume ? 2 : 1;
    for (int c = 0; c < 4; ++c) rgba[c] = 0.0f;
    for (int dz = 0; dz < slices; ++dz) {
      const float wz = unit.volume ? (dz ? fz : 1.0f - fz) : 1.0f;
      for (int dy = 0; dy < 2; ++dy) {
        const float wy = dy ? fy : 1.0f - fy;
        for (int dx = 0; dx < 2; ++dx) {
          const float weight = (dx ? fx : 1.0f - fx) * wy * wz;
          float t[4];
          Texel(level, x0 + dx, y0 + dy, z0 + dz, t);
          for (int c = 0; c < 4; ++c) rgba[c] = AddKeepNan(rgba[c], weight * t[c]);
        }
      }
    }
  }

  using Choice = LevelChoice;

  Choice Select(float lod) const { return ChooseLevels(unit, sampler, lod); }

  void Apply(const Choice& choice, float u, float v, float w, float rgba[4]) const {
    Filter(choice.l0, choice.linear, u, v, w, rgba);
    if (choice.blend > 0.0f && choice.l1 != choice.l0) {
      float upper[4];
      Filter(choice.l1, choice.linear, u, v, w, upper);
      for (int c = 0; c < 4; ++c) rgba[c] += choice.blend * (upper[c] - rgba[c]);
    }
  }
};

void Store(swprog::QuadFloat4& out, int lane, const float rgba[4]) {
  out.x[lane] = rgba[0];
  out.y[lane] = rgba[1];
  out.z[lane] = rgba[2];
  out.w[lane] = rgba[3];
}

void Clear(swprog::QuadFloat4& out) { std::memset(&out, 0, sizeof(out)); }

// The larger of a quad's sums of squared derivatives (coarse: lane 0's neighbours on each axis),
// in level-0 texels.
__attribute__((always_inline)) inline float QuadRho2(const TextureUnit& unit, const swprog::QuadCoords& c) {
#if defined(__clang__)
  // Its sums of squares round each product on its own, also when inlined into code built for a
  // processor with fused multiply-adds (clang would otherwise fuse them there).
#pragma clang fp contract(off)
#endif
  const TextureUnit::Level& base = unit.levels[0];
  const float w = static_cast<float>(base.width), h = static_cast<float>(base.height);
  const float dudx = (c.u[1] - c.u[0]) * w, dvdx = (c.v[1] - c.v[0]) * h;
  const float dudy = (c.u[2] - c.u[0]) * w, dvdy = (c.v[2] - c.v[0]) * h;
  float x2 = dudx * dudx + dvdx * dvdx, y2 = dudy * dudy + dvdy * dvdy;
  // The third coordinate is the volumes' alone: for 2D textures kernels may leave it unset, and
  // an infinite or NaN value there must not turn into a NaN level.
  if (unit.volume) {
    const float d = static_cast<float>(base.depth);
    const float dwdx = (c.w[1] - c.w[0]) * d, dwdy = (c.w[2] - c.w[0]) * d;
    x2 += dwdx * dwdx;
    y2 += dwdy * dwdy;
  }
  return std::max(x2, y2);
}

// The level of detail of a quad whose larger sum of squares is rho2.
__attribute__((always_inline)) inline float LodOfRho2(float rho2) {
  return rho2 > 0.0f ? 0.5f * std::log2(rho2) : -1000.0f;
}

// The quad's level of detail from its derivatives (coarse: one value for the quad, from lane 0's
// neighbours on each axis), in level-0 texels.
__attribute__((always_inline)) inline float QuadLod(const TextureUnit& unit, const swprog::QuadCoords& c) {
  return LodOfRho2(QuadRho2(unit, c));
}

// The level of detail matters only with several levels or with different minification and
// magnification filters; log2 per quad is worth skipping otherwise.
bool LodMatters(const TextureUnit& unit, const D3D11_SAMPLER_DESC& sampler) {
  return unit.levelCount > 1 ||
         ((sampler.Filter & kFilterMagLinear) != 0) != ((sampler.Filter & kFilterMinLinear) != 0);
}

// The levels a whole quad's implicit-level sample reads, as SampleUnit chooses them.
__attribute__((always_inline)) inline LevelChoice ImplicitQuadChoice(const TextureUnit& unit,
                                                                     const D3D11_SAMPLER_DESC& sampler,
                                                                     const swprog::QuadCoords& c) {
  const float quadLod = LodMatters(unit, sampler) ? QuadLod(unit, c) : 0.0f;
  return ChooseLevels(unit, sampler, quadLod + sampler.MipLODBias);
}

// ImplicitQuadChoice for `count` quads. A quad whose sum of squares has the bits of the one
// before has that quad's level of detail, so it takes that quad's choice and spares a logarithm
// (neighbouring quads of a sprite or a plain surface often do).
__attribute__((always_inline)) inline void ImplicitQuadChoices(const TextureUnit& unit,
                                                               const D3D11_SAMPLER_DESC& sampler,
                                                               const swprog::QuadCoords* c, uint32_t count,
                                                               LevelChoice* choices) {
  if (!LodMatters(unit, sampler)) {
    for (uint32_t k = 0; k < count; ++k) choices[k] = ImplicitQuadChoice(unit, sampler, c[k]);
    return;
  }
  float before = 0.0f;
  for (uint32_t k = 0; k < count; ++k) {
    const float rho2 = QuadRho2(unit, c[k]);
    if (k > 0 && std::memcmp(&rho2, &before, sizeof(float)) == 0) {
      choices[k] = choices[k - 1];
    } else {
      choices[k] = ChooseLevels(unit, sampler, LodOfRho2(rho2) + sampler.MipLODBias);
    }
    before = rho2;
  }
}

// Quads through the fast case one after the other, until one needs the general path; returns how
// many were served.
template <Lanes kLoad>
__attribute__((target("avx,f16c"))) uint32_t QuadsHalf4F16c(const TextureUnit::Level& level, QuadFilter filter,
                                                            const swprog::QuadCoords* coords, uint32_t count,
                                                            swprog::QuadFloat4* out) {
  // A copy nothing else can reach: the stores of the samples then cannot change it in the
  // compiler's eyes, and its sizes, pitch and base stay in registers across the loop.
  const TextureUnit::Level local = level;
  uint32_t i = 0;
  if (filter == QuadFilter::kLinear) {
    while (i < count && BilinearQuadHalf4F16cInline<kLoad>(local, coords[i], out[i])) ++i;
  } else {
    while (i < count && PointQuadHalf4F16cInline<kLoad>(local, coords[i], out[i])) ++i;
  }
  return i;
}

// The quad fetch that serves a texture and a sampler slot at any level of detail (one RGBA16F
// level, a filter that cannot change with the level), or kAny when none does. Decided per draw
// (TextureUnit::quadHalf, StageResources::quadFilters); read here by every sampling entry.
QuadFilter QuadFetchFor(const StageResources& stage, uint32_t texture, uint32_t sampler) {
  if (texture >= stage.textures.size() || !stage.textures[texture].quadHalf) return QuadFilter::kAny;
  return stage.quadFilters[sampler < stage.samplers.size() ? sampler : 0];
}

bool PackedQuad(const TextureUnit& unit, const TextureUnit::Level& level, const PackedCodec& codec, size_t bytes,
                bool linear, const swprog::QuadCoords& c, const D3D11_SAMPLER_DESC* sampler, swprog::QuadFloat4& out);
bool ClampsBothAxes(const D3D11_SAMPLER_DESC& sampler);
bool ClampedRgba8Quad(const TextureUnit& unit, const LevelChoice& choice, const swprog::QuadCoords& c,
                      swprog::QuadFloat4& out);
bool ClampedRgba8Implicit(const TextureUnit& unit, const D3D11_SAMPLER_DESC& sampler, const swprog::QuadCoords& c,
                          swprog::QuadFloat4& out);
bool ClampedRgba8Implicit16(const TextureUnit& unit, const D3D11_SAMPLER_DESC& sampler, const swprog::QuadCoords& c,
                            swprog::QuadFloat4& out);

// The kernels' shortcut (Resources::m_quadSample): the fast case of SampleService below, reached
// without building a request; anything else answers false and takes the general call.
bool QuadSampleService(const void* state, uint32_t texture, uint32_t sampler, const swprog::QuadCoords& coords,
                       swprog::QuadFloat4& out) {
  const auto& stage = *static_cast<const StageResources*>(state);
  const QuadFilter filter = QuadFetchFor(stage, texture, sampler);
  if (filter != QuadFilter::kAny) {
    return QuadsHalf4F16c<Lanes::kSeparate>(stage.textures[texture].levels[0], filter, &coords, 1, &out) == 1;
  }
  // One packed level (RGBA8, depth and the like) and a filter that cannot change with the level
  // of detail: level 0 with that filter, as the general call would choose.
  if (texture >= stage.textures.size() || !HasAvxF16c()) return false;
  const TextureUnit& unit = stage.textures[texture];
  const uint32_t slot = sampler < stage.samplers.size() ? sampler : 0;
  // RGBA8 at any level under a clamping sampler: the levels the general call would choose, read
  // whole.
  if (unit.rgba8Clamped && ClampsBothAxes(stage.samplers[slot])) {
    return HasAvx512() ? ClampedRgba8Implicit16(unit, stage.samplers[slot], coords, out)
                       : ClampedRgba8Implicit(unit, stage.samplers[slot], coords, out);
  }
  if (unit.levelCount != 1 || !unit.QuadFetchable() || stage.quadFilters[slot] == QuadFilter::kAny) return false;
  return PackedQuad(unit, unit.levels[0], unit.packed, unit.format->bytes,
                    stage.quadFilters[slot] == QuadFilter::kLinear, coords, &stage.samplers[slot], out);
}

// The texel indices on one axis that addressing gives for a lane's first index and the one after
// it (-1: the border).
inline void AddressPair(D3D11_TEXTURE_ADDRESS_MODE mode, int i, int n, int out[2]) {
  if (mode == D3D11_TEXTURE_ADDRESS_CLAMP) {
    out[0] = std::clamp(i, 0, n - 1);
    out[1] = std::clamp(i + 1, 0, n - 1);
    return;
  }
  out[0] = Address(mode, i, n);
  out[1] = Address(mode, i + 1, n);
}

// PackedQuadWith's quads with a footprint outside the level (see there). x and y are the lanes'
// positions in texels (less half a texel for bilinear), bx and by their floors, all inside the
// range FloorToInt leaves alone; bit l of insideMask is set for a lane whose footprint lies inside.
template <class Texels>
__attribute__((target("avx,f16c"))) bool AddressedQuad(const TextureUnit::Level& level, const Texels& codec,
                                                       size_t bytes, bool linear, __m128 x, __m128 y, __m128 bx,
                                                       __m128 by, int insideMask, const D3D11_SAMPLER_DESC& sampler,
                                                       swprog::QuadFloat4& out) {
  alignas(16) int32_t ix[4], iy[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(ix), _mm_cvttps_epi32(bx));
  _mm_store_si128(reinterpret_cast<__m128i*>(iy), _mm_cvttps_epi32(by));
  const __m128 border = _mm_loadu_ps(sampler.BorderColor);
  auto texel = [&](int tx, int ty) __attribute__((target("avx,f16c"))) {
    if (tx < 0 || ty < 0) return border;
    alignas(16) float t[4];
    codec.Decode(level.data + static_cast<size_t>(ty) * level.rowPitch + static_cast<size_t>(tx) * bytes, t);
    return _mm_load_ps(t);
  };
  __m128 lanes[swprog::kLanes];
  if (!linear) {
    for (int l = 0; l < swprog::kLanes; ++l) {
      if (insideMask & (1 << l)) {
        lanes[l] = texel(ix[l], iy[l]);
      } else {
        lanes[l] = texel(Address(sampler.AddressU, ix[l], level.width), Address(sampler.AddressV, iy[l], level.height));
      }
    }
  } else {
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 fx = _mm_sub_ps(x, bx), fy = _mm_sub_ps(y, by);
    const __m128 gx = _mm_sub_ps(one, fx), gy = _mm_sub_ps(one, fy);
    alignas(16) float w00[4], w10[4], w01[4], w11[4];
    _mm_store_ps(w00, _mm_mul_ps(gx, gy));
    _mm_store_ps(w10, _mm_mul_ps(fx, gy));
    _mm_store_ps(w01, _mm_mul_ps(gx, fy));
    _mm_store_ps(w11, _mm_mul_ps(fx, fy));
    for (int l = 0; l < swprog::kLanes; ++l) {
      int cx[2], cy[2];
      __m128 sum;
      if (insideMask & (1 << l)) {
        // Inside: the four weighted texels summed from the left, as Filter sums them.
        sum = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(w00[l]), texel(ix[l], iy[l])),
                         _mm_mul_ps(_mm_set1_ps(w10[l]), texel(ix[l] + 1, iy[l])));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w01[l]), texel(ix[l], iy[l] + 1)));
        lanes[l] = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w11[l]), texel(ix[l] + 1, iy[l] + 1)));
        continue;
      }
      AddressPair(sampler.AddressU, ix[l], level.width, cx);
      AddressPair(sampler.AddressV, iy[l], level.height, cy);
      // Outside: added one after another onto zero (which turns a -0 first term into +0), as
      // Filter's addressed loop adds them.
      sum = _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(_mm_set1_ps(w00[l]), texel(cx[0], cy[0])));
      sum = AddKeepNan(sum, _mm_mul_ps(_mm_set1_ps(w10[l]), texel(cx[1], cy[0])));
      sum = AddKeepNan(sum, _mm_mul_ps(_mm_set1_ps(w01[l]), texel(cx[0], cy[1])));
      lanes[l] = AddKeepNan(sum, _mm_mul_ps(_mm_set1_ps(w11[l]), texel(cx[1], cy[1])));
    }
  }
  StoreLanes(lanes, out);
  return true;
}

// A whole quad from one 2D level when every lane's footprint lies inside it: Filter's own
// arithmetic lane by lane (the same operations on the same numbers, so the same bits), with the
// coordinates, first texels, fractions and weights worked out four lanes at a time, the texels
// read inline and no addressing. False, with nothing written, when a footprint leaves the level
// or a coordinate is NaN; Filter then serves the quad lane by lane.
//
// With a sampler, a quad some of whose footprints leave the level is served too: each lane's texel
// indices on each axis are addressed once (two per axis for bilinear, the texel under the lane for
// point) and the lane is filtered as Filter filters it, a lane inside as above, a lane outside
// from zero with the border colour for a texel the border mode leaves out. Coordinates that
// FloorToInt would pin (NaN, beyond 1e9 texels) stay with the general path.
template <class Texels>
__attribute__((target("avx,f16c"))) bool PackedQuadWith(const TextureUnit::Level& level, const Texels& codec,
                                                        size_t bytes, bool linear, const swprog::QuadCoords& c,
                                                        const D3D11_SAMPLER_DESC* sampler, swprog::QuadFloat4& out) {
  const QuadFootprint f = FootprintOf(level, linear, c);
  const __m128 x = f.x, y = f.y, bx = f.bx, by = f.by;
  const int insideMask = f.insideMask;
  if (insideMask != 0xF) {
    if (sampler == nullptr) return false;
    const __m128 limit = _mm_set1_ps(1.0e9f);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 usable = _mm_and_ps(_mm_cmp_ps(_mm_and_ps(bx, absMask), limit, _CMP_LT_OQ),
                                     _mm_cmp_ps(_mm_and_ps(by, absMask), limit, _CMP_LT_OQ));
    if (_mm_movemask_ps(usable) != 0xF) return false;
    return AddressedQuad(level, codec, bytes, linear, x, y, bx, by, insideMask, *sampler, out);
  }
  alignas(16) int32_t ix[4], iy[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(ix), _mm_cvttps_epi32(bx));
  _mm_store_si128(reinterpret_cast<__m128i*>(iy), _mm_cvttps_epi32(by));
  __m128 lanes[swprog::kLanes];
  if (!linear) {
    for (int l = 0; l < swprog::kLanes; ++l) {
      alignas(16) float t[4];
      codec.Decode(level.data + static_cast<size_t>(iy[l]) * level.rowPitch + static_cast<size_t>(ix[l]) * bytes, t);
      lanes[l] = _mm_load_ps(t);
    }
  } else {
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 fx = _mm_sub_ps(x, bx), fy = _mm_sub_ps(y, by);
    const __m128 gx = _mm_sub_ps(one, fx), gy = _mm_sub_ps(one, fy);
    alignas(16) float w00[4], w10[4], w01[4], w11[4];
    _mm_store_ps(w00, _mm_mul_ps(gx, gy));
    _mm_store_ps(w10, _mm_mul_ps(fx, gy));
    _mm_store_ps(w01, _mm_mul_ps(gx, fy));
    _mm_store_ps(w11, _mm_mul_ps(fx, fy));
    for (int l = 0; l < swprog::kLanes; ++l) {
      const uint8_t* row0 = level.data + static_cast<size_t>(iy[l]) * level.rowPitch + static_cast<size_t>(ix[l]) * bytes;
      const uint8_t* row1 = row0 + level.rowPitch;
      alignas(16) float t00[4], t10[4], t01[4], t11[4];
      codec.Decode(row0, t00);
      codec.Decode(row0 + bytes, t10);
      codec.Decode(row1, t01);
      codec.Decode(row1 + bytes, t11);
      // Summed from the left, as Filter sums.
      __m128 sum = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(w00[l]), _mm_load_ps(t00)),
                              _mm_mul_ps(_mm_set1_ps(w10[l]), _mm_load_ps(t10)));
      sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w01[l]), _mm_load_ps(t01)));
      lanes[l] = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w11[l]), _mm_load_ps(t11)));
    }
  }
  StoreLanes(lanes, out);
  return true;
}

// The texels of a packed codec with its component count and texel size fixed at compile time
// (the commonest layouts), so that its loop unrolls.
template <int kCount, int kBytes>
struct FixedTexels {
  const PackedCodec& codec;
  void Decode(const uint8_t* texel, float rgba[4]) const { codec.DecodeFixed<kCount, kBytes>(texel, rgba); }
};

// The formats with whole-quad reads of their own (QuadTexels.h): a quad inside the level through
// them, one that leaves it through PackedQuadWith's addressing with their one-texel reads.
template <class Quads>
__attribute__((target("avx2,f16c"))) bool WideQuad(const TextureUnit::Level& level, bool linear,
                                                   const swprog::QuadCoords& c, const D3D11_SAMPLER_DESC* sampler,
                                                   swprog::QuadFloat4& out) {
  if (linear ? InsideQuad<Quads, true>(level, c, out) : InsideQuad<Quads, false>(level, c, out)) return true;
  return PackedQuadWith(level, Quads{}, 4, linear, c, sampler, out);
}

bool PackedQuad(const TextureUnit& unit, const TextureUnit::Level& level, const PackedCodec& codec, size_t bytes,
                bool linear, const swprog::QuadCoords& c, const D3D11_SAMPLER_DESC* sampler,
                swprog::QuadFloat4& out) {
  if (unit.depth24) return WideQuad<Depth24Quads>(level, linear, c, sampler, out);
  if (unit.decode == &DecodeUnorm8x4) {
    return HasAvx2() ? WideQuad<Unorm8x4Quads>(level, linear, c, sampler, out)
                     : PackedQuadWith(level, Unorm8x4Quads{}, bytes, linear, c, sampler, out);
  }
  if (unit.channels != ChannelFormat::kNone && InsideChannelQuadAny(unit.channels, level, linear, c, out)) return true;
  switch (codec.Count() * 16 + codec.Bytes()) {
    case 4 * 16 + 4:  // RGBA8 and BGRA8, RGB10A2
      return PackedQuadWith(level, FixedTexels<4, 4>{codec}, bytes, linear, c, sampler, out);
    case 3 * 16 + 4:  // R11G11B10, BGRX8
      return PackedQuadWith(level, FixedTexels<3, 4>{codec}, bytes, linear, c, sampler, out);
    case 2 * 16 + 4:  // R16G16
      return PackedQuadWith(level, FixedTexels<2, 4>{codec}, bytes, linear, c, sampler, out);
    case 1 * 16 + 4:  // R32
      return PackedQuadWith(level, FixedTexels<1, 4>{codec}, bytes, linear, c, sampler, out);
    case 1 * 16 + 1:  // R8
      return PackedQuadWith(level, FixedTexels<1, 1>{codec}, bytes, linear, c, sampler, out);
    case 2 * 16 + 2:  // R8G8
      return PackedQuadWith(level, FixedTexels<2, 2>{codec}, bytes, linear, c, sampler, out);
    case 1 * 16 + 2:  // R16
      return PackedQuadWith(level, FixedTexels<1, 2>{codec}, bytes, linear, c, sampler, out);
    default:
      return PackedQuadWith(level, codec, bytes, linear, c, sampler, out);
  }
}

// Four lanes' 4-byte texels at byte offsets from `data`.
__attribute__((target("avx2,f16c"), always_inline)) inline __m128i WordsAt(const uint8_t* data, __m128i offsets) {
  const uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(offsets));
  const uint64_t high = static_cast<uint64_t>(_mm_extract_epi64(offsets, 1));
  return _mm_setr_epi32(static_cast<int32_t>(Word32(data + static_cast<uint32_t>(low))),
                        static_cast<int32_t>(Word32(data + (low >> 32))),
                        static_cast<int32_t>(Word32(data + static_cast<uint32_t>(high))),
                        static_cast<int32_t>(Word32(data + (high >> 32))));
}

// Whether a sampler clamps on both axes of a 2D texture.
bool ClampsBothAxes(const D3D11_SAMPLER_DESC& sampler) {
  return sampler.AddressU == D3D11_TEXTURE_ADDRESS_CLAMP && sampler.AddressV == D3D11_TEXTURE_ADDRESS_CLAMP;
}

// Byte offsets of a quad footprint's clamped columns and rows (x1 and row1, the right column and
// lower row, only for bilinear footprints): every one lies inside the level, whose offsets fit in
// 31 bits (TextureUnit::rgba8Clamped). False for lanes the general path pins (NaN, beyond 1e9
// texels).
struct ClampedOffsets {
  __m128i x0, x1, row0, row1;
};
template <bool kLinear>
__attribute__((target("avx2,f16c"), always_inline)) inline bool ClampedOffsetsOf(const TextureUnit::Level& level,
                                                                                const QuadFootprint& f,
                                                                                ClampedOffsets* o) {
  const __m128 limit = _mm_set1_ps(1.0e9f);
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 usable = _mm_and_ps(_mm_cmp_ps(_mm_and_ps(f.bx, absMask), limit, _CMP_LT_OQ),
                                   _mm_cmp_ps(_mm_and_ps(f.by, absMask), limit, _CMP_LT_OQ));
  if (_mm_movemask_ps(usable) != 0xF) return false;
  const __m128i ix = _mm_cvttps_epi32(f.bx), iy = _mm_cvttps_epi32(f.by);
  const __m128i zero = _mm_setzero_si128();
  const __m128i lastX = _mm_set1_epi32(level.width - 1), lastY = _mm_set1_epi32(level.height - 1);
  const __m128i pitch = _mm_set1_epi32(static_cast<int32_t>(level.rowPitch));
  o->x0 = _mm_slli_epi32(_mm_min_epi32(_mm_max_epi32(ix, zero), lastX), 2);
  o->row0 = _mm_mullo_epi32(_mm_min_epi32(_mm_max_epi32(iy, zero), lastY), pitch);
  if (kLinear) {
    const __m128i one = _mm_set1_epi32(1);
    o->x1 = _mm_slli_epi32(_mm_min_epi32(_mm_max_epi32(_mm_add_epi32(ix, one), zero), lastX), 2);
    o->row1 = _mm_mullo_epi32(_mm_min_epi32(_mm_max_epi32(_mm_add_epi32(iy, one), zero), lastY), pitch);
  } else {
    o->x1 = o->x0;
    o->row1 = o->row0;
  }
  return true;
}

// A whole quad from one RGBA8 level under a clamping sampler, left by channel as
// Unorm8x4Quads::Channels leaves texels. A quad inside the level takes the inside reads; one some
// of whose footprints leave it reads, for every lane, the texels its clamped indices name (for a
// lane inside, its own). The general path adds an outside lane's weighted texels onto zero first
// and an inside lane's without; but unorm texels are never negative, nor are the weights (one
// less a fraction in [0, 1), or the fraction), so every product is +0 or more, and +0 plus such a
// product is that product, bit for bit: the inside order gives both. (A border colour may be
// negative, -0 or NaN, which is why the border and the other modes keep their own paths.) False,
// with nothing written, for lanes the general path pins (NaN, beyond 1e9 texels).
template <bool kLinear>
__attribute__((target("avx2,f16c"), always_inline)) inline bool ClampedRgba8Level(const TextureUnit::Level& level,
                                                                                 const swprog::QuadCoords& c,
                                                                                 __m256& rg, __m256& ba) {
  const QuadFootprint f = FootprintOf(level, kLinear, c);
  if (f.insideMask == 0xF) {
    Unorm8x4Quads::InsideChannels<kLinear>(level, f, rg, ba);
    return true;
  }
  ClampedOffsets o;
  if (!ClampedOffsetsOf<kLinear>(level, f, &o)) return false;
  const __m128i x0 = o.x0, x1 = o.x1, row0 = o.row0, row1 = o.row1;
  if (!kLinear) {
    Unorm8x4Quads::Channels(WordsAt(level.data, _mm_add_epi32(row0, x0)), rg, ba);
    return true;
  }
  const QuadWeights w = WeightsOf(f);
  const __m256 w00 = _mm256_set_m128(w.w00, w.w00), w10 = _mm256_set_m128(w.w10, w.w10);
  const __m256 w01 = _mm256_set_m128(w.w01, w.w01), w11 = _mm256_set_m128(w.w11, w.w11);
  __m256 lrg, lba, rrg, rba;
  // Summed as Unorm8x4Quads::InsideChannels sums: the upper row's left and right texel, then the
  // lower row's, from the left.
  Unorm8x4Quads::Channels(WordsAt(level.data, _mm_add_epi32(row0, x0)), lrg, lba);
  Unorm8x4Quads::Channels(WordsAt(level.data, _mm_add_epi32(row0, x1)), rrg, rba);
  rg = _mm256_add_ps(_mm256_mul_ps(w00, lrg), _mm256_mul_ps(w10, rrg));
  ba = _mm256_add_ps(_mm256_mul_ps(w00, lba), _mm256_mul_ps(w10, rba));
  Unorm8x4Quads::Channels(WordsAt(level.data, _mm_add_epi32(row1, x0)), lrg, lba);
  Unorm8x4Quads::Channels(WordsAt(level.data, _mm_add_epi32(row1, x1)), rrg, rba);
  rg = _mm256_add_ps(_mm256_add_ps(rg, _mm256_mul_ps(w01, lrg)), _mm256_mul_ps(w11, rrg));
  ba = _mm256_add_ps(_mm256_add_ps(ba, _mm256_mul_ps(w01, lba)), _mm256_mul_ps(w11, rba));
  return true;
}

// A whole RGBA8 quad at the levels a choice names under a clamping sampler (TextureUnit::
// rgba8Clamped): one level, or two blended as Fetcher::Apply blends them (the lower level's sample
// moved towards the upper's by the blend, per lane and channel), both levels' samples kept in
// registers. False, with nothing written, where a level needs the general path. Built for AVX2
// without FMA, so that no product and sum can be fused: each rounds on its own, as in the general
// path.
template <bool kLinear>
__attribute__((target("avx2,f16c"))) bool ClampedRgba8Levels(const TextureUnit& unit, const LevelChoice& choice,
                                                              const swprog::QuadCoords& c, swprog::QuadFloat4& out) {
  __m256 rg, ba;
  if (!ClampedRgba8Level<kLinear>(unit.levels[choice.l0], c, rg, ba)) return false;
  if (choice.blend > 0.0f && choice.l1 != choice.l0) {
    __m256 upperRg, upperBa;
    if (!ClampedRgba8Level<kLinear>(unit.levels[choice.l1], c, upperRg, upperBa)) return false;
    const __m256 blend = _mm256_set1_ps(choice.blend);
    rg = _mm256_add_ps(rg, _mm256_mul_ps(blend, _mm256_sub_ps(upperRg, rg)));
    ba = _mm256_add_ps(ba, _mm256_mul_ps(blend, _mm256_sub_ps(upperBa, ba)));
  }
  _mm_storeu_ps(out.x, _mm256_castps256_ps128(rg));
  _mm_storeu_ps(out.y, _mm256_extractf128_ps(rg, 1));
  _mm_storeu_ps(out.z, _mm256_castps256_ps128(ba));
  _mm_storeu_ps(out.w, _mm256_extractf128_ps(ba, 1));
  return true;
}

bool ClampedRgba8Quad(const TextureUnit& unit, const LevelChoice& choice, const swprog::QuadCoords& c,
                      swprog::QuadFloat4& out) {
  return choice.linear ? ClampedRgba8Levels<true>(unit, choice, c, out)
                       : ClampedRgba8Levels<false>(unit, choice, c, out);
}

// The shortcut's RGBA8 quads under a clamping sampler (TextureUnit::rgba8Clamped): the levels
// chosen and read in one function built for AVX2, where the level choice's floors are single
// instructions.
__attribute__((target("avx2,f16c"))) bool ClampedRgba8Implicit(const TextureUnit& unit,
                                                                const D3D11_SAMPLER_DESC& sampler,
                                                                const swprog::QuadCoords& c, swprog::QuadFloat4& out) {
  const LevelChoice choice = ImplicitQuadChoice(unit, sampler, c);
  return choice.linear ? ClampedRgba8Levels<true>(unit, choice, c, out)
                       : ClampedRgba8Levels<false>(unit, choice, c, out);
}

// The same quads where the width reaches AVX-512: a level's four lanes and four channels in one
// 512-bit register (the layout of QuadFloat4), so that each weighted sum takes one multiply and one
// add where two registers took two of each. The products and sums are the 256-bit form's, lane for
// lane and in the same order; the 512-bit target brings fused multiply-adds, which GCC would
// contract them into across statements, so contraction is off (clang contracts only within an
// expression, which intrinsics never form).
// GCC 12's 512-bit intrinsics start from a deliberately undefined register, which its flow analysis
// reports as read before set.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#if defined(__clang__)
#define SW_SAMPLER_AVX512 target("avx512f,avx512vl,avx512bw,avx512dq,avx2,f16c")
#else
#define SW_SAMPLER_AVX512 target("avx512f,avx512vl,avx512bw,avx512dq,avx2,f16c"), optimize("fp-contract=off")
#endif

// Four lanes' RGBA8 words as floats, red of lanes 0-3, then green, blue and alpha: each byte times
// 1/255, as Unorm8x4Quads::Channels converts it.
__attribute__((SW_SAMPLER_AVX512, always_inline)) inline __m512 Rgba8Lanes16(__m128i words) {
  const __m128i byChannel =
      _mm_shuffle_epi8(words, _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
  return _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(byChannel)), _mm512_set1_ps(1.0f / 255.0f));
}

// ClampedRgba8Level with the quad's channels in one register.
template <bool kLinear>
__attribute__((SW_SAMPLER_AVX512, always_inline)) inline bool ClampedRgba8Level16(const TextureUnit::Level& level,
                                                                                  const swprog::QuadCoords& c,
                                                                                  __m512& rgba) {
  const QuadFootprint f = FootprintOf(level, kLinear, c);
  __m128i top0, top1, bottom0, bottom1;
  if (f.insideMask == 0xF) {
    const uint8_t* at[swprog::kLanes];
    FootprintAddresses(level, f, 4, at);
    if (!kLinear) {
      rgba = Rgba8Lanes16(LaneWords(at, 0));
      return true;
    }
    LaneRowWords(at, 0, top0, top1);
    LaneRowWords(at, level.rowPitch, bottom0, bottom1);
  } else {
    ClampedOffsets o;
    if (!ClampedOffsetsOf<kLinear>(level, f, &o)) return false;
    const __m128i x0 = o.x0, x1 = o.x1, row0 = o.row0, row1 = o.row1;
    if (!kLinear) {
      rgba = Rgba8Lanes16(WordsAt(level.data, _mm_add_epi32(row0, x0)));
      return true;
    }
    top0 = WordsAt(level.data, _mm_add_epi32(row0, x0));
    top1 = WordsAt(level.data, _mm_add_epi32(row0, x1));
    bottom0 = WordsAt(level.data, _mm_add_epi32(row1, x0));
    bottom1 = WordsAt(level.data, _mm_add_epi32(row1, x1));
  }
  // Summed as Unorm8x4Quads::InsideChannels sums: the upper row's left and right texel, then the
  // lower row's, from the left.
  const QuadWeights w = WeightsOf(f);
  rgba = _mm512_add_ps(_mm512_mul_ps(_mm512_broadcast_f32x4(w.w00), Rgba8Lanes16(top0)),
                       _mm512_mul_ps(_mm512_broadcast_f32x4(w.w10), Rgba8Lanes16(top1)));
  rgba = _mm512_add_ps(_mm512_add_ps(rgba, _mm512_mul_ps(_mm512_broadcast_f32x4(w.w01), Rgba8Lanes16(bottom0))),
                       _mm512_mul_ps(_mm512_broadcast_f32x4(w.w11), Rgba8Lanes16(bottom1)));
  return true;
}

// Two levels' values side by side: the lower level's in the four low lanes, the upper's high.
__attribute__((SW_SAMPLER_AVX512, always_inline)) inline __m256i LevelPairOf(int32_t lower, int32_t upper) {
  return _mm256_setr_m128i(_mm_set1_epi32(lower), _mm_set1_epi32(upper));
}

// Each lane's footprint row as a pair of texels, 8 bytes at `at`: the lower level's lanes from
// `lower`, the upper level's from `upper`.
__attribute__((SW_SAMPLER_AVX512, always_inline)) inline __m512i RowPairs(const uint8_t* lower, const uint8_t* upper,
                                                                         const uint32_t (&at)[8]) {
  return _mm512_set_epi64(static_cast<int64_t>(Word64(upper + at[7])), static_cast<int64_t>(Word64(upper + at[6])),
                          static_cast<int64_t>(Word64(upper + at[5])), static_cast<int64_t>(Word64(upper + at[4])),
                          static_cast<int64_t>(Word64(lower + at[3])), static_cast<int64_t>(Word64(lower + at[2])),
                          static_cast<int64_t>(Word64(lower + at[1])), static_cast<int64_t>(Word64(lower + at[0])));
}

// A row's left and right texels from its pairs: the pair's second for the left texel of a lane
// at or past the right edge, its first for the right texel of a lane left of the level.
__attribute__((SW_SAMPLER_AVX512, always_inline)) inline void SplitPairs(__m512i pairs, __mmask8 pastRight,
                                                                        __mmask8 pastLeft, __m256i& left,
                                                                        __m256i& right) {
  const __m256i first = _mm512_cvtepi64_epi32(pairs), second = _mm512_cvtepi64_epi32(_mm512_srli_epi64(pairs, 32));
  left = _mm256_mask_blend_epi32(pastRight, first, second);
  right = _mm256_mask_blend_epi32(pastLeft, second, first);
}

// One level's half of a pair's words or weights (kHigh: the upper level's), the weights
// broadcast to every channel.
template <bool kHigh>
__attribute__((SW_SAMPLER_AVX512, always_inline)) inline __m512 HalfLanes(__m256i words) {
  return Rgba8Lanes16(kHigh ? _mm256_extracti128_si256(words, 1) : _mm256_castsi256_si128(words));
}
template <bool kHigh>
__attribute__((SW_SAMPLER_AVX512, always_inline)) inline __m512 HalfWeights(__m256 w) {
  return _mm512_broadcast_f32x4(kHigh ? _mm256_extractf128_ps(w, 1) : _mm256_castps256_ps128(w));
}

// A level's bilinear sums from a pair's texels and weights, summed as
// Unorm8x4Quads::InsideChannels sums: the upper row's left and right texel, then the lower row's,
// from the left.
template <bool kHigh>
__attribute__((SW_SAMPLER_AVX512, always_inline)) inline __m512 HalfSums(__m256i top0, __m256i top1, __m256i bottom0,
                                                                         __m256i bottom1, __m256 w00, __m256 w10,
                                                                         __m256 w01, __m256 w11) {
  const __m512 rgba = _mm512_add_ps(_mm512_mul_ps(HalfWeights<kHigh>(w00), HalfLanes<kHigh>(top0)),
                                    _mm512_mul_ps(HalfWeights<kHigh>(w10), HalfLanes<kHigh>(top1)));
  return _mm512_add_ps(_mm512_add_ps(rgba, _mm512_mul_ps(HalfWeights<kHigh>(w01), HalfLanes<kHigh>(bottom0))),
                       _mm512_mul_ps(HalfWeights<kHigh>(w11), HalfLanes<kHigh>(bottom1)));
}

// Both levels of a trilinear quad at once: their footprints, weights and clamped offsets worked
// out side by side in 256-bit registers (the lower level's four lanes low, the upper level's high),
// so that a quad pays for that work once where it paid twice. Each lane reads its footprint row as
// one pair of texels, the pair's first column clamped into [0, width - 2]; of the pair it keeps, for
// the left texel, the second where the clamped column is the last (the lane lies at or past the
// right edge) and, for the right texel, the first where the lane lies left of the level: the
// texels ClampedOffsetsOf names, so the sums and blend are ClampedRgba8Level16's and
// ClampedRgba8Levels16's, lane for lane and in the same order. Needs both levels at least two
// texels wide. False, with nothing written, where a lane needs the general path (NaN, beyond 1e9
// texels) on either level.
__attribute__((SW_SAMPLER_AVX512, always_inline)) inline bool ClampedRgba8LevelPair16(const TextureUnit& unit,
                                                                                      const LevelChoice& choice,
                                                                                      const swprog::QuadCoords& c,
                                                                                      swprog::QuadFloat4& out) {
  const TextureUnit::Level& lower = unit.levels[choice.l0];
  const TextureUnit::Level& upper = unit.levels[choice.l1];
  const __m256i width = LevelPairOf(lower.width, upper.width), height = LevelPairOf(lower.height, upper.height);
  const __m128 u4 = _mm_loadu_ps(c.u), v4 = _mm_loadu_ps(c.v);
  const __m256 u = _mm256_set_m128(u4, u4), v = _mm256_set_m128(v4, v4);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 x = _mm256_sub_ps(_mm256_mul_ps(u, _mm256_cvtepi32_ps(width)), half);
  const __m256 y = _mm256_sub_ps(_mm256_mul_ps(v, _mm256_cvtepi32_ps(height)), half);
  const __m256 bx = _mm256_round_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m256 by = _mm256_round_ps(y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m256 limit = _mm256_set1_ps(1.0e9f);
  const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __mmask8 usable = _mm256_cmp_ps_mask(_mm256_and_ps(bx, absMask), limit, _CMP_LT_OQ) &
                          _mm256_cmp_ps_mask(_mm256_and_ps(by, absMask), limit, _CMP_LT_OQ);
  if (usable != 0xFF) return false;
  const __m256i ix = _mm256_cvttps_epi32(bx), iy = _mm256_cvttps_epi32(by);
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1);
  const __m256i lastX = _mm256_sub_epi32(width, one), lastY = _mm256_sub_epi32(height, one);
  const __m256i pitch = LevelPairOf(static_cast<int32_t>(lower.rowPitch), static_cast<int32_t>(upper.rowPitch));
  const __m256i column = _mm256_slli_epi32(_mm256_min_epi32(_mm256_max_epi32(ix, zero), _mm256_sub_epi32(lastX, one)), 2);
  const __m256i row0 = _mm256_mullo_epi32(_mm256_min_epi32(_mm256_max_epi32(iy, zero), lastY), pitch);
  const __m256i row1 =
      _mm256_mullo_epi32(_mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(iy, one), zero), lastY), pitch);
  alignas(32) uint32_t top[8], bottom[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(top), _mm256_add_epi32(row0, column));
  _mm256_store_si256(reinterpret_cast<__m256i*>(bottom), _mm256_add_epi32(row1, column));
  const uint8_t* const lo = lower.data;
  const uint8_t* const hi = upper.data;
  const __mmask8 pastRight = _mm256_cmpgt_epi32_mask(ix, _mm256_sub_epi32(lastX, one));
  const __mmask8 pastLeft = _mm256_cmpgt_epi32_mask(zero, ix);
  __m256i top0, top1, bottom0, bottom1;
  SplitPairs(RowPairs(lo, hi, top), pastRight, pastLeft, top0, top1);
  SplitPairs(RowPairs(lo, hi, bottom), pastRight, pastLeft, bottom0, bottom1);
  // WeightsOf's products, both levels at once.
  const __m256 ones = _mm256_set1_ps(1.0f);
  const __m256 fx = _mm256_sub_ps(x, bx), fy = _mm256_sub_ps(y, by);
  const __m256 gx = _mm256_sub_ps(ones, fx), gy = _mm256_sub_ps(ones, fy);
  const __m256 w00 = _mm256_mul_ps(gx, gy), w10 = _mm256_mul_ps(fx, gy);
  const __m256 w01 = _mm256_mul_ps(gx, fy), w11 = _mm256_mul_ps(fx, fy);
  const __m512 low = HalfSums<false>(top0, top1, bottom0, bottom1, w00, w10, w01, w11);
  const __m512 high = HalfSums<true>(top0, top1, bottom0, bottom1, w00, w10, w01, w11);
  const __m512 rgba = _mm512_add_ps(low, _mm512_mul_ps(_mm512_set1_ps(choice.blend), _mm512_sub_ps(high, low)));
  _mm512_storeu_ps(out.x, rgba);
  return true;
}

template <bool kLinear>
__attribute__((SW_SAMPLER_AVX512, always_inline)) inline bool ClampedRgba8Levels16(const TextureUnit& unit,
                                                                                   const LevelChoice& choice,
                                                                                   const swprog::QuadCoords& c,
                                                                                   swprog::QuadFloat4& out) {
  if (kLinear && choice.blend > 0.0f && choice.l1 != choice.l0 && unit.levels[choice.l0].width > 1 &&
      unit.levels[choice.l1].width > 1) {
    return ClampedRgba8LevelPair16(unit, choice, c, out);
  }
  __m512 rgba;
  if (!ClampedRgba8Level16<kLinear>(unit.levels[choice.l0], c, rgba)) return false;
  if (choice.blend > 0.0f && choice.l1 != choice.l0) {
    __m512 upper;
    if (!ClampedRgba8Level16<kLinear>(unit.levels[choice.l1], c, upper)) return false;
    rgba = _mm512_add_ps(rgba, _mm512_mul_ps(_mm512_set1_ps(choice.blend), _mm512_sub_ps(upper, rgba)));
  }
  static_assert(sizeof(swprog::QuadFloat4) == 64 && offsetof(swprog::QuadFloat4, w) == 48);
  _mm512_storeu_ps(out.x, rgba);
  return true;
}

__attribute__((SW_SAMPLER_AVX512)) bool ClampedRgba8Implicit16(const TextureUnit& unit,
                                                               const D3D11_SAMPLER_DESC& sampler,
                                                               const swprog::QuadCoords& c, swprog::QuadFloat4& out) {
  const LevelChoice choice = ImplicitQuadChoice(unit, sampler, c);
  return choice.linear ? ClampedRgba8Levels16<true>(unit, choice, c, out)
                       : ClampedRgba8Levels16<false>(unit, choice, c, out);
}

__attribute__((SW_SAMPLER_AVX512)) uint32_t ClampedRgba8ImplicitQuads16(const TextureUnit& unit,
                                                                        const D3D11_SAMPLER_DESC& sampler,
                                                                        const swprog::QuadCoords* c, uint32_t count,
                                                                        swprog::QuadFloat4* out) {
  // The levels of a run of quads chosen before any is read: each choice hangs on a logarithm,
  // and chosen apart the run's logarithms overlap one another and the reads are not kept waiting
  // on them.
  constexpr uint32_t kRun = 16;
  LevelChoice choices[kRun];
  uint32_t i = 0;
  while (i < count) {
    const uint32_t run = std::min(count - i, kRun);
    ImplicitQuadChoices(unit, sampler, c + i, run, choices);
    for (uint32_t k = 0; k < run; ++k, ++i) {
      const LevelChoice& choice = choices[k];
      const bool served = choice.linear ? ClampedRgba8Levels16<true>(unit, choice, c[i], out[i])
                                        : ClampedRgba8Levels16<false>(unit, choice, c[i], out[i]);
      if (!served) return i;
    }
  }
  return i;
}
#undef SW_SAMPLER_AVX512
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// ClampedRgba8Implicit over a batch, in one function built for AVX2; returns how many quads from
// the first were served (the quad it stops at needs the general path).
__attribute__((target("avx2,f16c"))) uint32_t ClampedRgba8ImplicitQuads(const TextureUnit& unit,
                                                                         const D3D11_SAMPLER_DESC& sampler,
                                                                         const swprog::QuadCoords* c, uint32_t count,
                                                                         swprog::QuadFloat4* out) {
  // The levels of a run chosen before any quad is read, as ClampedRgba8ImplicitQuads16 chooses them.
  constexpr uint32_t kRun = 16;
  LevelChoice choices[kRun];
  uint32_t i = 0;
  while (i < count) {
    const uint32_t run = std::min(count - i, kRun);
    ImplicitQuadChoices(unit, sampler, c + i, run, choices);
    for (uint32_t k = 0; k < run; ++k, ++i) {
      const LevelChoice& choice = choices[k];
      const bool served = choice.linear ? ClampedRgba8Levels<true>(unit, choice, c[i], out[i])
                                        : ClampedRgba8Levels<false>(unit, choice, c[i], out[i]);
      if (!served) return i;
    }
  }
  return i;
}

// A whole quad at the levels a choice names: one level through PackedQuad, or two blended as
// Fetcher::Apply blends them (the lower level's sample moved towards the upper's by the blend, per
// lane and channel). False, with `out` possibly written, when either level needs the general path.
template <class Choice>
bool PackedQuadChoice(const TextureUnit& unit, const Choice& choice, const swprog::QuadCoords& c,
                      const D3D11_SAMPLER_DESC& sampler, swprog::QuadFloat4& out) {
  if (unit.rgba8Clamped && ClampsBothAxes(sampler) && ClampedRgba8Quad(unit, choice, c, out)) return true;
  if (!PackedQuad(unit, unit.levels[choice.l0], unit.packed, unit.format->bytes, choice.linear, c, &sampler, out)) {
    return false;
  }
  if (!(choice.blend > 0.0f && choice.l1 != choice.l0)) return true;
  swprog::QuadFloat4 upper;
  if (!PackedQuad(unit, unit.levels[choice.l1], unit.packed, unit.format->bytes, choice.linear, c, &sampler, upper)) {
    return false;
  }
  float* lower[4] = {out.x, out.y, out.z, out.w};
  const float* high[4] = {upper.x, upper.y, upper.z, upper.w};
  for (int ch = 0; ch < 4; ++ch) {
    for (int l = 0; l < swprog::kLanes; ++l) lower[ch][l] += choice.blend * (high[ch][l] - lower[ch][l]);
  }
  return true;
}

// Whether a quad's levels of detail come out of Select the same for every lane: the same bits of
// the per-lane level argument give the same lod.
bool SameLaneLevels(const swprog::SampleRequest& request) {
  if (request.level == nullptr) return true;
  uint32_t bits[swprog::kLanes];
  std::memcpy(bits, request.level, sizeof(bits));
  return bits[0] == bits[1] && bits[0] == bits[2] && bits[0] == bits[3];
}

// The general path of one request once the texture and sampler are known, the texels read as
// the fetcher reads them.
template <class Fetch>
void SampleUnit(const TextureUnit& unit, const D3D11_SAMPLER_DESC& sampler, const swprog::SampleRequest& request,
                int lanes, const Fetch& fetcher, swprog::QuadFloat4& out) {
  const bool lodMatters = LodMatters(unit, sampler);
  const float quadLod = request.mode != swprog::LevelMode::kExplicit && lanes == swprog::kLanes && lodMatters
                            ? QuadLod(unit, *request.coords)
                            : 0.0f;
  const swprog::QuadCoords& c = *request.coords;
  // Whole quads of a packed format go four lanes at a time where their footprints allow.
  const bool quadPacked = HasAvxF16c() && unit.QuadFetchable() && lanes == swprog::kLanes;
  if (request.mode == swprog::LevelMode::kImplicit) {
    // One level of detail for the whole quad: choose the levels once.
    const typename Fetch::Choice choice = fetcher.Select(quadLod + sampler.MipLODBias);
    const bool oneLevel = choice.blend == 0.0f || choice.l1 == choice.l0;
    if (oneLevel && !unit.volume && lanes == swprog::kLanes && unit.decode == &DecodeHalf4F16c &&
        (choice.linear ? BilinearQuadHalf4F16c(unit.levels[choice.l0], c, out)
                       : PointQuadHalf4F16c(unit.levels[choice.l0], c, out))) {
      return;
    }
    if (quadPacked && PackedQuadChoice(unit, choice, c, sampler, out)) return;
    for (int lane = 0; lane < lanes; ++lane) {
      float rgba[4];
      fetcher.Apply(choice, c.u[lane], c.v[lane], c.w[lane], rgba);
      Store(out, lane, rgba);
    }
    return;
  }
  // Explicit levels and biases usually name one level for the whole quad: then the lanes share
  // the choice of levels, and the quad may go whole.
  if (quadPacked && SameLaneLevels(request)) {
    float lod = quadLod;
    if (request.mode == swprog::LevelMode::kBias) {
      lod += sampler.MipLODBias + (request.level ? request.level[0] : 0.0f);
    } else {
      lod = request.level ? request.level[0] : 0.0f;
    }
    const typename Fetch::Choice choice = fetcher.Select(lod);
    if (PackedQuadChoice(unit, choice, c, sampler, out)) return;
  }
  for (int lane = 0; lane < lanes; ++lane) {
    float lod = quadLod;
    switch (request.mode) {
      case swprog::LevelMode::kImplicit:
        lod += sampler.MipLODBias;
        break;
      case swprog::LevelMode::kBias:
        lod += sampler.MipLODBias + (request.level ? request.level[lane] : 0.0f);
        break;
      case swprog::LevelMode::kExplicit:
        lod = request.level ? request.level[lane] : 0.0f;
        break;
    }
    float rgba[4];
    fetcher.Apply(fetcher.Select(lod), c.u[lane], c.v[lane], c.w[lane], rgba);
    Store(out, lane, rgba);
  }
}

void SampleService(const void* state, const swprog::SampleRequest& request, swprog::QuadFloat4& out) {
  const auto& stage = *static_cast<const StageResources*>(state);
  // The common case decided once per draw, tested first: a whole quad at its implicit level, one
  // RGBA16F level, a sampler whose filter cannot change with the level of detail. It falls
  // through to the general path when a footprint leaves the texture (addressing needed).
  if (request.texture < stage.textures.size() && request.coords != nullptr && request.lanes >= swprog::kLanes &&
      request.mode == swprog::LevelMode::kImplicit) {
    const QuadFilter filter = QuadFetchFor(stage, request.texture, request.sampler);
    if (filter != QuadFilter::kAny &&
        QuadsHalf4F16c<Lanes::kSeparate>(stage.textures[request.texture].levels[0], filter, request.coords, 1, &out) == 1) {
      return;
    }
  }
  const int lanes = static_cast<int>(std::min<uint32_t>(request.lanes, swprog::kLanes));
  // Every lane the loops below do not store reads zero.
  if (request.texture >= stage.textures.size() || request.coords == nullptr ||
      stage.textures[request.texture].format == nullptr || lanes < swprog::kLanes) {
    Clear(out);
  }
  if (request.texture >= stage.textures.size() || request.coords == nullptr) return;
  const TextureUnit& unit = stage.textures[request.texture];
  if (unit.format == nullptr) return;
  const D3D11_SAMPLER_DESC& sampler =
      request.sampler < stage.samplers.size() ? stage.samplers[request.sampler] : stage.samplers[0];
  if (unit.packed.Usable()) {
    SampleUnit(unit, sampler, request, lanes, Fetcher<PackedTexels>{unit, sampler, {unit.packed}}, out);
  } else {
    SampleUnit(unit, sampler, request, lanes, Fetcher<GenericTexels>{unit, sampler, {unit}}, out);
  }
}

// Texel loads: out of range (texel or level) reads zeros.
void LoadService(const void* state, const swprog::LoadRequest& request, swprog::QuadFloat4& out) {
  const auto& stage = *static_cast<const StageResources*>(state);
  Clear(out);
  if (request.texture >= stage.textures.size() || request.x == nullptr || request.y == nullptr) return;
  const TextureUnit& unit = stage.textures[request.texture];
  if (unit.format == nullptr || request.mip < 0 || request.mip >= unit.levelCount) return;
  const TextureUnit::Level& level = unit.levels[request.mip];
  const int lanes = static_cast<int>(std::min<uint32_t>(request.lanes, swprog::kLanes));
  for (int lane = 0; lane < lanes; ++lane) {
    const int x = request.x[lane], y = request.y[lane], z = request.z ? request.z[lane] : 0;
    if (x < 0 || y < 0 || z < 0 || x >= level.width || y >= level.height || z >= level.depth) continue;
    float rgba[4];
    const uint8_t* texel = level.data + static_cast<size_t>(z) * level.depthPitch +
                           static_cast<size_t>(y) * level.rowPitch + static_cast<size_t>(x) * unit.format->bytes;
    if (unit.packed.Usable()) {
      unit.packed.Decode(texel, rgba);
    } else {
      unit.decode(*unit.format, texel, rgba);
    }
    Store(out, lane, rgba);
  }
}

// Resources::SampleQuads: each quad as Resources::Sample serves it (the fast case, else the
// general call), with the choice of fast case made once for the whole batch.
void QuadSamplesService(const void* state, uint32_t texture, uint32_t sampler, const swprog::QuadCoords* coords,
                        uint32_t count, swprog::QuadFloat4* out) {
  const auto& stage = *static_cast<const StageResources*>(state);
  // RGBA8 mip chains under a clamping sampler: the shortcut's reads, quad after quad, in one call.
  const bool clamped = texture < stage.textures.size() && stage.textures[texture].rgba8Clamped &&
                       ClampsBothAxes(stage.samplers[sampler < stage.samplers.size() ? sampler : 0]);
  // One-level RGBA8 (bilinear or point) and bilinear R10G10B10A2 several quads a register where
  // the width allows; other packed formats (and those otherwise) by the level batches' fetches
  // where they can. Both take textures of one level only, so a clamped chain's quads (the
  // scatter's sprites, a few quads a call) skip asking them.
  if (!clamped || stage.textures[texture].levelCount == 1) {
    if (WideWordQuads(state, texture, sampler, coords, count, out)) return;
    if (PackedQuads(state, texture, sampler, coords, count, out)) return;
  }
  const QuadFilter filter = QuadFetchFor(stage, texture, sampler);
  uint32_t done = 0;
  while (done < count) {
    if (clamped) {
      const TextureUnit& unit = stage.textures[texture];
      const D3D11_SAMPLER_DESC& desc = stage.samplers[sampler < stage.samplers.size() ? sampler : 0];
      done += HasAvx512() ? ClampedRgba8ImplicitQuads16(unit, desc, coords + done, count - done, out + done)
                          : ClampedRgba8ImplicitQuads(unit, desc, coords + done, count - done, out + done);
      if (done == count) return;
    }
    if (filter != QuadFilter::kAny) {
      done += QuadsHalf4F16c<Lanes::kWide>(stage.textures[texture].levels[0], filter, coords + done, count - done,
                                            out + done);
      if (done == count) return;
    }
    SampleService(
        state,
        swprog::SampleRequest{texture, sampler, swprog::LevelMode::kImplicit, &coords[done], nullptr, swprog::kLanes},
        out[done]);
    ++done;
  }
}

// A quad's bilinear sample from one 2D RGBA16F level where the quad fetch has failed (some
// footprint leaves the level): what the general path then gives, lane by lane (Fetcher::Filter at
// level 0, which a filter that is linear at every level of detail reads from a one-level
// texture), with the same operations per lane: a footprint inside the level is filtered along x,
// then along y (LerpHalf4), one outside addresses its texel indices on each axis with the
// sampler's mode (the border colour for a texel the border leaves out) and sums the weighted
// texels one after another from zero. The lanes' coordinates are worked out four at a time, as
// the general path works each out. False, with nothing written, when a lane's footprint position
// is NaN or beyond the range the general path clamps it to.
__attribute__((target("avx,f16c"))) bool AddressedBilinearQuadHalf4(const TextureUnit::Level& level,
                                                                    const D3D11_SAMPLER_DESC& sampler, __m128 u,
                                                                    __m128 v, swprog::QuadFloat4& out) {
  const __m128 fx0 = _mm_sub_ps(_mm_mul_ps(u, _mm_set1_ps(static_cast<float>(level.width))), _mm_set1_ps(0.5f));
  const __m128 fy0 = _mm_sub_ps(_mm_mul_ps(v, _mm_set1_ps(static_cast<float>(level.height))), _mm_set1_ps(0.5f));
  const __m128 limit = _mm_set1_ps(1.0e9f), low = _mm_set1_ps(-1.0e9f);
  const __m128 usable = _mm_and_ps(_mm_and_ps(_mm_cmp_ps(fx0, low, _CMP_GE_OQ), _mm_cmp_ps(fx0, limit, _CMP_LE_OQ)),
                                   _mm_and_ps(_mm_cmp_ps(fy0, low, _CMP_GE_OQ), _mm_cmp_ps(fy0, limit, _CMP_LE_OQ)));
  if (_mm_movemask_ps(usable) != 0xF) return false;
  const __m128 floorX = _mm_round_ps(fx0, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m128 floorY = _mm_round_ps(fy0, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  alignas(16) float fxs[4], fys[4];
  alignas(16) int32_t x0s[4], y0s[4];
  _mm_store_ps(fxs, _mm_sub_ps(fx0, floorX));
  _mm_store_ps(fys, _mm_sub_ps(fy0, floorY));
  _mm_store_si128(reinterpret_cast<__m128i*>(x0s), _mm_cvttps_epi32(floorX));
  _mm_store_si128(reinterpret_cast<__m128i*>(y0s), _mm_cvttps_epi32(floorY));
  const int width = level.width, height = level.height;
  const __m128 border = _mm_loadu_ps(sampler.BorderColor);
  auto texel = [&level](int x, int y) __attribute__((target("avx,f16c"))) {
    return _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(
        level.data + static_cast<size_t>(y) * level.rowPitch + static_cast<size_t>(x) * 8)));
  };
  __m128 lanes[swprog::kLanes];
  for (int l = 0; l < swprog::kLanes; ++l) {
    const float fx = fxs[l], fy = fys[l];
    const int x0 = x0s[l], y0 = y0s[l];
    if (x0 >= 0 && y0 >= 0 && x0 + 1 < width && y0 + 1 < height) {
      lanes[l] = LerpHalf4F16c(texel(x0, y0), texel(x0 + 1, y0), texel(x0, y0 + 1), texel(x0 + 1, y0 + 1),
                               _mm_set1_ps(fx), _mm_set1_ps(fy));
      continue;
    }
    int cx[2], cy[2];
    AddressPair(sampler.AddressU, x0, width, cx);
    AddressPair(sampler.AddressV, y0, height, cy);
    auto addressed = [&](int x, int y) __attribute__((target("avx,f16c"))) {
      return x < 0 || y < 0 ? border : texel(x, y);
    };
    __m128 sum = _mm_setzero_ps();
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps((1.0f - fx) * (1.0f - fy)), addressed(cx[0], cy[0])));
    sum = AddKeepNan(sum, _mm_mul_ps(_mm_set1_ps(fx * (1.0f - fy)), addressed(cx[1], cy[0])));
    sum = AddKeepNan(sum, _mm_mul_ps(_mm_set1_ps((1.0f - fx) * fy), addressed(cx[0], cy[1])));
    sum = AddKeepNan(sum, _mm_mul_ps(_mm_set1_ps(fx * fy), addressed(cx[1], cy[1])));
    lanes[l] = sum;
  }
  StoreLanes(lanes, out);
  return true;
}

// One quad's tap sums a tap at a time (Resources::SampleTapSums's own loop): each tap sampled as
// Resources::Sample serves it, then weighted and added per channel.
__attribute__((target("avx,f16c"))) void TapSumsByTap(const void* state, uint32_t texture, uint32_t sampler,
                                                      QuadFilter filter, const swprog::QuadCoords& origin,
                                                      const float (*offsets)[2], const float (*weights)[4],
                                                      uint32_t taps, swprog::QuadFloat4& out) {
  const auto& stage = *static_cast<const StageResources*>(state);
  const D3D11_SAMPLER_DESC& desc = sampler < stage.samplers.size() ? stage.samplers[sampler] : stage.samplers[0];
  const __m128 u = _mm_loadu_ps(origin.u), v = _mm_loadu_ps(origin.v);
  __m128 r = _mm_setzero_ps(), g = r, b = r, a = r;
  for (uint32_t k = 0; k < taps; ++k) {
    const __m128 tu = _mm_add_ps(u, _mm_set1_ps(offsets[k][0])), tv = _mm_add_ps(v, _mm_set1_ps(offsets[k][1]));
    swprog::QuadFloat4 texel;
    const TextureUnit::Level& level = stage.textures[texture].levels[0];
    bool fast = false;
    if (filter == QuadFilter::kPoint) {
      fast = PointQuadHalf4F16cCore(level, tu, tv, texel);
    } else if (filter == QuadFilter::kLinear) {
      __m256 p01, p23;
      fast = BilinearPairsHalf4F16c(level, tu, tv, p01, p23);
      if (fast) {
        StorePairs(p01, p23, texel);
      } else if (!GeneralPathsOnly()) {
        fast = AddressedBilinearQuadHalf4(level, desc, tu, tv, texel);
      }
    }
    if (!fast) {
      swprog::QuadCoords c;
      _mm_storeu_ps(c.u, tu);
      _mm_storeu_ps(c.v, tv);
      std::memcpy(c.w, origin.w, sizeof(c.w));
      SampleService(state, swprog::SampleRequest{texture, sampler, swprog::LevelMode::kImplicit, &c, nullptr, swprog::kLanes},
                    texel);
    }
    r = _mm_add_ps(r, _mm_mul_ps(_mm_loadu_ps(texel.x), _mm_set1_ps(weights[k][0])));
    g = _mm_add_ps(g, _mm_mul_ps(_mm_loadu_ps(texel.y), _mm_set1_ps(weights[k][1])));
    b = _mm_add_ps(b, _mm_mul_ps(_mm_loadu_ps(texel.z), _mm_set1_ps(weights[k][2])));
    a = _mm_add_ps(a, _mm_mul_ps(_mm_loadu_ps(texel.w), _mm_set1_ps(weights[k][3])));
  }
  _mm_storeu_ps(out.x, r);
  _mm_storeu_ps(out.y, g);
  _mm_storeu_ps(out.z, b);
  _mm_storeu_ps(out.w, a);
}

// The first texel of four lanes' bilinear footprints on an axis of `size` texels, as a float.
__attribute__((target("avx,f16c"), always_inline)) inline __m128 FirstTexel(__m128 c, float size) {
  return _mm_round_ps(_mm_sub_ps(_mm_mul_ps(c, _mm_set1_ps(size)), _mm_set1_ps(0.5f)),
                      _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

// Whether the bilinear footprints of four lanes lie inside the level for every u from uLow to
// uHigh and every v from vLow to vHigh (lane by lane): the first texel of the lowest coordinates
// is at least 0, that of the highest below the last texel. The same test and arithmetic as
// BilinearPairsHalf4F16c; NaN fails.
__attribute__((target("avx,f16c"), always_inline)) inline bool AllFootprintsInside(const TextureUnit::Level& level,
                                                                                  __m128 uLow, __m128 uHigh,
                                                                                  __m128 vLow, __m128 vHigh) {
  const float width = static_cast<float>(level.width), height = static_cast<float>(level.height);
  const __m128 zero = _mm_setzero_ps();
  const __m128 inside = _mm_and_ps(
      _mm_and_ps(_mm_cmp_ps(FirstTexel(uLow, width), zero, _CMP_GE_OQ),
                 _mm_cmp_ps(FirstTexel(uHigh, width), _mm_set1_ps(width - 1.0f), _CMP_LT_OQ)),
      _mm_and_ps(_mm_cmp_ps(FirstTexel(vLow, height), zero, _CMP_GE_OQ),
                 _mm_cmp_ps(FirstTexel(vHigh, height), _mm_set1_ps(height - 1.0f), _CMP_LT_OQ)));
  return _mm_movemask_ps(inside) == 0xF;
}

// Where the tap sums go: as floats into the caller's quads (Resources::SampleTapSums), or
// converted straight into the rows of an RGBA16F target (whole quads side by side in one row), as
// the output merger converts and stores a whole quad. A sum kept as the footprint gives it (a
// lane's four channels in one half of a register) is in the target's own order: its conversion
// is the merger's, each value rounded alone, without the regrouping into channels and back.
struct TapSumFloats {
  swprog::QuadFloat4* out;
  __attribute__((target("avx,f16c"), always_inline)) void Pairs(uint32_t i, __m256 p01, __m256 p23) {
    StorePairs(p01, p23, out[i]);
  }
  swprog::QuadFloat4& Quad(uint32_t i) { return out[i]; }
  void Done(uint32_t) {}
};

struct TapSumRows {
  uint8_t* row0;  // the first quad's top-left texel
  size_t pitch;
  bool stream;
  swprog::QuadFloat4 scratch;
  __attribute__((target("avx,f16c"), always_inline)) void Store(uint32_t i, __m128i top, __m128i bottom) {
    uint8_t* upper = row0 + 16 * size_t{i};
    uint8_t* lower = upper + pitch;
    if (stream && ((reinterpret_cast<uintptr_t>(upper) | reinterpret_cast<uintptr_t>(lower)) & 15) == 0) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(upper), top);
      _mm_stream_si128(reinterpret_cast<__m128i*>(lower), bottom);
      return;
    }
    // As the merger does: the lines to the right are written next.
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(upper) + 256), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(lower) + 256), _MM_HINT_T0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(upper), top);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lower), bottom);
  }
  __attribute__((target("avx,f16c"), always_inline)) void Pairs(uint32_t i, __m256 p01, __m256 p23) {
    Store(i, HalvesInRange(p01), HalvesInRange(p23));
  }
  swprog::QuadFloat4& Quad(uint32_t) { return scratch; }
  // The quad written by Quad(i) into the target, converted and interleaved as the merger does.
  __attribute__((target("avx,f16c"), always_inline)) void Done(uint32_t i) {
    const __m256 rg = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(scratch.x)), _mm_loadu_ps(scratch.y), 1);
    const __m256 ba = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(scratch.z)), _mm_loadu_ps(scratch.w), 1);
    const __m128i rgHalves = HalvesInRange(rg);
    const __m128i baHalves = HalvesInRange(ba);
    const __m128i rb = _mm_unpacklo_epi16(rgHalves, baHalves), ga = _mm_unpackhi_epi16(rgHalves, baHalves);
    Store(i, _mm_unpacklo_epi16(rb, ga), _mm_unpackhi_epi16(rb, ga));
  }
};

// The taps of one call grouped by their offset on each axis: taps with the same offset on an axis
// share every lane's coordinate, first texel and fraction on that axis (the same operations on
// the same numbers). Up to kMaxGroupedTaps taps; more are not grouped.
constexpr uint32_t kMaxGroupedTaps = 16;
struct TapGroups {
  uint32_t count[2] = {};                  // distinct offsets on x and on y
  float offsets[2][kMaxGroupedTaps] = {};  // each group's offset
  uint8_t of[kMaxGroupedTaps][2] = {};     // each tap's group on x and on y
  bool usable = false;
};

TapGroups GroupTaps(const float (*offsets)[2], uint32_t taps) {
  TapGroups groups;
  if (taps == 0 || taps > kMaxGroupedTaps) return groups;
  for (uint32_t k = 0; k < taps; ++k) {
    for (int axis = 0; axis < 2; ++axis) {
      // Equal bits, not equal values: the two zeros add differently to a negative zero.
      uint32_t bits, j = 0;
      std::memcpy(&bits, &offsets[k][axis], sizeof(bits));
      for (; j < groups.count[axis]; ++j) {
        uint32_t other;
        std::memcpy(&other, &groups.offsets[axis][j], sizeof(other));
        if (other == bits) break;
      }
      if (j == groups.count[axis]) groups.offsets[axis][groups.count[axis]++] = offsets[k][axis];
      groups.of[k][axis] = static_cast<uint8_t>(j);
    }
  }
  groups.usable = true;
  return groups;
}

// A span kernel passes the same offsets call after call (every span of a draw), and grouping
// them costs a comparison per tap pair: each thread keeps the last grouping with the offsets'
// bits it was made from.
const TapGroups kNoGroups{};
const TapGroups& CachedTapGroups(const float (*offsets)[2], uint32_t taps) {
  struct Cache {
    uint32_t taps = 0;
    float offsets[kMaxGroupedTaps][2];
    TapGroups groups;
  };
  thread_local Cache cache;
  if (taps == 0 || taps > kMaxGroupedTaps) return kNoGroups;
  if (cache.taps != taps || std::memcmp(cache.offsets, offsets, sizeof(offsets[0]) * taps) != 0) {
    cache.taps = 0;
    cache.groups = GroupTaps(offsets, taps);
    std::memcpy(cache.offsets, offsets, sizeof(offsets[0]) * taps);
    cache.taps = taps;
  }
  return cache.groups;
}

__attribute__((target("avx,f16c"), always_inline)) inline __m256 BothHalves(__m128 v) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(v), v, 1);
}

// Row filterings a quad's grouped taps may keep at most (32 bytes each, on the stack).
constexpr uint32_t kMaxRowLerps = 64;

// What the taps' y groups make of the v of two quads side by side in the same rows of pixels
// (the same v lanes): every lane's first texel row and fraction for each y group, worked out as
// BilinearPairsHalf4F16c works them out per tap. Neighbouring pairs of a span usually share their
// v, so a plan serves many pairs.
struct RowPlan {
  // The v lanes of both quads the plan was made for.
  __m256 v{};
  // Whether a plan was made for v (false: none yet) and whether the taps can go grouped: each
  // row of a quad reads one texel row pair in every y group.
  bool usable = false;
  bool grouped = false;
  // The lowest texel row any tap reads, and the rows from there to the highest.
  int32_t first = 0;
  uint32_t rows = 0;
  // The fractions of each y group, a lane pair per register half.
  __m256 wy01[kMaxGroupedTaps], wy23[kMaxGroupedTaps];
  // Per tap: where its upper and lower lanes' texel rows start among those filtered along x,
  // counted in rows (see GroupedTapSums), and its y group.
  uint32_t upper[kMaxGroupedTaps], lower[kMaxGroupedTaps];
  uint8_t group[kMaxGroupedTaps];
};

__attribute__((target("avx,f16c"), always_inline)) inline bool SameBits(__m256 a, __m256 b) {
  const __m128i low =
      _mm_cmpeq_epi32(_mm_castps_si128(_mm256_castps256_ps128(a)), _mm_castps_si128(_mm256_castps256_ps128(b)));
  const __m128i high =
      _mm_cmpeq_epi32(_mm_castps_si128(_mm256_extractf128_ps(a, 1)), _mm_castps_si128(_mm256_extractf128_ps(b, 1)));
  return _mm_movemask_epi8(_mm_and_si128(low, high)) == 0xFFFF;
}

__attribute__((target("avx,f16c"))) void MakeRowPlan(const TextureUnit::Level& level, const TapGroups& groups,
                                                     __m256 v2, uint32_t taps, RowPlan& plan) {
  plan.v = v2;
  plan.usable = true;
  plan.grouped = false;
  // Both quads' v lanes the same: their y groups are the same too.
  if (!SameBits(v2, _mm256_permute2f128_ps(v2, v2, 0x00))) return;
  const __m128 height = _mm_set1_ps(static_cast<float>(level.height)), half = _mm_set1_ps(0.5f);
  const __m128 v = _mm256_castps256_ps128(v2);
  const __m256i pick01 = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), pick23 = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
  int32_t upper[kMaxGroupedTaps], lower[kMaxGroupedTaps];
  int32_t first = 0, last = 0;
  for (uint32_t h = 0; h < groups.count[1]; ++h) {
    const __m128 y = _mm_sub_ps(_mm_mul_ps(_mm_add_ps(v, _mm_set1_ps(groups.offsets[1][h])), height), half);
    const __m128 by = _mm_round_ps(y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m128 f = _mm_sub_ps(y, by);
    const __m128i i = _mm_cvttps_epi32(by);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(i, _mm_shuffle_epi32(i, 0xA0))) != 0xFFFF) return;
    upper[h] = _mm_cvtsi128_si32(i);
    lower[h] = _mm_extract_epi32(i, 2);
    const int32_t top = std::min(upper[h], lower[h]), bottom = std::max(upper[h], lower[h]);
    first = h == 0 ? top : std::min(first, top);
    last = h == 0 ? bottom : std::max(last, bottom);
    plan.wy01[h] = _mm256_permutevar_ps(BothHalves(f), pick01);
    plan.wy23[h] = _mm256_permutevar_ps(BothHalves(f), pick23);
  }
  // Rows between the groups' that no tap reads are filtered too; where that would mean more
  // filtering than a tap at a time (four rows a tap), the taps go so.
  const uint32_t rows = static_cast<uint32_t>(last - first) + 2;
  if (rows * groups.count[0] > kMaxRowLerps || rows * groups.count[0] > 4 * taps) return;
  plan.first = first;
  plan.rows = rows;
  for (uint32_t k = 0; k < taps; ++k) {
    const uint32_t h = groups.of[k][1], column = groups.of[k][0] * rows;
    plan.upper[k] = column + static_cast<uint32_t>(upper[h] - first);
    plan.lower[k] = column + static_cast<uint32_t>(lower[h] - first);
    plan.group[k] = static_cast<uint8_t>(h);
  }
  plan.grouped = true;
}

// The tap sums of kPairs pairs of quads (a pair's lanes in one register per axis, the first
// quad's in the low half) in the same rows of pixels, from their row plan, when in every x group
// each row of a quad reads neighbouring footprints and the lower row reads in the upper row's
// columns with the upper row's fractions (u does not change down the quad). Then a texel row
// filtered along x for one tap is the same row filtered for every tap of its x group that reads
// it, upper lanes or lower ones, so each such row is filtered once (a 3 x 3 blur filters six rows
// a column group where it filtered eighteen) and the taps only filter along y and sum, in tap
// order: the bits of the taps one at a time. Every tap's footprints lie inside the level (the
// caller tested it). The sums go to quads firstQuad, firstQuad + 1, ... of `out`. False, with
// nothing written, otherwise.
template <int kPairs, class Out>
__attribute__((target("avx,f16c"))) bool GroupedTapSums(const TextureUnit::Level& level, const TapGroups& groups,
                                                        const RowPlan& plan, const __m256* u2,
                                                        const float (*weights)[4], uint32_t taps, Out& out,
                                                        uint32_t firstQuad) {
  constexpr int kQuads = 2 * kPairs;
  const __m256 width = _mm256_set1_ps(static_cast<float>(level.width)), half = _mm256_set1_ps(0.5f);
  const __m256i pick01 = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  const __m128i steps = _mm_setr_epi32(0, 1, 0, 1);
  const size_t pitch = level.rowPitch;
  const uint32_t rows = plan.rows;
  // Row r of x group g, quad q: lerped[(g x rows + r) x kQuads + q].
  __m256 lerped[kQuads * kMaxRowLerps];
  for (uint32_t g = 0; g < groups.count[0]; ++g) {
    __m256 wx[kQuads];
    const uint8_t* at[kQuads];
    for (int p = 0; p < kPairs; ++p) {
      const __m256 x =
          _mm256_sub_ps(_mm256_mul_ps(_mm256_add_ps(u2[p], _mm256_set1_ps(groups.offsets[0][g])), width), half);
      const __m256 bx = _mm256_round_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      const __m256 fx = _mm256_sub_ps(x, bx);
      const __m256i ix = _mm256_cvttps_epi32(bx);
      const __m128i i0 = _mm256_castsi256_si128(ix), i1 = _mm256_extractf128_si256(ix, 1);
      const __m128i f0 = _mm_castps_si128(_mm256_castps256_ps128(fx));
      const __m128i f1 = _mm_castps_si128(_mm256_extractf128_ps(fx, 1));
      const __m128i pattern =
          _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi32(_mm_sub_epi32(i0, _mm_shuffle_epi32(i0, 0x00)), steps),
                                      _mm_cmpeq_epi32(_mm_sub_epi32(i1, _mm_shuffle_epi32(i1, 0x00)), steps)),
                        _mm_and_si128(_mm_cmpeq_epi32(f0, _mm_shuffle_epi32(f0, 0x44)),
                                      _mm_cmpeq_epi32(f1, _mm_shuffle_epi32(f1, 0x44))));
      if (_mm_movemask_epi8(pattern) != 0xFFFF) return false;
      // Lane 0's fraction in the low half and lane 1's in the high half, for each quad.
      wx[2 * p] = _mm256_permutevar_ps(_mm256_permute2f128_ps(fx, fx, 0x00), pick01);
      wx[2 * p + 1] = _mm256_permutevar_ps(_mm256_permute2f128_ps(fx, fx, 0x11), pick01);
      // The footprints lie inside the level, so every row the plan names and the texels from the
      // column to the column + 2 do.
      const uint8_t* first = level.data + static_cast<size_t>(plan.first) * pitch;
      at[2 * p] = first + static_cast<size_t>(_mm_cvtsi128_si32(i0)) * 8;
      at[2 * p + 1] = first + static_cast<size_t>(_mm_cvtsi128_si32(i1)) * 8;
    }
    __m256* to = lerped + g * rows * kQuads;
    bool sideBySide = true;
    for (int q = 1; q < kQuads; ++q) sideBySide = sideBySide && at[q] == at[q - 1] + 16;
    if (sideBySide) {
      // The quads' columns follow each other: a row under them is 2 x kQuads + 1 texels, and
      // each quad's right texels are the upper half of its left ones and the lower half of the
      // next quad's (each half converts alone, so they are the same floats).
      const uint8_t* row = at[0];
      for (uint32_t r = 0; r < rows; ++r, to += kQuads, row += pitch) {
        __m256 left[kQuads];
        for (int q = 0; q < kQuads; ++q) left[q] = TexelPair(row + 16 * q);
        for (int q = 0; q < kQuads; ++q) {
          const __m256 right =
              q + 1 < kQuads ? _mm256_permute2f128_ps(left[q], left[q + 1], 0x21) : TexelPair(row + 16 * q + 8);
          to[q] = LerpKeepNan(left[q], right, wx[q]);
        }
      }
      continue;
    }
    for (uint32_t r = 0; r < rows; ++r, to += kQuads) {
      for (int q = 0; q < kQuads; ++q) {
        const __m256 left = TexelPair(at[q]), right = TexelPair(at[q] + 8);
        to[q] = LerpKeepNan(left, right, wx[q]);
        at[q] += pitch;
      }
    }
  }
  __m256 sum01[kQuads], sum23[kQuads];
  for (int q = 0; q < kQuads; ++q) sum01[q] = sum23[q] = _mm256_setzero_ps();
  for (uint32_t k = 0; k < taps; ++k) {
    // Each quad's upper lanes' two texel rows, and its lower lanes'.
    const __m256* x01 = lerped + plan.upper[k] * kQuads;
    const __m256* x23 = lerped + plan.lower[k] * kQuads;
    const __m256 wy01 = plan.wy01[plan.group[k]], wy23 = plan.wy23[plan.group[k]];
    const __m256 w = BothHalves(_mm_loadu_ps(weights[k]));
    for (int q = 0; q < kQuads; ++q) {
      const __m256 p01 = LerpKeepNan(x01[q], x01[q + kQuads], wy01);
      const __m256 p23 = LerpKeepNan(x23[q], x23[q + kQuads], wy23);
      sum01[q] = _mm256_add_ps(sum01[q], _mm256_mul_ps(p01, w));
      sum23[q] = _mm256_add_ps(sum23[q], _mm256_mul_ps(p23, w));
    }
  }
  for (int q = 0; q < kQuads; ++q) out.Pairs(firstQuad + static_cast<uint32_t>(q), sum01[q], sum23[q]);
  return true;
}

// Resources::SampleTapSums. With a linear filter each tap's filtered texels stay as the footprint
// gave them, a lane's four channels in one half of a register, and are weighted and summed so:
// the per-channel weights of a tap are one vector in that same order, and the products and sums
// are the lane loop's, element by element. The regrouping into one channel per register then
// happens once per quad instead of once per tap. A quad with a footprint outside the texture
// goes a tap at a time through the general path, and so does every quad when the level of
// detail may change the filter.
template <class Out>
__attribute__((target("avx,f16c"))) void TapSums(const void* state, uint32_t texture, uint32_t sampler,
                                                 const swprog::QuadCoords* origins, uint32_t count,
                                                 const float (*offsets)[2], const float (*weights)[4], uint32_t taps,
                                                 Out& out) {
  const auto& stage = *static_cast<const StageResources*>(state);
  const QuadFilter filter = QuadFetchFor(stage, texture, sampler);
  if (filter == QuadFilter::kAny) {
    for (uint32_t i = 0; i < count; ++i) {
      TapSumsByTap(state, texture, sampler, filter, origins[i], offsets, weights, taps, out.Quad(i));
      out.Done(i);
    }
    return;
  }
  // See QuadsHalf4F16c: a local copy keeps the level in registers.
  const TextureUnit::Level local = stage.textures[texture].levels[0];
  // The smallest and largest offsets on each axis. A footprint's first texel, floor((u + du) x
  // size - 0.5), never decreases as du grows (each rounding step keeps the order), so a quad's
  // taps all lie inside the level exactly when those of the extreme offsets do: tested once per
  // quad instead of once per tap.
  float lowU = 0.0f, highU = 0.0f, lowV = 0.0f, highV = 0.0f;
  for (uint32_t k = 0; k < taps; ++k) {
    lowU = k == 0 ? offsets[k][0] : std::min(lowU, offsets[k][0]);
    highU = k == 0 ? offsets[k][0] : std::max(highU, offsets[k][0]);
    lowV = k == 0 ? offsets[k][1] : std::min(lowV, offsets[k][1]);
    highV = k == 0 ? offsets[k][1] : std::max(highV, offsets[k][1]);
  }
  const bool offsetsNumbers = taps > 0 && std::isfinite(lowU) && std::isfinite(highU) && std::isfinite(lowV) &&
                              std::isfinite(highV);
  const TapGroups& groups = filter == QuadFilter::kLinear && offsetsNumbers ? CachedTapGroups(offsets, taps) : kNoGroups;
  RowPlan plan;
  for (uint32_t i = 0; i < count; ++i) {
    const __m128 u = _mm_loadu_ps(origins[i].u), v = _mm_loadu_ps(origins[i].v);
    uint32_t k = 0;
    const bool inside = filter == QuadFilter::kLinear && offsetsNumbers && local.offsets32 &&
                        AllFootprintsInside(local, _mm_add_ps(u, _mm_set1_ps(lowU)), _mm_add_ps(u, _mm_set1_ps(highU)),
                                            _mm_add_ps(v, _mm_set1_ps(lowV)), _mm_add_ps(v, _mm_set1_ps(highV)));
    if (inside && i + 1 < count) {
      const __m128 u1 = _mm_loadu_ps(origins[i + 1].u), v1 = _mm_loadu_ps(origins[i + 1].v);
      if (AllFootprintsInside(local, _mm_add_ps(u1, _mm_set1_ps(lowU)), _mm_add_ps(u1, _mm_set1_ps(highU)),
                              _mm_add_ps(v1, _mm_set1_ps(lowV)), _mm_add_ps(v1, _mm_set1_ps(highV)))) {
        // Two quads whose taps all lie inside: their coordinates are worked out in one register
        // (the first quad's lanes in the low half), each lane's arithmetic as a quad at a time.
        const __m256 u2 = _mm256_insertf128_ps(_mm256_castps128_ps256(u), u1, 1);
        const __m256 v2 = _mm256_insertf128_ps(_mm256_castps128_ps256(v), v1, 1);
        const __m256 width = _mm256_set1_ps(static_cast<float>(local.width));
        const __m256 height = _mm256_set1_ps(static_cast<float>(local.height));
        const __m256 half = _mm256_set1_ps(0.5f);
        if (groups.usable) {
          // A plan serves the same bits of v (equal values may differ in the sign of a zero, which
          // changes no first texel or fraction, but equal bits need no argument).
          const bool reuse = plan.usable && SameBits(v2, plan.v);
          if (!reuse) MakeRowPlan(local, groups, v2, taps, plan);
          if (plan.grouped && i + 3 < count) {
            // Two more quads in the same rows whose taps all lie inside: four at a time.
            const __m128 u3 = _mm_loadu_ps(origins[i + 2].u), v3 = _mm_loadu_ps(origins[i + 2].v);
            const __m128 u4 = _mm_loadu_ps(origins[i + 3].u), v4 = _mm_loadu_ps(origins[i + 3].v);
            const __m256 pairs[2] = {u2, _mm256_insertf128_ps(_mm256_castps128_ps256(u3), u4, 1)};
            if (SameBits(_mm256_insertf128_ps(_mm256_castps128_ps256(v3), v4, 1), plan.v) &&
                AllFootprintsInside(local, _mm_add_ps(u3, _mm_set1_ps(lowU)), _mm_add_ps(u3, _mm_set1_ps(highU)),
                                    _mm_add_ps(v3, _mm_set1_ps(lowV)), _mm_add_ps(v3, _mm_set1_ps(highV))) &&
                AllFootprintsInside(local, _mm_add_ps(u4, _mm_set1_ps(lowU)), _mm_add_ps(u4, _mm_set1_ps(highU)),
                                    _mm_add_ps(v4, _mm_set1_ps(lowV)), _mm_add_ps(v4, _mm_set1_ps(highV))) &&
                GroupedTapSums<2>(local, groups, plan, pairs, weights, taps, out, i)) {
              i += 3;
              continue;
            }
          }
          if (plan.grouped && GroupedTapSums<1>(local, groups, plan, &u2, weights, taps, out, i)) {
            ++i;
            continue;
          }
        }
        __m256 sum01 = _mm256_setzero_ps(), sum23 = sum01, next01 = sum01, next23 = sum01;
        for (k = 0; k < taps; ++k) {
          const __m256 x = _mm256_sub_ps(_mm256_mul_ps(_mm256_add_ps(u2, _mm256_set1_ps(offsets[k][0])), width), half);
          const __m256 y = _mm256_sub_ps(_mm256_mul_ps(_mm256_add_ps(v2, _mm256_set1_ps(offsets[k][1])), height), half);
          const __m256 bx = _mm256_round_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
          const __m256 by = _mm256_round_ps(y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
          const __m256 fx = _mm256_sub_ps(x, bx), fy = _mm256_sub_ps(y, by);
          const __m256i ix = _mm256_cvttps_epi32(bx), iy = _mm256_cvttps_epi32(by);
          const __m128 w4 = _mm_loadu_ps(weights[k]);
          const __m256 w = _mm256_insertf128_ps(_mm256_castps128_ps256(w4), w4, 1);
          __m256 p01, p23;
          BilinearPairsFrom(local, _mm256_castps256_ps128(fx), _mm256_castps256_ps128(fy), _mm256_castsi256_si128(ix),
                            _mm256_castsi256_si128(iy), p01, p23);
          sum01 = _mm256_add_ps(sum01, _mm256_mul_ps(p01, w));
          sum23 = _mm256_add_ps(sum23, _mm256_mul_ps(p23, w));
          BilinearPairsFrom(local, _mm256_extractf128_ps(fx, 1), _mm256_extractf128_ps(fy, 1),
                            _mm256_extractf128_si256(ix, 1), _mm256_extractf128_si256(iy, 1), p01, p23);
          next01 = _mm256_add_ps(next01, _mm256_mul_ps(p01, w));
          next23 = _mm256_add_ps(next23, _mm256_mul_ps(p23, w));
        }
        out.Pairs(i, sum01, sum23);
        out.Pairs(i + 1, next01, next23);
        ++i;
        continue;
      }
    }
    if (inside) {
      __m256 sum01 = _mm256_setzero_ps(), sum23 = sum01;
      for (; k < taps; ++k) {
        __m256 p01, p23;
        BilinearPairsHalf4F16c<Range::kKnownInside>(local, _mm_add_ps(u, _mm_set1_ps(offsets[k][0])),
                                                    _mm_add_ps(v, _mm_set1_ps(offsets[k][1])), p01, p23);
        const __m128 w4 = _mm_loadu_ps(weights[k]);
        const __m256 w = _mm256_insertf128_ps(_mm256_castps128_ps256(w4), w4, 1);
        sum01 = _mm256_add_ps(sum01, _mm256_mul_ps(p01, w));
        sum23 = _mm256_add_ps(sum23, _mm256_mul_ps(p23, w));
      }
      out.Pairs(i, sum01, sum23);
      continue;
    }
    if (filter == QuadFilter::kLinear) {
      __m256 sum01 = _mm256_setzero_ps(), sum23 = sum01;
      for (; k < taps; ++k) {
        __m256 p01, p23;
        if (!BilinearPairsHalf4F16c(local, _mm_add_ps(u, _mm_set1_ps(offsets[k][0])),
                                    _mm_add_ps(v, _mm_set1_ps(offsets[k][1])), p01, p23)) {
          break;
        }
        const __m128 w4 = _mm_loadu_ps(weights[k]);
        const __m256 w = _mm256_insertf128_ps(_mm256_castps128_ps256(w4), w4, 1);
        sum01 = _mm256_add_ps(sum01, _mm256_mul_ps(p01, w));
        sum23 = _mm256_add_ps(sum23, _mm256_mul_ps(p23, w));
      }
      if (k == taps) out.Pairs(i, sum01, sum23);
    } else {
      // Point texels come one channel per register already.
      __m128 r = _mm_setzero_ps(), g = r, b = r, a = r;
      for (; k < taps; ++k) {
        swprog::QuadFloat4 texel;
        if (!PointQuadHalf4F16cCore(local, _mm_add_ps(u, _mm_set1_ps(offsets[k][0])),
                                    _mm_add_ps(v, _mm_set1_ps(offsets[k][1])), texel)) {
          break;
        }
        r = _mm_add_ps(r, _mm_mul_ps(_mm_loadu_ps(texel.x), _mm_set1_ps(weights[k][0])));
        g = _mm_add_ps(g, _mm_mul_ps(_mm_loadu_ps(texel.y), _mm_set1_ps(weights[k][1])));
        b = _mm_add_ps(b, _mm_mul_ps(_mm_loadu_ps(texel.z), _mm_set1_ps(weights[k][2])));
        a = _mm_add_ps(a, _mm_mul_ps(_mm_loadu_ps(texel.w), _mm_set1_ps(weights[k][3])));
      }
      if (k == taps) {
        swprog::QuadFloat4& quad = out.Quad(i);
        _mm_storeu_ps(quad.x, r);
        _mm_storeu_ps(quad.y, g);
        _mm_storeu_ps(quad.z, b);
        _mm_storeu_ps(quad.w, a);
        out.Done(i);
      }
    }
    if (k != taps) {
      TapSumsByTap(state, texture, sampler, filter, origins[i], offsets, weights, taps, out.Quad(i));
      out.Done(i);
    }
  }
}

void QuadTapSumsService(const void* state, uint32_t texture, uint32_t sampler, const swprog::QuadCoords* origins,
                        uint32_t count, const float (*offsets)[2], const float (*weights)[4], uint32_t taps,
                        swprog::QuadFloat4* out) {
  // Packed formats (RGBA8 and the like) have no tap-sum path of their own here: the formats read
  // by channel sum neighbouring quads from texels decoded once, the others are served whole by the
  // level batches' fetches where the texture allows.
  const auto& stage = *static_cast<const StageResources*>(state);
  if (SharedTexelTapSums(stage, texture, sampler, origins, count, offsets, weights, taps, out)) return;
  if (PackedTapSums(state, texture, sampler, origins, count, offsets, weights, taps, out)) return;
  TapSumFloats floats{out};
  TapSums(state, texture, sampler, origins, count, offsets, weights, taps, floats);
}

constexpr swprog::Services kServices{&SampleService, &LoadService};

}  // namespace

bool TextureUnit::Bind(const ShaderResourceView* view) {
  *this = TextureUnit{};
  if (view == nullptr) return false;
  const ResourceCore* resource = view->Resource();
  const FormatInfo& info = view->Format();
  const bool sampleable = info.cls == FormatClass::kColor || info.cls == FormatClass::kDepthRead ||
                          info.cls == FormatClass::kInteger || info.cls == FormatClass::kStencilRead;
  if (resource == nullptr || resource->IsBuffer() || !sampleable) return false;
  volume = resource->dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D;
  levelCount = static_cast<int>(std::min<UINT>(view->mipCount, D3D11_REQ_MIP_LEVELS));
  const UINT slice = volume ? 0 : view->firstSlice;
  for (int i = 0; i < levelCount; ++i) {
    const UINT subresource = view->firstMip + static_cast<UINT>(i) + slice * resource->mipLevels;
    if (subresource >= resource->SubresourceCount()) return levelCount = 0, false;
    const SubresourceLayout& layout = resource->Layout(subresource);
    levels[i] = {resource->Data(subresource),
                 static_cast<int>(layout.width),
                 static_cast<int>(layout.height),
                 static_cast<int>(layout.depth),
                 layout.rowPitch,
                 layout.depthPitch,
                 uint64_t{layout.depthPitch} * layout.depth <= INT32_MAX &&
                     uint64_t{layout.rowPitch} * layout.height <= INT32_MAX};
  }
  if (levelCount == 0) return false;
  format = &info;
  decode = DecoderFor(info.format);
  quadHalf = decode == &DecodeHalf4F16c && !volume && levelCount == 1;
  depth24 = ReadsAsDepth24(info) && HasAvx2() && !GeneralPathsOnly();
  // RGBA16F keeps its own whole-quad fetches and processor conversions.
  if (decode != &DecodeHalf4F16c && !GeneralPathsOnly()) packed.Build(info, decode);
  if (packed.Usable() && !volume) {
    const ChannelFormat read = ChannelFormatOf(info.format);
    if (ChannelReadExact(read, info.format, decode)) channels = read;
  }
  half4Levels = decode == &DecodeHalf4F16c && !volume && HasAvx2() && !GeneralPathsOnly();
  rgba8Clamped = decode == &DecodeUnorm8x4 && QuadFetchable() && HasAvx2() &&
                 std::all_of(levels.begin(), levels.begin() + levelCount, [](const Level& l) { return l.offsets32; });
  return true;
}

void StageResources::Prepare() {
  for (size_t i = 0; i < samplers.size(); ++i) {
    // With one level the level of detail only picks between the magnification and minification
    // filters; when they agree (or the sampler is anisotropic, which filters linearly) it picks
    // nothing, and level 0 is read with that filter whatever the bias and level clamps say.
    const UINT filter = samplers[i].Filter;
    const bool anisotropic = (filter & kFilterAnisotropic) != 0;
    const bool magLinear = (filter & kFilterMagLinear) != 0, minLinear = (filter & kFilterMinLinear) != 0;
    if (anisotropic || (magLinear && minLinear)) {
      quadFilters[i] = QuadFilter::kLinear;
    } else if (!magLinear && !minLinear) {
      quadFilters[i] = QuadFilter::kPoint;
    } else {
      quadFilters[i] = QuadFilter::kAny;
    }
  }
}

D3D11_SAMPLER_DESC DefaultSamplerDesc() {
  D3D11_SAMPLER_DESC desc{};
  desc.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  desc.AddressU = desc.AddressV = desc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  desc.MaxAnisotropy = 1;
  desc.ComparisonFunc = D3D11_COMPARISON_NEVER;
  for (float& c : desc.BorderColor) c = 1.0f;
  desc.MinLOD = -3.402823466e+38f;
  desc.MaxLOD = 3.402823466e+38f;
  return desc;
}

const swprog::Services& SamplingServices() { return kServices; }

QuadSamplesFn QuadBatchSampling() { return &QuadSamplesService; }

QuadTapSumsFn QuadTapSumSampling() { return HasAvxF16c() ? &QuadTapSumsService : nullptr; }

void TapSumsIntoHalf4Rows(const StageResources& stage, uint32_t texture, uint32_t sampler,
                          const swprog::QuadCoords* origins, uint32_t count, const float (*offsets)[2],
                          const float (*weights)[4], uint32_t taps, uint8_t* row0, size_t pitch, bool stream) {
  TapSumRows rows{row0, pitch, stream, {}};
  TapSums(&stage, texture, sampler, origins, count, offsets, weights, taps, rows);
}

bool PackedQuadAt(const TextureUnit& unit, int levelIndex, bool linear, const swprog::QuadCoords& coords,
                  const D3D11_SAMPLER_DESC& sampler, swprog::QuadFloat4& out) {
  return PackedQuad(unit, unit.levels[levelIndex], unit.packed, unit.format->bytes, linear, coords, &sampler, out);
}

QuadSampleFn QuadSamplingShortcut(const StageResources& resources) {
  for (const TextureUnit& unit : resources.textures) {
    if (unit.quadHalf || (unit.QuadFetchable() && unit.levelCount == 1) || unit.rgba8Clamped) return &QuadSampleService;
  }
  return nullptr;
}

bool AddressedHalf4QuadAt(const TextureUnit::Level& level, const D3D11_SAMPLER_DESC& sampler,
                          const swprog::QuadCoords& coords, swprog::QuadFloat4& out) {
  return AddressedBilinearQuadHalf4(level, sampler, _mm_loadu_ps(coords.u), _mm_loadu_ps(coords.v), out);
}

}  // namespace d3d11sw
