// The render-texture wrappers: the destination bound, the whole source viewport drawn, and the
// source's sampler mode as each wrapper leaves it.
#include <algorithm>
#include <cmath>

#include "ColourFixture.h"
#include "TestImage.h"
#include "GPURenderTexture.h"

using namespace PPFX;

namespace {

struct WrapperTest : ColourTest {
  void TearDown() override {
    EXPECT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    for (CRenderTexture* t : made) delete t;
    ColourTest::TearDown();
  }
  CRenderTexture* Make(uint32_t w, uint32_t h, bool initialize = true) {
    auto* t = new CRenderTexture("colour");
    made.push_back(t);
    EXPECT_EQ(t->InitializeDevice(kit), S_OK);
    if (initialize) {
      EXPECT_EQ(t->Initialize(Desc(w, h, 0, DXGI_FORMAT_R32G32B32A32_FLOAT)), S_OK);
    }
    return t;
  }
  void Fill(CRenderTexture* t, const std::vector<Color>& texels, uint32_t w) {
    context->UpdateSubresource(t->GetTexture()->GetD3DResource(), 0, nullptr, texels.data(),
                               static_cast<UINT>(w * sizeof(Color)), 0);
  }
  std::vector<Color> Read(CRenderTexture* t) {
    EXPECT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    return ReadFloatPixels(t->GetTexture()->GetD3DResource());
  }
  std::vector<CRenderTexture*> made;
};

// p3 is held to one and a half pixels of the destination; a drawn pass leaves the source bilinear,
// a failed bind leaves it as the caller had it.
TEST_F(WrapperTest, BrightPassWidensTheVignetteEdgeAndLeavesTheSourceBilinear) {
  CRenderTexture* source = Make(kW, kH);
  CRenderTexture* destination = Make(kW, kH);
  Fill(source, NoiseImage(9, 2.0f), kW);
  const float rect[4] = {-1, -1, 1, 1};
  source->GetTexture()->SetSamplerStateMode(5);
  ASSERT_EQ(util->BrightPass(source, destination, 0.5f, 1.0f, 0.0f, 1, 1.0f, rect, 1.0f, 0.5f, 0.5f, 0.0f, 0, 0, false),
            S_OK);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_BrightPassT1_Sn[0][2][0]);
  // SetVignetteSimulateParameters(p1, p2, p3, p0): the slope is -0.5 / p3.
  EXPECT_FLOAT_EQ(Vectors("fParam_VignetteSimulate", 1)[0], -0.5f / (1.5f / kH));
  EXPECT_EQ(source->GetTexture()->GetSamplerStateMode_Filter(), 0);
  ASSERT_EQ(util->BrightPass(source, destination, 0.5f, 1.0f, 0.0f, 1, 1.0f, rect, 1.0f, 0.5f, 0.5f, -1.0f, 0, 0, false),
            S_OK);
  EXPECT_EQ(Vectors("fParam_VignetteSimulate", 1), (std::vector<float>{0.0f, 1.0f, 1.0f, 1.0f}));

  CRenderTexture* unbindable = Make(kW, kH, false);
  source->GetTexture()->SetSamplerStateMode(5);
  EXPECT_LT(util->BrightPass(source, unbindable, 0.5f, 1.0f, 0.0f, 1, 1.0f, nullptr, 0, 0, 0, 0, 0, 0, false), 0);
  EXPECT_EQ(source->GetTexture()->GetSamplerStateMode(), 5);
}

// The tone-map wrapper on a non-sRGB target: gamma 0 becomes 2.2 and is applied by the pass.
TEST_F(WrapperTest, TonemapAndTransferDrawTheWholeSource) {
  CRenderTexture* source = Make(kW, kH);
  CRenderTexture* destination = Make(kW, kH);
  std::vector<Color> ramp(kW * kH);
  for (uint32_t i = 0; i < ramp.size(); ++i) {
    const float v = 4.0f * (static_cast<float>(i % kW) + 1.0f) / kW;
    ramp[i] = {v, v, v, 1.0f};
  }
  Fill(source, ramp, kW);
  ASSERT_EQ(util->TonemapHDR(destination, source, false, 1.0f, 0.0f, 0.0f, 3, 8.0f, 2.0f, nullptr, 0.0f, nullptr,
                             nullptr, nullptr, 0, 0, 0, 0, 1.0f),
            S_OK);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_TonemapHDR[64][3]);
  std::vector<Color> got = Read(destination);
  for (uint32_t i = 0; i < got.size(); ++i) {
    const float y = std::pow(got[i][0], 2.2f);
    ASSERT_NEAR(HDRTMAP_InverseTonemap(3, y, 4.0f, 1.0f), ramp[i][0], 2e-3f * ramp[i][0]) << i;
    ASSERT_EQ(got[i][3], 1.0f);
  }
  // PQ of 1.0 with the reference white 1 and peak 100 is 0.508 everywhere.
  std::vector<Color> ones(kW * kH, Color{1.0f, 1.0f, 1.0f, 1.0f});
  Fill(source, ones, kW);
  ASSERT_EQ(util->OptoElectronicTransferToRenderTexture(source, destination, false, 0, nullptr, 1.0f, 100.0f, 1.0f,
                                                        0.0f, nullptr, 0),
            S_OK);
  got = Read(destination);
  for (const Color& c : got) EXPECT_NEAR(c[0], 0.508f, 1e-3f);
}

// The lens, transform and feedback wrappers pass the whole viewport and the viewport's aspect;
// with nothing to distort they copy, and the feedback source's mode comes back.
TEST_F(WrapperTest, LensTransformAndFeedbackCopyWithoutAnEffect) {
  CRenderTexture* source = Make(kW, kH);
  CRenderTexture* history = Make(kW, kH);
  CRenderTexture* destination = Make(kW, kH);
  const std::vector<Color> image = NoiseImage(10, 1.0f);
  Fill(source, image, kW);
  Fill(history, NoiseImage(11, 1.0f), kW);
  const auto expectCopy = [&](const char* what) {
    const std::vector<Color> got = Read(destination);
    for (size_t i = 0; i < got.size(); ++i) {
      for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[i][c], image[i][c], 1e-4f) << what << " " << i;
    }
  };
  ASSERT_EQ(util->LensDistortion(source, destination, 1.2f, 0.0f, 0.0f, 0, 0, 0, 0, 0.1f, 0, 0, 0, 1.0f, false, 0.0f,
                                 1.0f, false, 0.0f, false, nullptr, 0),
            S_OK);
  expectCopy("lens");
  const float zero[2] = {0, 0};
  ASSERT_EQ(util->TransformMad(source, destination, 0.0f, 0.0f, 5, zero, zero, zero, -1.0f, zero, nullptr, 0.0f, 1.0f,
                               false, nullptr, nullptr, 0),
            S_OK);
  expectCopy("transform");
  source->GetTexture()->SetSamplerStateMode(9);
  ASSERT_EQ(util->Feedback(source, history, destination, true, false, 1.0f, 0.0f, nullptr, nullptr, nullptr, 0), S_OK);
  expectCopy("feedback");
  EXPECT_EQ(source->GetTexture()->GetSamplerStateMode(), 9);
  const float falloff[2] = {0.0f, 1.0f};
  ASSERT_EQ(util->Fxaa2(destination, source, 8.0f, falloff, 0.0f, false), S_OK);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_Fxaa2_Tonemap_Falloff);
}

// The optical vignette spans (-aspect, -1) to (aspect, 1) over the destination with the source's own
// aspect: each pixel is the source times the cosine law (1 + r^2)^(-L/4) blended towards tan(fov / 2)
// beyond the centre s over the half-width t, worked out here from those inputs alone.
TEST_F(WrapperTest, OpticalVignettingDarkensByTheLensCurveAcrossTheSourceAspect) {
  CRenderTexture* source = Make(kW, kH);
  CRenderTexture* destination = Make(kW, kH);
  const std::vector<Color> image = NoiseImage(12, 1.0f);
  Fill(source, image, kW);
  source->GetTexture()->SetSamplerStateMode(9);
  const float lens = 4.0f, centre = 0.8f, halfWidth = 0.5f, fov = 0.6f;
  const float white[4] = {1, 1, 1, 1};
  ASSERT_EQ(util->OpticalVignetting(source, destination, lens, centre, halfWidth, fov, 0.0f, white, 0, 0), S_OK);
  EXPECT_EQ(source->GetTexture()->GetSamplerStateMode(), 9);
  const float aspect = static_cast<float>(kW) / kH;
  const double outer = std::tan(fov / 2.0);
  const std::vector<Color> got = Read(destination);
  std::vector<uint8_t> picture;
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const double u = aspect * (2.0 * (x + 0.5) / kW - 1.0), v = 2.0 * (y + 0.5) / kH - 1.0;
      const double r = std::sqrt(u * u + v * v);
      const double blend = std::clamp(0.5 + 0.5 * (centre - r) / halfWidth, 0.0, 1.0);
      const double factor = std::pow(1.0 + r * r, -lens / 4.0) * (outer + (1.0 - outer) * blend);
      const Color& in = image[y * kW + x];
      const Color& out = got[y * kW + x];
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(out[c], in[c] * factor, 1e-4) << x << ", " << y << " channel " << c;
      EXPECT_NEAR(out[3], in[3], 1e-5) << x << ", " << y;
      for (int c = 0; c < 4; ++c) picture.push_back(static_cast<uint8_t>(std::clamp(out[c < 3 ? c : 3], 0.0f, 1.0f) * 255.0f));
    }
  }
  testimage::WritePng("optical_vignetting", picture.data(), kW, kH, 16);
  // Missing pieces are refused before anything is bound.
  EXPECT_EQ(util->OpticalVignetting(nullptr, destination, lens, centre, halfWidth, fov, 0.0f, white, 0, 0), E_INVALIDARG);
  EXPECT_EQ(util->OpticalVignetting(source, destination, lens, centre, halfWidth, fov, 0.0f, nullptr, 0, 0), E_INVALIDARG);
}

}  // namespace
