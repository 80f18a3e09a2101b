#include <gtest/gtest.h>

#include <cstdlib>

#include <string>

#include "GPUGlareDef.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureLuminance.h"
#include "GPUTextureUtil.h"
#include "PostEffectFixture.h"

namespace release_test {

using namespace PPFX;

namespace {

constexpr uint32_t kBridgeFlags = 0x18a6800e;

}  // namespace

TEST_F(PostEffectInitTest, NeverInitialisedObjectReleasesNothing) {
  EXPECT_EQ(effect->Uninitialize(nullptr), S_OK);
  EXPECT_EQ(effect->OnLostDevice(), S_OK);
  EXPECT_EQ(effect->GetGPUDevice(), nullptr);
  EXPECT_EQ(effect->m_pLostDevice, nullptr);
  EXPECT_EQ(effect->m_pAutoExposureParam, nullptr);
  EXPECT_EQ(CSingleTextureUtil::GetInstance(), nullptr);
}

// initialised -> lost device -> lost device -> uninitialised, with what each state holds.
TEST_F(PostEffectInitTest, DeviceLossKeepsTheDeviceAndTheViewRecordsUntilTheFullRelease) {
  BindTargets(64, 36);
  PFX_INITPARAM param;
  param.m_nEffectViews = 2;
  ASSERT_EQ(Initialize(kBridgeFlags, 3, 3, &param), S_OK) << Win32Testing::GetDebugOutput();
  IGPUDevice* kitDevice = effect->GetGPUDevice();
  ASSERT_NE(effect->m_pAutoExposureParam, nullptr);
  effect->m_pAutoExposureParam[1].m_fKey = 0.3f;
  effect->m_pAutoExposureParam[1].m_fAdaptedExposure = 2.5f;
  effect->m_pAutoFocusParam[0].m_fFocusDistance = 7.0f;
  const int32_t allocationsBefore = s_iMemoryAllocationCount;

  ASSERT_EQ(effect->OnLostDevice(), S_OK);
  EXPECT_EQ(effect->GetGPUDevice(), kitDevice);
  EXPECT_EQ(effect->m_pLostDevice, kitDevice);
  EXPECT_FALSE(effect->IsInitialized());
  EXPECT_EQ(effect->m_pRenderBuffer, nullptr);
  EXPECT_EQ(effect->m_pRenderGlare, nullptr);
  EXPECT_EQ(effect->m_pDepthOfField, nullptr);
  EXPECT_EQ(effect->m_ppFeedbackBuffer, nullptr);
  EXPECT_EQ(effect->m_pBackBufferSurface, nullptr);
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 0) << "nothing stays attached to the lost device";
  ASSERT_NE(effect->m_pAutoExposureParam, nullptr);
  EXPECT_EQ(effect->m_pAutoExposureParam[1].m_fKey, 0.3f);
  EXPECT_EQ(effect->m_pAutoExposureParam[1].m_fAdaptedExposure, 2.5f);
  EXPECT_EQ(effect->m_pAutoFocusParam[0].m_fFocusDistance, 7.0f);
  EXPECT_EQ(effect->m_pAutoExposureParam[1].m_pQuerySceneLuminance, nullptr);
  EXPECT_EQ(effect->m_pAutoFocusParam[1].m_pQuerySceneDepth, nullptr);
  EXPECT_NE(CSingleTextureUtil::GetInstance(), nullptr);
  const int32_t allocationsLost = s_iMemoryAllocationCount;
  EXPECT_LT(allocationsLost, allocationsBefore);

  // A second loss changes nothing.
  EXPECT_EQ(effect->OnLostDevice(), S_OK);
  EXPECT_EQ(effect->m_pLostDevice, kitDevice);
  EXPECT_EQ(s_iMemoryAllocationCount, allocationsLost);
  EXPECT_EQ(effect->m_pAutoExposureParam[1].m_fKey, 0.3f);

  // The full release lets the kept device and the records go.
  EXPECT_EQ(effect->Uninitialize(nullptr), S_OK);
  EXPECT_EQ(effect->GetGPUDevice(), nullptr);
  EXPECT_EQ(effect->m_pLostDevice, nullptr);
  EXPECT_EQ(effect->m_pAutoExposureParam, nullptr);
  EXPECT_EQ(effect->m_pAutoFocusParam, nullptr);
  EXPECT_EQ(CSingleTextureUtil::GetInstance(), nullptr);
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 0);
  EXPECT_EQ(s_iMemoryAllocationCount, 0);
  EXPECT_EQ(s_pCurrentGPUDevice, nullptr);
}

// Handles registered while initialised are released with their wrappers; the engine's own
// objects keep their references.
TEST_F(PostEffectInitTest, ReleaseGivesUpRegisteredHandles) {
  BindTargets(64, 36);
  ASSERT_EQ(Initialize(kBridgeFlags), S_OK);
  D3D11_TEXTURE2D_DESC desc{8, 8, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                            D3D11_BIND_SHADER_RESOURCE, 0, 0};
  Com<ID3D11Texture2D> texture;
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
  Com<ID3D11ShaderResourceView> view;
  ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
  view->AddRef();
  const ULONG viewReferences = view->Release();
  CRenderTexture* wrapper = nullptr;
  ASSERT_EQ(effect->RegisterDeviceTexture(reinterpret_cast<uint64_t>(view.Get()), 8, 8, DXGI_FORMAT_R8G8B8A8_UNORM,
                                          nullptr, &wrapper),
            S_OK);
  ASSERT_EQ(effect->GetRegisteredRenderTextureCount(), 1u);
  EXPECT_EQ(effect->OnLostDevice(), S_OK);
  EXPECT_EQ(effect->GetRegisteredRenderTextureCount(), 0u);
  EXPECT_EQ(effect->GetRegisteredTextureCount(), 0u);
  view->AddRef();
  EXPECT_EQ(view->Release(), viewReferences);
}

// A host that lets the kit draw on a context of its own gets that context back with nothing of the
// kit bound on it, and the kept device still draws there.
TEST_F(PostEffectInitTest, ReleaseUnbindsTheKitFromTheHostsContext) {
  BindTargets(64, 36);
  ASSERT_EQ(Initialize(kBridgeFlags), S_OK);
  Com<ID3D11DeviceContext> deferred;
  ASSERT_EQ(device->CreateDeferredContext(0, &deferred), S_OK);
  effect->SetDeviceContext(deferred.Get());
  IGPUDevice* kit = effect->GetGPUDevice();
  ASSERT_EQ(kit->GetD3DDeviceContext(), deferred.Get());

  // What a frame leaves bound on the drawing context: a kit target, texture and sampler.
  CRenderTexture* entry = effect->m_pRenderBuffer->GetRenderTexture(1);
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(kit->SetRenderTarget(0, effect->m_pRenderBuffer->GetRenderTexture(0)->GetSurface()), S_OK);
  ID3D11ShaderResourceView* entryView = entry->GetTexture()->GetD3DShaderResourceView();
  ASSERT_NE(entryView, nullptr);
  deferred->PSSetShaderResources(3, 1, &entryView);
  deferred->VSSetShaderResources(0, 1, &entryView);
  deferred->GSSetShaderResources(127, 1, &entryView);
  ASSERT_EQ(kit->ApplySamplerStateMode(2, 0, 0) >= 0, true);
  ID3D11RenderTargetView* boundTarget = nullptr;
  deferred->OMGetRenderTargets(1, &boundTarget, nullptr);
  ASSERT_NE(boundTarget, nullptr);
  boundTarget->Release();

  ASSERT_EQ(effect->OnLostDevice(), S_OK);
  EXPECT_EQ(kit->GetD3DDeviceContext(), deferred.Get()) << "the host's context is given back";

  ID3D11RenderTargetView* targets[8] = {};
  ID3D11DepthStencilView* depth = nullptr;
  deferred->OMGetRenderTargets(8, targets, &depth);
  // Only the host's own back buffer and depth view may be bound there again.
  for (ID3D11RenderTargetView* target : targets) {
    if (target == nullptr) continue;
    EXPECT_EQ(target, backBufferView.Get());
    target->Release();
  }
  if (depth != nullptr) {
    EXPECT_EQ(depth, depthView.Get());
    depth->Release();
  }
  using GetViews = void (STDMETHODCALLTYPE ID3D11DeviceContext::*)(UINT, UINT, ID3D11ShaderResourceView**);
  using GetSamplers = void (STDMETHODCALLTYPE ID3D11DeviceContext::*)(UINT, UINT, ID3D11SamplerState**);
  const struct {
    const char* stage;
    GetViews views;
    GetSamplers samplers;
  } stages[] = {
      {"vertex", &ID3D11DeviceContext::VSGetShaderResources, &ID3D11DeviceContext::VSGetSamplers},
      {"pixel", &ID3D11DeviceContext::PSGetShaderResources, &ID3D11DeviceContext::PSGetSamplers},
      {"geometry", &ID3D11DeviceContext::GSGetShaderResources, &ID3D11DeviceContext::GSGetSamplers},
  };
  for (const auto& stage : stages) {
    SCOPED_TRACE(stage.stage);
    ID3D11ShaderResourceView* views[D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT] = {};
    (deferred.Get()->*stage.views)(0, D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT, views);
    for (ID3D11ShaderResourceView* view : views) EXPECT_EQ(view, nullptr);
    ID3D11SamplerState* samplers[D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT] = {};
    (deferred.Get()->*stage.samplers)(0, D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT, samplers);
    for (ID3D11SamplerState* sampler : samplers) EXPECT_EQ(sampler, nullptr);
  }
  ID3D11Buffer* indexBuffer = nullptr;
  DXGI_FORMAT indexFormat = DXGI_FORMAT_UNKNOWN;
  UINT indexOffset = 0;
  deferred->IAGetIndexBuffer(&indexBuffer, &indexFormat, &indexOffset);
  EXPECT_EQ(indexBuffer, nullptr);
  ID3D11InputLayout* layout = nullptr;
  deferred->IAGetInputLayout(&layout);
  EXPECT_EQ(layout, nullptr);

  EXPECT_EQ(effect->Uninitialize(nullptr), S_OK);
}

// The process-wide user glare definition keeps its star lines until the process ends; its own
// destructor gives them back then. Checked in a process of its own, which ends with them held:
// LeakSanitizer fails that process's exit if the destructor does not free them, and the lines
// never stay allocated in the process that runs the other tests.
TEST(PostEffectUserGlare, UserDefinitionIsReleasedAtProcessExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        GLAREDEF& user = CPostEffect::GetUserGlareDef();
        bool held = &user == &CPostEffect::GetUserGlareDef() &&
                    user.InitializeUserDef("user", 1.0f, 1.0f, 0.0f, 0, 1.0f, 1.0f, 1.0f, 0, 1.0f, 6, 1.0f, 1.0f, 1.0f,
                                           0.0f, 0, 0.5f, 0, 0.0f, 0.0f, 0.0f) == S_OK;
        // A star with lines of its own, as the star set the pipeline builds.
        GLARESTARDEF star;
        star.nStarLines = 6;
        star.pStarLines = AllocateKitArray<GLARESTARLINE>(6, __FILE__, __LINE__, "star lines");
        held = held && star.pStarLines != nullptr;
        user.starDef = star;
        held = held && s_iMemoryAllocationCount > 0;
        std::exit(held ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A manager that someone else left attached to the device is reported when the object lets go of
// everything of its own; the report names how many are left.
TEST_F(PostEffectInitTest, ReleaseReportsManagersStillRegistered) {
  BindTargets(64, 36);
  ASSERT_EQ(Initialize(kBridgeFlags), S_OK);
  s_uiMessageReport = 1;
  EXPECT_EQ(effect->Uninitialize(nullptr), S_OK);
  EXPECT_FALSE(Logged("still registered")) << "nothing of the object's own stays registered";

  ASSERT_EQ(Initialize(kBridgeFlags), S_OK);
  {
    // A device loss keeps the device, so the stray manager can let go of it afterwards.
    CRenderTextureArray stray("stray");
    const RenderTextureDesc desc{0, 8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 0, 0, DXGI_FORMAT_UNKNOWN};
    ASSERT_EQ(stray.Initialize(1, &desc, 0, false, 0), S_OK);
    ASSERT_EQ(stray.InitializeDevice(effect->GetGPUDevice()), S_OK);
    Win32Testing::ClearDebugOutput();
    EXPECT_EQ(effect->OnLostDevice(), S_OK);
    const int32_t left = CGPUResourceManage::GetRegisteredManagerCount();
    EXPECT_GT(left, 0);
    EXPECT_TRUE(Logged("CPostEffect::Uninitialize(): " + std::to_string(left) +
                       " managers are still registered with the device.\n"))
        << Win32Testing::GetDebugOutput();
  }
  s_uiMessageReport = 0;
}

}  // namespace release_test
