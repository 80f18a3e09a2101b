// A glare object with light shafts on the software device: 128 x 128, two white shaft records
// (streak lengths 1 and 2, no mask threshold, no corona) at (0.25, 0.5) and (0.75, 0.25), a frame
// generated with a chosen glare strength, and the planned radial passes of a shaft applied on the
// CPU to the read-back masked source.
#pragma once

#include "../kit_texutil_filter/FilterFixture.h"
#include "GPUGlareDef.h"
#include "GPURenderGlare.h"
#include "GPURenderTextureArray.h"

#define PPFX_SOURCE_FILE "GlareShaftFixture.h"

namespace glare {

struct GlareShaftPixelTest : filter::FilterTest {
  static constexpr uint32_t N = 128;
  void TearDown() override {
    if (glare != nullptr) {
      EXPECT_EQ(glare->Release(), 0);
    }
    FilterTest::TearDown();
  }
  void Create() {
    PPFX::GLARE_INITPARAM p;
    p.uiWidth = N;
    p.uiHeight = N;
    p.uiSourceWidth = 4 * N;
    p.uiSourceHeight = 4 * N;
    p.eSourceFormat = DXGI_FORMAT_R16G16B16A16_FLOAT;
    p.bGhost = 0;
    p.bAfterimage = 0;
    p.bLightShaft = 1;
    p.nLightShafts = 2;
    glare = PFX_NEW("test") PPFX::CRenderGlare("test");
    ASSERT_EQ(glare->Initialize(p), S_OK);
    ASSERT_EQ(glare->InitializeDevice(kit), S_OK);
    glare->m_bVignette = 0;
    const float white[4] = {1, 1, 1, 1}, vector[4] = {1, 1, 1, 0};
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(glare->SetLightShaftSource(i, white, 1.0f + i, 0.0f, 1.0f, 10.0f, 0.0f, 0.0f), S_OK);
      ASSERT_EQ(glare->SetLightShaftShape(i, 0.0f, 1.0f, 1.0f, 1.0f, white), S_OK);
      ASSERT_EQ(glare->SetLightShaftMaskVector(i, vector), S_OK);
    }
    const float first[2] = {0.25f, 0.5f}, second[2] = {0.75f, 0.25f};
    ASSERT_EQ(glare->SetLightShaftScreenPosition(0, first), S_OK);
    ASSERT_EQ(glare->SetLightShaftScreenPosition(1, second), S_OK);
  }
  HRESULT Generate(PPFX::CRenderTexture* scene, float strength = 1.0f) {
    return glare->GenerateGlare(scene, 2.0f, 1.0f, strength, 1.0f, 1, 1.0f, 1, nullptr, 0.0f, 0.0f, 1, 0, nullptr);
  }
  // The planned radial passes applied on the CPU.
  static Image Apply(const Image& source, const PPFX::GlareShaftPlan& plan) {
    Image current = source;
    for (int32_t p = 0; p < plan.nPasses; ++p) {
      const PPFX::GlareShaftPassPlan& pass = plan.aPass[p];
      Image out(current.size(), Color{0, 0, 0, 0});
      for (uint32_t y = 0; y < N; ++y) {
        for (uint32_t x = 0; x < N; ++x) {
          for (int32_t j = 0; j < pass.nTaps; ++j) {
            const float u = pass.afLeft[j] + (x + 0.5f) / N * (pass.afRight[j] - pass.afLeft[j]);
            const float v = pass.afTop[j] + (y + 0.5f) / N * (pass.afBottom[j] - pass.afTop[j]);
            for (int c = 0; c < 4; ++c) {
              out[y * N + x][c] += pass.afColor[j][c] * Sample(current, N, N, u * N - 0.5f, v * N - 0.5f, c);
            }
          }
        }
      }
      current = out;
    }
    return current;
  }
  PPFX::CRenderGlare* glare = nullptr;
};

}  // namespace glare

#undef PPFX_SOURCE_FILE
