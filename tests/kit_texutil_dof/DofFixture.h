// The texture utility on the software device with one bound float target, and the textures the
// depth-of-field passes read: float colour images, depth-stencil textures of 24 and 32 bits, and
// render textures for the wrappers.
#pragma once

#include <cstdint>
#include <vector>

#include "TexUtilTargetFixture.h"

struct DofTest : TexUtilTargetTest {
  DofTest() : TexUtilTargetTest("dof") {}

  // A depth-stencil texture seen through its red-channel view: 24-bit depth (values are the
  // 24-bit integers) or 32-bit float depth.
  PPFX::IGPUTexture* UploadDepth24(const std::vector<uint32_t>& depthBits) {
    std::vector<uint32_t> words(depthBits.size());
    for (size_t i = 0; i < words.size(); ++i) words[i] = (depthBits[i] & 0xffffffu) | 0x5a000000u;
    return UploadDepth(words.data(), DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_R24_UNORM_X8_TYPELESS);
  }
  PPFX::IGPUTexture* UploadDepth32(const std::vector<float>& depth) {
    return UploadDepth(depth.data(), DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_FLOAT);
  }
  PPFX::IGPUTexture* UploadDepth(const void* words, DXGI_FORMAT format, DXGI_FORMAT view) {
    D3D11_TEXTURE2D_DESC desc{kW, kH, 1, 1, format, {1, 0}, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_DEPTH_STENCIL, 0, 0};
    const D3D11_SUBRESOURCE_DATA data{words, kW * 4, 0};
    Com<ID3D11Texture2D> texture;
    EXPECT_EQ(device->CreateTexture2D(&desc, &data, &texture), S_OK);
    if (texture.Get() == nullptr) return nullptr;
    return Wrap(texture.Get(), view, "depth");
  }
};
