// The post-effect object's public members outside the flat door: degenerate values (refused with
// nothing changed, or kept finite), texture arguments made one texture or the bound target (refused
// with nothing changed, or the pictures distinct textures give), a frame that draws the same bytes
// whatever the device had bound before it, and life pairs (initialised twice; a working object
// initialised with a size the device refuses; a loss and reset between frames) after which the
// queries tell the truth and frames draw.
#include <gtest/gtest.h>

#include <array>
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
#include "ppfxMemoryAllocator.h"

#define PPFX_SOURCE_FILE "PostEffectDoorsSweepTest.cpp"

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

  // A kSize x kSize half-float render texture of its own holding the block picture, released
  // when the test ends.
  PPFX::CRenderTexture* Own(const char* name) {
    auto* made = PFX_NEW(name) PPFX::CRenderTexture(name);
    EXPECT_NE(made, nullptr);
    if (made == nullptr) return nullptr;
    owned.push_back(made);
    EXPECT_EQ(made->InitializeDevice(effect->m_pGPUDevice), S_OK);
    EXPECT_EQ(made->InitializeWith(0, kSize, kSize, DXGI_FORMAT_R16G16B16A16_FLOAT), S_OK);
    Refill(made);
    return made;
  }
  void TearDown() override {
    for (PPFX::CRenderTexture* t : owned) t->Release();
    owned.clear();
    block.Reset();
    FrameFixture::TearDown();
  }
  // Puts the block picture back into a texture of the test's own, by the device alone, so that
  // what the kit left bound or set has no part in it.
  void Refill(PPFX::CRenderTexture* t) {
    if (block.Get() == nullptr) {
      ID3D11ShaderResourceView* view = MakeHalfTexture(CentreBlock(8.0f), kSize);
      ASSERT_NE(view, nullptr);
      view->GetResource(&block);
    }
    context->CopySubresourceRegion(t->GetTexture()->GetD3DResource(), 0, 0, 0, 0, block.Get(), 0, nullptr);
  }
  Com<ID3D11Resource> block;
  std::vector<uint8_t> BytesOf(PPFX::CRenderTexture* t) {
    if (t == nullptr || t->GetTexture() == nullptr) return {};
    return ReadBytes(static_cast<ID3D11Texture2D*>(t->GetTexture()->GetD3DResource()));
  }
  // Whether every texel of a half-float render texture is finite (other formats hold nothing else).
  bool Finite(PPFX::CRenderTexture* t) {
    if (t == nullptr || t->GetTexture() == nullptr) return true;
    auto* resource = static_cast<ID3D11Texture2D*>(t->GetTexture()->GetD3DResource());
    D3D11_TEXTURE2D_DESC desc;
    resource->GetDesc(&desc);
    if (desc.Format != DXGI_FORMAT_R16G16B16A16_FLOAT && desc.Format != DXGI_FORMAT_R16G16B16A16_TYPELESS) return true;
    const std::vector<uint8_t> bytes = ReadBytes(resource, 8);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const auto half = static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8);
      if ((half & 0x7C00u) == 0x7C00u) return false;
    }
    return true;
  }
  std::vector<PPFX::CRenderTexture*> owned;

  void SweepPassMembers();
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

// The frame's own pass and step members called between two frames with the sweep's values in
// their numbers (not finite, zero, negative, the largest, past a table) and with no texture: each
// refuses with nothing on the device changed, or draws finite texels into the texture it was
// handed; and the next frame draws what it drew.
TEST_F(PostEffectDoorsSweep, PassMembersRefuseOrDrawFiniteForDegenerateArguments) {
  // Plain, and with the passes that have their own steps (depth factor, feedback, ambient
  // occlusion, the effects group) prepared and switched on.
  for (const uint32_t flags : {0u, 0x40000u | PPFX::PFXINIT_FEEDBACK | PPFX::PFXINIT_DEPTHFACTORSOURCETEXTURE |
                                       PPFX::PFXINIT_AMBIENTOCCLUSION | PPFX::PFXINIT_COLORGRADINGLUT}) {
    SCOPED_TRACE(flags);
    InitializeWith(flags);
    if (flags != 0) {
      ASSERT_EQ(effect->SetAmbientOcclusionEnable(true), S_OK);
    }
    SweepPassMembers();
  }
}

void PostEffectDoorsSweep::SweepPassMembers() {
  PPFX::IGPUDevice* kit = effect->GetGPUDevice();
  const std::vector<uint32_t> plain = BlockFrame();
  PPFX::CRenderTexture* a = Own("sweep a");
  PPFX::CRenderTexture* b = Own("sweep b");
  PPFX::CRenderTexture* c = Own("sweep c");
  PPFX::CRenderTexture* depth = Own("sweep depth");
  ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr && depth != nullptr);
  const auto blur = [&](std::array<float, 4> sigma, float scale, int32_t sampler, bool large) {
    return effect->ApplyEffects_BlurFilter(a, b, nullptr, c, sigma.data(), scale, sampler, large, false);
  };
  // The depth-factor pass runs only with a source; the source is taken away again at once.
  const auto depthFactor = [&](int32_t filter, PPFX::CRenderTexture* lut, int32_t in, int32_t out, int32_t row) {
    const bool sourced = SUCCEEDED(effect->SetDepthFactorSource(0, depth, nullptr, 0, 1.0f, 0.0f));
    const HRESULT hr = effect->ApplyEffects_DepthFactorAlpha(filter, true, a, c, false, lut, in, out, 0, row);
    if (sourced) {
      EXPECT_EQ(effect->SetDepthFactorSource(0, static_cast<PPFX::CRenderTexture*>(nullptr), nullptr, 0, 1.0f, 0.0f),
                S_OK);
    }
    return hr;
  };
  // Feedback and adaptation carry history from frame to frame: on only for their own calls.
  const auto feedback = [&](const std::function<HRESULT()>& call) {
    const bool on = SUCCEEDED(effect->SetFeedbackEnable(true));
    const HRESULT hr = call();
    if (on) {
      EXPECT_TRUE(SUCCEEDED(effect->SetFeedbackEnable(false)));
    }
    return hr;
  };
  const auto exposure = [&](PPFX::CRenderTexture* scene) {
    const bool on = SUCCEEDED(effect->SetAutoExposureEnable(0, true));
    const HRESULT hr = effect->ApplyEffects_AutoExposure(scene);
    if (on) {
      EXPECT_TRUE(SUCCEEDED(effect->SetAutoExposureEnable(0, false)));
    }
    return hr;
  };
  // A scene drawn into the object's own entry (no source handed over), ended by `end`; counts
  // past the entries are held to what there is, so the scene ends.
  const auto inScene = [&](const std::function<HRESULT()>& end) {
    EXPECT_EQ(effect->SetEffectSource(static_cast<PPFX::CRenderTexture*>(nullptr), 0), S_OK);
    EXPECT_EQ(effect->BeginPostEffectScene(0, nullptr, -1.0f, 0, -1), S_OK);
    const HRESULT hr = end();
    EXPECT_TRUE(SUCCEEDED(hr));
    if (effect->m_bInScene != 0) effect->EndPostEffectScene(0x2, -1);
    return S_OK;
  };
  const std::array<float, 4> one{1.0f, 1.0f, 1.0f, 1.0f};
  const float nanColour[4] = {kNan, 1.0f, 1.0f, 1.0f};
  const float infColour[4] = {kInf, -kInf, FLT_MAX, 1.0f};
  struct Row {
    const char* what;
    std::function<HRESULT()> call;
    PPFX::CRenderTexture* output;  // holds finite texels after a success
  };
  const std::vector<Row> rows = {
      {"blur of a NaN sigma",
       [&] {
         return blur({kNan, kNan, kNan, kNan}, 1.0f, -1, false);
       },
       c},
      {"blur of an infinite sigma",
       [&] {
         return blur({kInf, kInf, kInf, kInf}, 1.0f, -1, false);
       },
       c},
      {"blur of a -inf sigma",
       [&] {
         return blur({-kInf, 1.0f, 1.0f, 1.0f}, 1.0f, -1, false);
       },
       c},
      {"blur of the largest sigma",
       [&] {
         return blur({FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX}, 1.0f, -1, true);
       },
       c},
      {"blur of a zero sigma",
       [&] {
         return blur({0.0f, -0.0f, 0.0f, 0.0f}, 1.0f, -1, false);
       },
       c},
      {"blur of a NaN scale", [&] { return blur(one, kNan, -1, false); }, c},
      {"blur of an infinite scale", [&] { return blur(one, kInf, -1, true); }, c},
      {"blur of the largest scale", [&] { return blur(one, FLT_MAX, -1, false); }, c},
      {"blur of a zero scale", [&] { return blur(one, 0.0f, -1, false); }, c},
      {"blur of a sampler mode past the table", [&] { return blur(one, 1.0f, INT32_MAX, false); }, c},
      {"blur of the lowest sampler mode", [&] { return blur(one, 1.0f, INT32_MIN, true); }, c},
      {"blur of no sigma",
       [&] { return effect->ApplyEffects_BlurFilter(a, b, nullptr, c, nullptr, 1.0f, -1, false, false); }, c},
      {"blur of no source",
       [&] { return effect->ApplyEffects_BlurFilter(nullptr, b, nullptr, c, one.data(), 1.0f, -1, false, false); }, c},
      {"depth factor of a filter past the table", [&] { return depthFactor(INT32_MAX, nullptr, 0, 2, 0); }, c},
      {"depth factor of the lowest filter", [&] { return depthFactor(INT32_MIN, nullptr, 0, 2, 0); }, c},
      {"depth factor through a table of spaces past the table",
       [&] { return depthFactor(0, b, INT32_MAX, INT32_MIN, 0); }, c},
      {"depth factor through a table row past its end", [&] { return depthFactor(0, b, 6, 6, INT32_MAX); }, c},
      {"depth factor through a table row before its start", [&] { return depthFactor(0, b, 0, 2, -1); }, c},
      {"depth factor remapped without a table", [&] { return effect->ApplyEffects_DepthFactor(true); }, nullptr},
      {"ambient occlusion forced of the lowest kind",
       [&] { return effect->ApplyEffects_AmbientOcclusion(nullptr, nullptr, INT32_MIN, true); }, nullptr},
      {"ambient occlusion forced of the largest kind",
       [&] { return effect->ApplyEffects_AmbientOcclusion(a, nullptr, INT32_MAX, true); }, nullptr},
      {"exposure measured on no scene", [&] { return exposure(nullptr); }, nullptr},
      {"exposure measured on a texture of its own", [&] { return exposure(a); }, nullptr},
      {"feedback of an entry past the table",
       [&] { return feedback([&] { return effect->ApplyEffects_Feedback(INT32_MAX); }); }, nullptr},
      {"feedback of the lowest entry",
       [&] { return feedback([&] { return effect->ApplyEffects_Feedback(INT32_MIN); }); }, nullptr},
      {"feedback tone map of an entry past the table",
       [&] { return feedback([&] { return effect->ApplyEffects_FeedbackTonemap(INT32_MAX); }); }, nullptr},
      {"feedback tone map of the lowest entry",
       [&] { return feedback([&] { return effect->ApplyEffects_FeedbackTonemap(INT32_MIN); }); }, nullptr},
      {"a temporary filter target of a filter past the table",
       [&] { return effect->PrepareTemporaryFilterTarget(a, UINT32_MAX, nullptr); }, nullptr},
      {"a temporary filter target of a NaN colour",
       [&] { return effect->PrepareTemporaryFilterTarget(a, 0, nanColour); }, nullptr},
      {"a temporary filter target of infinite colours",
       [&] { return effect->PrepareTemporaryFilterTarget(a, 0, infColour); }, nullptr},
      {"a reduction of a texture of its own", [&] { return effect->ReduceSourceTexture(a) != nullptr ? S_OK : E_FAIL; },
       nullptr},
      {"a pre-process of every flag and the largest entry count",
       [&] { return effect->EndPostEffectScene_PreProcess(UINT32_MAX, INT32_MAX); }, nullptr},
      {"a pre-process of the lowest entry count", [&] { return effect->EndPostEffectScene_PreProcess(0, INT32_MIN); },
       nullptr},
      {"a scene's end of every flag outside a scene",
       [&] { return effect->EndPostEffectScene_Process(UINT32_MAX, INT32_MAX); }, nullptr},
      {"a scene's end averaging the largest count of entries",
       [&] { return inScene([&] { return effect->EndPostEffectScene_Process(0, INT32_MAX); }); }, nullptr},
      {"a scene's end averaging the lowest count of entries",
       [&] { return inScene([&] { return effect->EndPostEffectScene_Process(0, INT32_MIN); }); }, nullptr},
      {"a scene's pre-process of the largest count of entries",
       [&] { return inScene([&] { return effect->EndPostEffectScene_PreProcess(UINT32_MAX, INT32_MAX); }); },
       nullptr},
      {"a temporary filter of every flag in a scene",
       [&] {
         return inScene([&] {
           const HRESULT begun = effect->BeginTemporaryFilter(UINT32_MAX);
           EXPECT_TRUE(SUCCEEDED(effect->EndTemporaryFilter(nullptr, 1.0f, 0, false, false)));
           return begun;
         });
       },
       nullptr},
      {"a temporary filter of every flag outside a scene", [&] { return effect->BeginTemporaryFilter(UINT32_MAX); },
       nullptr},
      {"a stand-alone effect of every flag, ended",
       [&] {
         const HRESULT begun = effect->BeginStandAloneEffect(UINT32_MAX);
         effect->EndStandAloneEffect();
         return begun;
       },
       nullptr},
  };
  for (const Row& row : rows) {
    const doorstate::Snapshot before = doorstate::Take(device.Get(), context.Get(), kit, {});
    Win32Testing::SetDebugOutputEcho(false);
    const HRESULT hr = row.call();
    Win32Testing::SetDebugOutputEcho(true);
    if (FAILED(hr)) {
      EXPECT_EQ(doorstate::Take(device.Get(), context.Get(), kit, {}).Diff(before), "") << row.what;
    } else {
      EXPECT_TRUE(Finite(row.output)) << row.what;
    }
    EXPECT_EQ(effect->m_bInScene, 0) << row.what;
    EXPECT_EQ(effect->m_bInTemporaryFilter, 0) << row.what;
    EXPECT_EQ(BlockFrame(), plain) << "a frame after " << row.what;
  }
}

// Texture arguments made one texture, or made the target bound on the device: the call refuses
// with nothing changed, or draws what it draws from distinct textures holding the same pictures.
TEST_F(PostEffectDoorsSweep, PassMembersTakeOneTextureInTwoPlaces) {
  InitializeWith(PPFX::PFXINIT_DEPTHFACTORSOURCETEXTURE | PPFX::PFXINIT_AMBIENTOCCLUSION);
  PPFX::IGPUDevice* kit = effect->GetGPUDevice();
  const std::vector<uint32_t> plain = BlockFrame();
  PPFX::CRenderTexture* a = Own("alias a");
  PPFX::CRenderTexture* b = Own("alias b");
  PPFX::CRenderTexture* c = Own("alias c");
  PPFX::CRenderTexture* d = Own("alias d");
  ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr && d != nullptr);
  // Wide enough that the filter takes two passes whether or not it writes into its source (a
  // 3 x 3 kernel is one pass into another texture, and rounds differently from the two).
  const std::array<float, 4> sigma{3.0f, 3.0f, 3.0f, 3.0f};
  const auto blur = [&](PPFX::CRenderTexture* source, PPFX::CRenderTexture* first, PPFX::CRenderTexture* second,
                        PPFX::CRenderTexture* destination, bool large) {
    return effect->ApplyEffects_BlurFilter(source, first, second, destination, sigma.data(), 1.0f, -1, large, false);
  };
  const auto depthFactor = [&](PPFX::CRenderTexture* depth, PPFX::CRenderTexture* source,
                               PPFX::CRenderTexture* destination, PPFX::CRenderTexture* lut) {
    EXPECT_EQ(effect->SetDepthFactorSource(0, depth, nullptr, 0, 1.0f, 0.0f), S_OK);
    const HRESULT hr = effect->ApplyEffects_DepthFactorAlpha(0, true, source, destination, false, lut, 0, 2, 0, 0);
    EXPECT_EQ(effect->SetDepthFactorSource(0, static_cast<PPFX::CRenderTexture*>(nullptr), nullptr, 0, 1.0f, 0.0f),
              S_OK);
    return hr;
  };
  PPFX::CRenderTexture* reduced = nullptr;
  PPFX::CRenderTexture* currentTarget = effect->m_pRenderBuffer->GetRenderTexture(effect->m_iCurrentTargetIndex);
  struct Row {
    const char* what;
    PPFX::CRenderTexture* bound;  // bound as the target before the aliased call
    std::function<HRESULT()> aliased;
    std::function<PPFX::CRenderTexture*()> aliasedOutput;
    std::function<HRESULT()> distinct;
    std::function<PPFX::CRenderTexture*()> distinctOutput;
  };
  const auto is = [](PPFX::CRenderTexture* t) { return [t] { return t; }; };
  const std::vector<Row> rows = {
      {"blur of its source into itself", nullptr, [&] { return blur(a, b, nullptr, a, false); }, is(a),
       [&] { return blur(a, b, nullptr, c, false); }, is(c)},
      {"blur through its source", nullptr, [&] { return blur(a, a, nullptr, c, false); }, is(c),
       [&] { return blur(a, b, nullptr, c, false); }, is(c)},
      {"blur into its first target", nullptr, [&] { return blur(a, b, nullptr, b, false); }, is(b),
       [&] { return blur(a, b, nullptr, c, false); }, is(c)},
      {"a large blur through its source twice", nullptr, [&] { return blur(a, b, a, c, true); }, is(c),
       [&] { return blur(a, b, d, c, true); }, is(c)},
      {"blur of the bound target", a, [&] { return blur(a, b, nullptr, c, false); }, is(c),
       [&] { return blur(a, b, nullptr, c, false); }, is(c)},
      {"blur into the bound target", c, [&] { return blur(a, b, nullptr, c, false); }, is(c),
       [&] { return blur(a, b, nullptr, c, false); }, is(c)},
      {"depth factor of its destination's depth", nullptr, [&] { return depthFactor(c, a, c, nullptr); }, is(c),
       [&] { return depthFactor(d, a, c, nullptr); }, is(c)},
      {"depth factor through its destination as the table", nullptr, [&] { return depthFactor(d, a, c, c); }, is(c),
       [&] { return depthFactor(d, a, c, b); }, is(c)},
      {"depth factor of the bound target", a, [&] { return depthFactor(d, a, c, nullptr); }, is(c),
       [&] { return depthFactor(d, a, c, nullptr); }, is(c)},
      {"ambient occlusion composed over its colour source", nullptr,
       [&] { return effect->ApplyEffects_AmbientOcclusion(a, a->GetSurface(), 1, true); }, is(a),
       [&] { return effect->ApplyEffects_AmbientOcclusion(a, c->GetSurface(), 1, true); }, is(c)},
      {"ambient occlusion of the bound target", a,
       [&] { return effect->ApplyEffects_AmbientOcclusion(a, c->GetSurface(), 1, true); }, is(c),
       [&] { return effect->ApplyEffects_AmbientOcclusion(a, c->GetSurface(), 1, true); }, is(c)},
      {"a temporary filter target of the bound target", a,
       [&] { return effect->PrepareTemporaryFilterTarget(a, 0, nullptr); }, is(currentTarget),
       [&] { return effect->PrepareTemporaryFilterTarget(a, 0, nullptr); }, is(currentTarget)},
      {"a reduction of the bound target", a,
       [&] {
         reduced = effect->ReduceSourceTexture(a);
         return S_OK;
       },
       [&] { return reduced; },
       [&] {
         reduced = effect->ReduceSourceTexture(a);
         return S_OK;
       },
       [&] { return reduced; }},
  };
  for (const Row& row : rows) {
    for (PPFX::CRenderTexture* t : {a, b, c, d}) Refill(t);
    ASSERT_EQ(row.distinct(), S_OK) << row.what;
    const std::vector<uint8_t> want = BytesOf(row.distinctOutput());
    for (PPFX::CRenderTexture* t : {a, b, c, d}) Refill(t);
    EXPECT_EQ(BlockFrame(), plain) << row.what;
    if (row.bound != nullptr) {
      ASSERT_EQ(row.bound->SetRenderTarget(0), S_OK) << row.what;
    }
    const doorstate::Snapshot before = doorstate::Take(device.Get(), context.Get(), kit, {});
    Win32Testing::SetDebugOutputEcho(false);
    const HRESULT hr = row.aliased();
    Win32Testing::SetDebugOutputEcho(true);
    if (FAILED(hr)) {
      EXPECT_EQ(doorstate::Take(device.Get(), context.Get(), kit, {}).Diff(before), "") << row.what;
    } else {
      EXPECT_EQ(BytesOf(row.aliasedOutput()), want) << row.what;
    }
    EXPECT_EQ(BlockFrame(), plain) << "a frame after " << row.what;
  }
}

// The smallest call of each entry that had to be taught to refuse: the depth factor drawn into
// the texture it reads its depth from and the ambient occlusion composed over its own colour
// source (refused, nothing on the device changed), and the falloff pair of a range it cannot ramp
// over (the pair left as it was, a finite answer).
TEST_F(PostEffectDoorsSweep, SmallestCallsOfTheEntryRefusals) {
  InitializeWith(PPFX::PFXINIT_DEPTHFACTORSOURCETEXTURE | PPFX::PFXINIT_AMBIENTOCCLUSION);
  PPFX::IGPUDevice* kit = effect->GetGPUDevice();
  BlockFrame();
  PPFX::CRenderTexture* depth = Own("smallest depth");
  ASSERT_NE(depth, nullptr);
  float pair[2] = {5.0f, 6.0f};
  const auto pairKept = [&](float answer) { return std::isfinite(answer) && pair[0] == 5.0f && pair[1] == 6.0f; };
  struct Row {
    const char* what;
    std::function<bool()> sound;
  };
  const Row rows[] = {
      {"depth factor drawn into its depth source",
       [&] {
         EXPECT_EQ(effect->SetDepthFactorSource(0, depth, nullptr, 0, 1.0f, 0.0f), S_OK);
         const doorstate::Snapshot before = doorstate::Take(device.Get(), context.Get(), kit, {});
         const HRESULT hr = effect->ApplyEffects_DepthFactorAlpha(0, false, nullptr, depth, false, nullptr, 0, 2, 0, 0);
         const std::string changed = doorstate::Take(device.Get(), context.Get(), kit, {}).Diff(before);
         EXPECT_EQ(changed, "");
         return hr == E_INVALIDARG && changed.empty();
       }},
      {"ambient occlusion composed over its colour source",
       [&] {
         const doorstate::Snapshot before = doorstate::Take(device.Get(), context.Get(), kit, {});
         const HRESULT hr = effect->ApplyEffects_AmbientOcclusion(depth, depth->GetSurface(), 1, true);
         const std::string changed = doorstate::Take(device.Get(), context.Get(), kit, {}).Diff(before);
         EXPECT_EQ(changed, "");
         return hr == E_INVALIDARG && changed.empty();
       }},
      {"falloff of a range of no length",
       [&] { return pairKept(effect->GetDepthFactorFalloff(pair, 2.0f, 2.0f, false)); }},
      {"falloff of NaN ends", [&] { return pairKept(effect->GetDepthFactorFalloff(pair, kNan, kNan, true)); }},
  };
  for (const Row& row : rows) EXPECT_TRUE(row.sound()) << row.what;
}

// Initialize's plan and flag steps given qualities and an alpha output past what they choose
// between: the object either refuses to initialise or draws a frame of finite values, and the
// plan it makes keeps its entry counts within what the render buffer can hold.
TEST_F(PostEffectDoorsSweep, InitializeStepsHoldQualitiesPastTheirTables) {
  InitializeWith(0);
  const std::vector<uint32_t> plain = BlockFrame();
  struct Row {
    const char* what;
    int32_t glare;
    int32_t depthOfField;
  };
  const Row rows[] = {
      {"the lowest qualities", INT32_MIN, INT32_MIN},
      {"the largest qualities", INT32_MAX, INT32_MAX},
      {"a glare quality of -2", -2, -1},
      {"a depth-of-field quality past the table", 3, 100},
  };
  for (const Row& row : rows) {
    Win32Testing::SetDebugOutputEcho(false);
    const HRESULT hr = Initialize(0, row.glare, row.depthOfField);
    Win32Testing::SetDebugOutputEcho(true);
    if (SUCCEEDED(hr)) {
      EXPECT_GE(effect->m_initParam.m_nWorkBuffers, 0) << row.what;
      EXPECT_LE(effect->m_initParam.m_nWorkBuffers, PPFX::PFX_MAX_WORK_BUFFERS) << row.what;
      const std::vector<uint32_t> picture = BlockFrame();
      EXPECT_GT(Luminance(picture[(kSize / 2) * kSize + kSize / 2]), 0) << row.what;
    } else {
      EXPECT_FALSE(effect->IsInitialized()) << row.what;
    }
    // The steps alone on the working object, as Initialize runs them, then Initialize again.
    for (const int32_t alpha : {INT32_MIN, -1, 3, INT32_MAX}) {
      SCOPED_TRACE(alpha);
      ASSERT_EQ(Initialize(0, 3, -1), S_OK) << row.what;
      const HRESULT flags = effect->ApplyInitFlags(0, alpha, row.depthOfField, UINT32_MAX);
      EXPECT_TRUE(SUCCEEDED(flags) || flags == E_INVALIDARG) << row.what;
      effect->PlanBuffers(row.glare, row.depthOfField);
      EXPECT_GE(effect->m_initParam.m_nWorkBuffers, 0) << row.what;
      EXPECT_LE(effect->m_initParam.m_nWorkBuffers, PPFX::PFX_MAX_WORK_BUFFERS) << row.what;
      EXPECT_GE(effect->m_initParam.m_nRenderBuffers, 0) << row.what;
    }
    ASSERT_EQ(Initialize(0, 3, -1), S_OK) << row.what;
    EXPECT_EQ(BlockFrame(), plain) << "a frame after " << row.what;
  }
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
  // The pair starts finite, so a refusal that writes nothing answers finite numbers too.
  const auto falloff = [&](float end, float start, bool keep) {
    out[0] = out[1] = 0.0f;
    return std::isfinite(effect->GetDepthFactorFalloff(out, end, start, keep)) && finite(2);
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
      {"counts past the tables",
       [&] {
         return effect->GetTechniqueCount(UINT32_MAX) == 0 && effect->GetVertexProgramCount(UINT32_MAX) == 0 &&
                effect->GetFragmentProgramCount(UINT32_MAX) == 0;
       }},
      {"depth falloff of a range of no length", [&] { return falloff(2.0f, 2.0f, false); }},
      {"depth falloff of NaN ends", [&] { return falloff(kNan, kNan, true); }},
      {"depth falloff of infinite ends", [&] { return falloff(kInf, -kInf, false); }},
      {"depth falloff starting at the eye", [&] { return falloff(1.0f, 0.0f, true); }},
      {"depth falloff of the largest ends", [&] { return falloff(FLT_MAX, -FLT_MAX, false); }},
      {"the cast type of a texture of the object",
       [&] {
         const int32_t type = effect->GetDepthCastType(effect->GetSceneRenderTexture(), true, true);
         return type >= -1;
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

#undef PPFX_SOURCE_FILE
