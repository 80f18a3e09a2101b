// The camera motion-blur and heat-shimmer kernels.
//
// Rotate-perspective blur: the pixel's clip position p = (x, y, 0.5, 1) (the depth the planner's
// probes use) goes through each tap's matrix; tap j reads the source at the projected point mapped
// into the source rectangle by afUVWQ_TexCoordScaleOffset[0], decoded by the pair and weighted by
// colour j. With a falloff (variants 1 and 2) tap j's weight is also 1 - saturate((d - b) / a) for
// its clip-space reach d and the uploaded falloff form (a, b), and the sum is renormalised so the
// weights keep the colours' total (entry n of afRGBA_Modulate).
#include <algorithm>
#include <cmath>

#include "KernelLists.h"

#include "SwProgramContainer.h"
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

void RotatePerspectiveQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const uint32_t taps = std::clamp(env.variant.taps, 1u, kMaxBlurTaps);
  const HdrEncoding source = PairSource(env.variant.hdrPair);
  const HdrEncoding destination = PairDestination(env.variant.hdrPair);
  const HdrFactors factors = Factors(c);
  const bool falloff = env.variant.options != 0;
  const float* map = c.Get<Constant::afUVWQ_TexCoordScaleOffset>(0);
  const float* fade = c.Get<Constant::afUVWQ_TexCoordScaleOffset>(1);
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
    env.resources.Sample(0, 0, coords, texel);
    for (int l = 0; l < swprog::kLanes; ++l) {
      float rgba[4] = {texel.x[l], texel.y[l], texel.z[l], texel.w[l]};
      if (source != HdrEncoding::kNone && source != HdrEncoding::kRGB) DecodeHdr(source, factors, rgba);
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

}  // namespace

std::span<const Kernel> MotionKernelList() {
  static const Kernel kKernels[] = {
      {"texutil.ps.MotionBlurCameraRotatePerspective", nullptr, &RotatePerspectiveQuad, nullptr},
  };
  return kKernels;
}

}  // namespace texutil
