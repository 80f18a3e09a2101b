// The glare-support, luminance-query, normal-depth and effect-mask kernels. Each works lane by
// lane on plain floats; docs/texutil-kernels-glare.md gives every formula.
#include <algorithm>
#include <cmath>

#include "KernelLists.h"
#include "LaneTexels.h"
#include "SwProgramContainer.h"
#include "texutil/DepthPacking.h"
#include "texutil/HdrEncoding.h"

namespace texutil {
namespace {

using swprog::Constant;
using swprog::kLanes;
using swprog::QuadCoords;
using swprog::QuadFloat4;

constexpr Constant kGlareReads[] = {Constant::afParam_TexCoordScaler8, Constant::afRGBA_Modulate,
                                    Constant::afUV_TexCoordOffsetP32, Constant::afUV_TexCoordOffsetV16,
                                    Constant::fParam_HDRFormatFactor_LOGRGB, Constant::fParam_HDRFormatFactor_REINHARDRGB,
                                    Constant::fParam_HDRFormatFactor_RGBALUM,
                                    Constant::am44_TransformMatrix, Constant::fParam_BrightPassRemapFactor,
                                    Constant::fParam_DepthCastScaleOffset, Constant::fParam_PerspectiveFactor,
                                    Constant::vParam_LensDistortion};
constexpr swprog::ProgramDecl kGlareDecl{"texutil.ps.glare", swprog::Stage::kPixel, {}, kGlareReads, {}, 4, 1};
using Constants = swprog::ConstantView<kGlareDecl>;

using Rgba = float[4];

// The texels of `slot` at the coordinate set `set` of each lane.
void Fetch(const swprog::Env& env, const swprog::PixelInput& in, uint32_t slot, uint32_t set, Rgba* out) {
  QuadCoords coords{};
  for (int l = 0; l < kLanes; ++l) {
    coords.u[l] = in.varyings[set].x[l];
    coords.v[l] = in.varyings[set].y[l];
  }
  QuadFloat4 texel;
  env.resources.Sample(slot, slot, coords, texel);
  for (int l = 0; l < kLanes; ++l) GetLane(texel, l, out[l]);
}

// The texels of `slot` at the coordinate set `set` moved by (du, dv).
void FetchAt(const swprog::Env& env, const swprog::PixelInput& in, uint32_t slot, uint32_t set, float du, float dv,
             Rgba* out) {
  QuadCoords coords{};
  for (int l = 0; l < kLanes; ++l) {
    coords.u[l] = in.varyings[set].x[l] + du;
    coords.v[l] = in.varyings[set].y[l] + dv;
  }
  QuadFloat4 texel;
  env.resources.Sample(slot, slot, coords, texel);
  for (int l = 0; l < kLanes; ++l) GetLane(texel, l, out[l]);
}

// The texels of `slot` at per-lane coordinates.
void FetchCoords(const swprog::Env& env, uint32_t slot, const float (&u)[kLanes], const float (&v)[kLanes], Rgba* out) {
  QuadCoords coords{};
  for (int l = 0; l < kLanes; ++l) {
    coords.u[l] = u[l];
    coords.v[l] = v[l];
  }
  QuadFloat4 texel;
  env.resources.Sample(slot, slot, coords, texel);
  for (int l = 0; l < kLanes; ++l) GetLane(texel, l, out[l]);
}

float Dot4(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }
float Saturate(float v) { return std::clamp(v, 0.0f, 1.0f); }

void Normalize3(float* v) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (length > 0.0f) {
    for (int c = 0; c < 3; ++c) v[c] /= length;
  }
}

// (v, w) times a 4x4 matrix of row vectors; the constant buffer holds it column by column.
void Transform(const float* v3, float w, const float* m, float* out4) {
  for (int j = 0; j < 4; ++j) out4[j] = v3[0] * m[4 * j] + v3[1] * m[4 * j + 1] + v3[2] * m[4 * j + 2] + w * m[4 * j + 3];
}

// ---- Channel modulation: options 0..3 one channel (R, G, B, A) of texture 1, 4 its rgb ----

void ColorModulateByChannelQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const uint32_t channel = std::min<uint32_t>(env.variant.options, 4);
  Rgba a[kLanes], b[kLanes];
  Fetch(env, in, 0, 0, a);
  Fetch(env, in, 1, 1, b);
  for (int l = 0; l < kLanes; ++l) {
    float rgba[4];
    for (int c = 0; c < 4; ++c) {
      const float m = channel < 4 ? b[l][channel] : (c < 3 ? b[l][c] : 1.0f);
      rgba[c] = a[l][c] * m;
    }
    PutLane(out.colors[0], l, rgba);
  }
}

// ---- Luminance analysis: option 0 writes the weighted value, option 1 counts ----
// v = dot(source at set 0, modulate). The counting form keeps a pixel only where 255 v is above
// the analyser's value 16y + x (an 8-bit texel read at set 1), so the kept pixels of the 16 x 16
// target number about 255 v.

void AnalyzeIntensityQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const float* weights = c.Get<Constant::afRGBA_Modulate>(0);
  const bool count = env.variant.options == 1;
  Rgba source[kLanes], analyser[kLanes];
  Fetch(env, in, 0, 0, source);
  if (count) Fetch(env, in, 1, 1, analyser);
  for (int l = 0; l < kLanes; ++l) {
    const float v = Dot4(source[l], weights);
    const float rgba[4] = {v, v, v, v};
    PutLane(out.colors[0], l, rgba);
    if (count && !(255.0f * v > std::round(analyser[l][0] * 255.0f))) out.discard |= 1u << l;
  }
}

// ---- Ghosts: options 0 four sources with trim, 1 the same with distance scales, 2 three sources ----
// Ghost i (0..7) reads source i / 2 (three sources: 3 i / 8) at q = c + (c - uv) S_i + jitter_i,
// c = afUV_TexCoordOffsetV16[i], S_i = afParam_TexCoordScaler8[i].x (1/k), jitter_i =
// afUV_TexCoordOffsetV16[8 + i]; so the ghost of a bright point b lies at c - k (b - c) + k jitter.
// The distance-scale form works in the square space p = uv P[8].xy + P[8].zw (P =
// afUV_TexCoordOffsetP32) and bends the radius by the ghost's distance scale s = P[i].x:
// p' = -p S_i |p|^(s - 1), q = p' P[9].xy + P[9].zw + P[11 + i].xy (s = 1 is the plain mapping).
// The four-source forms multiply each ghost by the red of the trim texture (element 4) at q. The
// result is the sum of the decoded samples times afRGBA_Modulate[i], encoded by the pair.

HdrFactors Factors(const Constants& c) {
  HdrFactors k{};
  for (int i = 0; i < 4; ++i) {
    k.logRGB[i] = c.Get<Constant::fParam_HDRFormatFactor_LOGRGB>()[i];
    k.rgbaLum[i] = c.Get<Constant::fParam_HDRFormatFactor_RGBALUM>()[i];
    k.reinhardRGB[i] = c.Get<Constant::fParam_HDRFormatFactor_REINHARDRGB>()[i];
  }
  return k;
}

void GlareGhostQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const uint32_t form = env.variant.options;
  const uint32_t pair = env.variant.hdrPair;
  const HdrFactors factors = Factors(c);
  float sum[kLanes][4] = {};
  for (uint32_t i = 0; i < 8; ++i) {
    const float* centre = c.Get<Constant::afUV_TexCoordOffsetV16>(i);
    const float* jitter = c.Get<Constant::afUV_TexCoordOffsetV16>(8 + i);
    const float S = c.Get<Constant::afParam_TexCoordScaler8>(i)[0];
    float u[kLanes], v[kLanes];
    for (int l = 0; l < kLanes; ++l) {
      const float x = in.varyings[0].x[l], y = in.varyings[0].y[l];
      if (form == 1) {
        const float* toSquare = c.Get<Constant::afUV_TexCoordOffsetP32>(8);
        const float* fromSquare = c.Get<Constant::afUV_TexCoordOffsetP32>(9);
        const float* bend = c.Get<Constant::afUV_TexCoordOffsetP32>(i);
        const float* shift = c.Get<Constant::afUV_TexCoordOffsetP32>(11 + i);
        const float px = x * toSquare[0] + toSquare[2], py = y * toSquare[1] + toSquare[3];
        const float r = std::sqrt(px * px + py * py);
        const float f = -S * (r > 0.0f ? std::pow(r, bend[0] - 1.0f) : (bend[0] == 1.0f ? 1.0f : 0.0f));
        u[l] = px * f * fromSquare[0] + fromSquare[2] + shift[0];
        v[l] = py * f * fromSquare[1] + fromSquare[3] + shift[1];
      } else {
        u[l] = centre[0] + (centre[0] - x) * S + jitter[0];
        v[l] = centre[1] + (centre[1] - y) * S + jitter[1];
      }
    }
    Rgba texel[kLanes], trim[kLanes];
    FetchCoords(env, form == 2 ? 3 * i / 8 : i / 2, u, v, texel);
    if (form != 2) FetchCoords(env, 4, u, v, trim);
    const float* colour = c.Get<Constant::afRGBA_Modulate>(i);
    for (int l = 0; l < kLanes; ++l) {
      DecodePair(pair, factors, texel[l]);
      const float t = form != 2 ? trim[l][0] : 1.0f;
      for (int ch = 0; ch < 4; ++ch) sum[l][ch] += texel[l][ch] * colour[ch] * t;
    }
  }
  for (int l = 0; l < kLanes; ++l) {
    EncodePair(pair, factors, sum[l]);
    PutLane(out.colors[0], l, sum[l]);
  }
}

// ---- Light-shaft mask (options 0) ----
// Set 0 the source S, set 1 the film grain G (element 1, shifted by (e, e) / 256 with e =
// vParam_LensDistortion.z), set 2 the position relative to the light (0 at the screen position,
// one unit = the mask's reach). With (p3, p2, p1, w0) = fParam_PerspectiveFactor (p2 the mask
// threshold, p3 the mask's first shape parameter), tint T = fParam_BrightPassRemapFactor.rgb
// (colour x p1) and grain amount p4 = vParam_LensDistortion.y:
// fade = saturate(1 - |set 2|)^p3, grain = lerp(1, G.r, saturate(p4)),
// rgb = max(S.rgb - p2, 0) T fade grain, alpha = w0 fade.

void LightShaftMaskQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const float* k = c.Get<Constant::fParam_PerspectiveFactor>();
  const float* tint = c.Get<Constant::fParam_BrightPassRemapFactor>();
  const float* lens = c.Get<Constant::vParam_LensDistortion>();
  const float shift = lens[0] != 0.0f ? lens[2] / lens[0] : 0.0f;
  Rgba source[kLanes], grain[kLanes];
  Fetch(env, in, 0, 0, source);
  FetchAt(env, in, 1, 1, shift, shift, grain);
  for (int l = 0; l < kLanes; ++l) {
    const float dx = in.varyings[2].x[l], dy = in.varyings[2].y[l];
    const float fade = std::pow(Saturate(1.0f - std::sqrt(dx * dx + dy * dy)), std::max(k[0], 0.0f));
    const float g = 1.0f + (grain[l][0] - 1.0f) * Saturate(lens[1]);
    float rgba[4];
    for (int ch = 0; ch < 3; ++ch) rgba[ch] = std::max(source[l][ch] - k[1], 0.0f) * tint[ch] * fade * g;
    rgba[3] = k[3] * fade;
    PutLane(out.colors[0], l, rgba);
  }
}

// ---- Corona (options 0) ----
// Set 0 the source S (the light shaft, which carries the light), set 1 the position relative to
// the light in ring units (r = |set 1|, the ring at r = 1). With (c0, c1, c2) =
// fParam_PerspectiveFactor.xyz, M = afRGBA_Modulate (corona colour, grain gain, source gain) and
// (a, b) = vParam_LensDistortion.xy:
// ring = saturate(1 - |r - 1| / c1)^c2 (c1 the band's half-width as a fraction of its radius; no
// ring for c1 <= 0 and none outside the band), spectrum colour P = element 1 at (r / a, 0.5), grain
// G = element 2 at set 1 x b, light Q = S at the light, the point where set 1 is 0;
// rgb = S.rgb M[2].rgb + c0 ring Q.rgb P.rgb M[0].rgb M[1].rgb G.r,
// alpha = S.a M[2].a + c0 ring Q.a M[0].a.
// The ring is the light's own diffraction ring, so it takes the light as the shaft holds it there:
// its brightness, its mask, the glare strength and the exposure; a hidden light has none.

// The source texel at the light, for every lane of the quad: the light's set-0 coordinate follows
// from the steps of sets 0 and 1 across the quad (both are linear over the rectangle). Zero when
// set 1 does not change (no ring scale) or the light lies outside the texture.
void FetchAtLight(const swprog::Env& env, const swprog::PixelInput& in, Rgba* out) {
  const float du0 = in.varyings[0].x[1] - in.varyings[0].x[0], du1 = in.varyings[1].x[1] - in.varyings[1].x[0];
  const float dv0 = in.varyings[0].y[2] - in.varyings[0].y[0], dv1 = in.varyings[1].y[2] - in.varyings[1].y[0];
  const float u = du1 != 0.0f ? in.varyings[0].x[0] - in.varyings[1].x[0] * (du0 / du1) : -1.0f;
  const float v = dv1 != 0.0f ? in.varyings[0].y[0] - in.varyings[1].y[0] * (dv0 / dv1) : -1.0f;
  if (!(u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f)) {
    for (int l = 0; l < kLanes; ++l) std::fill(out[l], out[l] + 4, 0.0f);
    return;
  }
  float us[kLanes], vs[kLanes];
  std::fill(us, us + kLanes, u);
  std::fill(vs, vs + kLanes, v);
  FetchCoords(env, 0, us, vs, out);
}

void CoronaQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const float* k = c.Get<Constant::fParam_PerspectiveFactor>();
  const float* lens = c.Get<Constant::vParam_LensDistortion>();
  const float* colour = c.Get<Constant::afRGBA_Modulate>(0);
  const float* grainGain = c.Get<Constant::afRGBA_Modulate>(1);
  const float* sourceGain = c.Get<Constant::afRGBA_Modulate>(2);
  Rgba source[kLanes], light[kLanes], spectrum[kLanes], grain[kLanes];
  Fetch(env, in, 0, 0, source);
  FetchAtLight(env, in, light);
  float r[kLanes], su[kLanes], sv[kLanes], gu[kLanes], gv[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    const float dx = in.varyings[1].x[l], dy = in.varyings[1].y[l];
    r[l] = std::sqrt(dx * dx + dy * dy);
    su[l] = lens[0] != 0.0f ? r[l] / lens[0] : 0.0f;
    sv[l] = 0.5f;
    gu[l] = dx * lens[1];
    gv[l] = dy * lens[1];
  }
  FetchCoords(env, 1, su, sv, spectrum);
  FetchCoords(env, 2, gu, gv, grain);
  for (int l = 0; l < kLanes; ++l) {
    const float band = k[1] > 0.0f ? 1.0f - std::fabs(r[l] - 1.0f) / k[1] : 0.0f;
    const float ring = band > 0.0f ? std::pow(std::min(band, 1.0f), std::max(k[2], 0.0f)) : 0.0f;
    float rgba[4];
    for (int ch = 0; ch < 3; ++ch) {
      rgba[ch] = source[l][ch] * sourceGain[ch] +
                 k[0] * ring * light[l][ch] * spectrum[l][ch] * colour[ch] * grainGain[ch] * grain[l][0];
    }
    rgba[3] = source[l][3] * sourceGain[3] + k[0] * ring * light[l][3] * colour[3];
    PutLane(out.colors[0], l, rgba);
  }
}

// ---- Normal and linear depth: options depth channel x 3 + normal mode ----
// d = stored depth (channel, or RGBA8 packed) x s + o (fParam_DepthCastScaleOffset); with (n, f) =
// fParam_PerspectiveFactor.xy the linear depth is z = n f / (f - d (f - n)). Normal mode 0 takes the
// depth image as a height field with F = fParam_PerspectiveFactor.zw pixels per unit: n =
// normalize(-F.x dz/dx, -F.y dz/dy, 1), central differences over one target pixel; mode 1 reads
// rgb x 2 - 1 of texture 1; mode 2 reconstructs view positions (2u - 1, 1 - 2v, d, 1) x M1 (divided
// by w), takes the cross product of their central differences and transforms it by M2. Output:
// rgb = n x modulate.y + modulate.x, alpha = z.

struct DepthRead {
  uint32_t channel;
  float scale, offset;
  float Cast(const float* rgba) const { return (channel == 4 ? UnpackDepthRGBA8(rgba) : rgba[channel]) * scale + offset; }
};

float LinearDepth(float d, float nearZ, float farZ) {
  const float denominator = farZ - d * (farZ - nearZ);
  return denominator != 0.0f ? nearZ * farZ / denominator : 0.0f;
}

void GenerateNormalDepthQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const uint32_t channel = std::min<uint32_t>(env.variant.options / 3, 4);
  const uint32_t mode = env.variant.options % 3;
  const float* cast = c.Get<Constant::fParam_DepthCastScaleOffset>();
  const float* perspective = c.Get<Constant::fParam_PerspectiveFactor>();
  const float* encode = c.Get<Constant::afRGBA_Modulate>(0);
  const DepthRead read{channel, cast[0], cast[1]};
  // One target pixel in texture coordinates (the quad's lanes are neighbouring pixels).
  const float du = in.varyings[0].x[1] - in.varyings[0].x[0];
  const float dv = in.varyings[0].y[2] - in.varyings[0].y[0];
  Rgba centre[kLanes], left[kLanes], right[kLanes], up[kLanes], down[kLanes], normals[kLanes];
  Fetch(env, in, 0, 0, centre);
  if (mode != 1) {
    FetchAt(env, in, 0, 0, -du, 0.0f, left);
    FetchAt(env, in, 0, 0, du, 0.0f, right);
    FetchAt(env, in, 0, 0, 0.0f, -dv, up);
    FetchAt(env, in, 0, 0, 0.0f, dv, down);
  } else {
    Fetch(env, in, 1, 1, normals);
  }
  const float* m1 = c.Get<Constant::am44_TransformMatrix>(0);
  const float* m2 = c.Get<Constant::am44_TransformMatrix>(1);
  for (int l = 0; l < kLanes; ++l) {
    const float z = LinearDepth(read.Cast(centre[l]), perspective[0], perspective[1]);
    float n[3] = {0.0f, 0.0f, 1.0f};
    if (mode == 0) {
      const float dzdx = (LinearDepth(read.Cast(right[l]), perspective[0], perspective[1]) -
                          LinearDepth(read.Cast(left[l]), perspective[0], perspective[1])) * 0.5f;
      const float dzdy = (LinearDepth(read.Cast(down[l]), perspective[0], perspective[1]) -
                          LinearDepth(read.Cast(up[l]), perspective[0], perspective[1])) * 0.5f;
      n[0] = -dzdx * perspective[2];
      n[1] = -dzdy * perspective[3];
    } else if (mode == 1) {
      for (int k = 0; k < 3; ++k) n[k] = normals[l][k] * 2.0f - 1.0f;
    } else {
      const float u = in.varyings[0].x[l], v = in.varyings[0].y[l];
      const auto view = [&](const float* texel, float su, float sv, float* p) {
        const float clip[3] = {2.0f * (u + su) - 1.0f, 1.0f - 2.0f * (v + sv), read.Cast(texel)};
        float h[4];
        Transform(clip, 1.0f, m1, h);
        for (int k = 0; k < 3; ++k) p[k] = h[3] != 0.0f ? h[k] / h[3] : h[k];
      };
      float pl[3], pr[3], pu[3], pd[3];
      view(left[l], -du, 0.0f, pl);
      view(right[l], du, 0.0f, pr);
      view(up[l], 0.0f, -dv, pu);
      view(down[l], 0.0f, dv, pd);
      const float tx[3] = {pr[0] - pl[0], pr[1] - pl[1], pr[2] - pl[2]};
      const float ty[3] = {pd[0] - pu[0], pd[1] - pu[1], pd[2] - pu[2]};
      const float cross[3] = {tx[1] * ty[2] - tx[2] * ty[1], tx[2] * ty[0] - tx[0] * ty[2], tx[0] * ty[1] - tx[1] * ty[0]};
      float h[4];
      Transform(cross, 0.0f, m2, h);
      for (int k = 0; k < 3; ++k) n[k] = h[k];
    }
    Normalize3(n);
    const float rgba[4] = {n[0] * encode[1] + encode[0], n[1] * encode[1] + encode[0], n[2] * encode[1] + encode[0], z};
    PutLane(out.colors[0], l, rgba);
  }
}

// ---- Water height: one damped wave step ----
// Taps 0..3 are the neighbours (V16 offsets), tap 4 the texel itself, texture 1 the previous
// height; heights are stored as s and are H = s A + B, written back as H C + D (afRGBA_Modulate[1]).
// With damping k = modulate[0].x and wave factor w = 1 / modulate[0].z (0 < w <= 1):
// H' = H + k (H - P) + w (mean of the neighbours - H). A flat field stays flat.

void UpdateWaterHeightQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const float* p0 = c.Get<Constant::afRGBA_Modulate>(0);
  const float* p1 = c.Get<Constant::afRGBA_Modulate>(1);
  const float w = p0[2] != 0.0f ? 1.0f / p0[2] : 0.0f;
  Rgba taps[5][kLanes], previous[kLanes];
  for (uint32_t k = 0; k < 5; ++k) {
    const float* o = c.Get<Constant::afUV_TexCoordOffsetV16>(k);
    FetchAt(env, in, 0, 0, o[0], o[1], taps[k]);
  }
  Fetch(env, in, 1, 0, previous);
  for (int l = 0; l < kLanes; ++l) {
    const auto height = [&](float s) { return s * p1[0] + p1[1]; };
    const float mean = (height(taps[0][l][0]) + height(taps[1][l][0]) + height(taps[2][l][0]) + height(taps[3][l][0])) * 0.25f;
    const float h = height(taps[4][l][0]);
    const float next = h + p0[0] * (h - height(previous[l][0])) + w * (mean - h);
    const float s = next * p1[2] + p1[3];
    const float rgba[4] = {s, s, s, 1.0f};
    PutLane(out.colors[0], l, rgba);
  }
}

// ---- Normal map from height (red), taps as the water step ----
// n = normalize(p (h_left - h_right), p (h_up - h_down), 1) in image axes (x right, y down, z up
// out of the image); rgb = n q + r, alpha = the height itself.

void GenerateNormalMapQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const float* k = c.Get<Constant::afRGBA_Modulate>(0);
  Rgba taps[5][kLanes];
  for (uint32_t t = 0; t < 5; ++t) {
    const float* o = c.Get<Constant::afUV_TexCoordOffsetV16>(t);
    FetchAt(env, in, 0, 0, o[0], o[1], taps[t]);
  }
  for (int l = 0; l < kLanes; ++l) {
    float n[3] = {k[0] * (taps[0][l][0] - taps[1][l][0]), k[0] * (taps[2][l][0] - taps[3][l][0]), 1.0f};
    Normalize3(n);
    const float rgba[4] = {n[0] * k[1] + k[2], n[1] * k[1] + k[2], n[2] * k[1] + k[2], taps[4][l][0]};
    PutLane(out.colors[0], l, rgba);
  }
}

// ---- Effect-mask composite: options colour channel (0..3) x 5 + alpha column (0 none, 1..4) ----
// Elements: 0 colour C (set 0), 1 mask 1 (set 1), 2 mask 2 (set 2), 3 alpha result A (set 0),
// 4 third image T (set 0), 5 mask 3 (set 3); modulate = (alpha scale, 0, 0, factor). Mask 1 splits
// the image between the colour and the alpha result, masks 2 and 3 limit each:
// m_c = mask2[c] (1 - mask1[c]), m_a = mask3[a] mask1[a].
// Without an alpha column: (C.rgb, C.a m_c). With one: rgb = lerp(C.rgb, A.rgb, m_a) + factor T.rgb
// m_a, alpha = lerp(C.a m_c, saturate(alpha scale A.a), m_a). Without masks (mask 1 zero, masks 2
// and 3 one) the result is C.

void CompositeEffectsMaskQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const float* k = c.Get<Constant::afRGBA_Modulate>(0);
  const uint32_t colourChannel = std::min<uint32_t>(env.variant.options / 5, 3);
  const uint32_t column = env.variant.options % 5;
  Rgba colour[kLanes], mask1[kLanes], mask2[kLanes], alpha[kLanes], third[kLanes], mask3[kLanes];
  Fetch(env, in, 0, 0, colour);
  Fetch(env, in, 1, 1, mask1);
  Fetch(env, in, 2, 2, mask2);
  if (column != 0) {
    Fetch(env, in, 3, 0, alpha);
    Fetch(env, in, 4, 0, third);
    Fetch(env, in, 5, 3, mask3);
  }
  for (int l = 0; l < kLanes; ++l) {
    const float mc = mask2[l][colourChannel] * (1.0f - mask1[l][colourChannel]);
    float rgba[4] = {colour[l][0], colour[l][1], colour[l][2], colour[l][3] * mc};
    if (column != 0) {
      const uint32_t a = column - 1;
      const float ma = mask3[l][a] * mask1[l][a];
      for (int ch = 0; ch < 3; ++ch) rgba[ch] += (alpha[l][ch] - rgba[ch]) * ma + k[3] * third[l][ch] * ma;
      rgba[3] += (Saturate(k[0] * alpha[l][3]) - rgba[3]) * ma;
    }
    PutLane(out.colors[0], l, rgba);
  }
}

}  // namespace

std::span<const Kernel> GlareKernelList() {
  static const Kernel kKernels[] = {
      {"texutil.ps.GlareGhost", nullptr, &GlareGhostQuad, nullptr},
      {"texutil.ps.LightShaftMask", nullptr, &LightShaftMaskQuad, nullptr},
      {"texutil.ps.Corona", nullptr, &CoronaQuad, nullptr},
      {"texutil.ps.ColorModulateByChannel", nullptr, &ColorModulateByChannelQuad, nullptr},
      {"texutil.ps.AnalyzeIntensity", nullptr, &AnalyzeIntensityQuad, nullptr},
      {"texutil.ps.GenerateNormalDepth", nullptr, &GenerateNormalDepthQuad, nullptr},
      {"texutil.ps.UpdateWaterHeight", nullptr, &UpdateWaterHeightQuad, nullptr},
      {"texutil.ps.GenerateNormalMap", nullptr, &GenerateNormalMapQuad, nullptr},
      {"texutil.ps.CompositeColorAndAlphaEffectsMask", nullptr, &CompositeEffectsMaskQuad, nullptr},
  };
  return kKernels;
}

}  // namespace texutil
