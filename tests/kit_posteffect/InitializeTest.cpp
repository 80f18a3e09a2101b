#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "GPUDepthOfField.h"
#include "GPURenderGlare.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureLuminance.h"
#include "GPUTextureUtil.h"
#include "PostEffectFixture.h"
#include "RenderTextureTestAccess.h"
#include "TextureReadBack.h"

using namespace PPFX;

namespace {

// The flags the module bridge initialises with.
constexpr uint32_t kBridgeFlags = 0x18a6800e;

// Refuses kit allocations made from source files whose name contains `file`: the first `skip`
// of them pass, every later one is refused. Others always pass.
class RefusingAllocator : public CPfxMemoryAllocator {
 public:
  void* AllocateMemory(uint64_t size, const char* file, int line) override {
    if (file != nullptr && !match.empty() && std::strstr(file, match.c_str()) != nullptr) {
      if (skip == 0) {
        ++refused;
        return nullptr;
      }
      --skip;
    }
    return CPfxMemoryAllocator::AllocateMemory(size, file, line);
  }
  std::string match;
  int skip = 0;
  int refused = 0;
};

struct AllocatorScope {
  explicit AllocatorScope(CPfxMemoryAllocator* allocator) { EXPECT_EQ(SetMemoryAllocator(allocator), S_OK); }
  ~AllocatorScope() { SetMemoryAllocator(nullptr); }
};

D3D11_TEXTURE2D_DESC DescOf(IGPUSurface* surface) {
  D3D11_TEXTURE2D_DESC desc{};
  static_cast<ID3D11Texture2D*>(surface->GetD3DResource())->GetDesc(&desc);
  return desc;
}

std::vector<uint32_t> s_stages;
void RecordStage(uint32_t stage, void* user) {
  s_stages.push_back(stage);
  EXPECT_EQ(user, &s_stages);
}

}  // namespace

TEST_F(PostEffectInitTest, BridgeFlagsBuildEveryTextureClearedOnTheDevice) {
  BindTargets(1280, 720);
  PPFX::RenderTextureTestAccess::RestoreLayerOptionAtLoad();
  s_stages.clear();
  CPostEffect::SetInitializeStageCallback(RecordStage, 0x5, &s_stages);

  ASSERT_EQ(Initialize(kBridgeFlags), S_OK) << Win32Testing::GetDebugOutput();
  EXPECT_EQ(s_stages, (std::vector<uint32_t>{1, 4}));
  EXPECT_EQ(CRenderTexture::GetLayerOption(), 0);
  EXPECT_TRUE(effect->IsInitialized());

  // The buffer plan's decisions reach the device: one scene entry that is also the work entry
  // plus one ping-pong entry, 1280 x 720 in R8G8B8A8_UNORM.
  CRenderTextureArray* buffer = effect->m_pRenderBuffer;
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(buffer->m_iCount, 2);
  for (int32_t i = 0; i < buffer->m_iCount; ++i) {
    SCOPED_TRACE("render buffer entry " + std::to_string(i));
    CRenderTexture* entry = buffer->GetRenderTexture(i);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetDesc().Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    const D3D11_TEXTURE2D_DESC desc = DescOf(entry->GetSurface());
    EXPECT_EQ(desc.Width, 1280u);
    EXPECT_EQ(desc.Height, 720u);
    // Stored typeless, so that the plain and the sRGB views both read it.
    EXPECT_EQ(desc.Format, DXGI_FORMAT_R8G8B8A8_TYPELESS);
  }

  // Every texture made reads back the default clear: zero colour, depth 1.0 with stencil 0.
  std::vector<std::pair<std::string, IGPUSurface*>> surfaces;
  for (int32_t i = 0; i < buffer->m_iCount; ++i) {
    surfaces.emplace_back("m_pRenderBuffer[" + std::to_string(i) + "]", buffer->GetRenderTexture(i)->GetSurface());
  }
  for (int32_t v = 0; v < effect->m_nEffectViews; ++v) {
    ASSERT_NE(effect->m_ppFeedbackBuffer, nullptr);
    CRenderTextureArray* feedback = effect->m_ppFeedbackBuffer[v];
    ASSERT_NE(feedback, nullptr);
    for (int32_t i = 0; i < feedback->m_iCount; ++i) {
      surfaces.emplace_back("m_ppFeedbackBuffer[" + std::to_string(v) + "][" + std::to_string(i) + "]",
                            feedback->GetRenderTexture(i)->GetSurface());
    }
  }
  ASSERT_NE(effect->m_pGlareModulatorWork, nullptr);
  surfaces.emplace_back("m_pGlareModulatorWork", effect->m_pGlareModulatorWork->GetRenderTexture(0)->GetSurface());
  ASSERT_NE(effect->m_pMotionBlurInternalVelocityTexture, nullptr);
  surfaces.emplace_back("m_pMotionBlurInternalVelocityTexture", effect->m_pMotionBlurInternalVelocityTexture->GetSurface());
  for (const auto& [name, surface] : surfaces) {
    SCOPED_TRACE(name);
    ASSERT_NE(surface, nullptr);
    const std::vector<uint8_t> bytes = readback::Bytes(context.Get(), surface->GetD3DResource());
    ASSERT_FALSE(bytes.empty());
    size_t nonZero = 0;
    for (uint8_t byte : bytes) nonZero += byte != 0;
    EXPECT_EQ(nonZero, 0u);
  }
  if (buffer->m_apDepthStencilSurface[0] != nullptr) {
    const std::vector<uint8_t> depth =
        readback::Bytes(context.Get(), buffer->m_apDepthStencilSurface[0]->GetD3DResource());
    ASSERT_FALSE(depth.empty());
    uint32_t first = 0;
    std::memcpy(&first, depth.data(), 4);
    EXPECT_EQ(first, 0x00FFFFFFu) << "depth 1.0, stencil 0";
  }

  // The host's target is bound again (the kit device binds a colour target with the depth view of
  // its own framebuffer, which the wrapped back buffer does not have).
  Com<ID3D11RenderTargetView> bound;
  context->OMGetRenderTargets(1, &bound, nullptr);
  EXPECT_EQ(bound.Get(), backBufferView.Get());
}

// Each refusal: the code, the message, and what the object holds afterwards: the previous
// initialisation released but its device kept for the next call, every feature off.
TEST_F(PostEffectInitTest, RefusedArgumentsReleaseThePreviousInitialisation) {
  BindTargets(64, 36);
  Com<ID3D11DeviceContext> deferred;
  ASSERT_EQ(device->CreateDeferredContext(0, &deferred), S_OK);
  struct Case {
    const char* name;
    std::function<HRESULT(PostEffectInitTest&)> call;
    HRESULT code;
    const char* message;  // null: the message must not appear
    bool fresh;           // on an object that never had a device
  };
  const Case cases[] = {
      {"no device record", [](PostEffectInitTest& t) { return t.effect->Initialize(nullptr, 3, 3, kBridgeFlags, nullptr); },
       E_INVALIDARG, "CPostEffect::Initialize(): DeviceParam must be set.\n", false},
      {"negative glare quality", [](PostEffectInitTest& t) { return t.Initialize(kBridgeFlags, -1); }, E_INVALIDARG,
       "CPostEffect::Initialize(): Argment iGlareQuality must be greater than or equal to 0.\n", false},
      {"deferred context",
       [&deferred](PostEffectInitTest& t) {
         const CPostEffect::DeviceParam param{deferred.Get(), 1, nullptr};
         return t.effect->Initialize(&param, 3, 3, kBridgeFlags, nullptr);
       },
       E_INVALIDARG, "CPostEffect::Initialize(): Device context must be immediate context.\n", false},
      {"no views",
       [](PostEffectInitTest& t) {
         PFX_INITPARAM param;
         param.m_nEffectViews = 0;
         return t.Initialize(kBridgeFlags, 3, 3, &param);
       },
       E_INVALIDARG, "CPostEffect::Initialize(): PFX_INITPARAM::m_nEffectViews must be greater than or equal to 0.\n",
       false},
      {"external scene with depth texture", [](PostEffectInitTest& t) { return t.Initialize(0x800 | 0x10000 | 0x40000); },
       E_INVALIDARG, "CPostEffect::Initialize(): PFXINIT_DEPTHTEXTURE cannot be set with PFXINIT_RENDERSCENE_EXTERNAL\n",
       false},
      {"external scene with depth texture, warnings off",
       [](PostEffectInitTest& t) {
         const uint32_t warnings = s_uiMessageWarning;
         s_uiMessageWarning = 0;
         const HRESULT hr = t.Initialize(0x800 | 0x10000 | 0x40000);
         s_uiMessageWarning = warnings;
         return hr;
       },
       E_INVALIDARG, nullptr, false},
      {"no context for the device",
       [](PostEffectInitTest& t) {
         const CPostEffect::DeviceParam param{nullptr, 1, nullptr};
         return t.effect->Initialize(&param, 3, 3, kBridgeFlags, nullptr);
       },
       E_ABORT, "CPostEffect::Initialize(): IGPUDevice::CreateDevice() failed.\n", true},
      {"no render target bound",
       [](PostEffectInitTest& t) {
         t.context->OMSetRenderTargets(0, nullptr, nullptr);
         const HRESULT hr = t.Initialize(kBridgeFlags);
         ID3D11RenderTargetView* views[] = {t.backBufferView.Get()};
         t.context->OMSetRenderTargets(1, views, t.depthView.Get());
         return hr;
       },
       E_ABORT, "CPostEffect::Initialize(): IGPUDevice::CreateDevice() failed.\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each refusal follows a working initialisation, which it must release.
    ASSERT_EQ(Initialize(kBridgeFlags), S_OK) << Win32Testing::GetDebugOutput();
    IGPUDevice* kept = effect->GetGPUDevice();
    if (c.fresh) {
      ASSERT_EQ(effect->Uninitialize(nullptr), S_OK);
      kept = nullptr;
    }
    Win32Testing::ClearDebugOutput();
    EXPECT_EQ(c.call(*this), c.code);
    if (c.message != nullptr) {
      EXPECT_TRUE(Logged(c.message)) << Win32Testing::GetDebugOutput();
    } else {
      EXPECT_FALSE(Logged("PFXINIT_DEPTHTEXTURE cannot be set")) << Win32Testing::GetDebugOutput();
    }
    EXPECT_EQ(effect->GetGPUDevice(), kept);
    EXPECT_FALSE(effect->IsInitialized());
    EXPECT_EQ(effect->m_pRenderBuffer, nullptr);
    EXPECT_EQ(effect->m_pRenderGlare, nullptr);
    EXPECT_EQ(effect->m_ppFeedbackBuffer, nullptr);
    if (c.code == E_INVALIDARG) {
      // Refused before the flags took effect; a device that cannot be made comes after.
      const PostEffectFeatureSwitches& s = effect->GetFeatureSwitches();
      EXPECT_EQ(s.DepthOfField | s.MotionBlur | s.Feedback | s.GlareModulator | s.Antialias, 0);
    }
    if (c.fresh) {
      EXPECT_EQ(CSingleTextureUtil::GetInstance(), nullptr) << "no utilities without a device";
    }
  }
}

TEST_F(PostEffectInitTest, InsideASceneNothingChanges) {
  BindTargets(64, 36);
  ASSERT_EQ(Initialize(kBridgeFlags), S_OK);
  CRenderTextureArray* buffer = effect->m_pRenderBuffer;
  IGPUDevice* kitDevice = effect->GetGPUDevice();
  effect->m_bInScene = 1;
  EXPECT_EQ(Initialize(0x40000), E_FAIL);
  EXPECT_TRUE(
      Logged("CPostEffect::Initialize(): Cannot be called between BeginPostEffectScene() and EndPostEffectScene().\n"));
  EXPECT_EQ(effect->Uninitialize(nullptr), E_FAIL);
  EXPECT_TRUE(
      Logged("CPostEffect::Uninitialize(): Cannot be called between BeginPostEffectScene() and EndPostEffectScene().\n"));
  EXPECT_EQ(effect->m_pRenderBuffer, buffer);
  EXPECT_EQ(effect->GetGPUDevice(), kitDevice);
  EXPECT_EQ(effect->GetInitFlags() & 0xF, 0x2u);
  EXPECT_EQ(effect->GetFeatureSwitches().Feedback, 1);
  effect->m_bInScene = 0;
}

// A record of more views than an engine is made for is refused before anything changes, as at the
// kit's other doors: the previous initialisation keeps its buffers, device, flags and views.
TEST_F(PostEffectInitTest, MoreViewsThanTheLimitChangeNothing) {
  BindTargets(64, 36);
  ASSERT_EQ(Initialize(kBridgeFlags), S_OK);
  CRenderTextureArray* buffer = effect->m_pRenderBuffer;
  IGPUDevice* kitDevice = effect->GetGPUDevice();
  const uint32_t flags = effect->GetInitFlags();
  for (int32_t views : {PFX_EFFECT_VIEWS_MAX + 1, INT32_MAX}) {
    SCOPED_TRACE(views);
    PFX_INITPARAM param;
    param.m_nEffectViews = views;
    Win32Testing::ClearDebugOutput();
    EXPECT_EQ(Initialize(0x40000, 3, 3, &param), E_INVALIDARG);
    EXPECT_TRUE(Logged("CPostEffect::Initialize(): PFX_INITPARAM::m_nEffectViews must be at most 1024.\n"))
        << Win32Testing::GetDebugOutput();
    EXPECT_TRUE(effect->IsInitialized());
    EXPECT_EQ(effect->m_pRenderBuffer, buffer);
    EXPECT_EQ(effect->GetGPUDevice(), kitDevice);
    EXPECT_EQ(effect->GetInitFlags(), flags);
    EXPECT_EQ(effect->m_nEffectViews, 1);
    EXPECT_EQ(effect->GetFeatureSwitches().Feedback, 1);
  }
}

// A failed kit allocation anywhere in Initialize's own steps is reported as E_OUTOFMEMORY and
// leaves the object released, never working on with a null object.
TEST_F(PostEffectInitTest, EveryRefusedAllocationOfInitializeFailsCleanly) {
  BindTargets(64, 36);
  RefusingAllocator allocator;
  AllocatorScope scope(&allocator);
  allocator.match = "GPUPostEffectInit.cpp";
  for (int skip = 0;; ++skip) {
    SCOPED_TRACE("allocations allowed: " + std::to_string(skip));
    ASSERT_LT(skip, 64) << "Initialize never succeeded";
    allocator.skip = skip;
    allocator.refused = 0;
    Win32Testing::ClearDebugOutput();
    const HRESULT hr = Initialize(kBridgeFlags, 3, 3);
    if (allocator.refused == 0) {
      EXPECT_EQ(hr, S_OK);
      break;
    }
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_TRUE(Logged("could not be allocated")) << Win32Testing::GetDebugOutput();
    EXPECT_EQ(effect->GetGPUDevice(), nullptr);
    EXPECT_EQ(effect->m_pRenderBuffer, nullptr);
    EXPECT_EQ(effect->m_pAutoExposureParam, nullptr);
    EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 0);
    EXPECT_EQ(s_iMemoryAllocationCount, 0) << "everything made before the refusal was given back";
  }
  allocator.match.clear();
  effect.reset();
}

// The texture utilities failing their device initialisation: the code comes back, the host's
// targets are bound again and the device and the constructed objects wait for the next call.
TEST_F(PostEffectInitTest, TextureUtilityFailureKeepsTheDevice) {
  BindTargets(64, 36);
  RefusingAllocator allocator;
  AllocatorScope scope(&allocator);
  allocator.match = "GPUTextureUtil";
  allocator.skip = 1;  // the utilities are made; their device initialisation gets nothing
  const HRESULT hr = Initialize(kBridgeFlags);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_NE(hr, E_INVALIDARG);
  EXPECT_TRUE(Logged("CPostEffect::Initialize(): CSingleTextureUtil::InitializeDevice() failed (0x"))
      << Win32Testing::GetDebugOutput();
  EXPECT_NE(effect->GetGPUDevice(), nullptr);
  EXPECT_NE(effect->m_pRenderBuffer, nullptr);
  Com<ID3D11RenderTargetView> bound;
  context->OMGetRenderTargets(1, &bound, nullptr);
  EXPECT_EQ(bound.Get(), backBufferView.Get());
  allocator.match.clear();
  // The full release lets the utilities made without their pool go; then everything works.
  EXPECT_EQ(effect->Uninitialize(nullptr), S_OK);
  EXPECT_EQ(effect->m_pRenderBuffer, nullptr);
  EXPECT_EQ(Initialize(kBridgeFlags), S_OK) << Win32Testing::GetDebugOutput();
  effect.reset();
}

TEST_F(PostEffectInitTest, ReinitialisingResetsTheSameDevice) {
  BindTargets(64, 36);
  ASSERT_EQ(Initialize(kBridgeFlags), S_OK);
  IGPUDevice* first = effect->GetGPUDevice();
  first->AddRef();  // a released and re-made device could not then share the address

  // Settings of the previous initialisation do not survive it.
  effect->m_MotionBlur.Amount1 = 5.0f;
  effect->m_afGaussianBlurSigma[0] = 3.0f;
  effect->m_iChromaticAberrationMode = 2;
  effect->m_afFeedback[1] = 0.5f;
  Win32Testing::ClearDebugOutput();
  s_uiMessageInfo = 1;
  EXPECT_EQ(Initialize(0x40000, 2, -1), S_OK);
  EXPECT_EQ(effect->GetGPUDevice(), first);
  EXPECT_EQ(effect->m_MotionBlur.Amount1, 1.0f);
  EXPECT_EQ(effect->m_afGaussianBlurSigma[0], 0.0f);
  EXPECT_EQ(effect->m_iChromaticAberrationMode, 5);
  EXPECT_EQ(effect->m_afFeedback[1], -FLT_MAX);
  EXPECT_EQ(effect->m_MotionBlur.VelocitySource, 2) << "motion blur without the internal velocity texture";
  EXPECT_EQ(CountLogged("==== CPostEffect::Uninitialize() ===="), 1u);
  EXPECT_EQ(effect->GetFeatureSwitches().Feedback, 0) << "the new flags hold";
  // Depth-of-field quality -1 makes the object but never initialises it.
  EXPECT_NE(effect->m_pDepthOfField, nullptr);
  EXPECT_EQ(effect->GetFeatureSwitches().DepthOfField, 0);
  EXPECT_FALSE(Logged("m_pDepthOfField->InitializeDevice() succeeded"));

  // After a device loss the kept device is reset without a second release.
  EXPECT_EQ(effect->OnLostDevice(), S_OK);
  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(Initialize(kBridgeFlags), S_OK);
  s_uiMessageInfo = 0;
  EXPECT_EQ(effect->GetGPUDevice(), first);
  EXPECT_EQ(effect->m_pLostDevice, nullptr);
  EXPECT_EQ(CountLogged("==== CPostEffect::Uninitialize() ===="), 0u);
  EXPECT_EQ(first->Release(), 1);
}

// The records handed to the depth-of-field object: the level combination from the record, from
// its preset row, or from the quality's row, with the scatter modes' own adjustments.
TEST(PostEffectInitRecords, DepthOfFieldRecordFollowsTheRecordThenThePresets) {
  CPostEffect effect;
  effect.m_BufferPlan.DepthOfFieldQuality = 19;
  effect.m_BufferPlan.DepthOfFieldWidth = 640;
  effect.m_BufferPlan.DepthOfFieldHeight = 360;
  effect.m_initParam.m_fAspectRatio = 16.0f / 9.0f;
  effect.m_initParam.m_fAspectRatioReference = 1.0f;
  effect.m_initParam.m_fAspectRatioTall = 1.0f;
  const PfxDepthOfFieldPreset& preset = GetDepthOfFieldQualityPreset(19);
  struct Case {
    const char* name;
    int32_t mode;
    int32_t presetRow;
    int32_t explicitFirst;  // -1: no explicit combination
    int32_t expectedField;
    int32_t expectedRow;  // -1: the explicit entries
    uint8_t scatterMode;
    int32_t scatterQuality;
  };
  DOF_INITPARAM defaults;
  InitializeDepthOfFieldInitParam(&defaults);
  const int32_t presetRow = preset.m_iApertureLevelCombinationPreset >= 0 ? preset.m_iApertureLevelCombinationPreset : 9;
  const Case cases[] = {
      {"explicit entries", 1, -1, 2, -2, -1, defaults.m_bScatterMethodMode, defaults.m_iScatterQuality},
      {"record's row", 1, 3, -1, -1, 3, defaults.m_bScatterMethodMode, defaults.m_iScatterQuality},
      {"quality's row", 1, -1, -1, -1, presetRow, defaults.m_bScatterMethodMode, defaults.m_iScatterQuality},
      {"scatter 5 keeps row 7", 5, 7, -1, -1, 7, 1, 2},
      {"scatter 6 turns row 8 into 7", 6, 8, -1, -1, 7, 1, 0},
      {"scatter 7", 7, 8, -1, -1, 7, 1, 1},
      {"row 8 without scatter", 2, 8, -1, -1, 8, defaults.m_bScatterMethodMode, defaults.m_iScatterQuality},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    effect.m_initParam.m_eApertureFilterMode = c.mode;
    effect.m_initParam.m_iApertureLevelCombinationPreset = c.presetRow;
    for (int32_t i = 0; i < 14; ++i) effect.m_initParam.m_aApertureLevelCombination[i] = c.explicitFirst < 0 ? -1 : c.explicitFirst + i;
    DOF_INITPARAM param;
    effect.FillDepthOfFieldInitParam(&param);
    EXPECT_EQ(param.m_iApertureLevelCombinationPreset, c.expectedField);
    const int32_t* expected = c.expectedRow >= 0 ? GetApertureLevelCombinationPreset(c.expectedRow) : nullptr;
    for (int32_t i = 0; i < 7; ++i) {
      const int32_t shift = expected != nullptr ? expected[2 * i] : c.explicitFirst + 2 * i;
      const int32_t level = expected != nullptr ? expected[2 * i + 1] : c.explicitFirst + 2 * i + 1;
      EXPECT_EQ(param.m_aApertureLevelCombination[i].m_bufferSizeShift, shift) << "pair " << i;
      EXPECT_EQ(param.m_aApertureLevelCombination[i].m_apertureLevel, level) << "pair " << i;
    }
    EXPECT_EQ(param.m_eApertureFilterMode, GetEffectApertureFilterModeFromApertureFilterMode(c.mode));
    EXPECT_EQ(param.m_bScatterMethodMode, c.scatterMode);
    EXPECT_EQ(param.m_iScatterQuality, c.scatterQuality);
    EXPECT_EQ(param.m_uiBaseWidth, 640u);
    EXPECT_EQ(param.m_iDepthPrecisionBits, -1);
    EXPECT_EQ(param.m_bFrameBufferLevels, 1);
    EXPECT_EQ(param.m_uiFrameBufferLevelReduction, 2u);
  }
  // Zero and negative record fields take the quality's preset.
  effect.m_initParam.m_eApertureFilterMode = -1;
  effect.m_initParam.m_nApertureFilterLevels = 0;
  effect.m_initParam.m_eDepthOfFieldEdgeQuality = -1;
  effect.m_initParam.m_uiHighResolutionGatherSize = 0;
  effect.m_initParam.m_fHighResolutionGatherRatio = 0.0f;
  DOF_INITPARAM param;
  effect.FillDepthOfFieldInitParam(&param);
  EXPECT_EQ(param.m_nApertureFilterLevels, preset.m_nApertureFilterLevels);
  EXPECT_EQ(param.m_uiEdgeQualityFlags, GetEffectDofEdgeQualityTypeFromEdgeQualityType(preset.m_eDepthOfFieldEdgeQuality));
  EXPECT_EQ(param.m_eApertureFilterMode, GetEffectApertureFilterModeFromApertureFilterMode(preset.m_eApertureFilterMode));
  EXPECT_EQ(param.m_uiHighResolutionGatherSize, static_cast<uint32_t>(preset.m_uiHighResolutionGatherSize));
  EXPECT_EQ(param.m_fHighResolutionGatherRatio, preset.m_fHighResolutionGatherRatio);
  EXPECT_FLOAT_EQ(param.m_fAspectRatio, 16.0f / 9.0f);
}

TEST(PostEffectInitRecords, GlareRecordTakesPresetsForZeroFields) {
  CPostEffect effect;
  effect.m_BufferPlan.GlareQuality = 7;
  effect.m_BufferPlan.RenderWidth = 1280;
  effect.m_BufferPlan.RenderHeight = 720;
  effect.m_BufferPlan.LightShafts = 4;
  effect.m_initParam.m_fAspectRatio = 16.0f / 9.0f;
  effect.m_initParam.m_fAspectRatioReference = 4.0f / 3.0f;
  effect.m_initParam.m_fAspectRatioTall = 2.0f / 3.0f;
  effect.m_nEffectViews = 2;
  effect.m_uiInitFlags = 0x80 | PFXINIT_LIGHTSHAFT;
  GLARE_INITPARAM param;
  effect.FillGlareInitParam(&param);
  EXPECT_EQ(param.nBloomLevels, GetGlareQualityPreset(7).m_nGlareBloomLevels);
  EXPECT_EQ(param.uiUpsampleMaxWidth, 640u);
  EXPECT_EQ(param.uiSourceWidth, 1280u);
  EXPECT_EQ(param.bLowDynamicRangeSource, 1);
  EXPECT_EQ(param.bLightShaft, 1);
  EXPECT_EQ(param.nLightShafts, 4);
  EXPECT_EQ(param.nAfterimageViews, 2);
  EXPECT_EQ(param.bSourceDownsampleChain, 1);
  EXPECT_FLOAT_EQ(param.fAspectNumerator, (16.0f / 9.0f) / (4.0f / 3.0f));
  EXPECT_FLOAT_EQ(param.fAspectDenominator, 0.5f);
  effect.m_initParam.m_nGlareBloomLevels = 3;
  effect.m_initParam.m_uiGlareUpsampleMaxWidth = 100;
  effect.FillGlareInitParam(&param);
  EXPECT_EQ(param.nBloomLevels, 3);
  EXPECT_EQ(param.uiUpsampleMaxWidth, 100u);
}

// Whatever the previous initialisation's frames changed, the next Initialize starts from the
// defaults: the light-shaft records (as many as asked, the current index 0), the lens, the glare
// and the exposure.
TEST_F(PostEffectInitTest, ReinitialisingRestoresTheDefaults) {
  BindTargets(64, 36);
  PFX_INITPARAM param;
  param.m_nLightShafts = 3;
  ASSERT_EQ(Initialize(kBridgeFlags, 3, 3, &param), S_OK) << Win32Testing::GetDebugOutput();
  EXPECT_EQ(effect->GetLightShaftCount(), 3);
  ASSERT_EQ(effect->SetLightShaftIndex(2), S_OK);
  ASSERT_EQ(effect->SetLightShaftEnable(true), S_OK);
  ASSERT_EQ(effect->SetLightShaftScreenPosition(0.1f, 0.9f), S_OK);
  effect->SetDepthOfFieldFocusDistance(12.0f);
  effect->SetGlareParameters(3.0f, 0.5f, 0, 2.0f);
  effect->SetExposure(4.0f);
  effect->SetLensDistortionEnable(true);
  effect->SetRenderSceneParameters(0.5f, 50.0f, 1.0f, 0.1f, 2.0f);

  ASSERT_EQ(Initialize(kBridgeFlags, 3, 3, &param), S_OK);
  EXPECT_EQ(effect->GetLightShaftCount(), 3);
  EXPECT_EQ(effect->GetLightShaftIndex(), 0);
  for (int32_t r = 0; r < 3; ++r) {
    SCOPED_TRACE("light shaft " + std::to_string(r));
    const CPostEffect::LightShaftRecord& record = effect->m_aLightShafts[r];
    EXPECT_EQ(record.Enable, 0);
    EXPECT_EQ(record.ScreenPosition[0], 0.5f);
    EXPECT_EQ(record.ScreenPosition[1], 0.5f);
    EXPECT_EQ(record.Depth, 0.999f);
  }
  EXPECT_EQ(effect->m_Lens.FocusDistance, 0.0f);
  EXPECT_EQ(effect->m_Lens.SensorSize, 0.024f);
  EXPECT_EQ(effect->m_fGlareStrength, 1.0f);
  EXPECT_EQ(effect->m_fExposure, 1.0f);
  EXPECT_FALSE(effect->GetLensDistortionEnable());
  EXPECT_EQ(effect->GetRenderSceneNear(), 1.0f) << "perspective 0 falls back to the default camera";
  EXPECT_FLOAT_EQ(effect->m_fFrameTime, 1.0f / 60.0f);

  // Without the light-shaft flag there are no records.
  ASSERT_EQ(Initialize(kBridgeFlags & ~PFXINIT_LIGHTSHAFT, 3, 3, &param), S_OK);
  EXPECT_EQ(effect->GetLightShaftCount(), 0);
}

// The kept device cannot be reset (the host unbound its back buffer while the device was lost):
// the reset's code comes back and everything, the device included, is released.
TEST_F(PostEffectInitTest, FailedResetReleasesTheDevice) {
  BindTargets(64, 36);
  ASSERT_EQ(Initialize(kBridgeFlags), S_OK);
  ASSERT_EQ(effect->OnLostDevice(), S_OK);
  context->OMSetRenderTargets(0, nullptr, nullptr);
  Win32Testing::ClearDebugOutput();
  const HRESULT hr = Initialize(kBridgeFlags);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_NE(hr, E_ABORT);
  EXPECT_TRUE(Logged("CPostEffect::Initialize(): m_pGPUDevice->Reset() failed.\n")) << Win32Testing::GetDebugOutput();
  EXPECT_EQ(effect->GetGPUDevice(), nullptr);
  EXPECT_EQ(effect->m_pLostDevice, nullptr);
  EXPECT_EQ(effect->m_pAutoExposureParam, nullptr);
  EXPECT_EQ(CSingleTextureUtil::GetInstance(), nullptr);
}

// An effect object that cannot be initialised: its failure line, its code, and the object left as
// the full release leaves it.
TEST_F(PostEffectInitTest, ObjectInitializeFailuresReleaseEverything) {
  BindTargets(64, 36);
  const struct {
    const char* file;
    const char* message;
  } cases[] = {
      {"GPURenderGlare", "CPostEffect::Initialize(): m_pRenderGlare->Initialize() failed (0x"},
      {"GPUTextureLuminance", "CPostEffect::Initialize(): aeparam.m_pQuerySceneLuminance->Initialize() failed (0x"},
      {"GPUDepthOfField", "CPostEffect::Initialize(): m_pDepthOfField->Initialize() failed (0x"},
  };
  RefusingAllocator allocator;
  AllocatorScope scope(&allocator);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    allocator.match = c.file;
    allocator.skip = 0;
    Win32Testing::ClearDebugOutput();
    const HRESULT hr = Initialize(kBridgeFlags);
    allocator.match.clear();
    EXPECT_TRUE(FAILED(hr));
    EXPECT_TRUE(Logged(c.message)) << Win32Testing::GetDebugOutput();
    EXPECT_EQ(effect->GetGPUDevice(), nullptr);
    EXPECT_EQ(effect->m_pRenderBuffer, nullptr);
    EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 0);
    EXPECT_EQ(s_iMemoryAllocationCount, 0);
  }
  effect.reset();
}
