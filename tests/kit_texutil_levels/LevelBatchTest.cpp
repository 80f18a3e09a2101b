// Batches of whole-quad samples at one explicit level (Resources::SampleLevelQuads) held bit for
// bit against the general sampling call a kernel makes per tap with that level in every lane:
// random texels of every format frames sample, every filter and address mode, levels inside,
// between, below and past a texture's levels, coordinates inside, across and past the edges and
// a few NaNs, batches of one quad and of many. And the implicit-level batches and tap sums, which
// the same fetches serve for one-level textures of the packed formats.
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include "Cast.h"
#include "DeviceFixture.h"
#include "Format.h"
#include "LevelSampling.h"
#include "Sampler.h"
#include "View.h"

namespace {

using d3d11sw::GetFormatInfo;

constexpr DXGI_FORMAT kFormats[] = {
    DXGI_FORMAT_R8G8B8A8_UNORM,      DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_B8G8R8A8_UNORM,
    DXGI_FORMAT_R8G8B8A8_SNORM,      DXGI_FORMAT_R10G10B10A2_UNORM,   DXGI_FORMAT_R11G11B10_FLOAT,
    DXGI_FORMAT_R16G16B16A16_UNORM,  DXGI_FORMAT_R16G16B16A16_FLOAT,  DXGI_FORMAT_R16G16_FLOAT,
    DXGI_FORMAT_R16_FLOAT,           DXGI_FORMAT_R16G16_UNORM,        DXGI_FORMAT_R32_FLOAT,
    DXGI_FORMAT_R32G32_FLOAT,        DXGI_FORMAT_R8_UNORM,            DXGI_FORMAT_R8G8_UNORM,
    DXGI_FORMAT_B5G6R5_UNORM,        DXGI_FORMAT_R32G32B32A32_FLOAT,  DXGI_FORMAT_R9G9B9E5_SHAREDEXP,
    DXGI_FORMAT_R24_UNORM_X8_TYPELESS,
};

std::string Floats(const float* v, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    char buf[48];
    std::snprintf(buf, sizeof(buf), "%s%g(0x%08x)", i ? " " : "", v[i], std::bit_cast<uint32_t>(v[i]));
    s += buf;
  }
  return s;
}

struct LevelBatch : DeviceTest {
  // A texture of `levels` levels (odd sizes) of random bytes bound at register 0 of `stage`
  // through a view of `format` (depth views over typeless depth-stencil storage).
  bool Bind(DXGI_FORMAT format, std::mt19937& rng, d3d11sw::StageResources& stage, UINT levels = 3) {
    const d3d11sw::FormatInfo& info = GetFormatInfo(format);
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = 13;
    desc.Height = 9;
    desc.MipLevels = levels;
    desc.ArraySize = 1;
    desc.Format = format == DXGI_FORMAT_R24_UNORM_X8_TYPELESS ? DXGI_FORMAT_R24G8_TYPELESS : format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    std::vector<std::vector<uint8_t>> bytes(levels);
    D3D11_SUBRESOURCE_DATA init[3]{};
    for (UINT m = 0; m < levels; ++m) {
      const UINT w = std::max(1u, desc.Width >> m), h = std::max(1u, desc.Height >> m);
      bytes[m].resize(size_t{w} * h * info.bytes);
      for (uint8_t& b : bytes[m]) b = static_cast<uint8_t>(rng());
      if (info.components[0].kind == d3d11sw::NumberKind::kFloat) {
        // Mostly ordinary floats, so that the sums stay finite and show their rounding.
        for (size_t i = 0; i + 1 < bytes[m].size(); i += 2) {
          if (rng() % 8 != 0) bytes[m][i + 1] &= 0x3F;
        }
      }
      init[m] = {bytes[m].data(), w * info.bytes, 0};
    }
    texture.Reset();
    view.Reset();
    if (device->CreateTexture2D(&desc, init, &texture) != S_OK) return false;
    D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc{};
    viewDesc.Format = format;
    viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    viewDesc.Texture2D.MipLevels = levels;
    if (device->CreateShaderResourceView(texture.Get(), &viewDesc, &view) != S_OK) return false;
    const auto* core = d3d11sw::Cast<d3d11sw::ShaderResourceView>(view.Get());
    return core != nullptr && stage.textures[0].Bind(core);
  }

  Com<ID3D11Texture2D> texture;
  Com<ID3D11ShaderResourceView> view;
};

// What a kernel gets per tap without the batch: the general call, the level in every lane.
void PerTap(const d3d11sw::StageResources& stage, uint32_t texture, uint32_t sampler,
            const std::vector<swprog::QuadCoords>& coords, float level, std::vector<swprog::QuadFloat4>& out) {
  const float levels[swprog::kLanes] = {level, level, level, level};
  for (size_t i = 0; i < coords.size(); ++i) {
    d3d11sw::SamplingServices().sample(
        &stage, swprog::SampleRequest{texture, sampler, swprog::LevelMode::kExplicit, &coords[i], levels, swprog::kLanes},
        out[i]);
  }
}

TEST_F(LevelBatch, EveryFormatFilterAddressModeAndLevelGivesThePerTapBits) {
  struct FilterCase {
    D3D11_FILTER filter;
    const char* name;
  };
  const FilterCase filters[] = {{D3D11_FILTER_MIN_MAG_MIP_POINT, "point"},
                                {D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, "bilinear"},
                                {D3D11_FILTER_MIN_MAG_MIP_LINEAR, "trilinear"},
                                {D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT, "mag linear"},
                                {D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT, "min linear"},
                                {D3D11_FILTER_ANISOTROPIC, "anisotropic"}};
  const D3D11_TEXTURE_ADDRESS_MODE modes[] = {D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_WRAP,
                                              D3D11_TEXTURE_ADDRESS_MIRROR, D3D11_TEXTURE_ADDRESS_MIRROR_ONCE,
                                              D3D11_TEXTURE_ADDRESS_BORDER};
  // Level 0 (the gathers' level), whole levels, a blend between two, below 0 (magnified), past the
  // last level, and a NaN.
  const float levels[] = {0.0f, 1.0f, 2.0f, 0.5f, 1.75f, -2.0f, 7.0f, std::numeric_limits<float>::quiet_NaN()};
  // The sampler's level clamps: none, and a window that holds level 1 whatever is asked.
  struct Clamp {
    float min, max;
  };
  const Clamp clamps[] = {{-3.4e38f, 3.4e38f}, {1.0f, 1.0f}};
  std::mt19937 rng(2024);
  for (const DXGI_FORMAT format : kFormats) {
    const auto stage = std::make_unique<d3d11sw::StageResources>();
    ASSERT_TRUE(Bind(format, rng, *stage)) << GetFormatInfo(format).name;
    for (const FilterCase& filter : filters) {
      for (const D3D11_TEXTURE_ADDRESS_MODE mode : modes) {
        for (const Clamp& clamp : clamps) {
          D3D11_SAMPLER_DESC desc = d3d11sw::DefaultSamplerDesc();
          desc.Filter = filter.filter;
          desc.AddressU = mode;
          desc.AddressV = modes[static_cast<int>(mode) % std::size(modes)];  // another mode on v
          desc.MaxAnisotropy = 4;
          desc.MipLODBias = 0.25f;  // ignored at an explicit level
          desc.MinLOD = clamp.min;
          desc.MaxLOD = clamp.max;
          const float border[4] = {0.25f, -1.0f, 2.0f, 0.5f};
          std::memcpy(desc.BorderColor, border, sizeof(border));
          stage->samplers[0] = desc;
          stage->Prepare();
          for (const float level : levels) {
            // One batch of many taps around a few pixels, as a gather makes them (each lane its
            // own radius), some crossing the edges; and single quads.
            for (const uint32_t count : {1u, 37u}) {
              std::vector<swprog::QuadCoords> coords(count);
              const float u0 = std::uniform_real_distribution<float>(-0.2f, 1.2f)(rng);
              const float v0 = std::uniform_real_distribution<float>(-0.2f, 1.2f)(rng);
              float radius[swprog::kLanes];
              for (float& r : radius) r = std::uniform_real_distribution<float>(0.0f, 0.3f)(rng);
              for (uint32_t k = 0; k < count; ++k) {
                const float dx = std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
                const float dy = std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
                for (int l = 0; l < swprog::kLanes; ++l) {
                  coords[k].u[l] = u0 + static_cast<float>(l & 1) / 13.0f + dx * radius[l];
                  coords[k].v[l] = v0 + static_cast<float>(l >> 1) / 9.0f + dy * radius[l];
                  coords[k].w[l] = 0.0f;
                }
                if (k % 29 == 28) coords[k].v[k % 4] = std::numeric_limits<float>::quiet_NaN();
              }
              std::vector<swprog::QuadFloat4> batched(count), reference(count);
              d3d11sw::QuadLevelBatchSampling()(stage.get(), 0, 0, coords.data(), count, level, batched.data());
              PerTap(*stage, 0, 0, coords, level, reference);
              for (uint32_t k = 0; k < count; ++k) {
                ASSERT_EQ(std::memcmp(&batched[k], &reference[k], sizeof(batched[k])), 0)
                    << GetFormatInfo(format).name << ", " << filter.name << ", address " << mode << ", level "
                    << level << ", clamp " << clamp.min << ".." << clamp.max << ", tap " << k << " of " << count
                    << ": " << Floats(&batched[k].x[0], 16) << " vs " << Floats(&reference[k].x[0], 16);
              }
            }
          }
        }
      }
    }
  }
}

// Implicit-level batches (Resources::SampleQuads) and tap sums (Resources::SampleTapSums, a
// multiply-add kernel's whole inner loop) over one-level textures of every format: the device's
// services against a sample per quad or tap at the implicit level through the general call, and
// for the sums the program ABI's own loop (products and sums from zero in tap order).
TEST_F(LevelBatch, QuadBatchesAndTapSumsOverOneLevelTexturesGiveThePerTapBits) {
  if (d3d11sw::QuadTapSumSampling() == nullptr) GTEST_SKIP() << "no tap-sum service on this processor";
  struct FilterCase {
    D3D11_FILTER filter;
    const char* name;
  };
  const FilterCase filters[] = {{D3D11_FILTER_MIN_MAG_MIP_POINT, "point"},
                                {D3D11_FILTER_MIN_MAG_MIP_LINEAR, "trilinear"},
                                {D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT, "mag linear"}};
  const D3D11_TEXTURE_ADDRESS_MODE modes[] = {D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_MIRROR,
                                              D3D11_TEXTURE_ADDRESS_BORDER};
  std::mt19937 rng(77);
  for (const DXGI_FORMAT format : kFormats) {
    const auto stage = std::make_unique<d3d11sw::StageResources>();
    ASSERT_TRUE(Bind(format, rng, *stage, 1)) << GetFormatInfo(format).name;
    for (const FilterCase& filter : filters) {
      for (const D3D11_TEXTURE_ADDRESS_MODE mode : modes) {
        D3D11_SAMPLER_DESC desc = d3d11sw::DefaultSamplerDesc();
        desc.Filter = filter.filter;
        desc.AddressU = desc.AddressV = mode;
        const float border[4] = {0.25f, -1.0f, 2.0f, 0.5f};
        std::memcpy(desc.BorderColor, border, sizeof(border));
        stage->samplers[0] = desc;
        stage->Prepare();
        // Nine taps a texel or two apart with signed weights (a sharpening kernel's), over quads
        // inside the texture, across its edges and past them, some magnified, some minified.
        constexpr uint32_t kTaps = 9, kQuads = 24;
        float offsets[kTaps][2], weights[kTaps][4];
        for (uint32_t k = 0; k < kTaps; ++k) {
          offsets[k][0] = std::uniform_real_distribution<float>(-2.0f, 2.0f)(rng) / 13.0f;
          offsets[k][1] = std::uniform_real_distribution<float>(-2.0f, 2.0f)(rng) / 9.0f;
          for (float& w : weights[k]) w = std::uniform_real_distribution<float>(-0.5f, 1.0f)(rng);
        }
        std::vector<swprog::QuadCoords> origins(kQuads);
        for (uint32_t i = 0; i < kQuads; ++i) {
          const float step = std::uniform_real_distribution<float>(0.01f, 0.3f)(rng);
          const float u0 = std::uniform_real_distribution<float>(-0.3f, 1.1f)(rng);
          const float v0 = std::uniform_real_distribution<float>(-0.3f, 1.1f)(rng);
          for (int l = 0; l < swprog::kLanes; ++l) {
            origins[i].u[l] = u0 + step * static_cast<float>(l & 1);
            origins[i].v[l] = v0 + step * static_cast<float>(l >> 1);
            origins[i].w[l] = 0.0f;
          }
        }
        std::vector<swprog::QuadFloat4> batch(kQuads);
        d3d11sw::QuadBatchSampling()(stage.get(), 0, 0, origins.data(), kQuads, batch.data());
        for (uint32_t i = 0; i < kQuads; ++i) {
          swprog::QuadFloat4 single;
          d3d11sw::SamplingServices().sample(
              stage.get(),
              swprog::SampleRequest{0, 0, swprog::LevelMode::kImplicit, &origins[i], nullptr, swprog::kLanes}, single);
          ASSERT_EQ(std::memcmp(&batch[i], &single, sizeof(single)), 0)
              << GetFormatInfo(format).name << ", " << filter.name << ", address " << mode << ", batch quad " << i
              << ": " << Floats(&batch[i].x[0], 16) << " vs " << Floats(&single.x[0], 16);
        }
        std::vector<swprog::QuadFloat4> served(kQuads), reference(kQuads);
        d3d11sw::QuadTapSumSampling()(stage.get(), 0, 0, origins.data(), kQuads, offsets, weights, kTaps,
                                      served.data());
        for (uint32_t i = 0; i < kQuads; ++i) {
          float sum[4][swprog::kLanes] = {};
          for (uint32_t k = 0; k < kTaps; ++k) {
            swprog::QuadCoords c = origins[i];
            for (int l = 0; l < swprog::kLanes; ++l) c.u[l] += offsets[k][0], c.v[l] += offsets[k][1];
            swprog::QuadFloat4 texel;
            d3d11sw::SamplingServices().sample(
                stage.get(), swprog::SampleRequest{0, 0, swprog::LevelMode::kImplicit, &c, nullptr, swprog::kLanes},
                texel);
            for (int l = 0; l < swprog::kLanes; ++l) {
              sum[0][l] += texel.x[l] * weights[k][0];
              sum[1][l] += texel.y[l] * weights[k][1];
              sum[2][l] += texel.z[l] * weights[k][2];
              sum[3][l] += texel.w[l] * weights[k][3];
            }
          }
          ASSERT_EQ(std::memcmp(&served[i], sum, sizeof(sum)), 0)
              << GetFormatInfo(format).name << ", " << filter.name << ", address " << mode << ", quad " << i << ": "
              << Floats(&served[i].x[0], 16) << " vs " << Floats(&sum[0][0], 16);
        }
      }
    }
  }
}

// Registers with nothing usable bound, and registers past the last, read zeros as the general call
// reads them; an empty batch writes nothing.
TEST_F(LevelBatch, UnboundRegistersAndEmptyBatchesAsTheGeneralCall) {
  const auto stage = std::make_unique<d3d11sw::StageResources>();
  std::mt19937 rng(3);
  ASSERT_TRUE(Bind(DXGI_FORMAT_R8G8B8A8_UNORM, rng, *stage));
  stage->samplers[0] = d3d11sw::DefaultSamplerDesc();
  stage->Prepare();
  std::vector<swprog::QuadCoords> coords(3);
  for (swprog::QuadCoords& c : coords) {
    for (int l = 0; l < swprog::kLanes; ++l) c.u[l] = c.v[l] = 0.3f + 0.1f * static_cast<float>(l), c.w[l] = 0.0f;
  }
  struct Case {
    const char* what;
    uint32_t texture, sampler;
  };
  const Case cases[] = {{"bound texture, sampler register past the last", 0, 999},
                        {"empty register", 5, 0},
                        {"register past the last", 4096, 0}};
  for (const Case& c : cases) {
    std::vector<swprog::QuadFloat4> batched(3), reference(3);
    std::memset(batched.data(), 0x7F, batched.size() * sizeof(batched[0]));
    d3d11sw::QuadLevelBatchSampling()(stage.get(), c.texture, c.sampler, coords.data(), 3, 0.0f, batched.data());
    PerTap(*stage, c.texture, c.sampler, coords, 0.0f, reference);
    EXPECT_EQ(std::memcmp(batched.data(), reference.data(), batched.size() * sizeof(batched[0])), 0) << c.what;
  }
  swprog::QuadFloat4 untouched;
  std::memset(&untouched, 0x5A, sizeof(untouched));
  const swprog::QuadFloat4 before = untouched;
  d3d11sw::QuadLevelBatchSampling()(stage.get(), 0, 0, coords.data(), 0, 0.0f, &untouched);
  EXPECT_EQ(std::memcmp(&untouched, &before, sizeof(before)), 0);
}

}  // namespace
