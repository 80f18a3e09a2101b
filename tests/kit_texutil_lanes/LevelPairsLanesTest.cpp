// The level-pair composite (texutil.ps.CompositeLevelPairs) blends its level chains on the four
// lanes at once. Held here against its former lane-at-a-time self (quad and span forms), kept frozen
// in this file: the front-blur and masked forms, the stored range, chains of one to seven levels,
// no front chain, and pairs that decode the levels or encode the result must give the same bytes.
#include "FrozenDofHelpers.h"
#include "SpanFixture.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "SwProgramContainer.h"

namespace {

// The frozen kernel and what it needs beyond FrozenDofHelpers.h, apart from the other files of this area.
namespace levelpairs {

using namespace frozendof;

using swprog::Constant;
using swprog::QuadCoords;
using swprog::QuadFloat4;
using texutil::DecodePair;
using texutil::EncodePair;
using texutil::HdrFactors;

float Saturate(float v) { return std::clamp(v, 0.0f, 1.0f); }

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

// A level's texels decoded by the pair, its alpha (a factor or a blend amount) kept.
void DecodeLevel(const HdrFactors& k, uint32_t pair, QuadFloat4& level) {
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

// One quad of the composite from its decoded levels.
void CompositeLevelPairs(const swprog::Env& env, const LevelPairsDraw& d, const QuadFloat4* levels,
                         swprog::PixelOutput& out) {
  const uint32_t t = d.t;
  for (int l = 0; l < swprog::kLanes; ++l) {
    const float f = FromStored(levels[0].w[l], d.usnorm, d.unstore);
    float rgba[4];
    Start(levels[0], l, rgba);
    if (!d.masked) {
      // Behind the focus plane the levels 1..s blur, in front the levels 1..t. The front chain's
      // last level t carries in alpha its blend amount spread by its filter: it blends by at least
      // that much, in front and over the pixels behind that the blurred foreground reaches.
      const float back = std::max(f, 0.0f);
      const float front = std::max(-f, 0.0f);
      const float spread = t > 0 ? Saturate(levels[t].w[l]) : 0.0f;
      if (front > back) {
        BlendLevels(d.front, levels, l, front, rgba, spread);
      } else {
        BlendLevels(d.back, levels, l, back, rgba);
        if (spread > 0.0f) {
          float last[4];
          Start(levels[t], l, last);
          for (int i = 0; i < 3; ++i) rgba[i] += (last[i] - rgba[i]) * spread;
        }
      }
    } else {
      // Levels 1..s: the background chain by |f|; levels s+1..s+t: the blurred foreground layer,
      // its coverage in alpha. The layer starts from its sharpest level, so its coverage spreads
      // over background pixels whatever their own factor, and is laid over the background by the
      // modulate pair (m.x, m.y): saturate(q m.x) m.y, so that a layer covered about half (a
      // blurred silhouette) is laid over whole and an uncovered pixel keeps its background.
      BlendLevels(d.back, levels, l, std::fabs(f), rgba);
      if (t > 0) {
        float front[4];
        Start(levels[d.s + 1], l, front);
        BlendLevels(d.layer, levels, l, std::max(-f, 0.0f), front);
        const float over = Saturate(front[3] * d.modulate[0]) * d.modulate[1];
        for (int i = 0; i < 3; ++i) rgba[i] += (front[i] - rgba[i]) * over;
      }
    }
    WriteComposite(env, d.factors, rgba, levels[0].w[l], out, l);
  }
}

void FrozenCompositeLevelPairsQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  LevelPairsDraw local;
  const LevelPairsDraw& d = LevelPairsOf(env, local);
  QuadFloat4 levels[15];
  SampleLevels(Quad{env, in}, d.count, d.factors, env.variant.hdrPair, levels);
  CompositeLevelPairs(env, d, levels, out);
}

// The span's quads level by level: each level's texels for every quad in one call.
void FrozenCompositeLevelPairsSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out,
                             uint32_t quads) {
  if (quads > swprog::kMaxSpanQuads) {
    for (uint32_t q = 0; q < quads; ++q) FrozenCompositeLevelPairsQuad(env, in[q], out[q]);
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
  QuadFloat4 levels[swprog::kMaxSpanQuads][15];
  for (uint32_t j = 0; j < d.count; ++j) {
    QuadFloat4 texels[swprog::kMaxSpanQuads];
    env.resources.SampleQuads(j, j, coords[j == 0 ? 0 : 1], quads, texels);
    for (uint32_t q = 0; q < quads; ++q) {
      levels[q][j] = texels[q];
      DecodeLevel(d.factors, env.variant.hdrPair, levels[q][j]);
    }
  }
  for (uint32_t q = 0; q < quads; ++q) CompositeLevelPairs(env, d, levels[q], out[q]);
}

}  // namespace levelpairs

using swprog::Constant;

constexpr const char* kFrozenLevelPairs = "test.ps.level_pairs_lanes_frozen";

struct LevelPairsLanesTest : spankit::SpanTest {
  void SetUp() override {
    SpanTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kFrozenLevelPairs, &levelpairs::FrozenCompositeLevelPairsQuad,
                                             &levelpairs::FrozenCompositeLevelPairsSpan));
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
    const std::vector<uint8_t> frozen = DrawFamily("CompositeLevelPairs", kFrozenLevelPairs, v);
    ASSERT_EQ(lanes.size(), frozen.size());
    EXPECT_EQ(lanes, frozen);
    EXPECT_EQ(DrawSlanted("CompositeLevelPairs", "texutil.ps.CompositeLevelPairs", v),
              DrawSlanted("CompositeLevelPairs", kFrozenLevelPairs, v));
    for (const std::vector<uint8_t>& earlier : results) EXPECT_NE(lanes, earlier);
    results.push_back(lanes);
    EXPECT_NE(Pixel(lanes, kW, 3, 5), Pixel(lanes, kW, 30, 17));
    WriteResult("level_pairs_lanes_" + std::to_string(results.size()), lanes);
  }
}

}  // namespace
