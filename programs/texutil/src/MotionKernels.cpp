// The camera motion-blur and heat-shimmer kernels (docs/texutil-kernels-motion.md has the formulas).
//
// Rotate-perspective blur: the pixel's clip position p = (x, y, 0.5, 1) (the depth the planner's
// probes use) goes through each tap's matrix; tap j reads the source at the projected point mapped
// into the source rectangle by afUVWQ_TexCoordScaleOffset[0], decoded by the pair (texel by texel
// before the bilinear weights, with the texel size in afUVWQ_TexCoordScaleOffset[2]) and weighted by
// colour j. With a falloff (variants 1 and 2) tap j's weight is also 1 - saturate((d - b) / a) for
// its clip-space reach d and the uploaded falloff form (a, b), and the sum is renormalised so the
// weights keep the colours' total (entry n of afRGBA_Modulate).

// Products and sums here round one at a time, as the general paths' do, so the wide forms give
// their bits: clang would otherwise fuse them inside an expression wherever a target has fused
// multiply-adds, also in code defined above the wide forms and inlined into them.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "DecodedTaps.h"
#include "KernelLists.h"

#include "SwProgramContainer.h"
#include "SwSimd.h"
#include "texutil/HdrEncoding.h"

namespace texutil {
namespace {

using swprog::Constant;
using swprog::QuadCoords;
using swprog::QuadFloat4;

constexpr Constant kMotionReads[] = {Constant::afRGBA_Modulate,
                                     Constant::afUVWQ_TexCoordScaleOffset,
                                     Constant::am44_TransformMatrix,
                                     Constant::fParam_HDRFormatFactor_LOGRGB,
                                     Constant::fParam_HDRFormatFactor_REINHARDRGB,
                                     Constant::fParam_HDRFormatFactor_RGBALUM};
constexpr swprog::ProgramDecl kMotionDecl{"texutil.ps.motion", swprog::Stage::kPixel, {}, kMotionReads, {}, 1, 1};
using Constants = swprog::ConstantView<kMotionDecl>;

constexpr uint32_t kMaxBlurTaps = 8;
constexpr float kClipDepth = 0.5f;

HdrFactors Factors(const Constants& c) {
  HdrFactors k{};
  for (int i = 0; i < 4; ++i) {
    k.logRGB[i] = c.Get<Constant::fParam_HDRFormatFactor_LOGRGB>()[i];
    k.rgbaLum[i] = c.Get<Constant::fParam_HDRFormatFactor_RGBALUM>()[i];
    k.reinhardRGB[i] = c.Get<Constant::fParam_HDRFormatFactor_REINHARDRGB>()[i];
  }
  return k;
}

bool Decodes(HdrEncoding encoding) { return encoding != HdrEncoding::kNone && encoding != HdrEncoding::kRGB; }

void RotatePerspectiveQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const uint32_t taps = std::clamp(env.variant.taps, 1u, kMaxBlurTaps);
  const HdrEncoding source = PairSource(env.variant.hdrPair);
  const HdrEncoding destination = PairDestination(env.variant.hdrPair);
  const HdrFactors factors = Factors(c);
  const bool falloff = env.variant.options != 0;
  const float* map = c.Get<Constant::afUVWQ_TexCoordScaleOffset>(0);
  const float* fade = c.Get<Constant::afUVWQ_TexCoordScaleOffset>(1);
  const float* texelSize = c.Get<Constant::afUVWQ_TexCoordScaleOffset>(2);
  const bool decodedTaps = Decodes(source) && texelSize[0] > 0.0f && texelSize[1] > 0.0f;
  const float* total = c.Get<Constant::afRGBA_Modulate>(taps);
  float sum[swprog::kLanes][4] = {};
  float weightSum[swprog::kLanes][4] = {};
  float plain[swprog::kLanes][4] = {};
  for (uint32_t j = 0; j < taps; ++j) {
    const float* m = c.Get<Constant::am44_TransformMatrix>(j);  // column by column
    const float* colour = c.Get<Constant::afRGBA_Modulate>(j);
    QuadCoords coords{};
    float weight[swprog::kLanes];
    for (int l = 0; l < swprog::kLanes; ++l) {
      const float x = in.varyings[0].x[l], y = in.varyings[0].y[l];
      const float p[4] = {x, y, kClipDepth, 1.0f};
      const float qx = p[0] * m[0] + p[1] * m[1] + p[2] * m[2] + p[3] * m[3];
      const float qy = p[0] * m[4] + p[1] * m[5] + p[2] * m[6] + p[3] * m[7];
      const float qw = p[0] * m[12] + p[1] * m[13] + p[2] * m[14] + p[3] * m[15];
      const float sx = qx / qw, sy = qy / qw;
      coords.u[l] = sx * map[0] + map[2];
      coords.v[l] = sy * map[1] + map[3];
      weight[l] = 1.0f;
      if (falloff) {
        const float d = std::hypot(sx - x, sy - y);
        weight[l] = 1.0f - std::clamp(d * fade[2] + fade[3], 0.0f, 1.0f);
      }
    }
    QuadFloat4 texel;
    if (decodedTaps) {
      SampleDecodedBilinear(env.resources, 0, 0, coords, texelSize, source, factors, texel);
    } else {
      env.resources.Sample(0, 0, coords, texel);
    }
    for (int l = 0; l < swprog::kLanes; ++l) {
      float rgba[4] = {texel.x[l], texel.y[l], texel.z[l], texel.w[l]};
      if (Decodes(source) && !decodedTaps) DecodeHdr(source, factors, rgba);
      for (int ch = 0; ch < 4; ++ch) {
        sum[l][ch] += weight[l] * colour[ch] * rgba[ch];
        weightSum[l][ch] += weight[l] * colour[ch];
        plain[l][ch] += colour[ch] * rgba[ch];
      }
    }
  }
  QuadFloat4& o = out.colors[0];
  for (int l = 0; l < swprog::kLanes; ++l) {
    float rgba[4];
    for (int ch = 0; ch < 4; ++ch) {
      // Faded taps hand their share to the others; a pixel whose taps all faded keeps the plain sum
      // rather than going black.
      if (!falloff) {
        rgba[ch] = sum[l][ch];
      } else {
        rgba[ch] = weightSum[l][ch] != 0.0f ? sum[l][ch] * total[ch] / weightSum[l][ch] : plain[l][ch];
      }
    }
    if (destination != HdrEncoding::kNone && destination != HdrEncoding::kRGB &&
        destination != HdrEncoding::kRGBFAST) {
      EncodeHdr(destination, factors, rgba);
    }
    o.x[l] = rgba[0];
    o.y[l] = rgba[1];
    o.z[l] = rgba[2];
    o.w[l] = rgba[3];
  }
}

// Make camera velocity. Coordinate set 0 reads the depth, set 1 is the pixel's clip position and
// set 2 (overwriting forms only) reads the application's velocity.
constexpr Constant kVelocityReads[] = {Constant::afRGBA_Modulate, Constant::am44_TransformMatrix,
                                       Constant::fParam_DepthCastScaleOffset, Constant::fParam_PerspectiveFactor};
constexpr swprog::ProgramDecl kVelocityDecl{"texutil.ps.velocity", swprog::Stage::kPixel, {}, kVelocityReads, {}, 3, 1};
using VelocityConstants = swprog::ConstantView<kVelocityDecl>;

constexpr uint32_t kChannelRGBA8 = 4;

// 16 bits of a value in [0, 1] as two bytes (high, low), each as byte / 255.
void PackUnit16(float v, float* hi, float* lo) {
  const float c = std::clamp(v, 0.0f, 1.0f);
  const auto q = static_cast<uint32_t>(std::lround(c * 65535.0f));
  *hi = static_cast<float>(q >> 8) / 255.0f;
  *lo = static_cast<float>(q & 0xffu) / 255.0f;
}

// 16 bits of four values in [0, 1] as two bytes each (high, low), each as byte / 255: PackUnit16 on
// four lanes. The clamp is spelt as std::clamp's compares (a NaN passes through), and lround as the
// truncation plus one where the fraction is a half or more: for the values in [0, 65535] left here
// the truncation, its float and the fraction are exact, so that is lround's half-away-from-zero.
// A NaN lane takes PackUnit16 itself, so it gets whatever lround makes of a NaN.
void PackUnit16Lanes(swprog::Lane4 v, float (&hi)[swprog::kLanes], float (&lo)[swprog::kLanes]) {
  using swprog::Lane4;
  using Bits4 = int32_t __attribute__((vector_size(16)));
  const Lane4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
  const Lane4 one = {1.0f, 1.0f, 1.0f, 1.0f};
  const Lane4 c = v < zero ? zero : (one < v ? one : v);
  const auto number = c == c;
  // NaN lanes are zeroed before the conversion, which is undefined for them.
  const Lane4 t = number ? c * 65535.0f : zero;
  const Bits4 whole = __builtin_convertvector(t, Bits4);
  const Lane4 fraction = t - __builtin_convertvector(whole, Lane4);
  const Bits4 q = whole + (fraction >= 0.5f ? Bits4{1, 1, 1, 1} : Bits4{0, 0, 0, 0});
  swprog::StoreLane4(hi, __builtin_convertvector(q >> 8, Lane4) / 255.0f);
  swprog::StoreLane4(lo, __builtin_convertvector(q & 0xff, Lane4) / 255.0f);
  for (int l = 0; l < swprog::kLanes; ++l) {
    if (number[l] == 0) PackUnit16(v[l], &hi[l], &lo[l]);
  }
}

// What every quad of a camera-velocity draw reads of the constants and variant, read once per call.
struct CameraVelocitySetup {
  explicit CameraVelocitySetup(const swprog::Env& env) : c(env.resources) {
    const uint32_t kind = env.variant.options / 8;
    channel = std::min(env.variant.options % 8, kChannelRGBA8);
    falloff = kind == 1 || kind == 3;
    overwrite = kind >= 2;
    scaleEncoding = c.Get<Constant::afRGBA_Modulate>(0);  // (a.x, a.y, b.x, b.y)
    ramps = c.Get<Constant::afRGBA_Modulate>(1);          // (c.x, c.y, F0', F1')
    inverse = c.Get<Constant::afRGBA_Modulate>(2);        // (1/a.x, 1/a.y, 1/b.x, -b.y/b.x)
    m = c.Get<Constant::am44_TransformMatrix>(0);         // column by column
    cast = c.Get<Constant::fParam_DepthCastScaleOffset>();
    planes = c.Get<Constant::fParam_PerspectiveFactor>();  // (n, f, n f, f - n)
  }

  VelocityConstants c;
  uint32_t channel = 0;
  bool falloff = false;
  bool overwrite = false;
  const float* scaleEncoding = nullptr;
  const float* ramps = nullptr;
  const float* inverse = nullptr;
  const float* m = nullptr;
  const float* cast = nullptr;
  const float* planes = nullptr;
};

QuadCoords CameraVelocityDepthCoords(const swprog::PixelInput& in) {
  QuadCoords coords{};
  for (int l = 0; l < swprog::kLanes; ++l) {
    coords.u[l] = in.varyings[0].x[l];
    coords.v[l] = in.varyings[0].y[l];
  }
  return coords;
}

// The application's velocity covers the whole target through its own viewport: the third
// coordinate set spans that viewport, so the texels a pooled texture holds beyond it are never read.
QuadCoords CameraVelocityPreviousCoords(const swprog::PixelInput& in) {
  QuadCoords coords{};
  for (int l = 0; l < swprog::kLanes; ++l) {
    coords.u[l] = in.varyings[2].x[l];
    coords.v[l] = in.varyings[2].y[l];
  }
  return coords;
}

// A quad's velocities from its depth samples and, when the form overwrites, the application's. The
// four lanes go at once, each through the operations (and the order) of a lane at a time, so the bits
// are those of the scalar forms: std::clamp is spelt as its compares, the branches as selects, and
// only hypot stays a lane at a time.
void CameraVelocityLanes(const CameraVelocitySetup& s, const swprog::PixelInput& in, const QuadFloat4& depth,
                         const QuadFloat4& previous, swprog::PixelOutput& out) {
  using swprog::Lane4;
  using swprog::LoadLane4;
  const Lane4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
  const Lane4 one = {1.0f, 1.0f, 1.0f, 1.0f};
  const Lane4 largest = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
  const float* scaleEncoding = s.scaleEncoding;
  const float* ramps = s.ramps;
  const float* inverse = s.inverse;
  const float* m = s.m;
  const float* cast = s.cast;
  const float* planes = s.planes;
  const Lane4 x = LoadLane4(in.varyings[1].x), y = LoadLane4(in.varyings[1].y);
  const Lane4 z = LoadLane4(depth.x) * cast[0] + cast[1];
  const Lane4 qx = x * m[0] + y * m[1] + z * m[2] + one * m[3];
  const Lane4 qy = x * m[4] + y * m[5] + z * m[6] + one * m[7];
  const Lane4 qw = x * m[12] + y * m[13] + z * m[14] + one * m[15];
  // A point the matrix sends to w = 0 (at the other camera's eye plane) has no screen position:
  // it gets no velocity rather than an infinite one (finite as two compares, a NaN failing both).
  const Lane4 sx = qx / qw, sy = qy / qw;
  const auto placed = (qw != zero) & (sx >= -largest) & (sx <= largest) & (sy >= -largest) & (sy <= largest);
  Lane4 vx = placed ? (sx - x) * scaleEncoding[0] : zero;
  Lane4 vy = placed ? (sy - y) * scaleEncoding[1] : zero;
  if (s.falloff && ramps[2] != 0.0f) {
    // Fades with the pixel's view depth, as a fraction of near .. far: full up to F1', gone at F1' + F0'.
    const Lane4 span = planes[1] - z * planes[3];
    const Lane4 view = span != zero ? planes[2] / span : Lane4{planes[1], planes[1], planes[1], planes[1]};
    const Lane4 d = planes[3] != 0.0f ? (view - planes[0]) / planes[3] : zero;
    const Lane4 t = (d - ramps[3]) / ramps[2];
    const Lane4 w = 1.0f - (t < zero ? zero : (one < t ? one : t));
    vx *= w;
    vy *= w;
  }
  if (s.overwrite) {
    // The application's velocity (decoded back to the scaled units) takes over as its length rises
    // from c.y to c.y + c.x; with c.x = 0 it takes over wholly above c.y.
    const Lane4 ux = (LoadLane4(previous.x) - scaleEncoding[3]) * inverse[2];
    const Lane4 uy = (LoadLane4(previous.y) - scaleEncoding[3]) * inverse[2];
    Lane4 length = zero;
    for (int l = 0; l < swprog::kLanes; ++l) length[l] = std::hypot(ux[l], uy[l]);
    Lane4 k;
    if (ramps[0] != 0.0f) {
      const Lane4 t = (length - ramps[1]) / ramps[0];
      k = t < zero ? zero : (one < t ? one : t);
    } else {
      k = length > ramps[1] ? one : zero;
    }
    vx += (ux - vx) * k;
    vy += (uy - vy) * k;
  }
  const Lane4 ex = vx * scaleEncoding[2] + scaleEncoding[3];
  const Lane4 ey = vy * scaleEncoding[2] + scaleEncoding[3];
  QuadFloat4& o = out.colors[0];
  if (s.channel == kChannelRGBA8) {
    PackUnit16Lanes(ex, o.x, o.y);
    PackUnit16Lanes(ey, o.z, o.w);
    return;
  }
  float (*const channels[4])[swprog::kLanes] = {&o.x, &o.y, &o.z, &o.w};
  for (float (*channel)[swprog::kLanes] : channels) swprog::StoreLane4(*channel, zero);
  swprog::StoreLane4(*channels[s.channel], ex);
  swprog::StoreLane4(*channels[(s.channel + 1) % 4], ey);
}

void MakeCameraVelocityQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const CameraVelocitySetup s(env);
  QuadFloat4 depth;
  env.resources.Sample(0, 0, CameraVelocityDepthCoords(in), depth);
  QuadFloat4 previous{};
  if (s.overwrite) env.resources.Sample(1, 1, CameraVelocityPreviousCoords(in), previous);
  CameraVelocityLanes(s, in, depth, previous, out);
}

// The span form: the constants read once for the span, the depth samples of every quad in one
// call and (when the form overwrites) the application's velocities in another; each quad then
// worked out as the quad kernel works it out.
void MakeCameraVelocitySpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out,
                            uint32_t quads) {
  if (quads > swprog::kMaxSpanQuads) {
    for (uint32_t q = 0; q < quads; ++q) MakeCameraVelocityQuad(env, in[q], out[q]);
    return;
  }
  const CameraVelocitySetup s(env);
  QuadCoords coords[swprog::kMaxSpanQuads];
  for (uint32_t q = 0; q < quads; ++q) coords[q] = CameraVelocityDepthCoords(in[q]);
  QuadFloat4 depth[swprog::kMaxSpanQuads];
  env.resources.SampleQuads(0, 0, coords, quads, depth);
  QuadFloat4 previous[swprog::kMaxSpanQuads] = {};
  if (s.overwrite) {
    for (uint32_t q = 0; q < quads; ++q) coords[q] = CameraVelocityPreviousCoords(in[q]);
    env.resources.SampleQuads(1, 1, coords, quads, previous);
  }
  for (uint32_t q = 0; q < quads; ++q) CameraVelocityLanes(s, in[q], depth[q], previous[q], out[q]);
}

// Velocity blur. afRGBA_Offset: [0] the velocity decode, [1] the same times the step (the per-tap
// step in texture coordinates), [2] (step, e0, e1), [3] (e2, e3), [4] source coordinates to clip.
constexpr Constant kBlurReads[] = {Constant::afRGBA_Modulate, Constant::afRGBA_Offset,
                                   Constant::fParam_HDRFormatFactor_LOGRGB,
                                   Constant::fParam_HDRFormatFactor_REINHARDRGB,
                                   Constant::fParam_HDRFormatFactor_RGBALUM};
constexpr swprog::ProgramDecl kBlurDecl{"texutil.ps.velocityblur", swprog::Stage::kPixel, {}, kBlurReads, {}, 1, 1};
using BlurConstants = swprog::ConstantView<kBlurDecl>;

// What every quad of a velocity-blur draw reads of the constants and variant, read once per call.
struct VelocityBlurSetup {
  explicit VelocityBlurSetup(const swprog::Env& env) : c(env.resources) {
    taps = std::clamp(env.variant.taps, 1u, kMaxBlurTaps);
    const uint32_t options = env.variant.options;
    innerScreen = (options & 1u) != 0;
    kind = (options % 8) / 2;  // 0 centred, 1 along the velocity, 2 along it with the depth test
    clamp = options >= 8;
    source = PairSource(env.variant.hdrPair);
    destination = PairDestination(env.variant.hdrPair);
    for (int i = 0; i < 4; ++i) {
      factors.logRGB[i] = c.Get<Constant::fParam_HDRFormatFactor_LOGRGB>()[i];
      factors.rgbaLum[i] = c.Get<Constant::fParam_HDRFormatFactor_RGBALUM>()[i];
      factors.reinhardRGB[i] = c.Get<Constant::fParam_HDRFormatFactor_REINHARDRGB>()[i];
    }
    decode = c.Get<Constant::afRGBA_Offset>(0);
    stepDecode = c.Get<Constant::afRGBA_Offset>(1);
    e01 = c.Get<Constant::afRGBA_Offset>(2);
    toClip = c.Get<Constant::afRGBA_Offset>(4);
    depthRange = c.Get<Constant::afRGBA_Offset>(3)[0];
    texelSize = c.Get<Constant::afRGBA_Offset>(5);
    decodedTaps = Decodes(source) && texelSize[0] > 0.0f && texelSize[1] > 0.0f;
    stillBand = texelSize[2];
    depthTest = kind == 2 && depthRange > 0.0f;
    // Centred taps start half the reach behind the pixel; the directional ones start at it.
    first = kind == 0 ? -0.5f * static_cast<float>(taps - 1) : 0.0f;
  }

  BlurConstants c;
  uint32_t taps = 1;
  bool innerScreen = false;
  uint32_t kind = 0;
  bool clamp = false;
  bool depthTest = false;
  HdrEncoding source = HdrEncoding::kNone;
  HdrEncoding destination = HdrEncoding::kNone;
  HdrFactors factors{};
  const float* decode = nullptr;
  const float* stepDecode = nullptr;
  const float* e01 = nullptr;
  const float* toClip = nullptr;
  const float* texelSize = nullptr;  // the colour source's, when its taps are decoded texel by texel
  bool decodedTaps = false;
  // A stored velocity within one code of the middle on both axes is no motion (0 for buffers that
  // hold the middle itself).
  float stillBand = 0.0f;
  float depthRange = 0.0f;
  float first = 0.0f;
};

// A quad's tap coordinates and screen weights from its centre and its velocity sample.
void VelocityBlurTaps(const VelocityBlurSetup& s, const QuadCoords& centre, const QuadFloat4& velocity,
                      QuadCoords* coords, swprog::Lane4* weight) {
  using swprog::Lane4;
  float stepU[swprog::kLanes], stepV[swprog::kLanes];
  for (int l = 0; l < swprog::kLanes; ++l) {
    stepU[l] = velocity.x[l] * s.stepDecode[0] + s.stepDecode[2];
    stepV[l] = velocity.y[l] * s.stepDecode[1] + s.stepDecode[3];
    if (s.stillBand > 0.0f &&
        std::fabs(velocity.x[l] * s.decode[0] + s.decode[2]) < s.stillBand * std::fabs(s.decode[0]) &&
        std::fabs(velocity.y[l] * s.decode[1] + s.decode[3]) < s.stillBand * std::fabs(s.decode[1])) {
      stepU[l] = stepV[l] = 0.0f;
    }
    if (s.clamp && s.e01[3] > 0.0f) {
      // The decoded velocity is held to the clamp length; the step shrinks with it.
      const float length =
          std::hypot(velocity.x[l] * s.decode[0] + s.decode[2], velocity.y[l] * s.decode[1] + s.decode[3]);
      if (length > s.e01[3]) {
        stepU[l] *= s.e01[3] / length;
        stepV[l] *= s.e01[3] / length;
      }
    }
  }
  // The weights and sums run on the four lanes at once, each lane through the operations (and the
  // order) of the tap-by-tap loop, so the bits are the same.
  const Lane4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
  const Lane4 one = {1.0f, 1.0f, 1.0f, 1.0f};
  const Lane4 cu = swprog::LoadLane4(centre.u), cv = swprog::LoadLane4(centre.v);
  const Lane4 su = swprog::LoadLane4(stepU), sv = swprog::LoadLane4(stepV);
  // The setup's values in locals: read through its pointers, they were read again for every tap, as
  // the taps' stores might have changed them.
  const uint32_t taps = s.taps;
  const float first = s.first;
  const bool innerScreen = s.innerScreen;
  const float toClip[4] = {s.toClip[0], s.toClip[1], s.toClip[2], s.toClip[3]};
  for (uint32_t j = 0; j < taps; ++j) {
    const float t = first + static_cast<float>(j);
    coords[j] = QuadCoords{};
    const Lane4 u = cu + t * su, v = cv + t * sv;
    swprog::StoreLane4(coords[j].u, u);
    swprog::StoreLane4(coords[j].v, v);
    weight[j] = one;
    if (innerScreen) {
      // Taps off the screen (by clip position) drop out instead of repeating the edge (|x| <= 1
      // as two compares, a NaN failing both).
      const Lane4 cx = u * toClip[0] + toClip[2];
      const Lane4 cy = v * toClip[1] + toClip[3];
      weight[j] = ((cx >= -one) & (cx <= one) & (cy >= -one) & (cy <= one)) ? one : zero;
    }
  }
}

// A quad's colour from its taps' samples (decoded here where the pair says so), weights and, with
// the depth test, the depths (the velocity samples' third channel) at its taps.
void VelocityBlurSums(const VelocityBlurSetup& s, const QuadFloat4& velocity, QuadFloat4* texels,
                      const swprog::Lane4* tapDepth, swprog::Lane4* weight, QuadFloat4& o) {
  using swprog::Lane4;
  using swprog::LoadLane4;
  const Lane4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
  const Lane4 one = {1.0f, 1.0f, 1.0f, 1.0f};
  const uint32_t taps = s.taps;
  if (s.depthTest) {
    // A tap whose surface lies behind the pixel's by the depth range or more would smear the
    // background over it: its weight falls linearly to 0 across that range (std::clamp as the
    // compares below spell it).
    const Lane4 pixelDepth = LoadLane4(velocity.z);
    for (uint32_t j = 0; j < taps; ++j) {
      const Lane4 behind = (tapDepth[j] - pixelDepth) / s.depthRange;
      const Lane4 share = behind < zero ? zero : (one < behind ? one : behind);
      weight[j] *= 1.0f - share;
    }
  }
  if (Decodes(s.source) && !s.decodedTaps) {
    for (uint32_t j = 0; j < taps; ++j) {
      QuadFloat4& texel = texels[j];
      for (int l = 0; l < swprog::kLanes; ++l) {
        float rgba[4] = {texel.x[l], texel.y[l], texel.z[l], texel.w[l]};
        DecodeHdr(s.source, s.factors, rgba);
        texel.x[l] = rgba[0];
        texel.y[l] = rgba[1];
        texel.z[l] = rgba[2];
        texel.w[l] = rgba[3];
      }
    }
  }
  Lane4 sum[4] = {zero, zero, zero, zero};
  Lane4 weightSum[4] = {zero, zero, zero, zero};
  for (uint32_t j = 0; j < taps; ++j) {
    const float* colour = s.c.Get<Constant::afRGBA_Modulate>(j);
    const QuadFloat4& texel = texels[j];
    const Lane4 channels[4] = {LoadLane4(texel.x), LoadLane4(texel.y), LoadLane4(texel.z), LoadLane4(texel.w)};
    for (int ch = 0; ch < 4; ++ch) {
      const Lane4 share = weight[j] * colour[ch];
      sum[ch] += share * channels[ch];
      weightSum[ch] += share;
    }
  }
  const float* total = s.c.Get<Constant::afRGBA_Modulate>(taps);
  // Taps that dropped out hand their share to the others, so the picture keeps its brightness.
  float mean[4][swprog::kLanes];
  for (int ch = 0; ch < 4; ++ch) {
    swprog::StoreLane4(mean[ch], weightSum[ch] != zero ? sum[ch] * total[ch] / weightSum[ch] : zero);
  }
  for (int l = 0; l < swprog::kLanes; ++l) {
    float rgba[4] = {mean[0][l], mean[1][l], mean[2][l], mean[3][l]};
    if (s.destination != HdrEncoding::kNone && s.destination != HdrEncoding::kRGB &&
        s.destination != HdrEncoding::kRGBFAST) {
      EncodeHdr(s.destination, s.factors, rgba);
    }
    o.x[l] = rgba[0];
    o.y[l] = rgba[1];
    o.z[l] = rgba[2];
    o.w[l] = rgba[3];
  }
}

// VelocityBlurSums for kQuads quads side by side, no pair decoding or encoding: their lanes in one
// vector V (quad after quad), each lane through the operations of VelocityBlurSums in its order.
// Quad q's taps, depths and weights start at index q x taps.
// The lanes of kQuads quads (a Lane4 each, `stride` bytes apart from `first`) joined in registers:
// written through memory, the four 16-byte parts would wait for one 64-byte load.
inline swprog::Lane4 Lane4At(const void* at) {
  swprog::Lane4 v;
  std::memcpy(&v, at, sizeof(v));
  return v;
}
template <class V, int kQuads>
__attribute__((always_inline)) inline void QuadLanes(V& v, const void* first, size_t stride) {
  const auto* at = static_cast<const char*>(first);
  if constexpr (kQuads == 2) {
    v = __builtin_shufflevector(Lane4At(at), Lane4At(at + stride), 0, 1, 2, 3, 4, 5, 6, 7);
  } else {
    static_assert(kQuads == 4);
    using Half = float __attribute__((vector_size(32), aligned(4)));
    const Half low = __builtin_shufflevector(Lane4At(at), Lane4At(at + stride), 0, 1, 2, 3, 4, 5, 6, 7);
    const Half high =
        __builtin_shufflevector(Lane4At(at + 2 * stride), Lane4At(at + 3 * stride), 0, 1, 2, 3, 4, 5, 6, 7);
    v = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  }
}

template <class V, int kQuads>
__attribute__((always_inline)) inline void PlainBlurSums(const VelocityBlurSetup& s, const QuadFloat4* velocity,
                                                         const QuadFloat4* texels, const swprog::Lane4* tapDepth,
                                                         const swprog::Lane4* weight, swprog::PixelOutput* out) {
  const uint32_t taps = s.taps;
  const size_t tapStride = taps * sizeof(swprog::Lane4), texelStride = taps * sizeof(QuadFloat4);
  const V zero = {};
  const V one = zero + 1.0f;
  V tapWeight[kMaxBlurTaps];
  for (uint32_t j = 0; j < taps; ++j) QuadLanes<V, kQuads>(tapWeight[j], &weight[j], tapStride);
  if (s.depthTest) {
    V pixelDepth, depth;
    QuadLanes<V, kQuads>(pixelDepth, velocity[0].z, sizeof(QuadFloat4));
    for (uint32_t j = 0; j < taps; ++j) {
      QuadLanes<V, kQuads>(depth, &tapDepth[j], tapStride);
      const V behind = (depth - pixelDepth) / s.depthRange;
      const V share = behind < zero ? zero : (one < behind ? one : behind);
      tapWeight[j] *= 1.0f - share;
    }
  }
  V sum[4] = {zero, zero, zero, zero};
  V weightSum[4] = {zero, zero, zero, zero};
  for (uint32_t j = 0; j < taps; ++j) {
    const float* colour = s.c.Get<Constant::afRGBA_Modulate>(j);
    V channels[4];
    QuadLanes<V, kQuads>(channels[0], texels[j].x, texelStride);
    QuadLanes<V, kQuads>(channels[1], texels[j].y, texelStride);
    QuadLanes<V, kQuads>(channels[2], texels[j].z, texelStride);
    QuadLanes<V, kQuads>(channels[3], texels[j].w, texelStride);
    for (int ch = 0; ch < 4; ++ch) {
      const V share = tapWeight[j] * colour[ch];
      sum[ch] += share * channels[ch];
      weightSum[ch] += share;
    }
  }
  const float* total = s.c.Get<Constant::afRGBA_Modulate>(taps);
  for (int ch = 0; ch < 4; ++ch) {
    V mean = weightSum[ch] != zero ? sum[ch] * total[ch] / weightSum[ch] : zero;
    // Held whole in a register: where only its quads' parts were stored, GCC split the select into
    // parts and worked those out a lane at a time on the widest vectors. (Clang keeps the select
    // whole, and refuses the register constraint for vectors wider than the function's target.)
#if !defined(__clang__)
    asm("" : "+v"(mean));
#endif
    for (int q = 0; q < kQuads; ++q) {
      QuadFloat4& o = out[q].colors[0];
      float* to = ch == 0 ? o.x : ch == 1 ? o.y : ch == 2 ? o.z : o.w;
      std::memcpy(to, reinterpret_cast<const char*>(&mean) + 16 * q, 16);
    }
  }
}

// The wide forms, taken where the device's width (SwSimd.h) allows. GCC would fuse their products
// and sums where the target has fused multiply-adds (AVX-512 brings them), which rounds once and
// changes bits: contraction is off for them; clang contracts only within an expression and is told
// not to for the whole file.
#if defined(__clang__)
#define TU_EXACT_FP
#else
#define TU_EXACT_FP optimize("fp-contract=off")
#endif
using Lane8 = float __attribute__((vector_size(32), aligned(4)));
using Lane16 = float __attribute__((vector_size(64), aligned(4)));

__attribute__((target("avx2,f16c"), TU_EXACT_FP)) void PlainBlurSums2(const VelocityBlurSetup& s,
                                                                      const QuadFloat4* velocity,
                                                                      const QuadFloat4* texels,
                                                                      const swprog::Lane4* tapDepth,
                                                                      const swprog::Lane4* weight,
                                                                      swprog::PixelOutput* out) {
  PlainBlurSums<Lane8, 2>(s, velocity, texels, tapDepth, weight, out);
}
__attribute__((target("avx512f,avx512vl,avx512bw,avx512dq,avx2,f16c"), TU_EXACT_FP)) void PlainBlurSums4(
    const VelocityBlurSetup& s, const QuadFloat4* velocity, const QuadFloat4* texels, const swprog::Lane4* tapDepth,
    const swprog::Lane4* weight, swprog::PixelOutput* out) {
  PlainBlurSums<Lane16, 4>(s, velocity, texels, tapDepth, weight, out);
}
#undef TU_EXACT_FP

// The draw's table of decoded stored values, for the colour source's rows.
static_assert(sizeof(DecodeTable) <= swprog::kMaxPreparedBytes);
void PrepareVelocityDecodeTable(const swprog::Env& env, void* block) {
  const VelocityBlurSetup s(env);
  FillDecodeTable(s.source, s.factors, *static_cast<DecodeTable*>(block));
}

// The colour taps of `count` tap positions: as the sampler filters them, or decoded before they are
// interpolated (from the source's rows where the device lays them out, else four samples a tap).
void SampleColourTaps(const swprog::Env& env, const VelocityBlurSetup& s, const QuadCoords* coords, uint32_t count,
                      QuadFloat4* texels) {
  if (!s.decodedTaps) {
    env.resources.SampleQuads(1, 1, coords, count, texels);
    return;
  }
  const auto* table = TableDecodes(s.source) ? static_cast<const DecodeTable*>(
                                                   env.resources.Prepared(&PrepareVelocityDecodeTable, env))
                                             : nullptr;
  const DecodedRows rows(env.resources, 1, 1, s.texelSize, s.source, s.factors, table);
  bool served[swprog::kMaxSpanQuads * kMaxBlurTaps] = {};
  if (rows.Ready()) rows.BilinearTaps(coords, count, texels, served);
  for (uint32_t i = 0; i < count; ++i) {
    if (!served[i]) SampleDecodedBilinear(env.resources, 1, 1, coords[i], s.texelSize, s.source, s.factors, texels[i]);
  }
}

QuadCoords VelocityBlurCentre(const swprog::PixelInput& in) {
  QuadCoords centre{};
  for (int l = 0; l < swprog::kLanes; ++l) {
    centre.u[l] = in.varyings[0].x[l];
    centre.v[l] = in.varyings[0].y[l];
  }
  return centre;
}

// A directional blur's first tap lies at the pixel itself: where its coordinates are the centre's,
// bit for bit (a step that is not finite puts a NaN there), the depth test's velocity sample at that
// tap is the centre's own sample, and the device is not asked for it again.
bool TapAtCentre(const VelocityBlurSetup& s, const QuadCoords& tap, const QuadCoords& centre) {
  return s.first == 0.0f && std::memcmp(tap.u, centre.u, sizeof(tap.u)) == 0 &&
         std::memcmp(tap.v, centre.v, sizeof(tap.v)) == 0 && std::memcmp(tap.w, centre.w, sizeof(tap.w)) == 0;
}

void VelocityBlurQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const VelocityBlurSetup s(env);
  const QuadCoords centre = VelocityBlurCentre(in);
  QuadFloat4 velocity;
  env.resources.Sample(0, 0, centre, velocity);
  QuadCoords coords[kMaxBlurTaps];
  swprog::Lane4 weight[kMaxBlurTaps];
  VelocityBlurTaps(s, centre, velocity, coords, weight);
  // Every tap's samples (and the velocity samples of the depth test) in one call per texture, so
  // that the device serves the taps as a batch.
  QuadFloat4 texels[kMaxBlurTaps];
  SampleColourTaps(env, s, coords, s.taps, texels);
  swprog::Lane4 tapDepth[kMaxBlurTaps];
  if (s.depthTest) {
    // Only the depths (the third channel) of the taps' velocity samples are used.
    const uint32_t skip = TapAtCentre(s, coords[0], centre) ? 1 : 0;
    float depth[kMaxBlurTaps][swprog::kLanes];
    if (s.taps > skip) env.resources.SampleQuadsChannel(0, 0, coords + skip, s.taps - skip, 2, depth + skip);
    if (skip != 0) std::memcpy(depth[0], velocity.z, sizeof(depth[0]));
    for (uint32_t j = 0; j < s.taps; ++j) tapDepth[j] = swprog::LoadLane4(depth[j]);
  }
  VelocityBlurSums(s, velocity, texels, tapDepth, weight, out.colors[0]);
}

// The span form: the constants read once for the span, the centres' velocity samples in one call
// and every quad's taps in one call per texture (up to 64 quads' worth), each quad then summed as
// the quad kernel sums it.
void VelocityBlurSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out,
                      uint32_t quads) {
  if (quads > swprog::kMaxSpanQuads) {
    for (uint32_t q = 0; q < quads; ++q) VelocityBlurQuad(env, in[q], out[q]);
    return;
  }
  const VelocityBlurSetup s(env);
  QuadCoords centres[swprog::kMaxSpanQuads];
  for (uint32_t q = 0; q < quads; ++q) centres[q] = VelocityBlurCentre(in[q]);
  QuadFloat4 velocity[swprog::kMaxSpanQuads];
  env.resources.SampleQuads(0, 0, centres, quads, velocity);
  constexpr uint32_t kSpanTaps = swprog::kMaxSpanQuads * kMaxBlurTaps;
  QuadCoords coords[kSpanTaps];
  swprog::Lane4 weight[kSpanTaps];
  for (uint32_t q = 0; q < quads; ++q) VelocityBlurTaps(s, centres[q], velocity[q], coords + q * s.taps, weight + q * s.taps);
  QuadFloat4 texels[kSpanTaps];
  // Every quad's taps were written above (quads x taps of them); GCC at -O3 cannot follow the
  // loop's count into the call and takes the unwritten rest of the array for read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  SampleColourTaps(env, s, coords, quads * s.taps, texels);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  swprog::Lane4 tapDepth[kSpanTaps];
  if (s.depthTest) {
    // The taps the depth test still has to read, quad after quad, without the first taps that
    // lie at their centres.
    QuadCoords asked[kSpanTaps];
    bool atCentre[swprog::kMaxSpanQuads];
    uint32_t count = 0;
    for (uint32_t q = 0; q < quads; ++q) {
      const QuadCoords* taps = coords + q * s.taps;
      atCentre[q] = TapAtCentre(s, taps[0], centres[q]);
      for (uint32_t j = atCentre[q] ? 1 : 0; j < s.taps; ++j) asked[count++] = taps[j];
    }
    float askedDepth[kSpanTaps][swprog::kLanes];
    if (count > 0) env.resources.SampleQuadsChannel(0, 0, asked, count, 2, askedDepth);
    const float(*next)[swprog::kLanes] = askedDepth;
    for (uint32_t q = 0; q < quads; ++q) {
      swprog::Lane4* depth = tapDepth + q * s.taps;
      for (uint32_t j = 0; j < s.taps; ++j) {
        depth[j] = j == 0 && atCentre[q] ? swprog::LoadLane4(velocity[q].z) : swprog::LoadLane4(*next++);
      }
    }
  }
  uint32_t q = 0;
  // Without pair decoding or encoding (per lane, a quad at a time), quads go two or four at a time
  // where the width allows.
  const bool plain = (s.source == HdrEncoding::kNone || s.source == HdrEncoding::kRGB) &&
                     (s.destination == HdrEncoding::kNone || s.destination == HdrEncoding::kRGB ||
                      s.destination == HdrEncoding::kRGBFAST);
  if (plain && swsimd::Has(swsimd::Width::kAvx512)) {
    for (; q + 4 <= quads; q += 4) {
      PlainBlurSums4(s, velocity + q, texels + q * s.taps, tapDepth + q * s.taps, weight + q * s.taps, out + q);
    }
  } else if (plain && swsimd::Has(swsimd::Width::kAvx2)) {
    for (; q + 2 <= quads; q += 2) {
      PlainBlurSums2(s, velocity + q, texels + q * s.taps, tapDepth + q * s.taps, weight + q * s.taps, out + q);
    }
  }
  for (; q < quads; ++q) {
    VelocityBlurSums(s, velocity[q], texels + q * s.taps, tapDepth + q * s.taps, weight + q * s.taps,
                     out[q].colors[0]);
  }
}

// Heat shimmer. Set 0 the homogeneous source position, set 1 (corner u, v, noise coordinates),
// set 2 (corner weight x depth fade, ...). afUV_TexCoordOffsetP32[0] = (noise offset, e1, e2),
// m44_ColorTransformMatrix the noise-to-source displacement at unit view depth, afRGBA_Constant[0]
// the colour (its alpha the shimmer's strength). Variant options: 1 for the blending forms.
constexpr Constant kShimmerReads[] = {Constant::afRGBA_Constant, Constant::afUV_TexCoordOffsetP32,
                                      Constant::m44_ColorTransformMatrix};
constexpr swprog::ProgramDecl kShimmerDecl{"texutil.ps.shimmer", swprog::Stage::kPixel, {}, kShimmerReads, {}, 3, 1};
using ShimmerConstants = swprog::ConstantView<kShimmerDecl>;

constexpr uint32_t kMaxShimmerTaps = 4;

void HeatShimmerQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const ShimmerConstants c(env.resources);
  const uint32_t taps = std::clamp(env.variant.taps, 1u, kMaxShimmerTaps);
  const bool blend = env.variant.options != 0;
  const float* noiseVector = c.Get<Constant::afUV_TexCoordOffsetP32>(0);  // (offset x, offset y, e1, e2)
  const float* m = c.Get<Constant::m44_ColorTransformMatrix>();          // column by column
  const float* colour = c.Get<Constant::afRGBA_Constant>(0);
  const float amplitude = noiseVector[2], speed = noiseVector[3];

  QuadCoords fadeCoords{}, noiseCoords{};
  for (int l = 0; l < swprog::kLanes; ++l) {
    fadeCoords.u[l] = in.varyings[1].x[l];
    fadeCoords.v[l] = in.varyings[1].y[l];
    noiseCoords.u[l] = in.varyings[1].z[l] + speed * noiseVector[0];
    noiseCoords.v[l] = in.varyings[1].w[l] + speed * noiseVector[1];
  }
  QuadFloat4 fade, noise;
  env.resources.Sample(2, 2, fadeCoords, fade);
  env.resources.Sample(1, 1, noiseCoords, noise);

  float origin[swprog::kLanes][2], shift[swprog::kLanes][2], strength[swprog::kLanes];
  for (int l = 0; l < swprog::kLanes; ++l) {
    const float depth = in.varyings[0].w[l];
    origin[l][0] = in.varyings[0].x[l] / depth;
    origin[l][1] = in.varyings[0].y[l] / depth;
    strength[l] = std::clamp(in.varyings[2].x[l] * fade.x[l], 0.0f, 1.0f) * colour[3];
    // The noise, centred on 0, displaces the lookup by e1 view-space units at the particle's
    // depth; the non-blending forms fade the displacement itself, the blending ones the mix.
    const float nx = 2.0f * noise.x[l] - 1.0f, ny = 2.0f * noise.y[l] - 1.0f;
    const float k = depth > 0.0f ? amplitude / depth * (blend ? 1.0f : strength[l]) : 0.0f;
    shift[l][0] = k * (nx * m[0] + ny * m[1]);
    shift[l][1] = k * (nx * m[4] + ny * m[5]);
  }
  // Taps spread evenly up to the full displacement soften the distorted picture.
  float sum[swprog::kLanes][4] = {};
  for (uint32_t j = 1; j <= taps; ++j) {
    const float t = static_cast<float>(j) / static_cast<float>(taps);
    QuadCoords coords{};
    for (int l = 0; l < swprog::kLanes; ++l) {
      coords.u[l] = origin[l][0] + t * shift[l][0];
      coords.v[l] = origin[l][1] + t * shift[l][1];
    }
    QuadFloat4 texel;
    env.resources.Sample(0, 0, coords, texel);
    for (int l = 0; l < swprog::kLanes; ++l) {
      sum[l][0] += texel.x[l];
      sum[l][1] += texel.y[l];
      sum[l][2] += texel.z[l];
      sum[l][3] += texel.w[l];
    }
  }
  QuadFloat4& o = out.colors[0];
  const float share = 1.0f / static_cast<float>(taps);
  for (int l = 0; l < swprog::kLanes; ++l) {
    float tint[3];
    for (int ch = 0; ch < 3; ++ch) tint[ch] = blend ? colour[ch] : 1.0f + strength[l] * (colour[ch] - 1.0f);
    o.x[l] = sum[l][0] * share * tint[0];
    o.y[l] = sum[l][1] * share * tint[1];
    o.z[l] = sum[l][2] * share * tint[2];
    o.w[l] = blend ? strength[l] : sum[l][3] * share;
  }
}

}  // namespace

std::span<const Kernel> MotionKernelList() {
  static const Kernel kKernels[] = {
      {"texutil.ps.MotionBlurCameraRotatePerspective", nullptr, &RotatePerspectiveQuad, nullptr},
      {"texutil.ps.MotionBlurMakeCameraVelocity", nullptr, &MakeCameraVelocityQuad, &MakeCameraVelocitySpan},
      {"texutil.ps.MotionBlurVelocity", nullptr, &VelocityBlurQuad, &VelocityBlurSpan},
      {"texutil.ps.HeatShimmerParticle", nullptr, &HeatShimmerQuad, nullptr},
  };
  return kKernels;
}

}  // namespace texutil
