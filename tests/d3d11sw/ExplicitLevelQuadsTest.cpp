// Explicit-level sampling batches and the unorm targets of up to 8 bits per channel, held bit for
// bit against the general paths: the integer encode of such channels against the codec at every
// rounding point, and a level kernel (taps summed from SampleLevelQuads, as the kit's level passes
// read) over the frame's texture formats, filters, address modes and levels, into RGBA8, BGRA8 and
// R10G10B10A2 targets, on one thread and on four, against d3d11sw::SetGeneralPathsOnly.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Codec.h"
#include "CpuFeatures.h"
#include "Format.h"
#include "LevelTapsFixture.h"
#include "ProgramFixture.h"
#include "QuadTexels.h"
#include "UnormQuad.h"

namespace explicit_level_quads_test {

// --- The integer encode ----------------------------------------------------------------------------

// Eight lanes through EncodeUnormSmall with `max` in every lane.
__attribute__((target("avx2"))) void EncodeSmall(const float in[8], uint32_t max, uint32_t out[8]) {
  const __m256i encoded =
      d3d11sw::EncodeUnormSmall(_mm256_loadu_ps(in), _mm256_set1_epi32(static_cast<int32_t>(max)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), encoded);
}

// The encode's definition: NaN to 0, clamped to [0, 1], floor(s x max + 1/2) taken exactly (the
// product of a float and a number below 2^8 and the added half fit a long double's 64 bits).
uint32_t ExactUnorm(float v, uint32_t max) {
  if (std::isnan(v)) return 0;
  const long double s = std::clamp(v, 0.0f, 1.0f);
  return static_cast<uint32_t>(std::floor(s * max + 0.5L));
}

// Every half, the floats within 64 steps of each k / 255 and (k + 1/2) / 255 (where rounding
// ties or nearly does), random bits, and the specials.
std::vector<float> EncodeCases() {
  std::vector<float> values;
  for (uint32_t h = 0; h < 0x10000; ++h) values.push_back(d3d11sw::HalfToFloat(static_cast<uint16_t>(h)));
  for (int k = 0; k <= 255; ++k) {
    for (const double centre : {k / 255.0, (k + 0.5) / 255.0}) {
      float v = static_cast<float>(centre);
      for (int step = 0; step < 64; ++step) v = std::nextafter(v, -1.0f);
      for (int step = 0; step < 128; ++step, v = std::nextafter(v, 2.0f)) values.push_back(v);
    }
  }
  std::mt19937 random(7);
  for (int i = 0; i < 100000; ++i) values.push_back(std::bit_cast<float>(static_cast<uint32_t>(random())));
  const float kInf = std::numeric_limits<float>::infinity();
  for (const float v : {0.0f, -0.0f, 1.0f, std::nextafter(1.0f, 2.0f), std::nextafter(1.0f, 0.0f), kInf, -kInf,
                        std::bit_cast<float>(0x7FC00000u), std::bit_cast<float>(0xFFC00001u),
                        std::bit_cast<float>(0x7F800001u), std::bit_cast<float>(0x00000001u),
                        std::bit_cast<float>(0x007FFFFFu), std::bit_cast<float>(0x80000001u), 1e-30f, -1e-30f}) {
    values.push_back(v);
  }
  while (values.size() % 8 != 0) values.push_back(0.5f);
  return values;
}

TEST(SmallUnormEncode, GivesTheCodecsValueAtEveryRoundingPoint) {
  if (!d3d11sw::HasAvx2()) GTEST_SKIP() << "needs AVX2";
  const std::vector<float> values = EncodeCases();
  const d3d11sw::FormatInfo& rgba8 = d3d11sw::GetFormatInfo(DXGI_FORMAT_R8G8B8A8_UNORM);
  for (const uint32_t max : {255u, 127u, 63u, 31u, 3u, 1u}) {
    int failures = 0;
    for (size_t i = 0; i < values.size() && failures < 10; i += 8) {
      uint32_t got[8];
      EncodeSmall(&values[i], max, got);
      for (size_t l = 0; l < 8; ++l) {
        const float v = values[i + l];
        uint32_t want = ExactUnorm(v, max);
        if (max == 255) {
          // The codec itself, for the width the targets have.
          const float rgba[4] = {v, 0.0f, 0.0f, 0.0f};
          uint8_t texel[4] = {};
          d3d11sw::EncodeTexel(rgba8, rgba, texel);
          EXPECT_EQ(texel[0], want) << "the definition and the codec disagree on " << std::bit_cast<uint32_t>(v);
          want = texel[0];
        }
        if (got[l] != want) {
          ++failures;
          ADD_FAILURE() << "max " << max << ", value bits 0x" << std::hex << std::bit_cast<uint32_t>(v) << std::dec
                        << " (" << v << "): " << got[l] << " instead of " << want;
        }
      }
    }
  }
}

// --- A level kernel against the general paths ---------------------------------------------------

inline constexpr swprog::ProgramDecl kLevelTaps{
    "test.ps.explicit_level_quads.taps", swprog::Stage::kPixel, {}, {}, testprog::kTextureResources, 1, 1};

// Set before each draw: the level, and each tap's offset (in texture coordinates) and weights.
constexpr int kTaps = 3;
float g_level = 0.0f;
float g_offsets[kTaps][2] = {};
float g_weights[kTaps][4] = {};

// The bench's and the kit's level kernels' shape.
void TapsSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  levelkit::SumLevelTaps(env, in, out, quads, g_offsets, g_weights, kTaps, g_level);
}
void TapsQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  TapsSpan(env, &in, &out, 1);
}

using levelkit::kLevelSources;
using levelkit::LevelSource;

// Random bits with a share of the float formats' edge values (NaNs quiet and signalling, the
// infinities, subnormals, zeros of both signs, the largest finite values).
std::vector<uint8_t> LevelTexels(DXGI_FORMAT format, UINT bytes, size_t count, uint32_t seed) {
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
    if (format == DXGI_FORMAT_R16G16B16A16_FLOAT || format == DXGI_FORMAT_R16G16_FLOAT) {
      for (UINT c = 0; c < bytes / 2; ++c) {
        if (random() % 2) std::memcpy(t + 2 * c, &halves[random() % std::size(halves)], 2);
      }
    } else if (format == DXGI_FORMAT_R32_FLOAT) {
      std::memcpy(t, &floats[random() % std::size(floats)], 4);
    } else if (format == DXGI_FORMAT_R11G11B10_FLOAT) {
      std::memcpy(t, &packed11[random() % std::size(packed11)], 4);
    }
  }
  return texels;
}

// A target and a texture not multiples of a tile or of a span, so that spans end part-way.
struct ExplicitLevelQuadsTest : levelkit::LevelTapsTest<42, 22> {
  void SetUp() override {
    LevelTapsTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kLevelTaps.kernel, &TapsQuad, &TapsSpan));
    SetPixelProgram(kLevelTaps);
  }

  // A texture of two levels, each of random texels, bound with both levels viewed.
  void Bind(const LevelSource& s, uint32_t seed) {
    texture = MakeTexture2D(kTexW, kTexH, s.format, D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0, 1, 2);
    for (UINT level = 0; level < 2; ++level) {
      const UINT w = kTexW >> level, h = kTexH >> level;
      const std::vector<uint8_t> texels = LevelTexels(s.format, s.bytes, size_t{w} * h, seed + level);
      context->UpdateSubresource(texture.Get(), level, nullptr, texels.data(), w * s.bytes, 0);
    }
    view.Reset();
    ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
    ID3D11ShaderResourceView* views[] = {view.Get()};
    context->PSSetShaderResources(0, 1, views);
  }

  // Pixel (x, y) maps to texel (x + shift, y + shift) of level 0.
  std::vector<uint8_t> DrawAndRead() { return DrawCoveringAndRead(kTexW, kTexH); }

  static constexpr UINT kTexW = 46, kTexH = 26;
};

TEST_F(ExplicitLevelQuadsTest, TapsOfEveryFormatLevelAndAddressModeGiveTheGeneralPathsBytes) {
  // Taps around the pixel's own texel, one of them from -2 to +2 texels: inside, at the edges and
  // past them; the weights round, go negative and overflow the unit range.
  const float taps[kTaps][2] = {{0.0f, 0.0f}, {-2.0f, 1.5f}, {2.0f, -2.0f}};
  const float weights[kTaps][4] = {{0.5f, 1.0f, 0.25f, 1.0f}, {0.3f, -0.2f, 0.7f, 0.0f}, {0.3f, 0.4f, 1.5f, 0.5f}};
  for (int t = 0; t < kTaps; ++t) {
    g_offsets[t][0] = taps[t][0] / kTexW;
    g_offsets[t][1] = taps[t][1] / kTexH;
    std::copy(std::begin(weights[t]), std::end(weights[t]), g_weights[t]);
  }
  const DXGI_FORMAT targets[] = {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM,
                                 DXGI_FORMAT_R10G10B10A2_UNORM};
  const D3D11_FILTER filters[] = {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT};
  const D3D11_TEXTURE_ADDRESS_MODE addresses[] = {D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_MIRROR,
                                                  D3D11_TEXTURE_ADDRESS_WRAP, D3D11_TEXTURE_ADDRESS_BORDER};
  // Level 0.6 rounds to level 1 under a point mip filter.
  const float levels[] = {0.0f, 1.0f, 0.6f};
  uint32_t seed = 11;
  for (const LevelSource& s : kLevelSources) {
    Bind(s, seed);
    seed += 2;
    for (const DXGI_FORMAT targetFormat : targets) {
      SetTarget(targetFormat);
      for (const D3D11_FILTER filter : filters) {
        for (const D3D11_TEXTURE_ADDRESS_MODE address : addresses) {
          SetSampler(filter, address);
          for (const float level : levels) {
            g_level = level;
            const unsigned threads = (seed + static_cast<unsigned>(address)) % 2 == 0 ? 4u : 1u;
            aids->SetThreadCount(threads);
            std::vector<uint8_t> results[2];
            for (int run = 0; run < 2; ++run) {
              d3d11sw::SetGeneralPathsOnly(run == 1);
              results[run] = DrawAndRead();
            }
            d3d11sw::SetGeneralPathsOnly(false);
            const std::string what = "source " + std::to_string(s.format) + ", target " +
                                     std::to_string(targetFormat) + ", filter " + std::to_string(filter) +
                                     ", address " + std::to_string(address) + ", level " + std::to_string(level) +
                                     ", " + std::to_string(threads) + " threads";
            ASSERT_EQ(results[0].size(), results[1].size()) << what;
            const auto differ = std::mismatch(results[0].begin(), results[0].end(), results[1].begin());
            EXPECT_TRUE(differ.first == results[0].end())
                << what << ": first difference at byte " << (differ.first - results[0].begin());
          }
        }
      }
    }
  }
}

}  // namespace explicit_level_quads_test
