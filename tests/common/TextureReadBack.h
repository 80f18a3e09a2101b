// Reading a 2D texture of the device back on the CPU: a staging copy of one subresource (level 0
// unless told), mapped, its rows packed one after another.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "d3d11.h"

namespace readback {

// Bytes a texel of the formats the tests read back.
inline UINT TexelBytes(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT: return 16;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
    case DXGI_FORMAT_R16G16B16A16_UNORM: return 8;
    default: return 4;
  }
}

// The texels of subresource `subresource` of the 2D texture `resource` (level 0's size, one
// sample), `texelBytes` each (0: the format's), rows packed. Empty, and a failure of the test, where
// the device refuses the staging texture or its map.
inline std::vector<uint8_t> Bytes(ID3D11DeviceContext* context, ID3D11Resource* resource, UINT subresource = 0,
                                  UINT texelBytes = 0) {
  D3D11_TEXTURE2D_DESC desc;
  static_cast<ID3D11Texture2D*>(resource)->GetDesc(&desc);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.SampleDesc = {1, 0};
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  if (texelBytes == 0) texelBytes = TexelBytes(desc.Format);
  ID3D11Device* device = nullptr;
  context->GetDevice(&device);
  ID3D11Texture2D* staging = nullptr;
  const HRESULT made = device->CreateTexture2D(&desc, nullptr, &staging);
  device->Release();
  EXPECT_EQ(made, S_OK) << "no staging texture";
  if (staging == nullptr) return {};
  context->CopySubresourceRegion(staging, 0, 0, 0, 0, resource, subresource, nullptr);
  std::vector<uint8_t> bytes;
  D3D11_MAPPED_SUBRESOURCE mapped{};
  const HRESULT mappedResult = context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped);
  EXPECT_EQ(mappedResult, S_OK) << "the staging texture does not map";
  if (mappedResult == S_OK && mapped.pData != nullptr) {
    const size_t rowBytes = static_cast<size_t>(desc.Width) * texelBytes;
    bytes.resize(rowBytes * desc.Height);
    for (UINT y = 0; y < desc.Height; ++y) {
      std::memcpy(bytes.data() + y * rowBytes, static_cast<const uint8_t*>(mapped.pData) + size_t{y} * mapped.RowPitch,
                  rowBytes);
    }
    context->Unmap(staging, 0);
  }
  staging->Release();
  return bytes;
}

// As Bytes, as 32-bit texels (the four-byte formats).
inline std::vector<uint32_t> Texels32(ID3D11DeviceContext* context, ID3D11Resource* resource, UINT subresource = 0) {
  const std::vector<uint8_t> bytes = Bytes(context, resource, subresource, 4);
  std::vector<uint32_t> texels(bytes.size() / 4);
  if (!texels.empty()) std::memcpy(texels.data(), bytes.data(), texels.size() * 4);
  return texels;
}

}  // namespace readback
