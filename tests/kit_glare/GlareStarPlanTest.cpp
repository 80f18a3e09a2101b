// The star and flare plans, by tables: line angles and lengths per set, decay, passes and taps,
// ping-pong order, tap offsets and colours, the threshold per format and the held pass counts.
#include <gtest/gtest.h>

#include <cmath>

#include "GPUGlareDef.h"
#include "GPURenderGlare.h"
#include "ppfxMemoryAllocator.h"

namespace {

using namespace PPFX;

constexpr float kPi = 3.14159265358979f;

struct GlareStarPlanTest : ::testing::Test {
  void SetUp() override { ASSERT_EQ(HoldGlareDefTables(), S_OK); }
  void TearDown() override {
    ReleaseGlareDefTableHold();
    EXPECT_EQ(s_iMemoryAllocationCount, 0);
  }
  // A 128 x 128 glare with the default field of view (tan pi/8) and size exponent: q = 0.4394736.
  GlareStarInput Input(const GLARESTARDEF* set) {
    GlareStarInput in{};
    in.pSet = set;
    in.nMaxStarLines = 8;
    in.fLuminance = 32.0f;
    in.fChromatic = 0.5f;
    in.pColors = g_afGlareStarColors;
    in.fFlareLengthScale = 1.0f;
    in.uiWidth = 128;
    in.uiHeight = 128;
    in.uiPingPongWidth = 128;
    in.uiPingPongHeight = 128;
    in.ePingPongFormat = DXGI_FORMAT_R16G16B16A16_FLOAT;
    in.fSourceExtentU = 1.0f;
    in.fSourceExtentV = 1.0f;
    in.fTanHalfFov = std::tan(kPi / 8.0f);
    in.fSizeExponent = 0.5f;
    in.fAttenuationThreshold = 0.001f;
    return in;
  }
  static const GLARESTARDEF* Set(int type) { return &g_pGlareStarDefs[type]; }
};

TEST_F(GlareStarPlanTest, LineAnglesAndLengthsPerSet) {
  struct Case {
    const char* what;
    int set;
    int maxLines;
    float inclination;
    float rotation;
    bool flare;
    float lengthScale;
    int lines;
    float a0;
    float step;  // between consecutive lines
    float even, odd;  // lengths
  } cases[] = {
      {"Cross turns with the view", 1, 8, 0.0f, 0.3f, false, 1, 4, -0.3f, kPi / 2, 1.25f, 1.25f},
      {"CrossFilter does not", 2, 8, 0.0f, 0.3f, false, 1, 4, 0.0f, kPi / 2, 2.4f, 2.4f},
      {"SunnyCross odd lines shorter", 4, 8, 0.25f, 0.0f, false, 1, 8, 0.25f, kPi / 4, 2.4f, 1.3f},
      {"two of six lines keep 60 degrees", 3, 2, 0.1f, 0.0f, false, 1, 2, 0.1f, kPi / 3, 2.4f, 2.4f},
      {"a full turn or more becomes -pi/n", 1, 8, 7.0f, 0.0f, false, 1, 4, -kPi / 4, kPi / 2, 1.25f, 1.25f},
      {"flare horizontal and scaled", GLARE_STAR_ANAMORPHIC, 8, 0.4f, 0.0f, true, 2, 2, kPi / 2, kPi, 6.0f, 6.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlareStarInput in = Input(Set(c.set));
    in.nMaxStarLines = c.maxLines;
    in.fInclination = c.inclination;
    in.fViewRotation = c.rotation;
    in.bFlare = c.flare;
    in.fFlareLengthScale = c.lengthScale;
    GlareStarPlan plan;
    GlarePlanStar(in, &plan);
    ASSERT_EQ(plan.nLines, c.lines);
    EXPECT_NEAR(plan.fInclination, c.a0, 1e-6f);
    for (int i = 0; i < c.lines; ++i) {
      EXPECT_NEAR(plan.aLine[i].fAngle, c.a0 - c.step * i, 1e-5f) << i;
      EXPECT_FLOAT_EQ(plan.aLine[i].fLength, i % 2 == 0 ? c.even : c.odd) << i;
      // The step of pass 0 points along the angle, one spacing long.
      const float* o = plan.aLine[i].aPass[0].afOffset[1];
      EXPECT_NEAR(o[0], std::sin(c.a0 - c.step * i) / 128.0f, 1e-6f) << i;
      EXPECT_NEAR(o[1], std::cos(c.a0 - c.step * i) / 128.0f, 1e-6f) << i;
    }
  }
}

TEST_F(GlareStarPlanTest, DecayPassesAndTapsPerLineAndFormat) {
  // d = s / (6 q l), u = log2(1/t) / d, passes ceil(log4 u) with ceil(4u / 4^P) last taps; spectral
  // d / 1.5 with int(log4 u + 1) passes of four taps.
  struct Case {
    const char* what;
    int set;
    int line;
    DXGI_FORMAT format;
    bool spectral;
    float decay;
    float need;
    int passes;
    int lastTaps;
  } cases[] = {
      {"Cross", 1, 0, DXGI_FORMAT_R16G16B16A16_FLOAT, false, 0.3033932f, 32.84775f, 3, 3},
      {"8-bit raises t to 1/255", 1, 0, DXGI_FORMAT_R8G8B8A8_UNORM, false, 0.3033932f, 26.34981f, 3, 2},
      {"8-bit sRGB as UNORM", 1, 0, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, false, 0.3033932f, 26.34981f, 3, 2},
      {"SunnyCross even", 4, 2, DXGI_FORMAT_R16G16B16A16_FLOAT, false, 0.1580173f, 63.06767f, 3, 4},
      {"SunnyCross odd", 4, 3, DXGI_FORMAT_R16G16B16A16_FLOAT, false, 0.2917243f, 34.16166f, 3, 3},
      {"spectral Cross", 1, 0, DXGI_FORMAT_R16G16B16A16_FLOAT, true, 0.2022622f, 49.27162f, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlareStarInput in = Input(Set(c.set));
    in.ePingPongFormat = c.format;
    in.bSpectral = c.spectral;
    GlareStarPlan plan;
    GlarePlanStar(in, &plan);
    const GlareStarLinePlan& line = plan.aLine[c.line];
    EXPECT_NEAR(plan.fSizeScale, 0.4394736f, 1e-5f);
    EXPECT_NEAR(line.fDecay, c.decay, 1e-5f);
    EXPECT_NEAR(line.fTapNeed, c.need, 1e-3f);
    ASSERT_EQ(line.nPasses, c.passes);
    EXPECT_EQ(line.nLastTaps, c.lastTaps);
    // Ping-pong 0, 1, ... and the line's entry last; the line weight is 1 / Lp^(P-1).
    for (int p = 0; p < c.passes; ++p) {
      EXPECT_EQ(line.aPass[p].nTaps, p == c.passes - 1 ? c.lastTaps : 4) << p;
      EXPECT_EQ(line.aPass[p].iDestination, p == c.passes - 1 ? -1 : p % 2) << p;
    }
    EXPECT_NEAR(line.fWeight, std::pow(32.0f, -0.2f * static_cast<float>(c.passes - 1)), 1e-6f);
  }
}

TEST_F(GlareStarPlanTest, PassWeightsStepsAndColourBlocks) {
  GlareStarInput in = Input(Set(2));  // CrossFilter, l 2.4: d = 0.1580173, four-tap passes
  in.fInclination = kPi / 2;  // line 0 runs along +u
  GlareStarPlan plan;
  GlarePlanStar(in, &plan);
  const GlareStarLinePlan& line = plan.aLine[0];
  ASSERT_EQ(line.nPasses, 3);
  const float d = 0.1580173f, lp = std::pow(32.0f, 0.2f);
  for (int p = 0; p < 3; ++p) {
    const GlareStarPassPlan& pass = line.aPass[p];
    const float base = p == 0 ? 0.1875f : lp;
    for (int j = 0; j < 4; ++j) {
      SCOPED_TRACE(testing::Message() << "pass " << p << " tap " << j);
      EXPECT_NEAR(pass.afOffset[j][0], j * std::pow(4.0f, p) / 128.0f, 1e-6f);
      EXPECT_NEAR(pass.afOffset[j][1], 0.0f, 1e-6f);
      // Block 8 - p: white, then (1 - (8-p)/8) x 0.75 of the way to blue, green, red.
      const float k = 0.75f * (p / 8.0f);
      const float table[4][3] = {{1, 1, 1}, {1 - k, 1 - k, 1}, {1 - k, 1, 1 - k}, {1, 1 - k, 1 - k}};
      const float w = base * std::pow(0.5f, j * d * std::pow(4.0f, p));
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(pass.afColor[j][c], w * table[j][c], 1e-5f) << c;
    }
  }

  // Chromatic 0 gives white passes; a negative value with the red-first table puts red on tap 1.
  in.fChromatic = 0.0f;
  GlarePlanStar(in, &plan);
  for (int p = 0; p < 3; ++p) {
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(plan.aLine[0].aPass[p].afColor[j][0], plan.aLine[0].aPass[p].afColor[j][2]);
      EXPECT_EQ(plan.aLine[0].aPass[p].afColor[j][0], plan.aLine[0].aPass[p].afColor[j][1]);
    }
  }
  in.fChromatic = -0.99f;
  in.pColors = g_afGlareStarColorsNegative;
  GlarePlanStar(in, &plan);
  const float* tap1 = plan.aLine[0].aPass[2].afColor[1];
  EXPECT_GT(tap1[0], tap1[1]);
  EXPECT_NEAR(tap1[1], tap1[2], 1e-6f);
  // The flare's passes are white whatever the chromatic value.
  in.bFlare = true;
  GlarePlanStar(in, &plan);
  const float* flare = plan.aLine[0].aPass[1].afColor[3];
  EXPECT_EQ(flare[0], flare[1]);
  EXPECT_EQ(flare[1], flare[2]);
}

TEST_F(GlareStarPlanTest, SpectralPassesAndTheLastPassFringes) {
  GlareStarInput in = Input(Set(2));
  in.bSpectral = true;
  in.fChromatic = -1.0f;
  in.pColors = g_afGlareStarColorsNegative;
  in.fInclination = kPi / 2;
  GlareStarPlan plan;
  GlarePlanStar(in, &plan);
  const GlareStarLinePlan& line = plan.aLine[0];
  const float d = 0.1580173f / 1.5f, z = 1.5f / 0.1580173f, lp = std::pow(32.0f, 0.2f);
  // u = 94.60: int(log4 u + 1) = 4 passes, every one with four taps (the last-pass rule changes nothing).
  ASSERT_EQ(line.nPasses, 4);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(line.aPass[p].nTaps, 4) << p;
  // Pass 1: weights base x 0.5^(4 j d') with d' = 4 d (tap 2's green block channel is 1).
  EXPECT_NEAR(line.aPass[1].afColor[2][1], lp * std::pow(0.5f, 4 * 2 * 4 * d), 1e-5f);
  // Last pass: the unscaled step times z, weights 0.5^(j/4), raw table colours (red, green, blue).
  const GlareStarPassPlan& last = line.aPass[3];
  for (int j = 0; j < 4; ++j) {
    EXPECT_NEAR(last.afOffset[j][0], j * z / 128.0f, 1e-5f) << j;
    const float w = lp * std::pow(0.5f, j * 0.25f);
    const float want[4][3] = {{w, w, w}, {w, 0, 0}, {0, w, 0}, {0, 0, w}};
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(last.afColor[j][c], want[j][c], 1e-5f) << j << ", " << c;
  }
}

TEST_F(GlareStarPlanTest, ThresholdStepsByFormat) {
  struct Case {
    int format;
    float want;
  } cases[] = {{DXGI_FORMAT_R16G16B16A16_FLOAT, 0.001f}, {DXGI_FORMAT_R32G32B32A32_FLOAT, 0.001f},
               {DXGI_FORMAT_R11G11B10_FLOAT, 0.001f},    {DXGI_FORMAT_R16G16B16A16_UNORM, 0.001f},
               {DXGI_FORMAT_R10G10B10A2_UNORM, 0.001f},  {DXGI_FORMAT_R8G8B8A8_UNORM, 1.0f / 255},
               {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, 1.0f / 255}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(GlarePlanStarThreshold(0.001f, c.format), c.want) << c.format;
  // Below one step the format raises it.
  EXPECT_FLOAT_EQ(GlarePlanStarThreshold(1e-6f, DXGI_FORMAT_R16G16B16A16_UNORM), 1.0f / 65535);
  EXPECT_FLOAT_EQ(GlarePlanStarThreshold(1e-6f, DXGI_FORMAT_R10G10B10A2_UNORM), 1.0f / 1023);
  EXPECT_FLOAT_EQ(GlarePlanStarThreshold(1e-6f, DXGI_FORMAT_R16G16B16A16_FLOAT), 1e-6f);
}

TEST_F(GlareStarPlanTest, DegenerateSpacingsAndLengthsGiveOneToEightPasses) {
  // A user set whose spacing or length would leave no pass or an infinite count.
  struct Case {
    const char* what;
    float spacing;
    float length;
    int passes, lastTaps;  // spectral: as many passes, four taps, unless the spacing is 0 or less
    int spectralPasses;
  } cases[] = {
      {"spacing 0", 0.0f, 2.0f, 1, 1, 1},
      {"negative spacing", -1.0f, 2.0f, 1, 1, 1},
      {"length 0", 1.0f, 0.0f, 1, 1, 1},
      {"negative length", 1.0f, -1.0f, 1, 1, 1},
      // 13 passes held to 8; without spectral mode the image width ends the line first (3 taps at
      // a step of 64 over 128 texels).
      {"very long streak", 1.0f, 1e6f, 4, 3, 8},
  };
  for (bool spectral : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << (spectral ? " spectral" : ""));
      GLARESTARDEF set;
      set.nStarLines = 2;
      set.fSampleSpacing = c.spacing;
      set.fStreakLength = c.length;
      GlareStarInput in = Input(&set);
      in.bSpectral = spectral;
      GlareStarPlan plan;
      GlarePlanStar(in, &plan);
      ASSERT_EQ(plan.nLines, 2);
      const GlareStarLinePlan& line = plan.aLine[0];
      ASSERT_EQ(line.nPasses, spectral ? c.spectralPasses : c.passes);
      const GlareStarPassPlan& last = line.aPass[line.nPasses - 1];
      EXPECT_EQ(last.iDestination, -1);
      EXPECT_EQ(last.nTaps, spectral && c.spacing > 0.0f ? 4 : c.lastTaps);
      EXPECT_TRUE(std::isfinite(line.fWeight));
      for (int p = 0; p < line.nPasses; ++p) {
        for (int j = 0; j < line.aPass[p].nTaps; ++j) {
          for (int k = 0; k < 4; ++k) {
            ASSERT_TRUE(std::isfinite(line.aPass[p].afOffset[j][k])) << p << ", " << j;
            ASSERT_TRUE(std::isfinite(line.aPass[p].afColor[j][k])) << p << ", " << j;
          }
        }
      }
      if (c.spacing <= 0.0f) {
        // One tap: the source times the first pass's base.
        EXPECT_FLOAT_EQ(last.afColor[0][0], 0.1875f);
        EXPECT_EQ(last.afOffset[0][0], 0.0f);
      }
    }
  }
}

}  // namespace
