// A kit initialised again in place, or after a device loss, starts from the defaults of every
// setting: nothing of the previous initialisation's camera, depth convention, depth remap or
// depth-of-field scales survives, and the engine and its new depth-of-field object agree on how
// depth is stored.
#include <gtest/gtest.h>

#include <string>

#include "GPUDepthOfField.h"
#include "GPURenderTexture.h"
#include "GPURenderTextureArray.h"
#include "PostEffectFixture.h"

namespace {

constexpr float kIdentityMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

void ExpectIdentity(const float* m, const char* name) {
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], kIdentityMatrix[i]) << name << " element " << i;
}

TEST_F(PostEffectInitTest, EveryDefaultComesBackWithTheNextInitialisation) {
  struct Route {
    const char* name;
    bool deviceLoss;
  };
  for (const Route route : {Route{"in place", false}, Route{"after a device loss", true}}) {
    SCOPED_TRACE(route.name);
    BindTargets(64, 36);
    ASSERT_EQ(Initialize(0x40000, 3, 3), S_OK) << Win32Testing::GetDebugOutput();

    // Every one set away from its default.
    const float view[16] = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 3, -2, 7, 1};
    const float previousView[16] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, -4, 5, 6, 1};
    ASSERT_EQ(effect->SetDepthReversed(true, true), S_OK);
    ASSERT_EQ(effect->m_pDepthOfField->m_bDepthReversed, 1);
    ASSERT_EQ(effect->SetTonemapViewportScale(0.5f, 0.25f, 0.125f, 0.0625f), S_OK);
    ASSERT_EQ(effect->SetRenderSceneLuminanceScaleFactor(3.0f), S_OK);
    ASSERT_EQ(effect->SetRenderSceneViewMatrix(view, true), S_OK);
    ASSERT_EQ(effect->SetRenderScenePrevViewMatrix(previousView, true), S_OK);
    ASSERT_EQ(effect->SetDepthOfFieldDepthRemapLutOption(1), S_OK);
    ASSERT_EQ(effect->SetDepthOfFieldDepthRemapLutParameters(1, 6, 0, 3), S_OK);
    ASSERT_EQ(effect->SetDepthOfFieldIntensityScale(2.5f), S_OK);
    ASSERT_EQ(effect->SetDepthOfFieldInvertedDepthFactor(true), S_OK);
    effect->m_bRestoreTarget = 1;  // left by a temporary filter that asked to restore its target

    if (route.deviceLoss) {
      ASSERT_EQ(effect->OnLostDevice(), S_OK);
    }
    ASSERT_EQ(Initialize(0x40000, 3, 3), S_OK) << Win32Testing::GetDebugOutput();

    EXPECT_EQ(effect->m_bDepthReversed, 0);
    ASSERT_NE(effect->m_pDepthOfField, nullptr);
    EXPECT_EQ(effect->m_pDepthOfField->m_bDepthReversed, effect->m_bDepthReversed)
        << "the engine and its depth-of-field object read depth the same way";
    const PPFX::CRenderTexture* scene = effect->m_pRenderBuffer->GetRenderTexture(0);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->GetViewportMinZ(), 0.0f);
    EXPECT_EQ(scene->GetViewportMaxZ(), 1.0f);
    const float viewport[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(effect->m_afTonemapViewportScale[i], viewport[i]) << "viewport " << i;
    EXPECT_EQ(effect->m_fRenderSceneLuminanceScaleFactor, 1.0f);
    ExpectIdentity(effect->m_mtxView, "view");
    ExpectIdentity(effect->m_mtxInverseView, "inverse view");
    ExpectIdentity(effect->m_mtxPrevView, "previous view");
    ExpectIdentity(effect->m_mtxPrevInverseView, "previous inverse view");
    EXPECT_EQ(effect->m_bDepthRemapLutOption, 0);
    const int32_t remap[4] = {0, 2, 0, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(effect->m_aiDepthRemapLutParameters[i], remap[i]) << "remap " << i;
    EXPECT_EQ(effect->GetDepthOfFieldIntensityScale(), 1.0f);
    EXPECT_EQ(effect->m_bDepthOfFieldInvertedDepthFactor, 0);
    EXPECT_EQ(effect->m_bRestoreTarget, 0);
  }
}

}  // namespace
