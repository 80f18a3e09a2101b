// The static scene rectangle and the dilation of scattered colour: forms by their flags and, in
// pixels, against references computed here.
#include <cmath>
#include <limits>

#include "ScreenFixture.h"

using namespace PPFX;

namespace {

// Checks which technique the scene rectangle picks and what it writes, then how the dilation of
// scattered colour copies a window and fills holes. The scene tests fill their images with a
// repeating pattern of tenths from 0 to 1 that differs between neighbouring texels and channels,
// so a shifted or swapped read shows up. The ring test uses one flat colour and a single covered
// texel instead, leaving alpha to tell where weight has spread.
float SceneValue(uint32_t i, int c) { return static_cast<float>((i * 5 + c * 3) % 11) / 10.0f; }

TEST_F(ScreenTest, TheSceneRectangleFormFollowsTheDirectFlagAndTheSelector) {
  std::vector<Color> scene(kW * kH);
  for (uint32_t i = 0; i < kW * kH; ++i) {
    for (int c = 0; c < 4; ++c) scene[i][c] = SceneValue(i, c);
  }
  IGPUTexture* texture = UploadColour(scene);
  const float colour[4] = {1.0f, 0.5f, 0.25f, 4.0f};
  const float dof[4] = {0.1f, -0.5f, 0.0f, 0.0f};
  const float nearZ = 1.0f, farZ = 100.0f, b = 2.0f;
  // The two inputs choose independently: direct 0 selects the linear depth forms, and an output
  // other than exactly 1 selects the OutReinhard forms. NaN belongs with the latter because it
  // compares unequal to 1.
  struct Case {
    uint8_t direct;
    float output;
    const char* technique;
  } cases[] = {{1, 1.0f, "tech_RenderSceneRect"},
               {1, 0.5f, "tech_RenderSceneRect_OutReinhard"},
               {0, 1.0f, "tech_RenderSceneRect_InLinearDepth"},
               {0, std::numeric_limits<float>::quiet_NaN(), "tech_RenderSceneRect_InLinearDepth_OutReinhard"}};
  for (const Case& c : cases) {
    ASSERT_GE(util->DrawRectGPU_RenderSceneRect(0, 0, kW, kH, 0, 0, 1, 1, texture, c.direct, 77, nearZ, farZ, 10.0f, b,
                                                c.output, colour, dof, 0),
              0)
        << c.technique;
    EXPECT_EQ(Current(), Technique(c.technique));
    const std::vector<Color> got = Result(c.technique, 0.5f);
    const bool curve = !(c.output == 1.0f);
    for (uint32_t i = 0; i < kW * kH; ++i) {
      for (int ch = 0; ch < 4; ++ch) {
        double v = static_cast<double>(scene[i][ch]) * b * colour[ch];
        // The curve touches rgb only. Red of texel 1 is 0.5, scaled by b to 1, and comes out as 1
        // * 1.0625 / 2 = 0.53125.
        if (curve && ch < 3) v = v * (1.0 + v / 16.0) / (1.0 + v);
        if (c.direct == 0 && ch == 3) {
          const double d = scene[i][3];
          // Linearised depth replaces the scaled alpha, so neither b nor colour[3] counts here.
          // Stored depth 0 gives distance 1 and alpha 0.1 * 1 - 0.5 = -0.4; stored depth 1 gives
          // distance 100 and alpha 9.5.
          v = nearZ * farZ / (farZ - d * (farZ - nearZ)) * dof[0] + dof[1];
        }
        // The tolerance grows with the value, as alpha reaches 9.5 near the far plane while
        // colours stay small.
        ASSERT_NEAR(got[i][ch], v, 1e-4 * (1.0 + std::fabs(v))) << c.technique << " texel " << i << " c" << ch;
      }
    }
  }
  const uint32_t saved = util->m_shaderSet.tech_RenderSceneRect_InLinearDepth;
  // Only the entry this call needs is cleared, so the refusal also shows that the pass does not
  // fall back to another form.
  util->m_shaderSet.tech_RenderSceneRect_InLinearDepth = 0;
  EXPECT_EQ(util->DrawRectGPU_RenderSceneRect(0, 0, kW, kH, 0, 0, 1, 1, texture, 0, 0, nearZ, farZ, 10.0f, b, 1.0f,
                                              colour, dof, 0),
            E_NOTIMPL);
  util->m_shaderSet.tech_RenderSceneRect_InLinearDepth = saved;
}

TEST_F(ScreenTest, DilationScaleZeroCopiesTheSourceWindow) {
  std::vector<Color> scene(kW * kH);
  for (uint32_t i = 0; i < kW * kH; ++i) {
    for (int c = 0; c < 4; ++c) scene[i][c] = SceneValue(i, c);
  }
  CRenderTexture* source = MakeRenderTexture(kW, kH);
  CRenderTexture* destination = MakeRenderTexture(kW / 2, kH / 2);
  Fill(source, scene, kW);
  source->GetTexture()->SetSamplerStateMode(5);
  // With no ring radius every tap lands on the centre, so the result has to be the source itself,
  // alpha included.
  const float scale[2] = {0.0f, 0.0f};
  const float window[4] = {0.5f, 0.5f, 0.25f, 0.5f};  // half the size, from a quarter across and half down
  ASSERT_EQ(util->DilateScatteredColor(source, destination, scale, window), S_OK);
  EXPECT_EQ(source->GetTexture()->GetSamplerStateMode(), 5);
  const std::vector<Color> got = Read(destination, "dilate_copy", kW / 2, kH / 2);
  for (uint32_t y = 0; y < kH / 2; ++y) {
    for (uint32_t x = 0; x < kW / 2; ++x) {
      // The window is half the source and so is the destination, which maps texels one to one
      // without blending. Destination (0, 0) reads source column kW / 4, row kH / 2.
      const Color& expected = scene[(y + kH / 2) * kW + x + kW / 4];
      for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[y * (kW / 2) + x][c], expected[c], 1e-5f) << x << "," << y;
    }
  }
  EXPECT_EQ(util->DilateScatteredColor(nullptr, destination, scale, window), E_INVALIDARG);
  EXPECT_EQ(util->DilateScatteredColor(source, nullptr, scale, window), E_INVALIDARG);
}

// One covered texel in a field of holes: it keeps its own value, holes within the rings' reach take
// weight from it, holes beyond stay empty.
TEST_F(ScreenTest, DilationFillsHolesNearScatteredSamplesOnly) {
  // Holes carry the same rgb as the covered texel, so colour must come out unchanged whichever
  // samples are weighted, and only alpha separates filled from empty.
  std::vector<Color> scene(kW * kH, Color{0.2f, 0.4f, 0.6f, 0.0f});
  const uint32_t cx = 4, cy = 4;
  scene[cy * kW + cx][3] = 1.0f;
  CRenderTexture* source = MakeRenderTexture(kW, kH);
  CRenderTexture* destination = MakeRenderTexture(kW, kH);
  Fill(source, scene, kW);
  const float scale[2] = {2.0f / kW, 2.0f / kH};  // outer ring two texels out
  const float window[4] = {1.0f, 1.0f, 0.0f, 0.0f};
  ASSERT_EQ(util->DilateScatteredColor(source, destination, scale, window), S_OK);
  EXPECT_EQ(Current(), Technique("tech_DilateScatteredColorT1_S37"));
  const std::vector<Color> got = Read(destination, "dilate_rings", kW, kH);
  EXPECT_FLOAT_EQ(got[cy * kW + cx][3], 1.0f);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const Color& texel = got[y * kW + x];
      // Distance counts in square rings, so diagonal neighbours are at 1 as well. Distances 2 and
      // 3 are left unchecked for alpha, because the outer ring ends around there and the exact
      // weight depends on the kernel's taps.
      const int distance = std::max(std::abs(static_cast<int>(x) - static_cast<int>(cx)),
                                    std::abs(static_cast<int>(y) - static_cast<int>(cy)));
      if (distance == 1) {
        EXPECT_GT(texel[3], 0.0f) << x << "," << y;
      }
      if (distance >= 4) {
        EXPECT_EQ(texel[3], 0.0f) << x << "," << y;
      }
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(texel[c], scene[0][c], 1e-5f) << x << "," << y;
    }
  }
}

}  // namespace
