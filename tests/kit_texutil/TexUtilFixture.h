// The render-texture fixture (software device, kit device, empty registries at the end) with the
// texture-utility kernels registered, and read-backs of the utility's textures and buffers.
#pragma once

#include <cstdint>
#include <vector>

#include "../kit_rendertex/RenderTextureFixture.h"
#include "GPUInterfaceBuffer.h"
#include "GPUInterfaceTexture.h"
#include "GPUTextureUtil.h"
#include "texutil/TexUtilPrograms.h"

struct TexUtilTest : RenderTextureTest {
  void SetUp() override {
    RenderTextureTest::SetUp();
    ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
  }

  // The texels of one mip level of a kit texture, through a staging copy.
  template <class Texel>
  std::vector<Texel> ReadLevel(PPFX::IGPUTexture* texture, UINT level) {
    auto* source = static_cast<ID3D11Texture2D*>(texture->GetD3DResource());
    D3D11_TEXTURE2D_DESC desc;
    source->GetDesc(&desc);
    desc.Width = std::max(desc.Width >> level, 1u);
    desc.Height = std::max(desc.Height >> level, 1u);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc = StagingDesc(desc);
    Com<ID3D11Texture2D> staging;
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &staging), S_OK);
    if (staging.Get() == nullptr) return {};
    context->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, source, level, nullptr);
    return MapRows<Texel>(staging.Get(), desc.Width, desc.Height);
  }

  // The bytes of buffer `index` of a kit buffer ring.
  std::vector<uint8_t> ReadBuffer(PPFX::IGPUBuffer* buffer, uint32_t index = 0) {
    ID3D11Buffer* source = buffer->GetD3DBuffer(index);
    if (source == nullptr) return {};
    D3D11_BUFFER_DESC desc;
    source->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    Com<ID3D11Buffer> staging;
    EXPECT_EQ(device->CreateBuffer(&desc, nullptr, &staging), S_OK);
    if (staging.Get() == nullptr) return {};
    context->CopyResource(staging.Get(), source);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    if (mapped.pData == nullptr) return {};
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(mapped.pData),
                               static_cast<const uint8_t*>(mapped.pData) + desc.ByteWidth);
    context->Unmap(staging.Get(), 0);
    return bytes;
  }
};
