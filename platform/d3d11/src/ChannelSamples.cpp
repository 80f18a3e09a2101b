// One channel of whole-quad samples. The velocity blur's depth test reads one channel of every tap
// of a velocity texture: through the whole-quad batch each tap decoded and filtered all four. Here
// an R8G8B8A8 level (the frame's velocities) that the batch reads through its one-level loop has
// only the asked channel of a quad's texels converted and filtered, with the batch's arithmetic:
// byte x (1 / 255) in float, and per lane ((w00 t00 + w10 t10) + w01 t01) + w11 t11 with the
// general path's weights. Every other quad (a footprint leaving the level, a NaN coordinate) and
// every other texture goes through the batch itself, its channel kept.
//
// Where the process's width reaches AVX2 (SwSimd.h), bilinear quads of such a level go several at
// a time: two quads in 256-bit registers, four in 512-bit ones with AVX-512. Each lane still goes
// through the same operations in the same order (no fused multiply-add: GCC would contract the
// AVX-512 forms' products and sums, so their functions switch contraction off), so every width
// gives the bits of the quad-at-a-time loop. The whole samples of the batch (all four channels)
// come the same way for the batch itself (WideWordQuads). Point quads of such a level go the
// same way too: a kernel that reads many taps of a magnified level by point (a median, a level
// composite) paid per quad for the footprint, the addresses and the decode in four-lane registers.
// So do bilinear quads of an R10G10B10A2 level, its fields decoded as its channel read decodes them.

// Products and sums here round one at a time, as the general paths' do, so the wide forms give
// their bits: clang would otherwise fuse them inside an expression wherever a target has fused
// multiply-adds, also in code defined above the wide forms and inlined into them.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif
#include "ChannelSamples.h"

#include <cstddef>
#include <cstring>

#include <immintrin.h>

#include "ChannelQuads.h"
#include "CpuFeatures.h"
#include "LevelSampling.h"
#include "QuadFootprint.h"
#include "QuadTexels.h"

namespace d3d11sw {
namespace {

void PickChannel(const swprog::QuadFloat4& quad, uint32_t channel, float (&out)[swprog::kLanes]) {
  const float* from = channel == 0 ? quad.x : channel == 1 ? quad.y : channel == 2 ? quad.z : quad.w;
  std::memcpy(out, from, sizeof(out));
}

// Whether the batch reads `texture` through its one-level loop with the R8G8B8A8 read (the
// channel read of that format, or the unorm read of R8G8B8A8_UNORM) or the R10G10B10A2 channel
// read: one level, a sampler whose filter does not depend on the level of detail, a device and
// processor that serve the quad reads. `linear` is then the filter, `format` the read.
bool OneWordLevel(const StageResources& stage, uint32_t texture, uint32_t sampler, bool* linear,
                  ChannelFormat* format) {
  if (texture >= stage.textures.size()) return false;
  const TextureUnit& unit = stage.textures[texture];
  const QuadFilter filter = stage.quadFilters[sampler < stage.samplers.size() ? sampler : 0];
  if (unit.levelCount != 1 || filter == QuadFilter::kAny) return false;
  if (unit.format == nullptr || !unit.QuadFetchable() || unit.depth24 || !HasAvxF16c() || !HasAvx2()) return false;
  const bool rgba8 = unit.channels == ChannelFormat::kRgba8 ||
                     (unit.channels == ChannelFormat::kNone && unit.format->format == DXGI_FORMAT_R8G8B8A8_UNORM);
  if (!(rgba8 || unit.channels == ChannelFormat::kRgb10A2) || unit.levels[0].data == nullptr) return false;
  *linear = filter == QuadFilter::kLinear;
  *format = rgba8 ? ChannelFormat::kRgba8 : ChannelFormat::kRgb10A2;
  return true;
}

// One byte of each lane's texel word as float: byte x (1 / 255).
__attribute__((target("avx,f16c"), always_inline)) inline __m128 ByteOf(__m128i words, __m128i shift) {
  const __m128i bytes = _mm_and_si128(_mm_srl_epi32(words, shift), _mm_set1_epi32(0xFF));
  return _mm_mul_ps(_mm_cvtepi32_ps(bytes), _mm_set1_ps(1.0f / 255.0f));
}

// Quad i of one R8G8B8A8 level, a quad at a time; `batch` serves it when a footprint leaves the level.
template <bool kLinear>
__attribute__((target("avx,f16c"), always_inline)) inline void Rgba8ChannelQuad(
    const void* state, uint32_t texture, uint32_t sampler, const TextureUnit::Level& level,
    const swprog::QuadCoords& coords, uint32_t channel, QuadSamplesFn batch, float (&out)[swprog::kLanes]) {
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(8 * channel));
  const size_t pitch = level.rowPitch;
  const QuadFootprint f = FootprintOf(level, kLinear, coords);
  if (f.insideMask != 0xF) {
    swprog::QuadFloat4 quad;
    batch(state, texture, sampler, &coords, 1, &quad);
    PickChannel(quad, channel, out);
    return;
  }
  const uint8_t* at[swprog::kLanes];
  FootprintAddresses(level, f, 4, at);
  if (!kLinear) {
    _mm_storeu_ps(out, ByteOf(LaneWords(at, 0), shift));
    return;
  }
  const QuadWeights w = WeightsOf(f);
  __m128i left, right;
  LaneRowWords(at, 0, left, right);
  __m128 sum = _mm_add_ps(_mm_mul_ps(w.w00, ByteOf(left, shift)), _mm_mul_ps(w.w10, ByteOf(right, shift)));
  LaneRowWords(at, pitch, left, right);
  sum = _mm_add_ps(_mm_add_ps(sum, _mm_mul_ps(w.w01, ByteOf(left, shift))), _mm_mul_ps(w.w11, ByteOf(right, shift)));
  _mm_storeu_ps(out, sum);
}

// The quads of one R8G8B8A8 level, a quad at a time.
template <bool kLinear>
__attribute__((target("avx,f16c"))) void Rgba8Channel(const void* state, uint32_t texture, uint32_t sampler,
                                                      const TextureUnit::Level& level,
                                                      const swprog::QuadCoords* coords, uint32_t count,
                                                      uint32_t channel, float (*out)[swprog::kLanes]) {
  const QuadSamplesFn batch = QuadBatchSampling();
  for (uint32_t i = 0; i < count; ++i) {
    Rgba8ChannelQuad<kLinear>(state, texture, sampler, level, coords[i], channel, batch, out[i]);
  }
}

// The wide forms below take bilinear quads of one R8G8B8A8 level several at a time, one lane of a
// register per pixel: where every footprint of the group lies inside the level (offsets in 31
// bits), its weights, texels and sums come out of the same operations as above, lane by lane; any
// other group goes through `rest` (quads i to i + n), as do the quads past the last whole group.
// Sink says where the samples go: all four channels (Rgba), or one (Channel).
struct RgbaSink {
  swprog::QuadFloat4* out;
  static constexpr bool kAll = true;
};
struct ChannelSink {
  float (*out)[swprog::kLanes];
  uint32_t channel;
  static constexpr bool kAll = false;
};

#if defined(__clang__)
#define SW_EXACT_FP
#else
#define SW_EXACT_FP optimize("fp-contract=off")
#endif
#define SW_AVX2 target("avx2,f16c")
#define SW_AVX512 target("avx512f,avx512vl,avx512bw,avx512dq,avx2,f16c")

// Eight lanes' bytes at `shift` as floats: byte x (1 / 255).
__attribute__((SW_AVX2, always_inline)) inline __m256 Bytes8(__m256i words, __m128i shift) {
  const __m256i bytes = _mm256_and_si256(_mm256_srl_epi32(words, shift), _mm256_set1_epi32(0xFF));
  return _mm256_mul_ps(_mm256_cvtepi32_ps(bytes), _mm256_set1_ps(1.0f / 255.0f));
}

// Channel c of eight lanes' texel words as floats, as ChannelQuads decodes the format: a byte
// x (1 / 255) in float; a 10-bit field x (1 / 1023) (the 2-bit alpha x (1 / 3)) in double,
// rounded once to float.
template <ChannelFormat kFormat>
__attribute__((SW_AVX2, always_inline)) inline __m256 Channel8(__m256i words, int c) {
  if constexpr (kFormat == ChannelFormat::kRgba8) {
    return Bytes8(words, _mm_cvtsi32_si128(8 * c));
  } else {
    static_assert(kFormat == ChannelFormat::kRgb10A2);
    const __m256i field = c < 3 ? _mm256_and_si256(_mm256_srl_epi32(words, _mm_cvtsi32_si128(10 * c)),
                                                   _mm256_set1_epi32(0x3FF))
                                : _mm256_srli_epi32(words, 30);
    const __m256d inverse = _mm256_set1_pd(c < 3 ? 1.0 / 1023.0 : 1.0 / 3.0);
    const __m128 low = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(field)), inverse));
    const __m128 high = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(field, 1)), inverse));
    return _mm256_set_m128(high, low);
  }
}

// Two lanes' footprint rows, 8 bytes at each offset from `base`: [left, right] of lane l, then of
// lane l + 1. Loads of their own: gathering the same words took longer on the processor measured.
__attribute__((SW_AVX2, always_inline)) inline __m128i RowPair(const uint8_t* base, const uint32_t* offsets, int l) {
  return _mm_set_epi64x(static_cast<int64_t>(Word64(base + offsets[l + 1])),
                        static_cast<int64_t>(Word64(base + offsets[l])));
}

// Four lanes' footprint rows from lane l on, [l, l + 1 | l + 2, l + 3].
__attribute__((SW_AVX2, always_inline)) inline __m256i RowQuad(const uint8_t* base, const uint32_t* offsets, int l) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(RowPair(base, offsets, l)), RowPair(base, offsets, l + 2), 1);
}

// Eight lanes' footprint rows (their offsets from `base` in `at`): the left texels and the
// right ones, lane 0 lowest.
__attribute__((SW_AVX2, always_inline)) inline void RowWords8(const uint8_t* base, const uint32_t* at, __m256i& left,
                                                               __m256i& right) {
  // [l0 r0 l1 r1 | l2 r2 l3 r3] and the same of lanes 4 to 7.
  const __m256 a = _mm256_castsi256_ps(RowQuad(base, at, 0));
  const __m256 b = _mm256_castsi256_ps(RowQuad(base, at, 4));
  // [l0 l1 l4 l5 | l2 l3 l6 l7], then the middle pairs swapped.
  left = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, 0x88)), 0xD8);
  right = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, 0xDD)), 0xD8);
}

// Two quads at a time in 256-bit registers (quad i's lanes in the low half).
template <ChannelFormat kFormat, class Sink, class Rest>
__attribute__((SW_AVX2, SW_EXACT_FP)) void Rgba8Linear8(const TextureUnit::Level& level,
                                                         const swprog::QuadCoords* coords, uint32_t count, Sink sink,
                                                         Rest rest) {
  const __m256 width = _mm256_set1_ps(static_cast<float>(level.width));
  const __m256 height = _mm256_set1_ps(static_cast<float>(level.height));
  const __m256 lastX = _mm256_set1_ps(static_cast<float>(level.width) - 1.0f);
  const __m256 lastY = _mm256_set1_ps(static_cast<float>(level.height) - 1.0f);
  const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
  const __m256i pitch = _mm256_set1_epi32(static_cast<int32_t>(level.rowPitch));
  const uint8_t* upper = level.data;
  const uint8_t* lower = level.data + level.rowPitch;
  uint32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m256 u = _mm256_set_m128(_mm_loadu_ps(coords[i + 1].u), _mm_loadu_ps(coords[i].u));
    const __m256 v = _mm256_set_m128(_mm_loadu_ps(coords[i + 1].v), _mm_loadu_ps(coords[i].v));
    const __m256 x = _mm256_sub_ps(_mm256_mul_ps(u, width), half);
    const __m256 y = _mm256_sub_ps(_mm256_mul_ps(v, height), half);
    const __m256 bx = _mm256_round_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256 by = _mm256_round_ps(y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    // Ordered comparisons: a NaN lane is outside.
    const __m256 inside =
        _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(bx, zero, _CMP_GE_OQ), _mm256_cmp_ps(bx, lastX, _CMP_LT_OQ)),
                      _mm256_and_ps(_mm256_cmp_ps(by, zero, _CMP_GE_OQ), _mm256_cmp_ps(by, lastY, _CMP_LT_OQ)));
    if (_mm256_movemask_ps(inside) != 0xFF) {
      rest(i, 2);
      continue;
    }
    const __m256 fx = _mm256_sub_ps(x, bx), fy = _mm256_sub_ps(y, by);
    const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
    const __m256 w00 = _mm256_mul_ps(gx, gy), w10 = _mm256_mul_ps(fx, gy);
    const __m256 w01 = _mm256_mul_ps(gx, fy), w11 = _mm256_mul_ps(fx, fy);
    const __m256i offsets = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_cvttps_epi32(by), pitch),
                                             _mm256_slli_epi32(_mm256_cvttps_epi32(bx), 2));
    alignas(32) uint32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), offsets);
    __m256i left0, right0, left1, right1;
    RowWords8(upper, at, left0, right0);
    RowWords8(lower, at, left1, right1);
    const auto filter = [&](int c) __attribute__((SW_AVX2, always_inline)) {
      __m256 sum = _mm256_add_ps(_mm256_mul_ps(w00, Channel8<kFormat>(left0, c)),
                                 _mm256_mul_ps(w10, Channel8<kFormat>(right0, c)));
      sum = _mm256_add_ps(sum, _mm256_mul_ps(w01, Channel8<kFormat>(left1, c)));
      return _mm256_add_ps(sum, _mm256_mul_ps(w11, Channel8<kFormat>(right1, c)));
    };
    if constexpr (Sink::kAll) {
      float* channels[2][4] = {{sink.out[i].x, sink.out[i].y, sink.out[i].z, sink.out[i].w},
                               {sink.out[i + 1].x, sink.out[i + 1].y, sink.out[i + 1].z, sink.out[i + 1].w}};
      for (int c = 0; c < 4; ++c) {
        const __m256 s = filter(c);
        _mm_storeu_ps(channels[0][c], _mm256_castps256_ps128(s));
        _mm_storeu_ps(channels[1][c], _mm256_extractf128_ps(s, 1));
      }
    } else {
      const __m256 s = filter(static_cast<int>(sink.channel));
      _mm_storeu_ps(sink.out[i], _mm256_castps256_ps128(s));
      _mm_storeu_ps(sink.out[i + 1], _mm256_extractf128_ps(s, 1));
    }
  }
  if (i < count) rest(i, count - i);
}

// A quad's four texel words' bytes regrouped by channel (the red of lanes 0 to 3 first).
__attribute__((SW_AVX2, always_inline)) inline __m128i QuadBytesByChannel() {
  return _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
}
static_assert(sizeof(swprog::QuadFloat4) == 16 * sizeof(float) && offsetof(swprog::QuadFloat4, y) == 16 &&
                  offsetof(swprog::QuadFloat4, z) == 32 && offsetof(swprog::QuadFloat4, w) == 48,
              "a quad's sample is its four channels' lanes one after another");

// Point quads two at a time in 256-bit registers: each lane's texel (the floor of u x width and
// of v x height, inside the level: no half texel, no second column or row), its bytes x (1 / 255)
// as the quad read decodes them.
template <class Sink, class Rest>
__attribute__((SW_AVX2, SW_EXACT_FP)) void Rgba8Point8(const TextureUnit::Level& level,
                                                        const swprog::QuadCoords* coords, uint32_t count, Sink sink,
                                                        Rest rest) {
  const __m256 width = _mm256_set1_ps(static_cast<float>(level.width));
  const __m256 height = _mm256_set1_ps(static_cast<float>(level.height));
  const __m256 zero = _mm256_setzero_ps();
  const __m256i pitch = _mm256_set1_epi32(static_cast<int32_t>(level.rowPitch));
  const uint8_t* base = level.data;
  uint32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m256 u = _mm256_set_m128(_mm_loadu_ps(coords[i + 1].u), _mm_loadu_ps(coords[i].u));
    const __m256 v = _mm256_set_m128(_mm_loadu_ps(coords[i + 1].v), _mm_loadu_ps(coords[i].v));
    const __m256 bx = _mm256_round_ps(_mm256_mul_ps(u, width), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256 by = _mm256_round_ps(_mm256_mul_ps(v, height), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    // Ordered comparisons: a NaN lane is outside.
    const __m256 inside =
        _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(bx, zero, _CMP_GE_OQ), _mm256_cmp_ps(bx, width, _CMP_LT_OQ)),
                      _mm256_and_ps(_mm256_cmp_ps(by, zero, _CMP_GE_OQ), _mm256_cmp_ps(by, height, _CMP_LT_OQ)));
    if (_mm256_movemask_ps(inside) != 0xFF) {
      rest(i, 2);
      continue;
    }
    const __m256i offsets = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_cvttps_epi32(by), pitch),
                                             _mm256_slli_epi32(_mm256_cvttps_epi32(bx), 2));
    alignas(32) uint32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), offsets);
    const __m256i words = _mm256_setr_epi32(
        static_cast<int32_t>(Word32(base + at[0])), static_cast<int32_t>(Word32(base + at[1])),
        static_cast<int32_t>(Word32(base + at[2])), static_cast<int32_t>(Word32(base + at[3])),
        static_cast<int32_t>(Word32(base + at[4])), static_cast<int32_t>(Word32(base + at[5])),
        static_cast<int32_t>(Word32(base + at[6])), static_cast<int32_t>(Word32(base + at[7])));
    if constexpr (Sink::kAll) {
      // Each 128-bit half holds one quad's texels: its bytes regrouped by channel there, then
      // widened eight at a time (red and green, blue and alpha), the quad's sample in order.
      const __m256i byChannel = _mm256_shuffle_epi8(words, _mm256_broadcastsi128_si256(QuadBytesByChannel()));
      const __m256 scale = _mm256_set1_ps(1.0f / 255.0f);
      const auto quad = [&](__m128i bytes, swprog::QuadFloat4& o) __attribute__((SW_AVX2, always_inline)) {
        _mm256_storeu_ps(o.x, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)), scale));
        _mm256_storeu_ps(o.z, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_unpackhi_epi64(bytes, bytes))),
                                            scale));
      };
      quad(_mm256_castsi256_si128(byChannel), sink.out[i]);
      quad(_mm256_extracti128_si256(byChannel, 1), sink.out[i + 1]);
    } else {
      const __m256 s = Bytes8(words, _mm_cvtsi32_si128(static_cast<int>(8 * sink.channel)));
      _mm_storeu_ps(sink.out[i], _mm256_castps256_ps128(s));
      _mm_storeu_ps(sink.out[i + 1], _mm256_extractf128_ps(s, 1));
    }
  }
  if (i < count) rest(i, count - i);
}

// GCC 12's 512-bit intrinsics start from a deliberately undefined register, which its flow analysis
// reports as read before set.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Sixteen lanes' bytes at `shift` as floats: byte x (1 / 255).
__attribute__((SW_AVX512, always_inline)) inline __m512 Bytes16(__m512i words, __m128i shift) {
  const __m512i bytes = _mm512_and_si512(_mm512_srl_epi32(words, shift), _mm512_set1_epi32(0xFF));
  return _mm512_mul_ps(_mm512_cvtepi32_ps(bytes), _mm512_set1_ps(1.0f / 255.0f));
}

// Sixteen lanes' footprint rows (see RowWords8).
__attribute__((SW_AVX512, always_inline)) inline void RowWords16(const uint8_t* base, const uint32_t* at,
                                                                  __m512i& left, __m512i& right) {
  // [l0 r0 l1 r1 ... l7 r7] and the same of lanes 8 to 15.
  const __m512i a = _mm512_inserti64x4(_mm512_castsi256_si512(RowQuad(base, at, 0)), RowQuad(base, at, 4), 1);
  const __m512i b = _mm512_inserti64x4(_mm512_castsi256_si512(RowQuad(base, at, 8)), RowQuad(base, at, 12), 1);
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  left = _mm512_permutex2var_epi32(a, even, b);
  right = _mm512_permutex2var_epi32(a, _mm512_add_epi32(even, _mm512_set1_epi32(1)), b);
}

// Channel c of sixteen lanes' texel words as floats (see Channel8).
template <ChannelFormat kFormat>
__attribute__((SW_AVX512, always_inline)) inline __m512 Channel16(__m512i words, int c) {
  if constexpr (kFormat == ChannelFormat::kRgba8) {
    return Bytes16(words, _mm_cvtsi32_si128(8 * c));
  } else {
    static_assert(kFormat == ChannelFormat::kRgb10A2);
    const __m512i field = c < 3 ? _mm512_and_si512(_mm512_srl_epi32(words, _mm_cvtsi32_si128(10 * c)),
                                                   _mm512_set1_epi32(0x3FF))
                                : _mm512_srli_epi32(words, 30);
    const __m512d inverse = _mm512_set1_pd(c < 3 ? 1.0 / 1023.0 : 1.0 / 3.0);
    const __m256 low = _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(field)), inverse));
    const __m256 high = _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(field, 1)), inverse));
    return _mm512_insertf32x8(_mm512_castps256_ps512(low), high, 1);
  }
}

// Quad q's lanes of a 16-lane register into `to`.
__attribute__((SW_AVX512, always_inline)) inline void StoreQuads(__m512 s, float* q0, float* q1, float* q2,
                                                                  float* q3) {
  _mm_storeu_ps(q0, _mm512_castps512_ps128(s));
  _mm_storeu_ps(q1, _mm512_extractf32x4_ps(s, 1));
  _mm_storeu_ps(q2, _mm512_extractf32x4_ps(s, 2));
  _mm_storeu_ps(q3, _mm512_extractf32x4_ps(s, 3));
}

// Four quads' lanes of one coordinate (quad i's lowest).
__attribute__((SW_AVX512, always_inline)) inline __m512 FourQuads(const float* a, const float* b, const float* c,
                                                                   const float* d) {
  const __m256 low = _mm256_set_m128(_mm_loadu_ps(b), _mm_loadu_ps(a));
  const __m256 high = _mm256_set_m128(_mm_loadu_ps(d), _mm_loadu_ps(c));
  return _mm512_insertf32x8(_mm512_castps256_ps512(low), high, 1);
}

// Four quads at a time in 512-bit registers.
template <ChannelFormat kFormat, class Sink, class Rest>
__attribute__((SW_AVX512, SW_EXACT_FP)) void Rgba8Linear16(const TextureUnit::Level& level,
                                                            const swprog::QuadCoords* coords, uint32_t count,
                                                            Sink sink, Rest rest) {
  const __m512 width = _mm512_set1_ps(static_cast<float>(level.width));
  const __m512 height = _mm512_set1_ps(static_cast<float>(level.height));
  const __m512 lastX = _mm512_set1_ps(static_cast<float>(level.width) - 1.0f);
  const __m512 lastY = _mm512_set1_ps(static_cast<float>(level.height) - 1.0f);
  const __m512 half = _mm512_set1_ps(0.5f), one = _mm512_set1_ps(1.0f), zero = _mm512_setzero_ps();
  const __m512i pitch = _mm512_set1_epi32(static_cast<int32_t>(level.rowPitch));
  const uint8_t* upper = level.data;
  const uint8_t* lower = level.data + level.rowPitch;
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const swprog::QuadCoords* c = coords + i;
    const __m512 u = FourQuads(c[0].u, c[1].u, c[2].u, c[3].u);
    const __m512 v = FourQuads(c[0].v, c[1].v, c[2].v, c[3].v);
    const __m512 x = _mm512_sub_ps(_mm512_mul_ps(u, width), half);
    const __m512 y = _mm512_sub_ps(_mm512_mul_ps(v, height), half);
    const __m512 bx = _mm512_roundscale_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512 by = _mm512_roundscale_ps(y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    // Ordered comparisons: a NaN lane is outside.
    const __mmask16 inside = _mm512_cmp_ps_mask(bx, zero, _CMP_GE_OQ) & _mm512_cmp_ps_mask(bx, lastX, _CMP_LT_OQ) &
                             _mm512_cmp_ps_mask(by, zero, _CMP_GE_OQ) & _mm512_cmp_ps_mask(by, lastY, _CMP_LT_OQ);
    if (inside != 0xFFFF) {
      rest(i, 4);
      continue;
    }
    const __m512 fx = _mm512_sub_ps(x, bx), fy = _mm512_sub_ps(y, by);
    const __m512 gx = _mm512_sub_ps(one, fx), gy = _mm512_sub_ps(one, fy);
    const __m512 w00 = _mm512_mul_ps(gx, gy), w10 = _mm512_mul_ps(fx, gy);
    const __m512 w01 = _mm512_mul_ps(gx, fy), w11 = _mm512_mul_ps(fx, fy);
    const __m512i offsets = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_cvttps_epi32(by), pitch),
                                             _mm512_slli_epi32(_mm512_cvttps_epi32(bx), 2));
    alignas(64) uint32_t at[16];
    _mm512_store_si512(at, offsets);
    __m512i left0, right0, left1, right1;
    RowWords16(upper, at, left0, right0);
    RowWords16(lower, at, left1, right1);
    const auto filter = [&](int ch) __attribute__((SW_AVX512, always_inline)) {
      __m512 sum = _mm512_add_ps(_mm512_mul_ps(w00, Channel16<kFormat>(left0, ch)),
                                 _mm512_mul_ps(w10, Channel16<kFormat>(right0, ch)));
      sum = _mm512_add_ps(sum, _mm512_mul_ps(w01, Channel16<kFormat>(left1, ch)));
      return _mm512_add_ps(sum, _mm512_mul_ps(w11, Channel16<kFormat>(right1, ch)));
    };
    if constexpr (Sink::kAll) {
      swprog::QuadFloat4* o = sink.out + i;
      StoreQuads(filter(0), o[0].x, o[1].x, o[2].x, o[3].x);
      StoreQuads(filter(1), o[0].y, o[1].y, o[2].y, o[3].y);
      StoreQuads(filter(2), o[0].z, o[1].z, o[2].z, o[3].z);
      StoreQuads(filter(3), o[0].w, o[1].w, o[2].w, o[3].w);
    } else {
      float(*o)[swprog::kLanes] = sink.out + i;
      StoreQuads(filter(static_cast<int>(sink.channel)), o[0], o[1], o[2], o[3]);
    }
  }
  if (i < count) rest(i, count - i);
}

// Point quads four at a time in 512-bit registers (see Rgba8Point8).
template <class Sink, class Rest>
__attribute__((SW_AVX512, SW_EXACT_FP)) void Rgba8Point16(const TextureUnit::Level& level,
                                                           const swprog::QuadCoords* coords, uint32_t count,
                                                           Sink sink, Rest rest) {
  const __m512 width = _mm512_set1_ps(static_cast<float>(level.width));
  const __m512 height = _mm512_set1_ps(static_cast<float>(level.height));
  const __m512 zero = _mm512_setzero_ps();
  const __m512i pitch = _mm512_set1_epi32(static_cast<int32_t>(level.rowPitch));
  const uint8_t* base = level.data;
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const swprog::QuadCoords* c = coords + i;
    const __m512 u = FourQuads(c[0].u, c[1].u, c[2].u, c[3].u);
    const __m512 v = FourQuads(c[0].v, c[1].v, c[2].v, c[3].v);
    const __m512 bx = _mm512_roundscale_ps(_mm512_mul_ps(u, width), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512 by = _mm512_roundscale_ps(_mm512_mul_ps(v, height), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    // Ordered comparisons: a NaN lane is outside.
    const __mmask16 inside = _mm512_cmp_ps_mask(bx, zero, _CMP_GE_OQ) & _mm512_cmp_ps_mask(bx, width, _CMP_LT_OQ) &
                             _mm512_cmp_ps_mask(by, zero, _CMP_GE_OQ) & _mm512_cmp_ps_mask(by, height, _CMP_LT_OQ);
    if (inside != 0xFFFF) {
      rest(i, 4);
      continue;
    }
    const __m512i offsets = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_cvttps_epi32(by), pitch),
                                             _mm512_slli_epi32(_mm512_cvttps_epi32(bx), 2));
    alignas(64) uint32_t at[16];
    _mm512_store_si512(at, offsets);
    const auto four = [&](int l) __attribute__((SW_AVX512, always_inline)) {
      return _mm_setr_epi32(static_cast<int32_t>(Word32(base + at[l])), static_cast<int32_t>(Word32(base + at[l + 1])),
                            static_cast<int32_t>(Word32(base + at[l + 2])),
                            static_cast<int32_t>(Word32(base + at[l + 3])));
    };
    const __m512i words = _mm512_inserti64x4(
        _mm512_castsi256_si512(_mm256_inserti128_si256(_mm256_castsi128_si256(four(0)), four(4), 1)),
        _mm256_inserti128_si256(_mm256_castsi128_si256(four(8)), four(12), 1), 1);
    if constexpr (Sink::kAll) {
      // Each 128-bit part holds one quad's texels: its bytes regrouped by channel there, then
      // widened to one 512-bit register per quad, which is the quad's whole sample in order.
      const __m512i byChannel = _mm512_shuffle_epi8(words, _mm512_broadcast_i32x4(QuadBytesByChannel()));
      const __m512 scale = _mm512_set1_ps(1.0f / 255.0f);
      const auto quad = [&](__m128i bytes, swprog::QuadFloat4& o) __attribute__((SW_AVX512, always_inline)) {
        _mm512_storeu_ps(o.x, _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(bytes)), scale));
      };
      quad(_mm512_castsi512_si128(byChannel), sink.out[i]);
      quad(_mm512_extracti32x4_epi32(byChannel, 1), sink.out[i + 1]);
      quad(_mm512_extracti32x4_epi32(byChannel, 2), sink.out[i + 2]);
      quad(_mm512_extracti32x4_epi32(byChannel, 3), sink.out[i + 3]);
    } else {
      float(*o)[swprog::kLanes] = sink.out + i;
      StoreQuads(Bytes16(words, _mm_cvtsi32_si128(static_cast<int>(8 * sink.channel))), o[0], o[1], o[2], o[3]);
    }
  }
  if (i < count) rest(i, count - i);
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The widest of the forms above the process's width allows; false (nothing written) where it is
// below AVX2 or the level's offsets need more than 31 bits.
template <ChannelFormat kFormat = ChannelFormat::kRgba8, class Sink, class Rest>
bool Rgba8LinearWide(const TextureUnit::Level& level, const swprog::QuadCoords* coords, uint32_t count, Sink sink,
                     Rest rest) {
  if (!HasAvx2() || !level.offsets32) return false;
  if (HasAvx512()) {
    Rgba8Linear16<kFormat>(level, coords, count, sink, rest);
  } else {
    Rgba8Linear8<kFormat>(level, coords, count, sink, rest);
  }
  return true;
}

// The same for point quads.
template <class Sink, class Rest>
bool Rgba8PointWide(const TextureUnit::Level& level, const swprog::QuadCoords* coords, uint32_t count, Sink sink,
                    Rest rest) {
  if (!HasAvx2() || !level.offsets32) return false;
  if (HasAvx512()) {
    Rgba8Point16(level, coords, count, sink, rest);
  } else {
    Rgba8Point8(level, coords, count, sink, rest);
  }
  return true;
}

#undef SW_AVX2
#undef SW_AVX512
#undef SW_EXACT_FP

template <bool kWide>
void ChannelSamplesService(const void* state, uint32_t texture, uint32_t sampler, const swprog::QuadCoords* coords,
                           uint32_t count, uint32_t channel, float (*out)[swprog::kLanes]) {
  const auto& stage = *static_cast<const StageResources*>(state);
  bool linear = false;
  ChannelFormat format = ChannelFormat::kNone;
  if (channel < 4 && OneWordLevel(stage, texture, sampler, &linear, &format) && format == ChannelFormat::kRgba8) {
    const TextureUnit::Level& level = stage.textures[texture].levels[0];
    if (linear) {
      const QuadSamplesFn batch = QuadBatchSampling();
      const auto rest = [&](uint32_t i, uint32_t n) __attribute__((target("avx,f16c"))) {
        for (uint32_t q = i; q < i + n; ++q) {
          Rgba8ChannelQuad<true>(state, texture, sampler, level, coords[q], channel, batch, out[q]);
        }
      };
      if (kWide && Rgba8LinearWide(level, coords, count, ChannelSink{out, channel}, rest)) return;
      Rgba8Channel<true>(state, texture, sampler, level, coords, count, channel, out);
    } else {
      const QuadSamplesFn batch = QuadBatchSampling();
      const auto rest = [&](uint32_t i, uint32_t n) __attribute__((target("avx,f16c"))) {
        for (uint32_t q = i; q < i + n; ++q) {
          Rgba8ChannelQuad<false>(state, texture, sampler, level, coords[q], channel, batch, out[q]);
        }
      };
      if (kWide && Rgba8PointWide(level, coords, count, ChannelSink{out, channel}, rest)) return;
      Rgba8Channel<false>(state, texture, sampler, level, coords, count, channel, out);
    }
    return;
  }
  const QuadSamplesFn batch = QuadBatchSampling();
  constexpr uint32_t kChunk = 16;
  swprog::QuadFloat4 quads[kChunk];
  for (uint32_t done = 0; done < count; done += kChunk) {
    const uint32_t n = count - done < kChunk ? count - done : kChunk;
    batch(state, texture, sampler, coords + done, n, quads);
    for (uint32_t i = 0; i < n; ++i) PickChannel(quads[i], channel, out[done + i]);
  }
}

}  // namespace

QuadChannelSamplesFn QuadChannelSampling() { return &ChannelSamplesService<true>; }

QuadChannelSamplesFn QuadChannelSamplingByQuad() { return &ChannelSamplesService<false>; }

bool WideWordQuads(const void* state, uint32_t texture, uint32_t sampler, const swprog::QuadCoords* coords,
                    uint32_t count, swprog::QuadFloat4* out) {
  const auto& stage = *static_cast<const StageResources*>(state);
  bool linear = false;
  ChannelFormat format = ChannelFormat::kNone;
  if (!OneWordLevel(stage, texture, sampler, &linear, &format)) return false;
  const auto rest = [&](uint32_t i, uint32_t n) {
    if (PackedQuads(state, texture, sampler, coords + i, n, out + i)) return;
    for (uint32_t q = i; q < i + n; ++q) {
      SamplingServices().sample(
          state, swprog::SampleRequest{texture, sampler, swprog::LevelMode::kImplicit, &coords[q], nullptr, swprog::kLanes},
          out[q]);
    }
  };
  const TextureUnit::Level& level = stage.textures[texture].levels[0];
  if (format == ChannelFormat::kRgb10A2) {
    return linear && Rgba8LinearWide<ChannelFormat::kRgb10A2>(level, coords, count, RgbaSink{out}, rest);
  }
  return linear ? Rgba8LinearWide(level, coords, count, RgbaSink{out}, rest)
                : Rgba8PointWide(level, coords, count, RgbaSink{out}, rest);
}

}  // namespace d3d11sw
