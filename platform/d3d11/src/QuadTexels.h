// Whole-quad texel reads shared by the quad paths of Sampler.cpp and LevelSampling.cpp, for a quad
// whose footprints all lie inside one level (QuadFootprint::insideMask == 0xF). Each format's read
// gives the general decoder's floats, and the bilinear sums keep the general path's order per lane
// and channel (the upper row's left and right texel, then the lower row's left and right, added
// from the left), so the results are its bits. Texels are regrouped by channel before they are
// converted: the four lanes of a channel then share one register, and the samples go out without
// a transpose.
#pragma once

#include <cstring>

#include <immintrin.h>

#include "QuadFootprint.h"

namespace d3d11sw {

// The process's width (SwSimd.h) reaches AVX2: the integer reads of 256 bits may run.
inline bool HasAvx2() { return swsimd::Has(swsimd::Width::kAvx2); }

// It reaches AVX-512: the tap sums may take 16 pixels a register.
inline bool HasAvx512() { return swsimd::Has(swsimd::Width::kAvx512); }

// Four lanes' samples, one register per lane (red, green, blue, alpha), stored a channel per row.
__attribute__((target("avx,f16c"), always_inline)) inline void StoreLanes(__m128 lanes[swprog::kLanes],
                                                                          swprog::QuadFloat4& out) {
  _MM_TRANSPOSE4_PS(lanes[0], lanes[1], lanes[2], lanes[3]);
  _mm_storeu_ps(out.x, lanes[0]);
  _mm_storeu_ps(out.y, lanes[1]);
  _mm_storeu_ps(out.z, lanes[2]);
  _mm_storeu_ps(out.w, lanes[3]);
}

// The first texel of each lane's footprint (the texel under a point lane).
__attribute__((target("avx,f16c"), always_inline)) inline void FootprintAddresses(const TextureUnit::Level& level,
                                                                                  const QuadFootprint& f, size_t bytes,
                                                                                  const uint8_t* at[swprog::kLanes]) {
  alignas(16) int32_t ix[4], iy[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(ix), _mm_cvttps_epi32(f.bx));
  _mm_store_si128(reinterpret_cast<__m128i*>(iy), _mm_cvttps_epi32(f.by));
  for (int l = 0; l < swprog::kLanes; ++l) {
    at[l] = level.data + static_cast<size_t>(iy[l]) * level.rowPitch + static_cast<size_t>(ix[l]) * bytes;
  }
}

inline uint32_t Word32(const uint8_t* at) {
  uint32_t w;
  std::memcpy(&w, at, sizeof(w));
  return w;
}
inline uint64_t Word64(const uint8_t* at) {
  uint64_t w;
  std::memcpy(&w, at, sizeof(w));
  return w;
}

// One 4-byte texel per lane at `at` (plus `offset` bytes), lane 0 lowest.
__attribute__((target("avx,f16c"), always_inline)) inline __m128i LaneWords(const uint8_t* const at[swprog::kLanes],
                                                                            size_t offset) {
  return _mm_setr_epi32(static_cast<int32_t>(Word32(at[0] + offset)), static_cast<int32_t>(Word32(at[1] + offset)),
                        static_cast<int32_t>(Word32(at[2] + offset)), static_cast<int32_t>(Word32(at[3] + offset)));
}

// Each lane's footprint row at `at` (plus `offset` bytes) as two 4-byte texels: the four lanes'
// left texels and their right texels.
__attribute__((target("avx,f16c"), always_inline)) inline void LaneRowWords(const uint8_t* const at[swprog::kLanes],
                                                                            size_t offset, __m128i& left,
                                                                            __m128i& right) {
  const __m128 p01 = _mm_castsi128_ps(
      _mm_set_epi64x(static_cast<int64_t>(Word64(at[1] + offset)), static_cast<int64_t>(Word64(at[0] + offset))));
  const __m128 p23 = _mm_castsi128_ps(
      _mm_set_epi64x(static_cast<int64_t>(Word64(at[3] + offset)), static_cast<int64_t>(Word64(at[2] + offset))));
  left = _mm_castps_si128(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0)));
  right = _mm_castps_si128(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1)));
}

// The bilinear weights of the general path ((1 - fx)(1 - fy), fx(1 - fy), (1 - fx)fy, fx fy), per lane.
struct QuadWeights {
  __m128 w00, w10, w01, w11;
};
__attribute__((target("avx,f16c"), always_inline)) inline QuadWeights WeightsOf(const QuadFootprint& f) {
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 fx = _mm_sub_ps(f.x, f.bx), fy = _mm_sub_ps(f.y, f.by);
  const __m128 gx = _mm_sub_ps(one, fx), gy = _mm_sub_ps(one, fy);
  return {_mm_mul_ps(gx, gy), _mm_mul_ps(fx, gy), _mm_mul_ps(gx, fy), _mm_mul_ps(fx, fy)};
}

// R8G8B8A8_UNORM: each byte times 1/255 in float, as its decoder reads it.
struct Unorm8x4Quads {
  // Four lanes' words as floats by channel: red and green of lanes 0-3 in `rg`, blue and alpha in `ba`.
  __attribute__((target("avx2,f16c"), always_inline)) static inline void Channels(__m128i words, __m256& rg,
                                                                                  __m256& ba) {
    const __m128i byChannel =
        _mm_shuffle_epi8(words, _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
    const __m256 scale = _mm256_set1_ps(1.0f / 255.0f);
    rg = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(byChannel)), scale);
    ba = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_unpackhi_epi64(byChannel, byChannel))), scale);
  }

  // The quad's samples left by channel as Channels leaves texels (a trilinear quad blends two
  // levels' registers before it stores them).
  template <bool kLinear>
  __attribute__((target("avx2,f16c"), always_inline)) static inline void InsideChannels(const TextureUnit::Level& level,
                                                                                        const QuadFootprint& f,
                                                                                        __m256& rg, __m256& ba) {
    const uint8_t* at[swprog::kLanes];
    FootprintAddresses(level, f, 4, at);
    if (!kLinear) {
      Channels(LaneWords(at, 0), rg, ba);
    } else {
      const QuadWeights w = WeightsOf(f);
      // The four lanes' weights in both halves (red and green, or blue and alpha, of lanes 0 to 3).
      const __m256 w00 = _mm256_set_m128(w.w00, w.w00), w10 = _mm256_set_m128(w.w10, w.w10);
      const __m256 w01 = _mm256_set_m128(w.w01, w.w01), w11 = _mm256_set_m128(w.w11, w.w11);
      __m128i left, right;
      __m256 lrg, lba, rrg, rba;
      LaneRowWords(at, 0, left, right);
      Channels(left, lrg, lba);
      Channels(right, rrg, rba);
      rg = _mm256_add_ps(_mm256_mul_ps(w00, lrg), _mm256_mul_ps(w10, rrg));
      ba = _mm256_add_ps(_mm256_mul_ps(w00, lba), _mm256_mul_ps(w10, rba));
      LaneRowWords(at, level.rowPitch, left, right);
      Channels(left, lrg, lba);
      Channels(right, rrg, rba);
      rg = _mm256_add_ps(_mm256_add_ps(rg, _mm256_mul_ps(w01, lrg)), _mm256_mul_ps(w11, rrg));
      ba = _mm256_add_ps(_mm256_add_ps(ba, _mm256_mul_ps(w01, lba)), _mm256_mul_ps(w11, rba));
    }
  }

  template <bool kLinear>
  __attribute__((target("avx2,f16c"), always_inline)) static inline void Inside(const TextureUnit::Level& level,
                                                                                const QuadFootprint& f,
                                                                                swprog::QuadFloat4& out) {
    __m256 rg, ba;
    InsideChannels<kLinear>(level, f, rg, ba);
    _mm_storeu_ps(out.x, _mm256_castps256_ps128(rg));
    _mm_storeu_ps(out.y, _mm256_extractf128_ps(rg, 1));
    _mm_storeu_ps(out.z, _mm256_castps256_ps128(ba));
    _mm_storeu_ps(out.w, _mm256_extractf128_ps(ba, 1));
  }

  // One texel, for the addressed lanes of a quad that leaves the level.
  __attribute__((target("avx,f16c"), always_inline)) inline void Decode(const uint8_t* texel, float rgba[4]) const {
    const __m128 values = _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(Word32(texel)))));
    _mm_storeu_ps(rgba, _mm_mul_ps(values, _mm_set1_ps(1.0f / 255.0f)));
  }
};

// A 24-bit unorm depth in the low bits of a 4-byte texel (R24_UNORM_X8 views of depth-stencil
// storage) read as red, the other channels 0 and alpha 1: the general decoder divides the value
// by 2^24 - 1 in double and rounds the quotient to float, and so do these (four lanes per
// division).
struct Depth24Quads {
  __attribute__((target("avx2,f16c"), always_inline)) static inline __m128 Red(__m128i words) {
    const __m128i raw = _mm_and_si128(words, _mm_set1_epi32(0xFFFFFF));
    return _mm256_cvtpd_ps(_mm256_div_pd(_mm256_cvtepi32_pd(raw), _mm256_set1_pd(16777215.0)));
  }

  template <bool kLinear>
  __attribute__((target("avx2,f16c"), always_inline)) static inline void Inside(const TextureUnit::Level& level,
                                                                                const QuadFootprint& f,
                                                                                swprog::QuadFloat4& out) {
    const uint8_t* at[swprog::kLanes];
    FootprintAddresses(level, f, 4, at);
    const __m128 zero = _mm_setzero_ps();
    if (!kLinear) {
      _mm_storeu_ps(out.x, Red(LaneWords(at, 0)));
      _mm_storeu_ps(out.w, _mm_set1_ps(1.0f));
    } else {
      const QuadWeights w = WeightsOf(f);
      __m128i left, right;
      LaneRowWords(at, 0, left, right);
      __m128 red = _mm_add_ps(_mm_mul_ps(w.w00, Red(left)), _mm_mul_ps(w.w10, Red(right)));
      LaneRowWords(at, level.rowPitch, left, right);
      red = _mm_add_ps(_mm_add_ps(red, _mm_mul_ps(w.w01, Red(left))), _mm_mul_ps(w.w11, Red(right)));
      _mm_storeu_ps(out.x, red);
      // Alpha is 1 in every texel: the sum of the weights, in the same order (which need not be 1).
      _mm_storeu_ps(out.w, _mm_add_ps(_mm_add_ps(_mm_add_ps(w.w00, w.w10), w.w01), w.w11));
    }
    // Green and blue: weights (never negative) times 0 summed, +0.
    _mm_storeu_ps(out.y, zero);
    _mm_storeu_ps(out.z, zero);
  }

  // One texel, for the addressed lanes of a quad that leaves the level.
  void Decode(const uint8_t* texel, float rgba[4]) const {
    rgba[0] = static_cast<float>(static_cast<double>(Word32(texel) & 0xFFFFFFu) / 16777215.0);
    rgba[1] = rgba[2] = 0.0f;
    rgba[3] = 1.0f;
  }
};

// Whether a format reads as Depth24Quads read it: one 24-bit unorm component, red, in the low bits
// of four bytes.
inline bool ReadsAsDepth24(const FormatInfo& info) {
  return info.bytes == 4 && info.componentCount == 1 && info.components[0].channel == 0 &&
         info.components[0].bitOffset == 0 && info.components[0].bits == 24 &&
         info.components[0].kind == NumberKind::kUnorm;
}

// A whole quad from one level through one of the reads above when every footprint lies inside it;
// false, with nothing written, otherwise (a NaN coordinate never lies inside).
template <class Quads, bool kLinear>
__attribute__((target("avx2,f16c"), always_inline)) inline bool InsideQuad(const TextureUnit::Level& level,
                                                                           const swprog::QuadCoords& c,
                                                                           swprog::QuadFloat4& out) {
  const QuadFootprint f = FootprintOf(level, kLinear, c);
  if (f.insideMask != 0xF) return false;
  Quads::template Inside<kLinear>(level, f, out);
  return true;
}

}  // namespace d3d11sw
