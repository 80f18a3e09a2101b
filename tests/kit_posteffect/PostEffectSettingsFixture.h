// A post-effect object with depth-of-field and glare objects attached by hand, as Initialize
// attaches them, for the settings that write into those objects. Every attached object is
// detached and released when the test ends, and nothing of the kit allocator may be left.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "GPUDepthOfField.h"
#include "GPUPostEffectObject.h"
#include "GPURenderGlare.h"
#include "ppfxMemoryAllocator.h"
#include "win32_testing.h"

#define PPFX_SOURCE_FILE "PostEffectSettingsFixture.h"

namespace posteffect {

// The depth-of-field object with the members the settings read opened to the tests.
struct TestDepthOfField : PPFX::CDepthOfField {
  using CDepthOfField::m_dofParam;
  using CDepthOfField::m_fFarClip;
  using CDepthOfField::m_fFocusDistance;
  using CDepthOfField::m_fManualBlur;
  using CDepthOfField::m_fManualBlurLimit;
  using CDepthOfField::m_fNearClip;
  using CDepthOfField::m_fOpticalBlurDistance;
  using CDepthOfField::m_fOpticalBlurScale;
  using CDepthOfField::m_fSensorSize;
  using CDepthOfField::m_eBlurMode;
  using CDepthOfField::m_fCocScaleRelative;
};

struct PostEffectSettings : ::testing::Test {
  void SetUp() override { start = PPFX::s_iMemoryAllocationCount; }
  void TearDown() override {
    DetachDepthOfField();
    DetachGlare();
    Win32Testing::SetDebugOutputEcho(true);
    EXPECT_EQ(PPFX::s_iMemoryAllocationCount, start);
  }

  // scatter: the object runs its scatter method; edgeFlags: its initial edge-quality flags.
  TestDepthOfField* AttachDepthOfField(bool scatter, uint32_t edgeFlags) {
    DetachDepthOfField();
    auto* dof = PFX_NEW("test depth of field") TestDepthOfField();
    EXPECT_NE(dof, nullptr);
    dof->m_dofParam.m_bScatterMethodMode = scatter ? 1 : 0;
    dof->m_dofParam.m_uiEdgeQualityFlags = edgeFlags;
    dof->m_uiEdgeQualityFlags = edgeFlags;
    effect.m_pDepthOfField = dof;
    return dof;
  }
  void DetachDepthOfField() {
    if (effect.m_pDepthOfField == nullptr) return;
    EXPECT_EQ(effect.m_pDepthOfField->Release(), 0);
    effect.m_pDepthOfField = nullptr;
  }

  // A glare renderer made from its creation record alone (no device is needed for its settings).
  PPFX::CRenderGlare* AttachGlare(const PPFX::GLARE_INITPARAM& param) {
    DetachGlare();
    auto* glare = PFX_NEW("test glare") PPFX::CRenderGlare("test");
    EXPECT_NE(glare, nullptr);
    EXPECT_EQ(glare->Initialize(param), S_OK);
    effect.m_pRenderGlare = glare;
    return glare;
  }
  static PPFX::GLARE_INITPARAM GlareParams() {
    PPFX::GLARE_INITPARAM p;
    p.uiWidth = 64;
    p.uiHeight = 32;
    p.uiSourceWidth = 256;
    p.uiSourceHeight = 128;
    p.eSourceFormat = DXGI_FORMAT_R16G16B16A16_FLOAT;
    p.nBloomLevels = 4;
    return p;
  }
  void DetachGlare() {
    if (effect.m_pRenderGlare == nullptr) return;
    EXPECT_EQ(effect.m_pRenderGlare->Release(), 0);
    effect.m_pRenderGlare = nullptr;
  }

  static void Quiet() {
    Win32Testing::SetDebugOutputEcho(false);
    Win32Testing::ClearDebugOutput();
  }
  static bool Logged(const std::string& text) {
    return Win32Testing::GetDebugOutput().find(text) != std::string::npos;
  }

  PPFX::CPostEffect effect;
  int32_t start = 0;
};

}  // namespace posteffect

#undef PPFX_SOURCE_FILE
