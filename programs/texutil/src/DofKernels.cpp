// The depth-of-field support kernels. docs/texutil-kernels-dof.md gives every formula; the short
// form: the signed blur factor f lives in alpha (stored as (f + 1) / 2 by the "_USNORM" forms),
// depth reaches the kernels as a channel or packed into RGBA8 (DepthPacking.h), and the HDR pair
// of a column converts the colour channels only, alpha carrying the factor or mask.
#include <algorithm>
#include <cmath>
#include <limits>

#include "KernelLists.h"
#include "LaneTexels.h"

#include "SwProgramContainer.h"
#include "texutil/DepthPacking.h"
#include "texutil/HdrEncoding.h"

namespace texutil {
namespace {

using swprog::Constant;
using swprog::QuadCoords;
using swprog::QuadFloat4;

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
constexpr swprog::ProgramDecl kDofDecl{"texutil.ps.dof", swprog::Stage::kPixel, {}, kDepthReads, {}, 2, 1};
using Constants = swprog::ConstantView<kDofDecl>;

constexpr uint32_t kRangeUsnorm = 1;

// The "_USNORM" forms keep the signed factor in an unsigned channel through the depth-of-field
// object's scale and offset (x, o, 1/x, -o/x): stored = f x + o. The object picks x by the channel's
// precision, so that the few codes of an 8-bit channel go where the blur changes most; a fixed
// (f + 1) / 2 would read every stored value of such a channel as a factor near 1, blurring the
// in-focus plane as much as the far background.
float ToStored(float f, bool usnorm, const float* scaleOffset) {
  return usnorm ? f * scaleOffset[0] + scaleOffset[1] : f;
}
float FromStored(float s, bool usnorm, const float* scaleOffset) {
  return usnorm ? s * scaleOffset[2] + scaleOffset[3] : s;
}
// The normalised background factor comes with its blend pair already scaled for (f + 1) / 2.
constexpr float kHalfRange[4] = {0.5f, 0.5f, 2.0f, -1.0f};
float Saturate(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The same on four lanes: FromStored's sums, and std::clamp's compares (a NaN passes through).
using swprog::Lane4;
using swprog::LoadLane4;
using swprog::StoreLane4;
constexpr Lane4 kZero4 = {0.0f, 0.0f, 0.0f, 0.0f};
constexpr Lane4 kOne4 = {1.0f, 1.0f, 1.0f, 1.0f};
Lane4 FromStored4(Lane4 s, bool usnorm, const float* scaleOffset) {
  return usnorm ? s * scaleOffset[2] + scaleOffset[3] : s;
}
Lane4 Saturate4(Lane4 v) { return v < kZero4 ? kZero4 : (kOne4 < v ? kOne4 : v); }

HdrFactors Factors(const Constants& c) {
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

// The coordinates of `count` taps around the quad's coordinate set `set` (the same sums as
// Quad::Sample makes), for one batched call.
void TapCoords(const Quad& quad, uint32_t set, const float (*offsets)[2], uint32_t count, QuadCoords* coords) {
  for (uint32_t t = 0; t < count; ++t) {
    coords[t] = QuadCoords{};
    swprog::StoreLane4(coords[t].u, swprog::LoadLane4(quad.in.varyings[set].x) + offsets[t][0]);
    swprog::StoreLane4(coords[t].v, swprog::LoadLane4(quad.in.varyings[set].y) + offsets[t][1]);
  }
}

// The pair's conversion of a colour; the caller replaces alpha afterwards.
void ConvertColour(uint32_t pair, const HdrFactors& k, float* rgba) {
  DecodePair(pair, k, rgba);
  EncodePair(pair, k, rgba);
}

// The tap offset k of the tap passes: V16 for the first eight, tap 0 plus P32 beyond.
void TapOffset(const Constants& c, uint32_t k, uint32_t split, float* out2) {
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

// ---- Blur factor into alpha ----
// options: plain blocks lut * 16 + cast; T1 forms (taps 1) lut * 16 + 8 + range * 5 + cast.

float CastDepth(uint32_t cast, const float* rgba) {
  if (cast == 4) return UnpackDepthRGBA8(rgba);
  return rgba[cast < 4 ? cast : 0];
}

void BlurFactorQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const uint32_t options = env.variant.options;
  const bool t1 = env.variant.taps == 1;
  const bool lut = t1 ? options >= 24 : options >= 16;
  const uint32_t rest = t1 ? options - (lut ? 24 : 8) : options - (lut ? 16 : 0);
  const bool usnorm = t1 && rest >= 5;
  const uint32_t cast = t1 ? rest % 5 : rest;
  const float* v = c.Get<Constant::fParam_DepthCastScaleOffset>();
  const float* w = c.Get<Constant::fParam_DepthOfFieldConvertDepthFactor>();
  const float* limits = c.Get<Constant::fParam_PerspectiveFactor>();
  const float lutOffset = c.Get<Constant::afUV_TexCoordOffsetP32>(0)[0];
  const Quad quad{env, in};
  const QuadFloat4 depth = quad.Sample(0, 0);
  QuadFloat4 colour{};
  if (t1) colour = quad.Sample(1, 0);
  const HdrFactors k = Factors(c);
  const float* modulate = c.Get<Constant::afRGBA_Modulate>(0);
  float value[swprog::kLanes];
  for (int l = 0; l < swprog::kLanes; ++l) {
    float rgba[4];
    GetLane(depth, l, rgba);
    value[l] = std::clamp(CastDepth(cast, rgba) * v[0] + v[1], limits[0], limits[1]);
  }
  if (lut) {
    // The lookup is a row of the curve along u; its wrap mode makes the offset turn the curve.
    QuadCoords coords{};
    for (int l = 0; l < swprog::kLanes; ++l) {
      coords.u[l] = value[l] + lutOffset;
      coords.v[l] = 0.5f;
    }
    QuadFloat4 looked;
    env.resources.Sample(2, 2, coords, looked);
    for (int l = 0; l < swprog::kLanes; ++l) value[l] = looked.x[l];
  }
  QuadFloat4& o = out.colors[0];
  for (int l = 0; l < swprog::kLanes; ++l) {
    const float a = ToStored(value[l] * w[0] + w[1], usnorm, c.Get<Constant::fParam_DepthOfFieldFactorScaleOffset>());
    float rgba[4] = {a, a, a, a};
    if (t1) {
      GetLane(colour, l, rgba);
      ConvertColour(env.variant.hdrPair, k, rgba);
      for (int i = 0; i < 3; ++i) rgba[i] *= modulate[i];
      rgba[3] = a;
    }
    PutLane(o, l, rgba);
  }
}

// ---- Channel into alpha ----
// a = B.c g + h (A.c for the Alpha forms), rgb = A.rgb times the modulate colour.

// One quad's colour from its samples of A and B.
void ShadeChannelAlpha(const swprog::Env& env, const Constants& c, const QuadFloat4& a, const QuadFloat4& b,
                       uint32_t channel, bool twoTextures, swprog::PixelOutput& out) {
  const float g = c.Get<Constant::afRGBA_Modulate>(0)[0];
  const float h = c.Get<Constant::afRGBA_Offset>(0)[0];
  const float* modulate = c.Get<Constant::afRGBA_Modulate>(1);
  const HdrFactors k = Factors(c);
  for (int l = 0; l < swprog::kLanes; ++l) {
    float rgba[4], source[4];
    GetLane(a, l, rgba);
    GetLane(b, l, source);
    const float alpha = source[channel & 3u] * g + h;
    if (twoTextures) ConvertColour(env.variant.hdrPair, k, rgba);
    for (int i = 0; i < 3; ++i) rgba[i] *= modulate[i];
    rgba[3] = alpha;
    PutLane(out.colors[0], l, rgba);
  }
}

void ChannelAlpha(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out, uint32_t channel,
                  bool twoTextures) {
  const Constants c(env.resources);
  const float* tap = c.Get<Constant::afUV_TexCoordOffsetV16>(0);
  const Quad quad{env, in};
  const QuadFloat4 a = quad.Sample(0, 0, tap[0], tap[1]);
  const QuadFloat4 b = twoTextures ? quad.Sample(1, 0, tap[0], tap[1]) : a;
  ShadeChannelAlpha(env, c, a, b, channel, twoTextures, out);
}

void MadAlphaColorT2Quad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  ChannelAlpha(env, in, out, env.variant.options, true);
}
void AlphaQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  ChannelAlpha(env, in, out, env.variant.options, false);
}

// The span form of the two-texture form: each texture's samples for the span in one call.
void MadAlphaColorT2Span(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out,
                         uint32_t quads) {
  if (quads > swprog::kMaxSpanQuads) {
    for (uint32_t q = 0; q < quads; ++q) MadAlphaColorT2Quad(env, in[q], out[q]);
    return;
  }
  const Constants c(env.resources);
  const float* tap = c.Get<Constant::afUV_TexCoordOffsetV16>(0);
  const float offset[1][2] = {{tap[0], tap[1]}};
  QuadCoords coords[swprog::kMaxSpanQuads];
  for (uint32_t q = 0; q < quads; ++q) TapCoords(Quad{env, in[q]}, 0, offset, 1, &coords[q]);
  QuadFloat4 a[swprog::kMaxSpanQuads], b[swprog::kMaxSpanQuads];
  env.resources.SampleQuads(0, 0, coords, quads, a);
  env.resources.SampleQuads(1, 1, coords, quads, b);
  for (uint32_t q = 0; q < quads; ++q) ShadeChannelAlpha(env, c, a[q], b[q], env.variant.options, true, out[q]);
}

// ---- Depth encode and depth from the factor ----

// Auto focus reads these draws back from an 8-bit target and decodes green * 255/256 + blue *
// 255/65536: a 16-bit depth, green its high byte. One value in every channel would leave it 8 bits,
// about a metre per code at a few metres from a near plane of 0.1. Red and alpha keep the value
// itself, which a float target holds whole.
void FocusDepth(float d, float* rgba) {
  // Round to the nearest code, so that the decode (which truncates) is off by half a code at most.
  const float scaled = d * 65536.0f;
  const auto q = static_cast<uint32_t>(!(scaled > 0.0f) ? 0.0f : std::min(std::nearbyint(scaled), 65535.0f));
  rgba[0] = d;
  rgba[1] = static_cast<float>(q >> 8) / 255.0f;
  rgba[2] = static_cast<float>(q & 0xffu) / 255.0f;
  rgba[3] = d;
}

void DepthEncodeQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const float* so = c.Get<Constant::fParam_DepthCastScaleOffset>();
  const QuadFloat4 depth = Quad{env, in}.Sample(0, 0);
  for (int l = 0; l < swprog::kLanes; ++l) {
    const float d = depth.x[l] * so[0] + so[1];
    float rgba[4];
    if (env.variant.options == 4) {
      PackDepthRGBA8(d, rgba);
    } else {
      FocusDepth(d, rgba);
    }
    PutLane(out.colors[0], l, rgba);
  }
}

// The conversion vector holds the depth -> factor map first and its inverse, factor -> depth,
// second; this pass runs the second half.
void DepthFromDofFactorQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const uint32_t entry = env.variant.options;
  const float* convert = c.Get<Constant::fParam_DepthOfFieldConvertDepthFactor>();
  const QuadFloat4 factor = Quad{env, in}.Sample(0, 0);
  for (int l = 0; l < swprog::kLanes; ++l) {
    float rgba[4];
    GetLane(factor, l, rgba);
    const float f = FromStored(rgba[entry & 3u], entry >= 4, c.Get<Constant::fParam_DepthOfFieldFactorScaleOffset>());
    float result[4];
    FocusDepth(f * convert[2] + convert[3], result);
    PutLane(out.colors[0], l, result);
  }
}

// ---- Level composites ----
// Each level's pair (x_j, y_j) is a ramp r_j(b) = saturate(b x_j + y_j): 0 where its blur window
// starts, 1 where it ends. The windows follow each other, so the levels apply as successive blends
// in the order of their window starts: result = lerp(result, level j, r_j(b)). A blur amount before
// the first window keeps the starting colour, one past the last window gives the last level alone.
// Sorting by window start (not trusting the list order) matters because the masked form lists its
// background chain most blurred first; a pair (0, 0) (the source, padding) never blends.

struct LevelSet {
  uint32_t first;  // first level
  uint32_t count;
};

// The levels of `set` in the order of their window starts -y/x (flat pairs first).
uint32_t OrderLevels(const Constants& c, LevelSet set, uint32_t* order) {
  auto start = [&](uint32_t j) {
    const float* xy = c.Get<Constant::afXY_DepthOfFieldLevelBlendFactor16>(j);
    return xy[0] != 0.0f ? -xy[1] / xy[0] : -std::numeric_limits<float>::infinity();
  };
  for (uint32_t i = 0; i < set.count; ++i) order[i] = set.first + i;
  std::stable_sort(order, order + set.count, [&](uint32_t a, uint32_t b) { return start(a) < start(b); });
  return set.count;
}

// The levels of a set in blending order with their ramps: what BlendLevels needs of the
// constants, fixed for a draw.
struct OrderedLevels {
  uint32_t count;
  uint32_t level[15];
  float ramp[15][2];
};

OrderedLevels Ordered(const Constants& c, LevelSet set) {
  OrderedLevels o{};
  o.count = OrderLevels(c, set, o.level);
  for (uint32_t i = 0; i < o.count; ++i) {
    const float* xy = c.Get<Constant::afXY_DepthOfFieldLevelBlendFactor16>(o.level[i]);
    o.ramp[i][0] = xy[0];
    o.ramp[i][1] = xy[1];
  }
  return o;
}

// Blends the levels of `set` over rgba (colour and alpha) at amount b. The chain's last level blends
// by at least `lastAtLeast`.
void BlendLevels(const OrderedLevels& set, const QuadFloat4* levels, int l, float b, float* rgba,
                 float lastAtLeast = 0.0f) {
  for (uint32_t i = 0; i < set.count; ++i) {
    const uint32_t j = set.level[i];
    float w = Saturate(b * set.ramp[i][0] + set.ramp[i][1]);
    if (i + 1 == set.count) w = std::max(w, lastAtLeast);
    rgba[0] += (levels[j].x[l] - rgba[0]) * w;
    rgba[1] += (levels[j].y[l] - rgba[1]) * w;
    rgba[2] += (levels[j].z[l] - rgba[2]) * w;
    rgba[3] += (levels[j].w[l] - rgba[3]) * w;
  }
}

void Start(const QuadFloat4& level, int l, float* rgba) {
  rgba[0] = level.x[l];
  rgba[1] = level.y[l];
  rgba[2] = level.z[l];
  rgba[3] = level.w[l];
}

// A level's texels decoded by the pair, its alpha (a factor or a blend amount) kept. The linear
// sources leave every channel as it is, so their levels are not gone through lane by lane.
void DecodeLevel(const HdrFactors& k, uint32_t pair, QuadFloat4& level) {
  const HdrEncoding source = PairSource(pair);
  if (source == HdrEncoding::kNone || source == HdrEncoding::kRGB || source == HdrEncoding::kRGBFAST) return;
  for (int l = 0; l < swprog::kLanes; ++l) {
    float rgba[4];
    GetLane(level, l, rgba);
    const float alpha = rgba[3];
    DecodePair(pair, k, rgba);
    rgba[3] = alpha;
    PutLane(level, l, rgba);
  }
}

// Level 0 reads the first coordinate set, the blurred levels the second.
void SampleLevels(const Quad& quad, uint32_t count, const HdrFactors& k, uint32_t pair, QuadFloat4* levels) {
  for (uint32_t j = 0; j < count; ++j) {
    levels[j] = quad.Sample(j, j == 0 ? 0 : 1);
    DecodeLevel(k, pair, levels[j]);
  }
}

void WriteComposite(const swprog::Env& env, const HdrFactors& k, float* rgb, float alpha, swprog::PixelOutput& out,
                    int l) {
  float rgba[4] = {rgb[0], rgb[1], rgb[2], 1.0f};
  EncodePair(env.variant.hdrPair, k, rgba);
  rgba[3] = alpha;
  PutLane(out.colors[0], l, rgba);
}

// options: 0 plain, 1 "_USNORM", 2 front blur, 3 front blur "_USNORM".
void CompositeBlurredLevelsQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const uint32_t n = std::clamp(env.variant.taps, 1u, 8u);
  const bool usnorm = (env.variant.options & 1u) != 0;
  const bool frontBlur = (env.variant.options & 2u) != 0;
  const HdrFactors k = Factors(c);
  QuadFloat4 levels[8];
  SampleLevels(Quad{env, in}, n, k, env.variant.hdrPair, levels);
  const OrderedLevels blurred = Ordered(c, {1, n - 1});
  for (int l = 0; l < swprog::kLanes; ++l) {
    const float f = FromStored(levels[0].w[l], usnorm, c.Get<Constant::fParam_DepthOfFieldFactorScaleOffset>());
    // The most blurred level carries in alpha its own blend amount, spread by its filter: where a
    // blurred foreground reaches over a sharper pixel, that pixel takes the foreground's level.
    const float spread = frontBlur && n > 1 ? Saturate(levels[n - 1].w[l]) : 0.0f;
    float rgba[4];
    Start(levels[0], l, rgba);
    BlendLevels(blurred, levels, l, std::fabs(f), rgba, spread);
    WriteComposite(env, k, rgba, levels[0].w[l], out, l);
  }
}

// What a level-pair composite fixes for its draw: the level chains in blending order, its
// conversion factors and constants.
struct LevelPairsDraw {
  uint32_t s, t, count;
  bool usnorm, masked;
  OrderedLevels back, front, layer;  // levels 1..s, 1..t, s+2..s+t
  HdrFactors factors;
  float unstore[4];
  float modulate[2];
};
static_assert(sizeof(LevelPairsDraw) <= swprog::kMaxPreparedBytes);

// taps = s * 8 + t; options: 0 front blur, 1 its "_USNORM" form, 2 masked, 3 masked "_USNORM".
void PrepareLevelPairs(const swprog::Env& env, void* block) {
  LevelPairsDraw& d = *static_cast<LevelPairsDraw*>(block);
  const Constants c(env.resources);
  d.s = (env.variant.taps >> 3) & 7u;
  d.t = env.variant.taps & 7u;
  d.usnorm = (env.variant.options & 1u) != 0;
  d.masked = (env.variant.options & 2u) != 0;
  d.count = d.masked ? d.s + d.t + 1 : std::max(d.s, d.t) + 1;
  d.back = Ordered(c, {1, d.s});
  d.front = Ordered(c, {1, d.t});
  d.layer = d.masked && d.t > 0 ? Ordered(c, {d.s + 2, d.t - 1}) : OrderedLevels{};
  d.factors = Factors(c);
  const float* unstore = c.Get<Constant::fParam_DepthOfFieldFactorScaleOffset>();
  for (int i = 0; i < 4; ++i) d.unstore[i] = unstore[i];
  const float* modulate = c.Get<Constant::afRGBA_Modulate>(0);
  d.modulate[0] = modulate[0];
  d.modulate[1] = modulate[1];
}

const LevelPairsDraw& LevelPairsOf(const swprog::Env& env, LevelPairsDraw& local) {
  const auto* prepared = static_cast<const LevelPairsDraw*>(env.resources.Prepared(&PrepareLevelPairs, env));
  if (prepared != nullptr) return *prepared;
  PrepareLevelPairs(env, &local);
  return local;
}

// A quad's decoded levels where they were sampled: level j at first[j * stride] (the span form
// keeps each level's quads side by side, as the device hands them back).
struct QuadLevels {
  const QuadFloat4* first;
  uint32_t stride;
  const QuadFloat4& operator[](uint32_t j) const { return first[static_cast<size_t>(j) * stride]; }
};

// BlendLevels on the four lanes at once, each lane through its operations and their order
// (Saturate and std::max as the compares below spell them).
void BlendLevels4(const OrderedLevels& set, QuadLevels levels, Lane4 b, Lane4* rgba,
                  Lane4 lastAtLeast = kZero4) {
  for (uint32_t i = 0; i < set.count; ++i) {
    const QuadFloat4& level = levels[set.level[i]];
    Lane4 w = Saturate4(b * set.ramp[i][0] + set.ramp[i][1]);
    if (i + 1 == set.count) w = w < lastAtLeast ? lastAtLeast : w;
    rgba[0] += (LoadLane4(level.x) - rgba[0]) * w;
    rgba[1] += (LoadLane4(level.y) - rgba[1]) * w;
    rgba[2] += (LoadLane4(level.z) - rgba[2]) * w;
    rgba[3] += (LoadLane4(level.w) - rgba[3]) * w;
  }
}

void Start4(const QuadFloat4& level, Lane4* rgba) {
  rgba[0] = LoadLane4(level.x);
  rgba[1] = LoadLane4(level.y);
  rgba[2] = LoadLane4(level.z);
  rgba[3] = LoadLane4(level.w);
}

// One quad of the composite from its decoded levels, the four lanes at once: a lane whose choice
// (front or back chain, the spread's blend) differs from its neighbours' takes its own result by a
// select, so every lane goes through the operations of the lane-at-a-time form.
void CompositeLevelPairs(const swprog::Env& env, const LevelPairsDraw& d, QuadLevels levels,
                         swprog::PixelOutput& out) {
  const uint32_t t = d.t;
  const Lane4 f = FromStored4(LoadLane4(levels[0].w), d.usnorm, d.unstore);
  Lane4 rgba[4];
  Start4(levels[0], rgba);
  if (!d.masked) {
    // Behind the focus plane the levels 1..s blur, in front the levels 1..t. The front chain's
    // last level t carries in alpha its blend amount spread by its filter: it blends by at least
    // that much, in front and over the pixels behind that the blurred foreground reaches.
    const Lane4 back = f < kZero4 ? kZero4 : f;
    const Lane4 front = -f < kZero4 ? kZero4 : -f;
    const Lane4 spread = t > 0 ? Saturate4(LoadLane4(levels[t].w)) : kZero4;
    const auto inFront = front > back;
    Lane4 frontChain[4] = {rgba[0], rgba[1], rgba[2], rgba[3]};
    BlendLevels4(d.front, levels, front, frontChain, spread);
    Lane4 backChain[4] = {rgba[0], rgba[1], rgba[2], rgba[3]};
    BlendLevels4(d.back, levels, back, backChain);
    const auto spreads = spread > kZero4;
    const QuadFloat4& last = levels[t];
    const Lane4 lastChannel[3] = {LoadLane4(last.x), LoadLane4(last.y), LoadLane4(last.z)};
    for (int i = 0; i < 3; ++i) {
      const Lane4 spreadOver = backChain[i] + (lastChannel[i] - backChain[i]) * spread;
      const Lane4 behind = spreads ? spreadOver : backChain[i];
      rgba[i] = inFront ? frontChain[i] : behind;
    }
  } else {
    // Levels 1..s: the background chain by |f|; levels s+1..s+t: the blurred foreground layer,
    // its coverage in alpha. The layer starts from its sharpest level, so its coverage spreads
    // over background pixels whatever their own factor, and is laid over the background by the
    // modulate pair (m.x, m.y): saturate(q m.x) m.y, so that a layer covered about half (a
    // blurred silhouette) is laid over whole and an uncovered pixel keeps its background.
    // std::fabs as the sign bit cleared, so a negative zero or NaN comes out as fabs gives it.
    using Bits = int32_t __attribute__((vector_size(16), aligned(4)));
    Bits bits;
    __builtin_memcpy(&bits, &f, sizeof(bits));
    bits &= 0x7FFFFFFF;
    Lane4 magnitude;
    __builtin_memcpy(&magnitude, &bits, sizeof(magnitude));
    BlendLevels4(d.back, levels, magnitude, rgba);
    if (t > 0) {
      Lane4 front[4];
      Start4(levels[d.s + 1], front);
      BlendLevels4(d.layer, levels, -f < kZero4 ? kZero4 : -f, front);
      const Lane4 over = Saturate4(front[3] * d.modulate[0]) * d.modulate[1];
      for (int i = 0; i < 3; ++i) rgba[i] += (front[i] - rgba[i]) * over;
    }
  }
  float rgb[3][swprog::kLanes];
  for (int i = 0; i < 3; ++i) StoreLane4(rgb[i], rgba[i]);
  for (int l = 0; l < swprog::kLanes; ++l) {
    float lane[3] = {rgb[0][l], rgb[1][l], rgb[2][l]};
    WriteComposite(env, d.factors, lane, levels[0].w[l], out, l);
  }
}

void CompositeLevelPairsQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  LevelPairsDraw local;
  const LevelPairsDraw& d = LevelPairsOf(env, local);
  QuadFloat4 levels[15];
  SampleLevels(Quad{env, in}, d.count, d.factors, env.variant.hdrPair, levels);
  CompositeLevelPairs(env, d, QuadLevels{levels, 1}, out);
}

// The span's quads level by level: each level's texels for every quad in one call.
void CompositeLevelPairsSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out,
                             uint32_t quads) {
  if (quads > swprog::kMaxSpanQuads) {
    for (uint32_t q = 0; q < quads; ++q) CompositeLevelPairsQuad(env, in[q], out[q]);
    return;
  }
  LevelPairsDraw local;
  const LevelPairsDraw& d = LevelPairsOf(env, local);
  QuadCoords coords[2][swprog::kMaxSpanQuads] = {};
  for (uint32_t set = 0; set < 2; ++set) {
    for (uint32_t q = 0; q < quads; ++q) {
      for (int l = 0; l < swprog::kLanes; ++l) {
        coords[set][q].u[l] = in[q].varyings[set].x[l];
        coords[set][q].v[l] = in[q].varyings[set].y[l];
      }
    }
  }
  // Each level's samples stay where the device wrote them; the quads read them by stride.
  QuadFloat4 levels[15][swprog::kMaxSpanQuads];
  for (uint32_t j = 0; j < d.count; ++j) {
    env.resources.SampleQuads(j, j, coords[j == 0 ? 0 : 1], quads, levels[j]);
    for (uint32_t q = 0; q < quads; ++q) DecodeLevel(d.factors, env.variant.hdrPair, levels[j][q]);
  }
  for (uint32_t q = 0; q < quads; ++q) {
    CompositeLevelPairs(env, d, QuadLevels{&levels[0][q], swprog::kMaxSpanQuads}, out[q]);
  }
}

// ---- Layer masks ----
// A tap belongs to the background where its factor exceeds the threshold, to the foreground
// where it lies below minus the threshold; its weight saturate(a.x e + a.y) grows with the excess
// e. The mask is the largest weight over the taps (the layer widened by the tap pattern); rgb is
// the centre tap's colour through the pair. options = layer * 2 + range.

// What every quad of a layer-mask draw reads of the constants and variant.
struct LayerMaskSetup {
  explicit LayerMaskSetup(const swprog::Env& env) : c(env.resources) {
    foreground = (env.variant.options & 2u) != 0;
    usnorm = (env.variant.options & 1u) != 0;
    pair = env.variant.hdrPair;
    blend = c.Get<Constant::afXY_DepthOfFieldLevelBlendFactor16>(0);
    threshold = c.Get<Constant::fParam_DepthOfFieldLayerMaskThreshold>()[0];
    unstore = c.Get<Constant::fParam_DepthOfFieldFactorScaleOffset>();
    k = Factors(c);
    taps = std::clamp(env.variant.taps, 1u, kMaxTaps);
    for (uint32_t t = 0; t < taps; ++t) TapOffset(c, t, 8, offsets[t]);
  }
  static constexpr uint32_t kMaxTaps = 25;
  Constants c;
  bool foreground = false;
  bool usnorm = false;
  uint32_t pair = 0;
  const float* blend = nullptr;
  float threshold = 0.0f;
  const float* unstore = nullptr;
  HdrFactors k{};
  uint32_t taps = 1;
  float offsets[kMaxTaps][2];
};

// A quad's mask from its taps' texels (the centre's first).
void LayerMaskOfTaps(const LayerMaskSetup& s, const QuadFloat4* texels, swprog::PixelOutput& out) {
  const QuadFloat4& centre = texels[0];
  // The four lanes at once, each through the lane-at-a-time loop's operations: std::max and
  // Saturate as the compares below spell them, a lane whose excess is not positive kept as it was.
  Lane4 widest = kZero4;
  for (uint32_t t = 0; t < s.taps; ++t) {
    const Lane4 f = FromStored4(LoadLane4(texels[t].w), s.usnorm, s.unstore);
    const Lane4 excess = s.foreground ? -f - s.threshold : f - s.threshold;
    const Lane4 weight = Saturate4(s.blend[0] * excess + s.blend[1]);
    widest = excess > kZero4 ? (widest < weight ? weight : widest) : widest;
  }
  float mask[swprog::kLanes];
  StoreLane4(mask, widest);
  for (int l = 0; l < swprog::kLanes; ++l) {
    float rgba[4];
    GetLane(centre, l, rgba);
    ConvertColour(s.pair, s.k, rgba);
    rgba[3] = mask[l];
    PutLane(out.colors[0], l, rgba);
  }
}

void LayerMaskQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const LayerMaskSetup s(env);
  // Every tap's texels from one batched call.
  QuadCoords coords[LayerMaskSetup::kMaxTaps];
  TapCoords(Quad{env, in}, 0, s.offsets, s.taps, coords);
  QuadFloat4 texels[LayerMaskSetup::kMaxTaps];
  env.resources.SampleQuads(0, 0, coords, s.taps, texels);
  LayerMaskOfTaps(s, texels, out);
}

// The span form: every tap of every quad of the span from one batched call.
void LayerMaskSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  if (quads > swprog::kMaxSpanQuads) {
    for (uint32_t q = 0; q < quads; ++q) LayerMaskQuad(env, in[q], out[q]);
    return;
  }
  const LayerMaskSetup s(env);
  constexpr uint32_t kSpanTaps = LayerMaskSetup::kMaxTaps * swprog::kMaxSpanQuads;
  QuadCoords coords[kSpanTaps];
  for (uint32_t q = 0; q < quads; ++q) TapCoords(Quad{env, in[q]}, 0, s.offsets, s.taps, coords + q * s.taps);
  QuadFloat4 texels[kSpanTaps];
  env.resources.SampleQuads(0, 0, coords, quads * s.taps, texels);
  for (uint32_t q = 0; q < quads; ++q) LayerMaskOfTaps(s, texels + q * s.taps, out[q]);
}

// The layer's colour spread over its surroundings: the mean colour of the taps inside the layer
// (factor beyond the signed threshold T: f > T for T >= 0 (background), f < T for T < 0), each
// weighted by the mask texture's alpha when the form has one; alpha is saturate(a.x q + a.y) with
// q the share of taps inside. Without any tap inside, the centre colour and alpha 0; with taps
// inside that the mask all gives to the scatter sprites, black.
// options = mask * 8 + layer * 4 + dense * 2 + range.
struct LayerColourSetup {
  explicit LayerColourSetup(const swprog::Env& env) : c(env.resources) {
    hasMask = (env.variant.options & 8u) != 0;
    usnorm = (env.variant.options & kRangeUsnorm) != 0;
    threshold = c.Get<Constant::fParam_DepthOfFieldFactorThreshold>()[0];
    foreground = std::signbit(threshold);
    blend = c.Get<Constant::afXY_DepthOfFieldLevelBlendFactor16>(0);
    unstore = c.Get<Constant::fParam_DepthOfFieldFactorScaleOffset>();
    taps = std::clamp(env.variant.taps, 1u, kMaxTaps);
    for (uint32_t t = 0; t < taps; ++t) TapOffset(c, t, 0, offsets[t]);
  }
  static constexpr uint32_t kMaxTaps = 33;
  Constants c;
  bool hasMask = false;
  bool usnorm = false;
  float threshold = 0.0f;
  bool foreground = false;
  const float* blend = nullptr;
  const float* unstore = nullptr;
  uint32_t taps = 1;
  float offsets[kMaxTaps][2];
};

// A quad's colour from its taps' texels (the centre's first) and, with the mask, their mask texels.
void LayerColourOfTaps(const LayerColourSetup& s, const QuadFloat4* texels, const QuadFloat4* masks,
                       swprog::PixelOutput& out) {
  const QuadFloat4& centre = texels[0];
  // The four lanes at once: a lane adds a tap only where the tap is inside the layer, with the
  // operations (and the order) of the lane-at-a-time loop.
  Lane4 sums[3] = {kZero4, kZero4, kZero4}, weights = kZero4, count = kZero4;
  for (uint32_t t = 0; t < s.taps; ++t) {
    const QuadFloat4& texel = texels[t];
    const Lane4 f = FromStored4(LoadLane4(texel.w), s.usnorm, s.unstore);
    const auto member = s.foreground ? f < s.threshold : f > s.threshold;
    const Lane4 w = s.hasMask ? LoadLane4(masks[t].w) : kOne4;
    sums[0] = member ? sums[0] + w * LoadLane4(texel.x) : sums[0];
    sums[1] = member ? sums[1] + w * LoadLane4(texel.y) : sums[1];
    sums[2] = member ? sums[2] + w * LoadLane4(texel.z) : sums[2];
    weights = member ? weights + w : weights;
    count = member ? count + 1.0f : count;
  }
  float sum[3][swprog::kLanes];
  for (int i = 0; i < 3; ++i) StoreLane4(sum[i], sums[i]);
  float weight[swprog::kLanes], inside[swprog::kLanes];
  StoreLane4(weight, weights);
  StoreLane4(inside, count);
  for (int l = 0; l < swprog::kLanes; ++l) {
    float rgba[4];
    GetLane(centre, l, rgba);
    if (weight[l] > 0.0f) {
      for (int i = 0; i < 3; ++i) rgba[i] = sum[i][l] / weight[l];
    } else if (s.hasMask && inside[l] > 0.0f) {
      // Every tap inside the layer went to the scatter sprites, which carry its light: the centre's
      // colour here would count that light a second time.
      for (int i = 0; i < 3; ++i) rgba[i] = 0.0f;
    }
    rgba[3] = inside[l] > 0.0f ? Saturate(s.blend[0] * inside[l] / static_cast<float>(s.taps) + s.blend[1]) : 0.0f;
    PutLane(out.colors[0], l, rgba);
  }
}

void LayerMaskMakeColorQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const LayerColourSetup s(env);
  // Every tap's texels (and mask texels) from one batched call per texture.
  QuadCoords coords[LayerColourSetup::kMaxTaps];
  TapCoords(Quad{env, in}, 0, s.offsets, s.taps, coords);
  QuadFloat4 texels[LayerColourSetup::kMaxTaps], masks[LayerColourSetup::kMaxTaps];
  env.resources.SampleQuads(0, 0, coords, s.taps, texels);
  if (s.hasMask) env.resources.SampleQuads(1, 1, coords, s.taps, masks);
  LayerColourOfTaps(s, texels, masks, out);
}

// The span form: every tap of every quad of the span (and their mask texels) from one batched call
// per texture.
void LayerMaskMakeColorSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out,
                            uint32_t quads) {
  if (quads > swprog::kMaxSpanQuads) {
    for (uint32_t q = 0; q < quads; ++q) LayerMaskMakeColorQuad(env, in[q], out[q]);
    return;
  }
  const LayerColourSetup s(env);
  constexpr uint32_t kSpanTaps = LayerColourSetup::kMaxTaps * swprog::kMaxSpanQuads;
  QuadCoords coords[kSpanTaps];
  for (uint32_t q = 0; q < quads; ++q) TapCoords(Quad{env, in[q]}, 0, s.offsets, s.taps, coords + q * s.taps);
  QuadFloat4 texels[kSpanTaps];
  env.resources.SampleQuads(0, 0, coords, quads * s.taps, texels);
  QuadFloat4 masks[kSpanTaps];
  if (s.hasMask) env.resources.SampleQuads(1, 1, coords, quads * s.taps, masks);
  for (uint32_t q = 0; q < quads; ++q) LayerColourOfTaps(s, texels + q * s.taps, masks + q * s.taps, out[q]);
}

// ---- Factor passes ----
// options 0/1: normalise (plain, "_USNORM"); 2..5: front-blur blend factor, plain, dilation, mask,
// dilation and mask.

// Largest colour the front-blur pass writes: the half-float targets hold no more.
constexpr float kFrontBlurColourMax = 65500.0f;

// What every quad of a factor draw reads of the constants and variant.
struct FactorsSetup {
  explicit FactorsSetup(const swprog::Env& env) : c(env.resources) {
    form = env.variant.options;
    blend = c.Get<Constant::afXY_DepthOfFieldLevelBlendFactor16>(0);
    dilation = form == 3 || form == 5;
    mask = form >= 4;
    a = c.Get<Constant::afRGBA_Modulate>(0);
    b = c.Get<Constant::afRGBA_Modulate>(1);
    if (dilation) {
      for (uint32_t t = 0; t < 5; ++t) TapOffset(c, t, 8, offsets[t]);
    }
  }
  Constants c;
  uint32_t form = 0;
  const float* blend = nullptr;
  bool dilation = false;
  bool mask = false;
  const float* a = nullptr;
  const float* b = nullptr;
  float offsets[5][2] = {};
};

// The quad's colour from its centre texel and, by the form, its dilation taps and mask texel.
void FactorsOfTexels(const FactorsSetup& s, const QuadFloat4& centre, const QuadFloat4* taps,
                     const QuadFloat4& maskTexel, swprog::PixelOutput& out) {
  if (s.form <= 1) {
    // The background blur accumulates colour premultiplied by its weight in alpha: dividing it out
    // gives the colour, and the weight maps to the factor by the blend pair.
    for (int l = 0; l < swprog::kLanes; ++l) {
      float rgba[4];
      GetLane(centre, l, rgba);
      const float w = rgba[3];
      for (int i = 0; i < 3; ++i) rgba[i] = w > 0.0f ? rgba[i] / w : 0.0f;
      rgba[3] = ToStored(std::clamp(w * s.blend[0] + s.blend[1], -1.0f, 1.0f), s.form == 1, kHalfRange);
      PutLane(out.colors[0], l, rgba);
    }
    return;
  }
  // Front blur: the filter that follows spreads this colour with its blend amount, so the colour
  // passes through (scaled and offset by A and B, kept within the half-float range) and only alpha
  // becomes the amount: saturate(A.a f + B.a) on the signed factor f, the centre's or, with
  // dilation, the smallest (most in front) of the five taps, so a foreground edge reaches one texel
  // further. The mask's alpha limits the amount.
  float f[swprog::kLanes];
  for (int l = 0; l < swprog::kLanes; ++l) f[l] = centre.w[l];
  if (s.dilation) {
    for (uint32_t t = 0; t < 5; ++t) {
      for (int l = 0; l < swprog::kLanes; ++l) f[l] = std::min(f[l], taps[t].w[l]);
    }
  }
  for (int l = 0; l < swprog::kLanes; ++l) {
    float rgba[4];
    GetLane(centre, l, rgba);
    for (int i = 0; i < 3; ++i) rgba[i] = std::clamp(rgba[i] * s.a[i] + s.b[i], 0.0f, kFrontBlurColourMax);
    rgba[3] = Saturate(s.a[3] * f[l] + s.b[3]) * (s.mask ? maskTexel.w[l] : 1.0f);
    PutLane(out.colors[0], l, rgba);
  }
}

void DepthOfFieldFactorsQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const FactorsSetup s(env);
  const Quad quad{env, in};
  const QuadFloat4 centre = quad.Sample(0, 0);
  QuadFloat4 texels[5];
  if (s.form > 1 && s.dilation) {
    // The five taps from one batched call.
    QuadCoords coords[5];
    TapCoords(quad, 0, s.offsets, 5, coords);
    env.resources.SampleQuads(0, 0, coords, 5, texels);
  }
  QuadFloat4 maskTexel{};
  if (s.form > 1 && s.mask) maskTexel = quad.Sample(1, 0);
  FactorsOfTexels(s, centre, texels, maskTexel, out);
}

// The span form: the centres (and mask texels) of every quad of the span in one batched call per
// texture, the dilation taps in another.
void DepthOfFieldFactorsSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out,
                             uint32_t quads) {
  if (quads > swprog::kMaxSpanQuads) {
    for (uint32_t q = 0; q < quads; ++q) DepthOfFieldFactorsQuad(env, in[q], out[q]);
    return;
  }
  const FactorsSetup s(env);
  // Quad::Sample's coordinates: set 0 plus a zero offset.
  QuadCoords centres[swprog::kMaxSpanQuads];
  for (uint32_t q = 0; q < quads; ++q) {
    centres[q] = QuadCoords{};
    StoreLane4(centres[q].u, LoadLane4(in[q].varyings[0].x) + 0.0f);
    StoreLane4(centres[q].v, LoadLane4(in[q].varyings[0].y) + 0.0f);
  }
  QuadFloat4 centre[swprog::kMaxSpanQuads];
  env.resources.SampleQuads(0, 0, centres, quads, centre);
  QuadFloat4 texels[5 * swprog::kMaxSpanQuads];
  if (s.form > 1 && s.dilation) {
    QuadCoords coords[5 * swprog::kMaxSpanQuads];
    for (uint32_t q = 0; q < quads; ++q) TapCoords(Quad{env, in[q]}, 0, s.offsets, 5, coords + 5 * q);
    env.resources.SampleQuads(0, 0, coords, 5 * quads, texels);
  }
  QuadFloat4 masks[swprog::kMaxSpanQuads] = {};
  if (s.form > 1 && s.mask) env.resources.SampleQuads(1, 1, centres, quads, masks);
  for (uint32_t q = 0; q < quads; ++q) FactorsOfTexels(s, centre[q], texels + 5 * q, masks[q], out[q]);
}

}  // namespace

std::span<const Kernel> DofKernelList() {
  static const Kernel kKernels[] = {
      {"texutil.ps.MadAlphaColorT2_Sn", nullptr, &MadAlphaColorT2Quad, &MadAlphaColorT2Span},
      {"texutil.ps.Alpha", nullptr, &AlphaQuad, nullptr},
      {"texutil.ps.CompositeBlurredLevels", nullptr, &CompositeBlurredLevelsQuad, nullptr},
      {"texutil.ps.CompositeLevelPairs", nullptr, &CompositeLevelPairsQuad, &CompositeLevelPairsSpan},
      {"texutil.ps.LayerMask", nullptr, &LayerMaskQuad, &LayerMaskSpan},
      {"texutil.ps.LayerMaskMakeColor", nullptr, &LayerMaskMakeColorQuad, &LayerMaskMakeColorSpan},
      {"texutil.ps.BlurFactorFromDepth", nullptr, &BlurFactorQuad, nullptr},
      {"texutil.ps.DepthOfFieldFactors", nullptr, &DepthOfFieldFactorsQuad, &DepthOfFieldFactorsSpan},
      {"texutil.ps.DepthEncode", nullptr, &DepthEncodeQuad, nullptr},
      {"texutil.ps.DepthFromDofFactor", nullptr, &DepthFromDofFactorQuad, nullptr},
  };
  return kKernels;
}

}  // namespace texutil
