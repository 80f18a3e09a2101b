// Level kernels on the software device held against its general paths: a kernel that sums taps
// sampled at an explicit level, the frame's source formats, and a fixture that draws one triangle
// covering an OutW x OutH target (taps leaving the texture on every side) and reads the target's
// bytes back.
#pragma once

#include <gtest/gtest.h>

#include <vector>

// The device's own fixture, from its tests' folder (the device's area does not add that folder to
// the include path).
#include "../d3d11sw/ProgramFixture.h"

namespace levelkit {

// The kit's level passes' shape: each tap sampled for the span in one call at `level`, weighted
// (weight first) and summed from zero in tap order.
inline void SumLevelTaps(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out,
                         uint32_t quads, const float (*offsets)[2], const float (*weights)[4], uint32_t taps,
                         float level) {
  using swprog::Lane4, swprog::LoadLane4, swprog::StoreLane4;
  Lane4 sums[swprog::kMaxSpanQuads][4] = {};
  swprog::QuadCoords uv[swprog::kMaxSpanQuads] = {};
  swprog::QuadFloat4 texels[swprog::kMaxSpanQuads];
  for (uint32_t t = 0; t < taps; ++t) {
    for (uint32_t q = 0; q < quads; ++q) {
      StoreLane4(uv[q].u, LoadLane4(in[q].varyings[0].x) + offsets[t][0]);
      StoreLane4(uv[q].v, LoadLane4(in[q].varyings[0].y) + offsets[t][1]);
    }
    env.resources.SampleLevelQuads(0, 0, uv, quads, level, texels);
    for (uint32_t q = 0; q < quads; ++q) {
      sums[q][0] += weights[t][0] * LoadLane4(texels[q].x);
      sums[q][1] += weights[t][1] * LoadLane4(texels[q].y);
      sums[q][2] += weights[t][2] * LoadLane4(texels[q].z);
      sums[q][3] += weights[t][3] * LoadLane4(texels[q].w);
    }
  }
  for (uint32_t q = 0; q < quads; ++q) {
    StoreLane4(out[q].colors[0].x, sums[q][0]);
    StoreLane4(out[q].colors[0].y, sums[q][1]);
    StoreLane4(out[q].colors[0].z, sums[q][2]);
    StoreLane4(out[q].colors[0].w, sums[q][3]);
  }
}

struct LevelSource {
  DXGI_FORMAT format;
  UINT bytes;
};
inline constexpr LevelSource kLevelSources[] = {
    {DXGI_FORMAT_R8G8B8A8_UNORM, 4},     {DXGI_FORMAT_R10G10B10A2_UNORM, 4}, {DXGI_FORMAT_R11G11B10_FLOAT, 4},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, 8}, {DXGI_FORMAT_R16G16_FLOAT, 4},      {DXGI_FORMAT_R32_FLOAT, 4},
    {DXGI_FORMAT_R8_UNORM, 1},           {DXGI_FORMAT_R8G8_UNORM, 2},
};

template <UINT OutW, UINT OutH>
struct LevelTapsTest : DrawTest {
  static constexpr UINT kOutW = OutW, kOutH = OutH;
  static constexpr float kShift[2] = {2.25f, 3.5f};

  void TearDown() override {
    d3d11sw::SetGeneralPathsOnly(false);
    aids->SetThreadCount(0);
    DrawTest::TearDown();
  }

  void SetSampler(D3D11_FILTER filter, D3D11_TEXTURE_ADDRESS_MODE address) {
    const D3D11_SAMPLER_DESC desc{filter, address, address, address, 0, 1, D3D11_COMPARISON_NEVER,
                                  {0.25f, 0.5f, 0.75f, 1.0f}, 0, D3D11_FLOAT32_MAX};
    sampler.Reset();
    ASSERT_EQ(device->CreateSamplerState(&desc, &sampler), S_OK);
    ID3D11SamplerState* samplers[] = {sampler.Get()};
    context->PSSetSamplers(0, 1, samplers);
  }

  void SetTarget(DXGI_FORMAT format) {
    boundFormat = format;
    target = MakeTarget(kOutW, kOutH, format);
    staging = MakeStagingCopyOf(target.Get());
  }

  // One triangle beyond the target covers it; pixel (x, y) maps to (x + shift, y + shift) in texels
  // of a level texW x texH, so taps leave the texture on every side. Returns the target's rows.
  std::vector<uint8_t> DrawCoveringAndRead(UINT texW, UINT texH) {
    auto corner = [&](float px, float py) {
      return At(px, py, kOutW, kOutH, {(px + kShift[0]) / texW, (py + kShift[1]) / texH, 0.0f, 0.0f});
    };
    Draw({corner(0, 0), corner(2 * kOutW, 0), corner(0, 2 * kOutH)});
    context->CopyResource(staging.Get(), target.Get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    if (mapped.pData == nullptr) return {};
    const auto* bytes = static_cast<const uint8_t*>(mapped.pData);
    std::vector<uint8_t> out(bytes, bytes + size_t{mapped.RowPitch} * kOutH);
    context->Unmap(staging.Get(), 0);
    return out;
  }

  Com<ID3D11Texture2D> texture;
  Com<ID3D11ShaderResourceView> view;
  Com<ID3D11SamplerState> sampler;
  Com<ID3D11Texture2D> target;
  Com<ID3D11Texture2D> staging;
  DXGI_FORMAT boundFormat = DXGI_FORMAT_UNKNOWN;  // the target's, as SetTarget last made it
};

}  // namespace levelkit
