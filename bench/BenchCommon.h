// What the pass benchmarks share: the median of interleaved repetitions and plain textures on the
// software device.
#pragma once

#include <algorithm>
#include <vector>

#include "d3d11.h"

namespace benchcommon {

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t half = values.size() / 2;
  return values.size() % 2 != 0 ? values[half] : 0.5 * (values[half - 1] + values[half]);
}

// One level, one sample; null when the device refuses the description.
inline ID3D11Texture2D* MakeTexture(ID3D11Device* device, UINT w, UINT h, DXGI_FORMAT format, UINT bind,
                                    D3D11_USAGE usage = D3D11_USAGE_DEFAULT, UINT cpu = 0,
                                    const void* data = nullptr, UINT pitch = 0) {
  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = w, desc.Height = h, desc.MipLevels = 1, desc.ArraySize = 1, desc.Format = format;
  desc.SampleDesc.Count = 1, desc.Usage = usage, desc.BindFlags = bind, desc.CPUAccessFlags = cpu;
  const D3D11_SUBRESOURCE_DATA initial{data, pitch, 0};
  ID3D11Texture2D* t = nullptr;
  device->CreateTexture2D(&desc, data != nullptr ? &initial : nullptr, &t);
  return t;
}

}  // namespace benchcommon
