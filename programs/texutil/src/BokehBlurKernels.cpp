// Kernels of the image-based bokeh blur. One kernel serves the whole family: the variant's taps say
// how many tap vectors to read, its option bits kind * 8 + form which blur it is. Every tap is a
// point of the source around the pixel, weighted by the bokeh image and, for the masked kinds, by
// the mask; the sum is normalised by the weights, so a tap pattern never changes the brightness.
// docs/dof-bokeh-blur-programs.md gives every constant's meaning.
#include <algorithm>
#include <cmath>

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

float Saturate(float v) { return std::clamp(v, 0.0f, 1.0f); }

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
  float total[kMaxTaps];  // shape[i][0] + shape[i][1] + shape[i][2]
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
  const auto& shape = prepared->shape;
  const auto& shapeTotal = prepared->total;

  QuadCoords origin{};
  for (int l = 0; l < swprog::kLanes; ++l) {
    origin.u[l] = in.varyings[0].x[l];
    origin.v[l] = in.varyings[0].y[l];
  }
  QuadFloat4 centre, stored;
  SampleLevel0(env, 0, origin, centre);
  SampleLevel0(env, 1, origin, stored);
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

  float sum[swprog::kLanes][4] = {};
  float weight[swprog::kLanes][4] = {};
  for (uint32_t i = 0; i < n; ++i) {
    const float* tap = c.Get<Constant::afUV_TexCoordOffsetP32>(i);
    QuadCoords coords{};
    for (int l = 0; l < swprog::kLanes; ++l) {
      coords.u[l] = origin.u[l] + tap[0] * radius[l];
      coords.v[l] = origin.v[l] + tap[1] * radius[l];
    }
    QuadFloat4 texel, mask;
    SampleLevel0(env, 0, coords, texel);
    if (masked) SampleLevel0(env, 1, coords, mask);
    for (int l = 0; l < swprog::kLanes; ++l) {
      float m = 1.0f;
      // The ramp is 1 at its start and 0 at its end; the mask keeps taps past its end.
      if (masked) m = 1.0f - Saturate(ramp[0] * BlurAmount(kind, mask.w[l]) + ramp[1]);
      if (optics) {
        const float dx = tap[0] * radius[l] + shift[l][0], dy = tap[1] * radius[l] + shift[l][1];
        if (dx * dx + dy * dy > radius[l] * radius[l] * 1.0001f) m = 0.0f;
      }
      float rgba[4];
      GetLane(texel, l, rgba);
      const float w[4] = {shape[i][0] * m, shape[i][1] * m, shape[i][2] * m, shapeTotal[i] * m / 3.0f};
      for (int ch = 0; ch < 4; ++ch) {
        sum[l][ch] += w[ch] * rgba[ch];
        weight[l][ch] += w[ch];
      }
    }
  }

  for (int l = 0; l < swprog::kLanes; ++l) {
    float c4[4];
    GetLane(centre, l, c4);
    float result[4];
    // A pixel whose every tap is masked away keeps its own colour.
    for (int ch = 0; ch < 4; ++ch) result[ch] = weight[l][ch] > kEmpty ? sum[l][ch] / weight[l][ch] : c4[ch];
    for (int ch = 0; ch < 3; ++ch) result[ch] *= colour[ch];
    result[3] = kind == kComposite ? c4[3] : result[3];
    PutLane(out.colors[0], l, result);
  }
}

}  // namespace

std::span<const Kernel> BokehBlurKernelList() {
  static const Kernel kKernels[] = {{"texutil.ps.BokehBlur", nullptr, &BokehBlurQuad, nullptr}};
  return kKernels;
}

}  // namespace texutil
