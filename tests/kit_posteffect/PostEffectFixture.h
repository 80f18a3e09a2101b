// The render-texture fixture plus a software-device texture handed over by handle, as the host
// hands its textures to the post-effect object.
#pragma once

#include <cstdint>
#include <string>

#include "../kit_rendertex/RenderTextureFixture.h"
#include "GPUPostEffectObject.h"
#include "win32_testing.h"

struct PostEffectHandleTest : RenderTextureTest {
  // A shader-readable software-device texture and the handle the host would pass for it.
  uint64_t MakeTextureHandle(UINT width, UINT height) {
    source = MakeTexture(width, height, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
    EXPECT_EQ(device->CreateShaderResourceView(source.Get(), nullptr, &sourceView), S_OK);
    return reinterpret_cast<uint64_t>(sourceView.Get());
  }

  bool Logged(const std::string& text) { return Win32Testing::GetDebugOutput().find(text) != std::string::npos; }

  Com<ID3D11Texture2D> source;
  Com<ID3D11ShaderResourceView> sourceView;
};

