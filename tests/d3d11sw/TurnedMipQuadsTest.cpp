// Implicit-level RGBA8 mip-chain quads whose footprints are turned and sheared (every derivative
// non-zero, as in the scatter's turned sprites), through the kernels' one-quad shortcut and the
// batch service at every register width, held bit for bit against the device's general paths. A
// quad's level of detail comes from sums of squared derivatives: fused into multiply-adds where the
// fast paths are built for a wider processor, they round differently from the general path's, which
// only shows when both terms of a sum are non-zero.
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Cast.h"
#include "RandomMipChainFixture.h"
#include "Sampler.h"
#include "SwSimd.h"
#include "View.h"

namespace turned_mip_quads_test {

struct TurnedMipQuads : RandomMipChainTest {};

// Quads of pixels `step` level-0 texels apart, turned by random angles and sheared, anywhere on
// the texture and a little past its edges.
std::vector<swprog::QuadCoords> TurnedQuads(UINT width, UINT height, std::mt19937& rng) {
  std::uniform_real_distribution<float> anywhere(-0.2f, 1.2f), angle(0.0f, 6.2831853f), shear(-0.6f, 0.6f);
  std::vector<swprog::QuadCoords> quads;
  for (const float step : {0.4f, 1.3f, 2.7f, 5.9f, 11.0f, 23.0f, 70.0f}) {
    for (int i = 0; i < 60; ++i) {
      const float a = angle(rng), s = shear(rng);
      const float c = std::cos(a), n = std::sin(a);
      // Texel steps per pixel along x and y of the screen.
      const float xu = step * c, xv = step * n, yu = step * (-n + s * c), yv = step * (c + s * n);
      const float u0 = anywhere(rng), v0 = anywhere(rng);
      swprog::QuadCoords q{};
      for (int l = 0; l < swprog::kLanes; ++l) {
        const float dx = static_cast<float>(l & 1), dy = static_cast<float>(l >> 1);
        q.u[l] = u0 + (xu * dx + yu * dy) / static_cast<float>(width);
        q.v[l] = v0 + (xv * dx + yv * dy) / static_cast<float>(height);
      }
      quads.push_back(q);
    }
  }
  return quads;
}

TEST_F(TurnedMipQuads, ShortcutAndBatchGiveTheGeneralPathsBitsAtEveryWidth) {
  std::mt19937 rng(91);
  struct Size {
    UINT width, height;
  };
  for (const Size size : {Size{128, 128}, Size{32, 64}, Size{45, 13}}) {
    Make(size.width, size.height, rng);
    ASSERT_FALSE(HasFailure());
    const std::vector<swprog::QuadCoords> quads = TurnedQuads(size.width, size.height, rng);
    for (const D3D11_FILTER filter : {D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT,
                                      D3D11_FILTER_MIN_MAG_MIP_POINT}) {
      for (const D3D11_TEXTURE_ADDRESS_MODE mode : {D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_MIRROR}) {
        D3D11_SAMPLER_DESC sampler = d3d11sw::DefaultSamplerDesc();
        sampler.Filter = filter;
        sampler.AddressU = sampler.AddressV = mode;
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
          // The clamped chains must reach the whole-quad reads from AVX2 on, or this would test
          // nothing of them.
          ASSERT_TRUE(mode != D3D11_TEXTURE_ADDRESS_CLAMP || !swsimd::Has(swsimd::Width::kAvx2) ||
                      shortcut != nullptr);
          size_t served = 0;
          for (size_t q = 0; q < quads.size(); ++q) {
            const std::string where = std::to_string(size.width) + "x" + std::to_string(size.height) + ", filter " +
                                      std::to_string(filter) + ", address " + std::to_string(mode) + ", " +
                                      swsimd::NameOf(width) + ", quad " + std::to_string(q);
            ASSERT_EQ(std::memcmp(&batch[q], &reference[q], sizeof(reference[q])), 0) << "batch, " << where;
            swprog::QuadFloat4 one{};
            if (shortcut != nullptr && shortcut(fast.get(), 0, 0, quads[q], one)) {
              ++served;
              ASSERT_EQ(std::memcmp(&one, &reference[q], sizeof(reference[q])), 0) << "shortcut, " << where;
            }
          }
          if (mode == D3D11_TEXTURE_ADDRESS_CLAMP && swsimd::Has(swsimd::Width::kAvx2)) {
            EXPECT_EQ(served, quads.size());
          }
        }
      }
    }
  }
}

}  // namespace turned_mip_quads_test
