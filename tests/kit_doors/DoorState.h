// What a refused call must leave as it found: the bytes of every texture living on the software
// device (each array slice's first level) and the device's bound state (render targets, viewports,
// the pixel stage's views and samplers, the blend state), with the kit's own viewport and blend mode
// and the sampler modes of the textures a test hands out. Two snapshots compare to a list of what
// differs.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceTexture.h"
#include "TextureReadBack.h"
#include "d3d11.h"
#include "d3d11sw.h"

namespace doorstate {

inline uint64_t Fnv(const uint8_t* data, size_t size, uint64_t hash = 1469598103934665603ull) {
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
  return hash;
}

struct Snapshot {
  std::map<uint64_t, uint64_t> textures;                // device object id -> hash of its bytes
  std::vector<std::pair<std::string, uint64_t>> bound;  // named pieces of the bound state

  // One line for each piece that differs from `before`.
  std::string Diff(const Snapshot& before) const {
    std::ostringstream out;
    for (const auto& [id, hash] : before.textures) {
      const auto now = textures.find(id);
      if (now == textures.end())
        out << "texture #" << id << " is gone; ";
      else if (now->second != hash)
        out << "texture #" << id << " changed; ";
    }
    for (size_t i = 0; i < bound.size() && i < before.bound.size(); ++i) {
      if (bound[i].second != before.bound[i].second) out << bound[i].first << " changed; ";
    }
    return out.str();
  }
};

// Bytes a texel of an uncompressed format, by the format's number; 0 for the formats the
// snapshot does not read (block-compressed, packed video).
inline UINT TexelBytes(DXGI_FORMAT format) {
  const int f = static_cast<int>(format);
  if (f >= 1 && f <= 4) return 16;
  if (f >= 5 && f <= 8) return 12;
  if (f >= 9 && f <= 22) return 8;
  if (f >= 23 && f <= 47) return 4;
  if (f >= 48 && f <= 59) return 2;
  if (f >= 60 && f <= 65) return 1;
  if (f >= 87 && f <= 93) return 4;
  return 0;
}

// The device's 2D textures that a read-back can copy: not staging, single-sampled.
inline std::map<uint64_t, uint64_t> TextureHashes(ID3D11Device* device, ID3D11DeviceContext* context) {
  std::map<uint64_t, uint64_t> hashes;
  d3d11sw::TestAids* aids = d3d11sw::GetTestAids(device);
  if (aids == nullptr) return hashes;
  // Objects are numbered in creation order: a new one bounds the numbers of all that live.
  ID3D11Texture2D* marker = nullptr;
  const D3D11_TEXTURE2D_DESC markerDesc{
      1, 1, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
  if (device->CreateTexture2D(&markerDesc, nullptr, &marker) != S_OK || marker == nullptr) return hashes;
  const UINT64 last = aids->GetObjectId(marker);
  marker->Release();
  for (UINT64 id = 1; id < last; ++id) {
    IUnknown* object = aids->FindObject(id);
    if (object == nullptr) continue;
    ID3D11Texture2D* texture = nullptr;
    if (FAILED(object->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&texture))) || texture == nullptr)
      continue;
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    const UINT texelBytes = TexelBytes(desc.Format);
    if (desc.SampleDesc.Count == 1 && desc.Usage != D3D11_USAGE_STAGING && texelBytes != 0) {
      uint64_t hash = 1469598103934665603ull;
      for (UINT slice = 0; slice < desc.ArraySize; ++slice) {
        const std::vector<uint8_t> bytes = readback::Bytes(context, texture, slice * desc.MipLevels, texelBytes);
        hash = Fnv(bytes.data(), bytes.size(), hash);
      }
      hashes[id] = hash;
    }
    texture->Release();
  }
  return hashes;
}

template <class T>
uint64_t HashOf(const T& value) {
  return Fnv(reinterpret_cast<const uint8_t*>(&value), sizeof(value));
}

inline Snapshot Take(ID3D11Device* device, ID3D11DeviceContext* context, PPFX::IGPUDevice* kit,
                     const std::vector<PPFX::IGPUTexture*>& handedOut) {
  Snapshot s;
  s.textures = TextureHashes(device, context);
  ID3D11RenderTargetView* targets[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT] = {};
  ID3D11DepthStencilView* depth = nullptr;
  context->OMGetRenderTargets(D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, targets, &depth);
  s.bound.push_back({"the bound render targets", HashOf(targets)});
  s.bound.push_back({"the bound depth target", HashOf(depth)});
  for (ID3D11RenderTargetView* t : targets) {
    if (t != nullptr) t->Release();
  }
  if (depth != nullptr) depth->Release();
  UINT viewportCount = D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE;
  D3D11_VIEWPORT viewports[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE] = {};
  context->RSGetViewports(&viewportCount, viewports);
  s.bound.push_back({"the device's viewports", Fnv(reinterpret_cast<const uint8_t*>(viewports),
                                                   sizeof(D3D11_VIEWPORT) * viewportCount, viewportCount)});
  ID3D11ShaderResourceView* views[16] = {};
  context->PSGetShaderResources(0, 16, views);
  s.bound.push_back({"the pixel stage's views", HashOf(views)});
  for (ID3D11ShaderResourceView* v : views) {
    if (v != nullptr) v->Release();
  }
  ID3D11SamplerState* samplers[16] = {};
  context->PSGetSamplers(0, 16, samplers);
  s.bound.push_back({"the pixel stage's samplers", HashOf(samplers)});
  for (ID3D11SamplerState* v : samplers) {
    if (v != nullptr) v->Release();
  }
  ID3D11BlendState* blend = nullptr;
  float factor[4] = {};
  UINT mask = 0;
  context->OMGetBlendState(&blend, factor, &mask);
  s.bound.push_back({"the blend state", HashOf(blend) ^ HashOf(factor) ^ HashOf(mask)});
  if (blend != nullptr) blend->Release();
  PPFX::GPUViewport viewport{};
  kit->GetViewport(&viewport);
  s.bound.push_back({"the kit's viewport", HashOf(viewport)});
  s.bound.push_back({"the kit's blend mode", HashOf(kit->GetRenderStateMode_Blend())});
  for (size_t i = 0; i < handedOut.size(); ++i) {
    s.bound.push_back({"the sampler mode of texture " + std::to_string(i),
                       handedOut[i] != nullptr ? HashOf(handedOut[i]->GetSamplerStateMode()) : 0});
  }
  return s;
}

}  // namespace doorstate
