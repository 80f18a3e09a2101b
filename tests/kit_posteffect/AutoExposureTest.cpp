// Automatic exposure and focus: the per-view settings and their checks, the measurement schedule
// against the device's read-back latency, the measured luminance of a picture, and how the two
// adaptations move (bounded speed, no overshoot, limits), on an Initialized object whose two
// passes are called the way the frame calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "../common/TestImage.h"
#include "GPUDepthOfField.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceTexture.h"
#include "GPURenderGlare.h"
#include "GPURenderTexture.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureLuminance.h"
#include "GPUTextureUtil.h"
#include "PostEffectFixture.h"
#include "d3d11sw.h"
#include "texutil/TexUtilPrograms.h"
#include "TextureReadBack.h"

namespace {

using PPFX::CPostEffect;
using PPFX::CRenderTexture;
using PPFX::CTextureLuminanceManage;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr uint32_t kDepthTexture = 0x10000;

struct Rgba {
  float r, g, b, a;
};

// What a pass moves in a record.
::testing::AssertionResult SameState(const CPostEffect::AutoExposureParam& a, const CPostEffect::AutoExposureParam& b) {
  if (a.m_iFrameCounter == b.m_iFrameCounter && a.m_fVelocity == b.m_fVelocity &&
      a.m_fAdaptedLuminance == b.m_fAdaptedLuminance && a.m_fAdaptedExposure == b.m_fAdaptedExposure &&
      a.m_bPrevEnable == b.m_bPrevEnable) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "counter " << a.m_iFrameCounter << " / " << b.m_iFrameCounter << ", exposure "
                                       << a.m_fAdaptedExposure << " / " << b.m_fAdaptedExposure;
}
::testing::AssertionResult SameState(const CPostEffect::AutoFocusParam& a, const CPostEffect::AutoFocusParam& b) {
  if (a.m_iFrameCounter == b.m_iFrameCounter && a.m_fVelocity == b.m_fVelocity &&
      a.m_fAdaptedDistance == b.m_fAdaptedDistance && a.m_fFocusDistance == b.m_fFocusDistance &&
      a.m_bPrevEnable == b.m_bPrevEnable) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "counter " << a.m_iFrameCounter << " / " << b.m_iFrameCounter << ", focus "
                                       << a.m_fFocusDistance << " / " << b.m_fFocusDistance;
}

struct AutoExposureTest : PostEffectInitTest {
  void SetUp() override {
    PostEffectInitTest::SetUp();
    // The tone mapping and depth draws need the texture utility's kernels.
    ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    BindTargets(64, 36);
  }

  void TearDown() override {
    if (effect->GetGPUDevice() != nullptr) d3d11sw::GetTestAids(device.Get())->SetLatency(0);
    PostEffectInitTest::TearDown();
  }

  // Initialize with `frames` frames in flight and `views` views.
  void Start(uint32_t flags = 0, uint32_t frames = 1, int32_t views = 1) {
    PPFX::PFX_INITPARAM init;
    init.m_nEffectViews = views;
    const CPostEffect::DeviceParam param{context.Get(), frames, nullptr};
    ASSERT_EQ(effect->Initialize(&param, 3, 3, flags, &init), S_OK);
    // The frame's vignetting set-up does not run here: the pictures are measured without one.
    effect->m_pRenderGlare->m_bVignette = 0;
  }

  CPostEffect::AutoExposureParam& Exposure(int32_t view = 0) { return effect->m_pAutoExposureParam[view]; }
  CPostEffect::AutoFocusParam& Focus(int32_t view = 0) { return effect->m_pAutoFocusParam[view]; }

  // A host texture of float colours, one per row band, handed over as the kit would get it.
  CRenderTexture* SceneTexture(const std::vector<Rgba>& bands, UINT width = 16, UINT height = 20) {
    std::vector<Rgba> texels(size_t{width} * height);
    for (UINT y = 0; y < height; ++y) {
      const Rgba c = bands[y * bands.size() / height];
      for (UINT x = 0; x < width; ++x) texels[size_t{y} * width + x] = c;
    }
    D3D11_TEXTURE2D_DESC desc{width, height, 1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, {1, 0}, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, 0, 0};
    const D3D11_SUBRESOURCE_DATA data{texels.data(), width * 16u, 0};
    Com<ID3D11Texture2D> texture;
    EXPECT_EQ(device->CreateTexture2D(&desc, &data, &texture), S_OK);
    Com<ID3D11ShaderResourceView> view;
    EXPECT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
    const uint64_t handle = reinterpret_cast<uint64_t>(view.Get());
    sceneViews.push_back(std::move(view));
    CRenderTexture* scene = nullptr;
    EXPECT_EQ(effect->RegisterDeviceTexture(handle, width, height,
                                            DXGI_FORMAT_R32G32B32A32_FLOAT, nullptr, &scene),
              S_OK);
    return scene;
  }

  // The texels of a render texture's level 0 (4-byte format).
  std::vector<uint32_t> Texels(CRenderTexture* texture) {
    return readback::Texels32(context.Get(), texture->GetTexture()->GetD3DResource());
  }


  void WritePicture(const std::string& name, CRenderTexture* texture) {
    const std::vector<uint32_t> texels = Texels(texture);
    std::vector<uint8_t> rgba(texels.size() * 4);
    for (size_t i = 0; i < texels.size(); ++i) std::memcpy(&rgba[4 * i], &texels[i], 4);
    testimage::WritePng(name, rgba, static_cast<uint32_t>(texture->GetViewportWidth()),
                        static_cast<uint32_t>(texture->GetViewportHeight()), 8);
  }

  // One frame of the exposure pass as the host sees it: the adapted exposure is fed back.
  void ExposureFrame(CRenderTexture* scene) {
    ASSERT_EQ(effect->ApplyEffects_AutoExposure(scene), S_OK);
    effect->SetExposure(effect->GetAutoExposureValue(-1));
  }

  std::vector<Com<ID3D11ShaderResourceView>> sceneViews;
};

// ---- Settings ----

TEST_F(AutoExposureTest, InitializeSetsDefaultsAndResetsStartBetweenTheCameraPlanes) {
  Start();
  const CPostEffect::AutoExposureParam& e = Exposure();
  EXPECT_EQ(e.m_bEnable, 0);
  EXPECT_FLOAT_EQ(e.m_fKey, 0.18f);
  EXPECT_EQ(e.m_afArea[0], 1.0f);
  EXPECT_EQ(e.m_afArea[2], 0.0f);
  EXPECT_EQ(e.m_fMinExposure, FLT_MIN);
  EXPECT_EQ(e.m_fMaxExposure, FLT_MAX);
  EXPECT_FLOAT_EQ(e.m_afBrighten[1], 0.85f) << "the brighten values follow the darken ones";
  EXPECT_FLOAT_EQ(effect->GetAutoExposureValue(-1), 1.0f);
  EXPECT_FLOAT_EQ(effect->GetAutoExposureLuminance(-1), 0.18f);
  // The luminance history starts at 0.18 seen through exposure 1.
  EXPECT_FLOAT_EQ(e.m_pQuerySceneLuminance->GetAdaptedValue(), 0.18f);
  EXPECT_TRUE(effect->IsAutoExposureReadbackAsync()) << "one frame in flight polls without waiting";

  // Distance 0: the mean of the harmonic and arithmetic means of near and far.
  struct Case {
    float nearZ, farZ, given, expected;
  };
  for (const Case c : {Case{1.0f, 1000.0f, 0.0f, 251.249f}, Case{2.0f, 50.0f, -3.0f, 14.923077f},
                       Case{2.0f, 50.0f, 7.0f, 7.0f}}) {
    ASSERT_EQ(effect->SetRenderSceneParameters(c.nearZ, c.farZ, 0.785f, 1.0f / 60.0f, 1.0f), S_OK);
    if (c.nearZ == 1.0f) {
      EXPECT_NEAR(effect->GetAutoFocusValue(-1), c.expected, 1e-3f) << "as Initialize left it";
    }
    EXPECT_EQ(effect->ResetAutoFocus(-1, c.given), S_OK);
    EXPECT_NEAR(effect->GetAutoFocusValue(-1), c.expected, 1e-3f) << c.nearZ << " " << c.given;
    EXPECT_NEAR(effect->GetAutoFocusDistance(-1), c.expected, 1e-3f);
    EXPECT_NEAR(Focus().m_pQuerySceneDepth->GetAdaptedValue(), c.expected, 1e-3f) << "the depth history";
  }
}

TEST_F(AutoExposureTest, SettersRefuseBadValuesAndNormaliseTheRest) {
  Start();
  CPostEffect::AutoExposureParam& e = Exposure();
  CPostEffect::AutoFocusParam& f = Focus();

  // Keys: only 0 < key < 1; a refusal keeps what was there.
  struct KeyCase {
    float key;
    HRESULT result;
  };
  for (const KeyCase c : {KeyCase{1.0f, E_INVALIDARG}, KeyCase{0.0f, E_INVALIDARG}, KeyCase{-0.5f, E_INVALIDARG},
                          KeyCase{kNaN, E_INVALIDARG}, KeyCase{0.5f, S_OK}, KeyCase{0.99f, S_OK}}) {
    const float before = e.m_fKey;
    EXPECT_EQ(effect->SetAutoExposureKey(-1, c.key, 0.25f), c.result) << c.key;
    EXPECT_EQ(e.m_fKey, c.result == S_OK ? c.key : before) << c.key;
  }

  // Areas: (width, height, x, y) in, normalised (width, height, x, y) out.
  struct AreaCase {
    float in[4];
    float out[4];
  };
  const AreaCase areas[] = {
      {{-0.2f, 1.0f, 0.5f, 0.0f}, {0.2f, 1.0f, 0.3f, 0.0f}},
      {{0.8f, 1.0f, 0.5f, 0.0f}, {0.5f, 1.0f, 0.5f, 0.0f}},
      {{0.5f, -0.4f, -0.3f, 0.9f}, {0.2f, 0.4f, 0.0f, 0.5f}},
      {{0.3f, 0.2f, -0.5f, 1.5f}, {0.0f, 0.0f, 0.0f, 1.0f}},
      {{0.25f, 0.5f, 0.25f, 0.25f}, {0.25f, 0.5f, 0.25f, 0.25f}},
  };
  for (const AreaCase& c : areas) {
    EXPECT_EQ(effect->SetAutoExposureArea(-1, c.in[0], c.in[1], c.in[2], c.in[3]), S_OK);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(e.m_afArea[i], c.out[i], 1e-6f) << c.in[0] << " field " << i;
  }
  EXPECT_EQ(effect->SetAutoExposureArea(-1, kNaN, 1.0f, 0.0f, 0.0f), E_INVALIDARG);
  EXPECT_EQ(e.m_afArea[0], 0.25f);

  // Ranges: minimum above maximum (or NaN) refused, for both records.
  EXPECT_EQ(effect->SetAutoExposureRange(-1, 2.0f, 1.0f), E_INVALIDARG);
  EXPECT_EQ(effect->SetAutoExposureRange(-1, kNaN, 1.0f), E_INVALIDARG);
  EXPECT_EQ(e.m_fMinExposure, FLT_MIN);
  EXPECT_EQ(effect->SetAutoExposureRange(-1, 0.5f, 0.5f), S_OK);
  EXPECT_EQ(e.m_fMaxExposure, 0.5f);
  EXPECT_EQ(effect->SetAutoFocusRange(-1, 10.0f, 5.0f), E_INVALIDARG);
  EXPECT_EQ(effect->SetAutoFocusRange(-1, 5.0f, 10.0f), S_OK);
  EXPECT_EQ(f.m_fMinDistance, 5.0f);

  // Exposure parameters: clamps, negative brighten values take the darken ones, NaN and a
  // reference exposure without a logarithm refused.
  EXPECT_EQ(effect->SetAutoExposureParameters(-1, 1.5f, -1.0f, -2.0f, -1.0f, 0.7f, -1.0f, 2.0f), S_OK);
  EXPECT_EQ(e.m_afDarken[0], 1.0f);
  EXPECT_EQ(e.m_afDarken[1], 0.0f);
  EXPECT_EQ(e.m_afDarken[2], 0.0f);
  EXPECT_EQ(e.m_afBrighten[0], 1.0f);
  EXPECT_EQ(e.m_afBrighten[1], 0.7f);
  EXPECT_EQ(e.m_afBrighten[2], 0.0f);
  EXPECT_EQ(e.m_fReferenceExposure, 2.0f);
  for (const float reference : {0.0f, -1.0f, kNaN, std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(effect->SetAutoExposureParameters(-1, 0.5f, 0.85f, 8.0f, -1.0f, -1.0f, -1.0f, reference), E_INVALIDARG);
  }
  EXPECT_EQ(effect->SetAutoExposureParameters(-1, 0.5f, kNaN, 8.0f, -1.0f, -1.0f, -1.0f, 1.0f), E_INVALIDARG);
  EXPECT_EQ(e.m_fReferenceExposure, 2.0f) << "a refusal stores nothing";

  // Focus parameters and point.
  EXPECT_EQ(effect->SetAutoFocusParameters(-1, 1, -0.5f, -2.0f), S_OK);
  EXPECT_EQ(f.m_fSmoothing, 0.0f);
  EXPECT_EQ(f.m_fMaxSpeed, 0.0f);
  EXPECT_EQ(f.m_bStopAtTarget, 1);
  EXPECT_EQ(effect->SetAutoFocusParameters(-1, 0, 3.0f, 2.0f), S_OK);
  EXPECT_EQ(f.m_fSmoothing, 1.0f);
  EXPECT_EQ(effect->SetAutoFocusParameters(-1, 0, kNaN, 2.0f), E_INVALIDARG);
  EXPECT_EQ(effect->SetAutoFocusPoint(-1, -1.0f, 2.0f), S_OK);
  EXPECT_EQ(f.m_afPoint[0], 0.0f);
  EXPECT_EQ(f.m_afPoint[1], 1.0f);
  EXPECT_EQ(effect->SetAutoFocusPoint(-1, kNaN, 0.5f), E_INVALIDARG);
  EXPECT_EQ(f.m_afPoint[1], 1.0f);
}

TEST_F(AutoExposureTest, ViewSelectorsAndViewsWithoutAManager) {
  Start(0, 1, 3);
  ASSERT_EQ(effect->SetActiveView(2), S_OK);
  struct Case {
    int32_t selector;
    float key;
    bool changed[3];
  };
  for (const Case c : {Case{1, 0.3f, {false, true, false}}, Case{-1, 0.4f, {false, false, true}},
                       Case{INT_MAX, 0.5f, {true, true, true}}, Case{7, 0.6f, {false, false, false}}}) {
    float before[3];
    for (int v = 0; v < 3; ++v) before[v] = Exposure(v).m_fKey;
    EXPECT_EQ(effect->SetAutoExposureKey(c.selector, c.key, 0.0f), S_OK);
    for (int v = 0; v < 3; ++v) EXPECT_EQ(Exposure(v).m_fKey, c.changed[v] ? c.key : before[v]) << c.selector << " " << v;
  }
  EXPECT_EQ(effect->GetAutoExposureValue(7), 0.0f);
  EXPECT_FALSE(effect->GetAutoFocusEnable(INT_MAX));

  // A view without its managers keeps what it is given but cannot be switched on.
  CTextureLuminanceManage* exposureManager = Exposure(1).m_pQuerySceneLuminance;
  CTextureLuminanceManage* focusManager = Focus(1).m_pQuerySceneDepth;
  Exposure(1).m_pQuerySceneLuminance = nullptr;
  Focus(1).m_pQuerySceneDepth = nullptr;
  EXPECT_EQ(effect->SetAutoExposureKey(1, 0.5f, 0.0f), 1);
  EXPECT_EQ(Exposure(1).m_fKey, 0.5f);
  EXPECT_EQ(effect->SetAutoExposureEnable(INT_MAX, true), 1);
  EXPECT_TRUE(effect->GetAutoExposureEnable(0));
  EXPECT_FALSE(effect->GetAutoExposureEnable(1));
  EXPECT_EQ(effect->SetAutoFocusEnable(1, true), 1);
  EXPECT_FALSE(effect->GetAutoFocusEnable(1));
  EXPECT_EQ(effect->SetAutoExposureLuminance(1, 0.3f), S_OK);
  EXPECT_EQ(effect->GetAutoExposureLuminance(1), 0.3f) << "a fixed luminance needs no manager";
  EXPECT_EQ(effect->SetAutoExposureLuminance(1, 0.0f), S_OK);
  EXPECT_EQ(effect->GetAutoExposureLuminance(1), 0.0f);
  EXPECT_EQ(effect->ResetAutoExposure(1, 0.5f, 2.0f), 1);
  EXPECT_EQ(effect->GetAutoExposureValue(1), 2.0f);
  EXPECT_EQ(effect->ResetAutoFocus(1, 3.0f), 1);
  EXPECT_EQ(effect->GetAutoFocusDistance(1), 0.0f);
  EXPECT_EQ(effect->GetAutoFocusValue(1), 3.0f);
  Exposure(1).m_pQuerySceneLuminance = exposureManager;
  Focus(1).m_pQuerySceneDepth = focusManager;
}

// ---- Exposure adaptation ----

// With a fixed luminance the target is log2 of the exposure that maps it onto the key, compressed
// around the reference; each frame moves at most speed x frame time EV and never past the target.
TEST_F(AutoExposureTest, ExposureApproachesItsTargetAtBoundedSpeedWithoutPassingIt) {
  Start();
  CRenderTexture* scene = SceneTexture({{0.18f, 0.18f, 0.18f, 1.0f}});
  CPostEffect::TonemapParameters tonemap;
  effect->GetTonemapParameters(&tonemap);
  const int32_t curve = tonemap.FilterType < 0 ? 2 : tonemap.FilterType;
  struct Case {
    float luminance;
    float frameTime;
    float startExposure;
  };
  for (const Case c : {Case{0.01f, 1.0f / 60.0f, 1.0f}, Case{4.0f, 1.0f / 60.0f, 1.0f}, Case{0.05f, 0.1f, 0.5f},
                       Case{2.0f, 1.0f / 30.0f, 8.0f}}) {
    ASSERT_EQ(effect->SetRenderSceneParameters(1.0f, 1000.0f, 0.785f, c.frameTime, 1.0f), S_OK);
    ASSERT_EQ(effect->SetExposure(c.startExposure), S_OK);
    ASSERT_EQ(effect->ResetAutoExposure(-1, 0.18f, c.startExposure), S_OK);
    ASSERT_EQ(effect->SetAutoExposureEnable(-1, true), S_OK);
    ASSERT_EQ(effect->SetAutoExposureLuminance(-1, c.luminance), S_OK);
    const float e = PPFX::HDRTMAP_InverseTonemap(curve, 0.18f, effect->m_fHDRRangeRatio, 1.0f) / c.luminance;
    const float target = std::log2(e) * 0.85f;  // compressed around the reference 1
    float previous = std::log2(c.startExposure);
    const float direction = target > previous ? 1.0f : -1.0f;
    bool reached = false;
    for (int frame = 0; frame < 3000 && !reached; ++frame) {
      ExposureFrame(scene);
      const float now = std::log2(effect->GetAutoExposureValue(-1));
      ASSERT_LE(std::fabs(now - previous), 8.0f * c.frameTime + 1e-5f) << c.luminance << " frame " << frame;
      ASSERT_GE((now - previous) * direction, -1e-6f) << "moves toward the target";
      ASSERT_LE((now - target) * direction, 1e-5f) << "never past the target, frame " << frame;
      reached = std::fabs(now - target) < 1e-3f;
      previous = now;
    }
    EXPECT_TRUE(reached) << c.luminance;
  }

  // A darken step that would reach past the target lands on it: smoothing 1 takes the whole
  // remaining distance (2 EV down to 1 EV) in one frame of 0.2 s at 8 EV/s.
  ASSERT_EQ(effect->SetAutoExposureParameters(-1, 1.0f, 1.0f, 8.0f, 1.0f, 1.0f, 8.0f, 1.0f), S_OK);
  ASSERT_EQ(effect->SetRenderSceneParameters(1.0f, 1000.0f, 0.785f, 0.2f, 1.0f), S_OK);
  const float key = 0.25f;
  ASSERT_EQ(effect->SetAutoExposureKey(-1, key, 0.0f), S_OK);
  const float scene2 = PPFX::HDRTMAP_InverseTonemap(curve, key, effect->m_fHDRRangeRatio, 1.0f) / 2.0f;
  ASSERT_EQ(effect->SetAutoExposureLuminance(-1, scene2), S_OK);
  ASSERT_EQ(effect->SetExposure(4.0f), S_OK);
  ASSERT_EQ(effect->ResetAutoExposure(-1, 0.18f, 4.0f), S_OK);
  Exposure().m_bPrevEnable = 1;
  Exposure().m_fVelocity = -3.0f;  // still falling fast from an earlier change
  ASSERT_EQ(effect->ApplyEffects_AutoExposure(scene), S_OK);
  EXPECT_NEAR(effect->GetAutoExposureValue(-1), 2.0f, 1e-5f);
  EXPECT_EQ(Exposure().m_fVelocity, 0.0f);

  // The range holds the result.
  ASSERT_EQ(effect->SetAutoExposureRange(-1, 3.0f, 3.5f), S_OK);
  ASSERT_EQ(effect->SetExposure(4.0f), S_OK);
  ASSERT_EQ(effect->ApplyEffects_AutoExposure(scene), S_OK);
  EXPECT_EQ(effect->GetAutoExposureValue(-1), 3.0f);
  ASSERT_EQ(effect->SetAutoExposureRange(-1, 0.5f, 1.5f), S_OK);
  ASSERT_EQ(effect->ApplyEffects_AutoExposure(scene), S_OK);
  EXPECT_EQ(effect->GetAutoExposureValue(-1), 1.5f);
}

// A frame time of 0 (or less), a frame that must not advance temporal state and the second run of
// a dual-output frame change nothing in either pass; the focus pass still marks itself done.
TEST_F(AutoExposureTest, StillFramesFreezeBothPasses) {
  Start(kDepthTexture);
  CRenderTexture* scene = SceneTexture({{0.5f, 0.5f, 0.5f, 1.0f}});
  ASSERT_EQ(effect->SetAutoExposureEnable(-1, true), S_OK);
  ASSERT_EQ(effect->SetAutoFocusEnable(-1, true), S_OK);
  ASSERT_EQ(effect->SetAutoFocusDistance(-1, 5.0f), S_OK);
  effect->m_bApplyDepthOfField = 1;
  struct Case {
    const char* name;
    float frameTime;
    uint8_t noAdvance;
    uint8_t secondRun;
  };
  for (const Case c : {Case{"frame time 0", 0.0f, 0, 0}, Case{"negative frame time", -0.1f, 0, 0},
                       Case{"no temporal advance", 0.1f, 1, 0}, Case{"dual output second run", 0.1f, 0, 1}}) {
    effect->m_fFrameTime = c.frameTime;
    effect->m_bNoTemporalAdvance = c.noAdvance;
    effect->m_bDualOutputSecondRun = c.secondRun;
    effect->m_bAutoFocusDone = 0;
    const CPostEffect::AutoExposureParam exposureBefore = Exposure();
    const CPostEffect::AutoFocusParam focusBefore = Focus();
    const int32_t ring = Exposure().m_pQuerySceneLuminance->m_nFramesSinceMeasure;
    for (int frame = 0; frame < 8; ++frame) {
      ASSERT_EQ(effect->ApplyEffects_AutoExposure(scene), S_OK);
      ASSERT_EQ(effect->ApplyEffects_AutoFocus(), S_OK);
    }
    EXPECT_TRUE(SameState(exposureBefore, Exposure())) << c.name;
    EXPECT_TRUE(SameState(focusBefore, Focus())) << c.name;
    EXPECT_EQ(Exposure().m_pQuerySceneLuminance->m_nFramesSinceMeasure, ring) << c.name;
    EXPECT_EQ(effect->m_bAutoFocusDone, 1) << c.name;
  }
  // The same frames with time running do move both.
  effect->m_fFrameTime = 0.1f;
  effect->m_bNoTemporalAdvance = 0;
  effect->m_bDualOutputSecondRun = 0;
  ASSERT_EQ(effect->ApplyEffects_AutoExposure(scene), S_OK);
  ASSERT_EQ(effect->ApplyEffects_AutoFocus(), S_OK);
  EXPECT_EQ(Exposure().m_iFrameCounter, 1);
  EXPECT_EQ(Focus().m_iFrameCounter, 1);
}

// The interval sets how far behind the newest measurement the history is read (0 to 16 slots)
// and the blend of each step; an interval of any size, NaN included, stays inside that range.
TEST_F(AutoExposureTest, IntervalsSetTheHistoryStepWithinItsRange) {
  Start();
  CRenderTexture* scene = SceneTexture({{0.3f, 0.3f, 0.3f, 1.0f}});
  ASSERT_EQ(effect->SetRenderSceneParameters(1.0f, 1000.0f, 0.785f, 1.0f / 60.0f, 1.0f), S_OK);
  effect->m_bApplyDepthOfField = 1;
  struct Case {
    bool focus;
    int32_t mode;
    float interval;
    int32_t step;
  };
  const Case cases[] = {
      {false, 0, -1.0f, 3},   // half a second: 29 frames (a sixtieth as a float is a little over), (29 - 6) / 6
      {false, 0, 2.0f, 16},   // 120 frames would be 19
      {false, 1, 20.0f, 2},
      {false, 1, -5.0f, 0},
      {false, 2, 100.0f, 0},
      {false, 0, kNaN, 0},
      {false, 1, 1e30f, 16},
      {true, 0, -1.0f, 1},    // a gap of 9, so 10 frames a measurement: (29 - 10) / 10
      {true, 1, -1.0f, 1},    // a negative frame count means the seconds default
      {true, 1, 45.0f, 3},
      {true, 0, -1e30f, 1},
      {true, 1, kNaN, 0},
  };
  for (const Case& c : cases) {
    CTextureLuminanceManage* manager;
    if (c.focus) {
      ASSERT_EQ(effect->SetAutoFocusInterval(-1, c.mode, c.interval), S_OK);
      manager = Focus().m_pQuerySceneDepth;
      effect->m_bAutoFocusDone = 0;
      ASSERT_EQ(effect->ApplyEffects_AutoFocus(), S_OK);
    } else {
      ASSERT_EQ(effect->SetAutoExposureInterval(-1, c.mode, c.interval), S_OK);
      manager = Exposure().m_pQuerySceneLuminance;
      ASSERT_EQ(effect->ApplyEffects_AutoExposure(scene), S_OK);
    }
    EXPECT_EQ(manager->m_iInterpolationDelay, c.step) << (c.focus ? "focus " : "exposure ") << c.mode << " " << c.interval;
    // Each step blends as much as 0.05 is left of a tenth of a second's worth.
    const float frames = c.focus ? 10.0f : 6.0f;
    EXPECT_NEAR(manager->m_fAdaptationRate, 1.0f - std::pow(0.05f, frames / 60.0f / 0.1f), 1e-6f);
  }
}

// ---- Measurement ----

// Frame 0 is the first pass after the reset. The exposure measurement is issued once the five
// strips are drawn; a read-back that is still drawing for L polls arrives L frames after the
// first. The focus measurement waits for its gap of 9 frames (one frame in flight).
TEST_F(AutoExposureTest, MeasurementsArriveOnTheFramesTheScheduleSays) {
  Start(kDepthTexture);
  CRenderTexture* scene = SceneTexture({{0.3f, 0.3f, 0.3f, 1.0f}});
  ASSERT_EQ(effect->SetAutoExposureEnable(-1, true), S_OK);
  ASSERT_EQ(effect->SetAutoFocusEnable(-1, true), S_OK);
  effect->m_bApplyDepthOfField = 1;
  d3d11sw::TestAids* aids = d3d11sw::GetTestAids(device.Get());
  struct Case {
    UINT latency;
    int issued;   // first issue of each measurement
    int arrived;  // its collection
    int again;    // the next issue
  };
  struct Schedule {
    const char* name;
    bool focus;
    Case cases[3];
  };
  const Schedule schedules[] = {
      {"exposure", false, {{0, 5, 6, 11}, {3, 5, 9, 11}, {8, 5, 14, 14}}},
      {"focus", true, {{0, 9, 10, 19}, {4, 9, 14, 19}, {13, 9, 23, 23}}},
  };
  for (const Schedule& s : schedules) {
    for (const Case c : s.cases) {
      ASSERT_EQ(effect->ResetAutoExposure(-1, 0.18f, 1.0f), S_OK);
      ASSERT_EQ(effect->ResetAutoFocus(-1, 0.0f), S_OK);
      CTextureLuminanceManage* manager =
          s.focus ? Focus().m_pQuerySceneDepth : Exposure().m_pQuerySceneLuminance;
      // A measurement left in flight by the previous case is collected first.
      for (int poll = 0; poll < 40 && manager->m_bMeasuring; ++poll) manager->UpdateAdaptation();
      ASSERT_FALSE(manager->m_bMeasuring);
      aids->SetLatency(c.latency);
      std::vector<int> issues, arrivals;
      for (int frame = 0; frame < 30; ++frame) {
        const bool before = manager->m_bMeasuring;
        const int32_t ring = manager->m_iRingIndex;
        if (s.focus) {
          effect->m_bAutoFocusDone = 0;
          ASSERT_EQ(effect->ApplyEffects_AutoFocus(), S_OK);
        } else {
          ASSERT_EQ(effect->ApplyEffects_AutoExposure(scene), S_OK);
        }
        if (manager->m_iRingIndex != ring) arrivals.push_back(frame);
        if (manager->m_bMeasuring && (!before || manager->m_iRingIndex != ring)) issues.push_back(frame);
      }
      ASSERT_GE(issues.size(), 2u) << s.name << " latency " << c.latency;
      ASSERT_GE(arrivals.size(), 1u) << s.name << " latency " << c.latency;
      EXPECT_EQ(issues[0], c.issued) << s.name << " latency " << c.latency;
      EXPECT_EQ(arrivals[0], c.arrived) << s.name << " latency " << c.latency;
      EXPECT_EQ(issues[1], c.again) << s.name << " latency " << c.latency;
      // Never a second measurement while one is in flight.
      for (size_t i = 1; i < issues.size(); ++i) EXPECT_GT(issues[i], arrivals[i - 1] - 1) << s.name;
    }
  }
}

// With two frames in flight the counters step on every second device frame, the focus gap is 5
// and a read-back waits two polls per frame in flight and then for its own frame slot.
TEST_F(AutoExposureTest, TwoFramesInFlightStretchTheSchedule) {
  Start(kDepthTexture, 2);
  CRenderTexture* scene = SceneTexture({{0.3f, 0.3f, 0.3f, 1.0f}});
  ASSERT_EQ(effect->SetAutoExposureEnable(-1, true), S_OK);
  ASSERT_EQ(effect->SetAutoFocusEnable(-1, true), S_OK);
  for (const bool focus : {false, true}) {
    CTextureLuminanceManage* manager = focus ? Focus().m_pQuerySceneDepth : Exposure().m_pQuerySceneLuminance;
    std::vector<int> issues, arrivals;
    for (int frame = 0; frame < 24; ++frame) {
      const bool before = manager->m_bMeasuring;
      const int32_t ring = manager->m_iRingIndex;
      if (focus) {
        effect->m_bApplyDepthOfField = 1;
        effect->m_bAutoFocusDone = 0;
        ASSERT_EQ(effect->ApplyEffects_AutoFocus(), S_OK);
      } else {
        ASSERT_EQ(effect->ApplyEffects_AutoExposure(scene), S_OK);
      }
      if (manager->m_iRingIndex != ring) arrivals.push_back(frame);
      if (manager->m_bMeasuring && (!before || manager->m_iRingIndex != ring)) issues.push_back(frame);
      ASSERT_EQ(effect->UpdateAlternateFrame(), S_OK);
    }
    ASSERT_GE(issues.size(), 2u) << (focus ? "focus" : "exposure");
    ASSERT_GE(arrivals.size(), 1u) << (focus ? "focus" : "exposure");
    EXPECT_EQ(issues[0], 9) << (focus ? "focus" : "exposure");
    EXPECT_EQ(arrivals[0], 15) << (focus ? "focus" : "exposure");
    EXPECT_EQ(issues[1], 19) << (focus ? "focus" : "exposure");
  }
}

// The focus measurement reads the device depth under the point and turns it back into a distance
// with the camera planes it was measured with.
TEST_F(AutoExposureTest, FocusMeasuresTheDepthOfTheScene) {
  Start(kDepthTexture);
  ASSERT_EQ(effect->SetAutoFocusEnable(-1, true), S_OK);
  ASSERT_EQ(effect->SetAutoFocusInterval(-1, 1, 0.0f), S_OK);
  const float nearZ = 1.0f, farZ = 100.0f;
  struct Case {
    float distance;
    bool reversed;
  };
  for (const Case c : {Case{3.0f, false}, Case{10.0f, false}, Case{60.0f, false}, Case{10.0f, true}}) {
    ASSERT_EQ(effect->SetRenderSceneParameters(nearZ, farZ, 0.785f, 1.0f / 60.0f, 1.0f), S_OK);
    ASSERT_EQ(effect->SetDepthReversed(c.reversed, false), S_OK);
    // Device depth of a left-handed projection with depth 0 at near and 1 at far.
    const float depth = farZ * (c.distance - nearZ) / (c.distance * (farZ - nearZ));
    ASSERT_EQ(effect->m_pRenderBuffer->Clear(nullptr, c.reversed ? 1.0f - depth : depth, 0), S_OK);
    ASSERT_EQ(effect->ResetAutoFocus(-1, 0.0f), S_OK);
    CTextureLuminanceManage* manager = Focus().m_pQuerySceneDepth;
    for (int poll = 0; poll < 40 && manager->m_bMeasuring; ++poll) manager->UpdateAdaptation();
    const int32_t ring = manager->m_iRingIndex;
    for (int frame = 0; frame < 12 && manager->m_iRingIndex == ring; ++frame) {
      effect->m_bApplyDepthOfField = 1;
      effect->m_bAutoFocusDone = 0;
      ASSERT_EQ(effect->ApplyEffects_AutoFocus(), S_OK);
    }
    ASSERT_NE(manager->m_iRingIndex, ring) << c.distance;
    // Compared as device depth: a depth texture is encoded as one value in every channel, so the
    // target's bytes carry it to half an 8-bit step, not to the 16 bits the decoding could take.
    const float measured = manager->m_afMeasuredValue[ring % 17];
    const float measuredDepth = farZ * (measured - nearZ) / (measured * (farZ - nearZ));
    EXPECT_NEAR(measuredDepth, depth, 0.5f / 255.0f + 2.0f / 65536.0f)
        << c.distance << (c.reversed ? " reversed" : "") << ": measured " << measured;
  }
}

// The point chooses where the depth is read: the left half of the scene is near, the right far.
TEST_F(AutoExposureTest, FocusPointChoosesWhereTheDepthIsRead) {
  Start(kDepthTexture);
  ASSERT_EQ(effect->SetAutoFocusEnable(-1, true), S_OK);
  const float nearZ = 1.0f, farZ = 100.0f;
  ASSERT_EQ(effect->SetRenderSceneParameters(nearZ, farZ, 0.785f, 1.0f / 60.0f, 1.0f), S_OK);
  ID3D11Resource* depthResource = effect->GetRenderBufferDepthTexture();
  ASSERT_NE(depthResource, nullptr);
  D3D11_TEXTURE2D_DESC desc;
  static_cast<ID3D11Texture2D*>(depthResource)->GetDesc(&desc);
  const auto deviceDepth = [&](float z) { return farZ * (z - nearZ) / (z * (farZ - nearZ)); };
  std::vector<uint32_t> texels(size_t{desc.Width} * desc.Height);
  for (UINT y = 0; y < desc.Height; ++y) {
    for (UINT x = 0; x < desc.Width; ++x) {
      const float d = deviceDepth(x < desc.Width / 2 ? 4.0f : 40.0f);
      texels[size_t{y} * desc.Width + x] = static_cast<uint32_t>(d * 16777215.0f + 0.5f);  // 24-bit depth, stencil 0
    }
  }
  // A depth target takes no upload: the pixels go through a plain texture of its format.
  D3D11_TEXTURE2D_DESC plain = desc;
  plain.BindFlags = 0;
  plain.MipLevels = 1;
  const D3D11_SUBRESOURCE_DATA data{texels.data(), desc.Width * 4, 0};
  Com<ID3D11Texture2D> upload;
  ASSERT_EQ(device->CreateTexture2D(&plain, &data, &upload), S_OK);
  const UINT refused = d3d11sw::GetTestAids(device.Get())->GetRefusedCallCount();
  context->CopyResource(depthResource, upload.Get());
  ASSERT_EQ(d3d11sw::GetTestAids(device.Get())->GetRefusedCallCount(), refused);
  struct Case {
    float x, y, distance;
  };
  for (const Case c : {Case{0.25f, 0.5f, 4.0f}, Case{0.75f, 0.5f, 40.0f}, Case{0.1f, 0.9f, 4.0f}, Case{0.9f, 0.1f, 40.0f}}) {
    ASSERT_EQ(effect->SetAutoFocusPoint(-1, c.x, c.y), S_OK);
    ASSERT_EQ(effect->ResetAutoFocus(-1, 0.0f), S_OK);
    CTextureLuminanceManage* manager = Focus().m_pQuerySceneDepth;
    for (int poll = 0; poll < 40 && manager->m_bMeasuring; ++poll) manager->UpdateAdaptation();
    const int32_t ring = manager->m_iRingIndex;
    for (int frame = 0; frame < 12 && manager->m_iRingIndex == ring; ++frame) {
      effect->m_bApplyDepthOfField = 1;
      effect->m_bAutoFocusDone = 0;
      ASSERT_EQ(effect->ApplyEffects_AutoFocus(), S_OK);
    }
    ASSERT_NE(manager->m_iRingIndex, ring);
    const float measured = manager->m_afMeasuredValue[ring % 17];
    EXPECT_NEAR(deviceDepth(measured), deviceDepth(c.distance), 0.5f / 255.0f + 2.0f / 65536.0f)
        << c.x << ", " << c.y << ": measured " << measured;
  }
}

// A uniform picture measures as its own luminance: the tone-mapped strips, reduced to one texel
// and read back as bytes, mapped back through the curve and the exposure.
TEST_F(AutoExposureTest, UniformPictureMeasuresItsLuminance) {
  Start();
  ASSERT_EQ(effect->SetAutoExposureEnable(-1, true), S_OK);
  ASSERT_EQ(effect->SetAutoExposureInterval(-1, 1, 0.0f), S_OK);
  CPostEffect::TonemapParameters tonemap;
  effect->GetTonemapParameters(&tonemap);
  const int32_t curve = tonemap.FilterType < 0 ? 2 : tonemap.FilterType;
  struct Case {
    Rgba color;
    float exposure;
  };
  const Case cases[] = {{{0.18f, 0.18f, 0.18f, 1.0f}, 1.0f}, {{0.05f, 0.05f, 0.05f, 1.0f}, 4.0f},
                        {{0.6f, 0.3f, 0.1f, 1.0f}, 1.0f}, {{0.02f, 0.04f, 0.3f, 1.0f}, 2.0f}};
  for (size_t index = 0; index < std::size(cases); ++index) {
    const Case& c = cases[index];
    CRenderTexture* scene = SceneTexture({c.color});
    ASSERT_EQ(effect->SetExposure(c.exposure), S_OK);
    ASSERT_EQ(effect->ResetAutoExposure(-1, 0.18f, c.exposure), S_OK);
    CTextureLuminanceManage* manager = Exposure().m_pQuerySceneLuminance;
    const int32_t ring = manager->m_iRingIndex;
    for (int frame = 0; frame < 12 && manager->m_iRingIndex == ring; ++frame) {
      ASSERT_EQ(effect->ApplyEffects_AutoExposure(scene), S_OK);
      effect->SetExposure(c.exposure);
    }
    ASSERT_NE(manager->m_iRingIndex, ring) << "a measurement was collected";
    const int32_t slot = ring % 17;
    const float luminance = 0.2126f * c.color.r + 0.7152f * c.color.g + 0.0722f * c.color.b;
    // The texel holds bytes: half a step either way, mapped back, is what the reading may miss.
    const float display = manager->m_afMeasuredLuminance[slot];
    const float ratio = effect->m_fHDRRangeRatio;
    const float tolerance = (PPFX::HDRTMAP_InverseTonemap(curve, display + 1.0f / 255.0f, ratio, 1.0f) -
                             PPFX::HDRTMAP_InverseTonemap(curve, display - 1.0f / 255.0f, ratio, 1.0f)) /
                            (2.0f * c.exposure);
    EXPECT_NEAR(manager->m_afMeasuredValue[slot], luminance, tolerance + 1e-5f)
        << c.color.r << " " << c.color.g << " " << c.color.b << " through " << c.exposure;
    WritePicture("auto_exposure_measure_" + std::to_string(index), manager->m_pTargetTexture);
  }
}

// The five strips of the measurement image are five bands of the exposure area, top to bottom;
// a device with several frames in flight draws the whole area on the fifth frame instead.
TEST_F(AutoExposureTest, StripsAssembleTheMeasuredArea) {
  const std::vector<Rgba> bands = {{0.1f, 0.1f, 0.1f, 1}, {0.3f, 0.3f, 0.3f, 1}, {0.5f, 0.5f, 0.5f, 1},
                                   {0.7f, 0.7f, 0.7f, 1}, {0.9f, 0.9f, 0.9f, 1}};
  struct Case {
    uint32_t framesInFlight;
    int framesDrawn;
    bool expectDrawn;
  };
  for (const Case c : {Case{1, 3, false}, Case{1, 5, true}, Case{2, 4, false}, Case{2, 5, true}}) {
    // A fresh object and device for each case: the device takes its frames in flight when made.
    effect = std::make_unique<CPostEffect>();
    Start(0, c.framesInFlight);
    CRenderTexture* scene = SceneTexture(bands);
    ASSERT_EQ(effect->SetAutoExposureEnable(-1, true), S_OK);
    ASSERT_EQ(effect->SetExposure(1.0f), S_OK);
    EXPECT_EQ(effect->IsAutoExposureReadbackAsync(), c.framesInFlight == 1) << "several frames wait out a latency";
    CRenderTexture* target = Exposure().m_pQuerySceneLuminance->m_pTargetTexture;
    CPostEffect::TonemapParameters tonemap;
    effect->GetTonemapParameters(&tonemap);
    const int32_t curve = tonemap.FilterType < 0 ? 2 : tonemap.FilterType;
    const float ratio = effect->m_fHDRRangeRatio;
    // The upper two fifths of the picture (two bands) fill the target.
    ASSERT_EQ(effect->SetAutoExposureArea(-1, 1.0f, 0.4f, 0.0f, 0.0f), S_OK);
    for (int frame = 0; frame < c.framesDrawn; ++frame) ASSERT_EQ(effect->ApplyEffects_AutoExposure(scene), S_OK);
    const std::vector<uint32_t> texels = Texels(target);
    const int32_t width = target->GetViewportWidth(), height = target->GetViewportHeight();
    ASSERT_EQ(texels.size(), size_t(width) * height);
    // Strip i covers target rows [0.2 i, 0.2 (i + 1)) x height and shows the area's rows
    // [0.2 i, 0.2 (i + 1)) x 0.4: bands 0 and 1 of the picture.
    int wrong = 0;
    for (int32_t y = 0; y < height; ++y) {
      const float v = (y + 0.5f) / height * 0.4f;  // picture row of this target row
      const float band = bands[static_cast<size_t>(v * 5.0f)].r;
      const int strip = static_cast<int>((y + 0.5f) / height * 5.0f);
      const bool drawn = c.framesInFlight == 1 ? strip < c.framesDrawn : c.expectDrawn;
      // Rows that straddle a band edge are filtered; only the band interiors are compared.
      const float edge = std::fabs(v * 5.0f - std::round(v * 5.0f));
      if (drawn && edge < 0.15f) continue;
      for (int32_t x = 0; x < width; ++x) {
        const float got = static_cast<float>(texels[size_t(y) * width + x] & 0xFF) / 255.0f;
        if (!drawn) {
          if (got != 0.0f) ++wrong;
          continue;
        }
        // Back through the curve; a byte and a half either way is the reading's slack.
        const float low = PPFX::HDRTMAP_InverseTonemap(curve, got - 1.5f / 255.0f, ratio, 1.0f);
        const float high = PPFX::HDRTMAP_InverseTonemap(curve, got + 1.5f / 255.0f, ratio, 1.0f);
        if (band < low || band > high) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << c.framesInFlight << " frames in flight, " << c.framesDrawn << " frames";
    if (c.expectDrawn) WritePicture("auto_exposure_strips_" + std::to_string(c.framesInFlight), target);
  }
}

// ---- Focus adaptation ----

// The image distance f x / (x - f) moves toward the target's by at most f x speed x frame time a
// frame, and the distance ends on the target held inside the limits: the camera's near and far
// planes, the range given, twice the focal length.
TEST_F(AutoExposureTest, FocusAdaptsInImageDistanceWithinItsLimits) {
  Start();
  ASSERT_EQ(effect->SetRenderSceneParameters(1.0f, 1000.0f, 0.785f, 1.0f / 30.0f, 1.0f), S_OK);
  ASSERT_EQ(effect->SetDepthOfFieldFocusDistance(10.0f), S_OK);
  ASSERT_EQ(effect->UpdateParameters_DepthOfField(), S_OK);
  ASSERT_NE(effect->m_bDepthOfFieldLens, 0);
  const float f = effect->m_pDepthOfField->GetFocalLength();
  ASSERT_GT(f, 0.0f);
  const auto image = [f](float x) { return f * x / (x - f); };
  ASSERT_EQ(effect->SetAutoFocusEnable(-1, true), S_OK);

  struct Case {
    const char* name;
    float fixed;
    float minimum, maximum;
    float start;
    float end;
  };
  const Case cases[] = {
      {"nearer subject", 3.0f, FLT_MIN, FLT_MAX, 10.0f, 3.0f},
      {"farther subject", 40.0f, FLT_MIN, FLT_MAX, 10.0f, 40.0f},
      {"beyond the far plane", 5000.0f, FLT_MIN, FLT_MAX, 10.0f, 1000.0f},
      {"inside the near plane", 0.2f, FLT_MIN, FLT_MAX, 10.0f, 1.0f},
      {"beyond the range", 100.0f, 5.0f, 20.0f, 10.0f, 20.0f},
      {"before the range", 2.0f, 5.0f, 20.0f, 10.0f, 5.0f},
  };
  for (const int stopAtTarget : {1, 0}) {
  ASSERT_EQ(effect->SetAutoFocusParameters(-1, stopAtTarget, 0.5f, 0.02f), S_OK);
  for (const Case& c : cases) {
    ASSERT_EQ(effect->SetAutoFocusRange(-1, c.minimum, c.maximum), S_OK);
    ASSERT_EQ(effect->SetAutoFocusDistance(-1, c.fixed), S_OK);
    ASSERT_EQ(effect->ResetAutoFocus(-1, c.start), S_OK);
    ASSERT_EQ(effect->SetDepthOfFieldFocusDistance(c.start), S_OK);
    const float maxStep = f * 0.02f / 30.0f;
    const float goal = image(c.end);
    float previous = image(c.start);
    const float direction = goal > previous ? 1.0f : -1.0f;
    for (int frame = 0; frame < 3000; ++frame) {
      effect->m_bApplyDepthOfField = 1;
      ASSERT_EQ(effect->ApplyEffects_AutoFocus(), S_OK);
      const float distance = effect->GetAutoFocusValue(-1);
      ASSERT_EQ(effect->SetDepthOfFieldFocusDistance(distance), S_OK);
      const float now = image(distance);
      ASSERT_LE(std::fabs(now - previous), maxStep * 1.001f + 1e-9f) << c.name << " frame " << frame;
      // The speed is smoothed, so without the stop it may swing past the target and back.
      if (stopAtTarget != 0) {
        ASSERT_LE((now - goal) * direction, 1e-7f) << c.name << " frame " << frame << ": past the target";
      }
      if (c.minimum > FLT_MIN) {
        ASSERT_GE(distance, c.minimum) << c.name;
        ASSERT_LE(distance, c.maximum) << c.name;
      }
      previous = now;
    }
    // Near the far plane a tiny change of image distance is a large one of distance: compare the
    // image distances.
    EXPECT_NEAR(image(effect->GetAutoFocusValue(-1)), goal, 1e-3f * std::fabs(image(c.start) - goal))
        << c.name << " stop " << stopAtTarget;
  }
  }

  // Without a lens there is no focal length to move the image distance by: nothing moves.
  effect->m_bDepthOfFieldLens = 0;
  const float held = effect->GetAutoFocusValue(-1);
  for (int frame = 0; frame < 5; ++frame) {
    effect->m_bApplyDepthOfField = 1;
    ASSERT_EQ(effect->ApplyEffects_AutoFocus(), S_OK);
  }
  EXPECT_EQ(effect->GetAutoFocusValue(-1), held);
  effect->m_bDepthOfFieldLens = 1;

  // Depth of field off this frame: nothing moves, though the pass counts as done.
  ASSERT_EQ(effect->SetAutoFocusDistance(-1, 3.0f), S_OK);
  const CPostEffect::AutoFocusParam before = Focus();
  effect->m_bApplyDepthOfField = 0;
  effect->m_bAutoFocusDone = 0;
  for (int frame = 0; frame < 20; ++frame) ASSERT_EQ(effect->ApplyEffects_AutoFocus(), S_OK);
  EXPECT_TRUE(SameState(before, Focus()));
  EXPECT_EQ(effect->m_bAutoFocusDone, 1);
}

}  // namespace
