// Two small rules of the settings on an initialised kit: an engine-handle source setter whose
// source keeps no texture registers nothing (an empty handle is then fine), and the optical-blur
// answers follow a lens and vignetting set since the last frame.
#include <gtest/gtest.h>

#include <cmath>

#include "GPUDepthOfField.h"
#include "PostEffectFixture.h"

namespace {

constexpr uint32_t kEffectsGroupFlag = 0x40000;  // motion blur, optical vignetting and the rest of the group

TEST_F(PostEffectInitTest, HandleSettersRegisterNothingForASourceWithoutTexture) {
  BindTargets(64, 36);
  ASSERT_EQ(Initialize(kEffectsGroupFlag, 3, 3), S_OK) << Win32Testing::GetDebugOutput();
  D3D11_TEXTURE2D_DESC desc{16, 16, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                            D3D11_BIND_SHADER_RESOURCE, 0, 0};
  Com<ID3D11Texture2D> texture;
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
  Com<ID3D11ShaderResourceView> view;
  ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
  const uint64_t handle = reinterpret_cast<uint64_t>(view.Get());
  const float scale[2] = {1.0f, 1.0f};

  // None, and the internal velocity texture, keep no texture; normals made from depth need none.
  for (const int32_t source : {-1, 0}) {
    SCOPED_TRACE("velocity source " + std::to_string(source));
    EXPECT_EQ(effect->SetMotionBlurVelocitySource(source, uint64_t{0}, 0, 0, DXGI_FORMAT_UNKNOWN, -2, scale, 0), S_OK);
    EXPECT_EQ(effect->m_MotionBlur.VelocitySource, source);
    EXPECT_EQ(effect->m_MotionBlur.VelocityTexture, nullptr);
  }
  EXPECT_EQ(effect->SetAmbientOcclusionNormalSource(0, uint64_t{0}, 0, 0, DXGI_FORMAT_UNKNOWN, 1, 1, 0, nullptr), S_OK);
  EXPECT_EQ(effect->m_AmbientOcclusion.NormalSource, 0);
  EXPECT_EQ(effect->m_AmbientOcclusion.NormalTexture, nullptr);
  EXPECT_TRUE(effect->m_mapDeviceTexture.empty());

  // A source that reads the application's texture still registers and binds it.
  EXPECT_EQ(effect->SetMotionBlurVelocitySource(2, handle, 16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, 0, scale, 0), S_OK);
  EXPECT_EQ(effect->m_MotionBlur.VelocitySource, 2);
  EXPECT_NE(effect->m_MotionBlur.VelocityTexture, nullptr);
  EXPECT_EQ(effect->SetAmbientOcclusionNormalSource(1, handle, 16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 1, 0, nullptr),
            S_OK);
  EXPECT_EQ(effect->m_AmbientOcclusion.NormalTexture, effect->m_MotionBlur.VelocityTexture);
  EXPECT_EQ(effect->m_mapDeviceTexture.size(), 1u);
  // Going back to none does not touch the registration either.
  EXPECT_EQ(effect->SetMotionBlurVelocitySource(-1, uint64_t{0}, 0, 0, DXGI_FORMAT_UNKNOWN, -2, scale, 0), S_OK);
  EXPECT_EQ(effect->m_MotionBlur.VelocityTexture, nullptr);
  EXPECT_EQ(effect->m_mapDeviceTexture.size(), 1u);
  EXPECT_EQ(effect->SetAmbientOcclusionNormalSource(0, uint64_t{0}, 0, 0, DXGI_FORMAT_UNKNOWN, 1, 1, 0, nullptr), S_OK);
}

// Vignetting by optics (mode 2) hands the object its optical blur: scale |falloff| x c x size and
// distance (c x radius 2 + focal length x radius 1) x falloff, c = 1 without the lens-scale option.
TEST_F(PostEffectInitTest, OpticalBlurAnswersFollowTheSettingsBeforeAnyFrame) {
  BindTargets(64, 36);
  ASSERT_EQ(Initialize(kEffectsGroupFlag, 3, 3), S_OK) << Win32Testing::GetDebugOutput();
  ASSERT_EQ(effect->SetRenderSceneParameters(0.1f, 200.0f, 0.6f, 1.0f / 60.0f, 1.0f), S_OK);
  struct Case {
    float focus, size, radius1, radius2, falloff;
  };
  for (const Case c : {Case{5.0f, 0.04f, 0.2f, 0.1f, 0.5f}, Case{2.0f, 0.08f, 0.5f, 0.3f, -2.0f}}) {
    SCOPED_TRACE(c.size);
    ASSERT_EQ(effect->SetVignetteByOptics(0.5f, c.size, c.radius1, c.radius2, c.falloff, 0, 1, 1), S_OK);
    // A lens setter leaves the update pending; the answers below must not wait for a frame.
    ASSERT_EQ(effect->SetDepthOfFieldParametersEx(c.focus, 2.0f, 0.036f), S_OK);
    const float scale = effect->GetDepthOfFieldOpticalBlurScale();
    const float focal = effect->m_pDepthOfField->GetFocalLength();
    ASSERT_GT(focal, 0.0f) << "the refreshed lens";
    EXPECT_FLOAT_EQ(scale, std::fabs(c.falloff) * c.size);
    EXPECT_FLOAT_EQ(effect->GetDepthOfFieldOpticalBlurDistance(), (c.radius2 + focal * c.radius1) * c.falloff);
  }
}

}  // namespace
