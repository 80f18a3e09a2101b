// Which sampling the colour passes read their sources with, and what they leave on the textures
// afterwards: a source that arrives point-sampled must still be read bilinearly where the pass
// needs it, and the caller's mode must come back where the pass borrows the texture.
#include <cmath>

#include "ColourFixture.h"

namespace sampler_mode_test {

using namespace PPFX;

namespace {

constexpr int32_t kBilinearClamp = 4;  // filter 0, address clamp
constexpr int32_t kPointWrap = 13;     // filter 1, address wrap
constexpr int32_t kBilinearWrap = 12;  // filter 0, address wrap

// Red is 3u at each texel centre, so a bilinear read between two centres gives 3u there too,
// where a point read gives one of the two texels.
std::vector<Color> RampInU() {
  std::vector<Color> image(ColourTest::kW * ColourTest::kH);
  for (uint32_t i = 0; i < image.size(); ++i) {
    const float u = (static_cast<float>(i % ColourTest::kW) + 0.5f) / ColourTest::kW;
    image[i] = {3.0f * u, 0.5f, 0.25f, 1.0f};
  }
  return image;
}

}  // namespace

// Three taps with a shift of 0.25 in a frame of aspect 2: tap 0 (pure red) reads 0.25 / 2 / 2 / 2
// = 1/32 of the width to the right, half a texel of this 16-texel source, exactly between two
// centres. Red is then 3 (u + 1/32) only if the tap was read bilinearly.
TEST_F(ColourTest, ChromaticTapsReadBilinearlyAndGiveTheSourceItsModeBack) {
  const std::vector<Color> image = RampInU();
  IGPUTexture* source = Upload(image);
  IGPUTexture* noise = Upload(NoiseImage(9, 1.0f));
  const float zero[2] = {0, 0}, shift[2] = {0.25f, 0.0f}, size[2] = {4.0f, 4.0f};
  struct Case {
    float noiseAmount;
    bool linear;
    int32_t noiseMode;
  } cases[] = {{0.0f, false, kPointWrap}, {0.02f, true, kBilinearWrap}, {0.02f, false, kBilinearWrap}};
  for (const Case& c : cases) {
    source->SetSamplerStateMode(kPointWrap);
    noise->SetSamplerStateMode(c.noiseMode);
    // A mask far larger than the frame: every pixel is inside it, clear of its edge.
    ASSERT_GE(util->DrawRectGPU_TransformMad(0, 0, kW, kH, 0, 0, 1, 1, 0.0f, 2.0f, 3, zero, shift, zero, 0.01f, zero,
                                             size, c.noiseAmount, 1.0f, c.linear, source, noise, nullptr, 0),
              0);
    const std::vector<Color> got = Result("ca_sampling");
    if (c.noiseAmount == 0.0f) {
      for (uint32_t i = 0; i < got.size(); ++i) {
        const uint32_t x = i % kW;
        if (x == 0 || x >= kW - 1) continue;  // the shifted taps leave the source there
        const float u = (static_cast<float>(x) + 0.5f) / kW;
        ASSERT_NEAR(got[i][0], 3.0f * (u + 1.0f / 32.0f), 1e-4f) << "pixel " << i;
        // Tap 1 (pure green) is not shifted.
        ASSERT_NEAR(got[i][1], 0.5f, 1e-5f) << "pixel " << i;
      }
    }
    EXPECT_EQ(source->GetSamplerStateMode(), kPointWrap) << c.noiseAmount;
    EXPECT_EQ(noise->GetSamplerStateMode(), c.noiseMode) << c.noiseAmount << " " << c.linear;
  }
}

// The post anti-alias reads its corner taps between texels; a point-sampled source must give the
// same picture as a bilinear one, and keep its mode.
TEST_F(ColourTest, PostAntiAliasReadsBilinearlyWhateverTheSourceMode) {
  std::vector<Color> edge(kW * kH);
  for (uint32_t i = 0; i < edge.size(); ++i) {
    const float v = (i % kW) + 2 * (i / kW) < 14 ? 0.1f : 0.9f;
    edge[i] = {v, v, v, 1.0f};
  }
  IGPUTexture* source = Upload(edge);
  const float texel[2] = {1.0f / kW, 1.0f / kH};
  std::vector<Color> pictures[2];
  const int32_t modes[2] = {kBilinearClamp, kPointWrap};
  for (int k = 0; k < 2; ++k) {
    source->SetSamplerStateMode(modes[k]);
    ASSERT_GE(util->DrawRectGPU_Fxaa2(0, 0, kW, kH, 0, 0, 1, 1, source, texel, 8.0f, nullptr, 0.25f, 0), 0);
    pictures[k] = Result("fxaa_sampling");
    EXPECT_EQ(source->GetSamplerStateMode(), modes[k]);
  }
  bool changed = false;
  for (size_t i = 0; i < edge.size(); ++i) {
    for (int c = 0; c < 4; ++c) ASSERT_NEAR(pictures[1][i][c], pictures[0][i][c], 1e-6f) << "pixel " << i;
    changed = changed || std::fabs(pictures[0][i][0] - edge[i][0]) > 1e-3f;
  }
  EXPECT_TRUE(changed) << "the edge was not touched at all";
}

// The lens pass reads its source bilinearly and leaves it so (its address mode untouched).
TEST_F(ColourTest, LensDistortionLeavesItsSourceBilinear) {
  const std::vector<Color> image = RampInU();
  IGPUTexture* source = Upload(image);
  for (float intensity : {0.0f, 0.5f}) {
    source->SetSamplerStateMode(kPointWrap);
    ASSERT_GE(util->DrawRectGPU_LensDistortion(0, 0, kW, kH, 0, 0, 1, 1, 1.2f, 2.0f, 0.0f, 0, 0, 0, 0, 0.1f, 0, 0, 0,
                                               1.0f, false, intensity, 1.0f, true, 0.0f, false, source, nullptr, 0),
              0);
    EXPECT_EQ(source->GetSamplerStateMode(), kBilinearWrap) << intensity;
  }
}

// A source rectangle short of the whole texture (a render texture whose viewport is part of it):
// the lens maps within that rectangle, so the destination pixel at (u, v) reads the source at the
// CPU mapping of (u, v) scaled by the rectangle's right and bottom edges.
TEST_F(ColourTest, LensDistortionMapsWithinTheSourceRectangle) {
  std::vector<Color> image(kW * kH);
  const auto f = [](double u, double v) { return Color{static_cast<float>(3 * u), static_cast<float>(2 * v), 0.5f, 1}; };
  for (uint32_t i = 0; i < image.size(); ++i) image[i] = f((i % kW + 0.5) / kW, (i / kW + 0.5) / kH);
  IGPUTexture* source = Upload(image);
  const float R = 0.75f, B = 0.5f, fov = 1.4f, aspect = 1.5f, amount = 0.9f;
  ASSERT_GE(util->DrawRectGPU_LensDistortion(0, 0, kW, kH, 0, 0, R, B, fov, aspect, amount, 0, 0, 0, 0, 0.1f, 0, 0, 2,
                                             1.25f, false, 0.0f, 1.0f, false, 0.0f, false, source, nullptr, 0),
            0);
  const std::vector<Color> got = Result("lens_subrect");
  int compared = 0;
  for (uint32_t i = 0; i < got.size(); ++i) {
    const float uv[2] = {(static_cast<float>(i % kW) + 0.5f) / kW, (static_cast<float>(i / kW) + 0.5f) / kH};
    float at[2];
    TransformTexCoordByLensDistortion(at, 1, uv, fov, aspect, amount, 0, 0, 0, 0, 2, 1.25f);
    const double su = at[0] * R, sv = at[1] * B;
    if (su < 0.5 / kW || su > 1 - 0.5 / kW || sv < 0.5 / kH || sv > 1 - 0.5 / kH) continue;
    const Color want = f(su, sv);
    for (int c = 0; c < 2; ++c) ASSERT_NEAR(got[i][c], want[c], 2e-3f) << "pixel " << i << " ch " << c;
    ++compared;
  }
  EXPECT_GT(compared, static_cast<int>(kW * kH) / 2);
}

}  // namespace sampler_mode_test
