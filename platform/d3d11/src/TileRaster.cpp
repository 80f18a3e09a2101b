// Tile rasterization: the primitives binned to a tile, in order, walked in 2x2 quads. Each quad
// with at least one covered pixel gets its varyings interpolated (perspective-correct) on all four
// lanes and is shaded (alone, or with other quads of its primitive by a span kernel); its covered,
// undiscarded lanes then go to the output merger.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include <immintrin.h>

#include "Codec.h"
#include "HalfRange.h"
#include "Draw.h"
#include "LevelRows.h"
#include "LevelSampling.h"
#include "OutputMerger.h"
#include "PointSpanRows.h"
#include "QuadFootprint.h"
#include "SharedTexelTapSums.h"
#include "d3d11sw.h"

namespace d3d11sw {
namespace {

// Lanes in a 4-bit mask (the baseline x86-64 has no population-count instruction, and the
// library call for it showed in profiles).
constexpr uint8_t kLaneCount[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

__attribute__((target("avx"))) inline __m256 PlaneAvx(const SetupPrimitive::Plane& q, __m256 dx, __m256 dy) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_set1_ps(q.a), _mm256_mul_ps(_mm256_set1_ps(q.b), dx)),
                       _mm256_mul_ps(_mm256_set1_ps(q.c), dy));
}

__attribute__((target("avx"))) inline void StorePairAvx(float* low, float* high, __m256 value) {
  _mm_storeu_ps(low, _mm256_castps256_ps128(value));
  _mm_storeu_ps(high, _mm256_extractf128_ps(value, 1));
}

// A plane whose value is the same at every pixel centre: a + 0 * dx + 0 * dy is a for finite dx
// and dy, except for a = -0, which the additions may turn into +0.
bool ConstantPlane(const SetupPrimitive::Plane& q) {
  return q.b == 0.0f && q.c == 0.0f && std::isfinite(q.a) && !(q.a == 0.0f && std::signbit(q.a));
}

// What a span's interpolation must work out quad by quad for one primitive. Values the same at
// every pixel of the primitive (1/w and w-scaled constants where w is constant; constant planes,
// such as the components a vertex program leaves at zero) are written into every input slot once
// when the primitive's quads start, and left alone after that.
struct InterpolationPlan {
  const SetupPrimitive* primitive = nullptr;          // the plan's; null before the first
  bool depth = true;                                  // the depth plane varies
  bool oneOverW = true;                               // 1/w varies (per-pixel w)
  uint32_t count = 0;                                 // varying components that vary
  uint8_t components[swprog::kMaxVaryings * 4] = {};  // as v * 4 + c, ascending
};

// The lanes of varying component k (= v * 4 + c): the varyings are kLanes floats per component,
// components after one another, varyings after one another.
inline float* ComponentLanes(swprog::PixelInput& in, uint32_t k) {
  static_assert(sizeof(swprog::QuadFloat4) == 4 * swprog::kLanes * sizeof(float));
  return reinterpret_cast<float*>(in.varyings) + k * swprog::kLanes;
}

// A span's quads interpolated two at a time, eight lanes wide: quad i in the low half and quad
// i + 1 in the high half (an odd last quad is left to the caller; returns how many were done).
// Every lane goes through the same operations as in QuadShader::Interpolate, so the bits are the
// same (no fused multiply-add: the target has none). The pairs' offsets from the primitive's
// origin are worked out first, then each varying component over all pairs, so that a plane's
// coefficients are loaded once per span.
template <SetupPrimitive::W kMode>
__attribute__((target("avx"))) uint32_t InterpolateSpanAvx(const SetupPrimitive& p, const InterpolationPlan& plan,
                                                           const int* qx, const int* qy, swprog::PixelInput* in,
                                                           uint32_t count) {
  constexpr uint32_t kPairs = swprog::kMaxSpanQuads / 2;
  const uint32_t pairs = std::min(count / 2, kPairs);
  __m256 dxs[kPairs], dys[kPairs], ws[kPairs];
  for (uint32_t i = 0; i < pairs; ++i) {
    swprog::PixelInput& first = in[2 * i];
    swprog::PixelInput& second = in[2 * i + 1];
    // Pixel centres as the quad's corner plus 0.5 or 1.5: exact, as is the corner, for any pixel
    // of a render area (below 2^22), so they equal (corner + 0 or 1) + 0.5.
    const __m256 cx =
        _mm256_add_ps(_mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(static_cast<float>(qx[2 * i]))),
                                           _mm_set1_ps(static_cast<float>(qx[2 * i + 1])), 1),
                      _mm256_setr_ps(0.5f, 1.5f, 0.5f, 1.5f, 0.5f, 1.5f, 0.5f, 1.5f));
    const __m256 cy =
        _mm256_add_ps(_mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(static_cast<float>(qy[2 * i]))),
                                           _mm_set1_ps(static_cast<float>(qy[2 * i + 1])), 1),
                      _mm256_setr_ps(0.5f, 0.5f, 1.5f, 1.5f, 0.5f, 0.5f, 1.5f, 1.5f));
    const __m256 dx = _mm256_sub_ps(cx, _mm256_set1_ps(p.x0));
    const __m256 dy = _mm256_sub_ps(cy, _mm256_set1_ps(p.y0));
    const __m256 oneOverW =
        kMode == SetupPrimitive::W::kPerPixel ? PlaneAvx(p.oneOverW, dx, dy) : _mm256_set1_ps(p.oneOverW.a);
    ws[i] = kMode == SetupPrimitive::W::kPerPixel ? _mm256_div_ps(_mm256_set1_ps(1.0f), oneOverW)
                                                  : _mm256_set1_ps(p.constantW);
    dxs[i] = dx;
    dys[i] = dy;
    StorePairAvx(first.position.x, second.position.x, cx);
    StorePairAvx(first.position.y, second.position.y, cy);
    if (plan.depth) StorePairAvx(first.position.z, second.position.z, PlaneAvx(p.depth, dx, dy));
    if (plan.oneOverW) StorePairAvx(first.position.w, second.position.w, oneOverW);
  }
  for (uint32_t c = 0; c < plan.count; ++c) {
    const uint32_t k = plan.components[c];
    // In registers: the stores below could reach the plane as far as the compiler can tell.
    const __m256 a = _mm256_set1_ps(p.Varyings()[k].a), b = _mm256_set1_ps(p.Varyings()[k].b);
    const __m256 cc = _mm256_set1_ps(p.Varyings()[k].c);
    for (uint32_t i = 0; i < pairs; ++i) {
      const __m256 value = _mm256_add_ps(_mm256_add_ps(a, _mm256_mul_ps(b, dxs[i])), _mm256_mul_ps(cc, dys[i]));
      StorePairAvx(ComponentLanes(in[2 * i], k), ComponentLanes(in[2 * i + 1], k),
                   kMode == SetupPrimitive::W::kOne ? value : _mm256_mul_ps(value, ws[i]));
    }
  }
  return 2 * pairs;
}

// A quad's point-sampled texel indices on one axis, as the point fetch works them out.
__attribute__((target("avx,f16c"), always_inline)) inline __m128 PointTexels(const float* lanes, __m128 offset,
                                                                             __m128 size) {
  return _mm_round_ps(_mm_mul_ps(_mm_add_ps(_mm_loadu_ps(lanes), offset), size),
                      _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

// Four lanes of two quads in one register, the first quad's in the low half.
__attribute__((target("avx,f16c"), always_inline)) inline __m256 LanePair(const float* low, const float* high) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
}

// Where a span's point samples fall: true when every lane of its quads (whole quads side by side
// in one row, the first at pixel qx0, qy) reads through a point sampler the texel under its own
// pixel moved by one (dx, dy) for the whole span, all inside the level; `first` is then the texel
// of the span's top-left pixel. The texel indices come from the arithmetic of the point fetch
// (coordinate plus offset, times the level's size, rounded down), so where this holds the fetch
// reads exactly these texels. Quad q's four u lanes are at us + q * stride, its v lanes at
// vs + q * stride (the slots' varyings, or lanes interpolated for the check alone).
__attribute__((target("avx,f16c"))) bool OneToOnePointSpan(const TextureUnit::Level& level, size_t texelBytes,
                                                           const float* us, const float* vs, size_t stride,
                                                           uint32_t quads, const float* offset, const uint8_t** first) {
  const __m128 width = _mm_set1_ps(static_cast<float>(level.width));
  const __m128 height = _mm_set1_ps(static_cast<float>(level.height));
  const __m128 du = _mm_set1_ps(offset[0]), dv = _mm_set1_ps(offset[1]);
  const float tx = _mm_cvtss_f32(PointTexels(us, du, width));
  const float ty = _mm_cvtss_f32(PointTexels(vs, dv, height));
  // Inside first (a NaN fails these too): the indices are then small integers, and the expected
  // ones below exact.
  if (!(tx >= 0.0f && tx + static_cast<float>(2 * quads) <= static_cast<float>(level.width) && ty >= 0.0f &&
        ty + 2.0f <= static_cast<float>(level.height))) {
    return false;
  }
  // Two quads per register: quad q in the low half, q + 1 in the high half.
  const __m256 width2 = _mm256_set1_ps(static_cast<float>(level.width));
  const __m256 height2 = _mm256_set1_ps(static_cast<float>(level.height));
  const __m256 du2 = _mm256_set1_ps(offset[0]), dv2 = _mm256_set1_ps(offset[1]);
  const __m256 expectedY = _mm256_add_ps(_mm256_set1_ps(ty), _mm256_setr_ps(0, 0, 1, 1, 0, 0, 1, 1));
  __m256 expectedX = _mm256_add_ps(_mm256_set1_ps(tx), _mm256_setr_ps(0, 1, 0, 1, 2, 3, 2, 3));
  __m256 same = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  uint32_t q = 0;
  for (; q + 2 <= quads; q += 2) {
    const float* u = us + q * stride;
    const float* v = vs + q * stride;
    const __m256 bx = _mm256_round_ps(_mm256_mul_ps(_mm256_add_ps(LanePair(u, u + stride), du2), width2),
                                      _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256 by = _mm256_round_ps(_mm256_mul_ps(_mm256_add_ps(LanePair(v, v + stride), dv2), height2),
                                      _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    same = _mm256_and_ps(
        same, _mm256_and_ps(_mm256_cmp_ps(bx, expectedX, _CMP_EQ_OQ), _mm256_cmp_ps(by, expectedY, _CMP_EQ_OQ)));
    expectedX = _mm256_add_ps(expectedX, _mm256_set1_ps(4.0f));
  }
  if (_mm256_movemask_ps(same) != 0xFF) return false;
  if (q < quads) {
    const __m128 lastX = PointTexels(us + q * stride, du, width);
    const __m128 lastY = PointTexels(vs + q * stride, dv, height);
    const __m128 last = _mm_and_ps(_mm_cmpeq_ps(lastX, _mm256_castps256_ps128(expectedX)),
                                   _mm_cmpeq_ps(lastY, _mm256_castps256_ps128(expectedY)));
    if (_mm_movemask_ps(last) != 0xF) return false;
  }
  *first = level.data + static_cast<size_t>(ty) * level.rowPitch + static_cast<size_t>(tx) * texelBytes;
  return true;
}

// Where a run of bilinear one-tap samples reads its texels' own values: true when every lane of
// `quads` whole quads side by side (origins plus `offset`, as the tap sums add them) lands, through
// the bilinear footprint's own arithmetic, exactly on the centre of the texel under its pixel
// moved by one (dx, dy) for the run: fractions of exactly 0, so weights 1, 0, 0, 0 on the
// footprint. `first` is then the texel of the run's top-left pixel. The footprint's second column
// (row) may leave the level only where `edgeX` (`edgeY`) says its texels come from inside the
// level (weighted by 0, they must be finite). A NaN lane fails every comparison.
__attribute__((target("avx,f16c"))) bool ExactTexelRun(const TextureUnit::Level& level, size_t texelBytes,
                                                       const swprog::QuadCoords* origins, uint32_t quads,
                                                       const float* offset, bool edgeX, bool edgeY,
                                                       const uint8_t** first) {
  const __m128 du = _mm_set1_ps(offset[0]), dv = _mm_set1_ps(offset[1]);
  const QuadFootprint head =
      FootprintAt(level, true, _mm_add_ps(_mm_loadu_ps(origins[0].u), du), _mm_add_ps(_mm_loadu_ps(origins[0].v), dv));
  const float tx = _mm_cvtss_f32(head.bx), ty = _mm_cvtss_f32(head.by);
  const float xEnd = static_cast<float>(level.width) - (edgeX ? 0.0f : 1.0f);
  const float yEnd = static_cast<float>(level.height) - (edgeY ? 0.0f : 1.0f);
  if (!(tx >= 0.0f && tx + static_cast<float>(2 * quads) <= xEnd && ty >= 0.0f && ty + 2.0f <= yEnd)) return false;
  // The indices are then small integers and the expected coordinates exact: a lane equal to its
  // own is a whole texel coordinate, so its fraction is 0 and its floor the expected texel.
  __m128 expectedX = _mm_add_ps(_mm_set1_ps(tx), _mm_setr_ps(0, 1, 0, 1));
  const __m128 expectedY = _mm_add_ps(_mm_set1_ps(ty), _mm_setr_ps(0, 0, 1, 1));
  __m128 same = _mm_castsi128_ps(_mm_set1_epi32(-1));
  for (uint32_t q = 0; q < quads; ++q) {
    const QuadFootprint f = FootprintAt(level, true, _mm_add_ps(_mm_loadu_ps(origins[q].u), du),
                                        _mm_add_ps(_mm_loadu_ps(origins[q].v), dv));
    same = _mm_and_ps(same, _mm_and_ps(_mm_cmpeq_ps(f.x, expectedX), _mm_cmpeq_ps(f.y, expectedY)));
    expectedX = _mm_add_ps(expectedX, _mm_set1_ps(2.0f));
  }
  if (_mm_movemask_ps(same) != 0xF) return false;
  *first = level.data + static_cast<size_t>(ty) * level.rowPitch + static_cast<size_t>(tx) * texelBytes;
  return true;
}

// Finite, and either zero or normal: what a flush or denormal-read setting of the processor leaves
// as it is.
inline bool PlainFloat(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const uint32_t exponent = (bits >> 23) & 0xFF;
  return (exponent != 0 && exponent != 0xFF) || (bits << 1) == 0;
}

// Runs of one primitive's rows whose columns are proven from the plane (see ColumnsFollowTexels):
// the distance bound, which depends on the plane and on how far the run's centres and row parts
// reach, is worked out once for the primitive's whole extent and kept while runs stay inside it.
struct ColumnProof {
  float key[6] = {};  // a, b, x0, w, offset, width: what the bound was worked out for
  bool valid = false;
  double lo = 0.0, hi = 0.0;  // the pixel centres covered
  double rowBound = 0.0;      // the largest row part covered
  double margin = -1.0;       // negative where nothing can be proven
  // The last run whose columns were proven: its first quad, quad count and the bits of its two
  // row parts, for primitive `primitive` of the job's draw (whose declared offset and level do not
  // change), and the texel column of its first pixel. Whether a run's columns follow the texels is
  // a fact about these alone, so the next rows of a tile (the same columns, the same row parts
  // wherever u has no y term) need not prove it again.
  const SetupPrimitive* primitive = nullptr;
  int qx = 0;
  uint32_t count = 0;
  uint32_t rowBits[2] = {};
  float tx = 0.0f;
};
static_assert(sizeof(ColumnProof::rowBits) == 2 * sizeof(float));

// The distance bound for runs of centres in [lo, hi] and row parts up to rowBound in magnitude, with
// the double arithmetic's own room; negative where nothing can be proven. The chain:
//   dx = cx - x0, u = (a + b x dx) + rowPart, [u = u x w], texel = floor((u + offset) x width).
// Each float operation moves its exact result by at most one ulp (2^-23 relative, whatever the
// rounding mode) and 2^-125 absolute (flushed or denormal-read results); m bounds each step's
// exact value, e the rounded value's distance from it, peak keeps every result far from overflow.
double ColumnMargin(float a, float b, float x0, const float* w, float offset, float width, double lo, double hi,
                    double rowBound) {
  const float scale = w != nullptr ? *w : 1.0f;
  if (!(PlainFloat(a) && PlainFloat(b) && PlainFloat(x0) && PlainFloat(scale) && PlainFloat(offset))) return -1.0;
  // The centres are then exact floats, as the interpolation steps them.
  if (!(lo >= 0.0 && hi < 0x1p22 && rowBound < 0x1p100)) return -1.0;
  constexpr double kUlp = 0x1p-23, kTiny = 0x1p-125;
  double m = std::max(std::fabs(lo - static_cast<double>(x0)), std::fabs(hi - static_cast<double>(x0)));
  double e = kUlp * m + kTiny;  // dx
  double peak = m + e;
  const auto times = [&](double factor) {
    e = factor * e + kUlp * factor * (m + e) + kTiny;
    m *= factor;
    peak = std::max(peak, m + e);
  };
  const auto plus = [&](double term) {
    m += term;
    e += kUlp * (m + e) + kTiny;
    peak = std::max(peak, m + e);
  };
  times(std::fabs(b));
  plus(std::fabs(a));
  plus(rowBound);
  if (w != nullptr) times(std::fabs(scale));
  plus(std::fabs(offset));
  times(width);
  // The bound and the exact values are worked out in double: a relative 2^-44 covers their own
  // rounding many times over.
  const double margin = e + 0x1p-44 * (m + e) + 0x1p-44;
  return peak < 0x1p100 && margin < 0.25 ? margin : -1.0;
}

// Whether every pixel of a run's two rows reads the texel column tx + k (k its place in the run,
// from 0 to pixels - 1, the centre of pixel k being first + k) through the chain above, without
// working out a lane. f(k), the chain in exact arithmetic, is affine in k, so f(k) - k stays
// between its values at the run's ends; where f(k) - (tx + k) lies in [margin, 1 - margin) at both
// ends of both rows, every rounded value lies in [tx + k, tx + k + 1). `margin` must come from
// ColumnMargin over centres and row parts that include the run's. False (nothing proven) for
// denormal row parts and runs whose coordinates come too close to a texel edge: the caller then
// checks each lane.
bool ColumnsFollowTexels(float a, float b, float x0, const float rowPart[2], const float* w, float offset, float width,
                         float first, uint32_t pixels, float tx, double margin) {
  if (!(margin >= 0.0 && PlainFloat(rowPart[0]) && PlainFloat(rowPart[1]))) return false;
  const double scale = w != nullptr ? *w : 1.0f;
  const double headDx = static_cast<double>(first) - x0;
  const double tailDx = headDx + (pixels - 1.0);
  bool inside = true;
  for (int r = 0; r < 2; ++r) {
    const double head = ((a + b * headDx + rowPart[r]) * scale + offset) * width - tx;
    const double tail = ((a + b * tailDx + rowPart[r]) * scale + offset) * width - (tx + (pixels - 1.0));
    inside &= (head >= margin) & (head < 1.0 - margin) & (tail >= margin) & (tail < 1.0 - margin);
  }
  return inside;
}

// OneToOnePointSpan for a span not yet interpolated: the first two components of varying
// `varying` worked out in registers for each pair of quads, with the operations (and so the bits)
// InterpolateSpanAvx would give the slots, and checked there; the slots stay untouched. The quads
// are whole and side by side in one row from pixel (qx, qy), so a pair's pixel centres are the
// previous pair's moved 4 to the right (exact, as the centres are, for any render area) and the
// row part of every plane, c x dy, is the same for all pairs. An odd last quad is worked out twice
// and its copy's lanes ignored.
template <SetupPrimitive::W kMode>
__attribute__((target("avx,f16c"))) bool OneToOneDeclaredSpan(const SetupPrimitive& p, uint32_t varying, int qx, int qy,
                                                              uint32_t count, const TextureUnit::Level& level,
                                                              size_t texelBytes, const float* offset,
                                                              ColumnProof& proof, const uint8_t** first) {
  const SetupPrimitive::Plane& pu = p.Varyings()[varying * 4];
  const SetupPrimitive::Plane& pv = p.Varyings()[varying * 4 + 1];
  const __m256 ua = _mm256_set1_ps(pu.a), ub = _mm256_set1_ps(pu.b);
  const __m256 va = _mm256_set1_ps(pv.a), vb = _mm256_set1_ps(pv.b);
  const __m256 x0 = _mm256_set1_ps(p.x0);
  const __m256 dy = _mm256_sub_ps(_mm256_add_ps(_mm256_set1_ps(static_cast<float>(qy)),
                                                _mm256_setr_ps(0.5f, 0.5f, 1.5f, 1.5f, 0.5f, 0.5f, 1.5f, 1.5f)),
                                  _mm256_set1_ps(p.y0));
  const __m256 ucdy = _mm256_mul_ps(_mm256_set1_ps(pu.c), dy), vcdy = _mm256_mul_ps(_mm256_set1_ps(pv.c), dy);
  __m256 cx = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(qx)),
                            _mm256_setr_ps(0.5f, 1.5f, 0.5f, 1.5f, 2.5f, 3.5f, 2.5f, 3.5f));
  const __m256 width = _mm256_set1_ps(static_cast<float>(level.width));
  const __m256 height = _mm256_set1_ps(static_cast<float>(level.height));
  const __m256 du = _mm256_set1_ps(offset[0]), dv = _mm256_set1_ps(offset[1]);
  __m256 expectedX = _mm256_setzero_ps(), expectedY = _mm256_setzero_ps();
  __m256 same = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  float tx = 0.0f, ty = 0.0f;
  // Where v does not change along x (b = 0, w the same everywhere, a finite origin), every pair
  // works out the first pair's v lanes: b x dx is a zero, which leaves a + b x dx at a but for the
  // sign of a zero a, and no sign of zero changes a rounded-down index or its comparison (-0 ==
  // 0). The first pair's rows are then checked for all.
  const bool rowV = kMode != SetupPrimitive::W::kPerPixel && pv.b == 0.0f && std::isfinite(p.x0);
  __m256 rowMatchY = same;
  for (uint32_t i = 0; i < count; i += 2, cx = _mm256_add_ps(cx, _mm256_set1_ps(4.0f))) {
    const __m256 dx = _mm256_sub_ps(cx, x0);
    __m256 u = _mm256_add_ps(_mm256_add_ps(ua, _mm256_mul_ps(ub, dx)), ucdy);
    __m256 w = _mm256_set1_ps(1.0f);
    if (kMode != SetupPrimitive::W::kOne) {
      w = kMode == SetupPrimitive::W::kPerPixel ? _mm256_div_ps(_mm256_set1_ps(1.0f), PlaneAvx(p.oneOverW, dx, dy))
                                                : _mm256_set1_ps(p.constantW);
      u = _mm256_mul_ps(u, w);
    }
    const __m256 bx =
        _mm256_round_ps(_mm256_mul_ps(_mm256_add_ps(u, du), width), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    __m256 matchY = rowMatchY;
    if (!rowV || i == 0) {
      __m256 v = _mm256_add_ps(_mm256_add_ps(va, _mm256_mul_ps(vb, dx)), vcdy);
      if (kMode != SetupPrimitive::W::kOne) v = _mm256_mul_ps(v, w);
      const __m256 by =
          _mm256_round_ps(_mm256_mul_ps(_mm256_add_ps(v, dv), height), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      if (i == 0) {
        // The span's top-left texel sets what every other lane must read; it is range-tested
        // below (a NaN fails there), and the expected indices are exact where it passes.
        tx = _mm_cvtss_f32(_mm256_castps256_ps128(bx));
        ty = _mm_cvtss_f32(_mm256_castps256_ps128(by));
        expectedX = _mm256_add_ps(_mm256_set1_ps(tx), _mm256_setr_ps(0, 1, 0, 1, 2, 3, 2, 3));
        expectedY = _mm256_add_ps(_mm256_set1_ps(ty), _mm256_setr_ps(0, 0, 1, 1, 0, 0, 1, 1));
      }
      matchY = _mm256_cmp_ps(by, expectedY, _CMP_EQ_OQ);
      if (rowV) rowMatchY = matchY;
    }
    __m256 match = _mm256_and_ps(_mm256_cmp_ps(bx, expectedX, _CMP_EQ_OQ), matchY);
    if (i + 1 == count) {
      match = _mm256_or_ps(match, _mm256_castsi256_ps(_mm256_setr_epi32(0, 0, 0, 0, -1, -1, -1, -1)));
    }
    same = _mm256_and_ps(same, match);
    // With v settled for the whole run, u's columns are proven from the plane where they can be,
    // so that the other pairs need not be worked out at all.
    if (i == 0 && rowV && count > 2) {
      alignas(32) float rowParts[8];
      _mm256_store_ps(rowParts, ucdy);
      const float rows[2] = {rowParts[0], rowParts[2]};
      const float* scale = kMode == SetupPrimitive::W::kConstant ? &p.constantW : nullptr;
      const float centre = static_cast<float>(qx) + 0.5f;
      const double last = static_cast<double>(centre) + (2.0 * count - 1.0);
      const double rowMax = std::max(std::fabs(rows[0]), std::fabs(rows[1]));
      const float key[6] = {pu.a, pu.b, p.x0, scale != nullptr ? *scale : 1.0f, offset[0],
                            static_cast<float>(level.width)};
      if (!proof.valid || std::memcmp(key, proof.key, sizeof key) != 0 || centre < proof.lo || last > proof.hi ||
          !(rowMax <= proof.rowBound)) {
        // Worked out for the primitive's whole extent (what the runs checked against it must lie
        // inside, which the test above makes sure of).
        std::memcpy(proof.key, key, sizeof key);
        proof.valid = true;
        proof.lo = std::min(static_cast<double>(p.minX & ~1) + 0.5, static_cast<double>(centre));
        proof.hi = std::max(static_cast<double>(p.maxX | 1) + 0.5, last);
        const double reach = std::max(std::fabs(static_cast<double>(p.minY & ~1) + 0.5 - p.y0),
                                   std::fabs(static_cast<double>(p.maxY | 1) + 0.5 - p.y0));
        proof.rowBound = std::max(rowMax, std::fabs(static_cast<double>(pu.c)) * reach * (1.0 + 0x1p-20));
        proof.margin = ColumnMargin(pu.a, pu.b, p.x0, scale, offset[0], static_cast<float>(level.width), proof.lo,
                                    proof.hi, proof.rowBound);
      }
      if (ColumnsFollowTexels(pu.a, pu.b, p.x0, rows, scale, offset[0], static_cast<float>(level.width), centre,
                              2 * count, tx, proof.margin)) {
        // Kept only where the whole run is inside the level (tested below for every run).
        if (tx >= 0.0f && tx + static_cast<float>(2 * count) <= static_cast<float>(level.width)) {
          proof.primitive = &p;
          proof.qx = qx;
          proof.count = count;
          std::memcpy(proof.rowBits, rows, sizeof rows);
          proof.tx = tx;
        }
        break;
      }
    }
    expectedX = _mm256_add_ps(expectedX, _mm256_set1_ps(4.0f));
  }
  if (_mm256_movemask_ps(same) != 0xFF) return false;
  if (!(tx >= 0.0f && tx + static_cast<float>(2 * count) <= static_cast<float>(level.width) && ty >= 0.0f &&
        ty + 2.0f <= static_cast<float>(level.height))) {
    return false;
  }
  *first = level.data + static_cast<size_t>(ty) * level.rowPitch + static_cast<size_t>(tx) * texelBytes;
  return true;
}

// A declared run whose columns were proven for an earlier run with the same u lanes (the same
// primitive, first quad, quad count and row parts; see ColumnProof): 1 with `first` set where its
// two rows read neighbouring texel rows inside the level, 0 where they do not, -1 where the
// earlier proof does not apply and OneToOneDeclaredSpan must decide. Where v does not change along
// x, every lane of a row rounds to the same texel row (see OneToOneDeclaredSpan), so one lane a
// row is worked out, with the operations the interpolation gives it.
__attribute__((target("avx"))) int ProvenRun(const SetupPrimitive& p, uint32_t varying, int qx, int qy, uint32_t count,
                                             const TextureUnit::Level& level, size_t texelBytes,
                                             const float* offset, const ColumnProof& proof, const uint8_t** first) {
  const SetupPrimitive::Plane& pu = p.Varyings()[varying * 4];
  const SetupPrimitive::Plane& pv = p.Varyings()[varying * 4 + 1];
  if (proof.primitive != &p || proof.qx != qx || proof.count != count || count <= 2 ||
      p.wMode == SetupPrimitive::W::kPerPixel || pv.b != 0.0f || !std::isfinite(p.x0)) {
    return -1;
  }
  // The two rows' centres, their row parts and, for the run's first pixel of each row, v.
  const __m128 dy = _mm_sub_ps(_mm_add_ps(_mm_set1_ps(static_cast<float>(qy)), _mm_setr_ps(0.5f, 1.5f, 0.5f, 1.5f)),
                               _mm_set1_ps(p.y0));
  alignas(16) uint32_t rowBits[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(rowBits), _mm_castps_si128(_mm_mul_ps(_mm_set1_ps(pu.c), dy)));
  if (rowBits[0] != proof.rowBits[0] || rowBits[1] != proof.rowBits[1]) return -1;
  const __m128 dx = _mm_sub_ps(_mm_add_ps(_mm_set1_ps(static_cast<float>(qx)), _mm_set1_ps(0.5f)), _mm_set1_ps(p.x0));
  __m128 v =
      _mm_add_ps(_mm_add_ps(_mm_set1_ps(pv.a), _mm_mul_ps(_mm_set1_ps(pv.b), dx)), _mm_mul_ps(_mm_set1_ps(pv.c), dy));
  if (p.wMode == SetupPrimitive::W::kConstant) v = _mm_mul_ps(v, _mm_set1_ps(p.constantW));
  alignas(16) float rows[4];
  _mm_store_ps(rows, _mm_round_ps(_mm_mul_ps(_mm_add_ps(v, _mm_set1_ps(offset[1])),
                                             _mm_set1_ps(static_cast<float>(level.height))),
                                  _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
  const float ty = rows[0];
  if (!(rows[1] == ty + 1.0f && ty >= 0.0f && ty + 2.0f <= static_cast<float>(level.height))) return 0;
  *first = level.data + static_cast<size_t>(ty) * level.rowPitch + static_cast<size_t>(proof.tx) * texelBytes;
  return 1;
}

// The first two components of varying `varying` for `count` whole quads side by side in one row
// from pixel (qx, qy), as tap-sum origins (w = 0, as the multiply-add kernels leave it): every
// lane through the operations InterpolateSpanAvx (and, for an odd last quad, Interpolate) gives
// the slots, so the bits are the kernel's. Quads go two per register, the first in the low half;
// an odd last quad is worked out with a neighbour whose lanes are dropped.
template <SetupPrimitive::W kMode>
__attribute__((target("avx"))) void InterpolateRunOrigins(const SetupPrimitive& p, uint32_t varying, int qx, int qy,
                                                          uint32_t count, swprog::QuadCoords* origins) {
  const SetupPrimitive::Plane& pu = p.Varyings()[varying * 4];
  const SetupPrimitive::Plane& pv = p.Varyings()[varying * 4 + 1];
  const __m256 ua = _mm256_set1_ps(pu.a), ub = _mm256_set1_ps(pu.b), uc = _mm256_set1_ps(pu.c);
  const __m256 va = _mm256_set1_ps(pv.a), vb = _mm256_set1_ps(pv.b), vc = _mm256_set1_ps(pv.c);
  const __m256 cy = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(qy)),
                                  _mm256_setr_ps(0.5f, 0.5f, 1.5f, 1.5f, 0.5f, 0.5f, 1.5f, 1.5f));
  const __m256 dy = _mm256_sub_ps(cy, _mm256_set1_ps(p.y0));
  const __m256 x0 = _mm256_set1_ps(p.x0);
  for (uint32_t i = 0; i < count; i += 2, qx += 4) {
    const __m256 cx =
        _mm256_add_ps(_mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(static_cast<float>(qx))),
                                           _mm_set1_ps(static_cast<float>(qx + 2)), 1),
                      _mm256_setr_ps(0.5f, 1.5f, 0.5f, 1.5f, 0.5f, 1.5f, 0.5f, 1.5f));
    const __m256 dx = _mm256_sub_ps(cx, x0);
    __m256 u = _mm256_add_ps(_mm256_add_ps(ua, _mm256_mul_ps(ub, dx)), _mm256_mul_ps(uc, dy));
    __m256 v = _mm256_add_ps(_mm256_add_ps(va, _mm256_mul_ps(vb, dx)), _mm256_mul_ps(vc, dy));
    if (kMode != SetupPrimitive::W::kOne) {
      const __m256 w = kMode == SetupPrimitive::W::kPerPixel
                           ? _mm256_div_ps(_mm256_set1_ps(1.0f), PlaneAvx(p.oneOverW, dx, dy))
                           : _mm256_set1_ps(p.constantW);
      u = _mm256_mul_ps(u, w);
      v = _mm256_mul_ps(v, w);
    }
    swprog::QuadCoords& first = origins[i];
    _mm_storeu_ps(first.u, _mm256_castps256_ps128(u));
    _mm_storeu_ps(first.v, _mm256_castps256_ps128(v));
    _mm_storeu_ps(first.w, _mm_setzero_ps());
    if (i + 1 < count) {
      swprog::QuadCoords& second = origins[i + 1];
      _mm_storeu_ps(second.u, _mm256_extractf128_ps(u, 1));
      _mm_storeu_ps(second.v, _mm256_extractf128_ps(v, 1));
      _mm_storeu_ps(second.w, _mm_setzero_ps());
    }
  }
}

// Two rows of 2 x quads RGBA16F texels weighted into the same rows of an RGBA16F target. Per
// channel 0 + texel x weight, then the target's conversion: the arithmetic of a kernel that
// weighs a point sample, followed by the output merger's store of a whole quad. Two texels per
// conversion, no regrouping: texels and target pixels lie in the same order.
// kUnitWeights: every weight is exactly 1, and the multiply is left out. Every float a half
// converts to is a zero, a normal number, an infinity or a NaN (no half is too small for a normal
// float), and for each of these x x 1 is x exactly under any rounding or flush setting, a NaN
// coming back quieted, which the addition that follows does to it anyway; so 0 + x gives the bits
// of 0 + x x 1 (-0 becoming +0 in both).
// The rows the caller reads next lie `ahead` bytes from these (a hint only: it may point anywhere)
// and are fetched into the cache while these are worked: a run's rows are a few hundred bytes of a
// texel row whose pitch is thousands, which the processor's own prefetchers pick up too late.
template <bool kStream, bool kUnitWeights>
__attribute__((target("avx,f16c"))) void WeightRowsHalf4(const uint8_t* source, size_t sourcePitch, uint8_t* target,
                                                         size_t targetPitch, uint32_t quads, const float* weights,
                                                         intptr_t ahead) {
  const __m256 w =
      _mm256_setr_ps(weights[0], weights[1], weights[2], weights[3], weights[0], weights[1], weights[2], weights[3]);
  const __m256 zero = _mm256_setzero_ps();
  const auto weigh = [&w, &zero](__m256 texels) __attribute__((target("avx,f16c"))) {
    return HalvesInRange(_mm256_add_ps(zero, kUnitWeights ? texels : _mm256_mul_ps(texels, w)));
  };
  for (size_t row = 0; row < 2; ++row) {
    const uint8_t* from = source + row * sourcePitch;
    uint8_t* to = target + row * targetPitch;
    if (!kStream) {
      // As the merger does: the lines to the right are written next.
      for (uint32_t q = 0; q < quads; q += 4) {
        _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(to + 16 * q) + 256), _MM_HINT_T0);
      }
    }
    auto store = [&to](size_t at, __m128i halves) __attribute__((target("avx,f16c"))) {
      if (kStream) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + at), halves);
      } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), halves);
      }
    };
    // A quad's row of two texels per conversion (16 bytes in, 16 bytes out), four quads a turn
    // with one fetch of a 64-byte line of the rows ahead.
    const size_t bytes = 16 * size_t{quads};
    size_t at = 0;
    for (; at + 64 <= bytes; at += 64) {
      _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(from + at) + ahead), _MM_HINT_T0);
      const __m256 t0 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
      const __m256 t1 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + 16)));
      const __m256 t2 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + 32)));
      const __m256 t3 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + 48)));
      store(at, weigh(t0));
      store(at + 16, weigh(t1));
      store(at + 32, weigh(t2));
      store(at + 48, weigh(t3));
    }
    for (; at < bytes; at += 16) {
      store(at, weigh(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)))));
    }
  }
}

// A span's worth of slots, left as they are when made: a job whose spans never reach the program
// (all written before interpolation) then never clears them.
template <class T>
struct Slots {
  Slots() {}  // NOLINT: deliberately no clearing
  operator T*() { return items; }
  operator const T*() const { return items; }
  T items[swprog::kMaxSpanQuads];
};

// Quads of one primitive are gathered and shaded together when the program has a span kernel
// (one at a time otherwise), then tested and written in the order they were gathered.
struct QuadShader {
  // Members one by one: initialized as an aggregate, the whole object (slots included, about
  // 9 KB) was cleared for every job.
  QuadShader(const DrawState& drawState, const OutputMerger& outputMerger, const swprog::Env* programEnv,
             swprog::PixelKernel quadKernel, swprog::PixelSpanKernel spanKernel, uint32_t programTargets,
             uint32_t spanCapacity)
      : state(drawState),
        merger(outputMerger),
        env(programEnv),
        kernel(quadKernel),
        span(spanKernel),
        targets(programTargets),
        capacity(spanCapacity) {}

  const DrawState& state;
  const OutputMerger& merger;
  const swprog::Env* env;  // null without a pixel program
  swprog::PixelKernel kernel;
  swprog::PixelSpanKernel span;
  uint32_t targets;   // colour outputs the program writes
  uint32_t capacity;  // quads gathered before the program runs
  bool programDepth = false;  // the program writes the depth that the tests take
  bool avx = HasAvxF16c();
  uint64_t passed = 0;
  const SetupPrimitive* primitive = nullptr;  // of the gathered quads
  uint32_t pending = 0;
  int quadX[swprog::kMaxSpanQuads] = {};
  int quadY[swprog::kMaxSpanQuads] = {};
  uint32_t quadCoverage[swprog::kMaxSpanQuads] = {};
  // Kept across quads once cleared (slotsCleared): varyings the program does not read stay zero,
  // and what the plan leaves alone keeps the value Plan() wrote.
  Slots<swprog::PixelInput> in;
  InterpolationPlan plan;
  Slots<swprog::PixelOutput> out;
  bool slotsCleared = false;
  // Resources::WritePointSpan: served at all (one target written by a one-target program as
  // `spanTarget` says, no depth or stencil test), and whether it wrote the span being shaded.
  const StageResources* stage = state.pixelResources;
  bool pointSpans = false;
  SpanTarget spanTarget;
  // How the rows of the last texture unit asked about decode (null: none asked yet).
  const TextureUnit* sourceUnit = nullptr;
  SpanSource unitSource;
  SpanSource spanSource;  // of the span being written by WritePointSpan
  bool spanWritten = false;
  bool wholeRow = false;  // the gathered quads are whole and side by side in one row

  // Resources::DeclarePointSpans, when taken: what every span of the draw is, for the spans
  // written before interpolation.
  DrawDeclaration* drawDeclaration = nullptr;
  bool declared = false;
  const TextureUnit::Level* declaredLevel = nullptr;
  SpanSource declaredSource;
  uint32_t declaredVarying = 0;
  float declaredOffset[2] = {};
  float declaredWeights[4] = {};
  ColumnProof columnProof;  // for the declared runs of the primitive at hand
  // Resources::DeclareTapSums, when taken: every span's colours are these tap sums, for the runs
  // summed and written before interpolation.
  // Declared tap sums are served at all (one target written by a one-target span program, no depth
  // or stencil test); RGBA16F targets are summed straight into their rows, others go through the
  // merger's quad writes.
  bool tapSums = false;
  bool unormTarget = false;  // every component of target 0 is unorm (not sRGB)
  // The channels of the colour output that the merger reads for target 0 (MergedChannels): the
  // declared sums of the others are never seen, so the shared-texel blocks leave them out.
  uint32_t mergedChannels = 0xF;
  bool tapsDeclared = false;
  // Declared at an explicit level that the implicit-level sums do not stand for: each tap is
  // sampled through SampleLevelQuads at `tapLevel`, as the kernel samples it.
  bool tapsAtLevel = false;
  float tapLevel = 0.0f;
  uint32_t tapTexture = 0, tapSampler = 0, tapVarying = 0, taps = 0;
  float tapOffsets[DrawDeclaration::kMaxTaps][2] = {};
  float tapWeights[DrawDeclaration::kMaxTaps][4] = {};
  // One bilinear tap of a texture whose rows the point rows decode (see ExactTapsLevel): the level,
  // its rows' source, and whether a footprint's far column (row) may leave the level.
  const TextureUnit::Level* exactLevel = nullptr;
  SpanSource exactSource;
  bool exactEdgeX = false, exactEdgeY = false;

  // Resources::Prepared: the block of this job's share of the draw, made by the first quad that
  // asks. Jobs never outlive their draw, so a block never serves the next draw's constants.
  struct PreparedBlock {
    alignas(swprog::kPreparedAlign) unsigned char bytes[swprog::kMaxPreparedBytes];
  };
  std::unique_ptr<PreparedBlock> prepared;
  swprog::PixelPrepareKernel preparedBy = nullptr;

  const void* Prepared(swprog::PixelPrepareKernel prepare, const swprog::Env& programEnv) {
    if (prepare == preparedBy && prepared != nullptr) return prepared->bytes;
    // Workers must not throw: without memory the kernel does the work itself.
    if (prepared == nullptr) prepared.reset(new (std::nothrow) PreparedBlock());
    if (prepared == nullptr) return nullptr;
    preparedBy = nullptr;
    prepare(programEnv, prepared->bytes);
    preparedBy = prepare;
    return prepared->bytes;
  }

  // The level a point span reads from and how its rows decode, or null where spans of this texture
  // and sampler are not served.
  const TextureUnit::Level* PointSpanLevel(uint32_t texture, uint32_t sampler, uint32_t varying, const float* weights,
                                           SpanSource* source) {
    if (!pointSpans || varying >= swprog::kMaxVaryings || stage == nullptr || texture >= stage->textures.size()) {
      return nullptr;
    }
    // A NaN weight would make the product's NaN depend on the operands' order.
    for (int c = 0; c < 4; ++c) {
      if (std::isnan(weights[c])) return nullptr;
    }
    const TextureUnit& unit = stage->textures[texture];
    const QuadFilter filter = stage->quadFilters[sampler < stage->quadFilters.size() ? sampler : 0];
    if (filter != QuadFilter::kPoint || !unit.levels[0].offsets32) return nullptr;
    if (&unit != sourceUnit) {
      sourceUnit = &unit;
      unitSource = MakeSpanSource(unit);
      // RGBA16F into RGBA16F has its own rows (WeightRowsHalf4), which need no more than F16C.
      if (unitSource.kind == SpanSource::Kind::kNone && unit.quadHalf && spanTarget.kind == SpanTarget::Kind::kHalf4) {
        unitSource.kind = SpanSource::Kind::kHalf4;
        unitSource.bytes = 8;
      }
    }
    if (unitSource.kind == SpanSource::Kind::kNone) return nullptr;
    *source = unitSource;
    const TextureUnit::Level& level = unit.levels[0];
    const Surface& surface = state.targets[0];
    // A texture read while it is written would see the span's own writes; the path that reads the
    // whole span before writing it then takes over.
    const uint8_t* levelEnd = level.data + size_t{level.rowPitch} * static_cast<size_t>(level.height);
    const uint8_t* surfaceEnd = surface.data + size_t{surface.rowPitch} * surface.height;
    if (level.data < surfaceEnd && surface.data < levelEnd) return nullptr;
    return &level;
  }

  // The rows of `quads` whole quads side by side from pixel (qx, qy), `first` being the texel of
  // their top-left pixel.
  void WriteRows(int qx, int qy, uint32_t quads, const TextureUnit::Level& level, const SpanSource& source,
                 const uint8_t* first, const float* weights) {
    const Surface& surface = state.targets[0];
    uint8_t* to = surface.Texel(qx, qy);
    // The texels of the run that follows, which the mapping moves by as much as the pixels: the
    // next two rows of the tile, or after a tile's last rows the first rows of the tile to the
    // right (a job walks a row of tiles).
    const intptr_t pitch = static_cast<intptr_t>(level.rowPitch);
    intptr_t ahead = 2 * pitch;
    if ((qy + 2) % Bins::kTileHeight == 0) {
      ahead = static_cast<intptr_t>(source.bytes) *
                  static_cast<intptr_t>(qx / Bins::kTileWidth * Bins::kTileWidth + Bins::kTileWidth - qx) -
              (qy % Bins::kTileHeight) * pitch;
    }
    if (source.kind != SpanSource::Kind::kHalf4 || spanTarget.kind != SpanTarget::Kind::kHalf4) {
      WritePointRows(source, first, level.rowPitch, spanTarget, to, surface.rowPitch, 2 * quads, weights, ahead);
      return;
    }
    const bool unit = weights[0] == 1.0f && weights[1] == 1.0f && weights[2] == 1.0f && weights[3] == 1.0f;
    // Streaming needs 16-byte alignment; quads start at even pixels, so the rows' starts decide.
    const bool stream = merger.Streams(0) && ((reinterpret_cast<uintptr_t>(to) | surface.rowPitch) & 15) == 0;
    const auto rows = stream ? (unit ? WeightRowsHalf4<true, true> : WeightRowsHalf4<true, false>)
                             : (unit ? WeightRowsHalf4<false, true> : WeightRowsHalf4<false, false>);
    rows(first, level.rowPitch, to, surface.rowPitch, quads, weights, ahead);
  }

  bool WritePointSpan(uint32_t texture, uint32_t sampler, const swprog::PixelInput* from, uint32_t quads,
                      uint32_t varying, const float* offset, const float* weights) {
    if (from != in || quads != pending || quads == 0 || !wholeRow) return false;
    const TextureUnit::Level* level = PointSpanLevel(texture, sampler, varying, weights, &spanSource);
    if (level == nullptr) return false;
    const uint8_t* first = nullptr;
    constexpr size_t kStride = sizeof(swprog::PixelInput) / sizeof(float);
    static_assert(sizeof(swprog::PixelInput) % sizeof(float) == 0);
    if (!OneToOnePointSpan(*level, spanSource.bytes, in[0].varyings[varying].x, in[0].varyings[varying].y, kStride,
                           quads, offset, &first)) {
      return false;
    }
    WriteRows(quadX[0], quadY[0], quads, *level, spanSource, first, weights);
    spanWritten = true;
    return true;
  }

  // The first declaration holds for the draw (the kernel promised it would not change).
  void DeclarePointSpans(uint32_t texture, uint32_t sampler, uint32_t varying, const float* offset,
                         const float* weights) {
    if (declared || varying >= state.varyings) return;
    declaredLevel = PointSpanLevel(texture, sampler, varying, weights, &declaredSource);
    if (declaredLevel == nullptr) return;
    declaredVarying = varying;
    std::copy(offset, offset + 2, declaredOffset);
    std::copy(weights, weights + 4, declaredWeights);
    declared = true;
    // The first job to hear it passes it on; the others' copies say the same.
    uint32_t none = DrawDeclaration::kNone;
    if (drawDeclaration != nullptr &&
        drawDeclaration->status.compare_exchange_strong(none, DrawDeclaration::kWriting, std::memory_order_acquire)) {
      drawDeclaration->texture = texture;
      drawDeclaration->sampler = sampler;
      drawDeclaration->varying = varying;
      std::copy(offset, offset + 2, drawDeclaration->offset);
      std::copy(weights, weights + 4, drawDeclaration->weights);
      drawDeclaration->status.store(DrawDeclaration::kReady, std::memory_order_release);
    }
  }

  // The first declaration holds for the draw. Taken where the kernel's own call would reach the
  // device's tap sums (a span program writing one target without tests) and where the texture's
  // storage does not overlap the target's: a run is summed whole before any of it is written,
  // where the kernel's spans are written one after another.
  // Targets other than RGBA16F rows only where every component is unorm: the sums' NaNs are then
  // written as 0 whatever their sign and payload, which the compiler may pick differently in the
  // kernel's additions and in the device's. One-tap sums do not go into RGBA16F rows: at wrapped
  // and mirrored edges the rows' NaNs come out with other signs than the kernel's call gives.
  void DeclareTapSums(uint32_t texture, uint32_t sampler, uint32_t varying, const float (*offsets)[2],
                      const float (*weights)[4], uint32_t count) {
    if (!TapSumsServable(texture, varying, count) || env->resources.m_quadTapSums == nullptr) return;
    if (!unormTarget && (spanTarget.kind != SpanTarget::Kind::kHalf4 || count == 1)) return;
    TakeTapSums(texture, sampler, varying, offsets, weights, count);
    uint32_t none = DrawDeclaration::kNone;
    if (drawDeclaration != nullptr &&
        drawDeclaration->tapStatus.compare_exchange_strong(none, DrawDeclaration::kWriting,
                                                           std::memory_order_acquire)) {
      drawDeclaration->tapTexture = texture;
      drawDeclaration->tapSampler = sampler;
      drawDeclaration->tapVarying = varying;
      drawDeclaration->taps = count;
      std::memcpy(drawDeclaration->tapOffsets, offsets, count * sizeof(tapOffsets[0]));
      std::memcpy(drawDeclaration->tapWeights, weights, count * sizeof(tapWeights[0]));
      drawDeclaration->tapStatus.store(DrawDeclaration::kReady, std::memory_order_release);
    }
  }

  // Whether the level a unit and sampler read at an explicit level is what the implicit-level
  // sample reads: one level, and a sampler that filters alike at every level of detail (the level
  // of detail then picks neither a level nor a filter, and both calls read level 0 with the same
  // arithmetic).
  // RGBA16F is left out where it filters: its implicit-level reads add a footprint's texels in an
  // order of their own.
  bool LevelIsImplicit(uint32_t texture, uint32_t sampler) const {
    const TextureUnit& unit = stage->textures[texture];
    const QuadFilter filter = stage->quadFilters[sampler < stage->quadFilters.size() ? sampler : 0];
    return unit.format != nullptr && unit.levelCount == 1 && filter != QuadFilter::kAny &&
           !(unit.format->format == DXGI_FORMAT_R16G16B16A16_FLOAT && filter == QuadFilter::kLinear);
  }

  // Resources::DeclareLevelTapSums. Where the level stands for the implicit one, the declaration is
  // the implicit one's (and the draw's other jobs hear it). Otherwise the level's choice must read
  // one level without blending two; its runs then sample each tap through SampleLevelQuads, as the
  // kernel does, without interpolating into the slots or running the kernel. Only into unorm
  // targets: the kernel's own sums pick their NaNs' signs and payloads as its compiler orders them.
  // NaN weights are refused too.
  void DeclareLevelTapSums(uint32_t texture, uint32_t sampler, uint32_t varying, const float (*offsets)[2],
                           const float (*weights)[4], uint32_t count, float level) {
    if (!unormTarget || !TapSumsServable(texture, varying, count)) return;
    for (uint32_t k = 0; k < count; ++k) {
      for (int c = 0; c < 4; ++c) {
        if (std::isnan(weights[k][c])) return;
      }
    }
    if (LevelIsImplicit(texture, sampler)) {
      DeclareTapSums(texture, sampler, varying, offsets, weights, count);
      return;
    }
    const TextureUnit& unit = stage->textures[texture];
    if (unit.format == nullptr || env->resources.m_levelQuadSamples == nullptr) return;
    const LevelChoice choice = ChooseLevels(unit, stage->samplers[sampler < stage->samplers.size() ? sampler : 0], level);
    if (choice.blend > 0.0f && choice.l1 != choice.l0) return;
    TakeTapSums(texture, sampler, varying, offsets, weights, count);
    tapsAtLevel = true;
    tapLevel = level;
  }

  // Resources::DeclareLevelPointSpans: the declared point rows where the level stands for the
  // implicit one, and in any case the same colours as a one-tap sum, for the runs the rows do not
  // take.
  void DeclareLevelPointSpans(uint32_t texture, uint32_t sampler, uint32_t varying, const float* offset,
                              const float* weights, float level) {
    if (!unormTarget || stage == nullptr || texture >= stage->textures.size()) return;
    for (int c = 0; c < 4; ++c) {
      if (std::isnan(weights[c])) return;
    }
    if (LevelIsImplicit(texture, sampler)) DeclarePointSpans(texture, sampler, varying, offset, weights);
    const float offsets[1][2] = {{offset[0], offset[1]}};
    const float tapWeight[1][4] = {{weights[0], weights[1], weights[2], weights[3]}};
    DeclareLevelTapSums(texture, sampler, varying, offsets, tapWeight, 1, level);
  }

  bool TapSumsServable(uint32_t texture, uint32_t varying, uint32_t count) const {
    if (tapsDeclared || !tapSums || varying >= state.varyings || count == 0 || count > DrawDeclaration::kMaxTaps ||
        stage == nullptr || texture >= stage->textures.size() || env == nullptr) {
      return false;
    }
    // Any level the sampling may read (an unbound texture reads none).
    const TextureUnit& unit = stage->textures[texture];
    const Surface& surface = state.targets[0];
    const uint8_t* surfaceEnd = surface.data + size_t{surface.rowPitch} * surface.height;
    for (int i = 0; i < unit.levelCount; ++i) {
      const TextureUnit::Level& level = unit.levels[i];
      const size_t bytes = std::max(size_t{level.depthPitch} * static_cast<size_t>(std::max(level.depth, 1)),
                                    size_t{level.rowPitch} * static_cast<size_t>(std::max(level.height, 1)));
      if (level.data < surfaceEnd && surface.data < level.data + bytes) return false;
    }
    return true;
  }

  void TakeTapSums(uint32_t texture, uint32_t sampler, uint32_t varying, const float (*offsets)[2],
                   const float (*weights)[4], uint32_t count) {
    tapTexture = texture;
    tapSampler = sampler;
    tapVarying = varying;
    taps = count;
    std::memcpy(tapOffsets, offsets, count * sizeof(tapOffsets[0]));
    std::memcpy(tapWeights, weights, count * sizeof(tapWeights[0]));
    tapsDeclared = true;
    exactLevel = ExactTapsLevel();
  }

  // One tap through a bilinear sampler of one level of a unorm format (not sRGB) into a plain
  // packed target: where a run's footprints all land on texel centres (ExactTexelRun),
  // each sample is 1 x its texel plus 0 x three finite texels, which is the texel to the bit (a
  // unorm texel is finite and never -0), and the sum 0 + texel x weight is what the point rows
  // write for it. Float sources stay with the sums: a NaN or infinite neighbour weighted by 0 is a
  // NaN, and a -0 texel plus +0 is +0. Null where this does not hold.
  const TextureUnit::Level* ExactTapsLevel() {
    if (taps != 1 || !pointSpans || spanTarget.kind != SpanTarget::Kind::kPacked32) return nullptr;
    for (int c = 0; c < 4; ++c) {
      if (std::isnan(tapWeights[0][c])) return nullptr;
    }
    const TextureUnit& unit = stage->textures[tapTexture];
    const uint32_t slot = tapSampler < stage->quadFilters.size() ? tapSampler : 0;
    if (stage->quadFilters[slot] != QuadFilter::kLinear || unit.levelCount != 1 || unit.format == nullptr ||
        !unit.levels[0].offsets32) {
      return nullptr;
    }
    const FormatInfo& format = *unit.format;
    if (format.srgb || format.componentCount == 0) return nullptr;
    for (uint32_t c = 0; c < format.componentCount; ++c) {
      if (format.components[c].kind != NumberKind::kUnorm) return nullptr;
    }
    // The rows read the texels with the codec's values (by bytes, or from tables the decoder made).
    exactSource = MakeSpanSource(unit);
    if (exactSource.kind != SpanSource::Kind::kWords) return nullptr;
    for (const SpanSource::Part& part : exactSource.parts) {
      if (part.kind != SpanSource::PartKind::kUnorm8 && part.kind != SpanSource::PartKind::kTable &&
          part.kind != SpanSource::PartKind::kAbsent) {
        return nullptr;
      }
    }
    // Past the right or bottom edge the far texels of a centred footprint come from inside the
    // level under these modes; a border colour may be anything.
    const D3D11_SAMPLER_DESC& desc = stage->samplers[tapSampler < stage->samplers.size() ? tapSampler : 0];
    const auto inside = [](D3D11_TEXTURE_ADDRESS_MODE mode) {
      return mode == D3D11_TEXTURE_ADDRESS_WRAP || mode == D3D11_TEXTURE_ADDRESS_MIRROR ||
             mode == D3D11_TEXTURE_ADDRESS_CLAMP || mode == D3D11_TEXTURE_ADDRESS_MIRROR_ONCE;
    };
    exactEdgeX = inside(desc.AddressU);
    exactEdgeY = inside(desc.AddressV);
    return &unit.levels[0];
  }

  // A declared tap-sum run: `quads` whole quads side by side from pixel (qx, qy) of primitive p,
  // their origins worked out in registers, summed by the service the kernel's call reaches and
  // written without going through the slots or the kernel: straight into an RGBA16F target's
  // rows, or eight quads at a time through the merger's quad writes (its encodes and blending).
  void WriteTapRun(const SetupPrimitive& p, int qx, int qy, uint32_t quads) {
    constexpr uint32_t kRun = 64;
    swprog::QuadCoords origins[kRun];
    const Surface& surface = state.targets[0];
    const bool half4Rows = !tapsAtLevel && spanTarget.kind == SpanTarget::Kind::kHalf4;
    if (!half4Rows && !slotsCleared) {
      // The merger reads the output slots as the kernel's path leaves them: cleared once.
      std::memset(static_cast<swprog::PixelInput*>(in), 0, capacity * sizeof(swprog::PixelInput));
      std::memset(static_cast<swprog::PixelOutput*>(out), 0, capacity * sizeof(swprog::PixelOutput));
      slotsCleared = true;
    }
    while (quads > 0) {
      const uint32_t n = std::min(quads, kRun);
      switch (p.wMode) {
        case SetupPrimitive::W::kOne:
          InterpolateRunOrigins<SetupPrimitive::W::kOne>(p, tapVarying, qx, qy, n, origins);
          break;
        case SetupPrimitive::W::kConstant:
          InterpolateRunOrigins<SetupPrimitive::W::kConstant>(p, tapVarying, qx, qy, n, origins);
          break;
        case SetupPrimitive::W::kPerPixel:
          InterpolateRunOrigins<SetupPrimitive::W::kPerPixel>(p, tapVarying, qx, qy, n, origins);
          break;
      }
      if (half4Rows) {
        TapSumsIntoHalf4Rows(*stage, tapTexture, tapSampler, origins, n, tapOffsets, tapWeights, taps,
                             surface.Texel(qx, qy), surface.rowPitch, merger.Streams(0));
      } else {
        const uint8_t* first = nullptr;
        if (exactLevel != nullptr && !tapsAtLevel &&
            ExactTexelRun(*exactLevel, exactSource.bytes, origins, n, tapOffsets[0], exactEdgeX, exactEdgeY, &first)) {
          WriteRows(qx, qy, n, *exactLevel, exactSource, first, tapWeights[0]);
          passed += uint64_t{swprog::kLanes} * n;
          quads -= n;
          qx += 2 * static_cast<int>(n);
          continue;
        }
        for (uint32_t at = 0; at < n; at += swprog::kMaxSpanQuads) {
          const uint32_t m = std::min<uint32_t>(n - at, swprog::kMaxSpanQuads);
          SumRun(origins + at, m);
          int xs[swprog::kMaxSpanQuads], ys[swprog::kMaxSpanQuads];
          uint32_t live[swprog::kMaxSpanQuads];
          for (uint32_t i = 0; i < m; ++i) {
            xs[i] = qx + 2 * static_cast<int>(at + i);
            ys[i] = qy;
            live[i] = 0xF;
            out[i].discard = 0;
          }
          merger.WriteQuads(xs, ys, out, live, m);
        }
      }
      passed += uint64_t{swprog::kLanes} * n;
      quads -= n;
      qx += 2 * static_cast<int>(n);
    }
  }

  // The declared sums of `count` quads (up to a span) into the output slots' first colour: the
  // tap-sum call the kernel makes, or at an explicit level each tap sampled for all the quads in
  // one call and summed from zero in tap order.
  void SumRun(const swprog::QuadCoords* origins, uint32_t count) {
    using swprog::Lane4, swprog::LoadLane4, swprog::StoreLane4;
    const swprog::Resources& resources = env->resources;
    swprog::QuadFloat4 sums[swprog::kMaxSpanQuads];
    if (!tapsAtLevel) {
      // The service the call reaches tries the shared texels first; asked directly, they sum only
      // the channels the merger reads. Whatever they do not serve goes through the call whole.
      if (mergedChannels == 0xF || !SharedTexelTapSums(*stage, tapTexture, tapSampler, origins, count, tapOffsets,
                                                       tapWeights, taps, sums, mergedChannels)) {
        resources.SampleTapSums(tapTexture, tapSampler, origins, count, tapOffsets, tapWeights, taps, sums);
      }
      for (uint32_t i = 0; i < count; ++i) out[i].colors[0] = sums[i];
      return;
    }
    // The texels a block of quads' taps share decoded once where the level allows: the same sums.
    if (LevelTapSums(*stage, tapTexture, tapSampler, origins, count, tapOffsets, tapWeights, taps, tapLevel, sums,
                     mergedChannels)) {
      for (uint32_t i = 0; i < count; ++i) out[i].colors[0] = sums[i];
      return;
    }
    Lane4 sum[swprog::kMaxSpanQuads][4] = {};
    swprog::QuadCoords coords[swprog::kMaxSpanQuads];
    for (uint32_t k = 0; k < taps; ++k) {
      for (uint32_t i = 0; i < count; ++i) {
        StoreLane4(coords[i].u, LoadLane4(origins[i].u) + tapOffsets[k][0]);
        StoreLane4(coords[i].v, LoadLane4(origins[i].v) + tapOffsets[k][1]);
        StoreLane4(coords[i].w, Lane4{});
      }
      resources.SampleLevelQuads(tapTexture, tapSampler, coords, count, tapLevel, sums);
      for (uint32_t i = 0; i < count; ++i) {
        sum[i][0] += LoadLane4(sums[i].x) * tapWeights[k][0];
        sum[i][1] += LoadLane4(sums[i].y) * tapWeights[k][1];
        sum[i][2] += LoadLane4(sums[i].z) * tapWeights[k][2];
        sum[i][3] += LoadLane4(sums[i].w) * tapWeights[k][3];
      }
    }
    for (uint32_t i = 0; i < count; ++i) {
      StoreLane4(out[i].colors[0].x, sum[i][0]);
      StoreLane4(out[i].colors[0].y, sum[i][1]);
      StoreLane4(out[i].colors[0].z, sum[i][2]);
      StoreLane4(out[i].colors[0].w, sum[i][3]);
    }
  }

  // A declared point span written before anything goes into the slots: `quads` whole quads side
  // by side from pixel (qx, qy) of primitive p (a gathered span, or a whole row of a tile before
  // it is gathered), the declared varying's (u, v) worked out in registers, the mapping checked on
  // them as WritePointSpan checks the slots', the rows written. False, with nothing done, where
  // the run does not map one to one.
  bool WriteDeclaredRun(const SetupPrimitive& p, int qx, int qy, uint32_t quads) {
    const uint8_t* first = nullptr;
    const int proven =
        ProvenRun(p, declaredVarying, qx, qy, quads, *declaredLevel, declaredSource.bytes, declaredOffset, columnProof,
                  &first);
    if (proven == 0 || (proven < 0 && !MapsOneToOne(p, qx, qy, quads, &first))) return false;
    WriteRows(qx, qy, quads, *declaredLevel, declaredSource, first, declaredWeights);
    passed += uint64_t{swprog::kLanes} * quads;
    return true;
  }

  bool MapsOneToOne(const SetupPrimitive& p, int qx, int qy, uint32_t quads, const uint8_t** first) {
    switch (p.wMode) {
      case SetupPrimitive::W::kOne:
        return OneToOneDeclaredSpan<SetupPrimitive::W::kOne>(p, declaredVarying, qx, qy, quads, *declaredLevel,
                                                             declaredSource.bytes, declaredOffset, columnProof, first);
      case SetupPrimitive::W::kConstant:
        return OneToOneDeclaredSpan<SetupPrimitive::W::kConstant>(p, declaredVarying, qx, qy, quads, *declaredLevel,
                                                                  declaredSource.bytes, declaredOffset, columnProof,
                                                                  first);
      case SetupPrimitive::W::kPerPixel:
        return OneToOneDeclaredSpan<SetupPrimitive::W::kPerPixel>(p, declaredVarying, qx, qy, quads, *declaredLevel,
                                                                  declaredSource.bytes, declaredOffset, columnProof,
                                                                  first);
    }
    return false;
  }

  // Whether the gathered quads so far continue as whole quads side by side in one row with a
  // run starting at (qx, qy).
  bool Continues(int qx, int qy, uint32_t coverage) const {
    return coverage == 0xF && (pending == 0 || (wholeRow && quadY[pending - 1] == qy && quadX[pending - 1] + 2 == qx));
  }

  void Add(const SetupPrimitive& p, int qx, int qy, uint32_t coverage) {
    primitive = &p;
    wholeRow = Continues(qx, qy, coverage);
    quadX[pending] = qx;
    quadY[pending] = qy;
    quadCoverage[pending] = coverage;
    if (++pending == capacity) Flush();
  }

  // Quads qx0, qx0 + 2, ... up to (not including) qx1 of row qy, all with the same coverage.
  void AddRow(const SetupPrimitive& p, int qx0, int qx1, int qy, uint32_t coverage) {
    primitive = &p;
    // A declared point span as long as the row, in one piece where it maps one to one.
    if (declared && pending == 0 && coverage == 0xF && qx1 - qx0 >= 4 &&
        WriteDeclaredRun(p, qx0, qy, static_cast<uint32_t>(qx1 - qx0) / 2)) {
      return;
    }
    if (tapsDeclared && pending == 0 && coverage == 0xF && qx1 > qx0) {
      WriteTapRun(p, qx0, qy, static_cast<uint32_t>(qx1 - qx0) / 2);
      return;
    }
    for (int qx = qx0; qx < qx1;) {
      const uint32_t room = capacity - pending;
      const uint32_t n = std::min<uint32_t>(room, static_cast<uint32_t>(qx1 - qx) / 2);
      wholeRow = Continues(qx, qy, coverage);
      for (uint32_t k = 0; k < n; ++k, qx += 2) {
        quadX[pending + k] = qx;
        quadY[pending + k] = qy;
        quadCoverage[pending + k] = coverage;
      }
      pending += n;
      if (pending == capacity) Flush();
    }
  }

  // Makes the plan for the primitive of the gathered quads, and writes what does not vary over it
  // into every slot (through the whole interpolation, so those values have its bits).
  void Plan() {
    const SetupPrimitive& p = *primitive;
    plan.primitive = &p;
    // Varying components are w-scaled plane values: constant only where w is.
    const bool constantW = p.wMode != SetupPrimitive::W::kPerPixel && std::isfinite(p.x0) && std::isfinite(p.y0);
    plan.depth = !constantW || !ConstantPlane(p.depth);
    plan.oneOverW = !constantW;
    plan.count = 0;
    for (uint32_t k = 0; k < state.varyings * 4; ++k) {
      if (!constantW || !ConstantPlane(p.Varyings()[k])) plan.components[plan.count++] = static_cast<uint8_t>(k);
    }
    if (constantW) {
      // The same quad interpolated for every slot gives every slot the same bytes: worked out once
      // and copied. Small triangles plan every few quads, so this is paid often.
      Interpolate(p, p.minX & ~1, p.minY & ~1, in[0]);
      const size_t bytes = offsetof(swprog::PixelInput, varyings) + state.varyings * sizeof(swprog::QuadFloat4);
      for (uint32_t i = 1; i < capacity; ++i) std::memcpy(&in[i], &in[0], bytes);
    }
  }

  void Flush() {
    if (pending == 0) return;
    if (declared && wholeRow && WriteDeclaredRun(*primitive, quadX[0], quadY[0], pending)) {
      pending = 0;
      return;
    }
    if (tapsDeclared && wholeRow) {
      WriteTapRun(*primitive, quadX[0], quadY[0], pending);
      pending = 0;
      return;
    }
    if (!slotsCleared) {
      // The first span that reaches the program: only the slots a job of this capacity uses.
      std::memset(static_cast<swprog::PixelInput*>(in), 0, capacity * sizeof(swprog::PixelInput));
      std::memset(static_cast<swprog::PixelOutput*>(out), 0, capacity * sizeof(swprog::PixelOutput));
      slotsCleared = true;
    }
    for (uint32_t i = 0; i < pending; ++i) in[i].coverage = quadCoverage[i];
    uint32_t next = 0;
    if (avx) {
      if (plan.primitive != primitive) Plan();
      // A program without a span kernel shades one quad at a time: no pair to interpolate.
      if (pending >= 2) {
        switch (primitive->wMode) {
          case SetupPrimitive::W::kOne:
            next = InterpolateSpanAvx<SetupPrimitive::W::kOne>(*primitive, plan, quadX, quadY, in, pending);
            break;
          case SetupPrimitive::W::kConstant:
            next = InterpolateSpanAvx<SetupPrimitive::W::kConstant>(*primitive, plan, quadX, quadY, in, pending);
            break;
          case SetupPrimitive::W::kPerPixel:
            next = InterpolateSpanAvx<SetupPrimitive::W::kPerPixel>(*primitive, plan, quadX, quadY, in, pending);
            break;
        }
      }
      for (; next < pending; ++next) InterpolatePlanned(*primitive, quadX[next], quadY[next], in[next]);
    }
    for (; next < pending; ++next) Interpolate(*primitive, quadX[next], quadY[next], in[next]);
    for (uint32_t i = 0; i < pending; ++i) {
      out[i].discard = 0;
      // One target is the common case; a fixed-size clear stays inline where a loop becomes a call.
      if (targets == 1) {
        out[i].colors[0] = {};
      } else {
        for (uint32_t t = 0; t < targets; ++t) out[i].colors[t] = {};
      }
    }
    if (programDepth) {
      for (uint32_t i = 0; i < pending; ++i) std::memcpy(out[i].depth, in[i].position.z, sizeof(out[i].depth));
    }
    spanWritten = false;
    if (span != nullptr) {
      span(*env, in, out, pending);
    } else if (kernel != nullptr) {
      for (uint32_t i = 0; i < pending; ++i) kernel(*env, in[i], out[i]);
    }
    if (spanWritten) {
      // Whole quads, nothing discarded, already in the target.
      passed += uint64_t{swprog::kLanes} * pending;
    } else if (!merger.Tests()) {
      // Nothing decides between the program and the targets: the quads go out together.
      uint32_t live[swprog::kMaxSpanQuads];
      for (uint32_t i = 0; i < pending; ++i) {
        live[i] = in[i].coverage & ~out[i].discard & 0xF;
        passed += kLaneCount[live[i]];
      }
      if (kernel != nullptr) merger.WriteQuads(quadX, quadY, out, live, pending);
    } else {
      for (uint32_t i = 0; i < pending; ++i) MergeTested(*primitive, quadX[i], quadY[i], in[i], out[i]);
    }
    pending = 0;
  }

  // A quad's pixel centres and what every plane of the primitive needs at them: each value is
  // a + b * dx + c * dy, then times w, in that order, as a lane at a time would work it out (the
  // bits of the varyings depend on it).
  struct QuadFrame {
    QuadFrame(const SetupPrimitive& p, int qx, int qy)
        : cx(_mm_add_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(qx), _mm_setr_epi32(0, 1, 0, 1))),
                        _mm_set1_ps(0.5f))),
          cy(_mm_add_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(qy), _mm_setr_epi32(0, 0, 1, 1))),
                        _mm_set1_ps(0.5f))),
          dx(_mm_sub_ps(cx, _mm_set1_ps(p.x0))),
          dy(_mm_sub_ps(cy, _mm_set1_ps(p.y0))),
          perPixel(p.wMode == SetupPrimitive::W::kPerPixel),
          scale(p.wMode != SetupPrimitive::W::kOne),
          oneOverW(perPixel ? Plane(p.oneOverW) : _mm_set1_ps(p.oneOverW.a)),
          w(perPixel ? _mm_div_ps(_mm_set1_ps(1.0f), oneOverW) : _mm_set1_ps(p.constantW)) {}
    __m128 Plane(const SetupPrimitive::Plane& q) const {
      return _mm_add_ps(_mm_add_ps(_mm_set1_ps(q.a), _mm_mul_ps(_mm_set1_ps(q.b), dx)),
                        _mm_mul_ps(_mm_set1_ps(q.c), dy));
    }
    __m128 Varying(const SetupPrimitive::Plane& q) const {
      const __m128 value = Plane(q);
      return scale ? _mm_mul_ps(value, w) : value;
    }
    const __m128 cx, cy, dx, dy;
    const bool perPixel, scale;
    const __m128 oneOverW, w;
  };

  // The four lanes are interpolated in one register per quantity (SSE2, which every x86-64 has).
  void Interpolate(const SetupPrimitive& p, int qx, int qy, swprog::PixelInput& to) const {
    const QuadFrame f(p, qx, qy);
    _mm_storeu_ps(to.position.x, f.cx);
    _mm_storeu_ps(to.position.y, f.cy);
    _mm_storeu_ps(to.position.z, f.Plane(p.depth));
    _mm_storeu_ps(to.position.w, f.oneOverW);
    for (uint32_t v = 0; v < state.varyings; ++v) {
      float* components[4] = {to.varyings[v].x, to.varyings[v].y, to.varyings[v].z, to.varyings[v].w};
      for (int c = 0; c < 4; ++c) _mm_storeu_ps(components[c], f.Varying(p.Varyings()[v * 4 + c]));
    }
  }

  // Interpolate for a quad of the planned primitive: only what the plan says varies is worked out
  // (with Interpolate's operations, so the same bits); the rest is in the slot since Plan(). Small
  // sprites reach the program a quad at a time, and most of their varyings are the same at every
  // pixel.
  void InterpolatePlanned(const SetupPrimitive& p, int qx, int qy, swprog::PixelInput& to) const {
    const QuadFrame f(p, qx, qy);
    _mm_storeu_ps(to.position.x, f.cx);
    _mm_storeu_ps(to.position.y, f.cy);
    if (plan.depth) _mm_storeu_ps(to.position.z, f.Plane(p.depth));
    if (plan.oneOverW) _mm_storeu_ps(to.position.w, f.oneOverW);
    for (uint32_t c = 0; c < plan.count; ++c) {
      const uint32_t k = plan.components[c];
      _mm_storeu_ps(ComponentLanes(to, k), f.Varying(p.Varyings()[k]));
    }
  }

  // With depth or stencil tests: lane by lane, each pixel tested before its colours are written.
  void MergeTested(const SetupPrimitive& p, int qx, int qy, const swprog::PixelInput& from,
                   const swprog::PixelOutput& result) {
    const uint32_t live = from.coverage & ~result.discard;
    uint32_t written = 0;  // the lanes that passed, written together after the tests
    for (int lane = 0; lane < swprog::kLanes; ++lane) {
      if (!(live & (1u << lane))) continue;
      const int x = qx + (lane & 1), y = qy + (lane >> 1);
      float depth = from.position.z[lane];
      if (programDepth) {
        // A program's NaN depth counts as 0, as a NaN does in a normalized depth format, so that
        // every depth format stores the same value for it.
        depth = std::isnan(result.depth[lane]) ? 0.0f : result.depth[lane];
      }
      if (!merger.DepthStencil(x, y, depth, p.frontFacing)) continue;
      ++passed;
      written |= 1u << lane;
    }
    // The tests touch only the depth-stencil surface, so the colours may follow them.
    if (kernel != nullptr && written != 0) merger.WriteQuad(qx, qy, result, written);
  }
};

void RasterizePrimitive(const SetupPrimitive& p, int tileX0, int tileY0, int tileX1, int tileY1, QuadShader& shader) {
  const int x0 = std::max(p.minX, tileX0), x1 = std::min(p.maxX, tileX1 - 1);
  const int y0 = std::max(p.minY, tileY0), y1 = std::min(p.maxY, tileY1 - 1);
  if (x0 > x1 || y0 > y1) return;
  if (p.point) {
    const uint32_t lane = static_cast<uint32_t>((p.minX & 1) | ((p.minY & 1) << 1));
    shader.Add(p, p.minX & ~1, p.minY & ~1, 1u << lane);
    shader.Flush();
    return;
  }
  // The edge functions are linear, so when the four corner pixels of the area are inside, every
  // pixel between them is too, and only the area's bounds decide a quad's coverage (a big
  // triangle such as a full-screen pass covers whole tiles).
  auto insideAt = [&p](int x, int y) {
    for (int e = 0; e < 3; ++e) {
      if (p.edgeC[e] + p.edgeA[e] * x + p.edgeB[e] * y < 0) return false;
    }
    return true;
  };
  const bool covered = insideAt(x0, y0) && insideAt(x1, y0) && insideAt(x0, y1) && insideAt(x1, y1);
  // Each edge's smallest and largest step from a quad's top-left lane to its four lanes.
  int64_t laneLow[3], laneHigh[3];
  for (int e = 0; e < 3; ++e) {
    laneLow[e] = std::min<int64_t>(p.edgeA[e], 0) + std::min<int64_t>(p.edgeB[e], 0);
    laneHigh[e] = std::max<int64_t>(p.edgeA[e], 0) + std::max<int64_t>(p.edgeB[e], 0);
  }
  for (int qy = y0 & ~1; qy <= y1; qy += 2) {
    // Lanes 0 and 1 are row qy, lanes 2 and 3 row qy + 1; lanes 0 and 2 column qx, 1 and 3 qx + 1.
    uint32_t rows = 0xF;
    if (qy < y0) rows &= ~0x3u;
    if (qy + 1 > y1) rows &= ~0xCu;
    if (covered) {
      // Only the area's bounds trim a quad, and never all of it: the first and last quads of the
      // row may lose a column, the ones between are whole.
      const int first = x0 & ~1, last = x1 & ~1;
      const uint32_t firstCoverage = rows & (first < x0 ? ~0x5u : 0xFu) & (first + 1 > x1 ? ~0xAu : 0xFu);
      const uint32_t lastCoverage = rows & (last + 1 > x1 ? ~0xAu : 0xFu);
      if (last > first && firstCoverage == rows && lastCoverage == rows) {
        // Every quad of the row alike: gathered as one run.
        shader.AddRow(p, first, last + 2, qy, rows);
        continue;
      }
      shader.Add(p, first, qy, firstCoverage);
      if (last > first) {
        shader.AddRow(p, first + 2, last, qy, rows);
        shader.Add(p, last, qy, lastCoverage);
      }
      continue;
    }
    int64_t row[3];
    for (int e = 0; e < 3; ++e) row[e] = p.edgeC[e] + p.edgeA[e] * (x0 & ~1) + p.edgeB[e] * qy;
    for (int qx = x0 & ~1; qx <= x1; qx += 2) {
      // Most quads of a small triangle lie wholly inside or wholly outside it: the edge values at
      // the quad's lowest and highest lanes decide those without a lane test.
      bool outside = false, inside = true;
      for (int e = 0; e < 3; ++e) {
        outside |= row[e] + laneHigh[e] < 0;
        inside &= row[e] + laneLow[e] >= 0;
      }
      if (outside) {
        // An edge that does not grow to the right keeps every later quad of the row outside too.
        bool rowDone = false;
        for (int e = 0; e < 3; ++e) rowDone |= row[e] + laneHigh[e] < 0 && p.edgeA[e] <= 0;
        if (rowDone) break;
        for (int e = 0; e < 3; ++e) row[e] += 2 * p.edgeA[e];
        continue;
      }
      uint32_t coverage = rows;
      if (qx < x0) coverage &= ~0x5u;
      if (qx + 1 > x1) coverage &= ~0xAu;
      if (!inside) {
        for (int lane = 0; lane < swprog::kLanes; ++lane) {
          const int dx = lane & 1, dy = lane >> 1;
          bool in = true;
          for (int e = 0; e < 3; ++e) in &= row[e] + p.edgeA[e] * dx + p.edgeB[e] * dy >= 0;
          if (!in) coverage &= ~(1u << lane);
        }
      }
      if (coverage != 0) shader.Add(p, qx, qy, coverage);
      for (int e = 0; e < 3; ++e) row[e] += 2 * p.edgeA[e];
    }
  }
  // The next primitive may cover the same pixels: its quads go after these.
  shader.Flush();
}

void DeclarePointSpansService(void* span, uint32_t texture, uint32_t sampler, uint32_t varying, const float* offset,
                              const float* weights) {
  static_cast<QuadShader*>(span)->DeclarePointSpans(texture, sampler, varying, offset, weights);
}

void DeclareTapSumsService(void* span, uint32_t texture, uint32_t sampler, uint32_t varying, const float (*offsets)[2],
                           const float (*weights)[4], uint32_t taps) {
  static_cast<QuadShader*>(span)->DeclareTapSums(texture, sampler, varying, offsets, weights, taps);
}

void DeclareLevelPointSpansService(void* span, uint32_t texture, uint32_t sampler, uint32_t varying,
                                   const float* offset, const float* weights, float level) {
  static_cast<QuadShader*>(span)->DeclareLevelPointSpans(texture, sampler, varying, offset, weights, level);
}

void DeclareLevelTapSumsService(void* span, uint32_t texture, uint32_t sampler, uint32_t varying,
                                const float (*offsets)[2], const float (*weights)[4], uint32_t taps, float level) {
  static_cast<QuadShader*>(span)->DeclareLevelTapSums(texture, sampler, varying, offsets, weights, taps, level);
}

const void* PreparedService(void* span, swprog::PixelPrepareKernel prepare, const swprog::Env& env) {
  return static_cast<QuadShader*>(span)->Prepared(prepare, env);
}

bool PointSpanService(void* span, uint32_t texture, uint32_t sampler, const swprog::PixelInput* in, uint32_t quads,
                      uint32_t varying, const float* offset, const float* weights) {
  return static_cast<QuadShader*>(span)->WritePointSpan(texture, sampler, in, quads, varying, offset, weights);
}

// The channels of a pixel's colour that the merger reads for a target blended and masked so:
// those its write mask keeps, and the source alpha where a kept colour channel's blend factors
// read it (a colour channel's other factors read that channel alone, alpha's read alpha).
uint32_t MergedChannels(const D3D11_RENDER_TARGET_BLEND_DESC& blend) {
  uint32_t channels = blend.RenderTargetWriteMask & 0xFu;
  const auto readsAlpha = [](D3D11_BLEND factor) {
    return factor == D3D11_BLEND_SRC_ALPHA || factor == D3D11_BLEND_INV_SRC_ALPHA ||
           factor == D3D11_BLEND_SRC_ALPHA_SAT;
  };
  if (blend.BlendEnable && (channels & 7u) != 0 && (readsAlpha(blend.SrcBlend) || readsAlpha(blend.DestBlend))) {
    channels |= 8u;
  }
  return channels;
}

}  // namespace

uint64_t RasterizeTiles(const DrawState& state, const Bins& bins, TileRuns& runs, DrawDeclaration& declaration,
                        TileProbe* probe) {
  // The set-up below is made once per thread and draw, and only by a thread that has a run to do.
  TileRun run;
  if (!runs.Take(&run)) return 0;
  const auto setupStart =
      declaration.timing ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  const OutputMerger merger(state);
  swprog::Resources resources = state.PixelEnvResources();
  resources.m_levelQuadSamples = QuadLevelBatchSampling();
  resources.m_levelRows = LevelRowsService();
  std::optional<swprog::Env> env;
  swprog::PixelKernel kernel = nullptr;
  swprog::PixelSpanKernel span = nullptr;
  uint32_t targets = 0;
  if (state.pixelProgram != nullptr) {
    env.emplace(swprog::Env{state.pixelProgram->Info().variant, resources});
    kernel = state.pixelProgram->Kernel();
    span = state.pixelProgram->SpanKernel();
    targets = std::min<uint32_t>(state.pixelProgram->Info().targets, swprog::kMaxTargets);
  }
  // On the stack: tiles run on workers, where nothing may throw.
  QuadShader shader{state,
                    merger,
                    env ? &*env : nullptr,
                    kernel,
                    span,
                    targets,
                    span != nullptr ? uint32_t{swprog::kMaxSpanQuads} : 1u};
  if (kernel != nullptr) {
    resources.m_prepared = &PreparedService;
    resources.m_span = &shader;
  }
  shader.programDepth = state.pixelProgram != nullptr && state.pixelProgram->Info().writesDepth;
  const SpanTarget spanTarget = merger.PointSpanTarget();
  if (span != nullptr && shader.avx && targets == 1 && spanTarget.kind != SpanTarget::Kind::kNone &&
      !merger.Tests() && !GeneralPathsOnly()) {
    shader.pointSpans = true;
    shader.spanTarget = spanTarget;
    resources.m_pointSpan = &PointSpanService;
    resources.m_declarePointSpans = &DeclarePointSpansService;
    resources.m_span = &shader;
    shader.drawDeclaration = &declaration;
    // Declared by an earlier job: this job's first spans need not wait for the kernel to say it.
    if (declaration.status.load(std::memory_order_acquire) == DrawDeclaration::kReady) {
      shader.DeclarePointSpans(declaration.texture, declaration.sampler, declaration.varying, declaration.offset,
                               declaration.weights);
    }
  }
  // Tap sums need no more of the target than the merger's quad writes: any target and blending.
  if (span != nullptr && shader.avx && targets == 1 && !merger.Tests() && !GeneralPathsOnly()) {
    shader.tapSums = true;
    const FormatInfo* format = state.targets[0].format;
    shader.unormTarget = format != nullptr && format->cls == FormatClass::kColor && format->componentCount > 0;
    for (uint32_t c = 0; shader.unormTarget && c < format->componentCount; ++c) {
      shader.unormTarget = format->components[c].kind == NumberKind::kUnorm;
    }
    shader.mergedChannels = MergedChannels(state.blend.RenderTarget[0]);
    resources.m_declareTapSums = &DeclareTapSumsService;
    resources.m_declareLevelTapSums = &DeclareLevelTapSumsService;
    resources.m_declareLevelPointSpans = &DeclareLevelPointSpansService;
    resources.m_span = &shader;
    shader.drawDeclaration = &declaration;
    if (declaration.tapStatus.load(std::memory_order_acquire) == DrawDeclaration::kReady) {
      shader.DeclareTapSums(declaration.tapTexture, declaration.tapSampler, declaration.tapVarying,
                            declaration.tapOffsets, declaration.tapWeights, declaration.taps);
    }
  }
  // The probe measures tiles, not this set-up, which every thread of a pool run pays as well.
  if (probe != nullptr || declaration.timing) {
    const auto now = std::chrono::steady_clock::now();
    if (probe != nullptr) probe->start = now;
    if (declaration.timing) {
      declaration.setupNs.fetch_add(static_cast<uint64_t>(std::chrono::nanoseconds(now - setupStart).count()),
                                    std::memory_order_relaxed);
    }
  }
  // A primitive's fixed part and, up to four lines in all, its first planes.
  const size_t prefetchLines = std::min<size_t>(4, SetupPrimitive::Stride(state.varyings) / 64);
  do {
    for (uint32_t tile = run.first; tile < run.first + run.count; ++tile) {
      const int bandHeight = Bins::kTileHeight / static_cast<int>(run.bands);
      const int tileX0 = static_cast<int>(tile % bins.tilesX) * Bins::kTileWidth;
      const int tileY0 =
          static_cast<int>(tile / bins.tilesX) * Bins::kTileHeight + static_cast<int>(run.band) * bandHeight;
      const int tileX1 = std::min(tileX0 + Bins::kTileWidth, state.clipX1);
      const int tileY1 = std::min(tileY0 + bandHeight, state.clipY1);
      const SetupPrimitive* const* last = bins.End(tile);
      for (const SetupPrimitive* const* item = bins.Begin(tile); item != last; ++item) {
        // A crowded tile's primitives need not lie side by side in memory: the next one's edges,
        // bounds and first planes are fetched while this one is drawn.
        if (item + 1 != last) {
          const char* next = reinterpret_cast<const char*>(item[1]);
          for (size_t line = 0; line < prefetchLines; ++line) __builtin_prefetch(next + 64 * line);
        }
        RasterizePrimitive(**item, tileX0, tileY0, tileX1, tileY1, shader);
      }
      if (probe != nullptr && !probe->KeepAlone()) {
        const uint32_t end = run.first + run.count;
        if (tile + 1 < end) {
          runs.rest = {tile + 1, end - tile - 1, run.band, run.bands};
          runs.restTaken.store(false, std::memory_order_relaxed);
        }
        merger.Finish();
        return shader.passed * state.sampleCount;
      }
    }
  } while (runs.Take(&run));
  merger.Finish();
  return shader.passed * state.sampleCount;
}

}  // namespace d3d11sw
