// The flat-member engine fixture plus render-to-texture wrappers made on the engine's device and
// software-device views handed over by handle, for the forwards that take either.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "FlatEngineFixture.h"
#include "GPUInterfaceSurface.h"
#include "TextureReadBack.h"

struct FlatForwardsATest : FlatEngineTest {
  void SetUp() override {
    FlatEngineTest::SetUp();
    // The wrappers' owner stands in for a context: the accessor answers the one engine for it.
    PPFX::IPfxBaseRenderToTexture::SetOwnerPostEffectAccessor(&OwnerEngine);
  }

  void TearDown() override {
    // Wrappers first: their render textures live on the engine's device.
    for (PPFX::IPfxRenderToTexture_Dx11* wrapper : wrappers) EXPECT_EQ(wrapper->Release(), 0);
    wrappers.clear();
    PPFX::IPfxBaseRenderToTexture::SetOwnerPostEffectAccessor(nullptr);
    textureView.Reset();
    targetView.Reset();
    FlatEngineTest::TearDown();
  }

  // A width x height R8G8B8A8 render texture on the engine's device, wrapped; released at the end.
  PPFX::IPfxRenderToTexture_Dx11* MakeWrapper(uint32_t width = 16, uint32_t height = 8) {
    PPFX::IPfxRenderToTexture_Dx11* wrapper = PPFX::IPfxRenderToTexture::Instantiate();
    EXPECT_NE(wrapper, nullptr);
    if (wrapper == nullptr) return nullptr;
    wrappers.push_back(wrapper);
    EXPECT_EQ(wrapper->Initialize(Owner(), width, height, 1, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 0, 0), S_OK);
    return wrapper;
  }

  // A wrapper that holds no render texture.
  PPFX::IPfxRenderToTexture_Dx11* MakeEmptyWrapper() {
    PPFX::IPfxRenderToTexture_Dx11* wrapper = PPFX::IPfxRenderToTexture::Instantiate();
    EXPECT_NE(wrapper, nullptr);
    if (wrapper != nullptr) wrappers.push_back(wrapper);
    return wrapper;
  }

  // A shader-resource view and a render-target view of one software-device texture; the handles
  // the host would register them by are the views' addresses.
  void MakeDeviceViews(UINT width = 8, UINT height = 4) {
    D3D11_TEXTURE2D_DESC desc{width, height, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, 0};
    Com<ID3D11Texture2D> texture;
    ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
    ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &textureView), S_OK);
    ASSERT_EQ(device->CreateRenderTargetView(texture.Get(), nullptr, &targetView), S_OK);
  }
  uint64_t TextureHandle() const { return reinterpret_cast<uint64_t>(textureView.Get()); }
  uint64_t TargetHandle() const { return reinterpret_cast<uint64_t>(targetView.Get()); }

  // The first four bytes of a single-sampled surface.
  uint32_t FirstTexel(PPFX::IGPUSurface* surface) {
    const std::vector<uint8_t> bytes =
        readback::Bytes(context.Get(), surface->GetD3DResource(), surface->GetSubresourceIndex(), 4);
    uint32_t texel = 0;
    if (bytes.size() >= sizeof(texel)) std::memcpy(&texel, bytes.data(), sizeof(texel));
    return texel;
  }

  static PPFX::IPfxContext_Dx11* Owner() { return reinterpret_cast<PPFX::IPfxContext_Dx11*>(&s_ownerToken); }
  static PPFX::CPostEffect* OwnerEngine(PPFX::IPfxContext_Dx11* owner) {
    return owner == Owner() ? PPFX::s_pSinglePostEffect : nullptr;
  }

  alignas(8) static inline char s_ownerToken[8] = {};
  std::vector<PPFX::IPfxRenderToTexture_Dx11*> wrappers;
  Com<ID3D11ShaderResourceView> textureView;
  Com<ID3D11RenderTargetView> targetView;
};
