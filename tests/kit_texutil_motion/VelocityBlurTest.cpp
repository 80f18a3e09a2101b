// The velocity blur in pixels. Velocities of whole texels keep every tap on a texel centre, so the
// CPU reference is a weighted mean of the texels along the pixel's motion.
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "TestImage.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPUInterfaceTexture.h"
#include "GPURenderTexture.h"
#include "../kit_texutil/TexUtilFixture.h"

namespace velocity_blur_test {

using namespace PPFX;

namespace {

constexpr uint32_t kW = 16, kH = 8;

struct VelocityBlurTest : TexUtilTest {
  void SetUp() override {
    TexUtilTest::SetUp();
    util = CSingleTextureUtil::Acquire();
    ASSERT_NE(util, nullptr);
    ASSERT_EQ(util->InitializeDevice(kit), S_OK);
    util->m_nMotionBlurSampleLimit = 4;
    source = Make();
    destination = Make();
    velocity = Make();
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        const float i = static_cast<float>(y * kW + x);
        image.push_back({0.01f * i, 1.0f - 0.005f * i, 0.06f * static_cast<float>(x), 0.5f + 0.02f * static_cast<float>(y)});
      }
    }
    Upload(source, image);
  }
  void TearDown() override {
    EXPECT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    kit->SetIndexBuffer(nullptr, 0);
    for (CRenderTexture* t : made) delete t;
    if (util != nullptr) {
      EXPECT_EQ(CSingleTextureUtil::Release(), 0);
    }
    TexUtilTest::TearDown();
  }
  CRenderTexture* Make() {
    auto* t = new CRenderTexture("velocity blur");
    made.push_back(t);
    EXPECT_EQ(t->InitializeDevice(kit), S_OK);
    EXPECT_EQ(t->Initialize(Desc(kW, kH, 0, DXGI_FORMAT_R32G32B32A32_FLOAT)), S_OK);
    return t;
  }
  void Upload(CRenderTexture* t, const std::vector<Color>& texels) {
    context->UpdateSubresource(t->GetTexture()->GetD3DResource(), 0, nullptr, texels.data(), kW * sizeof(Color), 0);
  }
  std::vector<Color> Read(CRenderTexture* t, const std::string& picture) {
    EXPECT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    std::vector<Color> pixels = ReadFloatPixels(t->GetTexture()->GetD3DResource());
    std::vector<uint8_t> bytes(pixels.size() * 4);
    for (size_t i = 0; i < pixels.size(); ++i) {
      for (int c = 0; c < 4; ++c) bytes[4 * i + c] = static_cast<uint8_t>(std::clamp(pixels[i][c], 0.0f, 1.0f) * 255.0f);
    }
    testimage::WritePng(picture.c_str(), bytes, kW, kH, 16);
    return pixels;
  }

  CTextureUtil* util = nullptr;
  CRenderTexture* source = nullptr;
  CRenderTexture* destination = nullptr;
  CRenderTexture* velocity = nullptr;
  std::vector<CRenderTexture*> made;
  std::vector<Color> image;
};

// Every pixel moves `texels` to the right; pixels from column `edge` on lie `behind` further back.
TEST_F(VelocityBlurTest, TapsFollowTheVelocityWithClampDepthAndScreenTests) {
  struct Case {
    const char* name;
    float texels;      // stored velocity, in texels
    float clamp;       // e1, in texels (0: none)
    float depthRange;  // e2
    float behind;      // depth step at the edge column
    bool inner;
    int32_t step;      // the texel step the taps should take
  };
  const Case cases[] = {
      {"still", 0.0f, 0.0f, 0.0f, 0.0f, false, 0},
      {"one_texel", 1.0f, 0.0f, 0.0f, 0.0f, false, 1},
      {"clamped", 2.0f, 1.0f, 0.0f, 0.0f, false, 1},
      {"unclamped", 2.0f, 3.0f, 0.0f, 0.0f, false, 2},
      {"depth_cut", 1.0f, 0.0f, 0.5f, 1.0f, false, 1},
      {"depth_half", 1.0f, 0.0f, 2.0f, 1.0f, false, 1},
      {"depth_in_front", 1.0f, 0.0f, 0.5f, -1.0f, false, 1},
      {"inner_screen", 1.0f, 0.0f, 0.0f, 0.0f, true, 1},
  };
  constexpr uint32_t n = 4;
  constexpr uint32_t edge = 8;
  for (const Case& k : cases) {
    std::vector<Color> field(kW * kH);
    for (uint32_t i = 0; i < kW * kH; ++i) field[i] = {k.texels / kW, 0.0f, (i % kW) >= edge ? k.behind : 0.0f, 0.0f};
    Upload(velocity, field);
    ASSERT_EQ(destination->SetRenderTarget(0, 0, true, 0), S_OK);
    const float v[4] = {1, 1, 0, 0}, s[2] = {1, 1};
    ASSERT_EQ(util->DrawRectGPU_MotionBlurVelocity(0, 0, kW, kH, 0, 0, 1, 1, n, v, s, 2.0f / kH, k.clamp / kW,
                                                   k.depthRange, 0.0f, k.inner, nullptr, velocity->GetTexture(),
                                                   source->GetTexture(), 0, 0),
              S_OK)
        << k.name;
    const std::vector<Color> got = Read(destination, std::string("velocity_blur_") + k.name);
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        float weights = 0.0f;
        Color expected{0, 0, 0, 0};
        bool inside = true;
        for (uint32_t j = 0; j < n; ++j) {
          const uint32_t tx = x + j * static_cast<uint32_t>(k.step);
          if (tx >= kW) {
            inside = false;
            continue;
          }
          float w = 1.0f;
          if (k.depthRange > 0.0f) {
            const float behind = (tx >= edge ? k.behind : 0.0f) - (x >= edge ? k.behind : 0.0f);
            w = 1.0f - std::clamp(behind / k.depthRange, 0.0f, 1.0f);
          }
          weights += w;
          for (int c = 0; c < 4; ++c) expected[c] += w * image[y * kW + tx][c];
        }
        // Off-screen taps read the edge unless the inner-screen test drops them.
        if (!inside && !k.inner) continue;
        for (int c = 0; c < 4; ++c) {
          ASSERT_NEAR(got[y * kW + x][c], expected[c] / weights, 2e-5f)
              << k.name << " x " << x << " y " << y << " channel " << c;
        }
      }
    }
  }
}

// Identical cameras with the velocity made in the call: no motion, the picture comes through, and
// the textures are left at sampler mode 0 with the velocity buffer's alternate restored.
TEST_F(VelocityBlurTest, IdenticalCamerasMakeNoMotion) {
  float camera[16] = {}, projection[16] = {};
  camera[0] = camera[5] = camera[10] = camera[15] = 1.0f;
  projection[0] = 1.5f;
  projection[5] = 2.0f;
  projection[10] = 100.0f / 99.0f;
  projection[11] = 1.0f;
  projection[14] = -100.0f / 99.0f;
  CRenderTexture* temporary = Make();
  std::vector<Color> depths(kW * kH, Color{0.95f, 0, 0, 1});
  CRenderTexture* depth = Make();
  Upload(depth, depths);
  const float probe[2] = {1.0f, 10.0f}, encoding[2] = {1.0f, 0.0f};
  source->GetTexture()->SetSamplerStateMode(3);
  ASSERT_EQ(util->MotionBlurVelocity(source, destination, temporary, velocity, nullptr, true, camera, camera, projection,
                                     projection, depth, 0, nullptr, nullptr, encoding, -2, nullptr, 1.0f, 0.25f, 0.0f,
                                     false, false, probe, 4, 1.0f, 0, nullptr, true),
            S_OK);
  const std::vector<Color> got = Read(destination, "velocity_blur_still_cameras");
  for (size_t i = 0; i < got.size(); ++i) {
    for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[i][c], image[i][c], 2e-5f) << i << " channel " << c;
  }
  for (CRenderTexture* t : {source, destination, temporary, velocity}) {
    EXPECT_EQ(t->GetTexture()->GetSamplerStateMode(), 0);
  }
  EXPECT_EQ(velocity->GetCurrentAlternate(), 0);
  // Bad inputs draw nothing.
  EXPECT_EQ(util->MotionBlurVelocity(source, destination, temporary, nullptr, nullptr, true, camera, camera,
                                     projection, projection, depth, 0, nullptr, nullptr, encoding, -2, nullptr, 1.0f,
                                     0.25f, 0.0f, false, false, probe, 4, 1.0f, 0, nullptr, false),
            E_INVALIDARG);
  EXPECT_EQ(util->MotionBlurVelocity(source, destination, temporary, velocity, nullptr, true, camera, camera,
                                     projection, projection, depth, 7, nullptr, nullptr, encoding, -2, nullptr, 1.0f,
                                     0.25f, 0.0f, false, false, probe, 4, 1.0f, 0, nullptr, false),
            E_INVALIDARG)
      << "a bad channel fails the velocity it would make";
}

}  // namespace

}  // namespace velocity_blur_test
