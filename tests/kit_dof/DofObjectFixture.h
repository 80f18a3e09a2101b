// A depth-of-field object on the software device: the texture utility attached to the kit device,
// a half-float frame buffer, and a probe that reaches the object's levels and counts.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "../kit_texutil_filter/FilterFixture.h"
#include "GPUDepthOfField.h"
#include "GPURenderTexturePool.h"

// Every texel of `got` within `tolerance` of `want`, relative to the wanted value; a failure names
// the first channel off (`width` texels a row).
inline ::testing::AssertionResult ImagesNear(const filter::Image& got, const filter::Image& want, float tolerance,
                                             uint32_t width) {
  if (got.size() != want.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (size_t i = 0; i < got.size(); ++i) {
    for (int c = 0; c < 4; ++c) {
      if (!(std::fabs(got[i][c] - want[i][c]) <= tolerance * (1.0f + std::fabs(want[i][c])))) {
        return ::testing::AssertionFailure() << "pixel " << i % width << ", " << i / width << " channel " << c
                                             << " is " << got[i][c] << ", not " << want[i][c];
      }
    }
  }
  return ::testing::AssertionSuccess();
}

struct DofProbe : PPFX::CDepthOfField {
  using CDepthOfField::CDepthOfField;
  using CDepthOfField::m_apFrameBufferLevel;
  using CDepthOfField::m_bFrameBufferPooled;
  using CDepthOfField::m_dofParam;
  using CDepthOfField::m_fCocScaleRelative;
  using CDepthOfField::m_fFrameToBaseRatio;
  using CDepthOfField::m_nBackLevels;
  using CDepthOfField::m_nBackMaskLevels;
  using CDepthOfField::m_nDOFLevelParams;
  using CDepthOfField::m_nFrameBufferLevels;
  using CDepthOfField::m_nFrontLevels;
  using CDepthOfField::m_nFrontMaskLevels;
  using CDepthOfField::m_nLevels;
  using CDepthOfField::m_nMaskedSources;
  using CDepthOfField::m_pApertureFilterSharedLevelSourcePool;
  using CDepthOfField::m_pApertureFrameBuffer;
  using CDepthOfField::m_pDOFLevelParam;

  const PPFX::DOF_LEVELPARAM& Level(int32_t i) const { return m_pDOFLevelParam[i]; }
};

struct DofObjectTest : filter::FilterTest {
  static PPFX::DOF_INITPARAM Param(uint32_t w, uint32_t h, int32_t levels, int32_t preset = 0, int32_t shape = 0) {
    PPFX::DOF_INITPARAM p;
    PPFX::InitializeDepthOfFieldInitParam(&p);
    p.m_uiBaseWidth = w;
    p.m_uiBaseHeight = h;
    p.m_nApertureFilterLevels = levels;
    p.m_iApertureLevelCombinationPreset = preset;
    p.m_eApertureFilterMode = shape;
    p.m_eLevelTextureFormat = DXGI_FORMAT_R16G16B16A16_FLOAT;
    return p;
  }
  // A scatter object's sprites made even discs: its bokeh a plain disc picture, the lens's shapes off.
  static void UseDiscSprites(PPFX::CDepthOfField* dof) {
    std::vector<uint32_t> disc(64 * 64);
    for (uint32_t y = 0; y < 64; ++y) {
      for (uint32_t x = 0; x < 64; ++x) {
        disc[y * 64 + x] = std::hypot(x + 0.5 - 32.0, y + 0.5 - 32.0) <= 32.0 ? 0xFFFFFFFFu : 0xFF000000u;
      }
    }
    EXPECT_EQ(dof->SetScatterBokehTexture(64, 64, disc.data(), 2.0f), S_OK);
    dof->m_bBokehParametersEnabled = 0;
  }
  // Objects that drew stay until the utility goes at tear-down: its effect keeps the textures of
  // earlier passes in its sampler parameters and binds them again in later passes.
  std::vector<std::unique_ptr<DofProbe>> drawn;
  DofProbe* Keep(std::unique_ptr<DofProbe> dof) {
    drawn.push_back(std::move(dof));
    return drawn.back().get();
  }
  void TearDown() override {
    drawn.clear();
    filter::FilterTest::TearDown();
  }

  // An object initialised for a half-float frame buffer of the given size.
  std::unique_ptr<DofProbe> Dof(const PPFX::DOF_INITPARAM& p, uint32_t frameW, uint32_t frameH,
                                PPFX::CRenderTexture** frameOut = nullptr) {
    PPFX::CRenderTexture* frame = Target(frameW, frameH);
    if (frameOut != nullptr) *frameOut = frame;
    auto dof = std::make_unique<DofProbe>("test");
    EXPECT_EQ(dof->Initialize(frame, &p), S_OK);
    return dof;
  }
};
