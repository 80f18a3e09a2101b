// Trilinear RGBA8 mip-chain quads under a clamping sampler where the fast paths are most likely to
// slip: chains of odd sizes and of levels one texel wide or high, footprints on and past every
// edge of both levels a quad blends, levels of detail past the last level or moved by the
// sampler's bias and limits, and lanes at NaN, infinity or far beyond the texture. Through the
// kernels' one-quad shortcut and the batch service at every register width, each quad is held
// bit for bit against the device's general paths.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Cast.h"
#include "RandomMipChainFixture.h"
#include "Sampler.h"
#include "SwSimd.h"
#include "View.h"

namespace trilinear_edge_quads_test {

struct TrilinearEdgeQuads : RandomMipChainTest {};

// Axis-aligned quads `step` level-0 texels a pixel (so levels of detail from magnified to past the
// last level), their lane 0 at `u0`, `v0`.
swprog::QuadCoords QuadAt(float u0, float v0, float step, UINT width, UINT height) {
  swprog::QuadCoords q{};
  for (int l = 0; l < swprog::kLanes; ++l) {
    q.u[l] = u0 + step * static_cast<float>(l & 1) / static_cast<float>(width);
    q.v[l] = v0 + step * static_cast<float>(l >> 1) / static_cast<float>(height);
  }
  return q;
}

// Quads at every level of detail, placed at random, on the texture's edges and corners (where
// both levels clamp, some lanes inside and some out), exactly on texel centres of level 0 and 1
// (weights of 0 and 1), and far off; some with a lane at NaN, infinity or beyond 1e9 texels (the
// derivatives come from lanes 0-2, so such a quad still blends two levels).
std::vector<swprog::QuadCoords> EdgeQuads(UINT width, UINT height, std::mt19937& rng) {
  std::uniform_real_distribution<float> anywhere(-0.3f, 1.3f), near(-0.02f, 0.02f);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  std::vector<swprog::QuadCoords> quads;
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  for (const float step : {0.7f, 1.5f, 2.3f, 3.0f, 6.1f, 13.0f, 40.0f, 300.0f, 5000.0f}) {
    for (const float edgeU : {0.0f, 1.0f}) {
      for (const float edgeV : {0.0f, 1.0f}) {
        // Corners, from just inside to just outside, and the quad's far lanes past the edge.
        quads.push_back(QuadAt(edgeU + near(rng), edgeV + near(rng), step, width, height));
        quads.push_back(QuadAt(edgeU - step / w, edgeV - step / h, step, width, height));
      }
    }
    for (int i = 0; i < 12; ++i) quads.push_back(QuadAt(anywhere(rng), anywhere(rng), step, width, height));
    // Texel centres of level 0 and of level 1, and texel edges of level 1.
    for (const float at : {0.5f / w, 1.0f - 0.5f / w, 1.0f / w, 2.0f / w, 1.0f - 1.0f / w}) {
      quads.push_back(QuadAt(at, at * w / h, step, width, height));
    }
    quads.push_back(QuadAt(-40.0f, 55.0f, step, width, height));
    for (const float odd : {nan, inf, -inf, 3.0e9f, -3.0e9f}) {
      swprog::QuadCoords q = QuadAt(anywhere(rng), anywhere(rng), step, width, height);
      q.u[3] = odd;
      quads.push_back(q);
      q = QuadAt(anywhere(rng), anywhere(rng), step, width, height);
      q.v[3] = odd;
      quads.push_back(q);
    }
  }
  return quads;
}

TEST_F(TrilinearEdgeQuads, EveryWidthGivesTheGeneralPathsBitsOnEdgesOddChainsAndOddLanes) {
  std::mt19937 rng(191);
  struct Size {
    UINT width, height;
  };
  struct Levels {
    float bias, minLod, maxLod;
  };
  const float most = std::numeric_limits<float>::max();
  for (const Size size : {Size{45, 13}, Size{3, 70}, Size{2, 9}, Size{1, 9}, Size{9, 1}, Size{128, 64}}) {
    Make(size.width, size.height, rng);
    ASSERT_FALSE(HasFailure());
    const std::vector<swprog::QuadCoords> quads = EdgeQuads(size.width, size.height, rng);
    for (const Levels levels : {Levels{0.0f, 0.0f, most}, Levels{0.7f, 0.0f, most}, Levels{-1.3f, -most, most},
                                Levels{0.0f, 0.4f, 2.6f}, Levels{0.25f, 1.5f, 1.5f}}) {
      D3D11_SAMPLER_DESC sampler = d3d11sw::DefaultSamplerDesc();
      sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
      sampler.AddressU = sampler.AddressV = D3D11_TEXTURE_ADDRESS_CLAMP;
      sampler.MipLODBias = levels.bias;
      sampler.MinLOD = levels.minLod;
      sampler.MaxLOD = levels.maxLod;
      for (const swsimd::Width width :
           {swsimd::Width::kBaseline, swsimd::Width::kAvx, swsimd::Width::kAvx2, swsimd::Width::kAvx512}) {
        if (width > swsimd::Detected()) continue;
        const swsimd::ScopedWidthForTests scope(width);
        const auto general = std::make_unique<d3d11sw::StageResources>();
        const auto fast = std::make_unique<d3d11sw::StageResources>();
        Bind(sampler, *general, *fast);
        ASSERT_FALSE(HasFailure());
        const std::vector<swprog::QuadFloat4> reference = GeneralSamples(*general, quads);
        std::vector<swprog::QuadFloat4> batch(quads.size());
        d3d11sw::QuadBatchSampling()(fast.get(), 0, 0, quads.data(), static_cast<uint32_t>(quads.size()),
                                     batch.data());
        const d3d11sw::QuadSampleFn shortcut = d3d11sw::QuadSamplingShortcut(*fast);
        size_t served = 0;
        for (size_t q = 0; q < quads.size(); ++q) {
          const std::string where = std::to_string(size.width) + "x" + std::to_string(size.height) + ", bias " +
                                    std::to_string(levels.bias) + ", lod " + std::to_string(levels.minLod) + ".." +
                                    std::to_string(levels.maxLod) + ", " + swsimd::NameOf(width) + ", quad " +
                                    std::to_string(q);
          ASSERT_EQ(std::memcmp(&batch[q], &reference[q], sizeof(reference[q])), 0) << "batch, " << where;
          swprog::QuadFloat4 one{};
          if (shortcut != nullptr && shortcut(fast.get(), 0, 0, quads[q], one)) {
            ++served;
            ASSERT_EQ(std::memcmp(&one, &reference[q], sizeof(reference[q])), 0) << "shortcut, " << where;
          }
        }
        // From AVX2 on the shortcut must take the quads whose lanes are all finite and near, or
        // this would test nothing of it (ten quads of each step hold an odd lane).
        if (swsimd::Has(swsimd::Width::kAvx2)) {
          EXPECT_GE(served + 10 * 9, quads.size()) << swsimd::NameOf(width);
        }
      }
    }
  }
}

}  // namespace trilinear_edge_quads_test
