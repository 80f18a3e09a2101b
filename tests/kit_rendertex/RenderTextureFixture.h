// The kit device fixture plus what render-texture tests read back: texels of any kit surface (a
// multisampled one through a resolve), and the bound-target table and the device registry, which
// must both be empty again when a test ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../kit_device/KitDeviceFixture.h"
#include "GPURenderTexture.h"
#include "GPURenderTexturePool.h"
#include "GPUResourceManage.h"

// R8G8B8A8 texel as read back: red in the lowest byte.
constexpr uint32_t Rgba8(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

struct RenderTextureTest : KitDeviceTest {
  void TearDown() override {
    EXPECT_EQ(PPFX::CGPUResourceManage::GetRegisteredManagerCount(), 0);
    EXPECT_EQ(PPFX::CGPUResourceManage::GetRegisteredManagerListSize(), 0u);
    EXPECT_EQ(PPFX::CurrentRenderTextureTable.iInitializedCount, 0);
    for (PPFX::CRenderTexture* bound : PPFX::CurrentRenderTextureTable.apRenderTexture) EXPECT_EQ(bound, nullptr);
    KitDeviceTest::TearDown();
  }

  static PPFX::RenderTextureDesc Desc(uint32_t width, uint32_t height, uint32_t flags = 0,
                                      DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM, uint32_t mips = 1,
                                      uint32_t samples = 0, DXGI_FORMAT viewFormat = DXGI_FORMAT_UNKNOWN) {
    PPFX::RenderTextureDesc desc;
    desc.Flags = flags;
    desc.Width = width;
    desc.Height = height;
    desc.Format = format;
    desc.MipLevels = mips;
    desc.MultisampleCount = samples;
    desc.ViewFormat = viewFormat;
    return desc;
  }

  // Every texel of a 4-byte surface; a multisampled one is resolved into a scratch texture first.
  std::vector<uint32_t> SurfaceTexels(PPFX::IGPUSurface* surface) {
    const PPFX::GPUResourceDesc& desc = surface->GetDesc();
    if (desc.SampleCount <= 1) return ReadTexels(surface->GetD3DResource(), surface->GetSubresourceIndex());
    Com<ID3D11Texture2D> single =
        MakeTexture(desc.LevelWidth, desc.LevelHeight, static_cast<DXGI_FORMAT>(desc.Format), D3D11_BIND_RENDER_TARGET);
    context->ResolveSubresource(single.Get(), 0, surface->GetD3DResource(), surface->GetSubresourceIndex(),
                                surface->GetPixels().Format);
    return ReadTexels(single.Get());
  }

  // True when every texel of the surface is the value.
  ::testing::AssertionResult AllTexels(PPFX::IGPUSurface* surface, uint32_t value) {
    if (surface == nullptr) return ::testing::AssertionFailure() << "no surface";
    const std::vector<uint32_t> texels = SurfaceTexels(surface);
    if (texels.empty()) return ::testing::AssertionFailure() << "nothing read";
    for (size_t i = 0; i < texels.size(); ++i) {
      if (texels[i] != value) {
        return ::testing::AssertionFailure()
               << "texel " << i << " is 0x" << std::hex << texels[i] << ", not 0x" << value;
      }
    }
    return ::testing::AssertionSuccess();
  }

  PPFX::IGPUSurface* BoundTarget(uint32_t slot) {
    PPFX::IGPUSurface* surface = nullptr;
    kit->GetRenderTarget(slot, &surface);
    if (surface != nullptr) surface->Release();
    return surface;
  }
};
