// Point spans of every texture format into every target the device writes them to itself: a span
// kernel that weighs one point sample per pixel and tells the device so must give the very bytes
// the general path gives (d3d11sw::SetGeneralPathsOnly: every span through the kernel, the general
// sampling and the lane-by-lane output merger), for random texels including NaN, infinities,
// denormals and negative zeros, over address modes, weights, mappings that stay inside the texture
// and ones that leave it, on one thread and on four.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "CpuFeatures.h"
#include "ProgramFixture.h"
#include "QuadTexels.h"

namespace point_span_formats_test {

using swprog::LoadLane4;
using swprog::StoreLane4;

inline constexpr swprog::ProgramDecl kCopyDeclaring{
    "test.ps.point_span_formats.copy", swprog::Stage::kPixel, {}, {}, testprog::kTextureResources, 1, 1};

// Set before each draw.
float g_offset[2] = {};
float g_weights[4] = {};
std::atomic<uint32_t> g_kernelSpans{0};

void CopyQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  swprog::QuadCoords coords{};
  StoreLane4(coords.u, LoadLane4(in.varyings[0].x) + g_offset[0]);
  StoreLane4(coords.v, LoadLane4(in.varyings[0].y) + g_offset[1]);
  swprog::QuadFloat4 texel;
  env.resources.Sample(0, 0, coords, texel);
  StoreLane4(out.colors[0].x, swprog::Lane4{} + LoadLane4(texel.x) * g_weights[0]);
  StoreLane4(out.colors[0].y, swprog::Lane4{} + LoadLane4(texel.y) * g_weights[1]);
  StoreLane4(out.colors[0].z, swprog::Lane4{} + LoadLane4(texel.z) * g_weights[2]);
  StoreLane4(out.colors[0].w, swprog::Lane4{} + LoadLane4(texel.w) * g_weights[3]);
}

// Declares every span, offers each span it is given, and shades what the device leaves to it.
void CopySpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  env.resources.DeclarePointSpans(0, 0, 0, g_offset, g_weights);
  g_kernelSpans.fetch_add(1);
  if (env.resources.WritePointSpan(0, 0, in, quads, 0, g_offset, g_weights)) return;
  for (uint32_t q = 0; q < quads; ++q) CopyQuad(env, in[q], out[q]);
}

struct Source {
  DXGI_FORMAT storage;  // of the texture
  DXGI_FORMAT view;     // of its shader-resource view
  UINT bytes;
};
const Source kSources[] = {
    {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM, 4},
    {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_UNORM, 4},
    {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 4},
    {DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM, 4},
    {DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R10G10B10A2_UNORM, 4},
    {DXGI_FORMAT_R11G11B10_FLOAT, DXGI_FORMAT_R11G11B10_FLOAT, 4},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT, 8},
    {DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16_FLOAT, 4},
    {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_FLOAT, 4},
    {DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8_UNORM, 1},
    {DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8_UNORM, 2},
    // Not served by the rows (snorm): the kernel shades it, with the same bytes.
    {DXGI_FORMAT_R8G8B8A8_SNORM, DXGI_FORMAT_R8G8B8A8_SNORM, 4},
};

struct Target {
  DXGI_FORMAT storage;
  DXGI_FORMAT view;
};
const Target kTargets[] = {
    {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM},
    {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_UNORM},
    {DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM},
    {DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R10G10B10A2_UNORM},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT},
};

// Random bits, with a share of the values float formats hold at their edges: NaNs (quiet and
// signalling), infinities, denormals, zeros of both signs, the largest finite values.
std::vector<uint8_t> RandomTexels(DXGI_FORMAT format, UINT bytes, size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> texels(count * bytes);
  for (uint8_t& b : texels) b = static_cast<uint8_t>(random());
  const uint16_t halves[] = {0x7C00, 0xFC00, 0x7E00, 0x7C01, 0xFE37, 0x0001, 0x83FF, 0x8000, 0x0000, 0x7BFF, 0x3C00};
  const uint32_t floats[] = {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x7F800001u, 0x00000001u, 0x807FFFFFu,
                             0x80000000u, 0x00000000u, 0x7F7FFFFFu, 0x3F800000u, 0x3F7FFFFFu, 0x3B808081u};
  const uint32_t packed11[] = {0x7C0u << 22 | 0x7C0u << 11 | 0x7C0u, 0x7C1u, 0x001u << 11, 0x3E0u << 22, 0x7BFu};
  for (size_t i = 0; i < count; ++i) {
    if (random() % 3 != 0) continue;
    uint8_t* t = texels.data() + i * bytes;
    switch (format) {
      case DXGI_FORMAT_R16G16B16A16_FLOAT:
      case DXGI_FORMAT_R16G16_FLOAT:
        for (UINT c = 0; c < bytes / 2; ++c) {
          if (random() % 2) std::memcpy(t + 2 * c, &halves[random() % std::size(halves)], 2);
        }
        break;
      case DXGI_FORMAT_R32_FLOAT:
        std::memcpy(t, &floats[random() % std::size(floats)], 4);
        break;
      case DXGI_FORMAT_R11G11B10_FLOAT:
        std::memcpy(t, &packed11[random() % std::size(packed11)], 4);
        break;
      default:
        break;
    }
  }
  return texels;
}

struct PointSpanFormatsTest : DrawTest {
  void SetUp() override {
    DrawTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kCopyDeclaring.kernel, &CopyQuad, &CopySpan));
    SetPixelProgram(kCopyDeclaring);
  }
  void TearDown() override {
    d3d11sw::SetGeneralPathsOnly(false);
    aids->SetThreadCount(0);
    DrawTest::TearDown();
  }

  void Bind(const Source& s, const std::vector<uint8_t>& texels) {
    texture = MakeTexture2D(kTexW, kTexH, s.storage, D3D11_BIND_SHADER_RESOURCE);
    context->UpdateSubresource(texture.Get(), 0, nullptr, texels.data(), kTexW * s.bytes, 0);
    D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
    desc.Format = s.view;
    desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    desc.Texture2D.MipLevels = 1;
    view.Reset();
    ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), &desc, &view), S_OK);
    ID3D11ShaderResourceView* views[] = {view.Get()};
    context->PSSetShaderResources(0, 1, views);
  }

  void SetSampler(D3D11_TEXTURE_ADDRESS_MODE address) {
    const D3D11_SAMPLER_DESC desc{D3D11_FILTER_MIN_MAG_MIP_POINT,
                                  address,
                                  address,
                                  address,
                                  0,
                                  1,
                                  D3D11_COMPARISON_NEVER,
                                  {0.25f, 0.5f, 0.75f, 1.0f},
                                  0,
                                  D3D11_FLOAT32_MAX};
    sampler.Reset();
    ASSERT_EQ(device->CreateSamplerState(&desc, &sampler), S_OK);
    ID3D11SamplerState* samplers[] = {sampler.Get()};
    context->PSSetSamplers(0, 1, samplers);
  }

  // The target and a staging copy for reading it back, bound.
  void SetTarget(const Target& t) {
    target = MakeTexture2D(kOutW, kOutH, t.storage, D3D11_BIND_RENDER_TARGET);
    staging = MakeStagingCopyOf(target.Get());
    D3D11_RENDER_TARGET_VIEW_DESC desc{};
    desc.Format = t.view;
    desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    targetView.Reset();
    ASSERT_EQ(device->CreateRenderTargetView(target.Get(), &desc, &targetView), S_OK);
    ID3D11RenderTargetView* views[] = {targetView.Get()};
    context->OMSetRenderTargets(1, views, nullptr);
    SetViewport(kOutW, kOutH);
  }

  // One triangle beyond the target covers it (every pixel is written); pixel (x, y) reads texel
  // (x + shift, y + shift).
  std::vector<uint8_t> DrawAndRead(float shiftX, float shiftY) {
    auto corner = [&](float px, float py) {
      return At(px, py, kOutW, kOutH, {(px + shiftX) / kTexW, (py + shiftY) / kTexH, 0.0f, 0.0f});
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

  // Sizes that are not multiples of a tile or of a row group, so that spans end part-way.
  static constexpr UINT kTexW = 90, kTexH = 30;
  static constexpr UINT kOutW = 70, kOutH = 22;
  Com<ID3D11Texture2D> texture;
  Com<ID3D11ShaderResourceView> view;
  Com<ID3D11SamplerState> sampler;
  Com<ID3D11Texture2D> target;
  Com<ID3D11Texture2D> staging;
};

TEST_F(PointSpanFormatsTest, EveryFormatIntoEveryTargetGivesTheGeneralPathsBytes) {
  const float kInf = std::numeric_limits<float>::infinity();
  const struct {
    const char* what;
    float weights[4];
  } kWeightCases[] = {
      {"ones", {1, 1, 1, 1}},
      {"rounding, negative and overflowing", {0.7f, -1.0f, 3.75f, 1e-3f}},
      {"infinite and negative zero", {kInf, 1.0f, -0.0f, 2.0f}},
  };
  const struct {
    const char* what;
    float shift[2];
    float offset[2];  // the kernel's, in texels
    bool inside;      // every pixel reads a texel inside the texture
    std::vector<D3D11_TEXTURE_ADDRESS_MODE> addresses;
  } kMappings[] = {
      {"inside", {11, 3}, {0, 0}, true, {D3D11_TEXTURE_ADDRESS_CLAMP}},
      {"inside through the kernel's offset", {2, 1}, {5, 2}, true, {D3D11_TEXTURE_ADDRESS_MIRROR}},
      {"leaving on the right and below",
       {40, 16},
       {0, 0},
       false,
       {D3D11_TEXTURE_ADDRESS_MIRROR, D3D11_TEXTURE_ADDRESS_WRAP}},
      {"leaving on the left and above",
       {-9, -5},
       {0, 0},
       false,
       {D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_MIRROR}},
  };
  // Every other source on four threads: jobs that start after the draw's first span take the
  // declaration from the job that heard it.
  uint32_t seed = 1;
  for (const Source& s : kSources) {
    const unsigned threads = seed % 2 == 0 ? 4u : 1u;
    aids->SetThreadCount(threads);
    Bind(s, RandomTexels(s.storage, s.bytes, size_t{kTexW} * kTexH, seed++));
    for (const Target& t : kTargets) {
      SetTarget(t);
      // The rows read texels with AVX2; with AVX alone (RP_SIMD) only half floats into a half-float
      // target are served, by the half-float point reads, and below it nothing is.
      const bool served = d3d11sw::HasAvx2() ? s.view != DXGI_FORMAT_R8G8B8A8_SNORM
                                             : d3d11sw::HasAvxF16c() && s.view == DXGI_FORMAT_R16G16B16A16_FLOAT &&
                                                   t.view == DXGI_FORMAT_R16G16B16A16_FLOAT;
      for (const auto& mapping : kMappings) {
        g_offset[0] = mapping.offset[0] / kTexW;
        g_offset[1] = mapping.offset[1] / kTexH;
        for (const D3D11_TEXTURE_ADDRESS_MODE address : mapping.addresses) {
          SetSampler(address);
          for (const auto& weights : kWeightCases) {
            std::copy(std::begin(weights.weights), std::end(weights.weights), g_weights);
            std::vector<uint8_t> results[2];
            uint32_t spans[2];
            for (int run = 0; run < 2; ++run) {
              d3d11sw::SetGeneralPathsOnly(run == 1);
              g_kernelSpans = 0;
              results[run] = DrawAndRead(mapping.shift[0], mapping.shift[1]);
              spans[run] = g_kernelSpans.load();
            }
            d3d11sw::SetGeneralPathsOnly(false);
            const std::string what = std::string("source ") + std::to_string(s.view) + " (storage " +
                                     std::to_string(s.storage) + "), target " + std::to_string(t.view) +
                                     ", address " + std::to_string(address) + ", " + mapping.what + ", weights " +
                                     weights.what + ", " + std::to_string(threads) + " threads";
            ASSERT_EQ(results[0].size(), results[1].size()) << what;
            const auto differ = std::mismatch(results[0].begin(), results[0].end(), results[1].begin());
            EXPECT_TRUE(differ.first == results[0].end())
                << what << ": first difference at byte " << (differ.first - results[0].begin());
            // Where the device serves the spans it writes all but each job's first itself (the
            // kernel sees few); elsewhere every span reaches the kernel.
            if (served && mapping.inside) {
              EXPECT_LT(spans[0] * 4, spans[1]) << what;
            } else if (!served) {
              EXPECT_EQ(spans[0], spans[1]) << what;
            }
          }
        }
      }
    }
  }
}

}  // namespace point_span_formats_test
