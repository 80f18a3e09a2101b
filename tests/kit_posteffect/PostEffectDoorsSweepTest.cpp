// The post-effect object's public members outside the flat door: degenerate values (refused with
// nothing changed, or kept finite), a frame that draws the same bytes whatever the device had bound
// before it, and life pairs (initialised twice; a working object initialised with a size the device
// refuses; a loss and reset between frames) after which the queries tell the truth and frames draw.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../kit_doors/DoorState.h"
#include "FrameFixture.h"
#include "GPUDepthOfField.h"

namespace post_effect_doors_sweep {

using PPFX::CPostEffect;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct PostEffectDoorsSweep : FrameFixture {
  // One frame of a dim picture with a bright block (glare on, no dither).
  std::vector<uint32_t> BlockFrame() {
    EXPECT_EQ(effect->SetExposureBias(1.0f, FLT_MAX), S_OK);
    HandOver(CentreBlock(8.0f));
    ClearBackBuffer(0.0f);
    return Frame();
  }
};

// Values past what the depth-of-field scatter table and the render-scene viewport can take: the
// scatter position that is not finite is refused with the lens as it was; shapes past the table
// and extreme viewports are held to what the object can draw.
TEST_F(PostEffectDoorsSweep, DegenerateValuesAreRefusedOrHeld) {
  BindTargets(kSize, kSize);
  ASSERT_EQ(Initialize(0, 3, 3), S_OK) << Win32Testing::GetDebugOutput();
  PPFX::CDepthOfField* dof = effect->DepthOfFieldObject();
  ASSERT_NE(dof, nullptr);
  for (const float position : {kNan, kInf, -kInf}) {
    SCOPED_TRACE(position);
    const float before = dof->m_fScatterLutPosition;
    const uint8_t manual = dof->m_bScatterLutManual;
    EXPECT_EQ(effect->SetDepthOfFieldScatterLutPosition(position, 1), E_INVALIDARG);
    EXPECT_EQ(std::memcmp(&dof->m_fScatterLutPosition, &before, sizeof(float)), 0);
    EXPECT_EQ(dof->m_bScatterLutManual, manual);
  }
  ASSERT_EQ(effect->SetDepthOfFieldScatterLutPosition(FLT_MAX, 1), S_OK);
  for (const int32_t shape : {INT32_MIN, -1, 0, 5, 8, 9, INT32_MAX}) {
    SCOPED_TRACE(shape);
    ASSERT_EQ(effect->SetDepthOfFieldBokehLutShape(shape), S_OK);
    EXPECT_GE(dof->m_iScatterLutShape, 0);
    EXPECT_LE(dof->m_iScatterLutShape, 3) << "a shape past the table";
  }
  PPFX::CRenderTexture* work = effect->m_pRenderBuffer->GetRenderTexture(effect->m_iWorkEntryIndex);
  for (const int32_t v : {INT32_MIN, -1, INT32_MAX}) {
    SCOPED_TRACE(v);
    if (SUCCEEDED(effect->SetRenderSceneViewport(v, v, 0, 0, false))) {
      EXPECT_LE(work->GetViewportWidth(), kSize) << "a viewport past its texture";
      EXPECT_LE(work->GetViewportHeight(), kSize);
    }
  }
  ASSERT_EQ(effect->SetRenderSceneViewport(0, 0, 0, 0, false), S_OK);
  const std::vector<uint32_t> picture = BlockFrame();
  EXPECT_GT(Luminance(picture[(kSize / 2) * kSize + kSize / 2]), 0);
}

// A frame draws the same bytes after a call that left targets, viewports, textures, samplers and a
// blend state bound on the device as after a call that left nothing.
TEST_F(PostEffectDoorsSweep, FrameIsTheSameAfterAnyPrecedingCall) {
  InitializeWith(0);
  const std::vector<uint32_t> plain = BlockFrame();
  {
    PPFX::CScopedTextureUtil hold;
    PPFX::CRenderTexture* work = effect->m_pRenderBuffer->GetRenderTexture(effect->m_iWorkEntryIndex);
    const float colour[4] = {0.5f, 0.25f, 2.0f, 1.0f};
    ASSERT_EQ(hold.Get()->Resample(effect->m_pEffectSource, work, 1, colour), S_OK);
  }
  const D3D11_VIEWPORT small{1.0f, 2.0f, 3.0f, 4.0f, 0.0f, 1.0f};
  context->RSSetViewports(1, &small);
  D3D11_BLEND_DESC blendDesc{};
  blendDesc.RenderTarget[0] = {TRUE,
                               D3D11_BLEND_ONE,
                               D3D11_BLEND_ONE,
                               D3D11_BLEND_OP_ADD,
                               D3D11_BLEND_ONE,
                               D3D11_BLEND_ONE,
                               D3D11_BLEND_OP_ADD,
                               D3D11_COLOR_WRITE_ENABLE_ALL};
  Com<ID3D11BlendState> blend;
  ASSERT_EQ(device->CreateBlendState(&blendDesc, &blend), S_OK);
  context->OMSetBlendState(blend.Get(), nullptr, 0xFFFFFFFFu);
  EXPECT_EQ(BlockFrame(), plain);
}

// Life pairs.
TEST_F(PostEffectDoorsSweep, LifePairsLeaveTruthfulQueries) {
  {
    SCOPED_TRACE("initialised twice");
    InitializeWith(0);
    const std::vector<uint32_t> first = BlockFrame();
    ASSERT_EQ(Initialize(0, 3, -1), S_OK) << Win32Testing::GetDebugOutput();
    EXPECT_TRUE(effect->IsInitialized());
    EXPECT_EQ(BlockFrame(), first);
  }
  {
    SCOPED_TRACE("a render size the device refuses");
    PPFX::PFX_INITPARAM param;
    param.m_uiRenderWidth = 20000;
    param.m_uiRenderHeight = 16;
    Win32Testing::SetDebugOutputEcho(false);
    EXPECT_TRUE(FAILED(Initialize(0, 3, -1, &param)));
    Win32Testing::SetDebugOutputEcho(true);
    EXPECT_FALSE(effect->IsInitialized());
    Win32Testing::SetDebugOutputEcho(false);
    EXPECT_TRUE(FAILED(effect->ApplyEffects(0))) << "nothing to draw with";
    Win32Testing::SetDebugOutputEcho(true);
    ASSERT_EQ(Initialize(0, 3, -1), S_OK) << Win32Testing::GetDebugOutput();
    EXPECT_TRUE(effect->IsInitialized());
    EXPECT_GT(Luminance(BlockFrame()[(kSize / 2) * kSize + kSize / 2]), 0);
  }
  {
    SCOPED_TRACE("lost and reset between frames");
    const std::vector<uint32_t> before = BlockFrame();
    ASSERT_EQ(effect->OnLostDevice(), S_OK);
    EXPECT_FALSE(effect->IsInitialized());
    EXPECT_TRUE(effect->IsDeviceLost());
    ASSERT_EQ(Initialize(0, 3, -1), S_OK) << Win32Testing::GetDebugOutput();
    EXPECT_FALSE(effect->IsDeviceLost());
    EXPECT_TRUE(effect->IsInitialized());
    EXPECT_EQ(BlockFrame(), before);
  }
}

// Handle registration: a handle that names no view, or a size the device refuses, is refused with
// nothing registered and no output written; a handle registered once hands out the one object it
// made whatever was registered or drawn between; and registering leaves the device's bound state
// and the next frame as they were.
TEST_F(PostEffectDoorsSweep, RegistrationsRefuseWhatNamesNothingAndHandOutOneObjectPerHandle) {
  InitializeWith(0);
  PPFX::IGPUDevice* kit = effect->GetGPUDevice();
  const std::vector<uint32_t> plain = BlockFrame();
  const auto textureHandle = [&](UINT width, UINT height) {
    const D3D11_TEXTURE2D_DESC desc{width,
                                    height,
                                    1,
                                    1,
                                    DXGI_FORMAT_R8G8B8A8_UNORM,
                                    {1, 0},
                                    D3D11_USAGE_DEFAULT,
                                    D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET,
                                    0,
                                    0};
    Com<ID3D11Texture2D> texture;
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
    Com<ID3D11ShaderResourceView> view;
    EXPECT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
    const uint64_t made = reinterpret_cast<uint64_t>(view.Get());
    extraViews.push_back(std::move(view));
    return made;
  };
  const uint64_t handle = textureHandle(8, 8);
  const auto counts = [&] {
    return std::make_tuple(effect->GetRegisteredSurfaceCount(), effect->GetRegisteredTextureCount(),
                           effect->GetRegisteredRenderTextureCount());
  };
  PPFX::IGPUTexture* texture = nullptr;
  PPFX::CRenderTexture* renderTexture = nullptr;
  PPFX::IGPUSurface* surface = nullptr;
  PPFX::IGPUVolumeTexture* volume = nullptr;
  struct Row {
    const char* what;
    std::function<HRESULT()> call;
  };
  const Row refused[] = {
      {"a texture of handle 0",
       [&] { return effect->RegisterDeviceTexture(0, 8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, &texture, &renderTexture); }},
      {"a surface of handle 0",
       [&] { return effect->RegisterDeviceSurface(0, 8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 0, &surface); }},
      {"a volume texture of handle 0",
       [&] { return effect->RegisterDeviceVolumeTexture(0, 8, 8, 2, DXGI_FORMAT_R8G8B8A8_UNORM, &volume); }},
      {"a texture of no height",
       [&] {
         return effect->RegisterDeviceTexture(handle, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, &texture, &renderTexture);
       }},
      {"a surface of no width",
       [&] { return effect->RegisterDeviceSurface(handle, 0, 8, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 0, &surface); }},
  };
  for (const Row& row : refused) {
    const auto before = counts();
    const doorstate::Snapshot bound = doorstate::Take(device.Get(), context.Get(), kit, {});
    EXPECT_TRUE(FAILED(row.call())) << row.what;
    EXPECT_EQ(counts(), before) << row.what;
    EXPECT_EQ(doorstate::Take(device.Get(), context.Get(), kit, {}).Diff(bound), "") << row.what;
    EXPECT_EQ(texture, nullptr) << row.what;
    EXPECT_EQ(renderTexture, nullptr) << row.what;
    EXPECT_EQ(surface, nullptr) << row.what;
    EXPECT_EQ(volume, nullptr) << row.what;
  }

  // One handle, registered as a texture, then again after other registrations and a frame.
  const doorstate::Snapshot bound = doorstate::Take(device.Get(), context.Get(), kit, {});
  ASSERT_EQ(effect->RegisterDeviceTexture(handle, 8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, &texture, &renderTexture), S_OK);
  ASSERT_NE(texture, nullptr);
  ASSERT_NE(renderTexture, nullptr);
  EXPECT_EQ(doorstate::Take(device.Get(), context.Get(), kit, {}).Diff(bound), "") << "a registration";
  EXPECT_EQ(effect->RegisterDeviceVolumeTexture(handle, 8, 8, 1, DXGI_FORMAT_R8G8B8A8_UNORM, &volume), E_INVALIDARG)
      << "a texture's handle as a volume texture";
  EXPECT_EQ(volume, nullptr);
  PPFX::IGPUTexture* otherTexture = nullptr;
  ASSERT_EQ(
      effect->RegisterDeviceTexture(textureHandle(4, 4), 4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, &otherTexture, nullptr),
      S_OK);
  EXPECT_NE(otherTexture, texture);
  EXPECT_EQ(BlockFrame(), plain) << "a frame after registrations";
  PPFX::IGPUTexture* again = nullptr;
  PPFX::CRenderTexture* againWrapper = nullptr;
  const auto registered = counts();
  ASSERT_EQ(effect->RegisterDeviceTexture(handle, 16, 2, DXGI_FORMAT_R16G16B16A16_FLOAT, &again, &againWrapper), S_OK);
  EXPECT_EQ(again, texture);
  EXPECT_EQ(againWrapper, renderTexture);
  EXPECT_EQ(counts(), registered) << "a handle registered again";
}

// The device members on a working object: the context handed in again (its own, or null for the
// device's), the same device handed in again, and the feedback parity reset, each between two
// frames, leave the next frame as it was; a device taken away leaves an object that says it is not
// initialised, and handing it back draws the frame again.
TEST_F(PostEffectDoorsSweep, DeviceMembersLeaveTheNextFrameAsItWas) {
  InitializeWith(0);
  PPFX::IGPUDevice* kit = effect->GetGPUDevice();
  const std::vector<uint32_t> plain = BlockFrame();
  struct Row {
    const char* what;
    std::function<void()> call;
  };
  const Row rows[] = {
      {"the device's own context", [&] { EXPECT_EQ(effect->SetDeviceContext(context.Get()), context.Get()); }},
      {"the device's context by null", [&] { EXPECT_EQ(effect->SetDeviceContext(nullptr), context.Get()); }},
      {"the same device", [&] { effect->SetGPUDevice(kit); }},
      {"the feedback parity reset", [&] { effect->ResetFeedbackParity(); }},
  };
  for (const Row& row : rows) {
    const ULONG references = kit->AddRef();
    kit->Release();
    row.call();
    const ULONG after = kit->AddRef();
    kit->Release();
    EXPECT_EQ(after, references) << row.what << ": the device's references";
    EXPECT_EQ(BlockFrame(), plain) << row.what;
  }
  PPFX::IGPUDevice* own = effect->GetGPUDevice();
  ASSERT_EQ(own, kit);
  own->AddRef();
  effect->SetGPUDevice(nullptr);
  EXPECT_FALSE(effect->IsInitialized());
  effect->SetGPUDevice(own);
  own->Release();
  EXPECT_TRUE(effect->IsInitialized());
  EXPECT_EQ(BlockFrame(), plain) << "the device handed back";
}

// The queries and helpers a host may call between frames, given null outputs, indices past their
// tables and values that are not finite: each refuses (or answers nothing) without writing through
// a null pointer, answers finite numbers when it answers, and the next frame is as it was.
TEST_F(PostEffectDoorsSweep, QueriesTakeNullOutputsAndValuesPastTheirTables) {
  InitializeWith(0);
  const std::vector<uint32_t> plain = BlockFrame();
  float out[16] = {};
  const auto finite = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (!std::isfinite(out[i])) return false;
    }
    return true;
  };
  struct Row {
    const char* what;
    std::function<bool()> sound;  // false: a finding
  };
  const std::vector<Row> rows = {
      {"antialias falloff into null", [&] { return !effect->GetAntialiasFalloffFactors(nullptr); }},
      {"exposure luminance of view -1", [&] { return std::isfinite(effect->GetAutoExposureRecordLuminance(-1)); }},
      {"exposure luminance of the largest view",
       [&] { return std::isfinite(effect->GetAutoExposureRecordLuminance(INT32_MAX)); }},
      {"camera matrices into null",
       [&] {
         effect->GetCameraProjectionMatrices(nullptr, nullptr);
         return true;
       }},
      {"camera change into null",
       [&] { return SUCCEEDED(effect->GetCameraChangeState(nullptr, nullptr, nullptr, nullptr, nullptr)) || true; }},
      {"depth factors into null", [&] { return FAILED(effect->GetDepthConvertFactors(nullptr, 0, 1, 1.0f, 0.0f)); }},
      {"depth factors between spaces past the table",
       [&] { return FAILED(effect->GetDepthConvertFactors(out, -1, INT32_MAX, 1.0f, 0.0f)) || finite(4); }},
      {"depth factors of a NaN scale",
       [&] { return FAILED(effect->GetDepthConvertFactors(out, 0, 1, kNan, 0.0f)) || finite(4); }},
      {"source depth factors into null",
       [&] { return FAILED(effect->GetDepthFactorSourceConvertFactors(nullptr, true, false, 1)); }},
      {"source depth factors to a space past the table",
       [&] { return FAILED(effect->GetDepthFactorSourceConvertFactors(out, true, false, INT32_MAX)) || finite(4); }},
      {"depth falloff into null",
       [&] { return std::isfinite(effect->GetDepthFactorFalloff(nullptr, 1.0f, 0.0f, false)); }},
      {"input colour matrix into null",
       [&] {
         effect->GetInputColorMatrixWithConversion(nullptr);
         return true;
       }},
      {"tone map parameters into null",
       [&] {
         effect->GetTonemapParameters(nullptr);
         return true;
       }},
      {"glare record into null",
       [&] {
         effect->FillGlareInitParam(nullptr);
         return true;
       }},
      {"depth-of-field record into null",
       [&] {
         effect->FillDepthOfFieldInitParam(nullptr);
         return true;
       }},
      {"colour matrix past the table",
       [&] { return !effect->IsColorMatrixValidAt(-1) && !effect->IsColorMatrixValidAt(INT32_MAX); }},
      {"names past the tables",
       [&] {
         effect->GetTechniqueNames(UINT32_MAX);
         effect->GetVertexProgramNames(UINT32_MAX);
         effect->GetFragmentProgramNames(UINT32_MAX);
         return true;
       }},
      {"a temporary filter of nothing",
       [&] { return FAILED(effect->PrepareTemporaryFilterTarget(nullptr, 0, nullptr)); }},
      {"a reduction of the scene (no source)", [&] { return effect->ReduceSourceTexture(nullptr) != nullptr; }},
  };
  for (const Row& row : rows) {
    Win32Testing::SetDebugOutputEcho(false);
    const bool sound = row.sound();
    Win32Testing::SetDebugOutputEcho(true);
    EXPECT_TRUE(sound) << row.what;
  }
  EXPECT_EQ(BlockFrame(), plain) << "a frame after the queries";
}

// The parameter updates a frame runs, called again between two frames, and the queries of the
// frame's numbers: each update leaves the next frame as it was, and each query answers finite
// numbers (a cast type or a sampler mode for arguments past their tables, a refusal for no record).
TEST_F(PostEffectDoorsSweep, UpdatesBetweenFramesLeaveTheNextFrameAsItWas) {
  InitializeWith(0);
  const std::vector<uint32_t> plain = BlockFrame();
  struct Row {
    const char* what;
    std::function<bool()> sound;  // false: a finding
  };
  const std::vector<Row> rows = {
      {"the parameters", [&] { return SUCCEEDED(effect->UpdateParameters()); }},
      {"the base parameters", [&] { return SUCCEEDED(effect->UpdateParameters_Base()); }},
      {"the HDR format", [&] { return SUCCEEDED(effect->UpdateParameters_HDRFormat()); }},
      {"the depth of field", [&] { return SUCCEEDED(effect->UpdateParameters_DepthOfField()); }},
      {"the focus range",
       [&] {
         effect->UpdateParameters_FocusRange();
         return true;
       }},
      {"the vignetting",
       [&] {
         effect->UpdateVignetting();
         return true;
       }},
      {"the depth-of-field formats",
       [&] {
         effect->UpdateDepthOfFieldFormats();
         return true;
       }},
      {"the destination surface", [&] { return SUCCEEDED(effect->UpdateDestinationSurface()); }},
      {"the light-shaft sources",
       [&] {
         effect->UpdateLightShaftSources();
         return true;
       }},
      {"the render scene kept upright", [&] { return SUCCEEDED(effect->SetRenderSceneHeightReverse_Gcm(false)); }},
      {"the frame's numbers",
       [&] {
         return std::isfinite(effect->GetExposureToLuminanceScaleRatio()) && std::isfinite(effect->GetGlareWeight()) &&
                std::isfinite(effect->GetPictureAspectRatio()) && std::isfinite(effect->GetFieldOfViewTerm()) &&
                std::isfinite(effect->GetLuminanceScaleToSceneRatio());
       }},
      {"blur sampler modes past the table",
       [&] {
         return CPostEffect::GetBlurSamplerMode(INT32_MIN) == INT_MAX &&
                CPostEffect::GetBlurSamplerMode(INT32_MAX) == INT_MAX;
       }},
      {"the cast type of no texture", [&] { return effect->GetDepthCastType(nullptr, true, false) >= -1; }},
      {"the pass depth source into null", [&] { return FAILED(effect->GetPassDepthSource(nullptr)); }},
  };
  for (const Row& row : rows) {
    Win32Testing::SetDebugOutputEcho(false);
    const bool sound = row.sound();
    Win32Testing::SetDebugOutputEcho(true);
    EXPECT_TRUE(sound) << row.what;
    EXPECT_EQ(BlockFrame(), plain) << "a frame after " << row.what;
  }
}

// The brackets' ends called without their beginnings, between frames: refused (or answered as
// nothing to restore), the object outside any scene, and the next frame as it was.
TEST_F(PostEffectDoorsSweep, BracketEndsWithoutTheirBeginningsChangeNothing) {
  InitializeWith(0);
  const std::vector<uint32_t> plain = BlockFrame();
  Win32Testing::SetDebugOutputEcho(false);
  EXPECT_TRUE(FAILED(effect->EndTemporaryFilter(nullptr, 1.0f, 0, true, false))) << "a temporary filter never begun";
  Win32Testing::SetDebugOutputEcho(true);
  EXPECT_EQ(effect->m_bInScene, 0) << "no scene opened by the end of a bracket";
  EXPECT_EQ(effect->m_bInTemporaryFilter, 0);
  EXPECT_EQ(BlockFrame(), plain) << "after a temporary filter never begun";
  EXPECT_EQ(effect->EndStandAloneEffect(), 1) << "a stand-alone effect never begun: nothing to restore";
  EXPECT_EQ(BlockFrame(), plain) << "after a stand-alone effect never begun";
}

// The buffer members in pairs on a working object: the chains made twice, released twice then made
// again, the pooled textures released between frames (a frame makes again what it needs), and the
// object uninitialised twice (keeping its device, then with null) before it is initialised again:
// each leaves a frame that draws what it drew.
TEST_F(PostEffectDoorsSweep, BufferLifePairsLeaveTheFrameAsItWas) {
  InitializeWith(0);
  const std::vector<uint32_t> plain = BlockFrame();
  struct Row {
    const char* what;
    std::function<void()> call;
  };
  const Row rows[] = {
      {"the chains made twice",
       [&] {
         effect->AllocateBufferChains();
         effect->AllocateBufferChains();
       }},
      {"the chains released twice, then made",
       [&] {
         effect->ReleaseBufferChains();
         effect->ReleaseBufferChains();
         effect->AllocateBufferChains();
       }},
      {"the pooled textures released twice",
       [&] {
         effect->ReleasePooledTextures();
         effect->ReleasePooledTextures();
         effect->AllocateBufferChains();
       }},
      {"uninitialised twice with its device, then initialised",
       [&] {
         EXPECT_EQ(effect->OnLostDevice(), S_OK);
         EXPECT_EQ(effect->OnLostDevice(), S_OK);
         ASSERT_EQ(Initialize(0, 3, -1), S_OK);
       }},
      {"uninitialised twice with null, then initialised",
       [&] {
         EXPECT_EQ(effect->Uninitialize(nullptr), S_OK);
         EXPECT_EQ(effect->Uninitialize(nullptr), S_OK);
         EXPECT_FALSE(effect->IsInitialized());
         ASSERT_EQ(Initialize(0, 3, -1), S_OK);
       }},
  };
  for (const Row& row : rows) {
    row.call();
    EXPECT_TRUE(effect->IsInitialized()) << row.what;
    EXPECT_EQ(BlockFrame(), plain) << row.what;
  }
}

// The process-wide stage callback: a null callback or an empty mask calls nothing; a callback
// asked for every stage hears each stage once, in order, on every Initialize alike; a frame draws
// the same whatever was called. The records' defaults: a null record is left alone, and a record
// of any bytes takes the same defaults, keeping only its manager.
std::vector<uint32_t> g_stages;
void RecordStage(uint32_t stage, void* userData) {
  g_stages.push_back(stage);
  EXPECT_EQ(userData, &g_stages);
}

TEST_F(PostEffectDoorsSweep, StageCallbackAndRecordDefaultsTakeAnyArguments) {
  // Put back on every exit: the callback is the process's.
  struct Reset {
    ~Reset() { CPostEffect::SetInitializeStageCallback(nullptr, 0, nullptr); }
  } reset;
  struct Row {
    const char* what;
    PPFX::CPostEffect::InitializeStageCallback callback;
    uint32_t mask;
    std::vector<uint32_t> heard;
  };
  const Row rows[] = {
      {"no callback, every stage", nullptr, 0xFFFFFFFFu, {}},
      {"every stage", &RecordStage, 0xFFFFFFFFu, {1, 2, 4, 8}},
      {"no stage", &RecordStage, 0, {}},
      {"stages past the four", &RecordStage, 0xFFFFFFF0u, {}},
  };
  InitializeWith(0);
  const std::vector<uint32_t> plain = BlockFrame();
  for (const Row& row : rows) {
    CPostEffect::SetInitializeStageCallback(row.callback, row.mask, &g_stages);
    for (int pass = 0; pass < 2; ++pass) {
      g_stages.clear();
      ASSERT_EQ(Initialize(0, 3, -1), S_OK) << row.what;
      EXPECT_EQ(g_stages, row.heard) << row.what << ", Initialize " << pass;
    }
    EXPECT_EQ(BlockFrame(), plain) << row.what;
  }

  CPostEffect::SetAutoExposureDefaults(nullptr);
  CPostEffect::SetAutoFocusDefaults(nullptr);
  const auto exposureFields = [](const CPostEffect::AutoExposureParam& r) {
    return std::make_tuple(r.m_bEnable, r.m_fKey, r.m_fGlareWeight, r.m_afArea[0], r.m_afArea[1], r.m_afArea[2],
                           r.m_afArea[3], r.m_fFixedLuminance, r.m_iIntervalMode, r.m_fInterval, r.m_fMinExposure,
                           r.m_fMaxExposure, r.m_fReferenceExposure, r.m_afDarken[0], r.m_afDarken[1], r.m_afDarken[2],
                           r.m_afBrighten[0], r.m_afBrighten[1], r.m_afBrighten[2], r.m_iFrameCounter, r.m_fVelocity,
                           r.m_fAdaptedLuminance, r.m_fAdaptedExposure, r.m_bPrevEnable, r.m_pQuerySceneLuminance);
  };
  const auto focusFields = [](const CPostEffect::AutoFocusParam& r) {
    return std::make_tuple(r.m_bEnable, r.m_iIntervalMode, r.m_fInterval, r.m_fMinDistance, r.m_fMaxDistance,
                           r.m_afPoint[0], r.m_afPoint[1], r.m_fFixedDistance, r.m_fSmoothing, r.m_bStopAtTarget,
                           r.m_fMaxSpeed, r.m_iFrameCounter, r.m_fVelocity, r.m_fAdaptedDistance, r.m_fFocusDistance,
                           r.m_bPrevEnable, r.m_pQuerySceneDepth);
  };
  CPostEffect::AutoExposureParam zeroExposure{}, busyExposure;
  CPostEffect::AutoFocusParam zeroFocus{}, busyFocus;
  std::memset(&busyExposure, 0xFF, sizeof(busyExposure));  // NaN in every float
  std::memset(&busyFocus, 0xFF, sizeof(busyFocus));
  busyExposure.m_pQuerySceneLuminance = nullptr;
  busyFocus.m_pQuerySceneDepth = nullptr;
  for (auto* record : {&zeroExposure, &busyExposure}) CPostEffect::SetAutoExposureDefaults(record);
  for (auto* record : {&zeroFocus, &busyFocus}) CPostEffect::SetAutoFocusDefaults(record);
  EXPECT_EQ(exposureFields(busyExposure), exposureFields(zeroExposure));
  EXPECT_EQ(focusFields(busyFocus), focusFields(zeroFocus));
  EXPECT_TRUE(std::isfinite(zeroExposure.m_fMaxExposure));
  EXPECT_TRUE(std::isfinite(zeroFocus.m_fMaxDistance));
}

}  // namespace post_effect_doors_sweep
