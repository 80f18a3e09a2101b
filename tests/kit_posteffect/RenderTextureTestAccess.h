// The render textures' process-wide layer option, put back for the tests that watch an
// initialisation clear it: 1 as a freshly loaded process holds it.
#pragma once

#include "GPURenderTexture.h"

namespace PPFX {
struct RenderTextureTestAccess {
  static void RestoreLayerOptionAtLoad() { CRenderTexture::s_ucLayerOption = 1; }
};
}  // namespace PPFX
