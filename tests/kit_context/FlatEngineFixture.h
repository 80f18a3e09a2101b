// The one engine on a software device, made and released through the kit's entry functions, so
// that the context's flat members have an engine to act on without a context in the test.
#pragma once

#include <cstdint>

#include "../kit_posteffect/PostEffectFixture.h"
#include "ppfxContext.h"

struct FlatEngineTest : PostEffectInitTest {
  void TearDown() override {
    if (PPFX::s_pSinglePostEffect != nullptr) PPFX::ppfxUninitialize();
    PostEffectInitTest::TearDown();
  }

  // Binds a width x height back buffer and depth view, then makes the engine with these choices.
  bool MakeEngine(uint32_t flags, int32_t glareQuality = 3, int32_t dofQuality = 3,
                  const PPFX::PFX_INITPARAM* initParam = nullptr, uint32_t width = 64, uint32_t height = 48) {
    BindTargets(width, height);
    const PPFX::CPostEffect::DeviceParam param = Param();
    return PPFX::ppfxInitialize(&param, glareQuality, dofQuality, flags, initParam);
  }

  PPFX::CPostEffect& Engine() { return *PPFX::s_pSinglePostEffect; }
};
