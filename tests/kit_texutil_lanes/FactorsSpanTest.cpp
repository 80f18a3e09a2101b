// The blur-factor passes (texutil.ps.DepthOfFieldFactors) shade spans of quads, the centre texels
// (and mask texels) of a span in one batched call per texture and the dilation taps in another.
// Held here against their former quad-at-a-time selves, kept frozen in this file, and the library's
// quad kernel alone against the same: the background factor plain and stored, and the front-blur
// amount plain, dilated, masked, and both, must give the same bytes.
#include "FrozenDofHelpers.h"
#include "SpanFixture.h"

#include <algorithm>

#include "SwProgramContainer.h"

namespace {

// The frozen kernel and what it needs beyond FrozenDofHelpers.h, apart from the other files of this area.
namespace factorspan {

using namespace frozendof;

using swprog::Constant;
using swprog::QuadCoords;
using swprog::QuadFloat4;

float ToStored(float f, bool usnorm, const float* scaleOffset) {
  return usnorm ? f * scaleOffset[0] + scaleOffset[1] : f;
}
constexpr float kHalfRange[4] = {0.5f, 0.5f, 2.0f, -1.0f};
float Saturate(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The coordinates of `count` taps around the quad's coordinate set `set` (the same sums as
// Quad::Sample makes), for one batched call.
void TapCoords(const Quad& quad, uint32_t set, const float (*offsets)[2], uint32_t count, QuadCoords* coords) {
  for (uint32_t t = 0; t < count; ++t) {
    coords[t] = QuadCoords{};
    swprog::StoreLane4(coords[t].u, swprog::LoadLane4(quad.in.varyings[set].x) + offsets[t][0]);
    swprog::StoreLane4(coords[t].v, swprog::LoadLane4(quad.in.varyings[set].y) + offsets[t][1]);
  }
}

constexpr float kFrontBlurColourMax = 65500.0f;

void FrozenDepthOfFieldFactorsQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const uint32_t form = env.variant.options;
  const Quad quad{env, in};
  if (form <= 1) {
    // The background blur accumulates colour premultiplied by its weight in alpha: dividing it out
    // gives the colour, and the weight maps to the factor by the blend pair.
    const float* blend = c.Get<Constant::afXY_DepthOfFieldLevelBlendFactor16>(0);
    const QuadFloat4 texel = quad.Sample(0, 0);
    for (int l = 0; l < swprog::kLanes; ++l) {
      float rgba[4];
      GetLane(texel, l, rgba);
      const float w = rgba[3];
      for (int i = 0; i < 3; ++i) rgba[i] = w > 0.0f ? rgba[i] / w : 0.0f;
      rgba[3] = ToStored(std::clamp(w * blend[0] + blend[1], -1.0f, 1.0f), form == 1, kHalfRange);
      PutLane(out.colors[0], l, rgba);
    }
    return;
  }
  // Front blur: the filter that follows spreads this colour with its blend amount, so the colour
  // passes through (scaled and offset by A and B, kept within the half-float range) and only alpha
  // becomes the amount: saturate(A.a f + B.a) on the signed factor f, the centre's or, with
  // dilation, the smallest (most in front) of the five taps, so a foreground edge reaches one texel
  // further. The mask's alpha limits the amount.
  const bool dilation = form == 3 || form == 5;
  const bool mask = form >= 4;
  const float* a = c.Get<Constant::afRGBA_Modulate>(0);
  const float* b = c.Get<Constant::afRGBA_Modulate>(1);
  float f[swprog::kLanes];
  const QuadFloat4 centre = quad.Sample(0, 0);
  for (int l = 0; l < swprog::kLanes; ++l) f[l] = centre.w[l];
  if (dilation) {
    // The five taps from one batched call.
    float offsets[5][2];
    for (uint32_t t = 0; t < 5; ++t) TapOffset(c, t, 8, offsets[t]);
    QuadCoords coords[5];
    TapCoords(quad, 0, offsets, 5, coords);
    QuadFloat4 texels[5];
    env.resources.SampleQuads(0, 0, coords, 5, texels);
    for (uint32_t t = 0; t < 5; ++t) {
      for (int l = 0; l < swprog::kLanes; ++l) f[l] = std::min(f[l], texels[t].w[l]);
    }
  }
  QuadFloat4 maskTexel{};
  if (mask) maskTexel = quad.Sample(1, 0);
  for (int l = 0; l < swprog::kLanes; ++l) {
    float rgba[4];
    GetLane(centre, l, rgba);
    for (int i = 0; i < 3; ++i) rgba[i] = std::clamp(rgba[i] * a[i] + b[i], 0.0f, kFrontBlurColourMax);
    rgba[3] = Saturate(a[3] * f[l] + b[3]) * (mask ? maskTexel.w[l] : 1.0f);
    PutLane(out.colors[0], l, rgba);
  }
}

}  // namespace factorspan

using swprog::Constant;

constexpr const char* kFrozenFactors = "test.ps.factors_span_frozen";
constexpr const char* kFactorsQuadOnly = "test.ps.factors_span_quad_only";

struct FactorsSpanTest : spankit::SpanTest {
  void SetUp() override {
    SpanTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kFrozenFactors, &factorspan::FrozenDepthOfFieldFactorsQuad));
    RegisterQuadOnly("texutil.ps.DepthOfFieldFactors", kFactorsQuadOnly);
  }
};

TEST_F(FactorsSpanTest, SpansAndLoneQuadsGiveTheBytesOfTheQuadAtATimeFactors) {
  // options 0/1: the background factor, plain and stored; 2..5: the front-blur amount, plain,
  // dilated, masked, dilated and masked.
  std::vector<std::vector<uint8_t>> results;
  for (uint32_t options = 0; options <= 5; ++options) {
    SCOPED_TRACE("options " + std::to_string(options));
    UploadConstants(400 + options, [](auto at, std::mt19937& random) {
      std::uniform_real_distribution<float> signed1(-1.0f, 1.0f);
      // Dilation taps within two texels; A and B of the front blur spread the amount over 0 .. 1.
      for (uint32_t k = 0; k < 8; ++k) {
        float* v = at(Constant::afUV_TexCoordOffsetV16, k);
        v[0] = signed1(random) * 2.0f / kW;
        v[1] = signed1(random) * 2.0f / kH;
      }
      float* a = at(Constant::afRGBA_Modulate, 0);
      float* b = at(Constant::afRGBA_Modulate, 1);
      a[0] = 1.5f, a[1] = 0.75f, a[2] = 2.0f, a[3] = 3.0f;
      b[0] = 0.1f, b[1] = -0.2f, b[2] = 0.0f, b[3] = -0.5f;
      float* blend = at(Constant::afXY_DepthOfFieldLevelBlendFactor16, 0);
      blend[0] = 2.5f, blend[1] = -0.8f;
    });
    const std::vector<uint8_t> spans = ExpectSameBytes("DepthOfFieldFactors", "texutil.ps.DepthOfFieldFactors",
                                                       kFactorsQuadOnly, kFrozenFactors, {0, 0, options});
    for (const std::vector<uint8_t>& earlier : results) EXPECT_NE(spans, earlier);
    results.push_back(spans);
    WriteResult("factors_span_" + std::to_string(results.size()), spans);
  }
}

}  // namespace
