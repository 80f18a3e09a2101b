// Kernels of the image-based bokeh blur. One kernel serves the whole family: the variant's taps say
// how many tap vectors to read, its option bits kind * 8 + form which blur it is. Every tap is a
// point of the source around the pixel, weighted by the bokeh image and, for the masked kinds, by
// the mask; the sum is normalised by the weights, so a tap pattern never changes the brightness.
// docs/dof-bokeh-blur-programs.md gives every constant's meaning.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "KernelLists.h"
#include "LaneTexels.h"

#include "SwProgramContainer.h"

namespace texutil {
namespace {

using swprog::Constant;
using swprog::QuadCoords;
using swprog::QuadFloat4;

constexpr Constant kBokehReads[] = {Constant::afParam_TexCoordScaler8, Constant::afRGBA_Modulate,
                                    Constant::afRGBA_Offset, Constant::afUV_TexCoordOffsetP32,
                                    Constant::fParam_DepthOfFieldFactorScaleOffset};
constexpr swprog::ProgramDecl kBokehDecl{"texutil.ps.BokehBlur", swprog::Stage::kPixel, {}, kBokehReads, {}, 3, 1};
using Constants = swprog::ConstantView<kBokehDecl>;

constexpr uint32_t kMaxTaps = 91;
// Below this a weight sum counts as empty.
constexpr float kEmpty = 1e-8f;

// Form bits (option bits within a kind).
constexpr uint32_t kFormEclipse = 1, kFormOptics = 2, kFormShaped = 4;
// Kinds: 0 background, 1 background with mask, 2 foreground, 3 foreground with mask, 4 composite.
enum Kind : uint32_t { kBackground = 0, kBackgroundMasked, kForeground, kForegroundMasked, kComposite };

// How much a signed blur factor blurs in this kind: the background kinds take the far side, the
// foreground kinds the near side, the composite both.
float BlurAmount(uint32_t kind, float f) {
  if (kind == kBackground || kind == kBackgroundMasked) return std::max(f, 0.0f);
  if (kind == kForeground || kind == kForegroundMasked) return std::max(-f, 0.0f);
  return std::fabs(f);
}

void SampleLevel0(const swprog::Env& env, uint32_t slot, const QuadCoords& coords, QuadFloat4& out) {
  const float level[swprog::kLanes] = {};
  env.resources.SampleLevel(slot, slot, coords, level, out);
}

// The bokeh image's weight of every tap: the user picture at the tap's image coordinates, or the
// optical profile's column `second` at the tap's row (1 - r: rim at the top). An image that is
// missing or black weights every tap alike, a plain disc. It depends on the draw's constants,
// variant and images only, so the device works it out once for a draw's quads.
struct TapShapes {
  float shape[kMaxTaps][3];
  float total[kMaxTaps];      // shape[i][0] + shape[i][1] + shape[i][2]
  float vector[kMaxTaps][2];  // the tap's vector, copied from the constants so the tap loop reads it packed
};
static_assert(sizeof(TapShapes) <= swprog::kMaxPreparedBytes);

void PrepareTapShapes(const swprog::Env& env, void* block) {
  TapShapes& t = *static_cast<TapShapes*>(block);
  const Constants c(env.resources);
  const uint32_t n = std::min(env.variant.taps, kMaxTaps);
  const bool shaped = (env.variant.options % 8 & kFormShaped) != 0;
  const float* offset0 = c.Get<Constant::afRGBA_Offset>(0);
  float shapeSum = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    const float* tap = c.Get<Constant::afUV_TexCoordOffsetP32>(i);
    t.vector[i][0] = tap[0];
    t.vector[i][1] = tap[1];
    QuadCoords coords{};
    for (int l = 0; l < swprog::kLanes; ++l) {
      coords.u[l] = shaped ? offset0[3] : tap[2];
      coords.v[l] = tap[3];
    }
    QuadFloat4 texel;
    SampleLevel0(env, shaped ? 3 : 2, coords, texel);
    t.shape[i][0] = std::max(texel.x[0], 0.0f);
    t.shape[i][1] = std::max(texel.y[0], 0.0f);
    t.shape[i][2] = std::max(texel.z[0], 0.0f);
    shapeSum += t.shape[i][0] + t.shape[i][1] + t.shape[i][2];
  }
  if (!(shapeSum > kEmpty)) {
    for (uint32_t i = 0; i < n; ++i) t.shape[i][0] = t.shape[i][1] = t.shape[i][2] = 1.0f;
  }
  for (uint32_t i = 0; i < n; ++i) t.total[i] = t.shape[i][0] + t.shape[i][1] + t.shape[i][2];
}

using swprog::Lane4;

// BlurAmount over four lanes, with the same operations per lane (std::max keeps a -0 and a NaN
// as they are; the absolute value clears the sign bit).
Lane4 BlurAmount4(uint32_t kind, Lane4 f) {
  const Lane4 zero = {};
  if (kind == kBackground || kind == kBackgroundMasked) return f < zero ? zero : f;
  if (kind == kForeground || kind == kForegroundMasked) {
    const Lane4 g = -f;
    return g < zero ? zero : g;
  }
  using Bits = uint32_t __attribute__((vector_size(16), aligned(4)));
  return reinterpret_cast<Lane4>(reinterpret_cast<Bits>(f) & 0x7FFFFFFFu);
}

// Held between 0 and 1 over four lanes, with std::clamp's comparisons (a NaN stays NaN).
Lane4 Saturate4(Lane4 v) {
  const Lane4 zero = {}, one = zero + 1.0f;
  return v < zero ? zero : (one < v ? one : v);
}

// What the tap loop reads of a quad, and its sums: sum[ch] and weight[ch] four lanes each, and
// the source at the pixel itself.
struct TapSumsArgs {
  uint32_t n;
  uint32_t kind;
  const float* ramp;
  const TapShapes* shapes;
  const QuadCoords& origin;
  const float (&radius)[swprog::kLanes];
  const float (&shift)[swprog::kLanes][2];
};
struct TapSums {
  float sum[4][swprog::kLanes];
  float weight[4][swprog::kLanes];
  QuadFloat4 centre;
};

// The taps in batches: each batch's source texels (and mask texels) come from one sampling call
// per texture at level 0, then each lane sums its taps in order, every product and sum rounded
// as the lane-at-a-time loop rounded them. The pixel's own source sample rides in the first
// source batch (place 0), so it costs no call of its own.
template <bool kMasked, bool kOptics>
void SumTaps(const swprog::Env& env, const TapSumsArgs& a, TapSums& out) {
  constexpr uint32_t kBatch = 32;
  const Lane4 u = swprog::LoadLane4(a.origin.u), v = swprog::LoadLane4(a.origin.v);
  const Lane4 radius = swprog::LoadLane4(a.radius);
  Lane4 shiftX = {}, shiftY = {};
  if (kOptics) {
    for (int l = 0; l < swprog::kLanes; ++l) shiftX[l] = a.shift[l][0], shiftY[l] = a.shift[l][1];
  }
  const Lane4 limit = radius * radius * 1.0001f;
  const Lane4 zero = {}, one = zero + 1.0f;
  Lane4 sum[4] = {}, weight[4] = {};
  // coords[0] and texels[0] are the pixel's own place in the first batch; taps start at 1.
  QuadCoords coords[kBatch + 1];
  QuadFloat4 texels[kBatch + 1], masks[kMasked ? kBatch : 1];
  coords[0] = a.origin;
  for (uint32_t k = 1; k <= kBatch; ++k) std::memset(coords[k].w, 0, sizeof(coords[k].w));
  for (uint32_t first = 0; first < a.n || first == 0; first += kBatch) {
    const uint32_t count = std::min(kBatch, a.n - first);
    for (uint32_t k = 0; k < count; ++k) {
      const float* tap = a.shapes->vector[first + k];
      swprog::StoreLane4(coords[k + 1].u, u + tap[0] * radius);
      swprog::StoreLane4(coords[k + 1].v, v + tap[1] * radius);
    }
    if (first == 0) {
      env.resources.SampleLevelQuads(0, 0, coords, count + 1, 0.0f, texels);
      out.centre = texels[0];
    } else {
      env.resources.SampleLevelQuads(0, 0, coords + 1, count, 0.0f, texels + 1);
    }
    // The ramp is 1 at its start and 0 at its end; the mask keeps taps past its end. The batch's
    // mask weights first, so the kind is looked at once per batch.
    Lane4 maskWeight[kMasked ? kBatch : 1];
    if (kMasked && count > 0) {
      env.resources.SampleLevelQuads(1, 1, coords + 1, count, 0.0f, masks);
      const auto weigh = [&](auto amount) {
        for (uint32_t k = 0; k < count; ++k) {
          maskWeight[k] = one - Saturate4(a.ramp[0] * amount(swprog::LoadLane4(masks[k].w)) + a.ramp[1]);
        }
      };
      if (a.kind == kBackground || a.kind == kBackgroundMasked) {
        weigh([](Lane4 f) { return BlurAmount4(kBackground, f); });
      } else if (a.kind == kForeground || a.kind == kForegroundMasked) {
        weigh([](Lane4 f) { return BlurAmount4(kForeground, f); });
      } else {
        weigh([](Lane4 f) { return BlurAmount4(kComposite, f); });
      }
    }
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t i = first + k;
      const QuadFloat4& texel = texels[k + 1];
      Lane4 m = one;
      if (kMasked) m = maskWeight[k];
      if (kOptics) {
        const float* tap = a.shapes->vector[i];
        const Lane4 dx = tap[0] * radius + shiftX, dy = tap[1] * radius + shiftY;
        m = dx * dx + dy * dy > limit ? zero : m;
      }
      const float* shape = a.shapes->shape[i];
      const Lane4 w[4] = {shape[0] * m, shape[1] * m, shape[2] * m, a.shapes->total[i] * m / 3.0f};
      sum[0] += w[0] * swprog::LoadLane4(texel.x);
      sum[1] += w[1] * swprog::LoadLane4(texel.y);
      sum[2] += w[2] * swprog::LoadLane4(texel.z);
      sum[3] += w[3] * swprog::LoadLane4(texel.w);
      for (int ch = 0; ch < 4; ++ch) weight[ch] += w[ch];
    }
  }
  for (int ch = 0; ch < 4; ++ch) {
    swprog::StoreLane4(out.sum[ch], sum[ch]);
    swprog::StoreLane4(out.weight[ch], weight[ch]);
  }
}

void BokehBlurQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const uint32_t n = std::min(env.variant.taps, kMaxTaps);
  const uint32_t kind = env.variant.options / 8, form = env.variant.options % 8;
  const bool masked = kind == kBackgroundMasked || kind == kForegroundMasked || kind == kComposite;
  const float* offset0 = c.Get<Constant::afRGBA_Offset>(0);
  const float* offset1 = c.Get<Constant::afRGBA_Offset>(1);
  const float* modulate0 = c.Get<Constant::afRGBA_Modulate>(0);
  const float* ramp = c.Get<Constant::afRGBA_Modulate>(1);
  const float* colour = c.Get<Constant::afRGBA_Modulate>(2);
  const float growth = (form & kFormEclipse) != 0 ? offset1[3] : 0.0f;

  const auto* prepared = static_cast<const TapShapes*>(env.resources.Prepared(&PrepareTapShapes, env));
  TapShapes local;
  if (prepared == nullptr) {
    PrepareTapShapes(env, &local);
    prepared = &local;
  }

  QuadCoords origin{};
  for (int l = 0; l < swprog::kLanes; ++l) {
    origin.u[l] = in.varyings[0].x[l];
    origin.v[l] = in.varyings[0].y[l];
  }
  // Through the level batch (one quad of it): the same bits as a sample at level 0, without the
  // general call's choice of level and fetch.
  QuadFloat4 stored;
  env.resources.SampleLevelQuads(1, 1, &origin, 1, 0.0f, &stored);
  // Radius of every lane, in units of the texture's height: the pixel's blur factor times the
  // scale, grown by the eclipse, held between the pass's smallest radius and its limit. The factor
  // is the one the scene stored, read from texture 1 (the level's own source, which keeps it, or
  // the source itself) through the inverse of the object's storage map: the level sources the
  // filters read hold a layer's weight or blend amount in alpha instead, which would leave every
  // pixel at the smallest radius, and the stored form of an in-focus pixel is far from 0.
  const float* unstore = c.Get<Constant::fParam_DepthOfFieldFactorScaleOffset>();
  float radius[swprog::kLanes];
  for (int l = 0; l < swprog::kLanes; ++l) {
    const float f = stored.w[l] * unstore[2] + unstore[3];
    const float r = BlurAmount(kind, f) * offset0[0] + growth;
    radius[l] = std::min(std::max(r, modulate0[3]), modulate0[0]);
  }
  // The optical forms cut the pupil with a second disc shifted by the pixel's place on the screen.
  const bool optics = (form & kFormOptics) != 0;
  float shift[swprog::kLanes][2] = {};
  if (optics) {
    const float* c0 = c.Get<Constant::afParam_TexCoordScaler8>(0);
    const float* c3 = c.Get<Constant::afParam_TexCoordScaler8>(3);
    const float* c4 = c.Get<Constant::afParam_TexCoordScaler8>(4);
    for (int l = 0; l < swprog::kLanes; ++l) {
      const float k = 0.5f * c4[0] * c0[2];
      shift[l][0] = k * in.varyings[2].x[l] * 2.0f * c3[0];
      shift[l][1] = k * in.varyings[2].y[l];
    }
  }

  const TapSumsArgs args{n, kind, ramp, prepared, origin, radius, shift};
  TapSums sums;
  if (masked) {
    optics ? SumTaps<true, true>(env, args, sums) : SumTaps<true, false>(env, args, sums);
  } else {
    optics ? SumTaps<false, true>(env, args, sums) : SumTaps<false, false>(env, args, sums);
  }
  const QuadFloat4& centre = sums.centre;
  for (int l = 0; l < swprog::kLanes; ++l) {
    float result[4];
    // A pixel whose every tap is masked away keeps its own colour.
    const float own[4] = {centre.x[l], centre.y[l], centre.z[l], centre.w[l]};
    for (int ch = 0; ch < 4; ++ch) {
      result[ch] = sums.weight[ch][l] > kEmpty ? sums.sum[ch][l] / sums.weight[ch][l] : own[ch];
    }
    for (int ch = 0; ch < 3; ++ch) result[ch] *= colour[ch];
    result[3] = kind == kComposite ? own[3] : result[3];
    PutLane(out.colors[0], l, result);
  }
}

}  // namespace

std::span<const Kernel> BokehBlurKernelList() {
  static const Kernel kKernels[] = {{"texutil.ps.BokehBlur", nullptr, &BokehBlurQuad, nullptr}};
  return kKernels;
}

}  // namespace texutil
