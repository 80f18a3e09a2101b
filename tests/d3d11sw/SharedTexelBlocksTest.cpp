// Tap sums of an R8G8B8A8 level read one texel per pixel (SharedTexelTapSums), held against the
// bilinear maths worked out here lane by lane: each tap's footprint from (u + offset) x size - 1/2,
// its texels byte x (1/255) under clamped addressing, its sample ((w00 t00 + w10 t10) + w01 t01)
// + w11 t11 and the sum from zero in tap order, every operation rounded on its own. The blocks
// the device sums from shared texels decode whole rows of the level at a time and reach past its
// first and last columns; the cases put blocks at both edges, at texel centres read one texel
// along (where some pixels of a row take the texel to their left) and between texel centres, with
// every channel kept or only some, at every width the processor has. The same level's whole
// bilinear samples, several quads a register, are held against the same maths.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Cast.h"
#include "ChannelSamples.h"
#include "CpuFeatures.h"
#include "DeviceFixture.h"
#include "Sampler.h"
#include "SharedTexelTapSums.h"
#include "SwSimd.h"
#include "View.h"

namespace shared_texel_blocks_test {

constexpr UINT kTexW = 45, kTexH = 13;  // 45: blocks of sixteen pixels end short of the last column

struct SharedTexelBlocksTest : DeviceTest {
  void SetUp() override {
    DeviceTest::SetUp();
    if (swsimd::Detected() < swsimd::Width::kAvx2 || !d3d11sw::HasAvxF16c()) GTEST_SKIP() << "the shared-texel sums need AVX2 and F16C";
    std::mt19937 rng(2909);
    texels.resize(size_t{kTexW} * kTexH * 4);
    for (uint8_t& b : texels) b = static_cast<uint8_t>(rng());
    D3D11_TEXTURE2D_DESC desc{kTexW, kTexH, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_SHADER_RESOURCE, 0, 0};
    const D3D11_SUBRESOURCE_DATA init{texels.data(), kTexW * 4, 0};
    ASSERT_EQ(device->CreateTexture2D(&desc, &init, &texture), S_OK);
    ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
    const auto* sw = d3d11sw::Cast<d3d11sw::ShaderResourceView>(view.Get());
    ASSERT_NE(sw, nullptr);
    stage = std::make_unique<d3d11sw::StageResources>();
    ASSERT_TRUE(stage->textures[0].Bind(sw));
    stage->samplers[0] = d3d11sw::DefaultSamplerDesc();
    stage->samplers[0].Filter = D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT;
    stage->samplers[0].AddressU = stage->samplers[0].AddressV = D3D11_TEXTURE_ADDRESS_CLAMP;
    stage->Prepare();
  }

  float Texel(int x, int y, int c) const {
    x = std::clamp(x, 0, static_cast<int>(kTexW) - 1);
    y = std::clamp(y, 0, static_cast<int>(kTexH) - 1);
    return static_cast<float>(texels[(static_cast<size_t>(y) * kTexW + static_cast<size_t>(x)) * 4 + c]) *
           (1.0f / 255.0f);
  }

  // Channel c of the sums at (u, v), from the maths.
  float Reference(float u, float v, const float (*offsets)[2], const float (*weights)[4], uint32_t taps, int c) const {
    float sum = 0.0f;
    for (uint32_t k = 0; k < taps; ++k) {
      const float su = u + offsets[k][0], sv = v + offsets[k][1];
      const float scaledX = su * static_cast<float>(kTexW), scaledY = sv * static_cast<float>(kTexH);
      const float x = scaledX - 0.5f, y = scaledY - 0.5f;
      const float bx = std::floor(x), by = std::floor(y);
      const float fx = x - bx, fy = y - by;
      const float gx = 1.0f - fx, gy = 1.0f - fy;
      const float w00 = gx * gy, w10 = fx * gy, w01 = gx * fy, w11 = fx * fy;
      const int ix = static_cast<int>(bx), iy = static_cast<int>(by);
      const float p00 = w00 * Texel(ix, iy, c), p10 = w10 * Texel(ix + 1, iy, c);
      const float p01 = w01 * Texel(ix, iy + 1, c), p11 = w11 * Texel(ix + 1, iy + 1, c);
      const float top = p00 + p10;
      const float three = top + p01;
      const float sample = three + p11;
      const float share = sample * weights[k][c];
      sum = sum + share;
    }
    return sum;
  }

  std::vector<uint8_t> texels;
  Com<ID3D11Texture2D> texture;
  Com<ID3D11ShaderResourceView> view;
  std::unique_ptr<d3d11sw::StageResources> stage;
};

TEST_F(SharedTexelBlocksTest, BlocksAtTheLevelsEdgesSumAsTheBilinearMaths) {
  // The fixture's stage binds its texture at the process's width: below AVX2 (RP_SIMD) the unit has
  // none of the channel reads the blocks take, so the device declines them and its callers fall back.
  if (!swsimd::Has(swsimd::Width::kAvx2)) GTEST_SKIP() << "the process's paths are narrower than AVX2";
  struct Taps {
    const char* name;
    uint32_t count;
    float offsets[9][2];  // in texels
  };
  const Taps tapSets[] = {
      {"one tap", 1, {{0.0f, 0.0f}}},
      {"two taps along x", 2, {{-1.0f, 0.0f}, {1.0f, 0.0f}}},
      {"3 x 3", 9, {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {0, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}},
  };
  struct Mapping {
    const char* name;
    float x0, y0;  // texel coordinates of the first pixel's centre
  };
  const Mapping mappings[] = {
      // Pixels on texel centres: read one texel along, some land just left of a texel edge.
      {"texel centres from column 0", 0.5f, 0.5f},
      {"texel centres from column 1", 1.5f, 2.5f},
      {"between texel centres", 0.8f, 1.3f},
      {"a quarter texel along", 1.25f, 0.75f},
  };
  std::mt19937 rng(77);
  const uint32_t quadsX = kTexW / 2 + 1, quadsY = kTexH / 2;  // the last column of quads runs past the level
  for (const swsimd::Width width : {swsimd::Width::kAvx512, swsimd::Width::kAvx2}) {
    if (width > swsimd::Detected()) continue;
    const swsimd::ScopedWidthForTests scope(width);
    for (const Taps& t : tapSets) {
      float offsets[9][2], weights[9][4];
      for (uint32_t k = 0; k < t.count; ++k) {
        offsets[k][0] = t.offsets[k][0] / kTexW;
        offsets[k][1] = t.offsets[k][1] / kTexH;
        for (float& w : weights[k]) w = std::uniform_real_distribution<float>(-0.3f, 0.7f)(rng);
      }
      for (const Mapping& m : mappings) {
        for (const uint32_t channels : {0xFu, 0x8u, 0x7u, 0x5u}) {
          std::vector<swprog::QuadCoords> coords(size_t{quadsX} * quadsY);
          for (uint32_t q = 0; q < coords.size(); ++q) {
            for (int l = 0; l < swprog::kLanes; ++l) {
              const float x = static_cast<float>(2 * (q % quadsX) + (l & 1));
              const float y = static_cast<float>(2 * (q / quadsX) + (l >> 1));
              coords[q].u[l] = (m.x0 + x) / kTexW;
              coords[q].v[l] = (m.y0 + y) / kTexH;
              coords[q].w[l] = 0.0f;
            }
          }
          // Each row of quads in spans of random lengths, so blocks start at every column.
          std::vector<swprog::QuadFloat4> sums(coords.size());
          const uint64_t sharedBefore = d3d11sw::SharedTexelQuadsOnThisThread();
          for (uint32_t row = 0; row < quadsY; ++row) {
            for (uint32_t x = 0; x < quadsX;) {
              const uint32_t n = std::min<uint32_t>(1 + rng() % swprog::kMaxSpanQuads, quadsX - x);
              const uint32_t q = row * quadsX + x;
              ASSERT_TRUE(d3d11sw::SharedTexelTapSums(*stage, 0, 0, &coords[q], n, offsets, weights, t.count,
                                                      &sums[q], channels));
              x += n;
            }
          }
          const std::string where = std::string(swsimd::NameOf(width)) + ", " + t.name + ", " + m.name +
                                    ", channels " + std::to_string(channels);
          EXPECT_GT(d3d11sw::SharedTexelQuadsOnThisThread() - sharedBefore, coords.size() / 3) << where;
          for (uint32_t q = 0; q < coords.size(); ++q) {
            for (int c = 0; c < 4; ++c) {
              if ((channels & (1u << c)) == 0) continue;
              const float* got = c == 0 ? sums[q].x : c == 1 ? sums[q].y : c == 2 ? sums[q].z : sums[q].w;
              for (int l = 0; l < swprog::kLanes; ++l) {
                const float want = Reference(coords[q].u[l], coords[q].v[l], offsets, weights, t.count, c);
                ASSERT_EQ(std::memcmp(&got[l], &want, sizeof(float)), 0)
                    << where << ": quad " << q << " (column " << q % quadsX << ", row " << q / quadsX << "), lane "
                    << l << ", channel " << c << ": " << got[l] << " against " << want;
              }
            }
          }
        }
      }
    }
  }
}

// Whole bilinear samples of the same level several quads a register (WideWordQuads, as a velocity
// blur reads its taps): random quads inside the level and leaving it on every side, each lane
// against the maths (one tap of weight 1 is the sample itself), at every width that serves them.
TEST_F(SharedTexelBlocksTest, WholeBilinearSamplesAreTheMaths) {
  std::mt19937 rng(4242);
  std::uniform_real_distribution<float> centre(-0.1f, 1.1f), step(-0.04f, 0.04f);
  constexpr uint32_t kQuads = 203;  // a group of four short at the end
  std::vector<swprog::QuadCoords> coords(kQuads);
  for (swprog::QuadCoords& c : coords) {
    const float u = centre(rng), v = centre(rng), du = step(rng), dv = step(rng);
    for (int l = 0; l < swprog::kLanes; ++l) {
      c.u[l] = u + du * static_cast<float>(l & 1);
      c.v[l] = v + dv * static_cast<float>(l >> 1);
      c.w[l] = 0.0f;
    }
  }
  const float none[1][2] = {{0.0f, 0.0f}}, unit[1][4] = {{1.0f, 1.0f, 1.0f, 1.0f}};
  for (const swsimd::Width width : {swsimd::Width::kAvx512, swsimd::Width::kAvx2}) {
    if (width > swsimd::Detected()) continue;
    const swsimd::ScopedWidthForTests scope(width);
    std::vector<swprog::QuadFloat4> samples(kQuads);
    for (uint32_t q = 0; q < kQuads;) {
      const uint32_t n = std::min<uint32_t>(1 + rng() % swprog::kMaxSpanQuads, kQuads - q);
      ASSERT_TRUE(d3d11sw::WideWordQuads(stage.get(), 0, 0, &coords[q], n, &samples[q])) << swsimd::NameOf(width);
      q += n;
    }
    for (uint32_t q = 0; q < kQuads; ++q) {
      for (int c = 0; c < 4; ++c) {
        const float* got = c == 0 ? samples[q].x : c == 1 ? samples[q].y : c == 2 ? samples[q].z : samples[q].w;
        for (int l = 0; l < swprog::kLanes; ++l) {
          const float want = Reference(coords[q].u[l], coords[q].v[l], none, unit, 1, c);
          ASSERT_EQ(std::memcmp(&got[l], &want, sizeof(float)), 0)
              << swsimd::NameOf(width) << ": quad " << q << ", lane " << l << ", channel " << c << " at ("
              << coords[q].u[l] << ", " << coords[q].v[l] << "): " << got[l] << " against " << want;
        }
      }
    }
  }
}

}  // namespace shared_texel_blocks_test
