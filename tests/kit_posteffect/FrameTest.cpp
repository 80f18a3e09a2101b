// The device and frame members, the effects that carry state from frame to frame, and what the
// object answers about its render buffer before any frame runs.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "../kit_texutil/TexUtilFixture.h"
#include "GPUInterfaceEffect.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureUtil.h"
#include "PostEffectFixture.h"

// Checks what CPostEffect answers without a frame being drawn: the tests write members such as
// m_bInScene, m_pRenderBuffer or m_nEffectViews directly, call one method and compare its result
// and the members it touched. SetGPUDevice comes first, since several answers differ without a
// device. Some state outlives the effect under test, namely the kit device, s_GPUDeviceDesc, the
// shared texture utility and the multisample resolve request, so tests that change it put it back
// before they end.
#define PPFX_SOURCE_FILE "FrameTest.cpp"

namespace {

using PPFX::CPostEffect;
using PPFX::CRenderTextureArray;

// A render buffer of `count` entries handed to the object as Initialize would.
void GiveRenderBuffer(CPostEffect& effect, PPFX::IGPUDevice* kit, int32_t count, DXGI_FORMAT format,
                      uint32_t samples, int32_t depthFormat, int32_t flags, uint32_t size = 8) {
  // The pointer is overwritten without a release, so a caller that already gave a buffer must
  // release that one first. The effect holds the only reference made here.
  effect.m_pRenderBuffer = PFX_NEW("test render buffer") CRenderTextureArray("RenderBuffer");
  ASSERT_NE(effect.m_pRenderBuffer, nullptr);
  // `size` serves as both width and height, so the default buffer is 8 by 8, which the viewport
  // checks count on.
  ASSERT_EQ(effect.m_pRenderBuffer->InitializeWith(count, 0, size, size, format, 1, samples, 0, DXGI_FORMAT_UNKNOWN,
                                                   depthFormat, flags),
            S_OK);
  ASSERT_EQ(effect.m_pRenderBuffer->InitializeDevice(kit), S_OK);
}

TEST_F(PostEffectHandleTest, AlternateFramesFollowTheDevice) {
  CPostEffect effect;
  // Without a device the update fails and both getters answer -1, a value that no real index or
  // count can take.
  EXPECT_EQ(effect.UpdateAlternateFrame(), E_FAIL);
  EXPECT_EQ(effect.GetAlternateFrameIndex(), -1);
  EXPECT_EQ(effect.GetAlternateFrameCount(), -1);

  effect.SetGPUDevice(kit);
  // The description is shared by every object of the kit, so the count is saved here and restored
  // after the loop.
  const uint32_t savedCount = PPFX::s_GPUDeviceDesc.AlternateFrameCount;
  struct Case {
    uint32_t given;
    int32_t count;
  };
  // A given count of 0 is answered as 1, which also keeps the modulo below from dividing by zero.
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{3, 3}}) {
    PPFX::s_GPUDeviceDesc.AlternateFrameCount = c.given;
    EXPECT_EQ(effect.GetAlternateFrameCount(), c.count) << c.given;
    // Four steps pass the wrap even for a count of 3: if the device counter goes 7, 8, 9, 10, the
    // index goes 1, 2, 0, 1.
    for (int step = 0; step < 4; ++step) {
      EXPECT_EQ(effect.GetAlternateFrameIndex(), static_cast<int32_t>(kit->GetAlternateFrame() % c.count));
      const uint32_t before = kit->GetAlternateFrame();
      ASSERT_EQ(effect.UpdateAlternateFrame(), S_OK);
      // The device counter itself is not wrapped; only the index derived from it is.
      EXPECT_EQ(kit->GetAlternateFrame(), before + 1);
    }
  }
  PPFX::s_GPUDeviceDesc.AlternateFrameCount = savedCount;

  effect.m_bInScene = 1;
  // The counter is read again so that the refused call can be shown to leave it untouched, not
  // merely to return an error.
  const uint32_t before = kit->GetAlternateFrame();
  EXPECT_EQ(effect.UpdateAlternateFrame(), E_FAIL);
  EXPECT_TRUE(Logged(
      "CPostEffect::UpdateAlternateFrame(): Cannot be called between BeginPostEffectScene() and EndPostEffectScene().\n"));
  EXPECT_EQ(kit->GetAlternateFrame(), before);
  effect.m_bInScene = 0;

  EXPECT_FALSE(effect.IsDeviceLost());
  // The pointer alone decides the answer. The kit is lent here without taking a reference, so it
  // is taken back before the effect is destroyed.
  effect.m_pLostDevice = kit;
  EXPECT_TRUE(effect.IsDeviceLost());
  effect.m_pLostDevice = nullptr;
}

struct PostEffectUtilTest : TexUtilTest {
  // Searches the whole captured debug output for the text, so other messages around it do not
  // matter.
  bool Logged(const std::string& text) { return Win32Testing::GetDebugOutput().find(text) != std::string::npos; }
};

// The reference count a Direct3D object has now.
ULONG RefCount(IUnknown* object) {
  // COM reports a count only as the result of these calls. Release returns the count after its
  // decrement, so a count of 1 goes to 2 and back, and 1 is returned.
  object->AddRef();
  return object->Release();
}

TEST_F(PostEffectUtilTest, DeviceContextReachesTheDeviceAndTheUtility) {
  Com<ID3D11DeviceContext> deferred;
  ASSERT_EQ(device->CreateDeferredContext(0, &deferred), S_OK);
  // Later checks compare against this starting count, since the number of references the runtime
  // itself holds is not assumed.
  const ULONG deferredRefs = RefCount(deferred.Get());

  CPostEffect effect;
  // Without a device only the pointer is kept.
  EXPECT_EQ(effect.SetDeviceContext(deferred.Get()), nullptr);
  EXPECT_EQ(effect.m_pDeviceContext, deferred.Get());
  // Keeping the pointer takes no reference, so the caller must keep the context alive for as long
  // as the effect holds it.
  EXPECT_EQ(RefCount(deferred.Get()), deferredRefs);

  effect.SetGPUDevice(kit);
  // The utility is held for the whole test so that a context change has a live effect to reach.
  PPFX::CTextureUtil* util = PPFX::CSingleTextureUtil::Acquire();
  ASSERT_NE(util, nullptr);
  ASSERT_EQ(util->InitializeDevice(kit), S_OK);
  ASSERT_NE(util->m_shaderSet.m_pEffect, nullptr);
  EXPECT_EQ(util->m_shaderSet.m_pEffect->GetDeviceContext(), context.Get());

  // States bound on the immediate context are cached as bound.
  kit->InvalidateRenderStateCache(0);
  // With both caches emptied, the first apply must really bind and returns S_OK; the repeat finds
  // the state cached and returns 1. Without that 1, the S_OK after the context switch would prove
  // nothing.
  kit->InvalidateSamplerStateCache(-1);
  ASSERT_EQ(kit->ApplyRenderStateMode(0, 1), S_OK);
  ASSERT_EQ(kit->ApplyRenderStateMode(0, 1), 1);
  ASSERT_EQ(kit->ApplySamplerStateMode(0, 5, 1), S_OK);
  ASSERT_EQ(kit->ApplySamplerStateMode(0, 5, 1), 1);

  // The return value is the context that was in use before the call, so a caller can restore it
  // later.
  EXPECT_EQ(effect.SetDeviceContext(deferred.Get()), context.Get());
  EXPECT_EQ(kit->GetD3DDeviceContext(), deferred.Get());
  // The new context has none of them: they are bound again.
  EXPECT_EQ(kit->ApplyRenderStateMode(0, 1), S_OK);
  EXPECT_EQ(kit->ApplySamplerStateMode(0, 5, 1), S_OK);
  EXPECT_EQ(util->m_shaderSet.m_pEffect->GetDeviceContext(), deferred.Get());
  EXPECT_EQ(RefCount(deferred.Get()), deferredRefs + 1);  // the device holds it while drawing through it

  // In a scene nothing changes.
  effect.m_bInScene = 1;
  // A refused call also returns null, just as the call without a device did, so null alone does
  // not tell the caller whether the context was changed.
  EXPECT_EQ(effect.SetDeviceContext(nullptr), nullptr);
  EXPECT_TRUE(Logged(
      "CPostEffect::SetDeviceContext(): Cannot be called between BeginPostEffectScene() and EndPostEffectScene().\n"));
  EXPECT_EQ(kit->GetD3DDeviceContext(), deferred.Get());
  effect.m_bInScene = 0;

  // Null goes back to the device's own context and drops the reference.
  EXPECT_EQ(effect.SetDeviceContext(nullptr), deferred.Get());
  EXPECT_EQ(kit->GetD3DDeviceContext(), context.Get());
  EXPECT_EQ(util->m_shaderSet.m_pEffect->GetDeviceContext(), context.Get());
  // The effect keeps null, not the immediate context, to mean the device's own context.
  EXPECT_EQ(effect.m_pDeviceContext, nullptr);
  EXPECT_EQ(RefCount(deferred.Get()), deferredRefs);
  // The index buffer is unbound first, so none is left bound through the kit when the last
  // reference to the utility goes. A result of 0 shows that no other reference remained.
  kit->SetIndexBuffer(nullptr, 0);
  EXPECT_EQ(PPFX::CSingleTextureUtil::Release(), 0);
}

TEST_F(PostEffectUtilTest, UtilityQueriesAskOnlyAHeldUtility) {
  CPostEffect effect;
  effect.SetGPUDevice(kit);
  // Nobody holds the utility: nothing is made just to answer (its lists would die with it).
  EXPECT_EQ(effect.GetTechniqueNames(0), nullptr);
  EXPECT_EQ(effect.GetTechniqueCount(0), 0u);
  // The null instance shows that the two queries above did not create the utility as a side
  // effect.
  EXPECT_EQ(PPFX::CSingleTextureUtil::GetInstance(), nullptr);

  PPFX::CTextureUtil* util = PPFX::CSingleTextureUtil::Acquire();
  ASSERT_NE(util, nullptr);
  ASSERT_EQ(util->InitializeDevice(kit), S_OK);
  // Each answer is copied before the next question: the effect builds its lists in one buffer.
  const auto check = [](const char* names, const auto& count) {
    ASSERT_NE(names, nullptr);
    const std::string text(names);
    uint32_t lines = 0;
    // Counts names separated by newlines, with or without a final one: "a\nb" and "a\nb\n" both
    // give 2, and an empty text gives 0.
    for (size_t start = 0; start < text.size();) {
      const size_t end = text.find('\n', start);
      ++lines;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    EXPECT_EQ(count(), lines) << text.substr(0, 80);
  };
  // The count is passed as a callable so that it runs only after the names are copied. Passed as a
  // plain value, it would be computed before the check begins and could overwrite the list.
  check(effect.GetTechniqueNames(0), [&] { return effect.GetTechniqueCount(0); });
  check(effect.GetVertexProgramNames(0), [&] { return effect.GetVertexProgramCount(0); });
  check(effect.GetFragmentProgramNames(0), [&] { return effect.GetFragmentProgramCount(0); });
  EXPECT_EQ(PPFX::CSingleTextureUtil::GetRefCount(), 1);  // every query gave its reference back
  kit->SetIndexBuffer(nullptr, 0);
  EXPECT_EQ(PPFX::CSingleTextureUtil::Release(), 0);
}

TEST_F(PostEffectHandleTest, ContinuousEffectsClearOnlyTheSelectedViews) {
  CPostEffect effect;
  effect.SetGPUDevice(kit);
  // INT_MAX selects every view. The 1 is a success code that means there was nothing to clear,
  // unlike the E_FAIL expected in a scene further down.
  EXPECT_EQ(effect.InitializeFeedback(INT_MAX), 1);  // no feedback buffers
  EXPECT_EQ(effect.InitializeTemporalAntialias(INT_MAX), 1);  // no temporal anti-aliasing
  EXPECT_EQ(effect.InitializeContinuousEffects(-1), S_OK);  // its 1 reported as 0

  // Three views, each with two feedback entries filled with red, and temporal state.
  ASSERT_EQ(effect.ApplyInitFlags(PPFX::PFXINIT_ANTIALIAS_TEMPORAL | PPFX::PFXINIT_FEEDBACK, 0, -1, 1), S_OK);
  constexpr int32_t kViews = 3;
  // This is the length of all five arrays below, so each must be allocated with the same number of
  // entries. They come from the kit's allocator and are left to the effect; the test frees none.
  effect.m_nEffectViews = kViews;
  effect.m_ppFeedbackBuffer = PPFX::AllocateKitArray<CRenderTextureArray*>(kViews, PPFX_SOURCE_FILE, __LINE__, "test");
  effect.m_pfTemporalAntialiasWeight0 = PPFX::AllocateKitArray<float>(kViews, PPFX_SOURCE_FILE, __LINE__, "test");
  effect.m_pfTemporalAntialiasWeight1 = PPFX::AllocateKitArray<float>(kViews, PPFX_SOURCE_FILE, __LINE__, "test");
  effect.m_pfTemporalAntialiasLuminanceScale = PPFX::AllocateKitArray<float>(kViews, PPFX_SOURCE_FILE, __LINE__, "test");
  effect.m_pTemporalAntialiasRecord =
      PPFX::AllocateKitArray<CPostEffect::TemporalAntialiasRecord>(kViews, PPFX_SOURCE_FILE, __LINE__, "test");
  const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  // Each value differs from what a clear writes, so an untouched view can be told from a cleared
  // one. The lambda uses the feedback buffers, so it may be called only after the loop below has
  // created them.
  const auto fill = [&] {
    for (int32_t v = 0; v < kViews; ++v) {
      ASSERT_EQ(effect.m_ppFeedbackBuffer[v]->ClearTexture(red, PPFX::RENDERTEXTUREARRAY_INDEX_ALL, -1), S_OK);
      effect.m_pfTemporalAntialiasWeight0[v] = 0.25f;
      effect.m_pfTemporalAntialiasWeight1[v] = 0.5f;
      effect.m_pfTemporalAntialiasLuminanceScale[v] = 7.0f;
      effect.m_pTemporalAntialiasRecord[v] = {{1.0f, 2.0f, 3.0f, 4.0f}};
    }
  };
  for (int32_t v = 0; v < kViews; ++v) {
    effect.m_ppFeedbackBuffer[v] = PFX_NEW("test feedback") CRenderTextureArray("Feedback");
    ASSERT_NE(effect.m_ppFeedbackBuffer[v], nullptr);
    ASSERT_EQ(effect.m_ppFeedbackBuffer[v]->InitializeWith(2, 0, 4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 0, 0,
                                                           DXGI_FORMAT_UNKNOWN, 0, 0),
              S_OK);
    ASSERT_EQ(effect.m_ppFeedbackBuffer[v]->InitializeDevice(kit), S_OK);
  }
  // A cleared luminance scale takes this current scene value, not a fixed 1, so 2.5 is chosen to
  // show where it came from.
  ASSERT_EQ(effect.SetRenderSceneLuminanceScale(2.5f), S_OK);
  // View 1 becomes the one that -1 stands for; being neither the first nor the last, it cannot be
  // mistaken for a default.
  ASSERT_EQ(effect.SetActiveView(1), S_OK);

  struct Case {
    const char* what;
    int32_t view;
    bool cleared[kViews];
  };
  // View 5 lies past the three views, yet the call still succeeds and clears nothing.
  const Case cases[] = {{"active view", -1, {false, true, false}},
                        {"view 2", 2, {false, false, true}},
                        {"every view", INT_MAX, {true, true, true}},
                        {"no such view", 5, {false, false, false}}};
  for (const Case& c : cases) {
    // Refilling before each case keeps a clear made by the previous one from being counted again.
    fill();
    EXPECT_EQ(effect.InitializeContinuousEffects(c.view), S_OK) << c.what;
    for (int32_t v = 0; v < kViews; ++v) {
      const bool cleared = c.cleared[v];
      // Both entries are read because the feedback history spans them; clearing just the current
      // one would leave old red to blend in later. Cleared means alpha 0 too.
      for (int32_t entry = 0; entry < 2; ++entry) {
        EXPECT_TRUE(AllTexels(effect.m_ppFeedbackBuffer[v]->GetAlternateSurface(entry, 0, 0),
                              cleared ? Rgba8(0, 0, 0, 0) : Rgba8(255, 0, 0, 255)))
            << c.what << ", view " << v << ", entry " << entry;
      }
      EXPECT_EQ(effect.m_pfTemporalAntialiasWeight0[v], cleared ? 1.0f : 0.25f) << c.what << ", view " << v;
      EXPECT_EQ(effect.m_pfTemporalAntialiasWeight1[v], cleared ? 1.0f : 0.5f) << c.what << ", view " << v;
      EXPECT_EQ(effect.m_pfTemporalAntialiasLuminanceScale[v], cleared ? 2.5f : 7.0f) << c.what << ", view " << v;
      EXPECT_EQ(effect.m_pTemporalAntialiasRecord[v].Values[3], cleared ? 0.0f : 4.0f) << c.what << ", view " << v;
    }
  }

  // The temporal state alone, through its own member.
  fill();
  // View 0 is named while view 1 is active, which shows that 0 is a real index. View 1 keeps its
  // weight and the feedback of view 0 stays red, so neither other views nor other effects are
  // touched.
  EXPECT_EQ(effect.InitializeTemporalAntialias(0), S_OK);
  EXPECT_EQ(effect.m_pfTemporalAntialiasWeight0[0], 1.0f);
  EXPECT_EQ(effect.m_pfTemporalAntialiasWeight0[1], 0.25f);
  EXPECT_TRUE(AllTexels(effect.m_ppFeedbackBuffer[0]->GetAlternateSurface(0, 0, 0), Rgba8(255, 0, 0, 255)));

  // The views and buffers exist now, so the failures come from the scene flag alone, and the red
  // texels show that nothing was cleared before the refusal.
  effect.m_bInScene = 1;
  EXPECT_EQ(effect.InitializeContinuousEffects(INT_MAX), E_FAIL);
  EXPECT_EQ(effect.InitializeFeedback(INT_MAX), E_FAIL);
  EXPECT_TRUE(AllTexels(effect.m_ppFeedbackBuffer[0]->GetAlternateSurface(0, 0, 0), Rgba8(255, 0, 0, 255)));
  effect.m_bInScene = 0;
  EXPECT_EQ(effect.InitializeAfterimage(-1), S_OK);  // no glare renderer, no history
}

TEST_F(PostEffectHandleTest, RenderBufferAccessorsBeforeAnyFrame) {
  CPostEffect effect;
  effect.SetGPUDevice(kit);
  // Without a render buffer.
  EXPECT_EQ(effect.GetRenderBufferDepthTexture(), nullptr);
  EXPECT_EQ(effect.GetRenderBufferDepthStencilResource(), nullptr);
  EXPECT_EQ(effect.GetMultisampleCount(), 0);
  EXPECT_EQ(effect.GetMultisampleQuality(), -1);
  EXPECT_EQ(effect.GetMultisampleQualityField(), -1);
  // The empty answers stay outside the valid ranges: -1 is itself a resolve mode, so a missing
  // buffer gives -2, while quality, where 0 is valid, gives -1.
  EXPECT_EQ(effect.GetMultisampleResolveMode(true), -2);
  EXPECT_EQ(effect.GetRenderBufferFormat(), DXGI_FORMAT_UNKNOWN);
  // The member is used only while there is no buffer. It keeps this float format below, yet the
  // buffer's own format is answered once one exists.
  effect.m_eRenderBufferFormat = DXGI_FORMAT_R16G16B16A16_FLOAT;
  EXPECT_EQ(effect.GetRenderBufferFormat(), DXGI_FORMAT_R16G16B16A16_FLOAT);
  EXPECT_EQ(effect.GetRenderBufferViewportWidth(), 0);
  EXPECT_FALSE(effect.HasRenderBufferTiling());
  EXPECT_EQ(effect.GetRenderBufferTilingRects(), nullptr);

  // Two single-sampled entries sharing a readable depth texture.
  GiveRenderBuffer(effect, kit, 2, DXGI_FORMAT_R8G8B8A8_UNORM, 0, DXGI_FORMAT_D24_UNORM_S8_UINT, 0x20000);
  CRenderTextureArray* buffer = effect.m_pRenderBuffer;
  ASSERT_NE(buffer->m_apDepthTexture[0], nullptr);
  ASSERT_NE(buffer->m_apDepthStencilSurface[0], nullptr);
  EXPECT_EQ(effect.GetRenderBufferDepthTexture(), buffer->m_apDepthTexture[0]->GetD3DResource());
  EXPECT_NE(effect.GetRenderBufferDepthTexture(), nullptr);
  EXPECT_EQ(effect.GetRenderBufferDepthStencilResource(), buffer->m_apDepthStencilSurface[0]->GetD3DResource());
  // The buffer was created with 0 samples, which reads back as a count of 1 with quality 0.
  EXPECT_EQ(effect.GetMultisampleCount(), 1);
  EXPECT_EQ(effect.GetMultisampleQuality(), 0);
  EXPECT_EQ(effect.GetMultisampleQualityField(), 0);
  EXPECT_EQ(effect.GetRenderBufferFormat(), DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(effect.GetRenderBufferDepthFormat(), DXGI_FORMAT_D24_UNORM_S8_UINT);
  EXPECT_EQ(effect.GetRenderBufferViewportWidth(), 8);
  // Scales apply to the 8 by 8 buffer: 8 * 0.5 gives a width of 4 and 8 * 0.25 a height of 2.
  EXPECT_EQ(effect.SetRenderSceneViewportScale(0.5f, 0.25f, 0.0f, 0.0f, false), S_OK);
  EXPECT_EQ(effect.GetRenderBufferViewportWidth(), 4);
  EXPECT_EQ(effect.GetRenderBufferViewportHeight(), 2);
  // A work entry past the entries names none.
  effect.m_iWorkEntryIndex = 1;
  EXPECT_EQ(effect.GetSecondaryRenderBufferFormat(), DXGI_FORMAT_R8G8B8A8_UNORM);
  effect.m_iWorkEntryIndex = 2;
  EXPECT_EQ(effect.GetSecondaryRenderBufferFormat(), DXGI_FORMAT_UNKNOWN);
  // Processing index 1: entry 1's alternate decides the depth-stencil surface.
  effect.m_iMultisampleProcessingIndex = 1;
  // Depth-stencil surfaces are indexed by alternate, not by entry, so the alternate is asked for
  // instead of assuming that it equals 1.
  const int32_t alternate = buffer->GetRenderTexture(1)->GetCurrentAlternate();
  ASSERT_NE(buffer->m_apDepthStencilSurface[alternate], nullptr);
  EXPECT_EQ(effect.GetRenderBufferDepthStencilResource(), buffer->m_apDepthStencilSurface[alternate]->GetD3DResource());
  // Released before the next buffer replaces the pointer; `buffer` must not be used from here on.
  PPFX::ReleaseRef(effect.m_pRenderBuffer);

  // One entry: processing index 1 names no entry for the depth-stencil surface.
  GiveRenderBuffer(effect, kit, 1, DXGI_FORMAT_R8G8B8A8_UNORM, 0, DXGI_FORMAT_D24_UNORM_S8_UINT, 0);
  EXPECT_EQ(effect.GetRenderBufferDepthStencilResource(), nullptr);
  // With -1 the surface is found again, so a negative index does not count as a missing entry the
  // way 1 does here.
  effect.m_iMultisampleProcessingIndex = -1;
  EXPECT_NE(effect.GetRenderBufferDepthStencilResource(), nullptr);
  EXPECT_EQ(effect.GetRenderBufferDepthTexture(), nullptr);  // no processing alternate, no depth texture
  PPFX::ReleaseRef(effect.m_pRenderBuffer);
}

TEST_F(PostEffectHandleTest, MultisampledSceneAndItsResolveRequest) {
  CPostEffect effect;
  effect.SetGPUDevice(kit);
  GiveRenderBuffer(effect, kit, 1, DXGI_FORMAT_R8G8B8A8_UNORM, 4, DXGI_FORMAT_D24_UNORM_S8_UINT, 0);
  // Processing index 0: the multisampled surface; 1: the resolved one.
  EXPECT_EQ(effect.GetMultisampleCount(), 4);
  EXPECT_EQ(effect.GetMultisampleQuality(), 0);
  effect.m_iMultisampleProcessingIndex = 1;
  EXPECT_EQ(effect.GetMultisampleCount(), 1);
  effect.m_iMultisampleProcessingIndex = 0;

  // `stored` is what the object returns for the request itself, `ofBuffer` what it returns once
  // the current colour surface is taken into account.
  struct Case {
    int32_t given;
    int32_t stored;
    int32_t ofBuffer;  // a multisampled colour surface resolves only when asked to
  };
  // Only -1, 0 and 1 are kept; 5 and -7 are stored as 0, and the call still returns S_OK. A stored
  // -1 leaves the choice to the surface, which answers 1 here because it has 4 samples.
  for (const Case c : {Case{1, 1, 1}, Case{0, 0, 0}, Case{-1, -1, 1}, Case{5, 0, 0}, Case{-7, 0, 0}}) {
    EXPECT_EQ(effect.SetMultisampleResolveMode(c.given), S_OK);
    EXPECT_EQ(effect.GetMultisampleResolveMode(false), c.stored) << c.given;
    EXPECT_EQ(effect.GetMultisampleResolveMode(true), c.ofBuffer) << c.given;
  }
  // The request is the kit's: another object sees it.
  EXPECT_EQ(effect.SetMultisampleResolveMode(1), S_OK);
  // The temporary object has no device and no buffer, so the request can be read without either.
  EXPECT_EQ(CPostEffect().GetMultisampleResolveMode(false), 1);
  // A single-sampled surface has nothing to resolve.
  effect.m_iMultisampleProcessingIndex = 1;
  // The request is still 1, but index 1 selects the resolved surface with one sample, so the
  // answer becomes 0.
  EXPECT_EQ(effect.GetMultisampleResolveMode(true), 0);
  // Put back to -1 because the request would otherwise outlive this effect and reach later tests.
  EXPECT_EQ(effect.SetMultisampleResolveMode(-1), S_OK);
  PPFX::ReleaseRef(effect.m_pRenderBuffer);
}

TEST_F(PostEffectHandleTest, DepthCastTypes) {
  CPostEffect effect;
  effect.SetGPUDevice(kit);
  // The textures are described but never given a device: the cast type follows from their format
  // and the arguments, so no Direct3D resource is needed.
  PPFX::CRenderTexture colour("colour");
  PPFX::CRenderTexture depth("depth");
  ASSERT_EQ(colour.InitializeWith(0, 8, 4, DXGI_FORMAT_R8G8B8A8_UNORM), S_OK);
  ASSERT_EQ(depth.InitializeWith(0, 8, 4, DXGI_FORMAT_D32_FLOAT), S_OK);
  struct Case {
    const char* what;
    const PPFX::CRenderTexture* texture;
    int32_t sourceType;
    bool raw;
    bool forceAlpha;
    int32_t cast;
  };
  // A depth format gives 0 whatever the source type or raw flag. For a colour texture, forcing
  // alpha gives 3 even with source type 8, a raw read gives -1 even with type 2, and otherwise
  // types 0 and 2 give themselves while 8 gives -1.
  const Case cases[] = {
      {"depth format", &depth, 8, false, false, 0},
      {"depth format, raw", &depth, 3, true, false, 0},
      {"colour with the device depth", &colour, 8, false, false, -1},
      {"colour with source type 2", &colour, 2, false, false, 2},
      {"colour with source type 0", &colour, 0, false, false, 0},
      {"colour, alpha forced", &colour, 8, false, true, 3},
      {"colour read raw", &colour, 2, true, false, -1},
  };
  for (const Case& c : cases) {
    // The source type is a member, not an argument, so it is set for every case, including those
    // whose result does not depend on it.
    effect.m_eDepthFactorSourceType = c.sourceType;
    EXPECT_EQ(effect.GetDepthCastType(c.texture, c.raw, c.forceAlpha), c.cast) << c.what;
  }
}

}  // namespace
