// The render-scene camera, frame values, viewports, multisample mode and depth conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "GPUMath.h"
#include "GPURenderTextureArray.h"
#include "PostEffectFixture.h"

#define PPFX_SOURCE_FILE "CameraTest.cpp"

namespace {

using PPFX::CPostEffect;
// Single precision, since the library's field of view is compared as a float: the fallback angle
// is pi / 4, about 0.785.
constexpr float kPi = std::numbers::pi_v<float>;

// Each row gives what is passed and what must be read back: near, far and field of view fall back
// one by one, to 1, 1000 and pi / 4. The third row passes bad distances with a good angle of 1,
// and the angle must survive. The same rows then go through the previous camera's setter, so both
// cameras must share the fallbacks.
TEST(PostEffectCamera, PerspectiveFallbacks) {
  struct Case {
    float nearZ, farZ, fov;
    float wantNear, wantFar, wantFov;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 0.0f, 1.0f, 1000.0f, kPi / 4},
      {0.1f, 500.0f, -1.0f, 0.1f, 500.0f, kPi / 4},  // tan(-0.5) < 0
      {-3.0f, -1.0f, 1.0f, 1.0f, 1000.0f, 1.0f},
      {2.0f, 100.0f, 1.2f, 2.0f, 100.0f, 1.2f},
  };
  for (const Case& c : cases) {
    CPostEffect effect;
    ASSERT_EQ(effect.SetRenderScenePerspective(c.nearZ, c.farZ, c.fov), S_OK);
    EXPECT_EQ(effect.GetRenderSceneNear(), c.wantNear);
    EXPECT_EQ(effect.GetRenderSceneFar(), c.wantFar);
    // The distances are compared exactly, but the angle has a tolerance because the camera holds
    // the tangent of its half, so the getter's angle has been through a tangent and back.
    EXPECT_NEAR(effect.GetRenderSceneFieldOfView(), c.wantFov, 1e-6f) << c.fov;
    // This setter takes the tangent of the half angle, not the angle: for 1.2 it gets tan(0.6),
    // about 0.684, and the getter must still answer 1.2. The zero and negative tangents of the
    // first two rows must lead to pi / 4 here as well.
    ASSERT_EQ(effect.SetRenderScenePrevPerspectiveOffCenter(c.nearZ, c.farZ, std::tan(c.fov / 2), 0.25f, -0.5f), S_OK);
    EXPECT_EQ(effect.GetRenderScenePrevNear(), c.wantNear);
    EXPECT_NEAR(effect.GetRenderScenePrevFieldOfView(), c.wantFov, 1e-6f);
    EXPECT_EQ(effect.m_PrevCamera.OffsetX, 0.25f);
  }
}

TEST(PostEffectCamera, SceneParametersAndLuminanceScales) {
  Win32Testing::SetDebugOutputEcho(false);
  Win32Testing::ClearDebugOutput();
  CPostEffect effect;
  // The last argument, the luminance scale, is refused, yet the call is not all or nothing: near,
  // far and frame time are kept, and only the scale stays at its initial 1. A caller that sees
  // E_INVALIDARG can't assume the old camera is still in place.
  EXPECT_EQ(effect.SetRenderSceneParameters(0.5f, 200.0f, 1.0f, 0.02f, 0.0f), E_INVALIDARG);
  EXPECT_NE(Win32Testing::GetDebugOutput().find(
                "CPostEffect::SetRenderSceneLuminanceScale(): SceneLuminanceScale mest be greater than zero.\n"),
            std::string::npos);
  EXPECT_EQ(effect.GetRenderSceneNear(), 0.5f);  // stored all the same
  EXPECT_EQ(effect.GetRenderSceneFar(), 200.0f);
  EXPECT_EQ(effect.m_fFrameTime, 0.02f);
  EXPECT_EQ(effect.m_fRenderSceneLuminanceScale, 1.0f);
  EXPECT_EQ(effect.SetRenderSceneParameters(0.5f, 200.0f, 1.0f, 0.02f, 4.0f), S_OK);
  EXPECT_EQ(effect.m_fRenderSceneLuminanceScale, 4.0f);
  EXPECT_EQ(effect.SetRenderSceneLuminanceScale(-1.0f), E_INVALIDARG);
  // A NaN compares false with everything, so a check written as "scale <= 0" would let it through;
  // the check has to ask whether the scale is greater than zero and refuse otherwise.
  EXPECT_EQ(effect.SetRenderSceneLuminanceScale(std::nanf("")), E_INVALIDARG);
  EXPECT_EQ(effect.m_fRenderSceneLuminanceScale, 4.0f);

  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(effect.SetRenderSceneLuminanceScaleFactor(0.0f), E_INVALIDARG);
  // Works only because the output was cleared just before the call; otherwise the earlier
  // luminance-scale message would still be there.
  EXPECT_EQ(Win32Testing::GetDebugOutput(), "");  // no message for the factor
  EXPECT_EQ(effect.SetRenderSceneLuminanceScaleFactor(2.0f), S_OK);

  // Effective scale: the scene scale, or exposure x factor with the scaled encoding.
  effect.m_fExposure = 3.0f;
  // Exposure is 3 and the scene scale 4, giving 0.75. The factor of 2 set above must not show yet,
  // as the effective scale is still the scene scale.
  EXPECT_FLOAT_EQ(effect.GetExposureToLuminanceScaleRatio(), 3.0f / 4.0f);
  EXPECT_FLOAT_EQ(effect.GetLuminanceScaleToSceneRatio(), 1.0f);
  ASSERT_EQ(effect.ApplyInitFlags(0x102, 0, -1, 1), S_OK);
  // After these init flags the effective scale is 3 x 2 = 6, so the two ratios become 3 / 6 = 0.5
  // and 6 / 4 = 1.5.
  EXPECT_FLOAT_EQ(effect.GetExposureToLuminanceScaleRatio(), 3.0f / 6.0f);
  EXPECT_FLOAT_EQ(effect.GetLuminanceScaleToSceneRatio(), 6.0f / 4.0f);

  EXPECT_EQ(effect.SetTonemapViewportScale(0.0f, 0.5f, 0.25f, 0.0f), S_OK);
  // A zero scale is replaced by 1, while 0.5 and 0.25 are stored as given.
  EXPECT_EQ(effect.m_afTonemapViewportScale[0], 1.0f);
  EXPECT_EQ(effect.m_afTonemapViewportScale[1], 0.5f);
  EXPECT_EQ(effect.m_afTonemapViewportScale[2], 0.25f);
  // The echo setting belongs to the test helper and not to the effect, so it outlasts this test
  // and has to be put back.
  Win32Testing::SetDebugOutputEcho(true);
}

// Passing false converts handedness by negating the z row and the z column; passing true stores
// the matrix as it is. Both the view and its inverse have to follow whichever form was set.
TEST(PostEffectCamera, ViewMatricesFlipZ) {
  float m[16];
  for (int i = 0; i < 16; ++i) m[i] = 0.0f;
  // A rotation about y with a translation: invertible, every z-related element non-zero.
  const float c = std::cos(0.3f);
  const float s = std::sin(0.3f);
  const float given[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 2, 3, 4, 1};
  CPostEffect effect;
  ASSERT_EQ(effect.SetRenderSceneViewMatrix(given, false), S_OK);
  for (int r = 0; r < 4; ++r) {
    for (int col = 0; col < 4; ++col) {
      // Element (2, 2) lies in both the negated row and the negated column, so its sign changes
      // twice and stays. With this matrix element 2 goes from -s to s and element 14 from 4 to -4,
      // while element 10 remains c.
      const bool flips = (r == 2) != (col == 2);  // third row or column, not both
      EXPECT_EQ(effect.m_mtxView[r * 4 + col], flips ? -given[r * 4 + col] : given[r * 4 + col]) << r << "," << col;
    }
  }
  // The stored inverse must belong to the flipped view, not to the matrix passed in; only then is
  // the product the identity.
  PPFX::GPUMath_MatrixMultiply(m, effect.m_mtxView, effect.m_mtxInverseView);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-5f) << i;

  // Kit handedness keeps the matrix; the inverse form stores the inverse of what it is given.
  ASSERT_EQ(effect.SetRenderScenePrevViewMatrix(given, true), S_OK);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(effect.m_mtxPrevView[i], given[i]);
  float inverse[16];
  PPFX::GPUMath_MatrixInverse(inverse, given);
  ASSERT_EQ(effect.SetRenderSceneInverseViewMatrix(inverse, true), S_OK);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(effect.m_mtxView[i], given[i], 1e-5f) << i;
  // A null matrix is accepted and stands for the identity, which the stored inverse must show too
  // instead of keeping the last camera.
  ASSERT_EQ(effect.SetRenderSceneViewMatrix(nullptr, false), S_OK);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(effect.m_mtxInverseView[i], (i % 5 == 0) ? 1.0f : 0.0f);
}

// Device depth and 1 - k / z are both linear in 1 / z, so one scale and one offset convert between
// them. With near 1, far 1000 and k = 2 the pair is 1.998 and -1: at z = 10 device depth is
// 0.9009, and 1.998 x 0.9009 - 1 = 0.8 = 1 - 2 / 10.
TEST(PostEffectCamera, DepthConversion) {
  CPostEffect effect;
  ASSERT_EQ(effect.SetRenderScenePerspective(1.0f, 1000.0f, 1.0f), S_OK);
  // The derived values are given here rather than derived: no update pending to replace them.
  effect.m_bParametersChanged = 0;
  effect.m_fDepthFactorReferenceDistance = 2.0f;
  // The last two values undo the first two: y = 2x + 0.5 gives x = 0.5y - 0.25. They must be
  // changed together, as the conversions out of this space read the second pair.
  const float vector[4] = {2.0f, 0.5f, 0.5f, -0.25f};
  for (int i = 0; i < 4; ++i) effect.m_vDepthFactorConvertVector[i] = vector[i];

  // Device depth of a distance, then 1 - k / z: the factors carry one into the other.
  float to1[4];
  float to0[4];
  ASSERT_EQ(effect.GetDepthConvertFactors(to1, 0, 1, 1.0f, 0.0f), S_OK);
  ASSERT_EQ(effect.GetDepthConvertFactors(to0, 1, 0, 1.0f, 0.0f), S_OK);
  // The distance 1.5 lies between the near plane and the reference distance 2, where 1 - 2 / z is
  // negative.
  for (double z : {1.5, 10.0, 400.0}) {
    const double device = 1000.0 * (z - 1.0) / (999.0 * z);
    EXPECT_NEAR(to1[0] * device + to1[1], 1.0 - 2.0 / z, 1e-4) << z;
    EXPECT_NEAR(to0[0] * (1.0 - 2.0 / z) + to0[1], device, 1e-4) << z;
  }
  EXPECT_NEAR(to1[0] * to0[0], 1.0f, 1e-6f);  // reciprocal factors
  // Elements 2 and 3 hold the way back, so one call yields both directions and must agree with the
  // call made with the spaces swapped.
  EXPECT_NEAR(to1[2], to0[0], 1e-6f);
  EXPECT_NEAR(to1[3], to0[1], 1e-5f);

  // Space 2 is A x1 + B on top.
  float to2[4];
  ASSERT_EQ(effect.GetDepthConvertFactors(to2, 0, 2, 1.0f, 0.0f), S_OK);
  EXPECT_NEAR(to2[0], to1[0] * 2.0f, 1e-6f);
  EXPECT_NEAR(to2[1], to1[1] * 2.0f + 0.5f, 1e-5f);

  // The same space: only the input mapping (x - 1) / 2.
  float same[4];
  ASSERT_EQ(effect.GetDepthConvertFactors(same, 1, 1, 2.0f, 1.0f), S_OK);
  EXPECT_EQ(same[0], 0.5f);
  EXPECT_EQ(same[1], -0.5f);
  EXPECT_EQ(same[2], 2.0f);
  EXPECT_EQ(same[3], 1.0f);

  // Space 3 without a lens collapses depth; k = 0 does too: the identity, never inf or NaN.
  float out[4];
  ASSERT_EQ(effect.GetDepthConvertFactors(out, 0, 3, 1.0f, 0.0f), S_OK);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(out[2], 1.0f);
  EXPECT_EQ(out[3], 0.0f);
  ASSERT_EQ(effect.GetDepthConvertFactors(out, 3, 0, 1.0f, 0.0f), S_OK);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[2], 1.0f);
  effect.m_bDepthOfFieldLens = 1;
  effect.m_fDepthOfFieldDepthScale = 4.0f;
  ASSERT_EQ(effect.GetDepthConvertFactors(out, 0, 3, 1.0f, 0.0f), S_OK);
  // The 0.5 takes the A = 2 of space 2 out again, leaving the space 1 scale times the depth scale:
  // 1.998 x 4 = 7.992.
  EXPECT_NEAR(out[0], to2[0] * 0.5f * 4.0f, 1e-6f);
  // With k = 0 the factor 1 - k / z is 1 at any distance, so going back to device depth would
  // divide by zero.
  effect.m_fDepthFactorReferenceDistance = 0.0f;
  ASSERT_EQ(effect.GetDepthConvertFactors(out, 1, 0, 1.0f, 0.0f), S_OK);
  for (float v : out) EXPECT_TRUE(std::isfinite(v));
  EXPECT_EQ(out[0], 1.0f);

  // Reversed device depth reads 1 - d.
  effect.m_fDepthFactorReferenceDistance = 2.0f;
  ASSERT_EQ(effect.SetDepthReversed(true, false), S_OK);
  ASSERT_EQ(effect.GetDepthFactorSourceConvertFactors(out, true, false, 1), S_OK);
  EXPECT_NEAR(out[0] * (1.0 - 0.5) + out[1], to1[0] * 0.5 + to1[1], 1e-5);
}

// The render buffer is an array of two 1280 x 720 entries, so a viewport or depth-range change has
// to reach both and not just the current one.
TEST_F(PostEffectHandleTest, ViewportScaleDepthRangeAndMultisampleMode) {
  CPostEffect effect;
  effect.SetGPUDevice(kit);
  ASSERT_EQ(effect.ApplyInitFlags(0, 0, -1, 1), S_OK);
  effect.m_pRenderBuffer = PFX_NEW("test render buffer") PPFX::CRenderTextureArray("RenderBuffer");
  ASSERT_NE(effect.m_pRenderBuffer, nullptr);
  ASSERT_EQ(effect.m_pRenderBuffer->InitializeWith(2, 0, 1280, 720, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 0, 0,
                                                   DXGI_FORMAT_UNKNOWN, 0, 0),
            S_OK);
  ASSERT_EQ(effect.m_pRenderBuffer->InitializeDevice(kit), S_OK);

  EXPECT_EQ(effect.SetRenderSceneViewportScale(0.5f, 0.5f, 0.0f, 0.0f, false), S_OK);
  for (int32_t i = 0; i < 2; ++i) {
    const PPFX::CRenderTexture* entry = effect.m_pRenderBuffer->GetRenderTexture(i);
    EXPECT_EQ(entry->GetViewportWidth(), 640);
    EXPECT_EQ(entry->GetViewportHeight(), 360);
    EXPECT_EQ(entry->GetViewportX(), 0);
  }
  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(effect.SetRenderSceneViewportScale(1.0f, 1.0f, 0.1f, 0.0f, false), E_NOTIMPL);
  EXPECT_TRUE(Logged(
      "CPostEffect::SetRenderSceneViewportScale(): Not supported. Both of fOffsetX and fOffsetY must be zero.\n"));
  // The refused offset came with a scale of 1, so a width of 1280 here would mean the scale was
  // applied before the offset was checked.
  EXPECT_EQ(effect.m_pRenderBuffer->GetRenderTexture(0)->GetViewportWidth(), 640);

  // The second argument decides whether the viewports' depth range is swapped to 1..0. With false
  // the range goes back to 0..1 while depth still counts as reversed.
  ASSERT_EQ(effect.SetDepthReversed(true, true), S_OK);
  EXPECT_EQ(effect.m_pRenderBuffer->GetRenderTexture(1)->GetViewportMinZ(), 1.0f);
  EXPECT_EQ(effect.m_pRenderBuffer->GetRenderTexture(1)->GetViewportMaxZ(), 0.0f);
  ASSERT_EQ(effect.SetDepthReversed(true, false), S_OK);
  EXPECT_EQ(effect.m_pRenderBuffer->GetRenderTexture(1)->GetViewportMinZ(), 0.0f);
  EXPECT_EQ(effect.m_bDepthReversed, 1);

  // No depth texture in this render buffer, no multisampling.
  EXPECT_EQ(effect.SetMultisampleMode(3), S_OK);
  EXPECT_EQ(effect.m_iMultisampleProcessingIndex, 0);
  // Passing false returns the mode that was requested, passing true the mode in effect, which is 1
  // here for want of multisampling.
  EXPECT_EQ(effect.GetMultisampleMode(false), 3);
  EXPECT_EQ(effect.GetMultisampleMode(true), 1);
  Win32Testing::ClearDebugOutput();
  // Modes 1 and 2 can't be requested, although 1 can be reported as the mode in effect, so a value
  // read with true can't simply be handed back to the setter.
  EXPECT_EQ(effect.SetMultisampleMode(1), E_INVALIDARG);
  EXPECT_TRUE(Logged("CPostEffect::SetMultisampleMode(): Cannot set multisample mode to PFXMSM_SINGLESAMPLE.\n"));
  EXPECT_EQ(effect.SetMultisampleMode(2), E_INVALIDARG);
  EXPECT_TRUE(Logged("CPostEffect::SetMultisampleMode(): Cannot set multisample mode to PFXMSM_MULTISAMPLE.\n"));
  // Sets the in-scene flag by hand instead of opening a scene. While it is set both setters must
  // refuse, and mode 0 is accepted again once it is cleared.
  effect.m_bInScene = 1;
  EXPECT_EQ(effect.SetMultisampleMode(0), E_FAIL);
  EXPECT_EQ(effect.SetRenderSceneViewportScale(1.0f, 1.0f, 0.0f, 0.0f, false), E_FAIL);
  effect.m_bInScene = 0;
  EXPECT_EQ(effect.SetMultisampleMode(0), S_OK);
}

}  // namespace
