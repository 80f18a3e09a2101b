// The multiply-add tap kernels: out = encode_dst(sum over k of Modulate[k] x decode_src(tap k)),
// tap k sampled at uv0 + V16[k] for k < 8 and at uv0 + V16[0] + P32[k - 8] beyond (the pass uploads
// the later offsets relative to tap 0). The pair's encodings come from HdrEncoding.h, the same
// code the tests use as their reference.
#include "MadKernels.h"

#include "ComposeKernels.h"
#include "KernelLists.h"
#include "LaneTexels.h"

#include "SwProgramContainer.h"
#include "texutil/HdrEncoding.h"

namespace texutil {
namespace {

using swprog::Constant;
using swprog::Lane4;
using swprog::QuadCoords;
using swprog::QuadFloat4;

// What the kernels read of the shared constant layout; the families' declarations list these and
// more, so reflection never promises less than is read.
constexpr Constant kReads[] = {Constant::afRGBA_Modulate, Constant::afUV_TexCoordOffsetP32,
                               Constant::afUV_TexCoordOffsetV16, Constant::fParam_HDRFormatFactor_LOGRGB,
                               Constant::fParam_HDRFormatFactor_REINHARDRGB,
                               Constant::fParam_HDRFormatFactor_RGBALUM};
constexpr swprog::ProgramDecl kTapDecl{"texutil.ps.tap", swprog::Stage::kPixel, {}, kReads, {}, 1, 1};
using Constants = swprog::ConstantView<kTapDecl>;

constexpr uint32_t kMaxTaps = 32;

// The offset of tap k.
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

HdrFactors Factors(const Constants& c) {
  HdrFactors k{};
  for (int i = 0; i < 4; ++i) {
    k.logRGB[i] = c.Get<Constant::fParam_HDRFormatFactor_LOGRGB>()[i];
    k.rgbaLum[i] = c.Get<Constant::fParam_HDRFormatFactor_RGBALUM>()[i];
    k.reinhardRGB[i] = c.Get<Constant::fParam_HDRFormatFactor_REINHARDRGB>()[i];
  }
  return k;
}

// How the tap kernels weigh and where they read: tap k's weight per channel and its texture
// register.
enum class TapForm { kPerChannel, kScalar, kTwoTextures };

template <TapForm kForm>
float TapWeight(const Constants& c, uint32_t k, int ch) {
  // Scalar: four weights to a vector, tap k's weight is component k % 4 of vector k / 4, on every
  // channel.
  return kForm == TapForm::kScalar ? c.Get<Constant::afRGBA_Modulate>(k / 4)[k % 4]
                                   : c.Get<Constant::afRGBA_Modulate>(k)[ch];
}

template <TapForm kForm>
uint32_t TapSlot(uint32_t k) {
  // Two textures: tap 0 reads slot 0 (the pass binds its texture B there), the others slot 1
  // (texture A).
  return kForm == TapForm::kTwoTextures && k > 0 ? 1u : 0u;
}

// Each quad's texture coordinates, moved by `offset` where one is given (the third stays 0, as
// the caller cleared it).
void TapCoords(const swprog::PixelInput* in, uint32_t quads, const float* offset, QuadCoords* coords) {
  for (uint32_t q = 0; q < quads; ++q) {
    if (offset != nullptr) {
      swprog::StoreLane4(coords[q].u, swprog::LoadLane4(in[q].varyings[0].x) + offset[0]);
      swprog::StoreLane4(coords[q].v, swprog::LoadLane4(in[q].varyings[0].y) + offset[1]);
    } else {
      swprog::StoreLane4(coords[q].u, swprog::LoadLane4(in[q].varyings[0].x));
      swprog::StoreLane4(coords[q].v, swprog::LoadLane4(in[q].varyings[0].y));
    }
  }
}

// A quad's four pixels through kCode (HDR decoding or encoding), one at a time.
using HdrCode = void (*)(HdrEncoding, const HdrFactors&, float*);
template <HdrCode kCode>
void CodeQuad(HdrEncoding encoding, const HdrFactors& factors, QuadFloat4& quad) {
  for (int l = 0; l < swprog::kLanes; ++l) {
    float rgba[4];
    GetLane(quad, l, rgba);
    kCode(encoding, factors, rgba);
    PutLane(quad, l, rgba);
  }
}

// sum += texel x weight, channel by channel.
void AddWeighted(Lane4 (&sum)[4], const QuadFloat4& texel, const float* weight) {
  sum[0] += swprog::LoadLane4(texel.x) * weight[0];
  sum[1] += swprog::LoadLane4(texel.y) * weight[1];
  sum[2] += swprog::LoadLane4(texel.z) * weight[2];
  sum[3] += swprog::LoadLane4(texel.w) * weight[3];
}

void StoreSum(QuadFloat4& out, const Lane4 (&sum)[4]) {
  swprog::StoreLane4(out.x, sum[0]);
  swprog::StoreLane4(out.y, sum[1]);
  swprog::StoreLane4(out.z, sum[2]);
  swprog::StoreLane4(out.w, sum[3]);
}

bool Decodes(HdrEncoding source) { return source != HdrEncoding::kNone && source != HdrEncoding::kRGB; }

bool Encodes(HdrEncoding destination) {
  return destination != HdrEncoding::kNone && destination != HdrEncoding::kRGB &&
         destination != HdrEncoding::kRGBFAST;
}

// One quad: its taps sampled one at a time, decoded, weighted and summed in tap order.
template <TapForm kForm>
void TapQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const uint32_t taps = env.variant.taps < kMaxTaps ? env.variant.taps : kMaxTaps;
  const uint32_t pair = env.variant.hdrPair;
  const HdrEncoding source = PairSource(pair);
  const HdrFactors factors = Factors(c);
  Lane4 sum[4] = {};
  for (uint32_t k = 0; k < taps; ++k) {
    float offset[2];
    TapOffset(c, k, offset);
    QuadCoords coords{};
    TapCoords(&in, 1, offset, &coords);
    QuadFloat4 texel;
    const uint32_t s = TapSlot<kForm>(k);
    env.resources.Sample(s, s, coords, texel);
    if (Decodes(source)) CodeQuad<&DecodeHdr>(source, factors, texel);
    const float weight[4] = {TapWeight<kForm>(c, k, 0), TapWeight<kForm>(c, k, 1), TapWeight<kForm>(c, k, 2),
                             TapWeight<kForm>(c, k, 3)};
    AddWeighted(sum, texel, weight);
  }
  QuadFloat4& o = out.colors[0];
  StoreSum(o, sum);
  const HdrEncoding destination = PairDestination(pair);
  if (Encodes(destination)) CodeQuad<&EncodeHdr>(destination, factors, o);
}

}  // namespace

void MadT1Quad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  TapQuad<TapForm::kPerChannel>(env, in, out);
}

void MadScalarWeightT1Quad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  TapQuad<TapForm::kScalar>(env, in, out);
}

void MadT2Quad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  TapQuad<TapForm::kTwoTextures>(env, in, out);
}

namespace {

// The span form of TapQuad: the constants read once for the span, and every quad's taps through
// the batched paths, each quad summed in the quad kernel's order so it comes out the same. Taps of
// one texture whose pair decodes nothing are whole tap sums in one call; otherwise each tap's
// samples for every quad come in one call and are decoded and summed here.
template <TapForm kForm>
void SumSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  const Constants c(env.resources);
  const uint32_t taps = env.variant.taps < kMaxTaps ? env.variant.taps : kMaxTaps;
  const uint32_t pair = env.variant.hdrPair;
  const HdrEncoding source = PairSource(pair);
  const HdrEncoding destination = PairDestination(pair);
  const bool decodes = Decodes(source);
  const bool encodes = Encodes(destination);
  const HdrFactors factors = Factors(c);
  float offsets[kMaxTaps][2];
  float weights[kMaxTaps][4];
  for (uint32_t k = 0; k < taps; ++k) {
    TapOffset(c, k, offsets[k]);
    for (int ch = 0; ch < 4; ++ch) weights[k][ch] = TapWeight<kForm>(c, k, ch);
  }
  // The quad kernel leaves the third coordinate 0.
  QuadCoords origins[swprog::kMaxSpanQuads] = {};
  QuadFloat4 sums[swprog::kMaxSpanQuads];
  const bool oneTexture = kForm != TapForm::kTwoTextures || taps <= 1;
  if (kForm == TapForm::kPerChannel && !decodes && !encodes && taps == 1) {
    // One texel per pixel into a plain target: the device weighs the rows into the target itself,
    // and, told so, the later spans of the draw before they come here.
    env.resources.DeclarePointSpans(0, 0, 0, offsets[0], weights[0]);
    if (env.resources.WritePointSpan(0, 0, in, quads, 0, offsets[0], weights[0])) return;
  }
  if (oneTexture && !decodes) {
    // Every span of the draw is these sums: the device may sum and write the later ones itself
    // (one tap too: the spans the point rows do not take, filtered or not one texel per pixel).
    if (!encodes) env.resources.DeclareTapSums(0, 0, 0, offsets, weights, taps);
    TapCoords(in, quads, nullptr, origins);
    env.resources.SampleTapSums(0, 0, origins, quads, offsets, weights, taps, sums);
  } else {
    Lane4 sum[swprog::kMaxSpanQuads][4] = {};
    for (uint32_t k = 0; k < taps; ++k) {
      TapCoords(in, quads, offsets[k], origins);
      const uint32_t slot = TapSlot<kForm>(k);
      QuadFloat4 texels[swprog::kMaxSpanQuads];
      env.resources.SampleQuads(slot, slot, origins, quads, texels);
      for (uint32_t q = 0; q < quads; ++q) {
        if (decodes) CodeQuad<&DecodeHdr>(source, factors, texels[q]);
        AddWeighted(sum[q], texels[q], weights[k]);
      }
    }
    for (uint32_t q = 0; q < quads; ++q) StoreSum(sums[q], sum[q]);
  }
  for (uint32_t q = 0; q < quads; ++q) {
    QuadFloat4& o = out[q].colors[0];
    o = sums[q];
    if (encodes) CodeQuad<&EncodeHdr>(destination, factors, o);
  }
}

template <TapForm kForm, swprog::PixelKernel kQuad>
void TapSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  if (quads > swprog::kMaxSpanQuads) {
    for (uint32_t q = 0; q < quads; ++q) kQuad(env, in[q], out[q]);
    return;
  }
  SumSpan<kForm>(env, in, out, quads);
}

}  // namespace

void MadT1Span(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  TapSpan<TapForm::kPerChannel, &MadT1Quad>(env, in, out, quads);
}

std::span<const Kernel> MadKernelList() {
  static const Kernel kKernels[] = {
      {"texutil.ps.MadT1_Sn", nullptr, &MadT1Quad, &MadT1Span},
      {"texutil.ps.MadScalarWeightT1_Sn", nullptr, &MadScalarWeightT1Quad,
       &TapSpan<TapForm::kScalar, &MadScalarWeightT1Quad>},
      {"texutil.ps.MadT2_Sn", nullptr, &MadT2Quad, &TapSpan<TapForm::kTwoTextures, &MadT2Quad>},
      {"texutil.ps.MadTn", nullptr, &MadTnQuad, &MadTnSpan},
      {"texutil.ps.TexCoordOffsetMadTn", nullptr, &TexCoordOffsetMadTnQuad, nullptr},
      {"texutil.ps.TexCoordMadT1_Sn", nullptr, &TexCoordMadT1Quad, &TexCoordMadT1Span},
      {"texutil.ps.MadLumGammaTn", nullptr, &MadLumGammaTnQuad, nullptr},
      {"texutil.ps.MadOffsetTn", nullptr, &MadOffsetTnQuad, nullptr},
      {"texutil.ps.MadOffsetVignetteTn", nullptr, &MadOffsetVignetteTnQuad, nullptr},
      {"texutil.ps.MaxColorTn", nullptr, &MaxColorTnQuad, nullptr},
      {"texutil.ps.MaxColorLumGammaTn", nullptr, &MaxColorLumGammaTnQuad, nullptr},
      {"texutil.ps.MadColorGradingLutT1_Sn", nullptr, &MadColorGradingLutT1Quad, nullptr},
      {"texutil.ps.MadCocT2_Sn", nullptr, &MadCocT2Quad, nullptr},
  };
  return kKernels;
}

}  // namespace texutil
