// Whole RGBA8 quads from mip chains under a clamping sampler, which the device reads four lanes at
// a time at any level and across the level's edges (clamped texel indices instead of the lane by
// lane addressing), held bit for bit against its general paths at every register width: small
// sprites' strongly minified lookups that blend two small levels, footprints on and past every
// edge, levels one texel wide, magnified quads, NaN and huge coordinates, and the samplers that
// must keep their own paths (wrap, border).
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Cast.h"
#include "DeviceFixture.h"
#include "Sampler.h"
#include "SwSimd.h"
#include "View.h"

namespace clamped_mip_quads_test {

struct Chain {
  Com<ID3D11Texture2D> texture;
  Com<ID3D11ShaderResourceView> view;
};

// Both bindings of one view: through the general paths only (the reference) and as draws bind it.
struct Stages {
  d3d11sw::StageResources general, fast;
};

struct ClampedMipQuads : DeviceTest {
  void TearDown() override { d3d11sw::SetGeneralPathsOnly(false); }

  // An RGBA8 chain of random texels with every level down to `mips`.
  bool Make(UINT width, UINT height, UINT mips, std::mt19937& rng, Chain& out) {
    D3D11_TEXTURE2D_DESC desc{width, height, mips, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_SHADER_RESOURCE, 0, 0};
    std::vector<std::vector<uint8_t>> bytes(mips);
    std::vector<D3D11_SUBRESOURCE_DATA> init(mips);
    for (UINT m = 0; m < mips; ++m) {
      const UINT w = std::max(1u, width >> m), h = std::max(1u, height >> m);
      bytes[m].resize(size_t{w} * h * 4);
      for (uint8_t& b : bytes[m]) b = static_cast<uint8_t>(rng());
      init[m] = {bytes[m].data(), w * 4, 0};
    }
    if (device->CreateTexture2D(&desc, init.data(), &out.texture) != S_OK) return false;
    D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc{};
    viewDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    viewDesc.Texture2D.MipLevels = mips;
    return device->CreateShaderResourceView(out.texture.Get(), &viewDesc, &out.view) == S_OK;
  }

  // Binds the chain both ways at the width in force (the whole-quad reads are chosen at binding).
  static bool Bind(const Chain& chain, const D3D11_SAMPLER_DESC& sampler, Stages& stages) {
    const auto* view = d3d11sw::Cast<d3d11sw::ShaderResourceView>(chain.view.Get());
    if (view == nullptr) return false;
    d3d11sw::SetGeneralPathsOnly(true);
    const bool general = stages.general.textures[0].Bind(view);
    d3d11sw::SetGeneralPathsOnly(false);
    const bool fast = stages.fast.textures[0].Bind(view);
    for (d3d11sw::StageResources* stage : {&stages.general, &stages.fast}) {
      stage->samplers[0] = sampler;
      stage->boundViews = 1;
      stage->Prepare();
    }
    return general && fast;
  }
};

std::string Floats(const float* v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::to_string(v[i]) + " (" + std::to_string(std::bit_cast<uint32_t>(v[i])) + ") ";
  return s;
}

bool SameBits(const swprog::QuadFloat4& a, const swprog::QuadFloat4& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// A quad at (u0, v0) whose pixels step `step` level-0 texels apart (lanes 0 1 over 2 3), on a
// texture of `width` x `height`.
swprog::QuadCoords QuadAt(float u0, float v0, float step, UINT width, UINT height) {
  swprog::QuadCoords c{};
  for (int l = 0; l < swprog::kLanes; ++l) {
    c.u[l] = u0 + step / static_cast<float>(width) * static_cast<float>(l & 1);
    c.v[l] = v0 + step / static_cast<float>(height) * static_cast<float>(l >> 1);
  }
  return c;
}

// The quads of one case: sprites' steps from magnified to beyond the last level, anchored anywhere
// on the texture and a little past it, on its edges and its first and last texel centres exactly,
// and with lanes the general path pins.
std::vector<swprog::QuadCoords> Quads(UINT width, UINT height, std::mt19937& rng) {
  const float steps[] = {0.25f, 1.0f, 2.5f, 7.3f, 12.8f, 40.0f, 300.0f};
  const float edges[] = {0.0f, 1.0f, -0.0f, 0.5f / 16.0f, 15.5f / 16.0f, 1.0f / 8.0f, 0.999f, 1.0001f};
  std::uniform_real_distribution<float> anywhere(-0.3f, 1.3f);
  std::vector<swprog::QuadCoords> quads;
  for (const float step : steps) {
    for (int i = 0; i < 24; ++i) quads.push_back(QuadAt(anywhere(rng), anywhere(rng), step, width, height));
    for (const float a : edges) {
      for (const float b : edges) quads.push_back(QuadAt(a, b, step, width, height));
    }
  }
  // Sprites' lookups: a square from corner to corner over a few pixels, lanes on both sides of
  // the square's edges.
  for (const float pixels : {3.0f, 10.0f, 17.0f}) {
    for (float y = 0.0f; y < pixels; y += 2.0f) {
      for (float x = 0.0f; x < pixels; x += 2.0f) {
        swprog::QuadCoords c{};
        for (int l = 0; l < swprog::kLanes; ++l) {
          c.u[l] = (x + static_cast<float>(l & 1) + 0.5f) / pixels;
          c.v[l] = (y + static_cast<float>(l >> 1) + 0.5f) / pixels;
        }
        quads.push_back(c);
      }
    }
  }
  const float pinned[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 3.0e9f, -2.0e10f};
  for (size_t i = 0; i < std::size(pinned); ++i) {
    swprog::QuadCoords c = QuadAt(0.4f, 0.6f, 3.0f, width, height);
    (i % 2 == 0 ? c.u : c.v)[i % swprog::kLanes] = pinned[i];
    quads.push_back(c);
    c = QuadAt(0.4f, 0.6f, 3.0f, width, height);
    for (int l = 0; l < swprog::kLanes; ++l) c.v[l] = pinned[i];
    quads.push_back(c);
  }
  return quads;
}

// Every quad of every case through the kernels' one-quad shortcut and through the general call
// of the fast binding, and at one explicit level per lane quad, against the general paths; the
// clamping samplers' sane quads must take the whole-quad reads (the shortcut answers them) where
// the width reaches AVX2.
TEST_F(ClampedMipQuads, EveryWidthFilterAndAddressModeGivesTheGeneralPathsBits) {
  struct Size {
    UINT width, height, mips;
  };
  // The scatter sprites' lookup (128, six levels) and eclipse (256, seven levels) chains, and an
  // odd one whose last levels are one texel wide or high.
  const Size sizes[] = {{128, 128, 6}, {256, 256, 7}, {13, 6, 4}};
  struct Addressing {
    D3D11_TEXTURE_ADDRESS_MODE u, v;
    bool clamped;  // served by the clamped whole-quad reads
  };
  const Addressing addressing[] = {{D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_CLAMP, true},
                                   {D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_WRAP, false},
                                   {D3D11_TEXTURE_ADDRESS_WRAP, D3D11_TEXTURE_ADDRESS_WRAP, false},
                                   {D3D11_TEXTURE_ADDRESS_BORDER, D3D11_TEXTURE_ADDRESS_CLAMP, false}};
  const D3D11_FILTER filters[] = {D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT,
                                  D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT,
                                  D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT};
  std::vector<swsimd::Width> widths;
  for (swsimd::Width w : {swsimd::Width::kBaseline, swsimd::Width::kAvx, swsimd::Width::kAvx2,
                          swsimd::Width::kAvx512}) {
    if (w <= swsimd::Detected()) widths.push_back(w);
  }
  std::mt19937 rng(2026);
  int servedWhole = 0;
  for (const Size& size : sizes) {
    Chain chain;
    ASSERT_TRUE(Make(size.width, size.height, size.mips, rng, chain));
    const std::vector<swprog::QuadCoords> quads = Quads(size.width, size.height, rng);
    for (const Addressing& a : addressing) {
      for (const D3D11_FILTER filter : filters) {
        D3D11_SAMPLER_DESC sampler = d3d11sw::DefaultSamplerDesc();
        sampler.Filter = filter;
        sampler.AddressU = a.u;
        sampler.AddressV = a.v;
        // A border colour the clamped reads must never produce: negative, negative zero, NaN.
        const float border[4] = {-0.5f, -0.0f, std::numeric_limits<float>::quiet_NaN(), 2.0f};
        std::memcpy(sampler.BorderColor, border, sizeof(border));
        for (const float bias : {0.0f, -0.75f}) {
          sampler.MipLODBias = bias;
          for (const swsimd::Width width : widths) {
            const swsimd::ScopedWidthForTests scope(width);
            const auto stages = std::make_unique<Stages>();
            ASSERT_TRUE(Bind(chain, sampler, *stages));
            const d3d11sw::QuadSampleFn shortcut = d3d11sw::QuadSamplingShortcut(stages->fast);
            const bool whole = a.clamped && swsimd::Has(swsimd::Width::kAvx2);
            ASSERT_TRUE(!whole || shortcut != nullptr);
            for (size_t q = 0; q < quads.size(); ++q) {
              const swprog::QuadCoords& c = quads[q];
              const std::string where = std::to_string(size.width) + "x" + std::to_string(size.height) +
                                        ", address " + std::to_string(a.u) + "/" + std::to_string(a.v) +
                                        ", filter " + std::to_string(filter) + ", bias " + std::to_string(bias) +
                                        ", " + swsimd::NameOf(width) + ", quad " + std::to_string(q);
              const auto sample = [&](const d3d11sw::StageResources& stage, swprog::LevelMode mode,
                                      const float* lods) {
                swprog::QuadFloat4 out;
                d3d11sw::SamplingServices().sample(&stage, swprog::SampleRequest{0, 0, mode, &c, lods, swprog::kLanes},
                                                   out);
                return out;
              };
              const swprog::QuadFloat4 reference = sample(stages->general, swprog::LevelMode::kImplicit, nullptr);
              const swprog::QuadFloat4 call = sample(stages->fast, swprog::LevelMode::kImplicit, nullptr);
              ASSERT_TRUE(SameBits(reference, call))
                  << where << ", call: " << Floats(call.x, 16) << " vs " << Floats(reference.x, 16);
              if (shortcut != nullptr) {
                swprog::QuadFloat4 one;
                const bool answered = shortcut(&stages->fast, 0, 0, c, one);
                if (answered) {
                  ++servedWhole;
                  ASSERT_TRUE(SameBits(reference, one))
                      << where << ", shortcut: " << Floats(one.x, 16) << " vs " << Floats(reference.x, 16);
                }
                bool pinned = false;
                for (int l = 0; l < swprog::kLanes; ++l) {
                  pinned = pinned || !(std::fabs(c.u[l]) < 1.0e6f) || !(std::fabs(c.v[l]) < 1.0e6f);
                }
                ASSERT_TRUE(!whole || pinned || answered) << where << ": the whole-quad reads turned it down";
              }
              // An explicit level between two levels, the same for every lane: the fast binding's
              // quad reads blend the two as the general path does.
              const float level = 0.37f + static_cast<float>(q % (2 * size.mips)) * 0.5f;
              const float lods[swprog::kLanes] = {level, level, level, level};
              const swprog::QuadFloat4 explicitReference = sample(stages->general, swprog::LevelMode::kExplicit, lods);
              const swprog::QuadFloat4 explicitCall = sample(stages->fast, swprog::LevelMode::kExplicit, lods);
              ASSERT_TRUE(SameBits(explicitReference, explicitCall))
                  << where << ", level " << level << ": " << Floats(explicitCall.x, 16) << " vs "
                  << Floats(explicitReference.x, 16);
            }
          }
        }
      }
    }
  }
  if (swsimd::Detected() >= swsimd::Width::kAvx2) {
    EXPECT_GT(servedWhole, 0);
  }
}

}  // namespace clamped_mip_quads_test
