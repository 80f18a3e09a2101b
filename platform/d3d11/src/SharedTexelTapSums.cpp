#include "SharedTexelTapSums.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <immintrin.h>

#include "ChannelQuads.h"
#include "LevelSampling.h"
#include "NanOrder.h"

// The sums round every product and sum on its own (see SumBlock16); GCC contracts across
// statements wherever the target allows, so the AVX-512 block switches it off; clang contracts
// only within an expression, and is told not to for the whole file.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#define SW_EXACT_FP
#else
#define SW_EXACT_FP optimize("fp-contract=off")
#endif

namespace d3d11sw {
namespace {

thread_local uint64_t t_sharedQuads = 0;

constexpr uint32_t kMaxTaps = 16;
// Distinct offsets per axis a call may have (a 3 x 3 blur has three on each, a blur along one axis
// as many as it has taps).
constexpr uint32_t kMaxGroups = kMaxTaps;
// Quads per block: two rows of eight pixels, one register per row and channel.
constexpr int kBlockQuads = 4;
constexpr int kRowPixels = 2 * kBlockQuads;
// The tile: texel rows and columns a block's taps may reach (columns a multiple of four, the
// decode's step). A block reaching further goes quad by quad through PackedTapSums.
constexpr int kTileRows = 8;
constexpr int kTileColumns = 32;

// What each channel of a texel is in a format: decoded from the texel, or the constant 0 (colour)
// or 1 (alpha) the decoder gives for a channel the format lacks.
enum class Kind : uint8_t { kDecoded, kZero, kOne };
template <ChannelFormat kFormat>
constexpr Kind KindOf(int channel) {
  switch (kFormat) {
    case ChannelFormat::kRgba8:
    case ChannelFormat::kRgb10A2:
      return Kind::kDecoded;
    case ChannelFormat::kR11G11B10:
      return channel < 3 ? Kind::kDecoded : Kind::kOne;
    case ChannelFormat::kRg16f:
    case ChannelFormat::kRg8:
      return channel < 2 ? Kind::kDecoded : (channel == 2 ? Kind::kZero : Kind::kOne);
    default:  // R32 float, R8
      return channel < 1 ? Kind::kDecoded : (channel < 3 ? Kind::kZero : Kind::kOne);
  }
}

// Channels whose sums are alike at every pixel (SumAll's `constant`): none of their texels is read.
template <class Texels, bool kLinear>
constexpr bool ConstantSum(int channel) {
  return Texels::KindAt(channel) == Kind::kZero || (!kLinear && Texels::KindAt(channel) == Kind::kOne);
}

// +0 in channel c of the first `n` quads: the channels a caller does not keep.
inline void ZeroChannel(swprog::QuadFloat4* out, int n, int c) {
  for (int q = 0; q < n; ++q) {
    float* channel = c == 0 ? out[q].x : c == 1 ? out[q].y : c == 2 ? out[q].z : out[q].w;
    std::memset(channel, 0, 4 * sizeof(float));
  }
}

// The taps grouped by their offset on each axis (equal bits: the two zeros add differently to a
// negative zero), and their weights (the caller's, read where they are used: a span's call is
// short, and copying them into registers cost a quarter of the sums of a one-channel format).
struct TapPlan {
  uint32_t taps;
  uint32_t groups[2];
  float offsets[2][kMaxGroups];
  uint8_t of[kMaxTaps][2];
  const float (*weights)[4];
  // The channels the caller keeps (bit c for channel c): the others are neither decoded nor
  // summed, and come out as +0.
  uint32_t channels;
};

bool MakePlan(const float (*offsets)[2], const float (*weights)[4], uint32_t taps, TapPlan& plan) {
  if (taps == 0 || taps > kMaxTaps) return false;
  plan.taps = taps;
  plan.groups[0] = plan.groups[1] = 0;
  plan.weights = weights;
  plan.channels = 0xF;
  for (uint32_t k = 0; k < taps; ++k) {
    for (int axis = 0; axis < 2; ++axis) {
      // A first texel grows with the offset only for offsets that are numbers.
      if (!std::isfinite(offsets[k][axis])) return false;
      uint32_t bits, j = 0;
      std::memcpy(&bits, &offsets[k][axis], sizeof(bits));
      for (; j < plan.groups[axis]; ++j) {
        uint32_t other;
        std::memcpy(&other, &plan.offsets[axis][j], sizeof(other));
        if (other == bits) break;
      }
      if (j == plan.groups[axis]) {
        if (plan.groups[axis] == kMaxGroups) return false;
        plan.offsets[axis][plan.groups[axis]++] = offsets[k][axis];
      }
      plan.of[k][axis] = static_cast<uint8_t>(j);
    }
  }
  return true;
}

// Each group's footprints for both rows of pixels of a block: on x the column `x0` of the row's
// first pixel's track (pixel i's first texel is x0 + i, or x0 + i - 1 for the pixels in `left`),
// on y the row every pixel of the row has, and every pixel's fraction. A pixel at a texel's centre
// read one texel along lies exactly on a texel edge, where the float products round to either side
// of it: such pixels take the texel to the left with a fraction of almost 1, and are read from
// the tile one column to the left.
struct BlockAxes {
  int32_t x0[kMaxGroups][2], y0[kMaxGroups][2];
  __m256 fx[kMaxGroups][2], fy[kMaxGroups][2];
  __m256 left[kMaxGroups][2];
  bool anyLeft[kMaxGroups][2];
};

// Eight floats of a tile's plane from `at` on, the lanes of `left` from one column earlier.
__attribute__((target("avx2,f16c"), always_inline)) inline __m256 TrackLoad(const float* at, bool anyLeft,
                                                                            __m256 left) {
  const __m256 v = _mm256_loadu_ps(at);
  return anyLeft ? _mm256_blendv_ps(v, _mm256_loadu_ps(at - 1), left) : v;
}

__attribute__((target("avx2,f16c"), always_inline)) inline __m256 Floor(__m256 v) {
  return _mm256_round_ps(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

// Four quads' lanes by row of pixels: the upper lanes (0, 1) of quads 0 to 3 in pixel order, and
// the lower ones (2, 3).
__attribute__((target("avx2,f16c"), always_inline)) inline void ByRow(const float* q0, const float* q1,
                                                                      const float* q2, const float* q3,
                                                                      __m256& upper, __m256& lower) {
  const __m256d a = _mm256_castps_pd(_mm256_set_m128(_mm_loadu_ps(q1), _mm_loadu_ps(q0)));
  const __m256d b = _mm256_castps_pd(_mm256_set_m128(_mm_loadu_ps(q3), _mm_loadu_ps(q2)));
  upper = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_unpacklo_pd(a, b), 0xD8));
  lower = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_unpackhi_pd(a, b), 0xD8));
}

// Four texels of a row from column `x` on, each in the low bits of its 32-bit lane; columns before
// 0 or past `last` read the first or the last one (only lanes of pixels the block does not serve
// reach them).
template <size_t kBytes>
__attribute__((target("avx2,f16c"), always_inline)) inline __m128i FourTexels(const uint8_t* row, int x, int last) {
  if (x >= 0 && x + 3 <= last) {
    const uint8_t* at = row + static_cast<size_t>(x) * kBytes;
    if constexpr (kBytes == 4) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    } else if constexpr (kBytes == 2) {
      return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)));
    } else {
      return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(Word32(at))));
    }
  }
  int32_t words[4];
  for (int l = 0; l < 4; ++l) {
    words[l] = static_cast<int32_t>(channels::Load<kBytes>(row + static_cast<size_t>(std::clamp(x + l, 0, last)) * kBytes));
  }
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
}

// How a block's texels are read: a format read by channel (ChannelQuads.h), its bilinear sums in
// the quad read's order ((w00 t00 + w10 t10) + w01 t01) + w11 t11.
template <ChannelFormat kFormat>
struct ChannelTexels {
  static constexpr Kind KindAt(int channel) { return KindOf<kFormat>(channel); }
  static constexpr int kPlanes = KindOf<kFormat>(3) == Kind::kDecoded   ? 4
                                 : KindOf<kFormat>(2) == Kind::kDecoded ? 3
                                 : KindOf<kFormat>(1) == Kind::kDecoded ? 2
                                                                        : 1;
  static constexpr bool kRowsLerped = false;

  // Four texels of a row from column `x` into the planes' columns `c` to `c + 3`, the planes of
  // `kept` only.
  template <int kColumns>
  __attribute__((target("avx2,f16c"), always_inline)) static inline void DecodeFour(const uint8_t* row, int x,
                                                                                    int last,
                                                                                    float (*planes)[kColumns],
                                                                                    int c, uint32_t kept) {
    __m256 rg, ba;
    channels::Decode<kFormat>(FourTexels<channels::kBytes<kFormat>>(row, x, last), rg, ba);
    if (kept & 1u) _mm_store_ps(&planes[0][c], _mm256_castps256_ps128(rg));
    if constexpr (kPlanes > 1) {
      if (kept & 2u) _mm_store_ps(&planes[1][c], _mm256_extractf128_ps(rg, 1));
    }
    if constexpr (kPlanes > 2) {
      if (kept & 4u) _mm_store_ps(&planes[2][c], _mm256_castps256_ps128(ba));
    }
    if constexpr (kPlanes > 3) {
      if (kept & 8u) _mm_store_ps(&planes[3][c], _mm256_extractf128_ps(ba, 1));
    }
  }
};

// RGBA16F read at an explicit level: a bilinear footprint filtered along x in each row, then along
// y (t00 + fx (t10 - t00), ...), as every RGBA16F read filters it; the other formats weigh the four
// texels and add them from the left.
struct Half4Texels {
  static constexpr Kind KindAt(int) { return Kind::kDecoded; }
  static constexpr int kPlanes = 4;
  static constexpr bool kRowsLerped = true;

  template <int kColumns>
  __attribute__((target("avx2,f16c"), always_inline)) static inline void DecodeFour(const uint8_t* row, int x,
                                                                                    int last,
                                                                                    float (*planes)[kColumns],
                                                                                    int c, uint32_t) {
    __m128i t01, t23;
    if (x >= 0 && x + 3 <= last) {
      t01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + static_cast<size_t>(x) * 8));
      t23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + static_cast<size_t>(x) * 8 + 16));
    } else {
      // Columns before 0 or past `last` read the first or the last one (lanes of pixels the block
      // does not serve).
      int64_t texels[4];
      for (int l = 0; l < 4; ++l) {
        texels[l] = static_cast<int64_t>(Word64(row + static_cast<size_t>(std::clamp(x + l, 0, last)) * 8));
      }
      t01 = _mm_set_epi64x(texels[1], texels[0]);
      t23 = _mm_set_epi64x(texels[3], texels[2]);
    }
    // r0 g0 b0 a0 r1 g1 b1 a1 and r2 .. a3 regrouped as r0 r1 r2 r3 g0 .. g3 and b0 .. a3.
    const __m128i even = _mm_unpacklo_epi16(t01, t23);  // r0 r2 g0 g2 b0 b2 a0 a2
    const __m128i odd = _mm_unpackhi_epi16(t01, t23);   // r1 r3 g1 g3 b1 b3 a1 a3
    const __m256 rg = _mm256_cvtph_ps(_mm_unpacklo_epi16(even, odd));
    const __m256 ba = _mm256_cvtph_ps(_mm_unpackhi_epi16(even, odd));
    _mm_store_ps(&planes[0][c], _mm256_castps256_ps128(rg));
    _mm_store_ps(&planes[1][c], _mm256_extractf128_ps(rg, 1));
    _mm_store_ps(&planes[2][c], _mm256_castps256_ps128(ba));
    _mm_store_ps(&planes[3][c], _mm256_extractf128_ps(ba, 1));
  }
};

template <class Texels, int kColumns = kTileColumns>
struct Tile {
  static constexpr int kRowFloats = Texels::kPlanes * kColumns;
  alignas(64) float at[kTileRows][Texels::kPlanes][kColumns];
};

// The sums of the block of `n` quads from `quads` (1 to 4), or how many of its first quads could be
// summed so when not all can (0: not even the first), with nothing written. Where that is 0,
// `*unserved` (if given) is how many first quads cannot be summed so before one that can (n if none).
template <class Texels, bool kLinear>
__attribute__((target("avx2,f16c"))) int SumBlock(const TextureUnit::Level& level, const TapPlan& plan,
                                                  const __m256* constant, const swprog::QuadCoords* quads, int n,
                                                  Tile<Texels>& tile, swprog::QuadFloat4* out,
                                                  int* unserved = nullptr) {
  constexpr int kReach = kLinear ? 1 : 0;
  const swprog::QuadCoords& last = quads[n - 1];
  __m256 u[2], v[2];
  ByRow(quads[0].u, quads[std::min(1, n - 1)].u, quads[std::min(2, n - 1)].u, last.u, u[0], u[1]);
  ByRow(quads[0].v, quads[std::min(1, n - 1)].v, quads[std::min(2, n - 1)].v, last.v, v[0], v[1]);
  const float width = static_cast<float>(level.width), height = static_cast<float>(level.height);
  const __m256 widths = _mm256_set1_ps(width), heights = _mm256_set1_ps(height);
  const __m256 lowestX = _mm256_setzero_ps(), beyondX = _mm256_set1_ps(width - static_cast<float>(kReach));
  const __m256 beyondY = _mm256_set1_ps(height - static_cast<float>(kReach));
  const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  // Pixels where every group's footprint lies inside the level in the block's layout, per row.
  int good[2] = {0xFF, 0xFF};
  BlockAxes axes;
  for (int p = 0; p < 2; ++p) {
    for (uint32_t g = 0; g < plan.groups[0]; ++g) {
      // FootprintAt's arithmetic, eight pixels at a time.
      __m256 x = _mm256_mul_ps(_mm256_add_ps(u[p], _mm256_set1_ps(plan.offsets[0][g])), widths);
      if (kLinear) x = _mm256_sub_ps(x, _mm256_set1_ps(0.5f));
      const __m256 bx = Floor(x);
      const __m256i ix = _mm256_cvttps_epi32(bx);
      const __m256 inside =
          _mm256_and_ps(_mm256_cmp_ps(bx, lowestX, _CMP_GE_OQ), _mm256_cmp_ps(bx, beyondX, _CMP_LT_OQ));
      // The track: the first pixel's column, or the next one where the first pixel took the texel
      // to the left (its neighbours then lie one column further along).
      const int32_t first = _mm256_cvtsi256_si32(ix);
      const __m256i off = _mm256_sub_epi32(ix, _mm256_add_epi32(_mm256_set1_epi32(first), steps));
      const int32_t up = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(off, _mm256_set1_epi32(1)))) != 0;
      const __m256i d = _mm256_sub_epi32(off, _mm256_set1_epi32(up));
      const __m256i left = _mm256_cmpeq_epi32(d, _mm256_set1_epi32(-1));
      const __m256i along = _mm256_or_si256(_mm256_cmpeq_epi32(d, _mm256_setzero_si256()), left);
      good[p] &= _mm256_movemask_ps(_mm256_and_ps(inside, _mm256_castsi256_ps(along)));
      axes.x0[g][p] = first + up;
      axes.fx[g][p] = _mm256_sub_ps(x, bx);
      axes.left[g][p] = _mm256_castsi256_ps(left);
      axes.anyLeft[g][p] = _mm256_movemask_ps(axes.left[g][p]) != 0;
    }
    for (uint32_t h = 0; h < plan.groups[1]; ++h) {
      __m256 y = _mm256_mul_ps(_mm256_add_ps(v[p], _mm256_set1_ps(plan.offsets[1][h])), heights);
      if (kLinear) y = _mm256_sub_ps(y, _mm256_set1_ps(0.5f));
      const __m256 by = Floor(y);
      const __m256i iy = _mm256_cvttps_epi32(by);
      const __m256 inside =
          _mm256_and_ps(_mm256_cmp_ps(by, lowestX, _CMP_GE_OQ), _mm256_cmp_ps(by, beyondY, _CMP_LT_OQ));
      const int32_t first = _mm256_cvtsi256_si32(iy);
      const __m256i same = _mm256_cmpeq_epi32(iy, _mm256_set1_epi32(first));
      good[p] &= _mm256_movemask_ps(_mm256_and_ps(inside, _mm256_castsi256_ps(same)));
      axes.y0[h][p] = first;
      axes.fy[h][p] = _mm256_sub_ps(y, by);
    }
  }
  // The first quads whose four pixels are all good (a pixel is good only with its row's first).
  const int both = good[0] & good[1];
  int served = 0;
  while (served < n && ((both >> (2 * served)) & 3) == 3) ++served;
  if (served == 0 && unserved != nullptr) {
    int bad = 1;
    while (bad < n && ((both >> (2 * bad)) & 3) != 3) ++bad;
    *unserved = bad;
  }
  if (served < n) return served;

  // The tile's corner and reach. Only the served pixels' footprints are known to lie inside; the
  // loads of the others' columns read the tile's clamped columns and are not stored.
  int xFirst = axes.x0[0][0], xLast = xFirst, yFirst = axes.y0[0][0], yLast = yFirst;
  for (int p = 0; p < 2; ++p) {
    for (uint32_t g = 0; g < plan.groups[0]; ++g) {
      xFirst = std::min(xFirst, axes.x0[g][p]);
      xLast = std::max(xLast, axes.x0[g][p]);
    }
    for (uint32_t h = 0; h < plan.groups[1]; ++h) {
      yFirst = std::min(yFirst, axes.y0[h][p]);
      yLast = std::max(yLast, axes.y0[h][p]);
    }
  }
  // One column before the tracks for the pixels that read one to the left.
  xFirst -= 1;
  const int columns = (xLast - xFirst + kRowPixels + kReach + 3) & ~3;
  const int rows = yLast - yFirst + 1 + kReach;
  if (columns > kTileColumns || rows > kTileRows) return 0;

  // Every texel the block reaches, decoded once.
  const int lastColumn = level.width - 1;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = level.data + static_cast<size_t>(yFirst + r) * level.rowPitch;
    for (int c = 0; c < columns; c += 4) {
      Texels::template DecodeFour<kTileColumns>(row, xFirst + c, lastColumn, tile.at[r], c, plan.channels);
    }
  }

  // Each tap's samples from the tile and their weighted sums from zero in tap order, as the
  // in-register tap sums of the quad reads work them out lane by lane.
  __m256 sums[2][4];
  for (int p = 0; p < 2; ++p) {
    for (int c = 0; c < 4; ++c) sums[p][c] = _mm256_setzero_ps();
  }
  const __m256 one = _mm256_set1_ps(1.0f);
  for (uint32_t k = 0; k < plan.taps; ++k) {
    const uint32_t g = plan.of[k][0], h = plan.of[k][1];
    for (int p = 0; p < 2; ++p) {
      const float* texels = &tile.at[axes.y0[h][p] - yFirst][0][axes.x0[g][p] - xFirst];
      // Point taps never read the weights; they start as zeros only so that no compiler sees
      // them read unset on that path.
      __m256 w00 = _mm256_setzero_ps(), w10 = w00, w01 = w00, w11 = w00;
      if constexpr (kLinear) {
        const __m256 fx = axes.fx[g][p], fy = axes.fy[h][p];
        const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
        w00 = _mm256_mul_ps(gx, gy);
        w10 = _mm256_mul_ps(fx, gy);
        w01 = _mm256_mul_ps(gx, fy);
        w11 = _mm256_mul_ps(fx, fy);
      }
      for (int c = 0; c < 4; ++c) {
        if (ConstantSum<Texels, kLinear>(c) || (plan.channels & (1u << c)) == 0) continue;
        __m256 sample;
        if (Texels::KindAt(c) == Kind::kOne) {
          // Alpha 1 in every texel: the weights' own sum in the same order.
          sample = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(w00, w10), w01), w11);
        } else {
          const float* plane = texels + c * kTileColumns;
          const bool anyLeft = axes.anyLeft[g][p];
          const __m256 left = axes.left[g][p];
          if constexpr (kLinear && Texels::kRowsLerped) {
            constexpr int kDown = Tile<Texels>::kRowFloats;
            const __m256 fx = axes.fx[g][p], fy = axes.fy[h][p];
            const __m256 t00 = TrackLoad(plane, anyLeft, left), t10 = TrackLoad(plane + 1, anyLeft, left);
            const __m256 t01 = TrackLoad(plane + kDown, anyLeft, left);
            const __m256 t11 = TrackLoad(plane + kDown + 1, anyLeft, left);
            const __m256 upper = LerpKeepNan(t00, t10, fx);
            const __m256 lower = LerpKeepNan(t01, t11, fx);
            sample = LerpKeepNan(upper, lower, fy);
          } else if constexpr (kLinear) {
            constexpr int kDown = Tile<Texels>::kRowFloats;
            sample = _mm256_add_ps(_mm256_mul_ps(w00, TrackLoad(plane, anyLeft, left)),
                                   _mm256_mul_ps(w10, TrackLoad(plane + 1, anyLeft, left)));
            sample = _mm256_add_ps(_mm256_add_ps(sample, _mm256_mul_ps(w01, TrackLoad(plane + kDown, anyLeft, left))),
                                   _mm256_mul_ps(w11, TrackLoad(plane + kDown + 1, anyLeft, left)));
          } else {
            sample = TrackLoad(plane, anyLeft, left);
          }
        }
        sums[p][c] = _mm256_add_ps(sums[p][c], _mm256_mul_ps(sample, _mm256_broadcast_ss(&plan.weights[k][c])));
      }
    }
  }

  // Back to quads: quad q's lanes are the upper row's pixels 2q and 2q + 1, then the lower row's.
  for (int c = 0; c < 4; ++c) {
    if ((plan.channels & (1u << c)) == 0) {
      ZeroChannel(out, n, c);
      continue;
    }
    __m256 upper = sums[0][c], lower = sums[1][c];
    if (ConstantSum<Texels, kLinear>(c)) upper = lower = constant[c];
    const __m256 even = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(upper), _mm256_castps_pd(lower)));
    const __m256 odd = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(upper), _mm256_castps_pd(lower)));
    const __m128 quad[4] = {_mm256_castps256_ps128(even), _mm256_castps256_ps128(odd), _mm256_extractf128_ps(even, 1),
                            _mm256_extractf128_ps(odd, 1)};
    for (int q = 0; q < n; ++q) {
      float* channel = c == 0 ? out[q].x : c == 1 ? out[q].y : c == 2 ? out[q].z : out[q].w;
      _mm_storeu_ps(channel, quad[q]);
    }
  }
  return n;
}

// SumBlock sixteen pixels a register: blocks of up to eight quads, two rows of sixteen pixels, each
// pixel's footprints, weights, samples and sums worked out with the same operations in the same
// order as there (no operation fused: AVX-512 brings fused multiply-adds, which round once), so
// every lane is SumBlock's bits. Only where the process's width reaches AVX-512 (SwSimd.h).
constexpr int kWideBlockQuads = 8;
constexpr int kWideRowPixels = 2 * kWideBlockQuads;
// Taps may reach as far as in SumBlock's tile, plus the row's eight more pixels.
constexpr int kWideTileColumns = kTileColumns + 16;

#define SW_AVX512 target("avx512f,avx512vl,avx512bw,avx512dq,avx2,f16c")


// GCC 12's 512-bit unpacks start from a deliberately undefined register, which its flow analysis
// reports as read before set.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Eight quads' lanes by row of pixels (ByRow's order, sixteen pixels). Quads past `n` repeat the
// last one.
__attribute__((SW_AVX512, always_inline)) inline void ByRow16(const swprog::QuadCoords* quads, int n, bool v,
                                                               __m512& upper, __m512& lower) {
  const auto at = [&](int q) { return v ? quads[std::min(q, n - 1)].v : quads[std::min(q, n - 1)].u; };
  __m256 u0, l0, u1, l1;
  ByRow(at(0), at(1), at(2), at(3), u0, l0);
  ByRow(at(4), at(5), at(6), at(7), u1, l1);
  upper = _mm512_insertf32x8(_mm512_castps256_ps512(u0), u1, 1);
  lower = _mm512_insertf32x8(_mm512_castps256_ps512(l0), l1, 1);
}

// Sixteen texels of a row from column `x` on into the planes' columns `c` to `c + 15`. Columns
// before 0 or past `last` are left as zeros: only lanes of pixels a block does not serve would
// reach them. The RGBA8 row is one masked load and four conversions a plane, sixteen texels at a
// time; other formats go four at a time.
template <class Texels, int kColumns>
__attribute__((SW_AVX512, always_inline)) inline void DecodeSixteen(const uint8_t* row, int x, int last,
                                                                     float (*planes)[kColumns], int c,
                                                                     uint32_t kept) {
  if constexpr (std::is_same_v<Texels, ChannelTexels<ChannelFormat::kRgba8>>) {
    // Lane l reads column x + l where that lies in [0, last]; masked lanes are not read at all,
    // so the address may start before the row (worked out as an integer, never dereferenced there).
    const int from = std::max(0, -x), to = std::min(15, last - x);
    const __mmask16 mask =
        to < from ? __mmask16{0} : static_cast<__mmask16>(((2u << to) - 1u) & ~((1u << from) - 1u));
    const auto* at = reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(row) +
                                                   static_cast<uintptr_t>(static_cast<intptr_t>(x) * 4));
    const __m512i words = _mm512_maskz_loadu_epi32(mask, at);
    const __m512i byte = _mm512_set1_epi32(0xFF);
    const __m512 scale = _mm512_set1_ps(1.0f / 255.0f);
    // Each byte times 1/255 in float, as the four-texel decode reads it.
    for (int p = 0; p < 4; ++p) {
      if ((kept & (1u << p)) == 0) continue;
      const __m512i raw = _mm512_and_si512(_mm512_srli_epi32(words, 8 * p), byte);
      _mm512_store_ps(&planes[p][c], _mm512_mul_ps(_mm512_cvtepi32_ps(raw), scale));
    }
  } else {
    for (int i = 0; i < 16; i += 4) Texels::template DecodeFour<kColumns>(row, x + i, last, planes, c + i, kept);
  }
}

// A block's sums (sixteen pixels of the upper and of the lower row of pixels, by channel) back to
// its first `n` quads: unpacking pairs of pixels within each 128-bit quarter leaves quad 2j in
// quarter j of the even register and quad 2j + 1 in quarter j of the odd one; a 4 x 4 transpose of
// quarters then gives each quad's whole sample (its four channels one after another), one store
// a quad. Channels not kept are +0; constant ones are `constant8`'s.
template <class Texels, bool kLinear>
__attribute__((SW_AVX512, always_inline)) inline void StoreBlock(const __m512 (&sums)[2][4], uint32_t channels,
                                                                  const __m256* constant8, int n,
                                                                  swprog::QuadFloat4* out) {
  static_assert(sizeof(swprog::QuadFloat4) == 64 && offsetof(swprog::QuadFloat4, y) == 16 &&
                    offsetof(swprog::QuadFloat4, z) == 32 && offsetof(swprog::QuadFloat4, w) == 48,
                "a quad's sample is its four channels' lanes one after another");
  __m512 even[4], odd[4];
  for (int c = 0; c < 4; ++c) {
    __m512 upper = sums[0][c], lower = sums[1][c];
    if ((channels & (1u << c)) == 0) {
      upper = lower = _mm512_setzero_ps();
    } else if (ConstantSum<Texels, kLinear>(c)) {
      upper = lower = _mm512_insertf32x8(_mm512_castps256_ps512(constant8[c]), constant8[c], 1);
    }
    even[c] = _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(upper), _mm512_castps_pd(lower)));
    odd[c] = _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(upper), _mm512_castps_pd(lower)));
  }
  const auto store = [&](const __m512(&v)[4], int first) __attribute__((SW_AVX512, always_inline)) {
    // [c0.j0 c0.j1 c1.j0 c1.j1], [c2.j0 c2.j1 c3.j0 c3.j1], and the same of quarters 2 and 3.
    const __m512 a = _mm512_shuffle_f32x4(v[0], v[1], 0x44), b = _mm512_shuffle_f32x4(v[2], v[3], 0x44);
    const __m512 d = _mm512_shuffle_f32x4(v[0], v[1], 0xEE), e = _mm512_shuffle_f32x4(v[2], v[3], 0xEE);
    const __m512 quads[4] = {_mm512_shuffle_f32x4(a, b, 0x88), _mm512_shuffle_f32x4(a, b, 0xDD),
                             _mm512_shuffle_f32x4(d, e, 0x88), _mm512_shuffle_f32x4(d, e, 0xDD)};
    for (int j = 0; j < 4; ++j) {
      const int q = first + 2 * j;
      if (q < n) _mm512_storeu_ps(out[q].x, quads[j]);
    }
  };
  store(even, 0);
  store(odd, 1);
}

template <class Texels, bool kLinear>
__attribute__((SW_AVX512, SW_EXACT_FP)) int SumBlock16(const TextureUnit::Level& level, const TapPlan& plan,
                                                       const __m256* constant8, const swprog::QuadCoords* quads,
                                                       int n, Tile<Texels, kWideTileColumns>& tile,
                                                       swprog::QuadFloat4* out, int* unserved = nullptr) {
  using WideTile = Tile<Texels, kWideTileColumns>;
  constexpr int kReach = kLinear ? 1 : 0;
  constexpr uint32_t kAll = 0xFFFF;
  __m512 u[2], v[2];
  ByRow16(quads, n, false, u[0], u[1]);
  ByRow16(quads, n, true, v[0], v[1]);
  const float width = static_cast<float>(level.width), height = static_cast<float>(level.height);
  const __m512 widths = _mm512_set1_ps(width), heights = _mm512_set1_ps(height);
  const __m512 lowest = _mm512_setzero_ps(), beyondX = _mm512_set1_ps(width - static_cast<float>(kReach));
  const __m512 beyondY = _mm512_set1_ps(height - static_cast<float>(kReach));
  const __m512i steps = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  uint32_t good[2] = {kAll, kAll};
  int32_t x0[kMaxGroups][2], y0[kMaxGroups][2];
  __m512 fxs[kMaxGroups][2], fys[kMaxGroups][2];
  __mmask16 lefts[kMaxGroups][2];  // BlockAxes::left
  for (int p = 0; p < 2; ++p) {
    for (uint32_t g = 0; g < plan.groups[0]; ++g) {
      __m512 x = _mm512_mul_ps(_mm512_add_ps(u[p], _mm512_set1_ps(plan.offsets[0][g])), widths);
      if (kLinear) x = _mm512_sub_ps(x, _mm512_set1_ps(0.5f));
      const __m512 bx = _mm512_roundscale_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      const __m512i ix = _mm512_cvttps_epi32(bx);
      const __mmask16 inside =
          _mm512_cmp_ps_mask(bx, lowest, _CMP_GE_OQ) & _mm512_cmp_ps_mask(bx, beyondX, _CMP_LT_OQ);
      // SumBlock's track.
      const int32_t first = _mm_cvtsi128_si32(_mm512_castsi512_si128(ix));
      const __m512i off = _mm512_sub_epi32(ix, _mm512_add_epi32(_mm512_set1_epi32(first), steps));
      const int32_t up = _mm512_cmpeq_epi32_mask(off, _mm512_set1_epi32(1)) != 0;
      const __m512i d = _mm512_sub_epi32(off, _mm512_set1_epi32(up));
      const __mmask16 left = _mm512_cmpeq_epi32_mask(d, _mm512_set1_epi32(-1));
      const __mmask16 along = _mm512_cmpeq_epi32_mask(d, _mm512_setzero_si512()) | left;
      good[p] &= static_cast<uint32_t>(inside & along);
      x0[g][p] = first + up;
      fxs[g][p] = _mm512_sub_ps(x, bx);
      lefts[g][p] = left;
    }
    for (uint32_t h = 0; h < plan.groups[1]; ++h) {
      __m512 y = _mm512_mul_ps(_mm512_add_ps(v[p], _mm512_set1_ps(plan.offsets[1][h])), heights);
      if (kLinear) y = _mm512_sub_ps(y, _mm512_set1_ps(0.5f));
      const __m512 by = _mm512_roundscale_ps(y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      const __m512i iy = _mm512_cvttps_epi32(by);
      const __mmask16 inside =
          _mm512_cmp_ps_mask(by, lowest, _CMP_GE_OQ) & _mm512_cmp_ps_mask(by, beyondY, _CMP_LT_OQ);
      const int32_t first = _mm_cvtsi128_si32(_mm512_castsi512_si128(iy));
      const __mmask16 same = _mm512_cmpeq_epi32_mask(iy, _mm512_set1_epi32(first));
      good[p] &= static_cast<uint32_t>(inside & same);
      y0[h][p] = first;
      fys[h][p] = _mm512_sub_ps(y, by);
    }
  }
  const uint32_t both = good[0] & good[1];
  int served = 0;
  while (served < n && ((both >> (2 * served)) & 3) == 3) ++served;
  if (served == 0 && unserved != nullptr) {
    int bad = 1;
    while (bad < n && ((both >> (2 * bad)) & 3) != 3) ++bad;
    *unserved = bad;
  }
  if (served < n) return served;

  int xFirst = x0[0][0], xLast = xFirst, yFirst = y0[0][0], yLast = yFirst;
  for (int p = 0; p < 2; ++p) {
    for (uint32_t g = 0; g < plan.groups[0]; ++g) {
      xFirst = std::min(xFirst, x0[g][p]);
      xLast = std::max(xLast, x0[g][p]);
    }
    for (uint32_t h = 0; h < plan.groups[1]; ++h) {
      yFirst = std::min(yFirst, y0[h][p]);
      yLast = std::max(yLast, y0[h][p]);
    }
  }
  xFirst -= 1;
  const int columns = (xLast - xFirst + kWideRowPixels + kReach + 3) & ~3;
  const int rows = yLast - yFirst + 1 + kReach;
  if (columns > kWideTileColumns || rows > kTileRows) return 0;

  const int lastColumn = level.width - 1;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = level.data + static_cast<size_t>(yFirst + r) * level.rowPitch;
    if constexpr (std::is_same_v<Texels, ChannelTexels<ChannelFormat::kRgba8>>) {
      // Sixteen columns a load (the tile holds 48, a multiple of sixteen).
      static_assert(kWideTileColumns % 16 == 0);
      for (int c = 0; c < columns; c += 16) {
        DecodeSixteen<Texels, kWideTileColumns>(row, xFirst + c, lastColumn, tile.at[r], c, plan.channels);
      }
    } else {
      for (int c = 0; c < columns; c += 4) {
        Texels::template DecodeFour<kWideTileColumns>(row, xFirst + c, lastColumn, tile.at[r], c, plan.channels);
      }
    }
  }

  __m512 sums[2][4];
  for (int p = 0; p < 2; ++p) {
    for (int c = 0; c < 4; ++c) sums[p][c] = _mm512_setzero_ps();
  }
  const __m512 one = _mm512_set1_ps(1.0f);
  for (uint32_t k = 0; k < plan.taps; ++k) {
    const uint32_t g = plan.of[k][0], h = plan.of[k][1];
    for (int p = 0; p < 2; ++p) {
      const float* texels = &tile.at[y0[h][p] - yFirst][0][x0[g][p] - xFirst];
      __m512 w00 = _mm512_setzero_ps(), w10 = w00, w01 = w00, w11 = w00;
      if constexpr (kLinear) {
        const __m512 fx = fxs[g][p], fy = fys[h][p];
        const __m512 gx = _mm512_sub_ps(one, fx), gy = _mm512_sub_ps(one, fy);
        w00 = _mm512_mul_ps(gx, gy);
        w10 = _mm512_mul_ps(fx, gy);
        w01 = _mm512_mul_ps(gx, fy);
        w11 = _mm512_mul_ps(fx, fy);
      }
      const __mmask16 left = lefts[g][p];
      // The channels' sums; `shifted` where some lanes (those of `left`) read from one column
      // earlier (TrackLoad), else every lane reads its own column with one plain load.
      const auto sumChannels = [&](auto shifted) __attribute__((SW_AVX512, always_inline)) {
        for (int c = 0; c < 4; ++c) {
          if (ConstantSum<Texels, kLinear>(c) || (plan.channels & (1u << c)) == 0) continue;
          __m512 sample;
          if (Texels::KindAt(c) == Kind::kOne) {
            sample = _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(w00, w10), w01), w11);
          } else {
            const float* plane = texels + c * kWideTileColumns;
            const auto load = [&](const float* at) __attribute__((SW_AVX512, always_inline)) {
              if constexpr (decltype(shifted)::value) {
                return _mm512_mask_loadu_ps(_mm512_loadu_ps(at), left, at - 1);
              } else {
                return _mm512_loadu_ps(at);
              }
            };
            if constexpr (kLinear && Texels::kRowsLerped) {
              constexpr int kDown = WideTile::kRowFloats;
              const __m512 fx = fxs[g][p], fy = fys[h][p];
              const __m512 t00 = load(plane), t10 = load(plane + 1);
              const __m512 t01 = load(plane + kDown), t11 = load(plane + kDown + 1);
              const __m512 upper = LerpKeepNan(t00, t10, fx);
              const __m512 lower = LerpKeepNan(t01, t11, fx);
              sample = LerpKeepNan(upper, lower, fy);
            } else if constexpr (kLinear) {
              constexpr int kDown = WideTile::kRowFloats;
              sample = _mm512_add_ps(_mm512_mul_ps(w00, load(plane)), _mm512_mul_ps(w10, load(plane + 1)));
              sample = _mm512_add_ps(_mm512_add_ps(sample, _mm512_mul_ps(w01, load(plane + kDown))),
                                     _mm512_mul_ps(w11, load(plane + kDown + 1)));
            } else {
              sample = load(plane);
            }
          }
          sums[p][c] = _mm512_add_ps(sums[p][c], _mm512_mul_ps(sample, _mm512_set1_ps(plan.weights[k][c])));
        }
      };
      if (left != 0) {
        sumChannels(std::true_type{});
      } else {
        sumChannels(std::false_type{});
      }
    }
  }

  StoreBlock<Texels, kLinear>(sums, plan.channels, constant8, n, out);
  return n;
}

// A run of quads through SumBlock16, blocks of up to eight. Where a block's first quad cannot be
// summed so, `fallback(i, n, unserved)` serves some of the block's first quads another way and
// returns how many: it is told the block's size and how many first quads the block could not serve
// (SumBlock's `unserved`), and takes at most a narrow block's four, as the narrow loops do: a pixel
// counts as good only with its row's first, so a block starting a few quads on may serve them.
template <class Texels, bool kLinear, class Fallback>
__attribute__((SW_AVX512)) uint64_t SumRun16(const TextureUnit::Level& level, const TapPlan& plan,
                                             const __m256* constant, const swprog::QuadCoords* origins, uint32_t count,
                                             swprog::QuadFloat4* out, const Fallback& fallback) {
  Tile<Texels, kWideTileColumns> tile;
  uint64_t shared = 0;
  for (uint32_t i = 0; i < count;) {
    int n = static_cast<int>(std::min<uint32_t>(kWideBlockQuads, count - i));
    int unserved = n;
    int served = SumBlock16<Texels, kLinear>(level, plan, constant, origins + i, n, tile, out + i, &unserved);
    if (served > 0 && served < n) {
      n = served;
      served = SumBlock16<Texels, kLinear>(level, plan, constant, origins + i, n, tile, out + i);
    }
    if (served == n) {
      shared += static_cast<uint64_t>(n);
      i += static_cast<uint32_t>(n);
      continue;
    }
    i += fallback(i, n, unserved);
  }
  return shared;
}

// SumBlock16 for rows of pixels that do not step one texel per pixel (a level upsampled or reduced
// into its target): each pixel's footprint is found on its own, the general path's arithmetic per
// lane (coordinate, first texel, fraction), and its texels are picked out of the row's decoded
// texels by the pixel's own column. Served where, on each row of sixteen pixels, every footprint
// lies inside the level on one texel row, and all the block's footprints reach at most 32 texel
// columns: a channel of a texel row is then two registers, from which one permute per footprint
// column reads all sixteen pixels. Products and sums are SumBlock16's, in its order.
constexpr int kAnyColumns = 32;

template <class Texels, bool kLinear>
__attribute__((SW_AVX512, SW_EXACT_FP)) int SumBlockAny16(const TextureUnit::Level& level, const TapPlan& plan,
                                                          const __m256* constant8, const swprog::QuadCoords* quads,
                                                          int n, Tile<Texels, kAnyColumns>& tile,
                                                          swprog::QuadFloat4* out, int* unserved = nullptr) {
  constexpr int kReach = kLinear ? 1 : 0;
  constexpr uint32_t kAll = 0xFFFF;
  __m512 u[2], v[2];
  ByRow16(quads, n, false, u[0], u[1]);
  ByRow16(quads, n, true, v[0], v[1]);
  const float width = static_cast<float>(level.width), height = static_cast<float>(level.height);
  const __m512 widths = _mm512_set1_ps(width), heights = _mm512_set1_ps(height);
  const __m512 lowest = _mm512_setzero_ps(), beyondX = _mm512_set1_ps(width - static_cast<float>(kReach));
  const __m512 beyondY = _mm512_set1_ps(height - static_cast<float>(kReach));
  uint32_t good[2] = {kAll, kAll};
  __m512i ixs[kMaxGroups][2];
  int32_t y0[kMaxGroups][2];
  __m512 fxs[kMaxGroups][2], fys[kMaxGroups][2];
  for (int p = 0; p < 2; ++p) {
    for (uint32_t g = 0; g < plan.groups[0]; ++g) {
      __m512 x = _mm512_mul_ps(_mm512_add_ps(u[p], _mm512_set1_ps(plan.offsets[0][g])), widths);
      if (kLinear) x = _mm512_sub_ps(x, _mm512_set1_ps(0.5f));
      const __m512 bx = _mm512_roundscale_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      const __mmask16 inside =
          _mm512_cmp_ps_mask(bx, lowest, _CMP_GE_OQ) & _mm512_cmp_ps_mask(bx, beyondX, _CMP_LT_OQ);
      good[p] &= static_cast<uint32_t>(inside);
      ixs[g][p] = _mm512_cvttps_epi32(bx);
      fxs[g][p] = _mm512_sub_ps(x, bx);
    }
    for (uint32_t h = 0; h < plan.groups[1]; ++h) {
      __m512 y = _mm512_mul_ps(_mm512_add_ps(v[p], _mm512_set1_ps(plan.offsets[1][h])), heights);
      if (kLinear) y = _mm512_sub_ps(y, _mm512_set1_ps(0.5f));
      const __m512 by = _mm512_roundscale_ps(y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      const __m512i iy = _mm512_cvttps_epi32(by);
      const __mmask16 inside =
          _mm512_cmp_ps_mask(by, lowest, _CMP_GE_OQ) & _mm512_cmp_ps_mask(by, beyondY, _CMP_LT_OQ);
      const int32_t first = _mm_cvtsi128_si32(_mm512_castsi512_si128(iy));
      const __mmask16 same = _mm512_cmpeq_epi32_mask(iy, _mm512_set1_epi32(first));
      good[p] &= static_cast<uint32_t>(inside & same);
      y0[h][p] = first;
      fys[h][p] = _mm512_sub_ps(y, by);
    }
  }
  const uint32_t both = good[0] & good[1];
  int served = 0;
  while (served < n && ((both >> (2 * served)) & 3) == 3) ++served;
  if (served == 0 && unserved != nullptr) {
    int bad = 1;
    while (bad < n && ((both >> (2 * bad)) & 3) != 3) ++bad;
    *unserved = bad;
  }
  if (served < n) return served;

  // Every lane is served (quads past `n` repeat the last): the columns and rows all footprints reach.
  int xFirst = INT32_MAX, xLast = INT32_MIN, yFirst = y0[0][0], yLast = yFirst;
  for (int p = 0; p < 2; ++p) {
    for (uint32_t g = 0; g < plan.groups[0]; ++g) {
      xFirst = std::min(xFirst, _mm512_reduce_min_epi32(ixs[g][p]));
      xLast = std::max(xLast, _mm512_reduce_max_epi32(ixs[g][p]));
    }
    for (uint32_t h = 0; h < plan.groups[1]; ++h) {
      yFirst = std::min(yFirst, y0[h][p]);
      yLast = std::max(yLast, y0[h][p]);
    }
  }
  const int columns = xLast + kReach - xFirst + 1;
  const int rows = yLast - yFirst + 1 + kReach;
  if (columns > kAnyColumns || rows > kTileRows) return 0;
  const bool wide = columns > 16;

  const int lastColumn = level.width - 1;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = level.data + static_cast<size_t>(yFirst + r) * level.rowPitch;
    DecodeSixteen<Texels, kAnyColumns>(row, xFirst, lastColumn, tile.at[r], 0, plan.channels);
    if (wide) DecodeSixteen<Texels, kAnyColumns>(row, xFirst + 16, lastColumn, tile.at[r], 16, plan.channels);
  }

  __m512 sums[2][4];
  for (int p = 0; p < 2; ++p) {
    for (int c = 0; c < 4; ++c) sums[p][c] = _mm512_setzero_ps();
  }
  const __m512 one = _mm512_set1_ps(1.0f);
  const __m512i base = _mm512_set1_epi32(xFirst), next = _mm512_set1_epi32(1);
  for (uint32_t k = 0; k < plan.taps; ++k) {
    const uint32_t g = plan.of[k][0], h = plan.of[k][1];
    for (int p = 0; p < 2; ++p) {
      const int r0 = y0[h][p] - yFirst;
      const __m512i left = _mm512_sub_epi32(ixs[g][p], base);
      const __m512i right = _mm512_add_epi32(left, next);
      __m512 w00 = _mm512_setzero_ps(), w10 = w00, w01 = w00, w11 = w00;
      if constexpr (kLinear) {
        const __m512 fx = fxs[g][p], fy = fys[h][p];
        const __m512 gx = _mm512_sub_ps(one, fx), gy = _mm512_sub_ps(one, fy);
        w00 = _mm512_mul_ps(gx, gy);
        w10 = _mm512_mul_ps(fx, gy);
        w01 = _mm512_mul_ps(gx, fy);
        w11 = _mm512_mul_ps(fx, fy);
      }
      for (int c = 0; c < 4; ++c) {
        if (ConstantSum<Texels, kLinear>(c) || (plan.channels & (1u << c)) == 0) continue;
        __m512 sample;
        if (Texels::KindAt(c) == Kind::kOne) {
          sample = _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(w00, w10), w01), w11);
        } else {
          // A texel row's channel: each pixel's texel at column `at` (from the tile's first).
          const auto pick = [wide](const float* plane, __m512i at) __attribute__((SW_AVX512, always_inline)) {
            const __m512 low = _mm512_load_ps(plane);
            return wide ? _mm512_permutex2var_ps(low, at, _mm512_load_ps(plane + 16)) : _mm512_permutexvar_ps(at, low);
          };
          const float* upper = tile.at[r0][c];
          if constexpr (kLinear && Texels::kRowsLerped) {
            const float* lower = tile.at[r0 + 1][c];
            const __m512 fx = fxs[g][p], fy = fys[h][p];
            const __m512 t00 = pick(upper, left), t10 = pick(upper, right);
            const __m512 t01 = pick(lower, left), t11 = pick(lower, right);
            const __m512 top = LerpKeepNan(t00, t10, fx);
            const __m512 bottom = LerpKeepNan(t01, t11, fx);
            sample = LerpKeepNan(top, bottom, fy);
          } else if constexpr (kLinear) {
            const float* lower = tile.at[r0 + 1][c];
            sample = _mm512_add_ps(_mm512_mul_ps(w00, pick(upper, left)), _mm512_mul_ps(w10, pick(upper, right)));
            sample = _mm512_add_ps(_mm512_add_ps(sample, _mm512_mul_ps(w01, pick(lower, left))),
                                   _mm512_mul_ps(w11, pick(lower, right)));
          } else {
            sample = pick(upper, left);
          }
        }
        sums[p][c] = _mm512_add_ps(sums[p][c], _mm512_mul_ps(sample, _mm512_set1_ps(plan.weights[k][c])));
      }
    }
  }

  StoreBlock<Texels, kLinear>(sums, plan.channels, constant8, n, out);
  return n;
}

// SumRun16 through SumBlockAny16.
template <class Texels, bool kLinear, class Fallback>
__attribute__((SW_AVX512)) uint64_t SumRunAny16(const TextureUnit::Level& level, const TapPlan& plan,
                                                const __m256* constant, const swprog::QuadCoords* origins,
                                                uint32_t count, swprog::QuadFloat4* out, const Fallback& fallback) {
  Tile<Texels, kAnyColumns> tile;
  uint64_t shared = 0;
  for (uint32_t i = 0; i < count;) {
    int n = static_cast<int>(std::min<uint32_t>(kWideBlockQuads, count - i));
    int unserved = n;
    int served = SumBlockAny16<Texels, kLinear>(level, plan, constant, origins + i, n, tile, out + i, &unserved);
    if (served > 0 && served < n) {
      n = served;
      served = SumBlockAny16<Texels, kLinear>(level, plan, constant, origins + i, n, tile, out + i);
    }
    if (served == n) {
      shared += static_cast<uint64_t>(n);
      i += static_cast<uint32_t>(n);
      continue;
    }
    i += fallback(i, n, unserved);
  }
  return shared;
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

template <ChannelFormat kFormat, bool kLinear>
__attribute__((target("avx2,f16c"))) void SumAll(const StageResources& stage, uint32_t texture, uint32_t sampler,
                                                 const swprog::QuadCoords* origins, uint32_t count,
                                                 const float (*offsets)[2], const float (*weights)[4], uint32_t taps,
                                                 const TapPlan& plan, bool oneToOne, swprog::QuadFloat4* out) {
  const TextureUnit::Level level = stage.textures[texture].levels[0];
  // Channels every texel has as a constant sum alike at every pixel: 0 in a colour the format
  // lacks (the weights of a footprint inside the level are finite and never negative, so its
  // sample is +0 too), and alpha 1 read with a point filter. Summed as any other channel.
  __m256 constant[4];
  for (int c = 0; c < 4; ++c) {
    const __m256 sample = KindOf<kFormat>(c) == Kind::kOne ? _mm256_set1_ps(1.0f) : _mm256_setzero_ps();
    constant[c] = _mm256_setzero_ps();
    for (uint32_t k = 0; k < taps; ++k) {
      constant[c] = _mm256_add_ps(constant[c], _mm256_mul_ps(sample, _mm256_broadcast_ss(&weights[k][c])));
    }
  }
  if (HasAvx512()) {
    // The block's first quad has taps that leave the level or do not step one texel per pixel:
    // the block goes to PackedTapSums in one call, as below.
    const auto fallback = [&](uint32_t i, int block, int) -> uint32_t {
      const int n = std::min(block, kBlockQuads);
      PackedTapSums(&stage, texture, sampler, origins + i, static_cast<uint32_t>(n), offsets, weights, taps, out + i);
      return static_cast<uint32_t>(n);
    };
    t_sharedQuads += oneToOne ? SumRun16<ChannelTexels<kFormat>, kLinear>(level, plan, constant, origins, count, out,
                                                                          fallback)
                              : SumRunAny16<ChannelTexels<kFormat>, kLinear>(level, plan, constant, origins, count,
                                                                             out, fallback);
    return;
  }
  Tile<ChannelTexels<kFormat>> tile;
  uint64_t shared = 0;
  for (uint32_t i = 0; i < count;) {
    int n = static_cast<int>(std::min<uint32_t>(kBlockQuads, count - i));
    int served = SumBlock<ChannelTexels<kFormat>, kLinear>(level, plan, constant, origins + i, n, tile, out + i);
    if (served > 0 && served < n) {
      n = served;
      served = SumBlock<ChannelTexels<kFormat>, kLinear>(level, plan, constant, origins + i, n, tile, out + i);
    }
    if (served == n) {
      shared += static_cast<uint64_t>(n);
      i += static_cast<uint32_t>(n);
      continue;
    }
    // The block's first quad has taps that leave the level or do not step one texel per pixel:
    // the block goes to PackedTapSums in one call (a quad at a time cost more than the sums).
    PackedTapSums(&stage, texture, sampler, origins + i, static_cast<uint32_t>(n), offsets, weights, taps, out + i);
    i += static_cast<uint32_t>(n);
  }
  t_sharedQuads += shared;
}

// LevelTapSums's sums of `count` quads a tap at a time, as a kernel reads them: each tap's samples
// for the quads in one SampleLevelQuads call, weighted and added from zero in tap order.
__attribute__((target("avx2,f16c"))) void LevelTapsByTap(const StageResources& stage, uint32_t texture,
                                                         uint32_t sampler, const swprog::QuadCoords* origins,
                                                         uint32_t count, const float (*offsets)[2],
                                                         const float (*weights)[4], uint32_t taps, float lod,
                                                         swprog::QuadFloat4* out) {
  const QuadLevelSamplesFn sample = QuadLevelBatchSampling();
  __m128 sums[kBlockQuads][4];
  for (uint32_t i = 0; i < count; ++i) {
    for (__m128& s : sums[i]) s = _mm_setzero_ps();
  }
  swprog::QuadCoords coords[kBlockQuads];
  swprog::QuadFloat4 samples[kBlockQuads];
  for (uint32_t k = 0; k < taps; ++k) {
    for (uint32_t i = 0; i < count; ++i) {
      _mm_storeu_ps(coords[i].u, _mm_add_ps(_mm_loadu_ps(origins[i].u), _mm_set1_ps(offsets[k][0])));
      _mm_storeu_ps(coords[i].v, _mm_add_ps(_mm_loadu_ps(origins[i].v), _mm_set1_ps(offsets[k][1])));
      _mm_storeu_ps(coords[i].w, _mm_setzero_ps());
    }
    sample(&stage, texture, sampler, coords, count, lod, samples);
    for (uint32_t i = 0; i < count; ++i) {
      const float* channels[4] = {samples[i].x, samples[i].y, samples[i].z, samples[i].w};
      for (int c = 0; c < 4; ++c) {
        sums[i][c] = _mm_add_ps(sums[i][c], _mm_mul_ps(_mm_loadu_ps(channels[c]), _mm_set1_ps(weights[k][c])));
      }
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    _mm_storeu_ps(out[i].x, sums[i][0]);
    _mm_storeu_ps(out[i].y, sums[i][1]);
    _mm_storeu_ps(out[i].z, sums[i][2]);
    _mm_storeu_ps(out[i].w, sums[i][3]);
  }
}

template <class Texels, bool kLinear>
__attribute__((target("avx2,f16c"))) void LevelSums(const StageResources& stage, uint32_t texture, uint32_t sampler,
                                                    const TextureUnit::Level& at, const swprog::QuadCoords* origins,
                                                    uint32_t count, const float (*offsets)[2],
                                                    const float (*weights)[4], uint32_t taps, float lod,
                                                    const TapPlan& plan, swprog::QuadFloat4* out) {
  const TextureUnit::Level level = at;
  // Channels a format lacks as SumAll sums them.
  __m256 constant[4];
  for (int c = 0; c < 4; ++c) {
    const __m256 sample = Texels::KindAt(c) == Kind::kOne ? _mm256_set1_ps(1.0f) : _mm256_setzero_ps();
    constant[c] = _mm256_setzero_ps();
    for (uint32_t k = 0; k < taps; ++k) {
      constant[c] = _mm256_add_ps(constant[c], _mm256_mul_ps(sample, _mm256_broadcast_ss(&weights[k][c])));
    }
  }
  if (HasAvx512()) {
    // Only the first quads that leave the level go a tap at a time, as below.
    t_sharedQuads += SumRun16<Texels, kLinear>(level, plan, constant, origins, count, out,
                                               [&](uint32_t i, int, int unserved) -> uint32_t {
                                                 const int n = std::min(unserved, kBlockQuads);
                                                 LevelTapsByTap(stage, texture, sampler, origins + i,
                                                                static_cast<uint32_t>(n), offsets, weights, taps, lod,
                                                                out + i);
                                                 return static_cast<uint32_t>(n);
                                               });
    return;
  }
  Tile<Texels> tile;
  uint64_t shared = 0;
  for (uint32_t i = 0; i < count;) {
    int n = static_cast<int>(std::min<uint32_t>(kBlockQuads, count - i));
    int unserved = n;
    int served = SumBlock<Texels, kLinear>(level, plan, constant, origins + i, n, tile, out + i, &unserved);
    if (served > 0 && served < n) {
      n = served;
      served = SumBlock<Texels, kLinear>(level, plan, constant, origins + i, n, tile, out + i);
    }
    if (served == n) {
      shared += static_cast<uint64_t>(n);
    } else {
      // Only the first quads that leave the level (a row's left edge) go a tap at a time: the
      // next block starts at the first quad that may be summed so.
      n = unserved;
      LevelTapsByTap(stage, texture, sampler, origins + i, static_cast<uint32_t>(n), offsets, weights, taps, lod,
                     out + i);
    }
    i += static_cast<uint32_t>(n);
  }
  t_sharedQuads += shared;
}

}  // namespace

bool LevelTapSums(const StageResources& stage, uint32_t texture, uint32_t sampler, const swprog::QuadCoords* origins,
                  uint32_t count, const float (*offsets)[2], const float (*weights)[4], uint32_t taps, float lod,
                  swprog::QuadFloat4* out, uint32_t channels) {
  if (count == 0 || texture >= stage.textures.size() || stage.samplers.empty() || !HasAvx2()) return false;
  const TextureUnit& unit = stage.textures[texture];
  if (unit.format == nullptr) return false;
  // The units whose samples SampleLevelQuads reads the way the blocks read them: through the reads
  // by channel (a packed fetch, no depth read of its own), or through the RGBA16F level loop (no
  // packed fetch). And a level of detail that reads one level without blending two.
  const bool byChannel = unit.QuadFetchable() && !unit.depth24 && unit.channels != ChannelFormat::kNone;
  const bool half4 = unit.half4Levels && !unit.QuadFetchable();
  if (!byChannel && !half4) return false;
  const LevelChoice choice = ChooseLevels(unit, stage.samplers[sampler < stage.samplers.size() ? sampler : 0], lod);
  if (choice.blend != 0.0f && choice.l1 != choice.l0) return false;
  const TextureUnit::Level& level = unit.levels[choice.l0];
  if (level.data == nullptr) return false;
  // Blocks share texels only where pixels step about one texel apart; elsewhere the call is the
  // kernel's own loop.
  const float step = (origins[0].u[1] - origins[0].u[0]) * static_cast<float>(level.width);
  if (!(step > 0.75f && step < 1.25f) || taps == 0 || taps > kMaxTaps) return false;
  // A draw's spans declare the same offsets call after call: the plan is kept per thread while
  // they stay the same bits.
  thread_local struct {
    bool made = false;
    uint32_t taps = 0;
    float offsets[kMaxTaps][2];
    TapPlan plan;
  } kept;
  if (!kept.made || kept.taps != taps || std::memcmp(kept.offsets, offsets, taps * sizeof(offsets[0])) != 0) {
    kept.made = MakePlan(offsets, weights, taps, kept.plan);
    kept.taps = taps;
    std::memcpy(kept.offsets, offsets, taps * sizeof(offsets[0]));
  }
  if (!kept.made) return false;
  TapPlan& plan = kept.plan;
  plan.weights = weights;
  plan.channels = channels & 0xFu;
  const auto run = [&]<class Texels>() {
    (choice.linear ? &LevelSums<Texels, true> : &LevelSums<Texels, false>)(stage, texture, sampler, level, origins,
                                                                          count, offsets, weights, taps, lod, plan,
                                                                          out);
  };
  switch (half4 ? ChannelFormat::kNone : unit.channels) {
    case ChannelFormat::kRgba8:
      run.template operator()<ChannelTexels<ChannelFormat::kRgba8>>();
      return true;
    case ChannelFormat::kRgb10A2:
      run.template operator()<ChannelTexels<ChannelFormat::kRgb10A2>>();
      return true;
    case ChannelFormat::kR11G11B10:
      run.template operator()<ChannelTexels<ChannelFormat::kR11G11B10>>();
      return true;
    case ChannelFormat::kRg16f:
      run.template operator()<ChannelTexels<ChannelFormat::kRg16f>>();
      return true;
    case ChannelFormat::kR32f:
      run.template operator()<ChannelTexels<ChannelFormat::kR32f>>();
      return true;
    case ChannelFormat::kR8:
      run.template operator()<ChannelTexels<ChannelFormat::kR8>>();
      return true;
    case ChannelFormat::kRg8:
      run.template operator()<ChannelTexels<ChannelFormat::kRg8>>();
      return true;
    case ChannelFormat::kNone:
    default:
      run.template operator()<Half4Texels>();
      return true;
  }
}

bool SharedTexelTapSums(const StageResources& stage, uint32_t texture, uint32_t sampler,
                        const swprog::QuadCoords* origins, uint32_t count, const float (*offsets)[2],
                        const float (*weights)[4], uint32_t taps, swprog::QuadFloat4* out, uint32_t channels) {
  if (texture >= stage.textures.size()) return false;
  const TextureUnit& unit = stage.textures[texture];
  const QuadFilter filter = stage.quadFilters[sampler < stage.samplers.size() ? sampler : 0];
  // PackedTapSums serves every quad this path leaves (TextureUnit::channels implies its reads).
  if (unit.channels == ChannelFormat::kNone || unit.levelCount != 1 || filter == QuadFilter::kAny ||
      !unit.QuadFetchable() || unit.levels[0].data == nullptr) {
    return false;
  }
  // A draw whose pixels do not step one texel apart (a level of another size than the target)
  // has no block to share: its first quad's upper lanes tell, and PackedTapSums takes the call whole.
  if (count == 0) return false;
  const float step = (origins[0].u[1] - origins[0].u[0]) * static_cast<float>(unit.levels[0].width);
  // Other steps share texels too where the process's width reads a block's footprints per pixel
  // (SumBlockAny16): up to about two texels per pixel (the blocks check that sixteen pixels'
  // footprints lie within 32 columns; a step measured on floats may be a little over 2).
  const bool oneToOne = step > 0.75f && step < 1.25f;
  if (!oneToOne && !(HasAvx512() && step > 0.0f && step < 2.125f)) return false;
  TapPlan plan;
  if (!MakePlan(offsets, weights, taps, plan)) return false;
  plan.channels = channels & 0xFu;
  const bool linear = filter == QuadFilter::kLinear;
  const auto run = [&]<ChannelFormat kFormat>() {
    (linear ? &SumAll<kFormat, true> : &SumAll<kFormat, false>)(stage, texture, sampler, origins, count, offsets,
                                                                  weights, taps, plan, oneToOne, out);
  };
  switch (unit.channels) {
    case ChannelFormat::kRgba8:
      run.template operator()<ChannelFormat::kRgba8>();
      return true;
    case ChannelFormat::kRgb10A2:
      run.template operator()<ChannelFormat::kRgb10A2>();
      return true;
    case ChannelFormat::kR11G11B10:
      run.template operator()<ChannelFormat::kR11G11B10>();
      return true;
    case ChannelFormat::kRg16f:
      run.template operator()<ChannelFormat::kRg16f>();
      return true;
    case ChannelFormat::kR32f:
      run.template operator()<ChannelFormat::kR32f>();
      return true;
    case ChannelFormat::kR8:
      run.template operator()<ChannelFormat::kR8>();
      return true;
    case ChannelFormat::kRg8:
      run.template operator()<ChannelFormat::kRg8>();
      return true;
    case ChannelFormat::kNone:
    default:
      return false;
  }
}

uint64_t SharedTexelQuadsOnThisThread() { return t_sharedQuads; }

}  // namespace d3d11sw
