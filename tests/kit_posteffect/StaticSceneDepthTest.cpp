// The depth that the static scene image carries in its alpha: taken from the named depth space,
// with the caller's scale and offset, to the depth factor that the scene's alpha holds for the
// passes, checked in the render buffer against a CPU reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "GPURenderTexture.h"
#include "GPURenderTextureArray.h"
#include "PostEffectFixture.h"
#include "TestImage.h"
#include "d3d11sw.h"
#include "texutil/TexUtilPrograms.h"
#include "win32_testing.h"
#include "TextureReadBack.h"

namespace {

constexpr UINT kSize = 16;
constexpr float kNear = 1.0f, kFar = 100.0f;

using Rgba = std::array<float, 4>;

float Half(uint16_t h) {
  const uint32_t exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FFu;
  float value = exponent == 0 ? std::ldexp(static_cast<float>(mantissa), -24)
                              : std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
  if (exponent == 31) value = INFINITY;
  return (h & 0x8000u) != 0 ? -value : value;
}

struct StaticSceneDepth : PostEffectInitTest {
  void SetUp() override {
    PostEffectInitTest::SetUp();
    ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    BindTargets(kSize, kSize);
    ASSERT_EQ(Initialize(0, 3, -1), S_OK) << Win32Testing::GetDebugOutput();
    ASSERT_EQ(effect->SetGlareParameters(0.0f, 0.0f, 1, 1.0f), S_OK);
    ASSERT_EQ(effect->SetRenderScenePerspective(kNear, kFar, 1.0f), S_OK);
    ASSERT_EQ(effect->SetDepthFactorSource(3, static_cast<PPFX::CRenderTexture*>(nullptr), nullptr, 2, 1.0f, 0.0f),
              S_OK);
  }
  void TearDown() override {
    if (effect->m_pRenderBuffer != nullptr) PPFX::CRenderTexture::ResolveCurrentRenderTargets(31);
    PostEffectInitTest::TearDown();
  }

  // The scene entry of the render buffer, RGBA16F, as floats.
  std::vector<Rgba> ReadScene() {
    PPFX::CRenderTexture* scene = effect->m_pRenderBuffer->GetRenderTexture(effect->m_iSceneEntryIndex);
    const std::vector<uint8_t> bytes = readback::Bytes(context.Get(), scene->GetTexture()->GetD3DResource(), 0, 8);
    std::vector<Rgba> pixels(bytes.size() / 8);
    for (size_t i = 0; i < pixels.size(); ++i) {
      uint16_t h[4];
      std::memcpy(h, bytes.data() + i * 8, 8);
      for (int c = 0; c < 4; ++c) pixels[i][c] = Half(h[c]);
    }
    return pixels;
  }


};

// The image: a colour gradient, and in alpha a stored depth that runs over the whole image.
std::vector<Rgba> MakeImage() {
  std::vector<Rgba> image(size_t{kSize} * kSize);
  for (UINT y = 0; y < kSize; ++y) {
    for (UINT x = 0; x < kSize; ++x) {
      image[size_t{y} * kSize + x] = {static_cast<float>(x) / kSize, static_cast<float>(y) / kSize, 0.25f,
                                      0.05f + 0.9f * static_cast<float>(y * kSize + x) / (kSize * kSize)};
    }
  }
  return image;
}

// Device depth d of a scene between near n and far f at view distance z: d = f (z - n) / ((f - n) z).
float ViewDistance(float d) { return kNear * kFar / (kFar - d * (kFar - kNear)); }

TEST_F(StaticSceneDepth, TheStoredDepthReachesTheSceneAlphaThroughItsScaleAndOffset) {
  const std::vector<Rgba> image = MakeImage();
  ASSERT_EQ(effect->SetStaticSceneSource(kSize, kSize, 2 /* R32G32B32A32_FLOAT */, image.data()), S_OK)
      << Win32Testing::GetDebugOutput();

  // The image's alpha holds scale x device depth + offset.
  struct Case {
    const char* name;
    float scale, offset;
  } cases[] = {{"as_device_depth", 1.0f, 0.0f}, {"doubled_and_lowered", 2.0f, -0.5f}, {"stretched_and_raised", 1.25f, -0.1f}};
  ASSERT_EQ(effect->ApplyStaticSceneEffects(7, 1.0f, 0.0f, false, 0), S_OK) << Win32Testing::GetDebugOutput();
  const std::vector<Rgba> noDepth = ReadScene();
  ASSERT_EQ(noDepth.size(), image.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(effect->ApplyStaticSceneEffects(0, c.scale, c.offset, false, 0), S_OK) << Win32Testing::GetDebugOutput();
    const std::vector<Rgba> got = ReadScene();
    ASSERT_EQ(got.size(), image.size());
    float conversion[4];
    ASSERT_EQ(effect->CopyDepthFactorConvertVector(conversion), S_OK);
    std::vector<uint8_t> picture(image.size() * 4), reference(image.size() * 4);
    float lowest = INFINITY, highest = -INFINITY;
    std::vector<float> expected(image.size());
    for (size_t i = 0; i < image.size(); ++i) {
      const float deviceDepth = (image[i][3] - c.offset) / c.scale;
      expected[i] = ViewDistance(deviceDepth) * conversion[0] + conversion[1];
      lowest = std::min(lowest, expected[i]);
      highest = std::max(highest, expected[i]);
    }
    // A conversion that flattened depth would let any transform pass.
    ASSERT_GT(highest - lowest, 0.05f) << "conversion " << conversion[0] << ", " << conversion[1];
    for (size_t i = 0; i < image.size(); ++i) {
      // The colour is the image's, whatever depth it carries.
      for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(got[i][ch], noDepth[i][ch]) << "texel " << i << " channel " << ch;
      const float tolerance = 2e-3f * std::max(1.0f, std::fabs(expected[i]));
      ASSERT_NEAR(got[i][3], expected[i], tolerance) << "texel " << i << " stored " << image[i][3];
      const auto grey = [&](float v) {
        const float t = highest > lowest ? (v - lowest) / (highest - lowest) : 0.0f;
        return static_cast<uint8_t>(std::lround(std::clamp(t, 0.0f, 1.0f) * 255.0f));
      };
      for (int ch = 0; ch < 3; ++ch) picture[i * 4 + ch] = grey(got[i][3]), reference[i * 4 + ch] = grey(expected[i]);
      picture[i * 4 + 3] = reference[i * 4 + 3] = 255;
    }
    testimage::WritePng(std::string("static_scene_depth_") + c.name, picture, kSize, kSize, 8);
    testimage::WritePng(std::string("static_scene_depth_") + c.name + "_reference", reference, kSize, kSize, 8);
  }
}

}  // namespace
