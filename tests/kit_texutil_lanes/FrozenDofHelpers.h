// What the frozen lane-at-a-time depth-of-field kernels of this area share (layer masks, level
// pairs, blur factors): lane access, the constants they read, the HDR factors, a quad's sampling
// and the tap offsets, as the library had them when the kernels were frozen.
#pragma once

#include "SwProgram.h"
#include "SwProgramContainer.h"
#include "texutil/HdrEncoding.h"

namespace frozendof {

using swprog::Constant;
using swprog::QuadCoords;
using swprog::QuadFloat4;
using texutil::HdrFactors;

inline void GetLane(const QuadFloat4& q, int lane, float* rgba) {
  rgba[0] = q.x[lane];
  rgba[1] = q.y[lane];
  rgba[2] = q.z[lane];
  rgba[3] = q.w[lane];
}
inline void PutLane(QuadFloat4& q, int lane, const float* rgba) {
  q.x[lane] = rgba[0];
  q.y[lane] = rgba[1];
  q.z[lane] = rgba[2];
  q.w[lane] = rgba[3];
}

constexpr Constant kDepthReads[] = {Constant::afRGBA_Modulate,
                                    Constant::afRGBA_Offset,
                                    Constant::afUV_TexCoordOffsetP32,
                                    Constant::afUV_TexCoordOffsetV16,
                                    Constant::afXY_DepthOfFieldLevelBlendFactor16,
                                    Constant::fParam_DepthCastScaleOffset,
                                    Constant::fParam_DepthOfFieldConvertDepthFactor,
                                    Constant::fParam_DepthOfFieldFactorScaleOffset,
                                    Constant::fParam_DepthOfFieldFactorThreshold,
                                    Constant::fParam_DepthOfFieldLayerMaskThreshold,
                                    Constant::fParam_HDRFormatFactor_LOGRGB,
                                    Constant::fParam_HDRFormatFactor_REINHARDRGB,
                                    Constant::fParam_HDRFormatFactor_RGBALUM,
                                    Constant::fParam_PerspectiveFactor};
constexpr swprog::ProgramDecl kDofDecl{"test.ps.frozen_dof_constants", swprog::Stage::kPixel, {}, kDepthReads, {}, 2, 1};
using Constants = swprog::ConstantView<kDofDecl>;

inline float FromStored(float s, bool usnorm, const float* scaleOffset) {
  return usnorm ? s * scaleOffset[2] + scaleOffset[3] : s;
}

inline HdrFactors Factors(const Constants& c) {
  HdrFactors k{};
  for (int i = 0; i < 4; ++i) {
    k.logRGB[i] = c.Get<Constant::fParam_HDRFormatFactor_LOGRGB>()[i];
    k.rgbaLum[i] = c.Get<Constant::fParam_HDRFormatFactor_RGBALUM>()[i];
    k.reinhardRGB[i] = c.Get<Constant::fParam_HDRFormatFactor_REINHARDRGB>()[i];
  }
  return k;
}

// One lane's texel of `slot` at the quad's coordinate set `set` plus an offset.
struct Quad {
  const swprog::Env& env;
  const swprog::PixelInput& in;
  QuadFloat4 Sample(uint32_t slot, uint32_t set, float du = 0.0f, float dv = 0.0f) const {
    QuadCoords coords{};
    for (int l = 0; l < swprog::kLanes; ++l) {
      coords.u[l] = in.varyings[set].x[l] + du;
      coords.v[l] = in.varyings[set].y[l] + dv;
    }
    QuadFloat4 texel;
    env.resources.Sample(slot, slot, coords, texel);
    return texel;
  }
};

// The pair's conversion of a colour; the caller replaces alpha afterwards.
inline void ConvertColour(uint32_t pair, const HdrFactors& k, float* rgba) {
  texutil::DecodePair(pair, k, rgba);
  texutil::EncodePair(pair, k, rgba);
}

// The tap offset k of the tap passes: V16 for the first eight, tap 0 plus P32 beyond.
inline void TapOffset(const Constants& c, uint32_t k, uint32_t split, float* out2) {
  const float* v0 = c.Get<Constant::afUV_TexCoordOffsetV16>(0);
  if (k < split) {
    const float* v = c.Get<Constant::afUV_TexCoordOffsetV16>(k);
    out2[0] = v[0];
    out2[1] = v[1];
  } else {
    const float* p = c.Get<Constant::afUV_TexCoordOffsetP32>(k - split);
    // With split 0 every offset is relative to tap 0's vector, which the pass leaves zero.
    out2[0] = (split > 0 ? v0[0] : 0.0f) + p[0];
    out2[1] = (split > 0 ? v0[1] : 0.0f) + p[1];
  }
}

}  // namespace frozendof
