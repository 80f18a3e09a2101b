// Whole-quad reads of the packed colour formats frames sample (R8G8B8A8, R10G10B10A2, R11G11B10
// float, R16G16 float, R32 float, R8, R8G8), each with its own SIMD decode inline: four lanes'
// texels go by channel into two 256-bit registers (red and green of lanes 0-3, then blue and
// alpha), converted four lanes at a time, and the bilinear sums are the general path's (each
// lane's upper left and right texels weighted and added, then the lower left, then the lower
// right, the weights (1 - fx)(1 - fy), fx(1 - fy), (1 - fx)fy, fx fy), so every value is its bits.
// A channel the format lacks decodes as 0 (colour) or 1 (alpha) and is filtered like the others:
// weights inside a level are finite and never negative, so the sums are the general path's too.
//
// Each decode is checked once per process against the general decoder over every value of every
// component (ChannelReadExact); a format whose check fails keeps the codec's reads.
#pragma once

#include <cstdint>

#include <immintrin.h>

#include "QuadTexels.h"

namespace d3d11sw {

enum class ChannelFormat : uint8_t { kNone, kRgba8, kRgb10A2, kR11G11B10, kRg16f, kR32f, kR8, kRg8 };

// The formats above by their DXGI name (the view's format), kNone for any other.
ChannelFormat ChannelFormatOf(DXGI_FORMAT format);

// Whether the processor runs the reads (AVX2 and F16C) and the read of `format` (the channel
// form of `dxgi`) gives the floats of `reference`, the unit's decoder, for every texel value.
bool ChannelReadExact(ChannelFormat format, DXGI_FORMAT dxgi, TextureUnit::Decode reference);

namespace channels {

// raw / max rounded once to float, as the general decoder's division in double gives it: the
// product with the reciprocal in double is within an ulp of double of the quotient, which never
// lies that close to a halfway point between floats for these denominators (ChannelReadExact
// checks every value). No fused multiply-add anywhere here: it would change the sums' bits.
__attribute__((target("avx2,f16c"), always_inline)) inline __m256 Unorm(__m128i low, double lowInverse, __m128i high,
                                                                        double highInverse) {
  const __m128 l = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(low), _mm256_set1_pd(lowInverse)));
  const __m128 h = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(high), _mm256_set1_pd(highInverse)));
  return _mm256_set_m128(h, l);
}

// Floats converted from 11- and 10-bit floats moved into halves, their NaNs made the general
// decoder's: the quiet NaN with the sign the texel had. (Halves need none: the general decoder
// keeps a half NaN's payload as the conversion does.)
__attribute__((target("avx2,f16c"), always_inline)) inline __m256 PlainNaNs(__m256 v) {
  const __m256 nan = _mm256_cmp_ps(v, v, _CMP_UNORD_Q);
  const __m256 plain = _mm256_or_ps(_mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(INT32_MIN))),
                                    _mm256_castsi256_ps(_mm256_set1_epi32(0x7FC00000)));
  return _mm256_blendv_ps(v, plain, nan);
}

__attribute__((target("avx2,f16c"), always_inline)) inline __m256 Halves(__m128 low, __m128 high) {
  return _mm256_set_m128(high, low);
}
__attribute__((target("avx2,f16c"), always_inline)) inline __m256 ZeroOne() {
  return Halves(_mm_setzero_ps(), _mm_set1_ps(1.0f));
}

// Four lanes' texels (lane 0 lowest, each texel in the low bits of its 32-bit lane) to floats by
// channel: red and green in `rg`, blue and alpha in `ba`.
template <ChannelFormat kFormat>
__attribute__((target("avx2,f16c"), always_inline)) inline void Decode(__m128i w, __m256& rg, __m256& ba) {
  if constexpr (kFormat == ChannelFormat::kRgba8) {
    // Its decoder multiplies by 1/255 (no division).
    Unorm8x4Quads::Channels(w, rg, ba);
  } else if constexpr (kFormat == ChannelFormat::kRgb10A2) {
    const __m128i field = _mm_set1_epi32(0x3FF);
    rg = Unorm(_mm_and_si128(w, field), 1.0 / 1023.0, _mm_and_si128(_mm_srli_epi32(w, 10), field), 1.0 / 1023.0);
    ba = Unorm(_mm_and_si128(_mm_srli_epi32(w, 20), field), 1.0 / 1023.0, _mm_srli_epi32(w, 30), 1.0 / 3.0);
  } else if constexpr (kFormat == ChannelFormat::kR11G11B10) {
    // 11- and 10-bit floats share the half's exponent: moved to the top of 15 bits they are halves.
    const __m128i r = _mm_slli_epi32(_mm_and_si128(w, _mm_set1_epi32(0x7FF)), 4);
    const __m128i g = _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(w, 11), _mm_set1_epi32(0x7FF)), 4);
    const __m128i b = _mm_slli_epi32(_mm_srli_epi32(w, 22), 5);
    rg = PlainNaNs(_mm256_cvtph_ps(_mm_packus_epi32(r, g)));
    ba = PlainNaNs(Halves(_mm_cvtph_ps(_mm_packus_epi32(b, b)), _mm_set1_ps(1.0f)));
  } else if constexpr (kFormat == ChannelFormat::kRg16f) {
    const __m128i byChannel = _mm_shuffle_epi8(w, _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15));
    rg = _mm256_cvtph_ps(byChannel);
    ba = ZeroOne();
  } else if constexpr (kFormat == ChannelFormat::kR32f) {
    rg = Halves(_mm_castsi128_ps(w), _mm_setzero_ps());
    ba = ZeroOne();
  } else if constexpr (kFormat == ChannelFormat::kR8) {
    const __m128 red = _mm256_cvtpd_ps(
        _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_and_si128(w, _mm_set1_epi32(0xFF))), _mm256_set1_pd(1.0 / 255.0)));
    rg = Halves(red, _mm_setzero_ps());
    ba = ZeroOne();
  } else {
    static_assert(kFormat == ChannelFormat::kRg8);
    const __m128i byte = _mm_set1_epi32(0xFF);
    rg = Unorm(_mm_and_si128(w, byte), 1.0 / 255.0, _mm_and_si128(_mm_srli_epi32(w, 8), byte), 1.0 / 255.0);
    ba = ZeroOne();
  }
}

// Formats whose blue and alpha are the constants 0 and 1 in every texel.
template <ChannelFormat kFormat>
constexpr bool kRedGreenOnly = kFormat == ChannelFormat::kRg16f || kFormat == ChannelFormat::kR32f ||
                               kFormat == ChannelFormat::kR8 || kFormat == ChannelFormat::kRg8;

// The first texel of each lane's footprint; offsets in 32 bits worked out four lanes at a time
// where the level allows (Level::offsets32).
template <size_t kTexel>
__attribute__((target("avx2,f16c"), always_inline)) inline void Addresses(const TextureUnit::Level& level,
                                                                          const QuadFootprint& f,
                                                                          const uint8_t* at[swprog::kLanes]) {
  if (!level.offsets32) {
    FootprintAddresses(level, f, kTexel, at);
    return;
  }
  const __m128i ix = _mm_cvttps_epi32(f.bx), iy = _mm_cvttps_epi32(f.by);
  const __m128i column = kTexel == 1 ? ix : _mm_slli_epi32(ix, kTexel == 2 ? 1 : 2);
  const __m128i offsets =
      _mm_add_epi32(_mm_mullo_epi32(iy, _mm_set1_epi32(static_cast<int32_t>(level.rowPitch))), column);
  const uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(offsets));
  const uint64_t high = static_cast<uint64_t>(_mm_extract_epi64(offsets, 1));
  at[0] = level.data + static_cast<uint32_t>(low);
  at[1] = level.data + (low >> 32);
  at[2] = level.data + static_cast<uint32_t>(high);
  at[3] = level.data + (high >> 32);
}

template <ChannelFormat kFormat>
constexpr size_t kBytes = kFormat == ChannelFormat::kR8    ? 1
                          : kFormat == ChannelFormat::kRg8 ? 2
                                                           : 4;

template <size_t kSize>
inline uint32_t Load(const uint8_t* at) {
  if constexpr (kSize == 1) {
    return at[0];
  } else if constexpr (kSize == 2) {
    uint16_t w;
    std::memcpy(&w, at, sizeof(w));
    return w;
  } else {
    return Word32(at);
  }
}

// The texel at each lane's address (plus `offset` bytes).
template <size_t kTexel>
__attribute__((target("avx2,f16c"), always_inline)) inline __m128i LaneTexels(const uint8_t* const at[swprog::kLanes],
                                                                              size_t offset) {
  return _mm_setr_epi32(
      static_cast<int32_t>(Load<kTexel>(at[0] + offset)), static_cast<int32_t>(Load<kTexel>(at[1] + offset)),
      static_cast<int32_t>(Load<kTexel>(at[2] + offset)), static_cast<int32_t>(Load<kTexel>(at[3] + offset)));
}

// Each lane's footprint row at its address (plus `offset` bytes): the lanes' left texels and their
// right ones. Exactly two texels are read per lane.
template <size_t kTexel>
__attribute__((target("avx2,f16c"), always_inline)) inline void LaneRowTexels(const uint8_t* const at[swprog::kLanes],
                                                                              size_t offset, __m128i& left,
                                                                              __m128i& right) {
  if constexpr (kTexel == 4) {
    LaneRowWords(at, offset, left, right);
  } else {
    const __m128i pairs = LaneTexels<2 * kTexel>(at, offset);
    left = _mm_and_si128(pairs, _mm_set1_epi32((1 << (8 * kTexel)) - 1));
    right = _mm_srli_epi32(pairs, 8 * kTexel);
  }
}

}  // namespace channels

// A format's whole-quad reads: Channels gives a quad's samples by channel (every footprint inside
// the level), Inside stores them as the other reads of QuadTexels.h do.
template <ChannelFormat kFormat>
struct ChannelQuads {
  static constexpr size_t kTexel = channels::kBytes<kFormat>;

  template <bool kLinear>
  __attribute__((target("avx2,f16c"), always_inline)) static inline void Channels(const TextureUnit::Level& level,
                                                                                  const QuadFootprint& f, __m256& rg,
                                                                                  __m256& ba) {
    const uint8_t* at[swprog::kLanes];
    channels::Addresses<kTexel>(level, f, at);
    if (!kLinear) {
      channels::Decode<kFormat>(channels::LaneTexels<kTexel>(at, 0), rg, ba);
      return;
    }
    const QuadWeights w = WeightsOf(f);
    const __m256 w00 = _mm256_set_m128(w.w00, w.w00), w10 = _mm256_set_m128(w.w10, w.w10);
    const __m256 w01 = _mm256_set_m128(w.w01, w.w01), w11 = _mm256_set_m128(w.w11, w.w11);
    __m128i left, right, lowerLeft, lowerRight;
    if (kTexel == 4 && at[1] == at[0] + 4 && at[2] == at[0] + level.rowPitch && at[3] == at[2] + 4) {
      // Neighbouring footprints (a mapping near one texel per pixel): the upper lanes' rows are
      // the level's rows y and y + 1, the lower lanes' y + 1 and y + 2, each three texels from
      // the first lane's column, and the second lane's left texel is the first lane's right one.
      // Eight bytes from the column and eight from the next texel give both lanes' left and right
      // texels of a row; the footprints lie inside the level, so no read leaves the row.
      const size_t pitch = level.rowPitch;
      const __m128i a0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[0]));
      const __m128i b0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[0] + 4));
      const __m128i a1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[0] + pitch));
      const __m128i b1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[0] + pitch + 4));
      const __m128i a2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[0] + 2 * pitch));
      const __m128i b2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[0] + 2 * pitch + 4));
      left = _mm_unpacklo_epi64(a0, a1);
      right = _mm_unpacklo_epi64(b0, b1);
      lowerLeft = _mm_unpacklo_epi64(a1, a2);
      lowerRight = _mm_unpacklo_epi64(b1, b2);
    } else {
      channels::LaneRowTexels<kTexel>(at, 0, left, right);
      channels::LaneRowTexels<kTexel>(at, level.rowPitch, lowerLeft, lowerRight);
    }
    __m256 lrg, lba, rrg, rba;
    channels::Decode<kFormat>(left, lrg, lba);
    channels::Decode<kFormat>(right, rrg, rba);
    rg = _mm256_add_ps(_mm256_mul_ps(w00, lrg), _mm256_mul_ps(w10, rrg));
    ba = _mm256_add_ps(_mm256_mul_ps(w00, lba), _mm256_mul_ps(w10, rba));
    channels::Decode<kFormat>(lowerLeft, lrg, lba);
    channels::Decode<kFormat>(lowerRight, rrg, rba);
    rg = _mm256_add_ps(_mm256_add_ps(rg, _mm256_mul_ps(w01, lrg)), _mm256_mul_ps(w11, rrg));
    if constexpr (channels::kRedGreenOnly<kFormat>) {
      // Blue: the weights times 0 summed, +0 (they are finite and never negative). Alpha: the
      // weights times 1 summed, the weights' own sum in the same order.
      ba = _mm256_set_m128(_mm_add_ps(_mm_add_ps(_mm_add_ps(w.w00, w.w10), w.w01), w.w11), _mm_setzero_ps());
    } else {
      ba = _mm256_add_ps(_mm256_add_ps(ba, _mm256_mul_ps(w01, lba)), _mm256_mul_ps(w11, rba));
    }
  }

  template <bool kLinear>
  __attribute__((target("avx2,f16c"), always_inline)) static inline void Inside(const TextureUnit::Level& level,
                                                                                const QuadFootprint& f,
                                                                                swprog::QuadFloat4& out) {
    __m256 rg, ba;
    Channels<kLinear>(level, f, rg, ba);
    _mm_storeu_ps(out.x, _mm256_castps256_ps128(rg));
    _mm_storeu_ps(out.y, _mm256_extractf128_ps(rg, 1));
    _mm_storeu_ps(out.z, _mm256_castps256_ps128(ba));
    _mm_storeu_ps(out.w, _mm256_extractf128_ps(ba, 1));
  }
};

// A whole quad through ChannelQuads when every footprint lies inside the level; false, with
// nothing written, otherwise (a NaN coordinate never lies inside).
template <ChannelFormat kFormat, bool kLinear>
__attribute__((target("avx2,f16c"), always_inline)) inline bool InsideChannelQuad(const TextureUnit::Level& level,
                                                                                  const swprog::QuadCoords& c,
                                                                                  swprog::QuadFloat4& out) {
  const QuadFootprint f = FootprintOf(level, kLinear, c);
  if (f.insideMask != 0xF) return false;
  ChannelQuads<kFormat>::template Inside<kLinear>(level, f, out);
  return true;
}

// The same, the format chosen at run time (one switch per quad): for single-quad calls.
bool InsideChannelQuadAny(ChannelFormat format, const TextureUnit::Level& level, bool linear,
                          const swprog::QuadCoords& c, swprog::QuadFloat4& out);

}  // namespace d3d11sw
