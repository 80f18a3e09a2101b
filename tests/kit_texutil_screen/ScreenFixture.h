// The texture utility on the software device with one bound float target, float images for the
// screen passes to read, and render textures for the wrappers (filled through their device texture).
#pragma once

#include <cstdint>
#include <vector>

#include "TexUtilTargetFixture.h"

struct ScreenTest : TexUtilTargetTest {
  ScreenTest() : TexUtilTargetTest("screen") {}

  // Writes float texels into a render texture made by MakeRenderTexture (its full size).
  void Fill(PPFX::CRenderTexture* t, const std::vector<Color>& texels, uint32_t w) {
    auto* resource = static_cast<ID3D11Texture2D*>(t->GetTexture()->GetD3DResource());
    context->UpdateSubresource(resource, 0, nullptr, texels.data(), static_cast<UINT>(w * sizeof(Color)), 0);
  }
  std::vector<Color> Read(PPFX::CRenderTexture* t, const char* picture, uint32_t w, uint32_t h) {
    std::vector<Color> pixels = ReadLevel<Color>(t->GetTexture(), 0);
    WritePicture(picture, pixels, w, h);
    return pixels;
  }
};
