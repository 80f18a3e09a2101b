// The colour, lens, chromatic, tone-map and output-transfer kernels. Each works lane by lane on
// plain floats: these passes run once per frame at most, and the formulas read best so.
// docs/texutil-kernels-colour.md states every formula.

// The tone map's wide forms give the lane-at-a-time bits, so their products and sums round one at
// a time: clang would otherwise fuse them inside an expression wherever a target has fused
// multiply-adds, also in code defined above the wide forms and inlined into them.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif
#include "ColourKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ComposeKernels.h"
#include "DecodedTaps.h"
#include "KernelLists.h"
#include "LaneTexels.h"
#include "SwSimd.h"
#include "SwProgramContainer.h"
#include "Vignette.h"
#include "texutil/HdrEncoding.h"

namespace texutil {
namespace {

using swprog::Constant;
using swprog::QuadCoords;
using swprog::QuadFloat4;
using swprog::kLanes;

constexpr Constant kColourReads[] = {Constant::afRGBA_Constant,
                                     Constant::afRGBA_Modulate,
                                     Constant::afUVWQ_TexCoordScaleOffset,
                                     Constant::afUV_TexCoordOffsetV16,
                                     Constant::am44_TransformMatrix,
                                     Constant::fParam_BrightPassRemapFactor,
                                     Constant::fParam_HDRFormatFactor_LOGRGB,
                                     Constant::fParam_HDRFormatFactor_REINHARDRGB,
                                     Constant::fParam_HDRFormatFactor_RGBALUM,
                                     Constant::fParam_VignettePowerOfCosine,
                                     Constant::fParam_VignetteSimulate,
                                     Constant::fRGBA_Constant,
                                     Constant::m44_ColorTransformMatrix,
                                     Constant::vParam_LensDistortion};
constexpr swprog::ProgramDecl kColourDecl{"texutil.ps.colour", swprog::Stage::kPixel, {}, kColourReads, {}, 2, 4};
using Colour = swprog::ConstantView<kColourDecl>;

constexpr Constant kToneReads[] = {Constant::afRGBA_Modulate,
                                   Constant::afRGBA_Offset,
                                   Constant::fParam_DitherOffsetScale,
                                   Constant::fParam_GammaCorrection,
                                   Constant::fParam_TonemapMaxMappingLuminance,
                                   Constant::fParam_VignettePowerOfCosine,
                                   Constant::fParam_VignetteSimulate,
                                   Constant::m44_ColorTransformMatrix,
                                   Constant::m44_PreTonemapColorTransformMatrix,
                                   Constant::m44_PreTonemapGlareColorTransformMatrix};
constexpr swprog::ProgramDecl kToneDecl{"texutil.ps.tone", swprog::Stage::kPixel, {}, kToneReads, {}, 5, 1};
using Tone = swprog::ConstantView<kToneDecl>;

using Rgba = float[4];

// Samples `slot` at per-lane coordinates.
void Fetch(const swprog::Env& env, uint32_t slot, const float (&u)[kLanes], const float (&v)[kLanes], Rgba* out) {
  QuadCoords coords{};
  for (int l = 0; l < kLanes; ++l) {
    coords.u[l] = u[l];
    coords.v[l] = v[l];
  }
  QuadFloat4 texel;
  env.resources.Sample(slot, slot, coords, texel);
  for (int l = 0; l < kLanes; ++l) GetLane(texel, l, out[l]);
}
// `count` quads' texels in one batched call: out[i] is what Fetch gives for coords[i].
void FetchQuads(const swprog::Env& env, uint32_t slot, const QuadCoords* coords, uint32_t count, Rgba (*out)[kLanes]) {
  QuadFloat4 texels[8];
  for (uint32_t first = 0; first < count; first += 8) {
    const uint32_t n = std::min(count - first, 8u);
    env.resources.SampleQuads(slot, slot, coords + first, n, texels);
    for (uint32_t i = 0; i < n; ++i) {
      for (int l = 0; l < kLanes; ++l) GetLane(texels[i], l, out[first + i][l]);
    }
  }
}
void FetchVarying(const swprog::Env& env, uint32_t slot, const QuadFloat4& uv, Rgba* out) {
  Fetch(env, slot, uv.x, uv.y, out);
}

float Saturate(float v) { return std::clamp(v, 0.0f, 1.0f); }
float Luma(const float* rgb) { return rgb[0] * kLumWeights[0] + rgb[1] * kLumWeights[1] + rgb[2] * kLumWeights[2]; }

// (r, g, b, w) times a 4x4 matrix of row vectors: the colour matrices' row 3 holds offsets, taken
// with w = 1. The constant buffer holds matrices column by column, so column j is m[4j .. 4j + 3].
void TransformRgb(float* rgb, const float* m, float w) {
  float out[3];
  for (int j = 0; j < 3; ++j) out[j] = rgb[0] * m[4 * j] + rgb[1] * m[4 * j + 1] + rgb[2] * m[4 * j + 2] + w * m[4 * j + 3];
  for (int j = 0; j < 3; ++j) rgb[j] = out[j];
}

HdrFactors FactorsOf(const Colour& c) {
  HdrFactors k{};
  for (int i = 0; i < 4; ++i) {
    k.logRGB[i] = c.Get<Constant::fParam_HDRFormatFactor_LOGRGB>()[i];
    k.rgbaLum[i] = c.Get<Constant::fParam_HDRFormatFactor_RGBALUM>()[i];
    k.reinhardRGB[i] = c.Get<Constant::fParam_HDRFormatFactor_REINHARDRGB>()[i];
  }
  return k;
}

// ---- Tone curves (variant curve 0..15) ----

int32_t BaseCurve(uint32_t t) {
  switch (t) {
    case 3: return 2;
    case 5: return 4;
    case 7: return 6;
    case 9: return 8;
    case 11:
    case 13: return 10;
    case 12: return 1;
    case 15: return 14;
    default: return static_cast<int32_t>(t);
  }
}

// One channel (or the luminance) through the base curve with the curve parameters P. Inlined, so
// that the tone map's lane loop chooses the draw's curve once instead of calling per channel.
__attribute__((always_inline)) inline float Curve(int32_t base, float x, const float* P) {
  if (base == 0) return x;
  x = std::max(x, 0.0f);
  switch (base) {
    case 2:
    case 4: {
      const float s = x * P[1];
      return Saturate(s * (1.0f + s * P[2]) / (1.0f + s));
    }
    case 6:
    case 8: return Saturate(std::log1p(x * P[2]) * P[1]);
    case 10: return -std::expm1(-x * P[0]);
    default: return Saturate(x);  // 1 and 14: the exposure has already divided by the scale
  }
}

void ApplyCurve(int32_t base, float* rgb, const float* P) {
  if (base == 4 || base == 8) {
    const float l = Luma(rgb);
    const float k = l > 0.0f ? Curve(base, l, P) / l : 0.0f;
    for (int c = 0; c < 3; ++c) rgb[c] = std::max(rgb[c], 0.0f) * k;
    return;
  }
  for (int c = 0; c < 3; ++c) rgb[c] = Curve(base, rgb[c], P);
}

// The tone map's output is a display value: a finite value a setting pushes past what the float
// formats of a destination hold (a steep gamma from a small exposure bias on a bright colour
// matrix, a strong grain or tint on top) shows as the brightest value instead of an infinity. What
// is no number already (an infinity or NaN an earlier pass wrote) stays as it is.
float HeldToOutput(float v) {
  return std::fabs(v) > kLargestFloatTargetValue && std::isfinite(v) ? std::copysign(kLargestFloatTargetValue, v) : v;
}

constexpr uint32_t kPreMatrix = 1, kDither = 2, kVignette = 4, kVignetteSim = 8, kExposure = 16, kMatrix = 32,
                   kGamma = 64;

}  // namespace

void ConstantColorQuad(const swprog::Env& env, const swprog::PixelInput&, swprog::PixelOutput& out) {
  const Colour c(env.resources);
  for (int l = 0; l < kLanes; ++l) PutLane(out.colors[0], l, c.Get<Constant::fRGBA_Constant>());
}

void ConstantColorOQuad(const swprog::Env& env, const swprog::PixelInput&, swprog::PixelOutput& out) {
  const Colour c(env.resources);
  const uint32_t targets = std::min(env.variant.taps, 4u);
  for (uint32_t t = 0; t < targets; ++t) {
    for (int l = 0; l < kLanes; ++l) PutLane(out.colors[t], l, c.Get<Constant::afRGBA_Constant>(t));
  }
}

void BrightPassQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Colour c(env.resources);
  const uint32_t threshold = env.variant.options / 3, vignette = env.variant.options % 3;
  const HdrFactors factors = FactorsOf(c);
  const float a = c.Get<Constant::afRGBA_Modulate>(0)[0];
  const float b = c.Get<Constant::afRGBA_Modulate>(1)[0];
  const float r = c.Get<Constant::afRGBA_Modulate>(2)[0];
  const float* remap = c.Get<Constant::fParam_BrightPassRemapFactor>();
  // With a texel size the pass filters its source: an encoded one is decoded texel by texel before
  // the interpolation, so that a lamp between dark texels keeps its light.
  const HdrEncoding source = PairSource(env.variant.hdrPair);
  const float* texelSize = c.Get<Constant::afUVWQ_TexCoordScaleOffset>(0);
  const bool decodedTap = source != HdrEncoding::kNone && source != HdrEncoding::kRGB && texelSize[0] > 0.0f &&
                          texelSize[1] > 0.0f;
  Rgba texel[kLanes];
  if (decodedTap) {
    QuadCoords at{};
    for (int l = 0; l < kLanes; ++l) {
      at.u[l] = in.varyings[0].x[l];
      at.v[l] = in.varyings[0].y[l];
    }
    QuadFloat4 light;
    SampleDecodedBilinear(env.resources, 0, 0, at, texelSize, source, factors, light);
    for (int l = 0; l < kLanes; ++l) GetLane(light, l, texel[l]);
  } else {
    FetchVarying(env, 0, in.varyings[0], texel);
  }
  for (int l = 0; l < kLanes; ++l) {
    float* p = texel[l];
    if (!decodedTap) DecodeHdr(source, factors, p);
    // Excess over the threshold, gained by b, with the knee r softening large excesses.
    const auto knee = [&](float e) { return b * e / (1.0f + r * e); };
    if (threshold == 0) {
      for (int ch = 0; ch < 3; ++ch) p[ch] = knee(std::max(p[ch] - a, 0.0f));
    } else {
      const float lum = Luma(p);
      float e = std::max(lum - a, 0.0f);
      if (threshold == 2) e = e * (1.0f + e * remap[2]) / (1.0f + e);
      const float k = lum > 0.0f ? knee(e) / lum : 0.0f;
      for (int ch = 0; ch < 3; ++ch) p[ch] *= k;
    }
    if (vignette != 0) {
      const float u = in.varyings[1].x[l], v = in.varyings[1].y[l];
      const float f = vignette == 1 ? PlainVignette(u, v)
                                    : SimulatedVignette(u, v, c.Get<Constant::fParam_VignetteSimulate>(),
                                                        c.Get<Constant::fParam_VignettePowerOfCosine>()[0]);
      for (int ch = 0; ch < 3; ++ch) p[ch] *= f;
    }
    EncodeHdr(PairDestination(env.variant.hdrPair), factors, p);
    PutLane(out.colors[0], l, p);
  }
}

void LensDistortionQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Colour c(env.resources);
  const uint32_t form = env.variant.options;
  const bool lens = form != 7 && form != 8;
  const bool noise = form >= 3;
  const float* toPlane = c.Get<Constant::afUVWQ_TexCoordScaleOffset>(0);
  const float* fromPlane = c.Get<Constant::afUVWQ_TexCoordScaleOffset>(1);
  const float* angle = c.Get<Constant::afUVWQ_TexCoordScaleOffset>(2);
  const float* edge = c.Get<Constant::afUVWQ_TexCoordScaleOffset>(3);
  const float* lensValues = c.Get<Constant::vParam_LensDistortion>();
  float u[kLanes], v[kLanes], edgeWeight[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    u[l] = in.varyings[0].x[l];
    v[l] = in.varyings[0].y[l];
    edgeWeight[l] = 1.0f;
    if (!lens) continue;
    // The pixel's point on the image plane, moved from the equidistant to the rectilinear
    // projection by the amount: the picture takes on the equidistant lens's barrel.
    float X = u[l] * toPlane[0] + toPlane[2], Y = v[l] * toPlane[1] + toPlane[3];
    if (form == 2) {
      const float tx = std::fabs(X) * edge[0] + edge[2], ty = std::fabs(Y) * edge[1] + edge[3];
      edgeWeight[l] = 1.0f + (lensValues[1] - 1.0f) * Saturate(std::max(tx, ty));
    }
    const float r = std::sqrt(X * X + Y * Y);
    if (r > 0.0f) {
      const float a = std::min(r * angle[0], 1.5707947f);
      const float k = std::pow(std::tan(a) * angle[1] / r, lensValues[0]);
      X *= k;
      Y *= k;
    }
    u[l] = X * fromPlane[0] + fromPlane[2];
    v[l] = Y * fromPlane[1] + fromPlane[3];
  }
  Rgba texel[kLanes];
  Fetch(env, 0, u, v, texel);
  Rgba grain[kLanes] = {};
  if (noise) FetchVarying(env, 1, in.varyings[1], grain);
  const float* m0 = c.Get<Constant::afRGBA_Modulate>(0);
  const float* m1 = c.Get<Constant::afRGBA_Modulate>(1);
  for (int l = 0; l < kLanes; ++l) {
    float* p = texel[l];
    for (int ch = 0; ch < 3; ++ch) {
      p[ch] *= edgeWeight[l];
      if (!noise) continue;
      const float n = grain[l][ch] * m0[0] + m0[1];
      // Additive noise is sensor read noise; the other is shot noise, growing with the signal.
      p[ch] = m0[3] == 0.0f ? p[ch] + n * m0[2] : p[ch] * (1.0f + n * m0[2] * m1[0]);
    }
    PutLane(out.colors[0], l, p);
  }
}

// taps weighted colours of the source at uv x transform k; `mask` puts the identity tap first and
// blends by the mask, `noise` modulates the mask by the noise texture.
void TransformTaps(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out, bool mask,
                   bool noise) {
  const Colour c(env.resources);
  const uint32_t taps = std::min(env.variant.taps, mask ? 7u : 8u);
  const uint32_t first = mask ? 1 : 0;
  Rgba sum[kLanes] = {};
  for (uint32_t k = 0; k < taps; ++k) {
    const float* m = c.Get<Constant::am44_TransformMatrix>(first + k);  // column by column
    const float* w = c.Get<Constant::afRGBA_Modulate>(k);
    float u[kLanes], v[kLanes];
    for (int l = 0; l < kLanes; ++l) {
      const float x = in.varyings[0].x[l], y = in.varyings[0].y[l];
      u[l] = x * m[0] + y * m[1] + m[3];
      v[l] = x * m[4] + y * m[5] + m[7];
    }
    Rgba texel[kLanes];
    Fetch(env, 0, u, v, texel);
    for (int l = 0; l < kLanes; ++l) {
      for (int ch = 0; ch < 4; ++ch) sum[l][ch] += w[ch] * texel[l][ch];
    }
  }
  if (!mask) {
    for (int l = 0; l < kLanes; ++l) PutLane(out.colors[0], l, sum[l]);
    return;
  }
  const float* m = c.Get<Constant::am44_TransformMatrix>(0);
  float u[kLanes], v[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    const float x = in.varyings[0].x[l], y = in.varyings[0].y[l];
    u[l] = x * m[0] + y * m[1] + m[3];
    v[l] = x * m[4] + y * m[5] + m[7];
  }
  Rgba plain[kLanes];
  Fetch(env, 0, u, v, plain);
  const float* place = c.Get<Constant::afUVWQ_TexCoordScaleOffset>(0);
  const float* slope = c.Get<Constant::afUVWQ_TexCoordScaleOffset>(1);
  const float* noiseScale = c.Get<Constant::afUVWQ_TexCoordScaleOffset>(2);
  const float* noiseRange = c.Get<Constant::afUVWQ_TexCoordScaleOffset>(3);
  Rgba grain[kLanes] = {};
  if (noise) {
    float nu[kLanes], nv[kLanes];
    for (int l = 0; l < kLanes; ++l) {
      nu[l] = in.varyings[0].x[l] * noiseScale[0];
      nv[l] = in.varyings[0].y[l] * noiseScale[1];
    }
    Fetch(env, 1, nu, nv, grain);
  }
  for (int l = 0; l < kLanes; ++l) {
    const float mx = in.varyings[0].x[l] * place[0] + place[2];
    const float my = in.varyings[0].y[l] * place[1] + place[3];
    const float d = std::sqrt(mx * mx + my * my);
    // The mask's ellipse (d < 1) carries the aberration, fading out over the edge width inside
    // its rim; an infinite slope (no edge width) is a hard edge, never inf - inf.
    float t = std::isinf(slope[1]) ? (d < 1.0f ? 1.0f : 0.0f) : Saturate(slope[0] * d + slope[1]);
    if (noise) t = Saturate(t * 2.0f * (grain[l][0] * noiseRange[0] + noiseRange[1]));
    float o[4];
    for (int ch = 0; ch < 4; ++ch) o[ch] = plain[l][ch] + (sum[l][ch] - plain[l][ch]) * t;
    PutLane(out.colors[0], l, o);
  }
}

void TransformMadQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  TransformTaps(env, in, out, false, false);
}

void ChromaticAberrationQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  TransformTaps(env, in, out, env.variant.options >= 1, env.variant.options == 2);
}

void FeedbackQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Colour c(env.resources);
  const bool matrix = (env.variant.options & 1u) != 0;
  const bool history = env.variant.options >= 2;
  Rgba current[kLanes], previous[kLanes] = {};
  FetchVarying(env, 0, in.varyings[0], current);
  if (history) FetchVarying(env, 1, in.varyings[1], previous);
  const float* a = c.Get<Constant::afRGBA_Modulate>(0);
  const float* b = c.Get<Constant::afRGBA_Modulate>(1);
  for (int l = 0; l < kLanes; ++l) {
    float* p = current[l];
    if (matrix) TransformRgb(p, c.Get<Constant::m44_ColorTransformMatrix>(), 1.0f);
    for (int ch = 0; ch < 4; ++ch) p[ch] = a[ch] * p[ch] + (history ? b[ch] * previous[l][ch] : 0.0f);
    PutLane(out.colors[0], l, p);
  }
}

// The four lanes at once: every lane goes through the operations (and the order) of the
// lane-at-a-time form, std::min, std::max and std::clamp spelt as their compares, so the bits are
// the same; a flat lane's edge work is done and then dropped. `quads` quads (1 to kMaxSpanQuads)
// at a time: the neighbourhood taps of them all in one batched call, then the taps along their
// edges in another.
void Fxaa2Quads(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  using swprog::Lane4;
  using swprog::LoadLane4;
  using swprog::StoreLane4;
  constexpr uint32_t kMax = swprog::kMaxSpanQuads;
  const Colour c(env.resources);
  const bool falloff = (env.variant.options & 1u) != 0;
  const bool tonemap = env.variant.options >= 2;
  const float* m0 = c.Get<Constant::afRGBA_Modulate>(0);
  const float* pair = c.Get<Constant::afRGBA_Modulate>(1);
  const Lane4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
  const Lane4 one = {1.0f, 1.0f, 1.0f, 1.0f};
  const auto lumaOf = [&](Lane4 r, Lane4 g, Lane4 b) {
    return r * kLumWeights[0] + g * kLumWeights[1] + b * kLumWeights[2];
  };
  // Float sources are compared and averaged as c / (1 + luma): a lone very bright texel then
  // weighs like a white one instead of dragging its neighbours up.
  const auto weight = [&](Lane4 luma) { return tonemap ? 1.0f / (1.0f + (luma < zero ? zero : luma)) : one; };
  const auto luma = [&](const QuadFloat4& t) {
    const Lane4 l = lumaOf(LoadLane4(t.x), LoadLane4(t.y), LoadLane4(t.z));
    return l * weight(l);
  };
  const auto clamp = [](Lane4 v, Lane4 lo, Lane4 hi) {
    const Lane4 low = v < lo ? lo : v;
    return hi < low ? hi : low;
  };
  // The centre and corner taps of every quad in one batched call.
  float offsets[5][2];
  for (uint32_t k = 0; k < 5; ++k) {
    const float* o = c.Get<Constant::afUV_TexCoordOffsetV16>(k);
    offsets[k][0] = o[0];
    offsets[k][1] = o[1];
  }
  QuadCoords coords[5 * kMax];
  Lane4 x[kMax], y[kMax];
  for (uint32_t q = 0; q < quads; ++q) {
    x[q] = LoadLane4(in[q].varyings[0].x);
    y[q] = LoadLane4(in[q].varyings[0].y);
    for (uint32_t k = 0; k < 5; ++k) {
      QuadCoords& at = coords[5 * q + k];
      StoreLane4(at.u, x[q] + offsets[k][0]);
      StoreLane4(at.v, y[q] + offsets[k][1]);
      std::memset(at.w, 0, sizeof(at.w));
    }
  }
  QuadFloat4 taps[5 * kMax];
  env.resources.SampleQuads(0, 0, coords, 5 * quads, taps);
  using Mask = decltype(zero == one);
  Lane4 lowest[kMax], highest[kMax];
  Mask flat[kMax];
  const float steps[4] = {1.0f / 3.0f - 0.5f, 2.0f / 3.0f - 0.5f, -0.5f, 0.5f};
  QuadCoords alongCoords[4 * kMax];
  for (uint32_t q = 0; q < quads; ++q) {
    const QuadFloat4* t = taps + 5 * q;
    const Lane4 lc = luma(t[0]), nw = luma(t[1]), ne = luma(t[2]), sw = luma(t[3]), se = luma(t[4]);
    lowest[q] = lc;
    highest[q] = lc;
    for (const Lane4 v : {nw, ne, sw, se}) {
      lowest[q] = v < lowest[q] ? v : lowest[q];
      highest[q] = highest[q] < v ? v : highest[q];
    }
    // The edge runs across the steepest change between the corner pairs.
    Lane4 dx = -((nw + ne) - (sw + se)), dy = (nw + sw) - (ne + se);
    flat[q] = (dx == zero) & (dy == zero);
    const Lane4 spread = (nw + ne + sw + se) * 0.25f * 0.125f;
    const Lane4 least = {1.0f / 128.0f, 1.0f / 128.0f, 1.0f / 128.0f, 1.0f / 128.0f};
    const Lane4 reduce = spread < least ? least : spread;
    const auto magnitude = [](Lane4 v) {
      using Bits = int32_t __attribute__((vector_size(16), aligned(4)));
      Bits bits;
      __builtin_memcpy(&bits, &v, sizeof(bits));
      bits &= 0x7FFFFFFF;
      Lane4 m;
      __builtin_memcpy(&m, &bits, sizeof(m));
      return m;
    };
    const Lane4 ax = magnitude(dx), ay = magnitude(dy);
    const Lane4 k = 1.0f / ((ay < ax ? ay : ax) + reduce);
    const Lane4 reach = {m0[2], m0[2], m0[2], m0[2]};
    dx = clamp(dx * k, -reach, reach) * m0[0];
    dy = clamp(dy * k, -reach, reach) * m0[1];
    for (int s = 0; s < 4; ++s) {
      QuadCoords& at = alongCoords[4 * q + s];
      StoreLane4(at.u, x[q] + dx * steps[s]);
      StoreLane4(at.v, y[q] + dy * steps[s]);
      std::memset(at.w, 0, sizeof(at.w));
    }
  }
  // The four taps along every quad's edge in the second call.
  QuadFloat4 along[4 * kMax];
  env.resources.SampleQuads(0, 0, alongCoords, 4 * quads, along);
  for (uint32_t q = 0; q < quads; ++q) {
    Lane4 inner[4] = {zero, zero, zero, zero}, outer[4] = {zero, zero, zero, zero};
    Lane4 wInner = zero, wAll = zero;
    for (int s = 0; s < 4; ++s) {
      const QuadFloat4& a = along[4 * q + s];
      const Lane4 channel[4] = {LoadLane4(a.x), LoadLane4(a.y), LoadLane4(a.z), LoadLane4(a.w)};
      const Lane4 w = weight(lumaOf(channel[0], channel[1], channel[2]));
      for (int ch = 0; ch < 4; ++ch) {
        if (s < 2) inner[ch] += w * channel[ch];
        outer[ch] += w * channel[ch];
      }
      if (s < 2) wInner += w;
      wAll += w;
    }
    for (int ch = 0; ch < 4; ++ch) {
      inner[ch] /= wInner;
      outer[ch] /= wAll;
    }
    // The wide average only where it stays inside the neighbourhood's range.
    const Lane4 lo = lumaOf(outer[0], outer[1], outer[2]) * weight(lumaOf(outer[0], outer[1], outer[2]));
    const auto narrow = (lo < lowest[q]) | (lo > highest[q]);
    const Lane4 share = falloff ? clamp((highest[q] - lowest[q] - pair[0]) * pair[1], zero, one) : one;
    const QuadFloat4& centre = taps[5 * q];
    float(*const outs[3])[kLanes] = {&out[q].colors[0].x, &out[q].colors[0].y, &out[q].colors[0].z};
    const float(*const centres[3])[kLanes] = {&centre.x, &centre.y, &centre.z};
    for (int ch = 0; ch < 3; ++ch) {
      const Lane4 middle = LoadLane4(*centres[ch]);
      const Lane4 blend = narrow ? inner[ch] : outer[ch];
      StoreLane4(*outs[ch], flat[q] ? middle : middle + (blend - middle) * share);
    }
    std::memcpy(out[q].colors[0].w, centre.w, sizeof(centre.w));
  }
}

void Fxaa2Quad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  Fxaa2Quads(env, &in, &out, 1);
}

// The span form: every quad's taps in the two calls of Fxaa2Quads.
void Fxaa2Span(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  for (uint32_t q = 0; q < quads; q += swprog::kMaxSpanQuads) {
    Fxaa2Quads(env, in + q, out + q, std::min<uint32_t>(quads - q, swprog::kMaxSpanQuads));
  }
}

// The tone map's images for a quad: the scene, the glare, the grain and the dither.
struct ToneTexels {
  Rgba scene[kLanes], glare[kLanes], grain[kLanes] = {}, dither[kLanes] = {};
};

bool ToneGrainOn(const Tone& c) {
  return c.Get<Constant::afRGBA_Offset>(0)[2] != 0.0f || c.Get<Constant::afRGBA_Offset>(2)[2] != 0.0f;
}

void TonemapLanes(const swprog::Env& env, const Tone& c, const swprog::PixelInput& in, const ToneTexels& t,
                  swprog::PixelOutput& out);

void TonemapHDRQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Tone c(env.resources);
  const uint32_t word = env.variant.options;
  ToneTexels t;
  FetchVarying(env, 0, in.varyings[0], t.scene);
  FetchVarying(env, 1, in.varyings[1], t.glare);
  if (ToneGrainOn(c)) FetchVarying(env, 2, in.varyings[3], t.grain);
  if ((word & kDither) != 0) FetchVarying(env, 3, in.varyings[4], t.dither);
  TonemapLanes(env, c, in, t, out);
}

// The tone map's usual forms (no pre-tone-map matrices, gamma or vignette; curves 0, 1, 2 and 14)
// run several quads side by side: every lane through TonemapLanes's operations in its order,
// std::max and std::clamp spelt as their compares, so the bits are the same. Up to kMaxSpanQuads
// quads' images come in as the device's quads (x, y, z, w rows of four lanes).
namespace {

struct ToneQuads {
  QuadFloat4 scene[swprog::kMaxSpanQuads], glare[swprog::kMaxSpanQuads], grain[swprog::kMaxSpanQuads],
      dither[swprog::kMaxSpanQuads];
};

bool ToneWideForm(uint32_t word, int32_t base) {
  return (word & (kPreMatrix | kGamma | kVignette | kVignetteSim)) == 0 &&
         (base == 0 || base == 1 || base == 2 || base == 14);
}

// The rows `row` (x, y, z or w) of kQuads quads joined into one vector V, quad after quad.
// Four lanes from `at` each, of kQuads quads, joined in a register quad after quad: written through
// memory, the 16-byte parts would wait for the one wide load that reads them back.
template <class V, int kQuads>
__attribute__((always_inline)) inline void JoinQuadLanes(V& v, const float* const* at) {
  const auto part = [](const float* p) {
    swprog::Lane4 l;
    __builtin_memcpy(&l, p, sizeof(l));
    return l;
  };
  if constexpr (kQuads == 1) {
    __builtin_memcpy(&v, at[0], sizeof(v));
  } else if constexpr (kQuads == 2) {
    v = __builtin_shufflevector(part(at[0]), part(at[1]), 0, 1, 2, 3, 4, 5, 6, 7);
  } else {
    static_assert(kQuads == 4);
    using Half = float __attribute__((vector_size(32), aligned(4)));
    const Half low = __builtin_shufflevector(part(at[0]), part(at[1]), 0, 1, 2, 3, 4, 5, 6, 7);
    const Half high = __builtin_shufflevector(part(at[2]), part(at[3]), 0, 1, 2, 3, 4, 5, 6, 7);
    v = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  }
}

template <class V, int kQuads>
__attribute__((always_inline)) inline void ToneRows(V& v, const QuadFloat4* quads, int row) {
  const float* at[kQuads];
  for (int q = 0; q < kQuads; ++q) at[q] = row == 0 ? quads[q].x : row == 1 ? quads[q].y : row == 2 ? quads[q].z : quads[q].w;
  JoinQuadLanes<V, kQuads>(v, at);
}

template <class V, int kQuads>
__attribute__((always_inline)) inline void ToneWide(const Tone& c, uint32_t word, int32_t base, bool grainOn,
                                                    const ToneQuads& t, uint32_t first, swprog::PixelOutput* out) {
  using Bits = decltype(V{} == V{});
  const float* m0 = c.Get<Constant::afRGBA_Modulate>(0);
  const float* m1 = c.Get<Constant::afRGBA_Modulate>(1);
  const float* P = c.Get<Constant::fParam_TonemapMaxMappingLuminance>();
  const V zero = {};
  const V one = zero + 1.0f;
  const float e = (word & kExposure) != 0 ? m0[0] : 1.0f;
  V p[3];
  for (int ch = 0; ch < 3; ++ch) {
    V scene, glare;
    ToneRows<V, kQuads>(scene, t.scene + first, ch);
    ToneRows<V, kQuads>(glare, t.glare + first, ch);
    p[ch] = scene * e + glare * m0[1];
  }
  if (base != 0) {
    for (int ch = 0; ch < 3; ++ch) {
      V x = p[ch] < zero ? zero : p[ch];
      if (base == 2) {
        const V s = x * P[1];
        x = s * (1.0f + s * P[2]) / (1.0f + s);
      }
      p[ch] = x < zero ? zero : (one < x ? one : x);
    }
  }
  if ((word & kMatrix) != 0) {
    const float* m = c.Get<Constant::m44_ColorTransformMatrix>();
    V o[3];
    for (int j = 0; j < 3; ++j) o[j] = p[0] * m[4 * j] + p[1] * m[4 * j + 1] + p[2] * m[4 * j + 2] + 1.0f * m[4 * j + 3];
    for (int j = 0; j < 3; ++j) p[j] = o[j];
  }
  if (grainOn) {
    const float* noise = c.Get<Constant::afRGBA_Offset>(0);
    const float* grainAmount = c.Get<Constant::afRGBA_Offset>(2);
    V grain;
    ToneRows<V, kQuads>(grain, t.grain + first, 3);
    const V grainValue = grain * grainAmount[0] + grainAmount[1];
    for (int ch = 0; ch < 3; ++ch) {
      ToneRows<V, kQuads>(grain, t.grain + first, ch);
      const V n = grain * noise[0] + noise[1];
      p[ch] = p[ch] * (1.0f + grainValue * grainAmount[2]) + n * noise[2];
    }
  }
  for (int ch = 0; ch < 3; ++ch) p[ch] += m1[ch];
  if ((word & kDither) != 0) {
    const float* d = c.Get<Constant::fParam_DitherOffsetScale>();
    for (int ch = 0; ch < 3; ++ch) {
      V dither;
      ToneRows<V, kQuads>(dither, t.dither + first, ch);
      p[ch] += dither * d[0] + 0.5f * d[2];
    }
  }
  // HeldToOutput on the bits: a magnitude past the largest value's bits and below infinity's (a
  // NaN's lies above) takes the largest value with the lane's sign. Worked out with integer sums
  // and shifts, not compares: GCC spelt selects on the widest vectors a lane at a time here.
  Bits largest;
  {
    const V l = zero + kLargestFloatTargetValue;
    __builtin_memcpy(&largest, &l, sizeof(l));
  }
  const V alpha = zero + m1[3];
  for (int ch = 0; ch < 4; ++ch) {
    V v = alpha;
    if (ch < 3) {
      Bits bits;
      __builtin_memcpy(&bits, &p[ch], sizeof(bits));
      const Bits magnitude = bits & 0x7FFFFFFF;
      const Bits past = ((largest - magnitude) >> 31) & ((magnitude - 0x7F800000) >> 31);
      bits = (bits & ~past) | (((bits & static_cast<int32_t>(0x80000000u)) | largest) & past);
      __builtin_memcpy(&v, &bits, sizeof(v));
    }
    for (int q = 0; q < kQuads; ++q) {
      QuadFloat4& o = out[first + q].colors[0];
      float* to = ch == 0 ? o.x : ch == 1 ? o.y : ch == 2 ? o.z : o.w;
      __builtin_memcpy(to, reinterpret_cast<const char*>(&v) + 16 * q, 16);
    }
  }
}

// The wider forms, taken where the device's width (SwSimd.h) allows. GCC would fuse their products
// and sums where the target has fused multiply-adds (AVX-512 brings them), which rounds once and
// changes bits: contraction is off for them (clang contracts only within an expression and is told
// not to for the whole file).
#if defined(__clang__)
#define TU_TONE_EXACT_FP
#else
#define TU_TONE_EXACT_FP optimize("fp-contract=off")
#endif
using ToneLane8 = float __attribute__((vector_size(32), aligned(4)));
using ToneLane16 = float __attribute__((vector_size(64), aligned(4)));
__attribute__((TU_TONE_EXACT_FP)) void ToneWide1(const Tone& c, uint32_t word, int32_t base, bool grainOn,
                                                 const ToneQuads& t, uint32_t first, swprog::PixelOutput* out) {
  ToneWide<swprog::Lane4, 1>(c, word, base, grainOn, t, first, out);
}
__attribute__((target("avx2,f16c"), TU_TONE_EXACT_FP)) void ToneWide2(const Tone& c, uint32_t word, int32_t base,
                                                                      bool grainOn, const ToneQuads& t,
                                                                      uint32_t first, swprog::PixelOutput* out) {
  ToneWide<ToneLane8, 2>(c, word, base, grainOn, t, first, out);
}
__attribute__((target("avx512f,avx512vl,avx512bw,avx512dq,avx2,f16c"), TU_TONE_EXACT_FP)) void ToneWide4(
    const Tone& c, uint32_t word, int32_t base, bool grainOn, const ToneQuads& t, uint32_t first,
    swprog::PixelOutput* out) {
  ToneWide<ToneLane16, 4>(c, word, base, grainOn, t, first, out);
}
#undef TU_TONE_EXACT_FP

}  // namespace

// The span form: each image's texels for every quad of the span in one batched call.
void TonemapHDRSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  if (quads > swprog::kMaxSpanQuads) {
    for (uint32_t q = 0; q < quads; ++q) TonemapHDRQuad(env, in[q], out[q]);
    return;
  }
  const Tone c(env.resources);
  const uint32_t word = env.variant.options;
  const int32_t base = BaseCurve(env.variant.hdrPair);
  if (ToneWideForm(word, base)) {
    ToneQuads t;
    const auto fetch = [&](uint32_t slot, uint32_t varying, QuadFloat4* images) {
      QuadCoords coords[swprog::kMaxSpanQuads];
      for (uint32_t q = 0; q < quads; ++q) {
        std::memcpy(coords[q].u, in[q].varyings[varying].x, sizeof(coords[q].u));
        std::memcpy(coords[q].v, in[q].varyings[varying].y, sizeof(coords[q].v));
        std::memset(coords[q].w, 0, sizeof(coords[q].w));
      }
      env.resources.SampleQuads(slot, slot, coords, quads, images);
    };
    const bool grainOn = ToneGrainOn(c);
    fetch(0, 0, t.scene);
    fetch(1, 1, t.glare);
    if (grainOn) fetch(2, 3, t.grain);
    if ((word & kDither) != 0) fetch(3, 4, t.dither);
    uint32_t q = 0;
    if (swsimd::Has(swsimd::Width::kAvx512)) {
      for (; q + 4 <= quads; q += 4) ToneWide4(c, word, base, grainOn, t, q, out);
    } else if (swsimd::Has(swsimd::Width::kAvx2)) {
      for (; q + 2 <= quads; q += 2) ToneWide2(c, word, base, grainOn, t, q, out);
    }
    for (; q < quads; ++q) ToneWide1(c, word, base, grainOn, t, q, out);
    return;
  }
  ToneTexels t[swprog::kMaxSpanQuads];
  const auto fetch = [&](uint32_t slot, uint32_t varying, Rgba(ToneTexels::*images)[kLanes]) {
    // Only the span's quads are written (w zero, as 2D reads leave it): clearing the whole array
    // cost more than the copies.
    QuadCoords coords[swprog::kMaxSpanQuads];
    for (uint32_t q = 0; q < quads; ++q) {
      std::memcpy(coords[q].u, in[q].varyings[varying].x, sizeof(coords[q].u));
      std::memcpy(coords[q].v, in[q].varyings[varying].y, sizeof(coords[q].v));
      std::memset(coords[q].w, 0, sizeof(coords[q].w));
    }
    Rgba texels[swprog::kMaxSpanQuads][kLanes];
    FetchQuads(env, slot, coords, quads, texels);
    for (uint32_t q = 0; q < quads; ++q) std::memcpy(t[q].*images, texels[q], sizeof(texels[q]));
  };
  fetch(0, 0, &ToneTexels::scene);
  fetch(1, 1, &ToneTexels::glare);
  if (ToneGrainOn(c)) fetch(2, 3, &ToneTexels::grain);
  if ((word & kDither) != 0) fetch(3, 4, &ToneTexels::dither);
  for (uint32_t q = 0; q < quads; ++q) TonemapLanes(env, c, in[q], t[q], out[q]);
}

void TonemapLanes(const swprog::Env& env, const Tone& c, const swprog::PixelInput& in, const ToneTexels& t,
                  swprog::PixelOutput& out) {
  const uint32_t word = env.variant.options;
  const int32_t base = BaseCurve(env.variant.hdrPair);
  const float* m0 = c.Get<Constant::afRGBA_Modulate>(0);
  const float* m1 = c.Get<Constant::afRGBA_Modulate>(1);
  const float* curve = c.Get<Constant::fParam_TonemapMaxMappingLuminance>();
  const float* noise = c.Get<Constant::afRGBA_Offset>(0);
  const float* grainAmount = c.Get<Constant::afRGBA_Offset>(2);
  const bool grainOn = noise[2] != 0.0f || grainAmount[2] != 0.0f;
  const auto& scene = t.scene;
  const auto& glare = t.glare;
  const auto& grain = t.grain;
  const auto& dither = t.dither;
  for (int l = 0; l < kLanes; ++l) {
    float p[4];
    if ((word & kPreMatrix) != 0) {
      float g[3] = {glare[l][0], glare[l][1], glare[l][2]};
      for (int ch = 0; ch < 3; ++ch) p[ch] = scene[l][ch];
      TransformRgb(p, c.Get<Constant::m44_PreTonemapColorTransformMatrix>(), 1.0f);
      TransformRgb(g, c.Get<Constant::m44_PreTonemapGlareColorTransformMatrix>(), 0.0f);
      for (int ch = 0; ch < 3; ++ch) p[ch] += g[ch];
    } else {
      const float e = (word & kExposure) != 0 ? m0[0] : 1.0f;
      for (int ch = 0; ch < 3; ++ch) p[ch] = scene[l][ch] * e + glare[l][ch] * m0[1];
    }
    ApplyCurve(base, p, curve);
    if ((word & kMatrix) != 0) TransformRgb(p, c.Get<Constant::m44_ColorTransformMatrix>(), 1.0f);
    if ((word & kGamma) != 0) {
      const float g = c.Get<Constant::fParam_GammaCorrection>()[0];
      for (int ch = 0; ch < 3; ++ch) {
        // g is 1 / the exposure bias, so up to 1e4: a bright value's power past every float is held
        // here, before the steps after it could turn an infinity into NaN.
        const float v = std::max(p[ch], 0.0f);
        const float r = std::pow(v, g);
        p[ch] = std::isinf(r) && std::isfinite(v) ? kLargestFloatTargetValue : r;
      }
    }
    if ((word & (kVignette | kVignetteSim)) != 0) {
      const float u = in.varyings[2].x[l], v = in.varyings[2].y[l];
      const float f = (word & kVignetteSim) != 0
                          ? SimulatedVignette(u, v, c.Get<Constant::fParam_VignetteSimulate>(),
                                              c.Get<Constant::fParam_VignettePowerOfCosine>()[0])
                          : PlainVignette(u, v);
      for (int ch = 0; ch < 3; ++ch) p[ch] *= f;
    }
    if (grainOn) {
      // Colour noise adds; film grain (the alpha channel of the grain image) scales the value.
      const float grainValue = grain[l][3] * grainAmount[0] + grainAmount[1];
      for (int ch = 0; ch < 3; ++ch) {
        const float n = grain[l][ch] * noise[0] + noise[1];
        p[ch] = p[ch] * (1.0f + grainValue * grainAmount[2]) + n * noise[2];
      }
    }
    for (int ch = 0; ch < 3; ++ch) p[ch] += m1[ch];
    if ((word & kDither) != 0) {
      const float* d = c.Get<Constant::fParam_DitherOffsetScale>();
      for (int ch = 0; ch < 3; ++ch) p[ch] += dither[l][ch] * d[0] + 0.5f * d[2];
    }
    for (int ch = 0; ch < 3; ++ch) p[ch] = HeldToOutput(p[ch]);
    p[3] = m1[3];
    PutLane(out.colors[0], l, p);
  }
}

void OptoElectronicTransferQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Tone c(env.resources);
  const uint32_t kind = env.variant.options;
  const float* m0 = c.Get<Constant::afRGBA_Modulate>(0);
  const float peak = c.Get<Constant::afRGBA_Modulate>(1)[0];
  const float* gamma = c.Get<Constant::fParam_GammaCorrection>();
  const float* d = c.Get<Constant::fParam_DitherOffsetScale>();
  Rgba texel[kLanes], dither[kLanes];
  FetchVarying(env, 0, in.varyings[0], texel);
  FetchVarying(env, 1, in.varyings[1], dither);
  for (int l = 0; l < kLanes; ++l) {
    float* p = texel[l];
    TransformRgb(p, c.Get<Constant::m44_PreTonemapColorTransformMatrix>(), 1.0f);
    for (int ch = 0; ch < 3; ++ch) {
      // Scene units times the white scale, held to the peak, then the system gamma.
      const float a = std::pow(std::clamp(p[ch] * m0[0], 0.0f, m0[2]), gamma[0]);
      float e;
      if (kind == 0) {
        const float y = std::pow(std::max(a * 0.01f, 1.17549435e-38f), 0.159301758f);
        e = std::pow((0.8359375f + 18.8515625f * y) / (1.0f + 18.6875f * y), 78.84375f);
      } else if (kind == 1) {
        e = a <= 0.0f ? 0.0f : (a < 1.0f ? std::sqrt(a) / 2.0f : 0.17883277f * std::log(a - 0.28466892f) + 0.55991073f);
      } else {
        e = std::pow(std::clamp(a, 1.17549435e-38f, 1.0f), 0.454545468f);
      }
      e = Saturate(e) / peak + (dither[l][ch] - 0.5f) * d[1];
      p[ch] = std::pow(std::max(e, 0.0f), gamma[1]);
    }
    p[3] = 1.0f;
    PutLane(out.colors[0], l, p);
  }
}

std::span<const Kernel> ColourKernelList() {
  static const Kernel kKernels[] = {
      {"texutil.ps.ConstantColor", nullptr, &ConstantColorQuad, nullptr},
      {"texutil.ps.ConstantColorO", nullptr, &ConstantColorOQuad, nullptr},
      {"texutil.ps.BrightPassT1_Sn", nullptr, &BrightPassQuad, nullptr},
      {"texutil.ps.LensDistortion", nullptr, &LensDistortionQuad, nullptr},
      {"texutil.ps.TransformMadT1_Sn", nullptr, &TransformMadQuad, nullptr},
      {"texutil.ps.ChromaticAberration", nullptr, &ChromaticAberrationQuad, nullptr},
      {"texutil.ps.Feedback", nullptr, &FeedbackQuad, nullptr},
      {"texutil.ps.Fxaa2", nullptr, &Fxaa2Quad, &Fxaa2Span},
      {"texutil.ps.TonemapHDR", nullptr, &TonemapHDRQuad, &TonemapHDRSpan},
      {"texutil.ps.OptoElectronicTransfer", nullptr, &OptoElectronicTransferQuad, nullptr},
  };
  return kKernels;
}

}  // namespace texutil
