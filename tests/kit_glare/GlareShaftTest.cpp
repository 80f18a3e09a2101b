// Light shafts: the plan by a table (threshold by format, passes, held lengths, tint or corona,
// the radial rectangles) and on the software device the shaft result against a CPU application of
// the planned radial passes to the read-back masked source, one shaft or two summed.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "GlareShaftFixture.h"
#include "GPUGlareDef.h"
#include "GPURenderGlare.h"
#include "GPURenderTextureArray.h"

#define PPFX_SOURCE_FILE "GlareShaftTest.cpp"

namespace glare_shaft_test {

namespace {

using namespace PPFX;
using glare::GlareShaftPixelTest;
using glare::Image;

constexpr float kTan = 0.41421356f;  // tan(pi/8)

GlareShaftInput Input() {
  GlareShaftInput in{};
  in.fStreakLength = 1.0f;
  for (int c = 0; c < 4; ++c) {
    in.afColor[c] = 1.0f;
    in.afTint[c] = 1.0f;
  }
  in.afScreenPosition[0] = 0.25f;
  in.afScreenPosition[1] = 0.5f;
  in.uiWidth = 128;
  in.fTanHalfFov = kTan;
  in.eBlurSourceFormat = DXGI_FORMAT_R16G16B16A16_FLOAT;
  in.fBaseLuminance = 2.0f;
  in.fSourceWidth = 128;
  in.fSourceHeight = 64;
  in.fTexelWidth = 1.0f / 128;
  in.fTexelHeight = 1.0f / 64;
  in.fDestinationHeight = 64;
  return in;
}

TEST(GlareShaftPlanTest, PassesByFormatAndHeldLengths) {
  // q1 = 128 x 0.003125 / (2 tan(pi/8)) = 0.482843, d = 0.0625 / (q1 l).
  struct Case {
    const char* what;
    int32_t format;
    float length;
    float decay;
    int passes, lastTaps;
  } cases[] = {
      {"float", DXGI_FORMAT_R16G16B16A16_FLOAT, 1.0f, 0.1294417f, 4, 2},
      {"8-bit: t 1/255, fewer passes", DXGI_FORMAT_R8G8B8A8_UNORM, 1.0f, 0.1294417f, 3, 4},
      {"10-bit keeps 0.001", DXGI_FORMAT_R10G10B10A2_UNORM, 1.0f, 0.1294417f, 4, 2},
      {"length 0", DXGI_FORMAT_R16G16B16A16_FLOAT, 0.0f, 0.1294417f * 1e5f, 1, 1},
      {"length -1", DXGI_FORMAT_R16G16B16A16_FLOAT, -1.0f, 0.1294417f * 1e5f, 1, 1},
      {"very long: eight passes", DXGI_FORMAT_R16G16B16A16_FLOAT, 1e6f, 0.1294417e-6f, 8, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlareShaftInput in = Input();
    in.eBlurSourceFormat = c.format;
    in.fStreakLength = c.length;
    GlareShaftPlan plan;
    GlarePlanShaft(in, &plan);
    EXPECT_NEAR(plan.fDecay, c.decay, c.decay * 1e-4f);
    ASSERT_EQ(plan.nPasses, c.passes);
    EXPECT_EQ(plan.nLastTaps, c.lastTaps);
    const float m = std::pow(0.25f * kTan, 1.0f / c.passes);
    EXPECT_NEAR(plan.fPassBase, m, 1e-6f);
    for (int p = 0; p < c.passes; ++p) {
      const GlareShaftPassPlan& pass = plan.aPass[p];
      const bool last = p == c.passes - 1;
      EXPECT_EQ(pass.nTaps, last ? c.lastTaps : 4) << p;
      EXPECT_EQ(pass.iDestination, last ? -1 : p % 2) << p;
      for (int j = 0; j < pass.nTaps; ++j) {
        const float w = (p == 0 ? 0.25f * m : m) * std::pow(0.5f, j * c.decay * std::pow(4.0f, p));
        ASSERT_TRUE(std::isfinite(pass.afColor[j][0]));
        EXPECT_NEAR(pass.afColor[j][0], last ? w * 2.0f : w, 1e-5f * (1 + w)) << p << ", " << j;
      }
    }
  }
}

TEST(GlareShaftPlanTest, RectanglesTowardTheLightAndTintOrCorona) {
  GlareShaftInput in = Input();
  GlareShaftPlan plan;
  GlarePlanShaft(in, &plan);
  // The light at (0.25, 0.5); tap j of pass p shrinks the source rectangle toward it by
  // 1 / (1 + j 4^p / 64).
  EXPECT_FLOAT_EQ(plan.afLight[0], 0.25f);
  EXPECT_FLOAT_EQ(plan.afLight[1], 0.5f);
  for (int p = 0; p < 2; ++p) {
    for (int j = 0; j < 4; ++j) {
      const float f = 1.0f / (1.0f + j * std::pow(4.0f, p) / 64.0f);
      const GlareShaftPassPlan& pass = plan.aPass[p];
      EXPECT_NEAR(pass.afLeft[j], 0.25f - 0.25f * f, 1e-6f);
      EXPECT_NEAR(pass.afTop[j], 0.5f - 0.5f * f, 1e-6f);
      EXPECT_NEAR(pass.afRight[j], 0.25f + 0.75f * f, 1e-6f);
      EXPECT_NEAR(pass.afBottom[j], 0.5f + 0.5f * f, 1e-6f);
    }
  }
  // Corona 0 with a tint tints the shaft; with a corona the shaft keeps its colour and the last
  // pass writes a ping-pong texture for the corona.
  const float tint[4] = {1.0f, 0.5f, 0.5f, 1.0f};
  std::memcpy(in.afTint, tint, sizeof(tint));
  GlarePlanShaft(in, &plan);
  EXPECT_FALSE(plan.bCorona);
  EXPECT_FLOAT_EQ(plan.afShaftColor[1], 0.5f);
  const GlareShaftPassPlan& last = plan.aPass[plan.nPasses - 1];
  EXPECT_NEAR(last.afColor[0][1], 0.5f * last.afColor[0][0], 1e-7f);
  in.fCoronaStrength = 0.4f;
  GlarePlanShaft(in, &plan);
  EXPECT_TRUE(plan.bCorona);
  EXPECT_FLOAT_EQ(plan.afShaftColor[1], 1.0f);
  EXPECT_EQ(plan.aPass[plan.nPasses - 1].iDestination, (plan.nPasses - 1) % 2);
  // A K the corona refuses (0, not finite): no corona, the last pass writes the destination and
  // the shaft keeps its colour.
  for (float K : {0.0f, INFINITY, NAN}) {
    SCOPED_TRACE(K);
    in.fCoronaParameter3 = K;
    GlarePlanShaft(in, &plan);
    EXPECT_FALSE(plan.bCorona);
    EXPECT_EQ(plan.aPass[plan.nPasses - 1].iDestination, -1);
    EXPECT_FLOAT_EQ(plan.afShaftColor[1], 1.0f);
  }
}

TEST_F(GlareShaftPixelTest, OneShaftWritesTheResultAndTwoAreSummed) {
  Create();
  // A small bright disc right of the first light.
  Image scene(size_t{N} * N, Color{0, 0, 0, 0});
  for (int y = 60; y <= 68; ++y) {
    for (int x = 76; x <= 84; ++x) {
      if ((x - 80) * (x - 80) + (y - 64) * (y - 64) <= 16) scene[y * N + x] = Color{50, 50, 50, 0};
    }
  }
  CRenderTexture* sceneTexture = Half16(scene, N, N);
  glare->m_nActiveLightShafts = 1;
  ASSERT_EQ(Generate(sceneTexture), S_OK);
  const Image mask = Read(glare->m_pLightShaftBlurSource, "glare_shaft_mask");
  float brightest = 0.0f;
  for (const Color& c : mask) brightest = std::max(brightest, c[0]);
  ASSERT_GT(brightest, 0.0f);
  GlareShaftPlan plan;
  glare->PlanShaft(0, &plan);
  ASSERT_GE(plan.nPasses, 2);
  const Image shaft = Read(glare->m_pLightShaftResult, "glare_shaft_one");
  ExpectInterior(shaft, Apply(mask, plan), N, N, 0, 2e-4f, "one shaft");
  // Streaked away from the light: beyond the disc (x 90) it glows, between it and the light not.
  EXPECT_GT(shaft[64 * N + 90][0], 4.0f * shaft[64 * N + 70][0] + 1e-3f);

  // Two shafts: entries 0 and 1, summed into the result.
  glare->m_nActiveLightShafts = 2;
  ASSERT_EQ(Generate(sceneTexture), S_OK);
  const Image mask2 = Read(glare->m_pLightShaftBlurSource, "glare_shaft_mask2");
  const Image e0 = Read(glare->m_pLightShaftGeneration->GetRenderTexture(0), "glare_shaft_entry0");
  const Image e1 = Read(glare->m_pLightShaftGeneration->GetRenderTexture(1), "glare_shaft_entry1");
  GlareShaftPlan plan1;
  glare->PlanShaft(1, &plan1);
  ExpectInterior(e1, Apply(mask2, plan1), N, N, 0, 2e-4f, "second shaft");
  Image sum(e0.size());
  for (size_t i = 0; i < sum.size(); ++i) {
    for (int c = 0; c < 4; ++c) sum[i][c] = filter::Half(e0[i][c]) + filter::Half(e1[i][c]);
  }
  ExpectInterior(Read(glare->m_pLightShaftResult, "glare_shaft_two"), sum, N, N, 0, 2e-4f, "sum");

  // A second downsample filter the radial pass cannot take: nothing drawn, nothing reported. (The
  // bloom refuses that filter on this pack before the shafts are reached, so the step runs alone.)
  const float stale[4] = {3, 3, 3, 3};
  ASSERT_EQ(glare->m_pLightShaftResult->ClearAllLevels(stale), S_OK);
  glare->m_nActiveLightShafts = 1;
  ASSERT_EQ(glare->SetDownsampleFilters(0, 2, 0), S_OK);
  EXPECT_EQ(glare->GenerateGlare_LightShafts(util), S_OK);
  const Image untouched = Read(glare->m_pLightShaftResult, "glare_shaft_filter");
  EXPECT_EQ(untouched[64 * N + 70][0], 3.0f);
}

// Streak lengths 0 and -1 draw a finite, written result.
TEST_F(GlareShaftPixelTest, DegenerateLengthsDrawFiniteResults) {
  Create();
  Image scene(size_t{N} * N, Color{0, 0, 0, 0});
  scene[64 * N + 80] = Color{100, 100, 100, 0};
  CRenderTexture* sceneTexture = Half16(scene, N, N);
  glare->m_nActiveLightShafts = 1;
  const float white[4] = {1, 1, 1, 1};
  for (float length : {0.0f, -1.0f}) {
    SCOPED_TRACE(length);
    ASSERT_EQ(glare->SetLightShaftSource(0, white, length, 0.0f, 1.0f, 10.0f, 0.0f, 0.0f), S_OK);
    const float stale[4] = {7, 7, 7, 7};
    ASSERT_EQ(glare->m_pLightShaftResult->ClearAllLevels(stale), S_OK);
    ASSERT_EQ(Generate(sceneTexture), S_OK);
    GlareShaftPlan plan;
    glare->PlanShaft(0, &plan);
    EXPECT_EQ(plan.nPasses, 1);
    const Image mask = Read(glare->m_pLightShaftBlurSource, "glare_shaft_mask");
    const Image shaft = Read(glare->m_pLightShaftResult, "glare_shaft_degenerate");
    for (const Color& c : shaft) ASSERT_TRUE(std::isfinite(c[0]));
    EXPECT_NE(shaft[0][0], 7.0f);
    ExpectInterior(shaft, Apply(mask, plan), N, N, 0, 2e-4f, "degenerate shaft");
  }
}

}  // namespace

}  // namespace glare_shaft_test
