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
#include <vector>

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
  blendDesc.RenderTarget[0] = {TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE,
                               D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_COLOR_WRITE_ENABLE_ALL};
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

}  // namespace post_effect_doors_sweep
