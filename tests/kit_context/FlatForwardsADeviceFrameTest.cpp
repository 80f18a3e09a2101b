// The flat device, view, multisampling, continuous-effect and frame members, called through the
// class without a context: the engine changes as its own members would change it, the argument the
// flat multisample reader fixes, the numbered duplicates, and the framebuffer wrapper (null included).
#include <gtest/gtest.h>

#include <functional>

#include "FlatForwardsAFixture.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceSurface.h"

namespace {

using PPFX::IPfxBaseContext;

constexpr uint32_t kFeatures = PPFX::PFXINIT_ANTIALIAS_TEMPORAL | PPFX::PFXINIT_FEEDBACK;

struct FlatDeviceFrameTest : FlatForwardsATest {
  bool MakeTwoViewEngine() {
    PPFX::PFX_INITPARAM init;
    init.m_nEffectViews = 2;
    return MakeEngine(kFeatures, 3, 3, &init);
  }

  // The surface the device has bound as colour target 0 (no reference kept).
  PPFX::IGPUSurface* BoundTarget() {
    PPFX::IGPUSurface* surface = nullptr;
    EXPECT_EQ(Engine().GetGPUDevice()->GetRenderTarget(0, &surface), S_OK);
    if (surface != nullptr) surface->Release();
    return surface;
  }
};

TEST_F(FlatDeviceFrameTest, ViewsAndMultisamplingReachTheEngine) {
  ASSERT_TRUE(MakeTwoViewEngine());
  PPFX::CPostEffect& engine = Engine();

  EXPECT_EQ(IPfxBaseContext::SetActiveView(1), S_OK);
  EXPECT_EQ(engine.m_iActiveView, 1);
  EXPECT_EQ(IPfxBaseContext::GetActiveView(), 1);
  EXPECT_EQ(IPfxBaseContext::SetActiveView(2), E_INVALIDARG);
  EXPECT_EQ(engine.m_iActiveView, 1);

  EXPECT_EQ(IPfxBaseContext::SetMultisampleMode(1), engine.SetMultisampleMode(1));
  EXPECT_EQ(IPfxBaseContext::GetMultisampleMode(false), engine.GetMultisampleMode(false));
  EXPECT_EQ(IPfxBaseContext::GetMultisampleMode(true), engine.GetMultisampleMode(true));

  // The flat reader takes no argument and asks about the render buffer, never the bare request.
  ASSERT_EQ(IPfxBaseContext::SetMultisampleResolveMode(-1), S_OK);
  ASSERT_EQ(engine.GetMultisampleResolveMode(false), -1);
  EXPECT_EQ(IPfxBaseContext::GetMultisampleResolveMode(), engine.GetMultisampleResolveMode(true));
  EXPECT_NE(IPfxBaseContext::GetMultisampleResolveMode(), -1);

  EXPECT_EQ(IPfxBaseContext::GetBackBufferWidth(), 64u);
  EXPECT_EQ(IPfxBaseContext::GetBackBufferHeight(), 48u);
  EXPECT_EQ(IPfxBaseContext::GetRenderBufferViewportWidth(), engine.GetRenderBufferViewportWidth());
  EXPECT_EQ(IPfxBaseContext::GetRenderBufferFormat(), engine.GetRenderBufferFormat());

  const int32_t frame = IPfxBaseContext::GetAlternateFrameIndex();
  EXPECT_EQ(IPfxBaseContext::UpdateAlternateFrame(), S_OK);
  EXPECT_EQ(IPfxBaseContext::GetAlternateFrameCount(), engine.GetAlternateFrameCount());
  EXPECT_EQ(IPfxBaseContext::GetAlternateFrameIndex(),
            (frame + 1) % IPfxBaseContext::GetAlternateFrameCount());
}

TEST_F(FlatDeviceFrameTest, NumberedDuplicatesActAsTheirBaseName) {
  ASSERT_TRUE(MakeTwoViewEngine());
  PPFX::CPostEffect& engine = Engine();

  EXPECT_EQ(IPfxBaseContext::IsDeviceCapabilityMissing2(), engine.IsDeviceCapabilityMissing());
  EXPECT_EQ(IPfxBaseContext::IsDeviceCapabilityMissing3(), engine.IsDeviceCapabilityMissing());

  // Each restarts the temporal history of the view it names, and of no other view.
  const std::function<HRESULT(int32_t)> restarts[] = {
      &IPfxBaseContext::InitializeContinuousEffects,
      &IPfxBaseContext::InitializeContinuousEffects2,
      &IPfxBaseContext::InitializeTemporalAntialias,
  };
  for (size_t i = 0; i < std::size(restarts); ++i) {
    SCOPED_TRACE(i);
    for (int32_t view = 0; view < 2; ++view) {
      engine.m_pfTemporalAntialiasWeight0[view] = 0.25f;
      engine.m_pfTemporalAntialiasWeight1[view] = 0.25f;
    }
    EXPECT_EQ(restarts[i](1), S_OK);
    EXPECT_EQ(engine.m_pfTemporalAntialiasWeight0[1], 1.0f);
    EXPECT_EQ(engine.m_pfTemporalAntialiasWeight1[1], 1.0f);
    EXPECT_EQ(engine.m_pfTemporalAntialiasWeight0[0], 0.25f);
  }

  ASSERT_EQ(IPfxBaseContext::SetAutoFocusDistance2(1, 12.5f), engine.SetAutoFocusDistance(0, 3.0f));
  EXPECT_EQ(engine.m_pAutoFocusParam[1].m_fFixedDistance, 12.5f);
  EXPECT_EQ(engine.m_pAutoFocusParam[0].m_fFixedDistance, 3.0f);
  for (int32_t view : {-1, 0, 1, 2}) {
    EXPECT_EQ(IPfxBaseContext::GetAutoFocusDistance2(view), engine.GetAutoFocusDistance(view)) << view;
  }
}

TEST_F(FlatDeviceFrameTest, SceneBracketTakesItsArgumentsInOrder) {
  ASSERT_TRUE(MakeTwoViewEngine());
  PPFX::CPostEffect& engine = Engine();
  const float color[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  ASSERT_EQ(IPfxBaseContext::BeginPostEffectScene(0, color, 0.25f, 7, -1), S_OK);
  EXPECT_EQ(engine.m_bInScene, 1);
  EXPECT_EQ(engine.m_uiClearFlags, 0u);
  EXPECT_EQ(engine.m_fClearDepth, 0.25f);
  EXPECT_EQ(engine.m_uiClearStencil, 7u);
  // In a scene the engine's guards answer through the flat members as well.
  EXPECT_EQ(IPfxBaseContext::SetActiveView(0), E_FAIL);
  EXPECT_EQ(IPfxBaseContext::EndPostEffectScene(0x2, -1), S_OK);
  EXPECT_EQ(engine.m_bInScene, 0);
}

TEST_F(FlatDeviceFrameTest, FramebufferBindsTheWrappedSurfaceAndNullBindsNothing) {
  ASSERT_TRUE(MakeTwoViewEngine());
  PPFX::IPfxRenderToTexture_Dx11* wrapper = MakeWrapper(16, 8);
  ASSERT_NE(wrapper, nullptr);
  PPFX::IGPUSurface* const surface = wrapper->GetRenderTexture()->GetAlternateSurface(0);
  ASSERT_NE(surface, nullptr);

  const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  ASSERT_EQ(IPfxBaseContext::SetFramebuffer(wrapper, PPFX::GPUCLEAR_COLOR, red), S_OK);
  EXPECT_EQ(BoundTarget(), surface);
  EXPECT_EQ(FirstTexel(surface), 0xFF0000FFu);

  // Neither a null wrapper nor an empty one has a surface to bind: the engine is handed none, binds
  // nothing and clears nothing.
  PPFX::IPfxRenderToTexture_Dx11* empty = MakeEmptyWrapper();
  ASSERT_NE(empty, nullptr);
  for (PPFX::IPfxBaseRenderToTexture* none : {static_cast<PPFX::IPfxBaseRenderToTexture*>(nullptr),
                                              static_cast<PPFX::IPfxBaseRenderToTexture*>(empty)}) {
    const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    ASSERT_EQ(IPfxBaseContext::SetFramebuffer(wrapper, 0, nullptr), S_OK);
    EXPECT_EQ(IPfxBaseContext::SetFramebuffer(none, PPFX::GPUCLEAR_COLOR, blue), S_OK);
    EXPECT_EQ(FirstTexel(surface), 0xFF0000FFu);
  }

  // The engine's scene guard answers through the flat member.
  const float color[4] = {};
  ASSERT_EQ(IPfxBaseContext::BeginPostEffectScene(0, color, 1.0f, 0, -1), S_OK);
  EXPECT_EQ(IPfxBaseContext::SetFramebuffer(wrapper, 0, nullptr), E_FAIL);
  ASSERT_EQ(IPfxBaseContext::EndPostEffectScene(0x2, -1), S_OK);
}

}  // namespace
