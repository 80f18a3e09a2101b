// Whole-device checks for the sweeps: every float texture living on a software device read back
// and searched for values that are not finite, and the device's hazards listed from its journal.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TextureReadBack.h"
#include "d3d11.h"
#include "d3d11sw.h"

namespace devicescan {

// Bytes a texel of the float formats the scan reads, and whether they are halves; 0 for the others.
struct FloatLayout {
  UINT texelBytes;
  bool halves;
};
inline FloatLayout LayoutOf(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
    case DXGI_FORMAT_R16G16B16A16_TYPELESS: return {8, true};
    case DXGI_FORMAT_R16G16_FLOAT: return {4, true};
    case DXGI_FORMAT_R16_FLOAT: return {2, true};
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
    case DXGI_FORMAT_R32G32B32A32_TYPELESS: return {16, false};
    case DXGI_FORMAT_R32G32_FLOAT: return {8, false};
    case DXGI_FORMAT_R32_FLOAT: return {4, false};
    default: return {0, false};
  }
}

// Values that are not finite among `bytes` of the layout.
inline size_t CountNonFinite(const std::vector<uint8_t>& bytes, bool halves) {
  size_t bad = 0;
  if (halves) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const uint16_t half = static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8);
      bad += (half & 0x7C00u) == 0x7C00u;
    }
  } else {
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
      float value;
      std::memcpy(&value, &bytes[i], 4);
      bad += !std::isfinite(value);
    }
  }
  return bad;
}

// Every single-sampled float texture of the device (level 0 of each array slice) whose values are
// not all finite, one line each ("#id (w x h, format f, slice s): n values"); empty when all are.
inline std::string NonFiniteTextures(ID3D11Device* device, ID3D11DeviceContext* context) {
  d3d11sw::TestAids* aids = d3d11sw::GetTestAids(device);
  EXPECT_NE(aids, nullptr);
  if (aids == nullptr) return "no test aids";
  // Objects are numbered in creation order: a new one bounds the numbers of all that live.
  ID3D11Texture2D* marker = nullptr;
  const D3D11_TEXTURE2D_DESC markerDesc{1, 1, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                        D3D11_BIND_SHADER_RESOURCE, 0, 0};
  EXPECT_EQ(device->CreateTexture2D(&markerDesc, nullptr, &marker), S_OK);
  if (marker == nullptr) return "no marker texture";
  const UINT64 last = aids->GetObjectId(marker);
  marker->Release();
  std::string text;
  for (UINT64 id = 1; id < last; ++id) {
    IUnknown* object = aids->FindObject(id);
    if (object == nullptr) continue;
    ID3D11Texture2D* texture = nullptr;
    if (FAILED(object->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&texture))) || texture == nullptr)
      continue;
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    const FloatLayout layout = LayoutOf(desc.Format);
    if (layout.texelBytes != 0 && desc.SampleDesc.Count == 1 && desc.Usage != D3D11_USAGE_STAGING) {
      for (UINT slice = 0; slice < desc.ArraySize; ++slice) {
        const std::vector<uint8_t> bytes =
            readback::Bytes(context, texture, slice * desc.MipLevels, layout.texelBytes);
        const size_t bad = CountNonFinite(bytes, layout.halves);
        if (bad != 0) {
          text += "#" + std::to_string(id) + " (" + std::to_string(desc.Width) + " x " + std::to_string(desc.Height) +
                  ", format " + std::to_string(desc.Format) + ", slice " + std::to_string(slice) +
                  "): " + std::to_string(bad) + " values\n";
        }
      }
    }
    texture->Release();
  }
  return text;
}

// The journal's "Hazard" entries, each with the call before it; the journal must be on.
inline std::string Hazards(const d3d11sw::TestAids& aids) {
  std::string text;
  const std::vector<d3d11sw::JournalEntry>& journal = aids.GetJournal();
  for (size_t i = 0; i < journal.size(); ++i) {
    if (journal[i].call != "Hazard") continue;
    text += journal[i].args;
    if (i > 0) text += " after " + journal[i - 1].call + "(" + journal[i - 1].args + ")";
    text += "\n";
  }
  return text;
}

}  // namespace devicescan
