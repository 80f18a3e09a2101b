// The depth-remap table of the depth-factor pass is read along the row its parameters name: a
// table of several rows whose rows differ gives each row's curve, a row outside the table the
// nearest edge row, and the pass gives back whatever it took from the shared texture pool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GPURenderTexturePool.h"
#include "ScenePassesFixture.h"

#define PPFX_SOURCE_FILE "DepthRemapRowTest.cpp"

namespace scenepasses {
namespace {

struct DepthRemapRowTest : ScenePassesTest {
  static constexpr float kA = 2.0f, kB = -0.5f;  // the depth-factor conversion from space 1
  static constexpr uint32_t kN = 8;              // table entries along a row
  static constexpr uint32_t kRows = 3;
  // Rows that differ in every entry, so that a row read from the wrong place shows.
  static constexpr float kTable[kRows][kN] = {{0.10f, 0.30f, 0.20f, 0.60f, 0.40f, 0.90f, 0.70f, 0.50f},
                                             {0.85f, 0.15f, 0.55f, 0.05f, 0.95f, 0.35f, 0.25f, 0.65f},
                                             {0.45f, 0.75f, 0.80f, 0.00f, 0.12f, 0.58f, 1.00f, 0.33f}};

  void SetUp() override {
    ScenePassesTest::SetUp();
    MakeRenderBuffer();
    Fill(Entry(0), Color{0.25f, 0.5f, 0.75f, 1.0f});
    // The stored value is a space-1 depth that lands on the centre of entry x mod N.
    factorSource = Make(kW, kH, DXGI_FORMAT_R32_FLOAT);
    std::vector<Color> stored;
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        stored.push_back({static_cast<float>(x % kN) / (kN - 1), 0.0f, 0.0f, 1.0f});
      }
    }
    Fill(factorSource, stored);
    table = Make(kN, kRows, DXGI_FORMAT_R32_FLOAT);
    std::vector<Color> texels;
    for (const auto& row : kTable) {
      for (float e : row) texels.push_back({e, 0.0f, 0.0f, 1.0f});
    }
    Fill(table, texels);
    effect->m_pDepthFactorSource = factorSource;
    effect->m_eDepthFactorSourceType = 0;  // red
    effect->m_eDepthFactorChannel = 1;     // a space-1 depth
    const float conversion[4] = {1.0f, 0.0f, 1.0f, 0.0f};
    std::copy(conversion, conversion + 4, effect->m_vDepthFactorConversion);
    const float vector[4] = {kA, kB, 1.0f / kA, -kB / kA};
    std::copy(vector, vector + 4, effect->m_vDepthFactorConvertVector);
    effect->m_bParametersChanged = 0;  // keep the conversion set here
    effect->m_pDepthRemapLutSource = table;
    effect->m_aiDepthRemapLutParameters[0] = 1;  // indexed by the space-1 depth
    effect->m_aiDepthRemapLutParameters[1] = 1;  // giving a space-1 depth
  }
  void TearDown() override {
    if (effect != nullptr) {
      effect->m_pDepthFactorSource = nullptr;
      effect->m_pDepthRemapLutSource = nullptr;
    }
    ScenePassesTest::TearDown();
  }

  CRenderTexture* factorSource = nullptr;
  CRenderTexture* table = nullptr;
};

TEST_F(DepthRemapRowTest, EachRowOfTheTableGivesItsOwnCurve) {
  PPFX::CRenderTexturePool* pool = util->GetTexturePool();
  ASSERT_NE(pool, nullptr);
  const uint32_t pooled = pool->GetTextureCount();
  struct Case {
    int32_t row;
    uint32_t read;  // the row whose entries come back
  };
  const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {7, 2}, {-3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("row " + std::to_string(c.row));
    effect->m_aiDepthRemapLutParameters[3] = c.row;
    effect->m_bDepthFactorWritten = 0;
    ASSERT_EQ(effect->ApplyEffects_DepthFactor(true), S_OK);
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(31), S_OK);
    const std::vector<Color> got = Read(Entry(1));
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        const float want = kA * kTable[c.read][x % kN] + kB;
        const float alpha = got[y * kW + x][3];
        ASSERT_TRUE(WithinHalfSteps(alpha, want, 2.0f, 1e-4f))
            << "x " << x << " y " << y << ": " << alpha << " vs " << want;
      }
    }
    Picture("depth_remap_row_" + std::to_string(c.row), got, kW, kH, 0.0f, 1.0f, false);
    EXPECT_EQ(pool->GetTextureCount(), pooled) << "the row the pass took went back to the pool";
  }
}

}  // namespace
}  // namespace scenepasses

#undef PPFX_SOURCE_FILE
