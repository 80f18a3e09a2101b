// The separable median and pixel validation in pixels, against references computed here, and the
// programs of every screen-pass technique in the built-in pack.
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "ScreenFixture.h"

using namespace PPFX;

namespace {

// Runs small images through the separable median and pixel validation passes and compares the
// texels read back with values worked out on the CPU. Each pixel test builds an image, hands it to
// a pass on util, and reads the target back before checking it channel by channel. The last test
// instead clears the technique entries in the shader set, expects both passes to refuse, and puts
// the entries back.
constexpr float kTexel[2] = {1.0f / ScreenTest::kW, 1.0f / ScreenTest::kH};

// The larger of min(a, b) and c capped at max(a, b). For 1, 5, 3 that is max(1, min(5, 3)) = 3.
float Median3(float a, float b, float c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Median of the three row medians, clamp addressing at the edges.
std::vector<Color> MedianReference(const std::vector<Color>& in, uint32_t w, uint32_t h) {
  std::vector<Color> out(in.size());
  // Coordinates are signed because the window reaches one texel past the edge: x - 1 at column 0
  // is -1 and has to clamp to 0, not wrap to a huge index.
  auto at = [&](int x, int y, int c) {
    x = std::clamp(x, 0, static_cast<int>(w) - 1);
    y = std::clamp(y, 0, static_cast<int>(h) - 1);
    return in[y * w + x][c];
  };
  for (int y = 0; y < static_cast<int>(h); ++y) {
    for (int x = 0; x < static_cast<int>(w); ++x) {
      for (int c = 0; c < 4; ++c) {
        float rows[3];
        // This is not the true median of nine. Rows (0, 0, 9), (0, 4, 9), (5, 6, 9) have medians
        // 0, 4, 6 and give 4, while the nine values sorted have 5 in the middle. A full 3 x 3 sort
        // here would disagree with a separable pass.
        for (int r = 0; r < 3; ++r) rows[r] = Median3(at(x - 1, y + r - 1, c), at(x, y + r - 1, c), at(x + 1, y + r - 1, c));
        out[y * w + x][c] = Median3(rows[0], rows[1], rows[2]);
      }
    }
  }
  return out;
}

TEST_F(ScreenTest, TheMedianRemovesAnOutlierKeepsARampAndItsSamplerMode) {
  std::vector<Color> ramp(kW * kH);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      // A ramp along rows: every row median is the texel's own column value.
      const float v = 0.05f * static_cast<float>(x);
      ramp[y * kW + x] = {v, 1.0f - v, 0.5f * v, 1.0f};
    }
  }
  std::vector<Color> spiked = ramp;
  // The spike can shift the median of its own row only: red there becomes 0.3 instead of 0.25 at
  // column 5. The rows above and below still give 0.25, so the second median drops it.
  spiked[3 * kW + 5] = {50.0f, -50.0f, 50.0f, 1.0f};
  for (const auto* image : {&ramp, &spiked}) {
    IGPUTexture* source = UploadColour(*image);
    source->SetSamplerStateMode(0);
    ASSERT_GE(util->DrawRectGPU_MedianFilter_Separable3x3(0, 0, kW, kH, 0, 0, 1, 1, source, kTexel, 0), 0);
    EXPECT_EQ(source->GetSamplerStateMode(), 0);
    EXPECT_EQ(Current(), Technique("tech_MedianFilter_Separablex3x3"));
    const std::vector<Color> got = Result(image == &ramp ? "median_ramp" : "median_outlier");
    const std::vector<Color> expected = MedianReference(*image, kW, kH);
    for (size_t i = 0; i < got.size(); ++i) {
      for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[i][c], expected[i][c], 1e-5f) << "texel " << i;
    }
    // The ramp is its own median, and the spike leaves no trace, its own texel included.
    for (size_t i = 0; i < got.size(); ++i) {
      for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[i][c], ramp[i][c], 1e-5f) << "texel " << i;
    }
  }
}

TEST_F(ScreenTest, TheMedianWrapperDrawsTheSourceViewportIntoTheDestination) {
  std::vector<Color> image(kW * kH, Color{0.25f, 0.5f, 0.75f, 1.0f});
  // One spike on a flat ground, so a plain copy would leave 9 in the red channel checked below.
  image[2 * kW + 2] = {9.0f, 9.0f, 9.0f, 9.0f};
  CRenderTexture* source = MakeRenderTexture(kW, kH);
  CRenderTexture* destination = MakeRenderTexture(kW, kH);
  Fill(source, image, kW);
  ASSERT_EQ(util->MedianFilter_Separable3x3(source, destination, 1), S_OK);
  const std::vector<Color> got = Read(destination, "median_wrapper", kW, kH);
  for (const Color& texel : got) EXPECT_FLOAT_EQ(texel[0], 0.25f);
  EXPECT_EQ(util->MedianFilter_Separable3x3(nullptr, destination, 0), E_INVALIDARG);
}

TEST_F(ScreenTest, ValidationReplacesNanAndInfinityAndHoldsTheLimits) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  std::vector<Color> image(kW * kH, Color{0.5f, 0.25f, 0.125f, 1.0f});
  // Between them the three texels hold NaN, both infinities and finite values beyond both limits;
  // the rest of the image is ordinary and should only be scaled and shifted.
  image[0] = {nan, 0.5f, -inf, inf};
  image[1] = {100.0f, -100.0f, 0.0f, nan};
  image[kW + 3] = {-inf, inf, nan, 0.75f};
  IGPUTexture* source = UploadColour(image);
  const float v0[4] = {0.1f, 0.2f, 0.3f, 0.4f};     // stands in for NaN
  const float v1[4] = {-1.0f, -1.0f, -1.0f, 0.0f};  // low limits
  const float v2[4] = {8.0f, 8.0f, 8.0f, 1.0f};     // high limits
  const float v3[4] = {4.0f, 5.0f, 6.0f, 7.0f};     // stands in for infinity, signed
  for (float s : {1.0f, 0.5f}) {
    // The second round shows that scale and shift come after the limits: 100 is held to 8 and then
    // gives 8 * 0.5 + 0.25 = 4.25.
    const float t = s == 1.0f ? 0.0f : 0.25f;
    ASSERT_GE(util->DrawRectGPU_ValidatePixel(0, 0, kW, kH, 0, 0, 1, 1, source, s, t, v0, v1, v2, v3, 0), 0);
    EXPECT_EQ(Current(), Technique("tech_ValidatePixelEx"));
    const std::vector<Color> got = Result(s == 1.0f ? "validate" : "validate_remapped", 0.125f);
    for (size_t i = 0; i < got.size(); ++i) {
      for (int c = 0; c < 4; ++c) {
        float v = image[i][c];
        if (std::isnan(v)) v = v0[c];
        if (std::isinf(v)) v = v > 0 ? v3[c] : -v3[c];
        v = std::clamp(v, v1[c], v2[c]) * s + t;
        ASSERT_TRUE(std::isfinite(got[i][c])) << "texel " << i;
        ASSERT_FLOAT_EQ(got[i][c], v) << "texel " << i << " channel " << c;
      }
    }
  }
  EXPECT_EQ(util->DrawRectGPU_ValidatePixel(0, 0, kW, kH, 0, 0, 1, 1, source, 1, 0, v0, nullptr, v2, v3, 0),
            E_INVALIDARG);
}

TEST_F(ScreenTest, PassesWithoutTheirTechniqueAreRefused) {
  IGPUTexture* source = UploadColour(std::vector<Color>(kW * kH, Color{0.5f, 0.5f, 0.5f, 1.0f}));
  const float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const uint32_t median = util->m_shaderSet.tech_MedianFilter_Separablex3x3;
  const uint32_t validate = util->m_shaderSet.tech_ValidatePixelEx;
  // A zero entry stands for a missing technique. The checks that follow are EXPECT, not ASSERT, so
  // a failure still reaches the lines that restore the entries.
  util->m_shaderSet.tech_MedianFilter_Separablex3x3 = 0;
  util->m_shaderSet.tech_ValidatePixelEx = 0;
  EXPECT_EQ(util->DrawRectGPU_MedianFilter_Separable3x3(0, 0, kW, kH, 0, 0, 1, 1, source, kTexel, 0), E_NOTIMPL);
  EXPECT_EQ(util->DrawRectGPU_ValidatePixel(0, 0, kW, kH, 0, 0, 1, 1, source, 1, 0, v, v, v, v, 0), E_NOTIMPL);
  util->m_shaderSet.tech_MedianFilter_Separablex3x3 = median;
  util->m_shaderSet.tech_ValidatePixelEx = validate;
}

}  // namespace
