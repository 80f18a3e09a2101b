// The effect chain over the static scene image on the software device: with the effects off the
// back buffer holds the image through the tone curve; the refusals leave no scene open.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "GPURenderTexture.h"
#include "PostEffectFixture.h"
#include "TestImage.h"
#include "d3d11sw.h"
#include "texutil/TexUtilPrograms.h"
#include "win32_testing.h"
#include "TextureReadBack.h"

namespace static_scene_effects_test {

namespace {

constexpr UINT kSize = 32;

struct StaticSceneEffects : PostEffectInitTest {
  void SetUp() override {
    PostEffectInitTest::SetUp();
    ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    BindTargets(kSize, kSize);
    // No depth of field, no glare and no dither: what is left is the exposure and the tone curve.
    ASSERT_EQ(Initialize(0, 3, -1), S_OK) << Win32Testing::GetDebugOutput();
    ASSERT_EQ(effect->SetGlareParameters(0.0f, 0.0f, 1, 1.0f), S_OK);
    ASSERT_EQ(effect->SetExposureBias(1.0f, 0.0f), S_OK);
    ASSERT_EQ(effect->SetDepthFactorSource(3, static_cast<PPFX::CRenderTexture*>(nullptr), nullptr, 2, 1.0f, 0.0f),
              S_OK);
  }
  void TearDown() override {
    if (effect->m_pRenderBuffer != nullptr) PPFX::CRenderTexture::ResolveCurrentRenderTargets(31);
    PostEffectInitTest::TearDown();
  }

  // The back buffer's texels, RGBA8 each.
  std::vector<uint32_t> ReadBackBuffer() {
    Com<ID3D11Resource> resource;
    backBufferView->GetResource(&resource);
    return readback::Texels32(context.Get(), resource.Get());
  }


  void ClearBackBuffer(float value) {
    const float colour[4] = {value, value, value, value};
    context->ClearRenderTargetView(backBufferView.Get(), colour);
  }
};

// A picture with a gradient in each channel and a dark square, so that a shifted, flipped or
// resampled draw shows.
std::vector<uint32_t> MakeImage() {
  std::vector<uint32_t> image(size_t{kSize} * kSize);
  for (UINT y = 0; y < kSize; ++y) {
    for (UINT x = 0; x < kSize; ++x) {
      const bool square = x >= 20 && x < 28 && y >= 4 && y < 12;
      const uint32_t r = square ? 10 : x * 8;
      const uint32_t g = square ? 10 : y * 8;
      const uint32_t b = (x + y) * 4;
      image[size_t{y} * kSize + x] = r | (g << 8) | (b << 16) | (0xFFu << 24);
    }
  }
  return image;
}

std::vector<uint8_t> Bytes(const std::vector<uint32_t>& texels) {
  std::vector<uint8_t> bytes(texels.size() * 4);
  std::memcpy(bytes.data(), texels.data(), bytes.size());
  return bytes;
}

TEST_F(StaticSceneEffects, WithTheEffectsOffTheImageComesOutThroughTheToneCurve) {
  const std::vector<uint32_t> image = MakeImage();
  ASSERT_EQ(effect->SetStaticSceneSource(kSize, kSize, 0, image.data()), S_OK);
  constexpr float kExposure = 1.5f;
  ASSERT_EQ(effect->SetExposure(kExposure), S_OK);
  const int32_t samplerMode = effect->GetStaticSceneSource()->GetSamplerStateMode();
  ClearBackBuffer(0.0f);

  ASSERT_EQ(effect->ApplyStaticSceneEffects(7, 1.0f, 0.0f, false, 0), S_OK) << Win32Testing::GetDebugOutput();
  EXPECT_EQ(effect->m_bInScene, 0);
  EXPECT_EQ(effect->GetStaticSceneSource()->GetSamplerStateMode(), samplerMode) << "filter mode put back";

  const std::vector<uint32_t> result = ReadBackBuffer();
  testimage::WritePng("static_scene_input", Bytes(image), kSize, kSize, 8);
  testimage::WritePng("static_scene_result", Bytes(result), kSize, kSize, 8);
  // The sensitometric curve of a scene that is not encoded: 1 - e^(-x e k), k = 2.0891273 L^(1/3) + 1.
  const float k = 2.0891273f * std::cbrt(effect->m_fOutputLevel) + 1.0f;
  int worst = 0;
  for (size_t i = 0; i < image.size(); ++i) {
    for (int c = 0; c < 3; ++c) {
      const float x = static_cast<float>((image[i] >> (8 * c)) & 0xFF) / 255.0f;
      const float expected = 255.0f * (1.0f - std::exp(-x * kExposure * k));
      const int got = static_cast<int>((result[i] >> (8 * c)) & 0xFF);
      const int difference = std::abs(got - static_cast<int>(std::lround(expected)));
      worst = std::max(worst, difference);
      ASSERT_LE(difference, 1) << "texel (" << i % kSize << ", " << i / kSize << ") channel " << c;
    }
  }
  RecordProperty("worst byte difference", worst);

  // Depth in the image's alpha goes into the depth factor, never into the colour.
  ClearBackBuffer(0.0f);
  ASSERT_EQ(effect->ApplyStaticSceneEffects(0, 1.0f, 0.0f, false, 0), S_OK) << Win32Testing::GetDebugOutput();
  EXPECT_EQ(ReadBackBuffer(), result);
}

TEST_F(StaticSceneEffects, RefusalsLeaveNoSceneOpenAndDrawNothing) {
  const std::vector<uint32_t> image = MakeImage();
  ASSERT_EQ(effect->SetStaticSceneSource(kSize, kSize, 0, image.data()), S_OK);
  ClearBackBuffer(0.5f);
  const std::vector<uint32_t> before = ReadBackBuffer();

  // Inside a scene.
  ASSERT_EQ(effect->BeginPostEffectScene(0, nullptr, -1.0f, 0, -1), S_OK);
  EXPECT_EQ(effect->ApplyStaticSceneEffects(7, 1.0f, 0.0f, false, 0), E_FAIL);
  EXPECT_TRUE(Logged(
      "CPostEffect::ApplyStaticSceneEffects(): Cannot be called between BeginPostEffectScene() and "
      "EndPostEffectScene().\n"));
  EXPECT_EQ(effect->m_bInScene, 1) << "the caller's scene stays open";
  ASSERT_EQ(effect->EndPostEffectScene(0x2, -1), S_OK);

  // A depth factor that does not come from the scene's alpha.
  ClearBackBuffer(0.5f);
  ASSERT_EQ(effect->SetDepthFactorSource(8, static_cast<PPFX::CRenderTexture*>(nullptr), nullptr, 0, 1.0f, 0.0f),
            S_OK);
  EXPECT_EQ(effect->ApplyStaticSceneEffects(7, 1.0f, 0.0f, false, 0), E_FAIL);
  EXPECT_TRUE(Logged(
      "CPostEffect::ApplyStaticSceneEffects(): If ApplyStaticSceneEffects() is called, SetDepthFactorSource() "
      "must be PFXDFSRC_A.\n"));
  EXPECT_EQ(effect->m_bInScene, 0) << "no scene left open behind the refusal";
  EXPECT_EQ(ReadBackBuffer(), before);
  // And the next call, with the source put right, runs.
  ASSERT_EQ(effect->SetDepthFactorSource(3, static_cast<PPFX::CRenderTexture*>(nullptr), nullptr, 2, 1.0f, 0.0f),
            S_OK);
  EXPECT_EQ(effect->ApplyStaticSceneEffects(7, 1.0f, 0.0f, false, 0), S_OK) << Win32Testing::GetDebugOutput();
  EXPECT_NE(ReadBackBuffer(), before);
}

}  // namespace

}  // namespace static_scene_effects_test
