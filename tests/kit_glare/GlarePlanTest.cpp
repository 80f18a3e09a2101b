// The glare renderer's plans, by tables: texture set and flags, bright-pass path, vignette
// rectangle, bloom gains, widths and colours, and the tonemap's gamma, dither, rectangles, crop,
// blend and taps.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>

#include "GPUGlareDef.h"
#include "GPURenderGlare.h"
#include "ppfxMemoryAllocator.h"

namespace glare_plan_test {

namespace {

using namespace PPFX;

// Checks the numbers that the glare planning functions put into plain structs and arrays, with no
// device or texture involved. Tests mostly fill an input, call one GlarePlan function and compare
// the result with values worked out by hand, often row by row from a table. The 480 x 270
// description built here, with a 1920 x 1080 source, is normalised before it is returned. It feeds
// the texture-set and chain tests directly and supplies the bloom tests with their level weights.
// The bloom tests also read the glare definitions, so they run in a fixture that holds those
// tables for the length of each test.
GLARE_INITPARAM Example() {
  GLARE_INITPARAM p;
  p.uiWidth = 480;
  p.uiHeight = 270;
  p.uiSourceWidth = 1920;
  p.uiSourceHeight = 1080;
  p.nBloomLevels = 8;
  p.nFullSizeLevels = 2;
  p.bSourceDownsampleChain = 1;
  NormalizeInitParam(p);
  return p;
}

// Sizes are halved once per reduction step and rounded up: 270 / 4 = 67.5 gives 68, and 270 / 64 =
// 4.2 gives 5. With two full-size levels the reduction is the level index less one, so levels 0
// and 1 share a size but carry -1 and 0.
TEST(GlarePlanTest, ExampleTextureSetHasTheLevelSizesAndEntries) {
  GlareTextureSetPlan plan;
  GlarePlanTextureSet(Example(), &plan);
  ASSERT_EQ(plan.nLevels, 8);
  struct Level {
    uint32_t w, h;
    int entries;
    int reduction;
  } expected[] = {{480, 270, 2, -1}, {480, 270, 2, 0}, {240, 135, 3, 1}, {120, 68, 4, 2},
                  {60, 34, 4, 3},    {30, 17, 4, 4},   {15, 9, 4, 5},    {8, 5, 4, 6}};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(plan.levels[i].uiWidth, expected[i].w);
    EXPECT_EQ(plan.levels[i].uiHeight, expected[i].h);
    EXPECT_EQ(plan.levels[i].nEntries, expected[i].entries);
    EXPECT_EQ(plan.levels[i].nReduction, expected[i].reduction);
    // The weight scale is the power of two for the level times the level's own scale, for example
    // 8 x fScale at level 3. Scaling by a power of two is exact here, so plain equality is enough.
    EXPECT_EQ(plan.levels[i].fWeightScale, std::ldexp(1.0f, i) * plan.levels[i].fScale);
  }
  // By the chain formula, ln(481 / 1920) / ln(1 / 2) = 1.997 rounds up to 2, less one is 1. The
  // single step halves the source to 960 x 540.
  EXPECT_EQ(plan.nChain, 1);
  EXPECT_EQ(plan.chainWidth[0], 960u);
  EXPECT_EQ(plan.chainHeight[0], 540u);
  // The example sets no upsample scale, and a width of 0 is how the plan says there is no upsample
  // texture.
  EXPECT_EQ(plan.uiUpsampleWidth, 0u);
}

TEST(GlarePlanTest, SmallLevelsStayThreeTexelsAndTheUpsampleKeepsTheAspect) {
  GLARE_INITPARAM p;
  p.uiWidth = 16;
  p.uiHeight = 16;
  p.nBloomLevels = 4;
  p.nFullSizeLevels = 1;
  p.uiSourceWidth = 64;
  p.fUpsampleScale = 0.5f;
  NormalizeInitParam(p);
  GlareTextureSetPlan plan;
  GlarePlanTextureSet(p, &plan);
  // The 4 in the cap is log2(16), so a 16-texel target with one full-size level keeps three levels
  // although four were asked for.
  ASSERT_EQ(plan.nLevels, 3);  // capped at 1 + 4 - 2
  EXPECT_EQ(plan.levels[2].uiWidth, 4u);
  p.nBloomLevels = 6;
  p.uiWidth = 16;
  p.nFullSizeLevels = 4;
  NormalizeInitParam(p);
  GlarePlanTextureSet(p, &plan);
  // Four full-size levels raise the cap to 4 + 4 - 2 = 6, so all six levels stay. Level 5 is then
  // reduced 5 - 3 = 2 times, and 16 / 4 = 4.
  EXPECT_EQ(plan.levels[5].uiWidth, 4u);
  GLARE_INITPARAM tiny = p;
  tiny.nFullSizeLevels = 1;
  tiny.nBloomLevels = 6;
  // This copy is deliberately not normalised again after its full-size count drops to 1.
  // Normalising would cap it at three levels, and levels 4 and 5, where the minimum of three
  // texels takes effect, would not be planned.
  GlarePlanTextureSet(tiny, &plan);
  EXPECT_EQ(plan.levels[4].uiWidth, 3u);  // 16 / 16 = 1 rounds up to 1, held at 3
  EXPECT_EQ(plan.levels[5].uiHeight, 3u);
  // Upsample: w = min(2 x 64, 200) and the height by the aspect.
  GLARE_INITPARAM wide;
  wide.uiWidth = 64;
  wide.uiHeight = 16;
  wide.uiSourceWidth = 400;
  wide.fUpsampleScale = 1.0f;
  NormalizeInitParam(wide);
  GlarePlanTextureSet(wide, &plan);
  EXPECT_EQ(plan.uiUpsampleWidth, 128u);
  // The height follows from the width already chosen: 128 x 16 / 64 = 32.
  EXPECT_EQ(plan.uiUpsampleHeight, 32u);
}

// A divisor of 1 would not shrink anything and would put ln(1) = 0 under the division in the
// chain-length formula; 0 has no usable reciprocal. Both therefore have to give the same chain as
// 2.
TEST(GlarePlanTest, ChainCountsADivisorBelowTwoAsTwo) {
  for (uint32_t divisor : {0u, 1u, 2u}) {
    GLARE_INITPARAM p = Example();
    p.uiSourceDownsampleDivisor = divisor;
    GlareTextureSetPlan plan;
    GlarePlanTextureSet(p, &plan);
    EXPECT_EQ(plan.nChain, 1) << divisor;
    EXPECT_EQ(plan.chainWidth[0], 960u) << divisor;
  }
  GLARE_INITPARAM p = Example();
  p.uiSourceDownsampleDivisor = 4;
  p.uiSourceWidth = 4096;
  p.uiSourceHeight = 2160;
  GlareTextureSetPlan plan;
  GlarePlanTextureSet(p, &plan);
  // The quotient is 2.142 / 1.386 = 1.545, which rounds up to 2, so one step remains: 4096 / 4 =
  // 1024.
  EXPECT_EQ(plan.nChain, 1);  // ceil(ln(481/4096) / ln(1/4)) - 1
  EXPECT_EQ(plan.chainWidth[0], 1024u);
}

// Alternation adds 0x2000000 to even entries and 0x1000000 to odd ones, so neighbouring entries
// differ. The chain runs the other way round, starting with 0x1000000 at index 0. Kinds with one
// description for all entries, and some single textures, get the same word with or without
// alternation.
TEST(GlarePlanTest, FlagWordsWithAndWithoutAlternation) {
  struct Case {
    GlareTextureKind kind;
    int index;
    uint32_t plain, alternating;
  } cases[] = {
      {GlareTextureKind::kSourceEntry0, 0, 0x1, 0x2000001},
      {GlareTextureKind::kSourceEntry, 1, 0x9, 0x1000009},
      {GlareTextureKind::kBloomEntry, 2, 0x9, 0x2000009},
      {GlareTextureKind::kBloomEntry, 3, 0x9, 0x1000009},
      {GlareTextureKind::kStarEntry, 0, 0x9, 0x2000009},
      {GlareTextureKind::kGhostEntry, 0, 0x9, 0x9},  // one description for every entry
      {GlareTextureKind::kAfterimageEntry, 0, 0x409, 0x409},
      {GlareTextureKind::kLightShaftEntry, 0, 0x1, 0x1},
      {GlareTextureKind::kLightShaftBlurSource, 0, 0x9, 0x1000009},
      {GlareTextureKind::kResult, 0, 0x1, 0x1},
      {GlareTextureKind::kBloomResult, 0, 0x1, 0x1000001},
      {GlareTextureKind::kChain, 0, 0x0, 0x1000000},
      {GlareTextureKind::kChain, 1, 0x0, 0x2000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlarePlanTextureFlags(1, c.kind, c.index), c.plain) << static_cast<int>(c.kind) << " " << c.index;
    EXPECT_EQ(GlarePlanTextureFlags(1 | GLARE_INITFLAG_ALTERNATE_ENTRIES, c.kind, c.index), c.alternating)
        << static_cast<int>(c.kind) << " " << c.index;
  }
  // Input 0x10 is dropped, while the 0x8 remains because it comes from the texture kind and not
  // from the input flags. Chain textures are an exception to the copying: their table rows show
  // 0x0 for an input of 1.
  EXPECT_EQ(GlarePlanTextureFlags(0x10, GlareTextureKind::kBloomEntry, 0), 0x8u);  // only bit 0 is copied
}

// The rows pin the order of the decisions. The type is simplified first, so type 3 with remap 1
// becomes 2 and, at threshold 0, ends as 0. Only then can type 0 without a vignette become a plain
// copy. Two-step rows split the scale between the passes, but the product stays 2 as in the direct
// rows: 1 x 2 when paired, 2/65 x 65 when unpaired.
TEST(GlarePlanTest, BrightPassPathsAndTheirArguments) {
  struct Case {
    const char* what;
    GlareBrightPassInput in;
    GlareBrightPath path;
    int type;
    uint32_t resampleFilter;
    float resampleScale, brightScale;
    uint32_t brightFilter;
  } cases[] = {
      {"unpaired, type 0, no vignette: copy", {2, 64, 1, 0, 1, 4, false, false}, GlareBrightPath::kPlainCopy, 0, 0, 0,
       0, 0},
      {"type 1 with threshold 0 is type 0", {2, 64, 0, 1, 1, 4, false, true}, GlareBrightPath::kPlainCopy, 0, 0, 0, 0,
       0},
      {"paired with r = 1: copy", {64, 64, 1, 0, 1, 5, false, false}, GlareBrightPath::kPlainCopy, 0, 0, 0, 0, 0},
      {"paired with r != 1: direct", {2, 64, 1, 0, 1, 5, false, false}, GlareBrightPath::kDirect, 0, 0, 0, 2, 4},
      {"vignette forces a bright pass", {2, 64, 1, 0, 1, 4, true, false}, GlareBrightPath::kDirect, 0, 0, 0, 2, 4},
      {"type 3 with remap 1 is type 2", {2, 64, 1, 3, 1, 4, false, false}, GlareBrightPath::kDirect, 2, 0, 0, 2, 4},
      {"type 3 with remap 1 and threshold 0 is type 0", {2, 64, 0, 3, 1, 4, false, false},
       GlareBrightPath::kPlainCopy, 0, 0, 0, 0, 0},
      {"type 3 with another remap stays", {2, 64, 0, 3, 0.5f, 4, false, false}, GlareBrightPath::kDirect, 3, 0, 0, 2,
       4},
      {"large, paired", {2, 64, 1, 1, 1, 8, false, true}, GlareBrightPath::kTwoStep, 1, 0, 1, 2, 7},
      {"large, unpaired", {2, 64, 1, 1, 1, 4, false, true}, GlareBrightPath::kTwoStep, 1, 4, 2.0f / 65.0f, 65, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlareBrightPassPlan plan;
    GlarePlanBrightPass(c.in, &plan);
    EXPECT_EQ(plan.path, c.path);
    EXPECT_EQ(plan.nType, c.type);
    // The copy scale and the inverse range are checked for every path, including those that do not
    // copy. A remap range of 0.5 gives an inverse of 2.
    EXPECT_FLOAT_EQ(plan.fCopyScale, c.in.fExposureRatio / c.in.fRemapRange);
    EXPECT_FLOAT_EQ(plan.fInverseRemapRange, 1.0f / c.in.fRemapRange);
    // A plain copy has no bright pass, so the zeros in its rows are fillers and are not compared.
    if (c.path == GlareBrightPath::kPlainCopy) continue;
    EXPECT_FLOAT_EQ(plan.fBrightScale, c.brightScale);
    EXPECT_EQ(plan.uiBrightFilter, c.brightFilter);
    // The resample values matter only when there is a separate resample step; the direct rows
    // leave them at filler zeros.
    if (c.path == GlareBrightPath::kTwoStep) {
      EXPECT_EQ(plan.uiResampleFilter, c.resampleFilter);
      EXPECT_FLOAT_EQ(plan.fResampleScale, c.resampleScale);
    }
  }
}

TEST(GlarePlanTest, VignetteRectangle) {
  float r[4];
  // With the vignette off, the other arguments must have no effect. The array starts
  // uninitialised, so the plan has to write all four zeros itself.
  GlarePlanVignetteRect(false, true, 16, 9, 1, 1, 1, 0.5f, 0.5f, r);
  for (float v : r) EXPECT_EQ(v, 0.0f);
  // Optical vignetting: b = 1; offsets move the rectangle by b x offset (x also by the aspect).
  GlarePlanVignetteRect(true, true, 2, 1, 0.7f, 0.05f, 3, 0.25f, 0.5f, r);
  // The offset is subtracted: x moves by 1 x 0.25 x aspect 2 = 0.5, y by 1 x 0.5. The tangent 0.7,
  // blend 0.05 and scale 3 passed above play no part in the optical case.
  EXPECT_FLOAT_EQ(r[0], -2.0f - 0.5f);
  EXPECT_FLOAT_EQ(r[1], -1.0f - 0.5f);
  EXPECT_FLOAT_EQ(r[2], 2.0f - 0.5f);
  EXPECT_FLOAT_EQ(r[3], 1.0f - 0.5f);
  // At the default field of view b = tan(pi/8) x scale, whatever the blend.
  GlarePlanVignetteRect(true, false, 1, 1, std::tan(3.14159265f / 8), 0.7f, 2, 0, 0, r);
  EXPECT_NEAR(r[2], 2 * std::tan(3.14159265f / 8), 1e-6f);
  // Away from the default field of view the blend counts: b goes from tan(pi/8) toward the given
  // tangent, here 0.5858 x 0.5 + 0.4142 = 0.7071.
  GlarePlanVignetteRect(true, false, 1, 1, 1.0f, 0.5f, 1, 0, 0, r);
  EXPECT_NEAR(r[3], (1.0f - 0.41421356f) * 0.5f + 0.41421356f, 1e-6f);
}

// Holds the glare definition tables around each test, so g_pGlareDefs may be read only between
// SetUp and TearDown. After the release the allocation count must be back at 0, which makes a
// block left behind by a test or by the tables fail that test.
struct GlareBloomPlanTest : ::testing::Test {
  void SetUp() override { ASSERT_EQ(HoldGlareDefTables(), S_OK); }
  void TearDown() override {
    ReleaseGlareDefTableHold();
    EXPECT_EQ(s_iMemoryAllocationCount, 0);
  }
  // A neutral input: both falloff bases come out as 1 for the float class, so a test changes just
  // the field it is about. The level counts must match those in Example, because the weight scales
  // are taken from its texture plan. Only the pointer to the definition is stored, so the
  // definition must outlive the planning call.
  GlareBloomInput Input(const GLAREDEF* def) {
    GlareBloomInput in{};
    in.nLevels = 8;
    in.nFullSizeLevels = 2;
    in.nLevelOffset = 0;
    in.eSourceClass = GlareFormatClass::kFloat;
    in.fFalloffBase = 1.0f;
    in.fBloomSizeScale = 1.0f;
    in.uiHeight = 270;
    in.fBaseLuminance = 64 * 0.035f;
    in.pDef = def;
    GlareTextureSetPlan plan;
    GlarePlanTextureSet(Example(), &plan);
    for (int i = 0; i < 8; ++i) in.afWeightScale[i] = plan.levels[i].fWeightScale;
    return in;
  }
};

TEST_F(GlareBloomPlanTest, SpreadTintsLevelsFromTheTintStartInTurn) {
  // A local copy, so that changing the spread below does not alter the shared table for later
  // tests.
  GLAREDEF def = g_pGlareDefs[7];  // spread 0.8
  ASSERT_FLOAT_EQ(def.fBloomChromaticSpread, 0.8f);
  GlareBloomPlan plan;
  GlarePlanBloom(Input(&def), &plan);
  EXPECT_EQ(plan.nTintStart, 3);
  const float S = 64 * 0.035f * 1.5f;
  EXPECT_FLOAT_EQ(plan.fLuminance, S);
  // c = white + (T - white) x 0.8, then c x 3 / (|r| + |g| + |b|) x w: the dominant channel gets
  // 3 / 1.4 and the others 0.2 x 3 / 1.4.
  const float hi = 3.0f / 1.4f * S, lo = 0.2f * 3.0f / 1.4f * S, alpha = 3.0f / 1.4f * S;
  const int dominant[8] = {-1, -1, -1, 2, 1, 0, 2, 1};  // blue, green, red, blue, green
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    for (int c = 0; c < 3; ++c) {
      const float want = dominant[i] < 0 ? S : (c == dominant[i] ? hi : lo);
      EXPECT_NEAR(plan.afColor[i][c], want, 1e-5f);
    }
    EXPECT_NEAR(plan.afColor[i][3], dominant[i] < 0 ? S : alpha, 1e-5f);
  }
  def.fBloomChromaticSpread = 0.0f;  // no spread: grey levels
  GlarePlanBloom(Input(&def), &plan);
  // Level 5 was red-dominant with the spread on, so equal red and green here show that the tint is
  // gone.
  EXPECT_EQ(plan.afColor[5][0], plan.afColor[5][1]);
}

// The tint start from levels at the ends of the integer range: taken wide, so that "from the last
// levels" and "never" come out as they do for small values (the sum would overflow in 32 bits).
TEST_F(GlareBloomPlanTest, TintStartFromExtremeLevelsDoesNotOverflow) {
  GLAREDEF def = g_pGlareDefs[7];  // spread 0.8
  const struct {
    int32_t level, offset, start;
  } rows[] = {
      {INT32_MAX, 0, 5}, {INT32_MAX, 3, 5}, {INT32_MIN, 0, INT32_MIN}, {INT32_MIN, -3, INT32_MIN},
      {INT32_MIN + 1, 0, INT32_MIN}, {4, 0, 3}, {-2, 1, -2},
  };
  // The start is level + offset - 1, held between INT32_MIN and 5: 4 + 0 - 1 = 3, and -2 + 1 - 1 =
  // -2. The upper limit keeps levels 5 to 7 tinted however large the sum is.
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.level) + " + " + std::to_string(r.offset));
    def.nBloomChromaticLevel = r.level;
    GlareBloomInput in = Input(&def);
    in.nLevelOffset = r.offset;
    GlareBloomPlan plan;
    GlarePlanBloom(in, &plan);
    EXPECT_EQ(plan.nTintStart, r.start);
    // Untinted levels are grey; the first tinted one is blue-dominant.
    for (int i = 0; i < 8; ++i) {
      // A negative start means no tint at all. Without the first condition, i >= start would count
      // every level as tinted.
      const bool tinted = r.start >= 0 && i >= r.start;
      const float* c = plan.afColor[i];
      EXPECT_EQ(c[0] == c[1] && c[1] == c[2], !tinted) << "level " << i;
    }
    if (r.start >= 0) {
      EXPECT_GT(plan.afColor[r.start][2], plan.afColor[r.start][0]);
    }
  }
}

// The first part varies the base that depends on the source format, the second the falloff base,
// and the last the low-dynamic-range switch. One input is reused, so each part sets back what the
// one before it changed.
TEST_F(GlareBloomPlanTest, SecondFalloffBaseByFormatClassAndTheLevelGains) {
  const GLAREDEF& def = g_pGlareDefs[1];
  GlareBloomInput in = Input(&def);
  GlareBloomPlan plan;
  struct Case {
    GlareFormatClass k;
    float B2;
  } cases[] = {{GlareFormatClass::kFloat, 1.0f},
               {GlareFormatClass::kLowPrecision, 2.0f},
               {GlareFormatClass::kOther, std::min(std::pow(64 * 0.035f, 1.0f / 8), 2.0f)}};
  for (const Case& c : cases) {
    in.eSourceClass = c.k;
    GlarePlanBloom(in, &plan);
    EXPECT_FLOAT_EQ(plan.fSecondBase, c.B2);
    // Each level divides the luminance by the second base once more: with base 2, level 3 gets an
    // eighth. For the third class the base is the eighth root of 2.24, about 1.106, well under its
    // limit of 2.
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(plan.afColor[i][0], plan.fLuminance / std::pow(c.B2, float(i)));
  }
  // Falloff base 2: g = 1 / 2^e with e = -log2(2.2 / 270) - 4, times B x B2 per level.
  in.eSourceClass = GlareFormatClass::kFloat;
  in.fFalloffBase = 2.0f;
  GlarePlanBloom(in, &plan);
  // e is about 2.939, so level 0 gets 1 / 2^2.939 = 0.130. Level 3 is multiplied by 2 x 1 three
  // times, giving 8 times that, about 1.043.
  const float e = -std::log2(2.2f / 270.0f) - 4.0f;
  EXPECT_NEAR(plan.afScale[0], 1.0f / std::pow(2.0f, e), 1e-6f);
  EXPECT_NEAR(plan.afScale[3], 8.0f / std::pow(2.0f, e), 1e-5f);
  // The luminance is reduced to make up for the growing gains: 6 / (8 + 6 - 1.414) = 0.477, so
  // 2.24 becomes about 1.068. With a falloff base of 1 the same factor is 6 / 6 = 1.
  const float n = 6.0f, S0 = 64 * 0.035f;
  EXPECT_NEAR(plan.fLuminance, S0 * n / (std::pow(2.0f, n / 2) + n - std::sqrt(2.0f)), 1e-5f);
  // The low-dynamic-range source: box filter at level 0 and 1.5 on the others.
  in.fFalloffBase = 1.0f;
  in.bLowDynamicRangeSource = true;
  GlarePlanBloom(in, &plan);
  EXPECT_TRUE(plan.abBoxFilter[0]);
  EXPECT_FALSE(plan.abBoxFilter[1]);
  EXPECT_EQ(plan.afScale[0], 1.0f);
  EXPECT_EQ(plan.afScale[1], 1.5f);
  EXPECT_FLOAT_EQ(plan.fBlurBase, 0.5f * 1.8f);
}

TEST_F(GlareBloomPlanTest, WidthsFollowTheLevelScaleAndTheWavelengths) {
  GlareBloomPlan plan;
  GlarePlanBloom(Input(&g_pGlareDefs[1]), &plan);
  EXPECT_FLOAT_EQ(plan.fBlurBase, 0.5f * 2.2f);
  EXPECT_FLOAT_EQ(plan.afWidth[0], 1.1f);
  EXPECT_FLOAT_EQ(plan.afWidth[1], 2.0f * 1.1f * std::sqrt(0.75f));
  // Level 2 doubles the width again, but its texture has half the resolution, so the width in its
  // own texels stays at 2.2 x 0.866 = 1.905.
  EXPECT_FLOAT_EQ(plan.afWidth[2], 2.0f * 1.1f * std::sqrt(0.75f));  // 4 x 1/2
  float w[4];
  GlarePlanBloomWidths(6.15f, w);
  EXPECT_FLOAT_EQ(w[0], 6.15f);
  EXPECT_FLOAT_EQ(w[1], -5.4f);
  EXPECT_FLOAT_EQ(w[2], -4.65f);
  EXPECT_EQ(w[3], 0.0f);
  // Negative zero compares equal to zero, so the line above cannot tell them apart; only the sign
  // bit shows that the last width is negated like the two before it.
  EXPECT_TRUE(std::signbit(w[3]));
}

// Integer formats: with no bloom luminance the second base would be 0 (or NaN) and the weights
// 0/0; it stays 1 and the weights are 0.
TEST_F(GlareBloomPlanTest, ZeroOrNegativeLuminanceOnAnIntegerSourceGivesZeroWeights) {
  // The root of 0 is 0 and the root of -2 is NaN, so the two values reach different bad bases. A
  // negative luminance must also end as zero weights and not as negative ones.
  for (float L : {0.0f, -2.0f}) {
    GlareBloomInput in = Input(&g_pGlareDefs[1]);
    in.eSourceClass = GlareFormatClass::kOther;
    in.fBaseLuminance = L;
    GlareBloomPlan plan;
    GlarePlanBloom(in, &plan);
    EXPECT_EQ(plan.fSecondBase, 1.0f) << L;
    for (int i = 0; i < 8; ++i) {
      for (int c = 0; c < 4; ++c) EXPECT_EQ(plan.afColor[i][c], 0.0f) << L << " level " << i;
      EXPECT_TRUE(std::isfinite(plan.afScale[i]));
    }
  }
}

// With the flag off the given gamma is ignored and 1 is used; with it on, a gamma of 0 means 2.2.
// An sRGB target needs capability bit 0x40000 plus either format 29 or 91, or device write with
// gamma 2.2, which is why the 1.8 row with format 28 stays linear. The write state is set only in
// the device-write case. An sRGB target multiplies the gamma by 1 / 2.2.
TEST(GlarePlanTest, TonemapGamma) {
  struct Case {
    bool flag;
    float gamma;
    uint32_t caps;
    int format;
    bool deviceWrite;
    float g, adjusted;
    bool srgb, write;
  } cases[] = {
      {false, 2.0f, 0x40000, 29, false, 1.0f, 0.45454544f, true, false},
      {false, 2.0f, 0, 28, false, 1.0f, 1.0f, false, false},
      {true, 0.0f, 0x40000, 28, false, 2.2f, 2.2f, false, false},
      {true, 0.0f, 0x40000, 29, false, 2.2f, 2.2f * 0.45454544f, true, false},
      {true, 0.0f, 0x40000, 28, true, 2.2f, 2.2f * 0.45454544f, true, true},
      {true, 1.8f, 0x40000, 28, true, 1.8f, 1.8f, false, false},
      {true, 0.0f, 0, 28, true, 2.2f, 2.2f, false, false},
      {true, 1.8f, 0x40000, 91, false, 1.8f, 1.8f * 0.45454544f, true, false},
  };
  for (const Case& c : cases) {
    GlareTonemapGamma g;
    GlarePlanTonemapGamma(c.flag, c.gamma, c.caps, c.format, c.deviceWrite, &g);
    EXPECT_FLOAT_EQ(g.fGamma, c.g) << c.format;
    EXPECT_FLOAT_EQ(g.fAdjusted, c.adjusted) << c.format;
    EXPECT_EQ(g.bSrgbTarget, c.srgb) << c.format;
    EXPECT_EQ(g.bSetSrgbWrite, c.write) << c.format;
  }
  // The default gamma on an sRGB target comes out as about 1, so the shader and the target do not
  // both apply the curve.
  EXPECT_NEAR(2.2f * 0.45454544f, 1.0f, 1e-6f);
}

TEST(GlarePlanTest, TonemapDither) {
  struct Case {
    float step;
    int format;
    float expected;
  } cases[] = {{-FLT_MAX, 87, 0.003921569f}, {-FLT_MAX, 29, 0.003921569f}, {-FLT_MAX, 10, 0.0f},
               {-FLT_MAX, 24, 0.0009775171f}, {-FLT_MAX, 85, 0.032258064f}, {FLT_MAX, 28, 0.0f},
               {0.01f, 10, 0.01f}};
  // -FLT_MAX asks for a step chosen by format, such as 1/255, 1/1023 or 1/31, and FLT_MAX turns
  // dithering off. Any other value is used as it is, so 0.01 wins even for format 10, whose own
  // step is 0.
  for (const Case& c : cases) EXPECT_EQ(GlarePlanTonemapDither(c.step, true, c.format), c.expected) << c.format;
}

TEST(GlarePlanTest, TonemapRectangleFillsMirrorsAndClamps) {
  struct Case {
    float x, y, w, h;
    float expected[4];
  } cases[] = {
      {0, 0, 0, 0, {0, 0, 50, 30}},          // the destination's size, clamped to the viewport
      {40, 10, -16, 8, {24, 10, 40, 18}},     // mirrored interval
      {-8, 20, 100, 40, {0, 20, 50, 30}},     // clamped to the viewport (50 x 30)
      {10, 5, 20, 0, {10, 5, 30, 30}},        // height 0 takes 32, clamped
  };
  for (const Case& c : cases) {
    float r[4];
    // The destination is 64 x 32 and the viewport 50 x 30. A zero width or height is replaced on
    // its own, then the ends are sorted, then clamped: 40 with width -16 gives 24 to 40, and 5
    // with height 0 gives 5 to 37, cut to 30.
    GlarePlanTonemapRect(c.x, c.y, c.w, c.h, 64, 32, 50, 30, r);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i], c.expected[i]) << c.x << " " << i;
  }
}

TEST(GlarePlanTest, TonemapCropMapsEachRectangle) {
  // The crop holds its size first and its offset second. In x that gives 0.25 x 0.8 = 0.2 and
  // (0.25 + 0.5) x 0.8 = 0.6; in y, 0.5 x 0.4 = 0.2 and 0.75 x 0.4 = 0.3.
  const float crop[4] = {0.5f, 0.25f, 0.25f, 0.5f};
  float r[4] = {0.0f, 0.0f, 0.8f, 0.4f};
  GlarePlanTonemapCrop(crop, r);
  EXPECT_FLOAT_EQ(r[0], 0.2f);
  EXPECT_FLOAT_EQ(r[2], 0.6f);
  EXPECT_FLOAT_EQ(r[1], 0.2f);
  EXPECT_FLOAT_EQ(r[3], 0.3f);
  float zero[4] = {};
  GlarePlanTonemapCrop(crop, zero);
  for (float v : zero) EXPECT_EQ(v, 0.0f);
}

TEST(GlarePlanTest, TonemapBlendFactorsAndTaps) {
  const int expected[6][3] = {{0, 0, 0}, {1, 5, 6}, {1, 2, 2}, {1, 2, 4}, {1, 9, 1}, {1, 2, 14}};
  for (int mode = 0; mode < 6; ++mode) {
    const GlareTonemapBlend b = GlarePlanTonemapBlend(mode);
    EXPECT_EQ(b.bEnabled, expected[mode][0] != 0) << mode;
    // Mode 0 does not blend, so its factors have no meaning and are not compared.
    if (!b.bEnabled) continue;
    EXPECT_EQ(b.nSourceFactor, expected[mode][1]) << mode;
    EXPECT_EQ(b.nDestinationFactor, expected[mode][2]) << mode;
  }
  float offsets[16];
  // Mode 0 takes a single centred tap whatever the offset argument, and must still clear all 16
  // floats of the uninitialised array.
  EXPECT_EQ(GlarePlanTonemapTaps(0, 0.5f, 1, 1, 64, 32, offsets), 1);
  for (float v : offsets) EXPECT_EQ(v, 0.0f);
  // Offset -3 counts as 1: half a scene texel each way.
  ASSERT_EQ(GlarePlanTonemapTaps(1, -3.0f, 0.5f, 1.0f, 64, 32, offsets), 4);
  const float dx = 0.5f / 64 * 0.5f, dy = 1.0f / 32 * 0.5f;
  const float want[4][2] = {{-dx, -dy}, {dx, -dy}, {-dx, dy}, {dx, dy}};
  for (int i = 0; i < 4; ++i) {
    // Each tap takes four floats and only the first two hold its offset, hence the stride of 4.
    // Here dx = 0.0039 and dy = 0.0156.
    EXPECT_FLOAT_EQ(offsets[4 * i], want[i][0]);
    EXPECT_FLOAT_EQ(offsets[4 * i + 1], want[i][1]);
  }
}

}  // namespace

}  // namespace glare_plan_test
