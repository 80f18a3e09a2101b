// The level-pair composite (texutil.ps.CompositeLevelPairs) blends its level chains on the four
// lanes at once. Held here against a lane-at-a-time composite written in this file from the maths
// of the level composites: the front-blur and masked forms, the stored range, chains of one to seven
// levels, no front chain, and pairs that decode the levels or encode the result must give the same
// bytes, over the whole target (spans of quads) and over slanted rows.
#include "FrozenDofHelpers.h"
#include "SpanFixture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "SwProgramContainer.h"

namespace {

// The reference and what it needs beyond FrozenDofHelpers.h, apart from the other files of this area.
namespace levelpairsref {

using frozendof::Constants;
using swprog::Constant;
using Rgba = std::array<float, 4>;

float Saturate(float v) { return std::clamp(v, 0.0f, 1.0f); }

// lerp(a, b, w) on the first `channels` channels.
void Lerp(Rgba& a, const Rgba& b, float w, int channels = 4) {
  for (int ch = 0; ch < channels; ++ch) a[ch] += (b[ch] - a[ch]) * w;
}

// Level j's ramp over the blur amount b is r_j(b) = saturate(b x_j + y_j): 0 where its window starts
// (b = -y_j / x_j), 1 where it ends. A chain's levels apply in the order of their window starts, a
// flat ramp (x_j = 0) first and the listed order among equal starts.
std::vector<uint32_t> Chain(const Constants& c, uint32_t first, uint32_t count) {
  std::vector<std::pair<float, uint32_t>> starts;
  for (uint32_t j = first; j < first + count; ++j) {
    const float* xy = c.Get<Constant::afXY_DepthOfFieldLevelBlendFactor16>(j);
    starts.emplace_back(xy[0] == 0.0f ? -std::numeric_limits<float>::infinity() : -xy[1] / xy[0], j);
  }
  std::sort(starts.begin(), starts.end());
  std::vector<uint32_t> chain;
  for (const auto& [start, j] : starts) chain.push_back(j);
  return chain;
}

// result = lerp(result, level j, r_j(b)) for each level of the chain in turn; the chain's last
// level blends by at least `atLeast`.
void Blend(const Constants& c, const std::vector<uint32_t>& chain, const Rgba* level, float b, Rgba& result,
           float atLeast = 0.0f) {
  for (size_t i = 0; i < chain.size(); ++i) {
    const float* xy = c.Get<Constant::afXY_DepthOfFieldLevelBlendFactor16>(chain[i]);
    const float r = Saturate(b * xy[0] + xy[1]);
    Lerp(result, level[chain[i]], i + 1 == chain.size() ? std::max(r, atLeast) : r);
  }
}

// taps = s * 8 + t (the back and front chains); options: bit 0 the stored range, bit 1 masked.
void ReferenceCompositeLevelPairsQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const uint32_t s = (env.variant.taps >> 3) & 7u, t = env.variant.taps & 7u;
  const bool stored = (env.variant.options & 1u) != 0;
  const bool masked = (env.variant.options & 2u) != 0;
  const uint32_t count = masked ? s + t + 1 : std::max(s, t) + 1;
  const uint32_t pair = env.variant.hdrPair;
  const texutil::HdrFactors k = frozendof::Factors(c);
  const float* unstore = c.Get<Constant::fParam_DepthOfFieldFactorScaleOffset>();
  const float* m = c.Get<Constant::afRGBA_Modulate>(0);
  // Level 0, the sharp image with the factor in alpha, at the first coordinate set; the blurred
  // levels at the second.
  swprog::QuadFloat4 texels[15];
  for (uint32_t j = 0; j < count; ++j) texels[j] = frozendof::Quad{env, in}.Sample(j, j == 0 ? 0 : 1);
  for (int l = 0; l < swprog::kLanes; ++l) {
    // Every level's colour decoded by the pair; its alpha (the factor, a spread amount or a
    // layer's coverage) as it was read.
    Rgba level[15];
    for (uint32_t j = 0; j < count; ++j) {
      frozendof::GetLane(texels[j], l, level[j].data());
      const float alpha = level[j][3];
      texutil::DecodePair(pair, k, level[j].data());
      level[j][3] = alpha;
    }
    const float f = stored ? level[0][3] * unstore[2] + unstore[3] : level[0][3];
    Rgba result = level[0];
    if (!masked) {
      // The larger amount picks the chain: max(f, 0) over levels 1..s behind the focus plane,
      // max(-f, 0) over levels 1..t in front. Level t's alpha a_t = saturate(T_t.a) is its
      // spread blend amount: the front chain's last level blends by at least a_t, and behind the
      // plane the colour ends as lerp(result, level t, a_t).
      const float back = std::max(f, 0.0f), front = std::max(-f, 0.0f);
      const float spread = t > 0 ? Saturate(level[t][3]) : 0.0f;
      if (front > back) {
        Blend(c, Chain(c, 1, t), level, front, result, spread);
      } else {
        Blend(c, Chain(c, 1, s), level, back, result);
        if (spread > 0.0f) Lerp(result, level[t], spread, 3);
      }
    } else {
      // The background: levels 1..s by |f|. The foreground layer: level s + 1 then levels
      // s + 2..s + t by max(-f, 0), colour c_f and coverage q, laid over the background by
      // saturate(q m.x) m.y.
      Blend(c, Chain(c, 1, s), level, std::fabs(f), result);
      if (t > 0) {
        Rgba layer = level[s + 1];
        Blend(c, Chain(c, s + 2, t - 1), level, std::max(-f, 0.0f), layer);
        Lerp(result, layer, Saturate(layer[3] * m[0]) * m[1], 3);
      }
    }
    // The colour encoded by the pair; alpha is level 0's, unchanged.
    Rgba colour = {result[0], result[1], result[2], 1.0f};
    texutil::EncodePair(pair, k, colour.data());
    colour[3] = level[0][3];
    frozendof::PutLane(out.colors[0], l, colour.data());
  }
}

}  // namespace levelpairsref

using swprog::Constant;

constexpr const char* kReferenceLevelPairs = "test.ps.level_pairs_lanes_reference";

struct LevelPairsLanesTest : spankit::SpanTest {
  void SetUp() override {
    SpanTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kReferenceLevelPairs, &levelpairsref::ReferenceCompositeLevelPairsQuad));
  }
};

TEST_F(LevelPairsLanesTest, EveryFormGivesTheBytesOfTheLaneAtATimeComposite) {
  const uint32_t decoding = laneskit::ConvertingPair(true), encoding = laneskit::ConvertingPair(false);
  ASSERT_NE(decoding, 0u);
  ASSERT_NE(encoding, 0u);
  // taps = s * 8 + t (back and front chains); options: 0 front blur, 1 its stored-range form, 2
  // masked, 3 masked with the stored range. The demonstration draws taps 31.
  const swprog::Variant cases[] = {
      {31, 0, 1}, {31, 0, 0}, {31, 0, 3}, {3 * 8 + 4, 0, 2}, {1 * 8 + 2, 0, 1}, {2 * 8 + 0, 0, 3},
      {1 * 8 + 6, decoding, 1}, {2 * 8 + 3, encoding, 3},
  };
  std::vector<std::vector<uint8_t>> results;
  uint32_t seed = 310;
  for (const swprog::Variant& v : cases) {
    SCOPED_TRACE("taps " + std::to_string(v.taps) + " pair " + std::to_string(v.hdrPair) + " options " +
                 std::to_string(v.options));
    UploadConstants(++seed, [](auto at, std::mt19937& random) {
      std::uniform_real_distribution<float> unit(0.0f, 1.0f);
      // Ramps whose windows fall at random places of 0 .. 1 (some listed out of order, one flat),
      // the stored range mapping 0 .. 1 onto -1 .. 1, and a modulate pair for the masked layer.
      for (uint32_t j = 0; j < 16; ++j) {
        float* xy = at(Constant::afXY_DepthOfFieldLevelBlendFactor16, j);
        xy[0] = j == 5 ? 0.0f : 2.0f + 6.0f * unit(random);
        xy[1] = j == 5 ? 0.0f : -xy[0] * unit(random);
      }
      float* unstore = at(Constant::fParam_DepthOfFieldFactorScaleOffset, 0);
      unstore[0] = 0.5f, unstore[1] = 0.5f, unstore[2] = 2.0f, unstore[3] = -1.0f;
      float* modulate = at(Constant::afRGBA_Modulate, 0);
      modulate[0] = 2.0f, modulate[1] = 0.8f;
    });
    const std::vector<uint8_t> lanes = DrawFamily("CompositeLevelPairs", "texutil.ps.CompositeLevelPairs", v);
    const std::vector<uint8_t> reference = DrawFamily("CompositeLevelPairs", kReferenceLevelPairs, v);
    ASSERT_EQ(lanes.size(), reference.size());
    EXPECT_EQ(lanes, reference);
    EXPECT_EQ(DrawSlanted("CompositeLevelPairs", "texutil.ps.CompositeLevelPairs", v),
              DrawSlanted("CompositeLevelPairs", kReferenceLevelPairs, v));
    for (const std::vector<uint8_t>& earlier : results) EXPECT_NE(lanes, earlier);
    results.push_back(lanes);
    EXPECT_NE(Pixel(lanes, kW, 3, 5), Pixel(lanes, kW, 30, 17));
    WriteResult("level_pairs_lanes_" + std::to_string(results.size()), lanes);
  }
}

}  // namespace
