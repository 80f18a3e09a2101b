// A batch of implicit-level quads chooses each quad's level of detail on its own, also where a
// quad's derivatives are those of the quad before (which may share its choice) or differ from them
// by a few units in the last place, on both sides of every level boundary. Each quad of the batch
// must give the general path's bits for that quad alone, at every register width.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "RandomMipChainFixture.h"
#include "Sampler.h"
#include "SwSimd.h"

namespace level_run_quads_test {

struct LevelRunQuads : RandomMipChainTest {};

// An axis-aligned quad `step` level-0 texels a pixel on both axes, its first pixel at (u0, v0).
swprog::QuadCoords QuadAt(float u0, float v0, float step, UINT width, UINT height) {
  swprog::QuadCoords q{};
  for (int l = 0; l < swprog::kLanes; ++l) {
    q.u[l] = u0 + static_cast<float>(l & 1) * step / static_cast<float>(width);
    q.v[l] = v0 + static_cast<float>(l >> 1) * step / static_cast<float>(height);
  }
  return q;
}

// The quad's larger sum of squared derivatives in level-0 texels, as the bits of a float.
uint32_t Rho2Bits(const swprog::QuadCoords& q, UINT width, UINT height) {
  const float dudx = (q.u[1] - q.u[0]) * static_cast<float>(width), dvdx = (q.v[1] - q.v[0]) * static_cast<float>(height);
  const float dudy = (q.u[2] - q.u[0]) * static_cast<float>(width), dvdy = (q.v[2] - q.v[0]) * static_cast<float>(height);
  const float x2 = dudx * dudx + dvdx * dvdx, y2 = dudy * dudy + dvdy * dvdy;
  const float rho2 = x2 < y2 ? y2 : x2;
  uint32_t bits;
  std::memcpy(&bits, &rho2, sizeof bits);
  return bits;
}

TEST_F(LevelRunQuads, NeighbouringQuadsKeepTheirOwnLevelsAcrossEveryBoundary) {
  constexpr UINT kWidth = 128, kHeight = 64;
  std::mt19937 rng(7);
  Make(kWidth, kHeight, rng);
  ASSERT_FALSE(HasFailure());
  // Runs around each power of two (a level boundary) and half-way between: the quad, the same
  // derivatives elsewhere, the step a few units in the last place larger, then the first again.
  std::vector<swprog::QuadCoords> quads;
  for (int half = -2; half <= 16; ++half) {
    const float step = std::ldexp(1.0f, half / 2) * (half % 2 != 0 ? 1.4142135f : 1.0f);
    for (const float nudge : {-3.0f, -1.0f, 0.0f, 1.0f, 3.0f}) {
      const float s = step * (1.0f + nudge * std::ldexp(1.0f, -22));
      const float bigger = std::nextafter(std::nextafter(s, 1e9f), 1e9f);
      quads.push_back(QuadAt(0.5f, 0.5f, s, kWidth, kHeight));
      quads.push_back(QuadAt(0.75f, 0.625f, s, kWidth, kHeight));
      quads.push_back(QuadAt(0.5f, 0.5f, bigger, kWidth, kHeight));
      quads.push_back(QuadAt(0.5f, 0.5f, s, kWidth, kHeight));
    }
  }
  // The runs must hold both kinds of neighbour, or the batch would be tested on one alone.
  size_t sameSums = 0, otherSums = 0;
  for (size_t q = 1; q < quads.size(); ++q) {
    (Rho2Bits(quads[q], kWidth, kHeight) == Rho2Bits(quads[q - 1], kWidth, kHeight) ? sameSums : otherSums) += 1;
  }
  ASSERT_GT(sameSums, quads.size() / 8);
  ASSERT_GT(otherSums, quads.size() / 4);
  for (const float bias : {0.0f, 0.37f}) {
    for (const D3D11_FILTER filter : {D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT}) {
      D3D11_SAMPLER_DESC sampler = d3d11sw::DefaultSamplerDesc();
      sampler.Filter = filter;
      sampler.MipLODBias = bias;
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
        // Whole runs and runs of the scatter's lengths, so that runs start anywhere.
        for (const uint32_t run : {static_cast<uint32_t>(quads.size()), 3u, 8u}) {
          for (size_t at = 0; at < quads.size(); at += run) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(run, quads.size() - at));
            d3d11sw::QuadBatchSampling()(fast.get(), 0, 0, quads.data() + at, n, batch.data() + at);
          }
          for (size_t q = 0; q < quads.size(); ++q) {
            ASSERT_EQ(std::memcmp(&batch[q], &reference[q], sizeof(reference[q])), 0)
                << "quad " << q << ", runs of " << run << ", filter " << filter << ", bias " << bias << ", "
                << swsimd::NameOf(width);
          }
        }
      }
    }
  }
}

}  // namespace level_run_quads_test
