// The kernels of the passes that combine several textures. Every kernel decodes each texel from
// the source encoding of its pair, combines in linear colour and encodes the result into the
// destination encoding (HdrEncoding.h, the code the tests use as their reference). Texture j of a
// texture-count technique is sampler element j; the technique's count N comes with the variant.
#include "ComposeKernels.h"

#include <algorithm>
#include <cmath>

#include "SwProgramContainer.h"
#include "Vignette.h"
#include "texutil/HdrEncoding.h"

namespace texutil {
namespace {

using swprog::Constant;
using swprog::QuadCoords;
using swprog::QuadFloat4;
constexpr int kLanes = swprog::kLanes;

// What each group of kernels reads; every family's declaration lists these and more.
constexpr Constant kSumReads[] = {Constant::afRGBA_Modulate,
                                  Constant::afRGBA_Offset,
                                  Constant::afUV_TexCoordOffsetP32,
                                  Constant::afUV_TexCoordOffsetV16,
                                  Constant::fParam_GammaCorrection,
                                  Constant::fParam_HDRFormatFactor_LOGRGB,
                                  Constant::fParam_HDRFormatFactor_REINHARDRGB,
                                  Constant::fParam_HDRFormatFactor_RGBALUM};
constexpr Constant kVignetteReads[] = {Constant::afRGBA_Modulate,
                                       Constant::afRGBA_Offset,
                                       Constant::fParam_HDRFormatFactor_LOGRGB,
                                       Constant::fParam_HDRFormatFactor_REINHARDRGB,
                                       Constant::fParam_HDRFormatFactor_RGBALUM,
                                       Constant::fParam_VignettePowerOfCosine,
                                       Constant::fParam_VignetteSimulate};
constexpr Constant kCocReads[] = {Constant::afRGBA_Modulate, Constant::afRGBA_Offset, Constant::afUV_TexCoordOffsetP32,
                                  Constant::fParam_HDRFormatFactor_LOGRGB,
                                  Constant::fParam_HDRFormatFactor_REINHARDRGB,
                                  Constant::fParam_HDRFormatFactor_RGBALUM};
constexpr swprog::ProgramDecl kSumDecl{"texutil.ps.compose", swprog::Stage::kPixel, {}, kSumReads, {}, 4, 1};
constexpr swprog::ProgramDecl kVignetteDecl{"texutil.ps.vignette", swprog::Stage::kPixel, {}, kVignetteReads, {}, 2, 1};
constexpr swprog::ProgramDecl kCocDecl{"texutil.ps.coc", swprog::Stage::kPixel, {}, kCocReads, {}, 1, 1};
using SumConstants = swprog::ConstantView<kSumDecl>;
using VignetteConstants = swprog::ConstantView<kVignetteDecl>;
using CocConstants = swprog::ConstantView<kCocDecl>;

constexpr uint32_t kMaxTextures = 16;
// The shader-resource register of element 0 of the volume sampler array.
constexpr uint32_t kVolumeRegister = 16;

// One rgba per lane.
struct Colours {
  float c[kLanes][4] = {};
};

template <class View>
HdrFactors FactorsOf(const View& c) {
  HdrFactors k{};
  for (int i = 0; i < 4; ++i) {
    k.logRGB[i] = c.template Get<Constant::fParam_HDRFormatFactor_LOGRGB>()[i];
    k.rgbaLum[i] = c.template Get<Constant::fParam_HDRFormatFactor_RGBALUM>()[i];
    k.reinhardRGB[i] = c.template Get<Constant::fParam_HDRFormatFactor_REINHARDRGB>()[i];
  }
  return k;
}

uint32_t Count(const swprog::Env& env, uint32_t limit) { return std::min(env.variant.taps, limit); }

QuadCoords Shifted(const QuadFloat4& uv, float du, float dv) {
  QuadCoords coords{};
  for (int l = 0; l < kLanes; ++l) {
    coords.u[l] = uv.x[l] + du;
    coords.v[l] = uv.y[l] + dv;
  }
  return coords;
}

// The texels of a 2D element at `coords`, raw.
Colours Fetch(const swprog::Env& env, uint32_t element, const QuadCoords& coords) {
  QuadFloat4 texel;
  env.resources.Sample(element, element, coords, texel);
  Colours out;
  for (int l = 0; l < kLanes; ++l) {
    out.c[l][0] = texel.x[l];
    out.c[l][1] = texel.y[l];
    out.c[l][2] = texel.z[l];
    out.c[l][3] = texel.w[l];
  }
  return out;
}

// The texels decoded from the pair's source encoding to linear colour.
Colours Read(const swprog::Env& env, const HdrFactors& factors, uint32_t element, const QuadCoords& coords) {
  Colours out = Fetch(env, element, coords);
  const HdrEncoding source = PairSource(env.variant.hdrPair);
  for (int l = 0; l < kLanes; ++l) DecodeHdr(source, factors, out.c[l]);
  return out;
}

// A quad's samples decoded from `source` to linear colour.
Colours Decoded(const QuadFloat4& texels, HdrEncoding source, const HdrFactors& factors) {
  Colours out;
  for (int l = 0; l < kLanes; ++l) {
    out.c[l][0] = texels.x[l];
    out.c[l][1] = texels.y[l];
    out.c[l][2] = texels.z[l];
    out.c[l][3] = texels.w[l];
    DecodeHdr(source, factors, out.c[l]);
  }
  return out;
}

void AddWeighted(Colours& sum, const Colours& texels, const float* weight4) {
  for (int l = 0; l < kLanes; ++l) {
    for (int ch = 0; ch < 4; ++ch) sum.c[l][ch] += weight4[ch] * texels.c[l][ch];
  }
}

// Encodes into the pair's destination encoding and stores target 0.
void Write(const swprog::Env& env, const HdrFactors& factors, Colours& colours, swprog::PixelOutput& out) {
  const HdrEncoding destination = PairDestination(env.variant.hdrPair);
  QuadFloat4& o = out.colors[0];
  for (int l = 0; l < kLanes; ++l) {
    EncodeHdr(destination, factors, colours.c[l]);
    o.x[l] = colours.c[l][0];
    o.y[l] = colours.c[l][1];
    o.z[l] = colours.c[l][2];
    o.w[l] = colours.c[l][3];
  }
}

// sum over j < N of Modulate[j] x t_j(uv0).
Colours SumOfTextures(const swprog::Env& env, const swprog::PixelInput& in, const SumConstants& c,
                      const HdrFactors& factors) {
  Colours sum;
  const QuadCoords coords = Shifted(in.varyings[0], 0.0f, 0.0f);
  const uint32_t n = Count(env, kMaxTextures);
  for (uint32_t j = 0; j < n; ++j) AddWeighted(sum, Read(env, factors, j, coords), c.Get<Constant::afRGBA_Modulate>(j));
  return sum;
}

// Offset[0] (the pass's colour) x the per-channel maximum over j < N of Modulate[j] x t_j(uv0). The
// textures a larger technique adds weigh 0 and so count as 0 in the maximum, which
// only matters for negative colours.
Colours MaxOfTextures(const swprog::Env& env, const swprog::PixelInput& in, const SumConstants& c,
                      const HdrFactors& factors) {
  Colours top;
  const QuadCoords coords = Shifted(in.varyings[0], 0.0f, 0.0f);
  const uint32_t n = Count(env, kMaxTextures);
  for (uint32_t j = 0; j < n; ++j) {
    const Colours t = Read(env, factors, j, coords);
    const float* w = c.Get<Constant::afRGBA_Modulate>(j);
    for (int l = 0; l < kLanes; ++l) {
      for (int ch = 0; ch < 4; ++ch) {
        const float v = w[ch] * t.c[l][ch];
        top.c[l][ch] = j == 0 ? v : std::max(top.c[l][ch], v);
      }
    }
  }
  const float* colour = c.Get<Constant::afRGBA_Offset>(0);
  for (int l = 0; l < kLanes; ++l) {
    for (int ch = 0; ch < 4; ++ch) top.c[l][ch] *= colour[ch];
  }
  return top;
}

// clamp(v + Offset[0], Offset[1], Offset[2]) per channel; the upper limit wins over the lower one.
template <class View>
void OffsetAndLimit(Colours& colours, const View& c) {
  const float* offset = c.template Get<Constant::afRGBA_Offset>(0);
  const float* lower = c.template Get<Constant::afRGBA_Offset>(1);
  const float* upper = c.template Get<Constant::afRGBA_Offset>(2);
  for (int l = 0; l < kLanes; ++l) {
    for (int ch = 0; ch < 4; ++ch) colours.c[l][ch] = std::min(std::max(colours.c[l][ch] + offset[ch], lower[ch]), upper[ch]);
  }
}

void LuminanceGamma(Colours& colours, const SumConstants& c) {
  const float x = c.Get<Constant::fParam_GammaCorrection>()[0];
  for (int l = 0; l < kLanes; ++l) ApplyLuminanceGamma(colours.c[l], x);
}

}  // namespace

void ApplyLuminanceGamma(float* rgba, float x) {
  const float l = rgba[0] * kLumWeights[0] + rgba[1] * kLumWeights[1] + rgba[2] * kLumWeights[2];
  const float k = l > 0.0f ? std::pow(l, x) / l : 0.0f;
  for (int ch = 0; ch < 3; ++ch) {
    // x is 1 / the bloom's luminance gamma: under a gamma near 0 a luminance above 1 rises past
    // every float (k infinite), and channels of opposite sign that cancel to a luminance a hair
    // above 0 scale by nearly 1 / l. Such a colour is held at the brightest value a work texture
    // keeps; a channel of 0 stays 0, and one that was no number already stays as it came.
    float v = rgba[ch] * k;
    if (std::isfinite(rgba[ch]) && !std::isfinite(v)) {
      v = rgba[ch] == 0.0f ? 0.0f : std::copysign(kLargestFloatTargetValue, rgba[ch]);
    }
    if (std::fabs(v) > kLargestFloatTargetValue && std::isfinite(v)) v = std::copysign(kLargestFloatTargetValue, v);
    rgba[ch] = v;
  }
}

void MadTnQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const SumConstants c(env.resources);
  const HdrFactors factors = FactorsOf(c);
  Colours sum = SumOfTextures(env, in, c, factors);
  Write(env, factors, sum, out);
}

// The span form: each texture's samples for every quad in one call, then each quad decoded and
// summed in the quad kernel's order.
void MadTnSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  if (quads > swprog::kMaxSpanQuads) {
    for (uint32_t q = 0; q < quads; ++q) MadTnQuad(env, in[q], out[q]);
    return;
  }
  const SumConstants c(env.resources);
  const HdrFactors factors = FactorsOf(c);
  const HdrEncoding source = PairSource(env.variant.hdrPair);
  QuadCoords coords[swprog::kMaxSpanQuads];
  for (uint32_t q = 0; q < quads; ++q) coords[q] = Shifted(in[q].varyings[0], 0.0f, 0.0f);
  Colours sums[swprog::kMaxSpanQuads];
  const uint32_t n = Count(env, kMaxTextures);
  for (uint32_t j = 0; j < n; ++j) {
    QuadFloat4 texels[swprog::kMaxSpanQuads];
    env.resources.SampleQuads(j, j, coords, quads, texels);
    const float* weight = c.Get<Constant::afRGBA_Modulate>(j);
    for (uint32_t q = 0; q < quads; ++q) {
      AddWeighted(sums[q], Decoded(texels[q], source, factors), weight);
    }
  }
  for (uint32_t q = 0; q < quads; ++q) Write(env, factors, sums[q], out[q]);
}

void TexCoordOffsetMadTnQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const SumConstants c(env.resources);
  const HdrFactors factors = FactorsOf(c);
  Colours sum;
  const uint32_t n = Count(env, kMaxTextures);
  for (uint32_t j = 0; j < n; ++j) {
    const float* offset = c.Get<Constant::afUV_TexCoordOffsetV16>(j);
    AddWeighted(sum, Read(env, factors, j, Shifted(in.varyings[0], offset[0], offset[1])),
                c.Get<Constant::afRGBA_Modulate>(j));
  }
  Write(env, factors, sum, out);
}

void TexCoordMadT1Quad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const SumConstants c(env.resources);
  const HdrFactors factors = FactorsOf(c);
  Colours sum;
  const uint32_t n = Count(env, 4);
  for (uint32_t k = 0; k < n; ++k) {
    AddWeighted(sum, Read(env, factors, 0, Shifted(in.varyings[k], 0.0f, 0.0f)), c.Get<Constant::afRGBA_Modulate>(k));
  }
  Write(env, factors, sum, out);
}

// The span form: each tap's samples for every quad in one call, then each quad decoded and
// summed in the quad kernel's order.
void TexCoordMadT1Span(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out,
                       uint32_t quads) {
  if (quads > swprog::kMaxSpanQuads) {
    for (uint32_t q = 0; q < quads; ++q) TexCoordMadT1Quad(env, in[q], out[q]);
    return;
  }
  const SumConstants c(env.resources);
  const HdrFactors factors = FactorsOf(c);
  const HdrEncoding source = PairSource(env.variant.hdrPair);
  Colours sums[swprog::kMaxSpanQuads];
  const uint32_t n = Count(env, 4);
  for (uint32_t k = 0; k < n; ++k) {
    QuadCoords coords[swprog::kMaxSpanQuads];
    for (uint32_t q = 0; q < quads; ++q) coords[q] = Shifted(in[q].varyings[k], 0.0f, 0.0f);
    QuadFloat4 texels[swprog::kMaxSpanQuads];
    env.resources.SampleQuads(0, 0, coords, quads, texels);
    const float* weight = c.Get<Constant::afRGBA_Modulate>(k);
    for (uint32_t q = 0; q < quads; ++q) {
      AddWeighted(sums[q], Decoded(texels[q], source, factors), weight);
    }
  }
  for (uint32_t q = 0; q < quads; ++q) Write(env, factors, sums[q], out[q]);
}

void MadLumGammaTnQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const SumConstants c(env.resources);
  const HdrFactors factors = FactorsOf(c);
  Colours sum = SumOfTextures(env, in, c, factors);
  LuminanceGamma(sum, c);
  Write(env, factors, sum, out);
}

void MadOffsetTnQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const SumConstants c(env.resources);
  const HdrFactors factors = FactorsOf(c);
  Colours sum = SumOfTextures(env, in, c, factors);
  OffsetAndLimit(sum, c);
  Write(env, factors, sum, out);
}

// The vignette darkens the weighted texel (rgb only) before the offset and limits: it stands for
// the light the lens loses, which an offset added afterwards does not lose.
void MadOffsetVignetteTnQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const VignetteConstants c(env.resources);
  const HdrFactors factors = FactorsOf(c);
  const bool simulated = (env.variant.options & 1u) != 0;
  const float* simulate = c.Get<Constant::fParam_VignetteSimulate>();
  const float halfPower = c.Get<Constant::fParam_VignettePowerOfCosine>()[0];
  Colours sum;
  const QuadCoords coords = Shifted(in.varyings[0], 0.0f, 0.0f);
  const uint32_t n = Count(env, kMaxTextures);
  for (uint32_t j = 0; j < n; ++j) AddWeighted(sum, Read(env, factors, j, coords), c.Get<Constant::afRGBA_Modulate>(j));
  const QuadFloat4& uv1 = in.varyings[1];
  for (int l = 0; l < kLanes; ++l) {
    const float u = uv1.x[l], v = uv1.y[l];
    const float factor = simulated ? SimulatedVignette(u, v, simulate, halfPower) : PlainVignette(u, v);
    for (int ch = 0; ch < 3; ++ch) sum.c[l][ch] *= factor;
  }
  OffsetAndLimit(sum, c);
  Write(env, factors, sum, out);
}

void MaxColorTnQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const SumConstants c(env.resources);
  const HdrFactors factors = FactorsOf(c);
  Colours top = MaxOfTextures(env, in, c, factors);
  Write(env, factors, top, out);
}

void MaxColorLumGammaTnQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const SumConstants c(env.resources);
  const HdrFactors factors = FactorsOf(c);
  Colours top = MaxOfTextures(env, in, c, factors);
  LuminanceGamma(top, c);
  Write(env, factors, top, out);
}

// The taps of MadT1 (offsets V16, then P32 relative to tap 0) summed, then the colour looked up:
// rgb = LUT(saturate(sum) x Offset[0] + Offset[1]), which puts 0 and 1 on the first and last texel
// centres; alpha stays the sum's.
void MadColorGradingLutT1Quad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const SumConstants c(env.resources);
  const HdrFactors factors = FactorsOf(c);
  Colours sum;
  const uint32_t n = Count(env, 32);
  const float* v0 = c.Get<Constant::afUV_TexCoordOffsetV16>(0);
  for (uint32_t k = 0; k < n; ++k) {
    float du, dv;
    if (k < 8) {
      du = c.Get<Constant::afUV_TexCoordOffsetV16>(k)[0];
      dv = c.Get<Constant::afUV_TexCoordOffsetV16>(k)[1];
    } else {
      du = v0[0] + c.Get<Constant::afUV_TexCoordOffsetP32>(k - 8)[0];
      dv = v0[1] + c.Get<Constant::afUV_TexCoordOffsetP32>(k - 8)[1];
    }
    AddWeighted(sum, Read(env, factors, 0, Shifted(in.varyings[0], du, dv)), c.Get<Constant::afRGBA_Modulate>(k));
  }
  const float* scale = c.Get<Constant::afRGBA_Offset>(0);
  const float* offset = c.Get<Constant::afRGBA_Offset>(1);
  QuadCoords coords{};
  float* axes[3] = {coords.u, coords.v, coords.w};
  for (int l = 0; l < kLanes; ++l) {
    for (int ch = 0; ch < 3; ++ch) axes[ch][l] = std::clamp(sum.c[l][ch], 0.0f, 1.0f) * scale[ch] + offset[ch];
  }
  QuadFloat4 graded;
  env.resources.Sample(kVolumeRegister, kVolumeRegister, coords, graded);
  for (int l = 0; l < kLanes; ++l) {
    sum.c[l][0] = graded.x[l];
    sum.c[l][1] = graded.y[l];
    sum.c[l][2] = graded.z[l];
  }
  Write(env, factors, sum, out);
}

// Tap k sits at uv0 + P32[k] (all offsets relative to tap 0, which sits on the pixel) and weighs
// Modulate[k] x clamp(a_k V.x + V.y, V.z, V.w), a_k the alpha of the circle-of-confusion texture
// (element 1) there and V = Offset[0]. No normalisation: the caller's weights decide.
void MadCocT2Quad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const CocConstants c(env.resources);
  const HdrFactors factors = FactorsOf(c);
  const float* coc = c.Get<Constant::afRGBA_Offset>(0);
  Colours sum;
  const uint32_t n = Count(env, 32);
  for (uint32_t k = 0; k < n; ++k) {
    const float* offset = c.Get<Constant::afUV_TexCoordOffsetP32>(k);
    const QuadCoords coords = Shifted(in.varyings[0], offset[0], offset[1]);
    const Colours colour = Read(env, factors, 0, coords);
    const Colours circle = Fetch(env, 1, coords);
    const float* w = c.Get<Constant::afRGBA_Modulate>(k);
    for (int l = 0; l < kLanes; ++l) {
      const float factor = std::min(std::max(circle.c[l][3] * coc[0] + coc[1], coc[2]), coc[3]);
      for (int ch = 0; ch < 4; ++ch) sum.c[l][ch] += w[ch] * factor * colour.c[l][ch];
    }
  }
  Write(env, factors, sum, out);
}

}  // namespace texutil
