// Reading textures of the software device back on the CPU.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "d3d11.h"

namespace qotest {

// The bytes of a 2D texture, row by row without padding, read through a staging copy.
inline std::vector<uint8_t> ReadBack(ID3D11DeviceContext* context, ID3D11Texture2D* source) {
  ID3D11Device* device = nullptr;
  context->GetDevice(&device);
  D3D11_TEXTURE2D_DESC desc{};
  source->GetDesc(&desc);
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ID3D11Texture2D* staging = nullptr;
  std::vector<uint8_t> bytes;
  if (SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &staging))) {
    context->CopyResource(staging, source);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
      const size_t rowBytes = static_cast<size_t>(desc.Width) * 4;
      for (UINT y = 0; y < desc.Height; ++y) {
        const auto* row = static_cast<const uint8_t*>(mapped.pData) + static_cast<size_t>(y) * mapped.RowPitch;
        bytes.insert(bytes.end(), row, row + rowBytes);
      }
      context->Unmap(staging, 0);
    }
    staging->Release();
  }
  device->Release();
  return bytes;
}

inline uint32_t Texel(const std::vector<uint8_t>& bytes, UINT width, UINT x, UINT y) {
  uint32_t value = 0;
  std::memcpy(&value, &bytes[(static_cast<size_t>(y) * width + x) * 4], 4);
  return value;
}

}  // namespace qotest
