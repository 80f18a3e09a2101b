// The luminance analysis: counting passes into the 16 x 16 measurement target bracketed by
// occlusion queries, whose pixel counts must be 255 x the measured value; the measuring form's
// pixels; refused counts.
#include "GPUInterfaceQuery.h"
#include "GlareFixture.h"

using namespace PPFX;
using glare::GlareTest;
using glare::Image;

namespace {

constexpr float kL[4] = {0.29891f, 0.58661f, 0.11448f, 0.0f};

struct LuminanceTest : GlareTest {
  void SetUp() override {
    GlareTest::SetUp();
    for (auto& q : queries) ASSERT_EQ(kit->CreateQueryOcclusion(&q), S_OK);
  }
  void TearDown() override {
    for (auto& q : queries) q.Reset();
    GlareTest::TearDown();
  }
  // A 4 x 4 float texture of one colour.
  IGPUTexture* Uniform(const Color& colour) { return Source(Image(16, colour), 4, 4)->GetTexture(); }
  Kit<IGPUQueryOcclusion> queries[4];
};

float Dot(const Color& c, const float* w) { return c[0] * w[0] + c[1] * w[1] + c[2] * w[2] + c[3] * w[3]; }

// For counts 1 to 4 each query counts 255 x the value its pass measures: the weights (default or
// given), then alpha; or red, green and blue, then alpha.
TEST_F(LuminanceTest, EachQueryCountsTheMeasuredValue) {
  const float weights[4] = {0.5f, 0.25f, 0.25f, 0.0f};
  const float red[4] = {1, 0, 0, 0}, green[4] = {0, 1, 0, 0}, blue[4] = {0, 0, 1, 0}, alpha[4] = {0, 0, 0, 1};
  const Color colours[] = {{0.0f, 0.25f, 0.5f, 1.0f}, {1.0f, 0.5f, 0.25f, 0.0f}, {0.5f, 1.0f, 0.0f, 0.25f}};
  struct Case {
    uint32_t count;
    const float* given;
    std::vector<const float*> passes;
  } cases[] = {{1, nullptr, {kL}},
               {1, weights, {weights}},
               {2, nullptr, {kL, alpha}},
               {3, nullptr, {red, green, blue}},
               {4, weights, {red, green, blue, alpha}}};
  IGPUQueryOcclusion* const list[4] = {queries[0].Get(), queries[1].Get(), queries[2].Get(), queries[3].Get()};
  for (const Color& colour : colours) {
    IGPUTexture* source = Uniform(colour);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "count " << c.count << " colour " << colour[0] << " " << colour[1] << " "
                                      << colour[2] << " " << colour[3]);
      ASSERT_EQ(util->AnalyzeIntensity(source, list, c.count, c.given), S_OK);
      EXPECT_EQ(Current(), util->m_shaderSet.tech_AnalyzeIntensityTest);
      // Nothing is recorded as bound, so nothing is resolved later.
      for (CRenderTexture* bound : CurrentRenderTextureTable.apRenderTexture) EXPECT_EQ(bound, nullptr);
      for (uint32_t i = 0; i < c.count; ++i) {
        int32_t pixels = -1;
        ASSERT_EQ(queries[i]->GetResult(&pixels, 1), S_OK);
        EXPECT_NEAR(pixels, 255.0f * Dot(colour, c.passes[i]), 1.0f) << "pass " << i;
      }
    }
  }
}

// The measuring form writes the weighted value into every pixel of the analyser-sized rectangle.
TEST_F(LuminanceTest, MeasuringFormWritesTheWeightedValue) {
  const Color colour{0.25f, 0.5f, 1.0f, 0.75f};
  IGPUTexture* source = Uniform(colour);
  CRenderTexture* target = Make(16, 16);
  ASSERT_EQ(target->SetRenderTarget(0, 0, true, 0), S_OK);
  ASSERT_EQ(util->DrawRectGPU_AnalyzeIntensity(true, source, kL, 0), S_OK);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_AnalyzeIntensity);
  const float v = Dot(colour, kL);
  ExpectPixels(Read(target, "analyze_measure"), 16, 16, [&](int, int) { return Color{v, v, v, v}; }, 1e-6f);
  // The counting pass on its own (no depth surface) keeps 255 v pixels of the measurement target.
  ASSERT_EQ(queries[0]->Begin(), S_OK);
  ASSERT_EQ(util->AnalyzeIntensityPass(source, kL, 0), S_OK);
  ASSERT_EQ(queries[0]->End(), S_OK);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_AnalyzeIntensityTest);
  int32_t pixels = -1;
  ASSERT_EQ(queries[0]->GetResult(&pixels, 1), S_OK);
  EXPECT_NEAR(pixels, 255.0f * v, 1.0f);
}

// A query that cannot measure does not stop the others: its failure is returned (the last failing
// step's, here its End after a refused Begin), and the next pass is still drawn and counted.
TEST_F(LuminanceTest, AFailingQueryIsReportedAndTheOthersStillCount) {
  const Color colour{0.25f, 0.5f, 1.0f, 0.75f};
  IGPUTexture* source = Uniform(colour);
  ASSERT_EQ(queries[0]->ReleaseQuery(), S_OK);
  const HRESULT begun = queries[0]->Begin();
  const HRESULT ended = queries[0]->End();
  ASSERT_LT(begun, 0);
  ASSERT_LT(ended, 0);
  ASSERT_NE(begun, ended);
  IGPUQueryOcclusion* const list[2] = {queries[0].Get(), queries[1].Get()};
  EXPECT_EQ(util->AnalyzeIntensity(source, list, 2, nullptr), ended);
  int32_t pixels = -1;
  ASSERT_EQ(queries[1]->GetResult(&pixels, 1), S_OK);
  EXPECT_NEAR(pixels, 255.0f * colour[3], 1.0f);
  for (CRenderTexture* bound : CurrentRenderTextureTable.apRenderTexture) EXPECT_EQ(bound, nullptr);
}

// Counts outside 1..4, a missing query or source: refused before anything is bound or drawn.
TEST_F(LuminanceTest, RefusedCountsDrawNothing) {
  IGPUTexture* source = Uniform({1, 1, 1, 1});
  IGPUQueryOcclusion* const list[4] = {queries[0].Get(), queries[1].Get(), nullptr, nullptr};
  SelectSentinel();
  struct Case {
    IGPUTexture* source;
    uint32_t count;
  } cases[] = {{source, 0}, {source, 5}, {source, 3}, {nullptr, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(util->AnalyzeIntensity(c.source, list, c.count, nullptr), E_INVALIDARG);
    EXPECT_EQ(Current(), Sentinel());
    for (CRenderTexture* bound : CurrentRenderTextureTable.apRenderTexture) EXPECT_EQ(bound, nullptr);
  }
  EXPECT_EQ(util->AnalyzeIntensity(source, nullptr, 1, nullptr), E_INVALIDARG);
}

}  // namespace
