// A device test with an RGBA8 mip chain of random texels and its view, bound for sampling twice:
// through the general paths only (the reference) and as draws bind it at the width in force, so that
// a test can hold the fast paths bit for bit against the general ones.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "Cast.h"
#include "DeviceFixture.h"
#include "Sampler.h"
#include "View.h"

struct RandomMipChainTest : DeviceTest {
  void TearDown() override { d3d11sw::SetGeneralPathsOnly(false); }

  Com<ID3D11Texture2D> texture;
  Com<ID3D11ShaderResourceView> view;

  // An RGBA8 chain of random texels with every level down to 1 x 1.
  void Make(UINT width, UINT height, std::mt19937& rng) {
    UINT mips = 0;
    for (UINT s = std::max(width, height); s > 0; s /= 2) ++mips;
    D3D11_TEXTURE2D_DESC desc{
        width, height, mips, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE,
        0,     0};
    std::vector<std::vector<uint8_t>> bytes(mips);
    std::vector<D3D11_SUBRESOURCE_DATA> init(mips);
    for (UINT m = 0; m < mips; ++m) {
      const UINT w = std::max(1u, width >> m), h = std::max(1u, height >> m);
      bytes[m].resize(size_t{w} * h * 4);
      for (uint8_t& b : bytes[m]) b = static_cast<uint8_t>(rng());
      init[m] = {bytes[m].data(), w * 4, 0};
    }
    texture.Reset();
    view.Reset();
    ASSERT_EQ(device->CreateTexture2D(&desc, init.data(), &texture), S_OK);
    ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
  }

  // The view bound through the general paths only (the reference) and as draws bind it, at the
  // width in force.
  void Bind(const D3D11_SAMPLER_DESC& sampler, d3d11sw::StageResources& general, d3d11sw::StageResources& fast) {
    const auto* v = d3d11sw::Cast<d3d11sw::ShaderResourceView>(view.Get());
    ASSERT_NE(v, nullptr);
    d3d11sw::SetGeneralPathsOnly(true);
    ASSERT_TRUE(general.textures[0].Bind(v));
    d3d11sw::SetGeneralPathsOnly(false);
    ASSERT_TRUE(fast.textures[0].Bind(v));
    for (d3d11sw::StageResources* stage : {&general, &fast}) {
      stage->samplers[0] = sampler;
      stage->boundViews = 1;
      stage->Prepare();
    }
  }

  // Each quad sampled alone at its implicit level through the reference binding.
  static std::vector<swprog::QuadFloat4> GeneralSamples(const d3d11sw::StageResources& general,
                                                        const std::vector<swprog::QuadCoords>& quads) {
    std::vector<swprog::QuadFloat4> reference(quads.size());
    for (size_t q = 0; q < quads.size(); ++q) {
      d3d11sw::SamplingServices().sample(
          &general, swprog::SampleRequest{0, 0, swprog::LevelMode::kImplicit, &quads[q], nullptr, swprog::kLanes},
          reference[q]);
    }
    return reference;
  }
};
