// The layer-mask kernels (texutil.ps.LayerMask, texutil.ps.LayerMaskMakeColor) take their taps on
// the four lanes at once and shade spans of quads, every tap of every quad of a span (and its mask
// texel) in one batched call per texture. Held here against their former lane-at-a-time and
// quad-at-a-time selves, kept frozen in this file, and the library's quad kernels alone against the
// same, over random pictures and constants: both layers, the stored range, the mask texture, pairs
// that convert the colour, and every tap count the passes use (1 to 33) must give the same bytes.
#include "FrozenDofHelpers.h"
#include "SpanFixture.h"

#include <algorithm>
#include <cmath>

#include "SwProgramContainer.h"

namespace {

// The frozen references and what they need beyond FrozenDofHelpers.h, apart from the other files of this area.
namespace maskref {

using namespace frozendof;

using swprog::Constant;
using swprog::QuadCoords;
using swprog::QuadFloat4;
using texutil::DecodePair;
using texutil::EncodePair;
using texutil::HdrFactors;

constexpr uint32_t kRangeUsnorm = 1;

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

// The coordinates of `count` taps around the quad's coordinate set `set` (the same sums as
// Quad::Sample makes), for one batched call.
void TapCoords(const Quad& quad, uint32_t set, const float (*offsets)[2], uint32_t count, QuadCoords* coords) {
  for (uint32_t t = 0; t < count; ++t) {
    coords[t] = QuadCoords{};
    for (int l = 0; l < swprog::kLanes; ++l) {
      coords[t].u[l] = quad.in.varyings[set].x[l] + offsets[t][0];
      coords[t].v[l] = quad.in.varyings[set].y[l] + offsets[t][1];
    }
  }
}

// Every tap's texels (and, given `masks`, mask texels) from one batched call per texture: the
// variant's tap count held to 1 .. most, around coordinate set 0, the offsets from tap vector
// `firstOffset` on. Returns the count.
uint32_t SampleTaps(const Constants& c, const swprog::Env& env, const swprog::PixelInput& in, uint32_t most,
                    uint32_t firstOffset, QuadFloat4* texels, QuadFloat4* masks) {
  const uint32_t taps = std::clamp(env.variant.taps, 1u, most);
  float offsets[33][2];
  for (uint32_t t = 0; t < taps; ++t) TapOffset(c, t, firstOffset, offsets[t]);
  QuadCoords coords[33];
  TapCoords(Quad{env, in}, 0, offsets, taps, coords);
  env.resources.SampleQuads(0, 0, coords, taps, texels);
  if (masks != nullptr) env.resources.SampleQuads(1, 1, coords, taps, masks);
  return taps;
}

// A layer mask quad's form and its taps' texels (the first the centre's). Options = layer * 2 +
// range.
struct MaskTaps {
  MaskTaps(const Constants& c, const swprog::Env& env, const swprog::PixelInput& in)
      : foreground((env.variant.options & 2u) != 0),
        usnorm((env.variant.options & 1u) != 0),
        blend(c.Get<Constant::afXY_DepthOfFieldLevelBlendFactor16>(0)),
        threshold(c.Get<Constant::fParam_DepthOfFieldLayerMaskThreshold>()[0]),
        taps(SampleTaps(c, env, in, 25, 8, texels, nullptr)) {}
  bool foreground, usnorm;
  const float* blend;
  float threshold;
  QuadFloat4 texels[25];
  uint32_t taps;
};

// A make-colour quad's form, its taps' texels (the first the centre's) and, with a mask, their
// mask texels.
struct ColourTaps {
  ColourTaps(const Constants& c, const swprog::Env& env, const swprog::PixelInput& in)
      : hasMask((env.variant.options & 8u) != 0),
        usnorm((env.variant.options & kRangeUsnorm) != 0),
        threshold(c.Get<Constant::fParam_DepthOfFieldFactorThreshold>()[0]),
        foreground(std::signbit(threshold)),
        blend(c.Get<Constant::afXY_DepthOfFieldLevelBlendFactor16>(0)),
        taps(SampleTaps(c, env, in, 33, 0, texels, hasMask ? masks : nullptr)) {}
  bool hasMask, usnorm;
  float threshold;
  bool foreground;
  const float* blend;
  QuadFloat4 texels[33], masks[33];
  uint32_t taps;
};

// The centre's colour converted for the variant's pair, with the mask as alpha.
void PutMask(const swprog::Env& env, const Constants& c, const QuadFloat4& centre, const float* mask,
             swprog::PixelOutput& out) {
  const HdrFactors k = Factors(c);
  for (int l = 0; l < swprog::kLanes; ++l) {
    float rgba[4];
    GetLane(centre, l, rgba);
    ConvertColour(env.variant.hdrPair, k, rgba);
    rgba[3] = mask[l];
    PutLane(out.colors[0], l, rgba);
  }
}

void ReferenceLayerMaskQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const MaskTaps m(c, env, in);
  float mask[swprog::kLanes] = {};
  for (uint32_t t = 0; t < m.taps; ++t) {
    const QuadFloat4& texel = m.texels[t];
    for (int l = 0; l < swprog::kLanes; ++l) {
      const float f = FromStored(texel.w[l], m.usnorm, c.Get<Constant::fParam_DepthOfFieldFactorScaleOffset>());
      const float excess = m.foreground ? -f - m.threshold : f - m.threshold;
      if (excess > 0.0f) mask[l] = std::max(mask[l], Saturate(m.blend[0] * excess + m.blend[1]));
    }
  }
  PutMask(env, c, m.texels[0], mask, out);
}

// The layer's colour spread over its surroundings: the mean colour of the taps inside the layer
// (factor beyond the signed threshold T: f > T for T >= 0 (background), f < T for T < 0), each
// weighted by the mask texture's alpha when the form has one; alpha is saturate(a.x q + a.y) with
// q the share of taps inside. Without any tap inside, the centre colour and alpha 0.
// options = mask * 8 + layer * 4 + dense * 2 + range.
void ReferenceLayerMaskMakeColorQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const ColourTaps m(c, env, in);
  float sum[swprog::kLanes][3] = {};
  float weight[swprog::kLanes] = {};
  float inside[swprog::kLanes] = {};
  const QuadFloat4& centre = m.texels[0];
  const float* unstore = c.Get<Constant::fParam_DepthOfFieldFactorScaleOffset>();
  for (uint32_t t = 0; t < m.taps; ++t) {
    const QuadFloat4& texel = m.texels[t];
    const QuadFloat4& maskTexel = m.masks[t];
    for (int l = 0; l < swprog::kLanes; ++l) {
      const float f = FromStored(texel.w[l], m.usnorm, unstore);
      const bool member = m.foreground ? f < m.threshold : f > m.threshold;
      if (!member) continue;
      const float w = m.hasMask ? maskTexel.w[l] : 1.0f;
      sum[l][0] += w * texel.x[l];
      sum[l][1] += w * texel.y[l];
      sum[l][2] += w * texel.z[l];
      weight[l] += w;
      inside[l] += 1.0f;
    }
  }
  for (int l = 0; l < swprog::kLanes; ++l) {
    float rgba[4];
    GetLane(centre, l, rgba);
    if (weight[l] > 0.0f) {
      for (int i = 0; i < 3; ++i) rgba[i] = sum[l][i] / weight[l];
    }
    rgba[3] = inside[l] > 0.0f ? Saturate(m.blend[0] * inside[l] / static_cast<float>(m.taps) + m.blend[1]) : 0.0f;
    PutLane(out.colors[0], l, rgba);
  }
}

void FrozenLayerMaskQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const MaskTaps m(c, env, in);
  float mask[swprog::kLanes] = {};
  // The four lanes at once, each through the lane-at-a-time loop's operations: std::max and
  // Saturate as the compares below spell them, a lane whose excess is not positive kept as it was.
  const float* unstore = c.Get<Constant::fParam_DepthOfFieldFactorScaleOffset>();
  Lane4 widest = kZero4;
  for (uint32_t t = 0; t < m.taps; ++t) {
    const Lane4 f = FromStored4(LoadLane4(m.texels[t].w), m.usnorm, unstore);
    const Lane4 excess = m.foreground ? -f - m.threshold : f - m.threshold;
    const Lane4 weight = Saturate4(m.blend[0] * excess + m.blend[1]);
    widest = excess > kZero4 ? (widest < weight ? weight : widest) : widest;
  }
  StoreLane4(mask, widest);
  PutMask(env, c, m.texels[0], mask, out);
}

// As above, the four lanes at once.
void FrozenLayerMaskMakeColorQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const ColourTaps m(c, env, in);
  const QuadFloat4& centre = m.texels[0];
  const float* unstore = c.Get<Constant::fParam_DepthOfFieldFactorScaleOffset>();
  // The four lanes at once: a lane adds a tap only where the tap is inside the layer, with the
  // operations (and the order) of the lane-at-a-time loop.
  Lane4 sums[3] = {kZero4, kZero4, kZero4}, weights = kZero4, count = kZero4;
  for (uint32_t t = 0; t < m.taps; ++t) {
    const QuadFloat4& texel = m.texels[t];
    const Lane4 f = FromStored4(LoadLane4(texel.w), m.usnorm, unstore);
    const auto member = m.foreground ? f < m.threshold : f > m.threshold;
    const Lane4 w = m.hasMask ? LoadLane4(m.masks[t].w) : kOne4;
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
    }
    rgba[3] = inside[l] > 0.0f ? Saturate(m.blend[0] * inside[l] / static_cast<float>(m.taps) + m.blend[1]) : 0.0f;
    PutLane(out.colors[0], l, rgba);
  }
}

}  // namespace maskref

using swprog::Constant;

// Tap offsets up to three texels; the stored range's scale and offset, the thresholds and a blend
// pair that spreads the weights over 0 .. 1.
template <class At>
void ShapeMaskConstants(At at, std::mt19937& random, float threshold, bool makeColor) {
  constexpr UINT kW = laneskit::LanesTest::kW, kH = laneskit::LanesTest::kH;
  std::uniform_real_distribution<float> signed1(-1.0f, 1.0f);
  for (uint32_t i = 0; i < 8; ++i) {
    float* v = at(Constant::afUV_TexCoordOffsetV16, i);
    v[0] = signed1(random) * 3.0f / kW;
    v[1] = signed1(random) * 3.0f / kH;
  }
  for (uint32_t i = 0; i < 32; ++i) {
    float* p = at(Constant::afUV_TexCoordOffsetP32, i);
    p[0] = signed1(random) * 3.0f / kW;
    p[1] = signed1(random) * 3.0f / kH;
  }
  float* unstore = at(Constant::fParam_DepthOfFieldFactorScaleOffset, 0);
  unstore[0] = 0.5f, unstore[1] = 0.5f, unstore[2] = 2.0f, unstore[3] = -1.0f;
  at(Constant::fParam_DepthOfFieldLayerMaskThreshold, 0)[0] = threshold;
  at(Constant::fParam_DepthOfFieldFactorThreshold, 0)[0] = threshold;
  float* blend = at(Constant::afXY_DepthOfFieldLevelBlendFactor16, 0);
  blend[0] = makeColor ? 0.8f : 2.5f, blend[1] = 0.1f;
}

// A case of either kernel: LayerMask options = layer * 2 + range; LayerMaskMakeColor options =
// mask * 8 + layer * 4 + dense * 2 + range, the layer following the threshold's sign.
struct MaskCase {
  bool makeColor;
  swprog::Variant variant;
  float threshold;

  const char* Family() const { return makeColor ? "LayerMaskMakeColor" : "LayerMask"; }
  const char* Kernel() const { return makeColor ? "texutil.ps.LayerMaskMakeColor" : "texutil.ps.LayerMask"; }
  std::string Trace() const {
    return std::string(makeColor ? "make colour" : "mask") + " taps " + std::to_string(variant.taps) + " pair " +
           std::to_string(variant.hdrPair) + " options " + std::to_string(variant.options);
  }
};

template <class Fixture>
void UploadMaskConstants(Fixture& fixture, uint32_t seed, const MaskCase& c) {
  fixture.UploadConstants(seed, [&](auto at, std::mt19937& random) {
    ShapeMaskConstants(at, random, c.threshold, c.makeColor);
  });
}

constexpr const char* kLayerMaskReferenceName = "test.ps.layer_mask_lanes_reference";
constexpr const char* kMakeColorReferenceName = "test.ps.layer_mask_make_color_lanes_reference";

struct LayerMaskLanesTest : laneskit::LanesTest {
  void SetUp() override {
    LanesTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kLayerMaskReferenceName, &maskref::ReferenceLayerMaskQuad));
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kMakeColorReferenceName, &maskref::ReferenceLayerMaskMakeColorQuad));
  }
};

TEST_F(LayerMaskLanesTest, BothKernelsGiveTheBytesOfTheirLaneAtATimeSelves) {
  const uint32_t encoding = laneskit::ConvertingPair(false);
  ASSERT_NE(encoding, 0u);
  // LayerMask options = layer * 2 + range; LayerMaskMakeColor options = mask * 8 + layer * 4 +
  // dense * 2 + range, the layer following the threshold's sign.
  const MaskCase cases[] = {
      {false, {13, 0, 0}, 0.1f},        {false, {25, 0, 3}, 0.2f},         {false, {9, encoding, 1}, 0.0f},
      {false, {1, 0, 2}, -0.3f},        {true, {13, 0, 8 + 4 + 1}, -0.1f}, {true, {33, 0, 8 + 2}, 0.15f},
      {true, {5, 0, 4 + 1}, -0.25f},        {true, {17, 0, 1}, 0.05f},         {true, {9, 0, 8}, 0.5f},
  };
  std::vector<std::vector<uint8_t>> results;
  uint32_t seed = 90;
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.Trace());
    UploadMaskConstants(*this, ++seed, c);
    const std::vector<uint8_t> lanes = DrawFamily(c.Family(), c.Kernel(), c.variant);
    const std::vector<uint8_t> reference =
        DrawFamily(c.Family(), c.makeColor ? kMakeColorReferenceName : kLayerMaskReferenceName, c.variant);
    ASSERT_EQ(lanes.size(), reference.size());
    EXPECT_EQ(lanes, reference);
    // Each case must draw a picture of its own, with a mask that varies over it.
    for (const std::vector<uint8_t>& earlier : results) EXPECT_NE(lanes, earlier);
    results.push_back(lanes);
    float lowest = 2.0f, highest = -1.0f;
    for (UINT y = 0; y < kH; ++y) {
      for (UINT x = 0; x < kW; ++x) {
        lowest = std::min(lowest, Pixel(lanes, kW, x, y)[3]);
        highest = std::max(highest, Pixel(lanes, kW, x, y)[3]);
      }
    }
    EXPECT_LT(lowest, highest);
    WriteResult("layer_mask_lanes_" + std::to_string(results.size()), lanes);
  }
}

constexpr const char* kFrozenMaskName = "test.ps.layer_mask_span_frozen";
constexpr const char* kFrozenColourName = "test.ps.layer_mask_make_color_span_frozen";
constexpr const char* kMaskQuadOnly = "test.ps.layer_mask_span_quad_only";
constexpr const char* kColourQuadOnly = "test.ps.layer_mask_make_color_span_quad_only";

struct LayerMaskSpanTest : spankit::SpanTest {
  void SetUp() override {
    SpanTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kFrozenMaskName, &maskref::FrozenLayerMaskQuad));
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kFrozenColourName, &maskref::FrozenLayerMaskMakeColorQuad));
    RegisterQuadOnly("texutil.ps.LayerMask", kMaskQuadOnly);
    RegisterQuadOnly("texutil.ps.LayerMaskMakeColor", kColourQuadOnly);
  }
};

TEST_F(LayerMaskSpanTest, SpansAndLoneQuadsGiveTheBytesOfTheQuadAtATimeMasks) {
  const uint32_t encoding = laneskit::ConvertingPair(false);
  ASSERT_NE(encoding, 0u);
  // LayerMask options = layer * 2 + range; LayerMaskMakeColor options = mask * 8 + layer * 4 +
  // dense * 2 + range, the layer following the threshold's sign. The demonstration draws the mask
  // with one tap and the colour with 13 and 5.
  const MaskCase cases[] = {
      {false, {1, 0, 0}, 0.1f},        {false, {13, 0, 3}, -0.2f},       {false, {25, encoding, 1}, 0.0f},
      {true, {13, 0, 8 + 4 + 1}, -0.1f}, {true, {5, 0, 1}, 0.05f},        {true, {33, 0, 8 + 2}, 0.15f},
      {true, {1, 0, 0}, 0.3f},
  };
  std::vector<std::vector<uint8_t>> results;
  uint32_t seed = 190;
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.Trace());
    UploadMaskConstants(*this, ++seed, c);
    const std::vector<uint8_t> spans =
        ExpectSameBytes(c.Family(), c.Kernel(), c.makeColor ? kColourQuadOnly : kMaskQuadOnly,
                        c.makeColor ? kFrozenColourName : kFrozenMaskName, c.variant);
    // Each case must draw a picture of its own.
    for (const std::vector<uint8_t>& earlier : results) EXPECT_NE(spans, earlier);
    results.push_back(spans);
    WriteResult("layer_mask_span_" + std::to_string(results.size()), spans);
  }
}

}  // namespace
