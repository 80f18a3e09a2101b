// What the object hands to its effect objects: the lens and the vignetting blur to the
// depth-of-field object through the parameter update, the depth direction, the active view and
// the afterimage history of the glare renderer; and the device and initialisation answers.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>

#include "GPUDepthOfField.h"
#include "GPUInterfaceDevice.h"
#include "GPUPostEffectObject.h"
#include "GPURenderGlare.h"
#include "GPURenderTexture.h"
#include "GPURenderTextureArray.h"
#include "PostEffectFixture.h"
#include "PostEffectSettingsFixture.h"

#define PPFX_SOURCE_FILE "HandOverTest.cpp"

namespace {

using PPFX::CPostEffect;
using posteffect::PostEffectSettings;

TEST_F(PostEffectSettings, LensReachesTheDepthOfFieldObjectAndDecidesTheConversion) {
  auto* dof = AttachDepthOfField(false, 0);
  effect.SetDepthOfFieldEnable(true);
  effect.SetRenderScenePerspectiveOffCenter(0.1f, 100.0f, 0.3f, 0.25f, -0.5f);
  effect.SetDepthOfFieldParameters(3.0f, 2.8f, 0, 1.0f, 0.7853982f, 0.036f);

  EXPECT_FLOAT_EQ(effect.GetDepthFactorReferenceDistance(), 3.0f);
  EXPECT_EQ(effect.m_bApplyDepthOfField, 1);
  EXPECT_EQ(effect.m_bDepthOfFieldLens, 1);
  EXPECT_FLOAT_EQ(dof->m_fFocusDistance, 3.0f);
  EXPECT_FLOAT_EQ(dof->m_fSensorSize, 0.036f);
  EXPECT_FLOAT_EQ(dof->m_fNearClip, 0.1f);
  EXPECT_FLOAT_EQ(dof->m_fFarClip, 100.0f);
  EXPECT_FLOAT_EQ(dof->GetFNumber(), 2.8f);
  float vector[4] = {};
  ASSERT_EQ(effect.GetDepthFactorConvertVector(vector), S_OK);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(vector[i], dof->GetDepthConvertFactor()[i]) << i;
  // Space 3 is scaled by the lens's relative circle of confusion.
  float factors[4] = {};
  ASSERT_EQ(effect.GetDepthConvertFactors(factors, 2, 3, 1.0f, 0.0f), S_OK);
  EXPECT_FLOAT_EQ(factors[0], vector[2] * dof->m_fCocScaleRelative);

  // Depth of field does not run, and the conversion is its own, when any condition fails.
  const struct {
    const char* name;
    void (*change)(CPostEffect&);
    uint8_t lens;
  } cases[] = {
      {"switched off", [](CPostEffect& e) { e.SetDepthOfFieldEnable(false); }, 1},
      {"no aperture", [](CPostEffect& e) { e.SetDepthOfFieldFocusRange(3.0f, 0.0f, 0.0f, 0.036f); }, 1},
      {"no focus", [](CPostEffect& e) { e.SetDepthOfFieldFocusDistance(0.0f); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    effect.SetDepthOfFieldEnable(true);
    effect.SetDepthOfFieldParameters(3.0f, 2.8f, 0, 1.0f, 0.7853982f, 0.036f);
    c.change(effect);
    EXPECT_NE(effect.GetDepthFactorReferenceDistance(), 3.0f);
    EXPECT_EQ(effect.m_bApplyDepthOfField, 0);
    EXPECT_EQ(effect.m_bDepthOfFieldLens, c.lens);
    ASSERT_EQ(effect.CopyDepthFactorConvertVector(vector), S_OK);
    EXPECT_EQ(vector[0], 1.0f);
    EXPECT_EQ(vector[1], 0.0f);
  }
}

TEST_F(PostEffectSettings, VignettingBlurReachesTheDepthOfFieldObject) {
  auto* dof = AttachDepthOfField(false, 0);
  effect.ApplyInitFlags(0x40000, 0, 0, 1);
  const float T = 0.4f;
  effect.SetRenderScenePerspectiveOffCenter(0.1f, 100.0f, T, 0.0f, 0.0f);
  effect.SetDepthOfFieldParameters(3.0f, 2.8f, 0, 1.0f, 0.7853982f, 0.036f);
  const double t = std::tan(3.14159265358979 / 8.0);

  // By optics: scale |falloff| c size and distance (c r2 + focal length r1) falloff, c the sensor.
  ASSERT_EQ(effect.SetVignetteByOptics(0.5f, 2.0f, 0.25f, 0.5f, -1.5f, 1, 1, 1), S_OK);
  effect.UpdateParameters_DepthOfField();
  EXPECT_NEAR(effect.GetDepthOfFieldOpticalBlurScale(), 1.5 * 0.036 * 2.0, 1e-6);
  EXPECT_NEAR(effect.GetDepthOfFieldOpticalBlurDistance(), (0.036 * 0.5 + dof->GetFocalLength() * 0.25) * -1.5, 1e-6);

  // Simple: the manual radii from the lens mix, near side negative.
  const struct {
    float value, spread, mix;
    uint8_t nearSide;
  } simple[] = {{0.5f, 0.2f, 0.5f, 1}, {0.8f, 0.1f, 0.0f, 0}, {0.3f, 0.3f, 1.0f, 0}};
  for (const auto& s : simple) {
    SCOPED_TRACE(s.value);
    ASSERT_EQ(effect.SetVignetteByOpticsSimple(1.0f, s.spread, s.value, s.mix, 0, s.nearSide), S_OK);
    effect.UpdateParameters_DepthOfField();
    const double r = t / ((T - t) * s.mix + t);
    const double sign = s.nearSide != 0 ? -1.0 : 1.0;
    EXPECT_EQ(dof->m_eBlurMode, 1);
    EXPECT_NEAR(dof->m_fManualBlurLimit, (s.value * r + r * s.spread) * 0.5, 1e-6);
    EXPECT_NEAR(dof->m_fManualBlur, (s.value * r - r * s.spread) * sign * 0.5, 1e-6);
  }
  ASSERT_EQ(effect.SetVignetteByOpticsSimple(1.0f, 0.2f, -1.0f, 0.5f, 0, 0), S_OK);
  effect.UpdateParameters_DepthOfField();
  EXPECT_EQ(dof->m_fManualBlurLimit, 0.0f);
  EXPECT_EQ(dof->m_fManualBlur, -1.0f);
}

TEST_F(PostEffectSettings, DepthDirectionAndActiveViewReachTheEffectObjects) {
  auto* dof = AttachDepthOfField(false, 0);
  PPFX::CRenderGlare* glare = AttachGlare(GlareParams());
  effect.m_nEffectViews = 3;
  EXPECT_EQ(effect.SetDepthReversed(true, false), S_OK);
  EXPECT_EQ(dof->m_bDepthReversed, 1);
  EXPECT_EQ(effect.SetDepthReversed(false, true), S_OK);
  EXPECT_EQ(dof->m_bDepthReversed, 0);
  EXPECT_EQ(effect.SetActiveView(2), S_OK);
  EXPECT_EQ(glare->m_iActiveView, 2);
  EXPECT_EQ(effect.SetActiveView(3), E_INVALIDARG);
  EXPECT_EQ(glare->m_iActiveView, 2);
}

TEST_F(PostEffectSettings, DeviceCapabilityAndQualityAnswers) {
  // Without a device nothing can be relied on.
  EXPECT_TRUE(effect.IsDeviceCapabilityMissing());
}

// The glare renderer's afterimage history of two views on the software device.
struct PostEffectAfterimageHandOver : PostEffectHandleTest {
  void TearDown() override {
    effect.SetGPUDevice(nullptr);
    if (effect.m_pRenderGlare != nullptr) {
      EXPECT_EQ(effect.m_pRenderGlare->Release(), 0);
      effect.m_pRenderGlare = nullptr;
    }
    PostEffectHandleTest::TearDown();
  }
  std::vector<uint32_t> History(int32_t view, int32_t entry) {
    PPFX::CRenderTexture* t = effect.m_pRenderGlare->m_ppAfterimageGeneration[view]->GetRenderTexture(entry);
    return ReadTexels(t->GetTexture()->GetD3DResource());
  }
  static bool All(const std::vector<uint32_t>& texels, uint32_t value) {
    if (texels.empty()) return false;
    for (uint32_t texel : texels) {
      if (texel != value) return false;
    }
    return true;
  }
  CPostEffect effect;
};

TEST_F(PostEffectAfterimageHandOver, ContinuousEffectsClearTheSelectedViewsHistory) {
  PPFX::GLARE_INITPARAM p;
  p.uiWidth = 32;
  p.uiHeight = 16;
  p.uiSourceWidth = 128;
  p.uiSourceHeight = 64;
  p.eSourceFormat = DXGI_FORMAT_R16G16B16A16_FLOAT;
  p.eResultFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
  p.bGhost = 0;
  p.bAfterimage = 1;
  p.nAfterimageViews = 2;
  auto* glare = PFX_NEW("test glare") PPFX::CRenderGlare("test");
  ASSERT_NE(glare, nullptr);
  effect.m_pRenderGlare = glare;
  ASSERT_EQ(glare->Initialize(p), S_OK);
  ASSERT_EQ(glare->InitializeDevice(kit), S_OK);
  effect.SetGPUDevice(kit);
  effect.m_nEffectViews = 2;
  ASSERT_EQ(glare->m_nAfterimageArrays, 2);

  const float white[4] = {1, 1, 1, 1};
  auto fill = [&] {
    for (int32_t v = 0; v < 2; ++v) {
      ASSERT_EQ(glare->m_ppAfterimageGeneration[v]->ClearTexture(white, PPFX::RENDERTEXTUREARRAY_INDEX_ALL, -1), S_OK);
    }
  };
  fill();
  ASSERT_TRUE(All(History(1, 0), 0xFFFFFFFFu));

  // One view by index: only its two entries are cleared.
  EXPECT_EQ(effect.InitializeAfterimage(1), S_OK);
  EXPECT_TRUE(All(History(1, 0), 0u));
  EXPECT_TRUE(All(History(1, 1), 0u));
  EXPECT_TRUE(All(History(0, 0), 0xFFFFFFFFu));
  // A view that does not exist is the renderer's refusal.
  EXPECT_EQ(effect.InitializeAfterimage(5), E_INVALIDARG);

  // The continuous effects start with the glare renderer, on the active view the object handed it.
  fill();
  ASSERT_EQ(effect.SetActiveView(0), S_OK);
  EXPECT_EQ(effect.InitializeContinuousEffects(-1), S_OK);
  EXPECT_TRUE(All(History(0, 1), 0u));
  EXPECT_TRUE(All(History(1, 1), 0xFFFFFFFFu));
  fill();
  EXPECT_EQ(effect.InitializeContinuousEffects(INT_MAX), S_OK);
  EXPECT_TRUE(All(History(0, 0), 0u));
  EXPECT_TRUE(All(History(1, 0), 0u));

  // This device cannot draw into a target it still has bound.
  EXPECT_TRUE(effect.IsDeviceCapabilityMissing());

  // Inside a scene nothing is handed over.
  fill();
  effect.m_bInScene = 1;
  EXPECT_EQ(effect.InitializeAfterimage(INT_MAX), E_FAIL);
  effect.m_bInScene = 0;
  EXPECT_TRUE(All(History(0, 0), 0xFFFFFFFFu));
}

}  // namespace

#undef PPFX_SOURCE_FILE
