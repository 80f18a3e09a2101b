// The water step and the normal map against CPU references: a flat field stays flat and points
// up; a noisy field follows the stated formulas; a spacing of 0 or below is refused.
#include "GlareFixture.h"

namespace water_test {

using namespace PPFX;
using glare::GlareTest;
using glare::Image;

namespace {

constexpr uint32_t kW = 8, kH = 8;

float Red(const Image& image, int x, int y) { return image[static_cast<size_t>(y) * kW + x][0]; }

TEST_F(GlareTest, WaterStepFollowsTheDampedWave) {
  const Image flat(kW * kH, Color{0.5f, 0.5f, 0.5f, 1.0f});
  const Image noise = glare::Noise(61, 1.0f, kW * kH), before = glare::Noise(62, 1.0f, kW * kH);
  CRenderTexture* destination = Make(kW, kH);
  // Without scale arrays the second vector is (1, 0) and its inverse (1, -0).
  ASSERT_EQ(util->UpdateWaterHeight(Source(flat, kW, kH), Source(flat, kW, kH), destination, nullptr, nullptr, 1.0f,
                                    0.9f, 0.0f, 0),
            S_OK);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_UpdateWaterHeight);
  const std::vector<float> vectors = Vectors("afRGBA_Modulate", 2);
  EXPECT_EQ(vectors[0], 0.9f);
  EXPECT_FLOAT_EQ(vectors[2], 10.0f);
  EXPECT_FLOAT_EQ(vectors[3], -9.0f);
  EXPECT_EQ((std::vector<float>(vectors.begin() + 4, vectors.end())), (std::vector<float>{1, 0, 1, -0.0f}));
  EXPECT_TRUE(std::signbit(vectors[7]));
  ExpectPixels(Read(destination, "water_flat"), kW, kH, [](int, int) { return Color{0.5f, 0.5f, 0.5f, 1.0f}; }, 1e-6f);

  // Stored heights s are 2 s - 1 (inverse (s + 1) / 2); spacing 1 gives the wave factor 0.1.
  const float scale[2] = {2.0f, -1.0f};
  ASSERT_EQ(util->UpdateWaterHeight(Source(noise, kW, kH), Source(before, kW, kH), destination, scale, nullptr, 1.0f,
                                    0.9f, 0.0f, 0),
            S_OK);
  const float w = 0.1f;
  const Image got = Read(destination, "water_noise");
  for (int y = 1; y + 1 < static_cast<int>(kH); ++y) {
    for (int x = 1; x + 1 < static_cast<int>(kW); ++x) {
      const auto H = [&](float s) { return 2.0f * s - 1.0f; };
      const float mean = (H(Red(noise, x - 1, y)) + H(Red(noise, x + 1, y)) + H(Red(noise, x, y - 1)) +
                          H(Red(noise, x, y + 1))) / 4.0f;
      const float h = H(Red(noise, x, y));
      const float next = h + 0.9f * (h - H(Red(before, x, y))) + w * (mean - h);
      ASSERT_NEAR(got[y * kW + x][0], (next + 1.0f) / 2.0f, 1e-5f) << x << ", " << y;
    }
  }
}

// The spacing is the distance of the neighbour taps in texels and sets the wave factor (spacing x
// 0.1, at most 1): spacing 2 reads the texels two away with factor 0.2, spacing 30 the texels 30
// away (clamped to the edge) with factor 1. The caller's inverse is written back as given.
TEST_F(GlareTest, WaterSpacingSetsTheTapDistanceAndTheWaveFactor) {
  constexpr uint32_t kWide = 16;
  const Image noise = glare::Noise(64, 1.0f, kWide * kWide), before = glare::Noise(65, 1.0f, kWide * kWide);
  const auto red = [&](const Image& image, int x, int y) {
    x = std::clamp(x, 0, static_cast<int>(kWide) - 1);
    y = std::clamp(y, 0, static_cast<int>(kWide) - 1);
    return image[static_cast<size_t>(y) * kWide + x][0];
  };
  CRenderTexture* height = Source(noise, kWide, kWide);
  CRenderTexture* previous = Source(before, kWide, kWide);
  CRenderTexture* destination = Make(kWide, kWide);
  const float scale[2] = {2.0f, -1.0f}, inverse[2] = {0.25f, 0.5f};
  for (const float spacing : {2.0f, 30.0f}) {
    SCOPED_TRACE(spacing);
    ASSERT_EQ(util->UpdateWaterHeight(height, previous, destination, scale, inverse, spacing, 0.5f, 0.0f, 0), S_OK);
    const float w = std::min(spacing * 0.1f, 1.0f);
    const int d = static_cast<int>(spacing);
    ExpectPixels(Read(destination, "water_spacing"), kWide, kWide, [&](int x, int y) {
      const auto H = [&](float s) { return 2.0f * s - 1.0f; };
      const float mean = (H(red(noise, x - d, y)) + H(red(noise, x + d, y)) + H(red(noise, x, y - d)) +
                          H(red(noise, x, y + d))) / 4.0f;
      const float h = H(red(noise, x, y));
      const float next = h + 0.5f * (h - H(red(before, x, y))) + w * (mean - h);
      const float s = next * 0.25f + 0.5f;
      return Color{s, s, s, 1.0f};
    }, 1e-5f);
  }
}

TEST_F(GlareTest, WaterStepRefusesSpacingOfZeroOrBelow) {
  const Image flat(kW * kH, Color{0.25f, 0.25f, 0.25f, 1.0f});
  CRenderTexture* height = Source(flat, kW, kH);
  CRenderTexture* destination = Source(Image(kW * kH, Color{0, 0, 0, 0}), kW, kH);
  SelectSentinel();
  for (float spacing : {0.0f, -1.0f, NAN, INFINITY}) {
    EXPECT_EQ(util->UpdateWaterHeight(height, height, destination, nullptr, nullptr, spacing, 0.9f, 0.0f, 0),
              E_INVALIDARG)
        << spacing;
  }
  // A height scale of 0 has no inverse for the pass to make; with the caller's inverse it draws.
  const float zeroScale[2] = {0.0f, 0.5f}, inverse[2] = {1.0f, 0.0f};
  EXPECT_EQ(util->UpdateWaterHeight(height, height, destination, zeroScale, nullptr, 1.0f, 0.9f, 0.0f, 0),
            E_INVALIDARG);
  EXPECT_EQ(Current(), Sentinel());
  ExpectPixels(Read(destination, "water_refused"), kW, kH, [](int, int) { return Color{0, 0, 0, 0}; }, 0.0f);
  // Every stored height maps to 0.5, written back as 0.5 by the caller's inverse.
  ASSERT_EQ(util->UpdateWaterHeight(height, height, destination, zeroScale, inverse, 1.0f, 0.9f, 0.0f, 0), S_OK);
  ExpectPixels(Read(destination, "water_zero_scale"), kW, kH, [](int, int) { return Color{0.5f, 0.5f, 0.5f, 1.0f}; },
               1e-6f);
}

// A destination that cannot be bound is returned as the failure and a pack without the technique
// as E_NOTIMPL; either way the target bound before keeps its pixels and no technique is selected.
TEST_F(GlareTest, WaterPassesReturnAFailedBindAndRefuseAMissingTechnique) {
  const Image flat(kW * kH, Color{0.25f, 0.25f, 0.25f, 1.0f});
  CRenderTexture* height = Source(flat, kW, kH);
  const Color held{0.5f, 0.75f, 1.0f, 0.5f};
  CRenderTexture* bound = Source(Image(kW * kH, held), kW, kH);
  CRenderTexture* unbindable = Make(kW, kH, DXGI_FORMAT_R32G32B32A32_FLOAT, false);
  ASSERT_EQ(bound->SetRenderTarget(0, 0, true, 0), S_OK);
  SelectSentinel();
  EXPECT_LT(util->UpdateWaterHeight(height, height, unbindable, nullptr, nullptr, 1.0f, 0.9f, 0.0f, 0), 0);
  EXPECT_LT(util->GenerateNormalMap(height, unbindable, 1.0f, 0.5f, 0.5f, 0), 0);
  EXPECT_EQ(Current(), Sentinel());
  TEXSHADERSET& set = util->m_shaderSet;
  const uint32_t saved[2] = {set.tech_UpdateWaterHeight, set.tech_GenerateNormalMap};
  set.tech_UpdateWaterHeight = 0;
  set.tech_GenerateNormalMap = 0;
  const HRESULT water = util->UpdateWaterHeight(height, height, bound, nullptr, nullptr, 1.0f, 0.9f, 0.0f, 0);
  const HRESULT normals = util->GenerateNormalMap(height, bound, 1.0f, 0.5f, 0.5f, 0);
  set.tech_UpdateWaterHeight = saved[0];
  set.tech_GenerateNormalMap = saved[1];
  EXPECT_EQ(water, E_NOTIMPL);
  EXPECT_EQ(normals, E_NOTIMPL);
  EXPECT_EQ(Current(), Sentinel());
  ExpectPixels(Read(bound, "water_refused_bound"), kW, kH, [&](int, int) { return held; }, 0.0f);
}

// A flat field points up; a noisy one follows the height differences.
TEST_F(GlareTest, NormalMapFromHeightDifferences) {
  CRenderTexture* destination = Make(kW, kH);
  ASSERT_EQ(util->GenerateNormalMap(Source(Image(kW * kH, Color{0.7f, 0, 0, 1}), kW, kH), destination, 3.0f, 0.5f,
                                    0.5f, 0),
            S_OK);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_GenerateNormalMap);
  ExpectPixels(Read(destination, "normalmap_flat"), kW, kH, [](int, int) { return Color{0.5f, 0.5f, 1.0f, 0.7f}; },
               1e-6f);
  const Image noise = glare::Noise(63, 1.0f, kW * kH);
  ASSERT_EQ(util->GenerateNormalMap(Source(noise, kW, kH), destination, 3.0f, 1.0f, 0.0f, 0), S_OK);
  const Image got = Read(destination, "normalmap_noise");
  for (int y = 1; y + 1 < static_cast<int>(kH); ++y) {
    for (int x = 1; x + 1 < static_cast<int>(kW); ++x) {
      double n[3] = {3.0 * (Red(noise, x - 1, y) - Red(noise, x + 1, y)), 3.0 * (Red(noise, x, y - 1) - Red(noise, x, y + 1)),
                     1.0};
      const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(got[y * kW + x][k], n[k] / length, 1e-5) << x << ", " << y;
    }
  }
}

}  // namespace

}  // namespace water_test
