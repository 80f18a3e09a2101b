// The light-shaft mask and the corona: the uploaded vectors, the radial fade about the screen
// position in pixels (its third coordinate set), the corona's ring about the light, and the
// source's sampler mode written back also when the bind fails.
#include "GlareFixture.h"

namespace light_shaft_test {

using namespace PPFX;
using glare::GlareTest;
using glare::Image;

namespace {

constexpr uint32_t kW = 16, kH = 8;

TEST_F(GlareTest, LightShaftMaskFadesAboutTheScreenPosition) {
  const Color texel{0.8f, 0.6f, 0.4f, 1.0f};
  CRenderTexture* source = Source(Image(kW * kH, texel), kW, kH);
  CRenderTexture* destination = Make(kW, kH);
  const float position[2] = {0.5f, 0.5f}, colour[3] = {1.0f, 0.5f, 0.25f};
  // The caller hands the mask threshold as p2 and the mask's first shape parameter as p3; the two
  // are told apart here by a threshold well below every channel and a fade of power 2.
  const float fov = 1.0f, f = 16.0f, w0 = 0.5f, p1 = 2.0f, p2 = 0.1f, p3 = 2.0f;
  source->GetTexture()->SetSamplerStateMode(9);
  ASSERT_EQ(util->LightShaftMask(destination, source, w0, p1, p2, p3, 0.0f, position, colour, fov, f, false), S_OK);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_LightShaftMask_SM3);
  EXPECT_EQ(source->GetTexture()->GetSamplerStateMode(), 9);
  EXPECT_EQ(Vectors("fParam_PerspectiveFactor", 1), (std::vector<float>{p3, p2, p1, w0}));
  EXPECT_EQ(Vectors("fParam_BrightPassRemapFactor", 1), (std::vector<float>{2.0f, 1.0f, 0.5f, 0.0f}));
  EXPECT_EQ(Vectors("vParam_LensDistortion", 1), (std::vector<float>{256.0f, 0.0f, 1.0f, 0.0f}));
  // At (0.5, 0.5) the third set runs from (-HA, -H) to (HA, H) over the destination.
  const float A = static_cast<float>(kW) / kH, H = f * 0.125f * std::tan(fov * 0.5f);
  ExpectPixels(Read(destination, "lightshaft"), kW, kH, [&](int x, int y) {
    const float dx = -H * A + 2.0f * H * A * (static_cast<float>(x) + 0.5f) / kW;
    const float dy = -H + 2.0f * H * (static_cast<float>(y) + 0.5f) / kH;
    const float fade = std::pow(std::clamp(1.0f - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f), p3);
    Color r{};
    for (int c = 0; c < 3; ++c) r[c] = (texel[c] - p2) * colour[c] * p1 * fade;
    r[3] = w0 * fade;
    return r;
  }, 1e-4f);

  CRenderTexture* unbindable = Make(kW, kH, DXGI_FORMAT_R32G32B32A32_FLOAT, false);
  EXPECT_LT(util->LightShaftMask(unbindable, source, w0, p1, p2, p3, 0.0f, position, colour, fov, f, false), 0);
  EXPECT_EQ(source->GetTexture()->GetSamplerStateMode(), 9);
  const uint32_t saved = util->m_shaderSet.tech_LightShaftMask_SM3;
  util->m_shaderSet.tech_LightShaftMask_SM3 = 0;
  SelectSentinel();
  EXPECT_EQ(util->LightShaftMask(destination, source, w0, p1, p2, p3, 0.0f, position, colour, fov, f, false),
            E_NOTIMPL);
  util->m_shaderSet.tech_LightShaftMask_SM3 = saved;
  EXPECT_EQ(Current(), Sentinel());
}

// A source smaller than the destination is read bilinear for the draw, whatever filter the caller
// left on it (here point), and gets its own mode back: every pixel blends the two nearest texels
// of a checkerboard in each direction.
TEST_F(GlareTest, LightShaftMaskReadsASmallerSourceBilinear) {
  constexpr uint32_t kSw = kW / 2, kSh = kH / 2;
  Image checker(kSw * kSh);
  for (uint32_t y = 0; y < kSh; ++y) {
    for (uint32_t x = 0; x < kSw; ++x) {
      const float v = static_cast<float>((x + y) % 2);
      checker[y * kSw + x] = Color{v, v, v, 1.0f};
    }
  }
  CRenderTexture* source = Source(checker, kSw, kSh);
  CRenderTexture* destination = Make(kW, kH);
  const float position[2] = {0.5f, 0.5f}, colour[3] = {1.0f, 1.0f, 1.0f};
  const float fov = 1.0f, f = 1.0f, w0 = 1.0f, p1 = 1.0f, p2 = 0.0f, p3 = 1.0f;
  source->GetTexture()->SetSamplerStateMode(5);
  ASSERT_EQ(util->LightShaftMask(destination, source, w0, p1, p2, p3, 0.0f, position, colour, fov, f, false), S_OK);
  EXPECT_EQ(source->GetTexture()->GetSamplerStateMode(), 5);
  const float A = static_cast<float>(kW) / kH, H = f * 0.125f * std::tan(fov * 0.5f);
  const Image got = Read(destination, "lightshaft_bilinear");
  // The edge pixels depend on the caller's addressing; the inner ones do not.
  for (int y = 1; y + 1 < static_cast<int>(kH); ++y) {
    for (int x = 1; x + 1 < static_cast<int>(kW); ++x) {
      const float dx = -H * A + 2.0f * H * A * (static_cast<float>(x) + 0.5f) / kW;
      const float dy = -H + 2.0f * H * (static_cast<float>(y) + 0.5f) / kH;
      const float fade = std::clamp(1.0f - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
      const float sx = (static_cast<float>(x) + 0.5f) / 2.0f - 0.5f, sy = (static_cast<float>(y) + 0.5f) / 2.0f - 0.5f;
      const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
      const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0);
      const auto at = [&](int tx, int ty) { return checker[static_cast<size_t>(ty) * kSw + tx][0]; };
      const float v = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                      (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
      ASSERT_NEAR(got[y * kW + x][0], v * fade, 0.02f) << x << ", " << y;
    }
  }
}

// The wrappers with a device test answer E_FAIL on a utility without a device, before they look at
// their arguments.
TEST_F(GlareTest, WrappersWithoutADeviceFailBeforeAnythingElse) {
  CTextureUtil bare("bare");
  EXPECT_EQ(bare.LightShaftMask(nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, 0, 0, false), E_FAIL);
  EXPECT_EQ(bare.Corona(nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr, 0, false), E_FAIL);
  EXPECT_EQ(bare.ColorModulateByChannel(nullptr, nullptr, nullptr, 0, false), E_FAIL);
  EXPECT_EQ(bare.BrightPass(nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, false), E_FAIL);
  EXPECT_EQ(bare.CompositeWeightedTextures(nullptr, 0u, static_cast<CRenderTexture* const*>(nullptr), nullptr, 1.0f, 1.0f,
                                           0, false),
            E_FAIL);
  EXPECT_EQ(bare.MaxColorLumGamma(nullptr, 0, nullptr, nullptr, nullptr, 1.0f, 0, false), E_FAIL);
}

// Without intensity the corona passes the source (gain 1, alpha gain 0); with it a ring about the
// light (half-width 0.5 of its radius) brightens the pixels near radius 1 and leaves the centre as
// it was.
TEST_F(GlareTest, CoronaAddsARingAboutTheLight) {
  const Color texel{0.2f, 0.3f, 0.4f, 1.0f};
  CRenderTexture* source = Source(Image(kW * kH, texel), kW, kH);
  CRenderTexture* destination = Make(kW, kH);
  const float position[2] = {0.5f, 0.5f}, colour[4] = {1, 1, 1, 1};
  // C = pi / K tan(fov / 2) = 1 puts the screen's half height at radius 1.
  const float K = 3.1415927f * std::tan(0.5f);
  ASSERT_EQ(util->Corona(destination, source, 0.0f, 4.0f, 1.0f, K, colour, position, 1.0f, false), S_OK);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_Corona);
  EXPECT_EQ(util->m_pGPUTextureSpectrum->GetSamplerStateMode(), 15);
  EXPECT_EQ(Vectors("afRGBA_Modulate", 3), (std::vector<float>{1, 1, 1, 1, 1.5f, 1.5f, 1.5f, 0, 1, 1, 1, 0}));
  EXPECT_EQ(Vectors("vParam_LensDistortion", 1), (std::vector<float>{2.0f, 4.0f, 0.0f, 1.0f}));
  ExpectPixels(Read(destination, "corona_off"), kW, kH, [&](int, int) { return Color{0.2f, 0.3f, 0.4f, 0.0f}; },
               1e-6f);
  ASSERT_EQ(util->Corona(destination, source, 1.0f, 0.5f, 1.0f, K, colour, position, 1.0f, false), S_OK);
  const Image got = Read(destination, "corona_ring");
  // The centre pixels lie at radius 1/16 of the height, far inside the ring; the top row's middle
  // lies near radius 1 (7.5 / 8).
  EXPECT_NEAR(got[3 * kW + 7][0], texel[0], 1e-6f);
  EXPECT_NEAR(got[3 * kW + 7][3], 0.0f, 1e-6f);
  EXPECT_GT(got[0 * kW + 7][3], 0.5f);
  EXPECT_EQ(util->Corona(destination, source, 1.0f, 4.0f, 1.0f, 0.0f, colour, position, 1.0f, false), E_INVALIDARG);
  const uint32_t saved = util->m_shaderSet.tech_Corona;
  util->m_shaderSet.tech_Corona = 0;
  SelectSentinel();
  EXPECT_EQ(util->Corona(destination, source, 1.0f, 2.0f, 1.0f, K, colour, position, 1.0f, false), E_NOTIMPL);
  util->m_shaderSet.tech_Corona = saved;
  EXPECT_EQ(Current(), Sentinel());
}

}  // namespace

}  // namespace light_shaft_test
