// The kit context's life on the software device: the states it passes through, what a
// re-initialisation keeps of each view, refused allocations, and contexts that share one engine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../kit_posteffect/PostEffectFixture.h"
#include "GPUInterfaceDevice.h"
#include "GPURenderTexture.h"
#include "ppfxContext.h"

using namespace PPFX;

namespace {

// Every block goes through the built-in allocator, except those asked for from `refusedFile`.
class FileRefusingAllocator : public CPfxMemoryAllocator {
 public:
  void* AllocateMemory(uint64_t size, const char* file, int line) override {
    if (refusedFile != nullptr && file != nullptr && std::strcmp(file, refusedFile) == 0) return nullptr;
    return CPfxMemoryAllocator::AllocateMemory(size, file, line);
  }

  const char* refusedFile = nullptr;
};

constexpr const char* kContextSourceFile = "..\\src\\ppfxContext.cpp";
constexpr const char* kRenderToTextureSourceFile = "..\\src\\ppfxRenderToTexture.cpp";
// The flags the game's bridge initialises its context with.
constexpr uint32_t kBridgeFlags = 0x18a6800e;

struct ContextLifeTest : PostEffectInitTest {
  void SetUp() override {
    PostEffectInitTest::SetUp();
    ASSERT_EQ(SetMemoryAllocator(&allocator), S_OK);
    s_uiMessageInfo = 1;
  }

  void TearDown() override {
    allocator.refusedFile = nullptr;
    for (IPfxContext_Dx11*& ctx : contexts) {
      if (ctx != nullptr) ctx->Release();
      ctx = nullptr;
    }
    if (s_pSinglePostEffect != nullptr) ppfxUninitialize();
    // Set by hand: the hook must not outlive the fixture even when a block leaked.
    s_pMemoryAllocator = &s_DefaultMemoryAllocator;
    s_uiMessageInfo = 0;
    PostEffectInitTest::TearDown();
  }

  // A context the fixture releases unless the test does (and then clears the slot).
  IPfxContext_Dx11* MakeContext(int slot = 0) {
    contexts[slot] = IPfxContext::Instantiate();
    return contexts[slot];
  }

  HRESULT InitializeContext(IPfxBaseContext* ctx, const PFX_INITPARAM* initParam = nullptr,
                            uint32_t flags = kBridgeFlags) {
    const CPostEffect::DeviceParam param = Param();
    return ctx->Initialize(&param, 3, 3, flags, initParam);
  }

  static ULONG References(IUnknown* object) {
    object->AddRef();
    return object->Release();
  }

  FileRefusingAllocator allocator;
  IPfxContext_Dx11* contexts[2] = {};
};

// A record with every group of fields away from its defaults, as a host with its own choices
// would hand it over.
PFX_INITPARAM FullInitParam(uint32_t width, uint32_t height) {
  PFX_INITPARAM param;
  param.m_nEffectViews = 2;
  param.m_uiRenderWidth = width;
  param.m_uiRenderHeight = height;
  param.m_fAspectRatio = static_cast<float>(width) / static_cast<float>(height);
  param.m_nRenderBuffers = 2;
  param.m_nWorkBuffers = 2;
  param.m_uiReferenceWidth = width;
  param.m_nGlareMaxStarLines = 6;
  param.m_nLightShafts = 4;
  param.m_iApertureLevelCombinationPreset = 3;
  param.m_fVelocityBufferScale = 0.5f;
  param.m_fAmbientOcclusionBufferScale = 0.5f;
  param.m_nMaxHeatShimmerParticles = 64;
  return param;
}

}  // namespace

// Instantiate, Initialize, a frame, device loss, Initialize again, Uninitialize, Release: the
// state at every step, the wrappers the application draws into, and everything given back.
TEST_F(ContextLifeTest, StatesFollowTheLifeAndEverythingIsGivenBack) {
  BindTargets(64, 48);
  const ULONG deviceReferences = References(device.Get());
  const ULONG contextReferences = References(context.Get());

  IPfxContext_Dx11* ctx = IPfxContext_Dx11::Instantiate();
  ASSERT_NE(ctx, nullptr);
  IPfxInterface* asInterface = ctx;
  EXPECT_EQ(ctx->GetRefCount(), 1);
  EXPECT_EQ(s_pSinglePostEffect, nullptr) << "the factory makes no engine";
  EXPECT_EQ(ctx->GetState(), 0);

  const PFX_INITPARAM param = FullInitParam(64, 48);
  ASSERT_EQ(InitializeContext(ctx, &param), S_OK) << Win32Testing::GetDebugOutput();
  CPostEffect* engine = s_pSinglePostEffect;
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(*ctx->GetImplementation(), engine);
  EXPECT_EQ(engine->m_nEffectViews, 2);
  EXPECT_EQ(ctx->GetState(), 1);
  EXPECT_EQ(asInterface->GetStatus(), 1) << "the interface's fifth slot answers the state";
  EXPECT_TRUE(asInterface->IsReady());
  EXPECT_TRUE(Logged("GPU total Resource used: "));
  EXPECT_TRUE(Logged("==== IPfxBaseContext::Initialize() succeeded. ====\n"));

  // The wrappers hold the engine's scene entry and velocity texture, owned by this context.
  IPfxRenderToTexture_Dx11* renderBuffer = IPfxBaseContext::GetRenderBuffer();
  IPfxRenderToTexture_Dx11* velocity = IPfxBaseContext::GetMotionBlurInternalVelocityTexture();
  ASSERT_NE(renderBuffer, nullptr);
  EXPECT_EQ(renderBuffer->GetRenderTexture(), engine->GetSceneRenderTexture());
  EXPECT_EQ(renderBuffer->GetOwnerContext(), ctx);
  ASSERT_NE(engine->m_pMotionBlurInternalVelocityTexture, nullptr) << "the bridge's flags ask for it";
  ASSERT_NE(velocity, nullptr);
  EXPECT_EQ(velocity->GetRenderTexture(), engine->m_pMotionBlurInternalVelocityTexture);
  EXPECT_EQ(velocity->GetOwnerContext(), ctx);

  // The frame goes through the flat interface, as an application drives it.
  ASSERT_EQ(IPfxBaseContext::BeginPostEffectScene(GPUCLEAR_DEPTH, nullptr, -1.0f, 0, -1), S_OK)
      << Win32Testing::GetDebugOutput();
  EXPECT_EQ(ctx->GetState(), 2);
  EXPECT_EQ(asInterface->GetStatus(), 2);
  ASSERT_EQ(IPfxBaseContext::EndPostEffectScene(0, 0), S_OK) << Win32Testing::GetDebugOutput();
  EXPECT_EQ(ctx->GetState(), 1);

  EXPECT_EQ(ctx->UninitializeDeviceResources(), S_OK);
  EXPECT_EQ(ctx->GetState(), -2);
  EXPECT_FALSE(asInterface->IsReady());
  EXPECT_EQ(s_pSinglePostEffect, engine) << "device loss keeps the engine";
  EXPECT_EQ(IPfxBaseContext::GetRenderBuffer(), nullptr);
  EXPECT_EQ(IPfxBaseContext::GetMotionBlurInternalVelocityTexture(), nullptr);
  EXPECT_TRUE(Logged("IPfxBaseContext::UninitializeDeviceResources(): s_pSinglePostEffect->OnLostDevice() succeeded.\n"));

  ASSERT_EQ(InitializeContext(ctx, &param), S_OK) << Win32Testing::GetDebugOutput();
  EXPECT_EQ(s_pSinglePostEffect, engine) << "the engine is initialised again in place";
  EXPECT_EQ(ctx->GetState(), 1);
  ASSERT_NE(IPfxBaseContext::GetRenderBuffer(), nullptr);
  EXPECT_EQ(IPfxBaseContext::GetRenderBuffer()->GetRenderTexture(), engine->GetSceneRenderTexture());

  EXPECT_EQ(ctx->Uninitialize(), S_OK);
  EXPECT_EQ(ctx->GetState(), 0);
  EXPECT_EQ(s_pSinglePostEffect, nullptr);
  EXPECT_EQ(*ctx->GetImplementation(), nullptr);
  EXPECT_EQ(IPfxBaseContext::GetRenderBuffer(), nullptr);
  EXPECT_TRUE(Logged("IPfxBaseContext::Uninitialize(): s_pSinglePostEffect->Uninitialize() succeeded.\n"));
  EXPECT_EQ(s_iMemoryAllocationCount, 1) << "only the context itself is left";

  EXPECT_EQ(ctx->Release(), 0);
  EXPECT_TRUE(Logged("==== IPfxBaseContext::~IPfxBaseContext() succeeded. ====\n"));
  EXPECT_EQ(s_iMemoryAllocationCount, 0);
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 0);
  EXPECT_EQ(s_pCurrentGPUDevice, nullptr);
  EXPECT_EQ(References(device.Get()), deviceReferences);
  EXPECT_EQ(References(context.Get()), contextReferences);
}

// The last Release of a context that still has its engine deletes it and lets the wrappers go; a
// wrapper the application still holds is emptied, so that it never reads the freed context.
TEST_F(ContextLifeTest, ReleaseDeletesTheEngineAndEmptiesWrappersStillHeld) {
  BindTargets(32, 32);
  IPfxContext_Dx11* ctx = MakeContext();
  ASSERT_EQ(InitializeContext(ctx), S_OK);
  IPfxRenderToTexture_Dx11* held = IPfxBaseContext::GetRenderBuffer();
  ASSERT_NE(held, nullptr);
  held->AddRef();

  EXPECT_EQ(ctx->Release(), 0);
  contexts[0] = nullptr;
  EXPECT_EQ(s_pSinglePostEffect, nullptr);
  EXPECT_EQ(IPfxBaseContext::GetRenderBuffer(), nullptr);
  EXPECT_TRUE(Logged("IPfxBaseContext::~IPfxBaseContext(): s_pSinglePostEffect->Uninitialize() succeeded.\n"));
  EXPECT_EQ(held->GetRenderTexture(), nullptr);
  EXPECT_EQ(held->Release(), 0);
  EXPECT_EQ(s_iMemoryAllocationCount, 0);
}

// Inside a scene the engine refuses to be released: Uninitialize reports it and keeps the engine;
// the context's destruction still frees it.
TEST_F(ContextLifeTest, InsideASceneUninitializeRefusesAndReleaseStillFrees) {
  BindTargets(32, 32);
  IPfxContext_Dx11* ctx = MakeContext();
  ASSERT_EQ(InitializeContext(ctx), S_OK);
  ASSERT_EQ(s_pSinglePostEffect->BeginPostEffectScene(GPUCLEAR_DEPTH, nullptr, -1.0f, 0, -1), S_OK);

  EXPECT_EQ(ctx->Uninitialize(), E_FAIL);
  EXPECT_TRUE(Logged("IPfxBaseContext::Uninitialize(): s_pSinglePostEffect->Uninitialize() failed (0x80004005: E_FAIL).\n"));
  EXPECT_NE(s_pSinglePostEffect, nullptr);
  EXPECT_EQ(ctx->GetState(), 2);
  EXPECT_FALSE(Logged("==== IPfxBaseContext::Uninitialize() succeeded. ====\n"));

  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(ctx->Release(), 0);
  contexts[0] = nullptr;
  EXPECT_TRUE(Logged("IPfxBaseContext::~IPfxBaseContext(): s_pSinglePostEffect->Uninitialize() failed (0x80004005: E_FAIL).\n"));
  EXPECT_FALSE(Logged("==== IPfxBaseContext::~IPfxBaseContext() succeeded. ====\n"));
  EXPECT_EQ(s_pSinglePostEffect, nullptr);
  EXPECT_EQ(s_iMemoryAllocationCount, 0);
}

// Without an engine the releases have nothing to do: 0, and nothing but their banners.
TEST_F(ContextLifeTest, WithoutAnEngineTheReleasesLogOnlyTheirBanners) {
  IPfxContext_Dx11* ctx = MakeContext();
  ASSERT_NE(ctx, nullptr);
  const struct {
    HRESULT (IPfxBaseContext::*call)();
    const char* banners;
  } kCases[] = {
      {&IPfxBaseContext::Uninitialize,
       "==== IPfxBaseContext::Uninitialize() ====\n==== IPfxBaseContext::Uninitialize() succeeded. ====\n"},
      {&IPfxBaseContext::UninitializeDeviceResources,
       "==== IPfxBaseContext::UninitializeDeviceResources() ====\n"
       "==== IPfxBaseContext::UninitializeDeviceResources() succeeded. ====\n"},
  };
  for (const auto& c : kCases) {
    Win32Testing::ClearDebugOutput();
    EXPECT_EQ((ctx->*c.call)(), S_OK);
    // Each message is a located prefix and the text; the texts alone must be the banners.
    std::string texts;
    const std::string output = Win32Testing::GetDebugOutput();
    for (size_t at = output.find("PPFX: "); at != std::string::npos; at = output.find("PPFX: ", at + 1)) {
      const size_t start = at + 6;
      const size_t end = output.find('\n', start);
      texts += output.substr(start, end - start + 1);
    }
    EXPECT_EQ(texts, c.banners);
    EXPECT_EQ(ctx->GetState(), 0);
  }
  EXPECT_EQ(s_pSinglePostEffect, nullptr);
}

// A second Initialize keeps each view's adapted exposure, luminance and focus for the views that
// are still there; values a view cannot have held start again from 1.0 and 0.18.
TEST_F(ContextLifeTest, ReinitialisationKeepsTheViewsAdaptation) {
  struct View {
    float exposure, luminance, focus;
  };
  const struct {
    const char* name;
    int32_t viewsBefore, viewsAfter;
    std::vector<View> set;       // per view before the second Initialize
    std::vector<View> expected;  // per view after it
  } kCases[] = {
      {"two views", 2, 2, {{2.5f, 0.4f, 7.0f}, {0.5f, 1.25f, 30.0f}}, {{2.5f, 0.4f, 7.0f}, {0.5f, 1.25f, 30.0f}}},
      {"three views to one", 3, 1, {{2.5f, 0.4f, 7.0f}, {3.0f, 0.5f, 8.0f}, {4.0f, 0.6f, 9.0f}}, {{2.5f, 0.4f, 7.0f}}},
      {"exposure too large", 1, 1, {{70000.0f, 0.4f, 7.0f}}, {{1.0f, 0.18f, 7.0f}}},
      {"no luminance", 1, 1, {{2.5f, 0.0f, 7.0f}}, {{1.0f, 0.18f, 7.0f}}},
      {"at the upper limits", 1, 1, {{65536.0f, 256.0f, 7.0f}}, {{65536.0f, 256.0f, 7.0f}}},
  };
  BindTargets(32, 32);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IPfxContext_Dx11* ctx = MakeContext();
    PFX_INITPARAM param;
    param.m_nEffectViews = c.viewsBefore;
    ASSERT_EQ(InitializeContext(ctx, &param), S_OK) << Win32Testing::GetDebugOutput();
    CPostEffect* engine = s_pSinglePostEffect;
    for (int32_t i = 0; i < c.viewsBefore; ++i) {
      engine->ResetAutoExposure(i, c.set[i].luminance, c.set[i].exposure);
      engine->ResetAutoFocus(i, c.set[i].focus);
    }

    param.m_nEffectViews = c.viewsAfter;
    ASSERT_EQ(InitializeContext(ctx, &param), S_OK) << Win32Testing::GetDebugOutput();
    ASSERT_EQ(engine->m_nEffectViews, c.viewsAfter);
    for (int32_t i = 0; i < c.viewsAfter; ++i) {
      EXPECT_EQ(engine->GetAutoExposureValue(i), c.expected[i].exposure) << "view " << i;
      EXPECT_EQ(engine->GetAutoExposureLuminance(i), c.expected[i].luminance) << "view " << i;
      EXPECT_EQ(engine->GetAutoFocusValue(i), c.expected[i].focus) << "view " << i;
    }
    ctx->Release();
    contexts[0] = nullptr;
    EXPECT_EQ(s_iMemoryAllocationCount, 0);
  }
}

// A refused Initialize is reported under the context's name, leaves no wrappers and no state to
// work with; the engine stays for the next Initialize.
TEST_F(ContextLifeTest, ARefusedInitializeLeavesNothingToWorkWith) {
  BindTargets(32, 32);
  IPfxContext_Dx11* ctx = MakeContext();
  ASSERT_EQ(InitializeContext(ctx), S_OK);
  CPostEffect* engine = s_pSinglePostEffect;
  PFX_INITPARAM noViews;
  noViews.m_nEffectViews = 0;
  EXPECT_EQ(InitializeContext(ctx, &noViews), E_INVALIDARG);
  EXPECT_TRUE(Logged(
      "IPfxBaseContext::Initialize(): s_pSinglePostEffect->Initialize() failed (0x80070057: E_INVALIDARG).\n"));
  EXPECT_EQ(ctx->GetState(), 0);
  EXPECT_EQ(IPfxBaseContext::GetRenderBuffer(), nullptr);
  EXPECT_EQ(IPfxBaseContext::GetMotionBlurInternalVelocityTexture(), nullptr);
  EXPECT_EQ(s_pSinglePostEffect, engine);

  EXPECT_EQ(InitializeContext(ctx), S_OK);
  EXPECT_EQ(s_pSinglePostEffect, engine);
  EXPECT_EQ(ctx->GetState(), 1);
}

// The first Initialize of a context that has no engine of its own saves no views: the engine's
// start values stand.
TEST_F(ContextLifeTest, AFreshContextKeepsNoViews) {
  BindTargets(32, 32);
  IPfxContext_Dx11* first = MakeContext(0);
  ASSERT_EQ(InitializeContext(first), S_OK);
  s_pSinglePostEffect->ResetAutoExposure(0, 0.4f, 2.5f);

  IPfxContext_Dx11* second = MakeContext(1);
  ASSERT_EQ(InitializeContext(second), S_OK);
  EXPECT_EQ(*second->GetImplementation(), nullptr) << "the engine stays the first context's";
  EXPECT_EQ(second->GetState(), 0);
  EXPECT_EQ(first->GetState(), 1);
  EXPECT_EQ(s_pSinglePostEffect->GetAutoExposureValue(0), 1.0f);
  EXPECT_EQ(s_pSinglePostEffect->GetAutoExposureLuminance(0), 0.18f);
}

// A refused allocation is reported as E_OUTOFMEMORY (null for the factory and SetDeviceContext)
// and leaves everything as it was.
TEST_F(ContextLifeTest, RefusedAllocationsChangeNothing) {
  BindTargets(32, 32);
  allocator.refusedFile = kContextSourceFile;
  EXPECT_EQ(IPfxContext::Instantiate(), nullptr);
  EXPECT_EQ(IPfxContext_Dx11::Instantiate(), nullptr);
  EXPECT_EQ(s_iMemoryAllocationCount, 0);

  allocator.refusedFile = nullptr;
  IPfxContext_Dx11* ctx = MakeContext();
  ASSERT_NE(ctx, nullptr);

  // No engine yet: the engine itself is refused.
  allocator.refusedFile = kContextSourceFile;
  EXPECT_EQ(InitializeContext(ctx), E_OUTOFMEMORY);
  EXPECT_TRUE(Logged("IPfxBaseContext::Initialize(): s_pSinglePostEffect could not be allocated.\n"));
  EXPECT_EQ(ctx->SetDeviceContext(context.Get()), nullptr);
  EXPECT_TRUE(Logged("IPfxBaseContext::SetDeviceContext(): s_pSinglePostEffect could not be allocated.\n"));
  EXPECT_EQ(s_pSinglePostEffect, nullptr);
  EXPECT_EQ(*ctx->GetImplementation(), nullptr);
  EXPECT_EQ(ctx->GetState(), 0);
  EXPECT_EQ(s_iMemoryAllocationCount, 1);

  // With an engine: the record of the views to keep is refused before anything is let go.
  allocator.refusedFile = nullptr;
  ASSERT_EQ(InitializeContext(ctx), S_OK);
  CPostEffect* engine = s_pSinglePostEffect;
  s_pSinglePostEffect->ResetAutoExposure(0, 0.4f, 2.5f);
  IPfxRenderToTexture_Dx11* renderBuffer = IPfxBaseContext::GetRenderBuffer();
  const int32_t live = s_iMemoryAllocationCount;
  allocator.refusedFile = kContextSourceFile;
  EXPECT_EQ(InitializeContext(ctx), E_OUTOFMEMORY);
  EXPECT_EQ(s_pSinglePostEffect, engine);
  EXPECT_EQ(ctx->GetState(), 1);
  EXPECT_EQ(IPfxBaseContext::GetRenderBuffer(), renderBuffer);
  EXPECT_EQ(engine->GetAutoExposureValue(0), 2.5f);
  EXPECT_EQ(s_iMemoryAllocationCount, live);

  // The wrappers refused: no success is claimed without them.
  allocator.refusedFile = kRenderToTextureSourceFile;
  EXPECT_EQ(InitializeContext(ctx), E_OUTOFMEMORY);
  EXPECT_TRUE(Logged("IPfxBaseContext::Initialize(): IPfxRenderToTexture_Dx11 could not be allocated.\n"));
  EXPECT_EQ(IPfxBaseContext::GetRenderBuffer(), nullptr);
  EXPECT_EQ(IPfxBaseContext::GetMotionBlurInternalVelocityTexture(), nullptr);

  allocator.refusedFile = nullptr;
  EXPECT_EQ(InitializeContext(ctx), S_OK);
  EXPECT_NE(IPfxBaseContext::GetRenderBuffer(), nullptr);
}

// Whatever deletes the shared engine (another context, or the entry functions), every context
// then answers as one without an engine, and its next Initialize makes a new one.
TEST_F(ContextLifeTest, AContextWhoseEngineWasDeletedElsewhereStartsAgain) {
  BindTargets(32, 32);
  const struct {
    const char* name;
    void (*deleteEngine)(ContextLifeTest& test);
  } kCases[] = {
      {"the other context released",
       [](ContextLifeTest& test) {
         test.contexts[1]->Release();
         test.contexts[1] = nullptr;
       }},
      {"the other context uninitialised", [](ContextLifeTest& test) { test.contexts[1]->Uninitialize(); }},
      {"the entry function", [](ContextLifeTest&) { ppfxUninitialize(); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IPfxContext_Dx11* first = MakeContext(0);
    MakeContext(1);
    ASSERT_EQ(InitializeContext(first), S_OK);
    ASSERT_EQ(InitializeContext(contexts[1]), S_OK);
    IPfxRenderToTexture_Dx11* held = IPfxBaseContext::GetRenderBuffer();
    held->AddRef();

    c.deleteEngine(*this);
    EXPECT_EQ(s_pSinglePostEffect, nullptr);
    EXPECT_EQ(first->GetState(), 0);
    EXPECT_FALSE(first->IsReady());

    // The next Initialize makes an engine of the first context's own.
    ASSERT_EQ(InitializeContext(first), S_OK);
    ASSERT_NE(s_pSinglePostEffect, nullptr);
    EXPECT_EQ(*first->GetImplementation(), s_pSinglePostEffect);
    EXPECT_EQ(first->GetState(), 1);
    held->Release();

    for (IPfxContext_Dx11*& ctx : contexts) {
      if (ctx != nullptr) ctx->Release();
      ctx = nullptr;
    }
    EXPECT_EQ(s_pSinglePostEffect, nullptr);
    EXPECT_EQ(s_iMemoryAllocationCount, 0);
  }
}

// A render-to-texture object finds its owner's engine through the context: on the device of the
// context that holds the engine, and inside its scene; a context without the engine gives none.
TEST_F(ContextLifeTest, WrappersReachTheEngineOfTheirOwner) {
  BindTargets(32, 32);
  IPfxContext_Dx11* owner = MakeContext(0);
  IPfxContext_Dx11* other = MakeContext(1);
  ASSERT_EQ(InitializeContext(owner), S_OK);

  IPfxRenderToTexture_Dx11* wrapper = IPfxRenderToTexture_Dx11::Instantiate();
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper->Initialize(other, 16, 16, 1, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 0, 0), E_INVALIDARG);
  EXPECT_EQ(wrapper->Initialize(owner, 16, 16, 1, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 0, 0), S_OK);
  EXPECT_EQ(wrapper->GetWidth(), 16u);

  ASSERT_EQ(s_pSinglePostEffect->BeginPostEffectScene(GPUCLEAR_DEPTH, nullptr, -1.0f, 0, -1), S_OK);
  Win32Testing::ClearDebugOutput();
  wrapper->Uninitialize();
  EXPECT_TRUE(
      Logged("IPfxBaseRenderToTexture::Uninitialize(): Called while BeginPostEffectScene() and EndPostEffectScene().\n"));
  ASSERT_EQ(s_pSinglePostEffect->EndPostEffectScene(0x2, 0), S_OK);
  wrapper->Release();
}

// The stage callback set through the context reaches the engine's Initialize, and
// SetDeviceContext makes the engine it hands the context to.
TEST_F(ContextLifeTest, CallbackAndDeviceContextReachTheEngine) {
  BindTargets(32, 32);
  IPfxContext_Dx11* ctx = MakeContext();
  struct Seen {
    std::vector<uint32_t> stages;
  } seen;
  IPfxBaseContext::SetInitializeCallback(
      [](uint32_t stage, void* userData) { static_cast<Seen*>(userData)->stages.push_back(stage); }, 0x5, &seen);

  EXPECT_EQ(ctx->SetDeviceContext(context.Get()), nullptr) << "no device yet to have had a context";
  ASSERT_NE(s_pSinglePostEffect, nullptr);
  EXPECT_EQ(*ctx->GetImplementation(), s_pSinglePostEffect);
  EXPECT_EQ(ctx->GetState(), 0) << "an engine without a device";
  EXPECT_EQ(s_pSinglePostEffect->m_pDeviceContext, context.Get());

  ASSERT_EQ(InitializeContext(ctx), S_OK) << Win32Testing::GetDebugOutput();
  EXPECT_EQ((std::vector<uint32_t>{1, 4}), seen.stages);
  Com<ID3D11DeviceContext> deferred;
  ASSERT_EQ(device->CreateDeferredContext(0, &deferred), S_OK);
  EXPECT_EQ(ctx->SetDeviceContext(deferred.Get()), context.Get());
  EXPECT_EQ(s_pSinglePostEffect->GetGPUDevice()->GetD3DDeviceContext(), deferred.Get());
  EXPECT_EQ(ctx->SetDeviceContext(nullptr), deferred.Get());
  EXPECT_EQ(ctx->Uninitialize(), S_OK);
}
