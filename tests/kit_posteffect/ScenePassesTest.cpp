// The passes that open a frame, in pixels on the software device against CPU references: the
// depth a pass reads, the camera velocity, the reduction chain, the depth factor in alpha, normals
// and linear depth, ambient occlusion and temporal anti-aliasing.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "ScenePassesFixture.h"

#define PPFX_SOURCE_FILE "ScenePassesTest.cpp"

namespace scenepasses {
namespace {

// ---- Depth source ----

TEST_F(ScenePassesTest, DepthSourceFollowsTheSourceTypeAndConvertsToDeviceDepth) {
  MakeRenderBuffer(kW, kH, DXGI_FORMAT_D32_FLOAT, PPFX::RENDERTEXTUREARRAY_FLAG_READABLE_DEPTH);
  CRenderTexture* bufferDepth = effect->m_pRenderBuffer->m_apTextureDepthTexture[0];
  ASSERT_NE(bufferDepth, nullptr);
  CRenderTexture* factorSource = Make(kW, kH, DXGI_FORMAT_R32_FLOAT);
  effect->SetRenderScenePerspective(0.5f, 200.0f, 1.0f);

  float fromSpace2[4];
  ASSERT_EQ(effect->GetDepthConvertFactors(fromSpace2, 2, 0, 1.0f, 0.0f), S_OK);
  struct Case {
    const char* name;
    int32_t type;
    CRenderTexture* source;
    bool reversed;
    CRenderTexture* expected;
    bool depthTexture;
    bool alphaCase;
    int32_t castType;
    float scale;  // of the conversion to device depth
    float offset;
  };
  const Case cases[] = {
      {"depth buffer", 8, nullptr, false, bufferDepth, true, false, 0, 1.0f, 0.0f},
      {"depth buffer, reversed", 8, nullptr, true, bufferDepth, true, false, 0, -1.0f, 1.0f},
      // The source texture's scale and offset belong to its channel, never to the depth buffer.
      {"depth buffer before a source texture", 8, factorSource, false, bufferDepth, true, false, 0, 1.0f, 0.0f},
      // Channel kind 0 (device depth) stored as 2 d + 0.5: read back as (x - 0.5) / 2.
      {"source texture, green", 1, factorSource, false, factorSource, false, false, 1, 0.5f, -0.25f},
      {"source texture, reversed has no say", 1, factorSource, true, factorSource, false, false, 1, 0.5f, -0.25f},
      {"work entry alpha", 1, nullptr, false, Entry(1), false, true, 3, fromSpace2[0], fromSpace2[1]},
  };
  for (const Case& k : cases) {
    effect->m_eDepthFactorSourceType = k.type;
    effect->m_pDepthFactorSource = k.source;
    effect->m_eDepthFactorChannel = 0;
    effect->m_vDepthFactorConversion[0] = 2.0f;
    effect->m_vDepthFactorConversion[1] = 0.5f;
    effect->m_bDepthReversed = k.reversed ? 1 : 0;
    CPostEffect::PassDepthSource got;
    EXPECT_EQ(effect->GetPassDepthSource(&got), S_OK) << k.name;
    EXPECT_EQ(got.Texture, k.expected) << k.name;
    EXPECT_EQ(got.DepthTexture, k.depthTexture) << k.name;
    EXPECT_EQ(got.AlphaCase, k.alphaCase) << k.name;
    EXPECT_EQ(got.CastType, k.castType) << k.name;
    EXPECT_NEAR(got.Conversion[0], k.scale, 1e-6f) << k.name;
    EXPECT_NEAR(got.Conversion[1], k.offset, 1e-6f) << k.name;
    EXPECT_NEAR(got.Conversion[2] * got.Conversion[0], 1.0f, 1e-6f) << k.name;
  }
  effect->m_pDepthFactorSource = nullptr;
}

TEST_F(ScenePassesTest, DepthSourceThatDoesNotExistIsAFailure) {
  CPostEffect::PassDepthSource got;
  effect->m_eDepthFactorSourceType = 8;  // no render buffer, so no depth texture
  EXPECT_EQ(effect->GetPassDepthSource(&got), E_FAIL);
  EXPECT_EQ(got.Texture, nullptr);
  EXPECT_TRUE(got.DepthTexture);
  effect->m_eDepthFactorSourceType = 3;  // no work entry either
  EXPECT_EQ(effect->GetPassDepthSource(&got), E_FAIL);
  EXPECT_TRUE(got.AlphaCase);
  EXPECT_EQ(effect->GetPassDepthSource(nullptr), E_INVALIDARG);
}

// ---- Camera velocity ----

struct VelocityTest : ScenePassesTest {
  static constexpr float kNear = 1.0f, kFar = 100.0f, kTan = 0.5f, kAspect = 1.25f;

  void SetUp() override {
    ScenePassesTest::SetUp();
    MakeRenderBuffer();
    depth = Make(kW, kH, DXGI_FORMAT_R32_FLOAT);
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) depths.push_back({0.90f + 0.0003f * static_cast<float>(y * kW + x), 0, 0, 1});
    }
    Fill(depth, depths);
    target = Make(kW, kH);
    effect->m_initParam.m_fAspectRatio = kAspect;
    effect->SetRenderScenePerspectiveOffCenter(kNear, kFar, kTan, 0.0f, 0.0f);
    effect->SetRenderScenePrevPerspectiveOffCenter(kNear, kFar, kTan, 0.0f, 0.0f);
    effect->m_eDepthFactorSourceType = 0;  // device depth in red
    effect->m_pDepthFactorSource = depth;
    effect->m_Velocity.Target = target;
    effect->m_CameraMotionBlur.VelocityBlurLength = 0.5f;
    effect->m_bCameraVelocityNeeded = 1;
    effect->m_bCameraVelocityMade = 0;
  }
  void TearDown() override {
    effect->m_pDepthFactorSource = nullptr;
    ScenePassesTest::TearDown();
  }
  void Cameras(const std::array<float, 3>& current, const std::array<float, 3>& previous) {
    const auto view = TranslationView(current[0], current[1], current[2]);
    const auto prev = TranslationView(previous[0], previous[1], previous[2]);
    effect->SetRenderSceneViewMatrix(view.data(), true);
    effect->SetRenderScenePrevViewMatrix(prev.data(), true);
  }
  // The stored velocity of pixel (x, y): its point placed by the previous camera at its depth,
  // seen by the current camera, the clip-space difference in texture units (y down) per unit of
  // the blur length, x also by the aspect ratio.
  std::array<float, 2> Expected(uint32_t x, uint32_t y, const std::array<float, 3>& current,
                                const std::array<float, 3>& previous, float length) const {
    const double p00 = 1.0 / (kTan * kAspect), p11 = 1.0 / kTan;
    const double px = (x + 0.5) / kW * 2.0 - 1.0, py = 1.0 - (y + 0.5) / kH * 2.0;
    const double z = ViewDistance(depths[y * kW + x][0], kNear, kFar);
    const double wx = px * z / p00 + previous[0], wy = py * z / p11 + previous[1], wz = z + previous[2];
    const double cx = wx - current[0], cy = wy - current[1], cz = wz - current[2];
    const double vx = cx * p00 / cz - px, vy = cy * p11 / cz - py;
    return {static_cast<float>(vx * 0.5 / length * (p11 / p00)), static_cast<float>(-vy * 0.5 / length)};
  }

  CRenderTexture* depth = nullptr;
  CRenderTexture* target = nullptr;
  std::vector<Color> depths;
};

TEST_F(VelocityTest, StaticCameraGivesZeroAndATranslationTheProjectionDifference) {
  struct Case {
    const char* name;
    std::array<float, 3> current;
    std::array<float, 3> previous;
    float length;
  };
  const Case cases[] = {
      {"static", {1.0f, 2.0f, 3.0f}, {1.0f, 2.0f, 3.0f}, 0.5f},
      {"sideways", {0.3f, -0.2f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0.5f},
      {"forward and up", {0.0f, 0.4f, 0.8f}, {0.1f, 0.0f, 0.0f}, 0.25f},
  };
  for (const Case& k : cases) {
    Fill(target, {9, 9, 9, 9});
    Cameras(k.current, k.previous);
    effect->m_CameraMotionBlur.VelocityBlurLength = k.length;
    effect->m_bCameraVelocityMade = 0;
    effect->m_Velocity.TextureIndex = -1;
    ASSERT_EQ(effect->ApplyEffects_MakeCameraVelocity(), S_OK) << k.name;
    EXPECT_EQ(effect->m_bCameraVelocityMade, 1) << k.name;
    EXPECT_EQ(effect->m_Velocity.TextureIndex, 0) << "a signed float target stores signed values";
    const std::vector<Color> got = Read(target);
    ASSERT_EQ(got.size(), size_t{kW} * kH);
    float largest = 0.0f;
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        const auto want = Expected(x, y, k.current, k.previous, k.length);
        largest = std::max(largest, std::hypot(want[0], want[1]));
        const Color& g = got[y * kW + x];
        // One step of half-float rounding and one of float work on the way; 1e-5 near zero.
        ASSERT_TRUE(WithinHalfSteps(g[0], want[0], 2.0f, 1e-5f)) << k.name << " x " << x << " y " << y << ": "
                                                                   << g[0] << " vs " << want[0];
        ASSERT_TRUE(WithinHalfSteps(g[1], want[1], 2.0f, 1e-5f)) << k.name << " x " << x << " y " << y << ": "
                                                                   << g[1] << " vs " << want[1];
      }
    }
    if (std::string(k.name) != "static") {
      EXPECT_GT(largest, 1e-2f) << k.name << " moves the picture";
    }
    Picture(std::string("velocity_") + k.name, got, kW, kH, -0.1f, 0.1f);
  }
}

TEST_F(VelocityTest, RunsOncePerFrameAndOnlyWhenNeeded) {
  Cameras({0.3f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f});
  const Color marker{7, 7, 7, 7};
  auto untouched = [&] {
    for (const Color& c : Read(target)) {
      if (c != marker) return false;
    }
    return true;
  };

  effect->m_bCameraVelocityNeeded = 0;
  Fill(target, marker);
  EXPECT_EQ(effect->ApplyEffects_MakeCameraVelocity(), S_OK);
  EXPECT_TRUE(untouched()) << "not needed this frame";
  EXPECT_EQ(effect->m_bCameraVelocityMade, 0);

  // Temporal anti-aliasing makes it first; the velocity blur asks again in the same frame.
  effect->m_bCameraVelocityNeeded = 1;
  EXPECT_EQ(effect->ApplyEffects_MakeCameraVelocity(), S_OK);
  EXPECT_FALSE(untouched());
  Fill(target, marker);
  EXPECT_EQ(effect->ApplyEffects_MakeCameraVelocity(), S_OK);
  EXPECT_TRUE(untouched()) << "made once per frame";
}

TEST_F(VelocityTest, FailuresAreReturnedAndLeaveTheVelocityUnmade) {
  Cameras({0.3f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f});
  // A zero blur length has no stored form: the utility refuses it.
  effect->m_CameraMotionBlur.VelocityBlurLength = 0.0f;
  EXPECT_EQ(effect->ApplyEffects_MakeCameraVelocity(), E_INVALIDARG);
  EXPECT_EQ(effect->m_bCameraVelocityMade, 0);
  // No target.
  effect->m_CameraMotionBlur.VelocityBlurLength = 0.5f;
  effect->m_Velocity.Target = nullptr;
  EXPECT_EQ(effect->ApplyEffects_MakeCameraVelocity(), E_INVALIDARG);
  EXPECT_EQ(effect->m_bCameraVelocityMade, 0);
  // No depth: the depth buffer is asked for but the render buffer has no depth texture.
  effect->m_Velocity.Target = target;
  effect->m_eDepthFactorSourceType = 8;
  EXPECT_EQ(effect->ApplyEffects_MakeCameraVelocity(), E_FAIL);
  EXPECT_EQ(effect->m_bCameraVelocityMade, 0);
}

}  // namespace
}  // namespace scenepasses
