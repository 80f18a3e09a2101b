// The screen-pass kernels: temporal anti-aliasing, the separable 3 x 3 median, pixel validation,
// the scene rectangle, the gradient mask, the dilation of scattered colour and ambient occlusion. docs/texutil-kernels-screen.md gives every formula.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "KernelLists.h"
#include "LaneTexels.h"

#include "SwProgramContainer.h"
#include "texutil/DepthPacking.h"

namespace texutil {
namespace {

using swprog::Constant;
using swprog::QuadCoords;
using swprog::QuadFloat4;

constexpr Constant kScreenReads[] = {Constant::afParam_TexCoordScaler8,
                                     Constant::afRGBA_Modulate,
                                     Constant::afRGBA_Offset,
                                     Constant::afUV_TexCoordOffsetP32,
                                     Constant::afUV_TexCoordOffsetV16,
                                     Constant::am44_TransformMatrix,
                                     Constant::fParam_BrightPassRemapFactor,
                                     Constant::fParam_DepthCastScaleOffset,
                                     Constant::fParam_DepthOfFieldFactorScaleOffset,
                                     Constant::fParam_PerspectiveFactor};
constexpr swprog::ProgramDecl kScreenDecl{"texutil.ps.screen", swprog::Stage::kPixel, {}, kScreenReads, {}, 3, 1};
using Constants = swprog::ConstantView<kScreenDecl>;

struct Quad {
  const swprog::Env& env;
  const swprog::PixelInput& in;
  QuadFloat4 Sample(uint32_t slot, uint32_t set, float du = 0.0f, float dv = 0.0f) const {
    QuadCoords coords{};
    for (int l = 0; l < swprog::kLanes; ++l) {
      coords.u[l] = in.varyings[set].x[l] + du;
      coords.v[l] = in.varyings[set].y[l] + dv;
    }
    return SampleAt(slot, coords);
  }
  QuadFloat4 SampleAt(uint32_t slot, const QuadCoords& coords) const {
    QuadFloat4 texel;
    env.resources.Sample(slot, slot, coords, texel);
    return texel;
  }
};

float Saturate(float v) { return std::clamp(v, 0.0f, 1.0f); }
float Luma(const float* rgb) { return 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2]; }

// ---- Temporal anti-aliasing ----
// options: tonemap * 7 + form; form 0 static, 1 dynamic with depth in the current image's alpha,
// 2..6 dynamic with depth from the depth image's R, G, B, A or packed RGBA8.

// The Tonemap forms blend in a space where bright samples weigh less, so that a single hot texel
// cannot smear across the history.
void ToWeighted(float t, float* rgb) {
  const float s = 1.0f / (1.0f + t * std::max(Luma(rgb), 0.0f));
  for (int i = 0; i < 3; ++i) rgb[i] *= s;
}
void FromWeighted(float t, float* rgb) {
  const float s = 1.0f / std::max(1.0f - t * Luma(rgb), 1e-4f);
  for (int i = 0; i < 3; ++i) rgb[i] *= s;
}

float LinearDepth(float d, float nearZ, float farZ) {
  const float denominator = farZ - d * (farZ - nearZ);
  return std::fabs(denominator) > 1e-20f ? nearZ * farZ / denominator : farZ;
}

void TemporalAntialiasQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const uint32_t form = env.variant.options % 7;
  const bool tonemap = env.variant.options >= 7;
  const float* e1 = c.Get<Constant::afRGBA_Offset>(1);
  const float* e2 = c.Get<Constant::afRGBA_Offset>(2);
  const float* e3 = c.Get<Constant::afRGBA_Offset>(3);
  const float* e4 = c.Get<Constant::afRGBA_Offset>(4);
  const float* e5 = c.Get<Constant::afRGBA_Offset>(5);
  const float* e6 = c.Get<Constant::afRGBA_Offset>(6);
  const float* e7 = c.Get<Constant::afRGBA_Offset>(7);
  const float* tintA = c.Get<Constant::afRGBA_Modulate>(0);
  const float* tintB = c.Get<Constant::afRGBA_Modulate>(1);
  const float t = tonemap ? std::max(c.Get<Constant::afRGBA_Modulate>(2)[0], 0.0f) : 0.0f;
  const float* perspective = c.Get<Constant::fParam_PerspectiveFactor>();
  const float* cast = c.Get<Constant::fParam_DepthCastScaleOffset>();
  const float texelU = e6[2], texelV = e6[3];
  const Quad quad{env, in};

  const QuadFloat4 current = quad.Sample(0, 0);
  const QuadFloat4 velocity = quad.Sample(2, 1);
  float lo[swprog::kLanes][4], hi[swprog::kLanes][4];
  for (int l = 0; l < swprog::kLanes; ++l) {
    std::fill(lo[l], lo[l] + 4, INFINITY);
    std::fill(hi[l], hi[l] + 4, -INFINITY);
  }
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const QuadFloat4 texel = quad.Sample(0, 0, static_cast<float>(dx) * texelU, static_cast<float>(dy) * texelV);
      for (int l = 0; l < swprog::kLanes; ++l) {
        float rgba[4];
        GetLane(texel, l, rgba);
        if (tonemap) ToWeighted(t, rgba);
        for (int i = 0; i < 4; ++i) {
          lo[l][i] = std::min(lo[l][i], rgba[i]);
          hi[l][i] = std::max(hi[l][i], rgba[i]);
        }
      }
    }
  }

  // Motion in texture coordinates of the current image; the jitter term takes this frame's
  // sub-pixel offset out of the history coordinate.
  float motionU[swprog::kLanes], motionV[swprog::kLanes];
  QuadCoords historyCoords{};
  for (int l = 0; l < swprog::kLanes; ++l) {
    motionU[l] = velocity.x[l] * e2[0] + e3[0];
    motionV[l] = velocity.y[l] * e2[1] + e3[1];
    historyCoords.u[l] = in.varyings[0].x[l] - motionU[l] + e1[0];
    historyCoords.v[l] = in.varyings[0].y[l] - motionV[l] + e1[1];
  }
  const QuadFloat4 history = quad.SampleAt(1, historyCoords);
  QuadFloat4 depthTexel{};
  if (form >= 2) depthTexel = quad.Sample(3, 2);

  const float historyScale = perspective[2];
  const float frameRatio = e2[3] > 0.0f ? e2[3] : 1.0f;
  for (int l = 0; l < swprog::kLanes; ++l) {
    float cur[4], hist[4];
    GetLane(current, l, cur);
    GetLane(history, l, hist);
    for (int i = 0; i < 3; ++i) hist[i] *= historyScale;
    if (tonemap) {
      ToWeighted(t, cur);
      ToWeighted(t, hist);
    }
    const float clampWidening = e5[0];
    // The dynamic-pixel forms carry depth in alpha, which no colour range may move.
    const int clamped = form >= 1 ? 3 : 4;
    for (int i = 0; i < clamped; ++i) {
      const float range = hi[l][i] - lo[l][i];
      hist[i] = std::clamp(hist[i], lo[l][i] - clampWidening * range, hi[l][i] + clampWidening * range);
    }
    // The current frame weighs wA at rest and moves towards wB as the motion reaches e7.x pixels;
    // the frame ratio stretches the history's decay to frames of another length.
    const float pixels = std::hypot(texelU > 0.0f ? motionU[l] / texelU : 0.0f,
                                    texelV > 0.0f ? motionV[l] / texelV : 0.0f);
    const float ramp = e7[0] > 0.0f ? Saturate(pixels / e7[0]) : 0.0f;
    float w = Saturate(e2[2] + (e3[2] - e2[2]) * ramp);
    w = 1.0f - std::pow(1.0f - w, frameRatio);
    const float hu = historyCoords.u[l], hv = historyCoords.v[l];
    if (!(hu >= 0.0f && hu <= 1.0f && hv >= 0.0f && hv <= 1.0f)) w = 1.0f;  // history off screen

    float depth = 0.0f;
    if (form >= 1) {
      if (form == 1) {
        depth = cur[3];
      } else {
        float d[4];
        GetLane(depthTexel, l, d);
        const float raw = form == 6 ? UnpackDepthRGBA8(d) : d[form - 2];
        depth = LinearDepth(raw * cast[0] + cast[1], perspective[0], perspective[1]);
      }
      // History of another surface (the depth it carries in alpha differs) is not blended in.
      if (std::fabs(hist[3] - depth) > e4[2] + e4[3] * std::fabs(depth)) w = 1.0f;
    }

    float rgba[4];
    for (int i = 0; i < 3; ++i) {
      rgba[i] = w * tintB[i] * cur[i] + (1.0f - w) * (tintA[i] + (1.0f - tintA[i]) * w) * hist[i];
    }
    if (tonemap) FromWeighted(t, rgba);
    rgba[3] = form >= 1 ? depth : w * cur[3] + (1.0f - w) * hist[3];
    PutLane(out.colors[0], l, rgba);
  }
}

// ---- Separable median ----

// Median3 over four lanes, with std::min's and std::max's comparisons (the same lane picked,
// NaNs included).
swprog::Lane4 Median3(swprog::Lane4 a, swprog::Lane4 b, swprog::Lane4 c) {
  const swprog::Lane4 low = b < a ? b : a, high = a < b ? b : a;
  const swprog::Lane4 mid = c < high ? c : high;
  return low < mid ? mid : low;
}

// A quad's nine tap places around each lane (w zero), `texel` apart.
void MedianCoords(const float* texel, const swprog::PixelInput& in, QuadCoords* coords) {
  // Every place of the nine written: clearing the array first cost a fifth of the kernel.
  const swprog::Lane4 u = swprog::LoadLane4(in.varyings[0].x), v = swprog::LoadLane4(in.varyings[0].y);
  for (int dy = 0; dy < 3; ++dy) {
    for (int dx = 0; dx < 3; ++dx) {
      const float du = static_cast<float>(dx - 1) * texel[0], dv = static_cast<float>(dy - 1) * texel[1];
      swprog::StoreLane4(coords[dy * 3 + dx].u, u + du);
      swprog::StoreLane4(coords[dy * 3 + dx].v, v + dv);
      std::memset(coords[dy * 3 + dx].w, 0, sizeof(coords[dy * 3 + dx].w));
    }
  }
}

// Each channel's medians of a quad's nine taps, for the four lanes at once.
void MedianOfTaps(const QuadFloat4* taps, QuadFloat4& o) {
  const auto channel = [&](int k, int i) {
    const QuadFloat4& t = taps[k];
    return swprog::LoadLane4(i == 0 ? t.x : i == 1 ? t.y : i == 2 ? t.z : t.w);
  };
  float(*const outs[4])[swprog::kLanes] = {&o.x, &o.y, &o.z, &o.w};
  for (int i = 0; i < 4; ++i) {
    swprog::Lane4 medians[3];
    for (int dy = 0; dy < 3; ++dy) medians[dy] = Median3(channel(dy * 3, i), channel(dy * 3 + 1, i), channel(dy * 3 + 2, i));
    swprog::StoreLane4(*outs[i], Median3(medians[0], medians[1], medians[2]));
  }
}

// The nine taps come from one batched call.
void MedianQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  QuadCoords coords[9];
  MedianCoords(c.Get<Constant::afRGBA_Offset>(0), in, coords);
  QuadFloat4 taps[9];
  env.resources.SampleQuads(0, 0, coords, 9, taps);
  MedianOfTaps(taps, out.colors[0]);
}

// The span form: the nine taps of every quad of the span in one batched call.
void MedianSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  if (quads > swprog::kMaxSpanQuads) {
    for (uint32_t q = 0; q < quads; ++q) MedianQuad(env, in[q], out[q]);
    return;
  }
  const Constants c(env.resources);
  const float* texel = c.Get<Constant::afRGBA_Offset>(0);
  QuadCoords coords[9 * swprog::kMaxSpanQuads];
  for (uint32_t q = 0; q < quads; ++q) MedianCoords(texel, in[q], coords + 9 * q);
  QuadFloat4 taps[9 * swprog::kMaxSpanQuads];
  env.resources.SampleQuads(0, 0, coords, 9 * quads, taps);
  for (uint32_t q = 0; q < quads; ++q) MedianOfTaps(taps + 9 * q, out[q].colors[0]);
}

// ---- Pixel validation ----

void ValidatePixelQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const float* replaceNaN = c.Get<Constant::afRGBA_Modulate>(0);
  const float* low = c.Get<Constant::afRGBA_Modulate>(1);
  const float* high = c.Get<Constant::afRGBA_Modulate>(2);
  const float* replaceInf = c.Get<Constant::afRGBA_Modulate>(3);
  const float* remap = c.Get<Constant::fParam_BrightPassRemapFactor>();
  const Quad quad{env, in};
  const QuadFloat4 texel = quad.Sample(0, 0);
  for (int l = 0; l < swprog::kLanes; ++l) {
    float rgba[4];
    GetLane(texel, l, rgba);
    for (int i = 0; i < 4; ++i) {
      float v = rgba[i];
      if (std::isnan(v)) {
        v = replaceNaN[i];
      } else if (std::isinf(v)) {
        v = v > 0.0f ? replaceInf[i] : -replaceInf[i];
      }
      // max then min so that a NaN limit cannot bring a NaN back.
      v = std::min(std::max(v, low[i]), high[i]);
      rgba[i] = v * remap[0] + remap[1];
    }
    PutLane(out.colors[0], l, rgba);
  }
}

// ---- Scene rectangle ----
// options: 0 direct, 1 direct with the curve, 2 linear depth in alpha, 3 both.

void RenderSceneRectQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const bool curve = env.variant.options % 2 == 1;
  const bool linearDepth = env.variant.options >= 2;
  const float* brightness = c.Get<Constant::afRGBA_Modulate>(0);
  const float* colour = c.Get<Constant::afRGBA_Modulate>(1);
  const float* dof = c.Get<Constant::fParam_DepthOfFieldFactorScaleOffset>();
  const float* perspective = c.Get<Constant::fParam_PerspectiveFactor>();
  // The space the scene's depth is stored in, taken to device depth before it is linearised.
  const float* toDevice = c.Get<Constant::fParam_DepthCastScaleOffset>();
  const Quad quad{env, in};
  const QuadFloat4 texel = quad.Sample(0, 0);
  // The extended curve maps the white point (colour alpha, when positive) to 1.
  const float white = colour[3];
  const float white2 = white > 0.0f ? 1.0f / (white * white) : 0.0f;
  for (int l = 0; l < swprog::kLanes; ++l) {
    float rgba[4];
    GetLane(texel, l, rgba);
    const float storedDepth = rgba[3] * toDevice[0] + toDevice[1];
    for (int i = 0; i < 4; ++i) rgba[i] *= brightness[i] * colour[i];
    if (curve) {
      for (int i = 0; i < 3; ++i) {
        const float v = std::max(rgba[i], 0.0f);
        rgba[i] = v * (1.0f + v * white2) / (1.0f + v);
      }
    }
    if (linearDepth) rgba[3] = LinearDepth(storedDepth, perspective[0], perspective[1]) * dof[0] + dof[1];
    PutLane(out.colors[0], l, rgba);
  }
}

// ---- Scattered-colour dilation ----

// Tap k: the first eight offsets whole in V16, the rest relative to tap 0 in P32.
void TapOffset(const Constants& c, uint32_t k, float* out2) {
  const float* v0 = c.Get<Constant::afUV_TexCoordOffsetV16>(0);
  if (k < 8) {
    const float* v = c.Get<Constant::afUV_TexCoordOffsetV16>(k);
    out2[0] = v[0];
    out2[1] = v[1];
  } else {
    const float* p = c.Get<Constant::afUV_TexCoordOffsetP32>(k - 8);
    out2[0] = v0[0] + p[0];
    out2[1] = v0[1] + p[1];
  }
}

// Scattered samples leave holes of zero weight (alpha). A texel with weight keeps tap 0 (the
// centre of the rings); a hole takes the tap of most weight, ties going to the inner tap.
void DilateScatteredColorQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const Quad quad{env, in};
  float best[swprog::kLanes][4] = {};
  bool covered[swprog::kLanes] = {};
  for (int l = 0; l < swprog::kLanes; ++l) best[l][3] = -INFINITY;
  for (uint32_t k = 0; k < 37; ++k) {
    float offset[2];
    TapOffset(c, k, offset);
    const QuadFloat4 texel = quad.Sample(0, 0, offset[0], offset[1]);
    for (int l = 0; l < swprog::kLanes; ++l) {
      if (covered[l]) continue;
      if (texel.w[l] > best[l][3]) GetLane(texel, l, best[l]);
      if (k == 0 && texel.w[l] > 0.0f) covered[l] = true;
    }
  }
  for (int l = 0; l < swprog::kLanes; ++l) PutLane(out.colors[0], l, best[l]);
}

// ---- Gradient mask ----
// The scatter source holds colour and the signed depth-of-field factor (alpha). A footprint is
// drawn as bokeh sprites when its brightest texel is brighter than the brightness threshold, stands
// out of its footprint by the relative contrast threshold (a gather blur would smear such a point
// into a soft blob) and is itself blurred enough for this scatter level. Below the
// brightness threshold nothing scatters, however contrasty: the gather blurs that light well.
// The choice is whole: a scattered footprint's texels carry their light above the footprint's floor
// as sprites, and the depth of field leaves only the floor there in its gather's pictures, so every
// texel's light is counted once.

void GradientMaskQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const float* first = c.Get<Constant::afRGBA_Modulate>(0);
  const float* colour = c.Get<Constant::afRGBA_Modulate>(1);
  const float* offset = c.Get<Constant::afRGBA_Modulate>(2);
  const float* limits = c.Get<Constant::afRGBA_Modulate>(3);
  // first.x (the bokeh's radius) and .y are not read: the choice takes the thresholds alone.
  const float contrastThreshold = first[2], brightnessThreshold = first[3];
  const float frontLimit = limits[0], backLimit = limits[1];
  const Quad quad{env, in};
  float peak[swprog::kLanes], low[swprog::kLanes];
  bool blurred[swprog::kLanes] = {};
  for (int l = 0; l < swprog::kLanes; ++l) {
    peak[l] = 0.0f;
    low[l] = INFINITY;
  }
  for (uint32_t k = 0; k < 4; ++k) {
    float tap[2];
    TapOffset(c, k, tap);
    const QuadFloat4 texel = quad.Sample(0, 0, tap[0], tap[1]);
    for (int l = 0; l < swprog::kLanes; ++l) {
      // Only comparisons that hold raise b, so a NaN channel counts as dark rather than poisoning
      // the footprint.
      float b = 0.0f;
      for (const float v : {texel.x[l], texel.y[l], texel.z[l]}) {
        if (v > b) b = v;
      }
      // The brightest texel must itself be blurred enough for this level: a sharp bright point
      // beside a blurred background is the gather's (the first of equal texels decides).
      const float f = texel.w[l];
      if (k == 0 || b > peak[l]) blurred[l] = f <= frontLimit || f >= backLimit;
      peak[l] = std::max(peak[l], b);
      low[l] = std::min(low[l], b);
    }
  }
  for (int l = 0; l < swprog::kLanes; ++l) {
    // Relative step across the footprint: 0 on flat areas however bright, 1 for a point on black.
    const float relative = peak[l] > 0.0f ? (peak[l] - low[l]) / peak[l] : 0.0f;
    // Comparisons that hold: a NaN threshold scatters nothing.
    const bool scatter = blurred[l] && peak[l] > brightnessThreshold && relative > contrastThreshold;
    const float share = scatter ? 1.0f : 0.0f;
    float rgba[4];
    for (int i = 0; i < 4; ++i) rgba[i] = Saturate(colour[i] * (1.0f - share) + offset[i]);
    PutLane(out.colors[0], l, rgba);
  }
}

// ---- Ambient occlusion ----
// View space: x right, y up, z the linear depth forward; a texel of the normal-depth image holds
// the normal (decoded by the pair) in rgb and (z - near) / (far - near) in alpha.

struct ViewPoint {
  float x, y, z;
};

// Matrices arrive column by column: element (r, c) of the row-vector matrix is m[4 c + r].
ViewPoint ToView(float u, float v, float z, const float* inverse) {
  return {(2.0f * u - 1.0f) * z * inverse[0], (1.0f - 2.0f * v) * z * inverse[5], z};
}

void AlchemySsaoQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const float* decode = c.Get<Constant::afRGBA_Offset>(0);
  const float* s0 = c.Get<Constant::afParam_TexCoordScaler8>(0);
  const float* s1 = c.Get<Constant::afParam_TexCoordScaler8>(1);
  const float* projection = c.Get<Constant::am44_TransformMatrix>(0);
  const float* inverse = c.Get<Constant::am44_TransformMatrix>(1);
  const uint32_t taps = std::min(env.variant.taps, 64u);
  const float radius = s0[0], contrast = s0[1], epsilon = std::max(s0[2], 1e-6f);
  const float scale = s1[0], bias = s1[1];
  const Quad quad{env, in};
  const QuadFloat4 centre = quad.Sample(0, 0);
  float sum[swprog::kLanes] = {};
  ViewPoint p[swprog::kLanes];
  float normal[swprog::kLanes][3];
  float ru[swprog::kLanes], rv[swprog::kLanes];
  for (int l = 0; l < swprog::kLanes; ++l) {
    const float z = centre.w[l] * decode[2] + decode[3];
    p[l] = ToView(in.varyings[0].x[l], in.varyings[0].y[l], z, inverse);
    normal[l][0] = centre.x[l] * decode[0] + decode[1];
    normal[l][1] = centre.y[l] * decode[0] + decode[1];
    normal[l][2] = centre.z[l] * decode[0] + decode[1];
    // The world radius seen at depth z, in texture coordinates.
    const float zSafe = std::max(std::fabs(z), 1e-6f);
    ru[l] = radius * projection[0] * 0.5f / zSafe;
    rv[l] = radius * projection[5] * 0.5f / zSafe;
  }
  for (uint32_t k = 0; k < taps; ++k) {
    const float* d = c.Get<Constant::afUV_TexCoordOffsetP32>(k);
    QuadCoords coords{};
    for (int l = 0; l < swprog::kLanes; ++l) {
      coords.u[l] = in.varyings[0].x[l] + d[0] * ru[l];
      coords.v[l] = in.varyings[0].y[l] + d[1] * rv[l];
    }
    const QuadFloat4 texel = quad.SampleAt(0, coords);
    for (int l = 0; l < swprog::kLanes; ++l) {
      const ViewPoint q = ToView(coords.u[l], coords.v[l], texel.w[l] * decode[2] + decode[3], inverse);
      const float vx = q.x - p[l].x, vy = q.y - p[l].y, vz = q.z - p[l].z;
      const float facing = vx * normal[l][0] + vy * normal[l][1] + vz * normal[l][2];
      sum[l] += std::max(0.0f, facing - bias) / (vx * vx + vy * vy + vz * vz + epsilon);
    }
  }
  for (int l = 0; l < swprog::kLanes; ++l) {
    const float a = std::pow(std::max(0.0f, 1.0f - scale * sum[l]), contrast);
    const float rgba[4] = {a, a, a, a};
    PutLane(out.colors[0], l, rgba);
  }
}

// ---- Cross-bilateral filter for the occlusion ----
// options: 0 plain, 1 + f for the multi-channel forms f = MC, MC_R, MC_G, MC_B, MC_A, MC_RGB.

// g x^2 with g = -1 / (2 sigma^2); a zero difference weighs 1 even for sigma 0 (g infinite).
float GaussianTerm(float g, float difference) { return difference == 0.0f ? 0.0f : g * difference * difference; }

void CrossBilateralQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const float* decode = c.Get<Constant::afRGBA_Offset>(0);
  const float* direction = c.Get<Constant::afUV_TexCoordOffsetP32>(0);
  const float* g = c.Get<Constant::afParam_TexCoordScaler8>(0);
  const float* a = c.Get<Constant::afRGBA_Modulate>(0);
  const float* b = c.Get<Constant::afRGBA_Modulate>(1);
  const float* cc = c.Get<Constant::afRGBA_Modulate>(2);
  const int taps = static_cast<int>(std::clamp(env.variant.taps, 1u, 8u));
  const uint32_t options = env.variant.options;
  const Quad quad{env, in};
  auto guideAt = [&](const QuadFloat4& t, int l, float* normal3) {
    normal3[0] = t.x[l] * decode[0] + decode[1];
    normal3[1] = t.y[l] * decode[0] + decode[1];
    normal3[2] = t.z[l] * decode[0] + decode[1];
    return t.w[l] * decode[2] + decode[3];
  };
  const QuadFloat4 centre = quad.Sample(1, 0);
  float n0[swprog::kLanes][3], z0[swprog::kLanes];
  for (int l = 0; l < swprog::kLanes; ++l) z0[l] = guideAt(centre, l, n0[l]);
  float sumW[swprog::kLanes] = {}, sumO[swprog::kLanes] = {};
  for (int i = -taps; i <= taps; ++i) {
    const float du = static_cast<float>(i) * direction[0], dv = static_cast<float>(i) * direction[1];
    const QuadFloat4 image = quad.Sample(0, 0, du, dv);
    const QuadFloat4 guide = quad.Sample(1, 0, du, dv);
    for (int l = 0; l < swprog::kLanes; ++l) {
      float normal[3];
      const float z = guideAt(guide, l, normal);
      const float facing = normal[0] * n0[l][0] + normal[1] * n0[l][1] + normal[2] * n0[l][2];
      const float w = std::exp(GaussianTerm(g[0], static_cast<float>(i)) + GaussianTerm(g[1], z - z0[l]) +
                               GaussianTerm(g[2], 1.0f - facing));
      sumW[l] += w;
      sumO[l] += w * image.x[l];
    }
  }
  QuadFloat4 colour{}, fourth{};
  if (options >= 1) colour = quad.Sample(2, 1);
  if (options >= 2) fourth = quad.Sample(3, 1);
  for (int l = 0; l < swprog::kLanes; ++l) {
    const float o = sumW[l] > 0.0f ? sumO[l] / sumW[l] : 0.0f;
    const float v[3] = {a[0] + b[0] * o, a[1] + b[1] * o, a[2] + b[2] * o};
    float rgba[4];
    if (options == 0) {
      rgba[0] = v[0];
      rgba[1] = v[1];
      rgba[2] = v[2];
      rgba[3] = o;
    } else {
      GetLane(colour, l, rgba);
      if (options == 1) {
        for (int i = 0; i < 3; ++i) rgba[i] = rgba[i] * v[i] + cc[i];
      } else {
        float extra[4];
        GetLane(fourth, l, extra);
        const int first = options == 6 ? 0 : static_cast<int>(options) - 2;
        const int last = options == 6 ? 2 : first;
        for (int ch = first; ch <= last; ++ch) {
          const int k = options == 6 ? ch : 0;
          rgba[ch] = rgba[ch] * v[k] + cc[k] * extra[ch];
        }
      }
    }
    PutLane(out.colors[0], l, rgba);
  }
}

}  // namespace

std::span<const Kernel> ScreenKernelList() {
  static const Kernel kKernels[] = {
      {"texutil.ps.TemporalAntialias", nullptr, &TemporalAntialiasQuad, nullptr},
      {"texutil.ps.MedianFilter", nullptr, &MedianQuad, &MedianSpan},
      {"texutil.ps.ValidatePixel", nullptr, &ValidatePixelQuad, nullptr},
      {"texutil.ps.RenderSceneRect", nullptr, &RenderSceneRectQuad, nullptr},
      {"texutil.ps.GradientMask", nullptr, &GradientMaskQuad, nullptr},
      {"texutil.ps.DilateScatteredColor", nullptr, &DilateScatteredColorQuad, nullptr},
      {"texutil.ps.AlchemySsao", nullptr, &AlchemySsaoQuad, nullptr},
      {"texutil.ps.CrossBilateralForSsao", nullptr, &CrossBilateralQuad, nullptr},
  };
  return kKernels;
}

}  // namespace texutil
