// Glare objects on the software device for the pixel tests: made from a plain creation record
// (a float source four times the base size, so the level offset is 0; no vignette), released, and
// checked for their last reference, when the test ends.
#pragma once

#include <vector>

#include "../kit_texutil_filter/FilterFixture.h"
#include "GPUGlareDef.h"
#include "GPURenderGlare.h"

#define PPFX_SOURCE_FILE "GlareFixture.h"

namespace glare {

struct GlareDeviceTest : filter::FilterTest {
  void TearDown() override {
    for (PPFX::CRenderGlare*& g : glares) {
      if (g != nullptr) {
        EXPECT_EQ(g->Release(), 0);
      }
      g = nullptr;
    }
    FilterTest::TearDown();
  }
  static PPFX::GLARE_INITPARAM PlainParams(uint32_t width, uint32_t height) {
    PPFX::GLARE_INITPARAM p;
    p.uiWidth = width;
    p.uiHeight = height;
    p.uiSourceWidth = 4 * width;
    p.uiSourceHeight = 4 * height;
    p.eSourceFormat = DXGI_FORMAT_R16G16B16A16_FLOAT;
    p.bGhost = 0;
    p.bAfterimage = 0;
    return p;
  }
  PPFX::CRenderGlare* NewGlare(const PPFX::GLARE_INITPARAM& p) {
    auto* g = PFX_NEW("test") PPFX::CRenderGlare("test");
    glares.push_back(g);
    EXPECT_EQ(g->Initialize(p), S_OK);
    EXPECT_EQ(g->InitializeDevice(kit), S_OK);
    g->m_bVignette = 0;
    return g;
  }
  static HRESULT Generate(PPFX::CRenderGlare* g, PPFX::CRenderTexture* scene, int32_t type,
                          const PPFX::GLAREDEF* def = nullptr, float viewRotation = 0.0f) {
    return g->GenerateGlare(scene, 2.0f, 1.0f, 1.0f, 1.0f, 1, 1.0f, type, def, 0.0f, viewRotation, 1, 0, nullptr);
  }

  std::vector<PPFX::CRenderGlare*> glares;
};

}  // namespace glare

#undef PPFX_SOURCE_FILE
