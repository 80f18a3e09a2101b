// The one-pass disc and small kernels: the 3 x 3 kernel on its point and bilinear paths, the box
// of adjustable radius, the fixed disc tables, and the format pairs that allow bilinear fetches.
#include <cmath>
#include <string>

#include "FilterFixture.h"

namespace filter {
namespace {

constexpr float kDisc3[9] = {0.4f, 1.0f, 0.4f, 1.0f, 1.0f, 1.0f, 0.4f, 1.0f, 0.4f};

TEST(FilterFormatPairs, BilinearFilterablePairs) {
  const uint32_t yes[] = {0, 2, 3, 5, 8, 9, 11, 12, 13, 14, 15, 20};
  const uint32_t no[] = {1, 4, 6, 7, 10, 16, 17, 18, 19, 21, 22, 23, 1000};
  for (uint32_t p : yes) EXPECT_TRUE(PPFX::IsBilinearFilterableFormatPair(p)) << p;
  for (uint32_t p : no) EXPECT_FALSE(PPFX::IsBilinearFilterableFormatPair(p)) << p;
}

TEST_F(FilterTest, DiscFilter3GivesTheNormalisedKernelOnBothPaths) {
  const Image image = glare::Noise(11, 1.0f, kW * kH);
  const float colour[4] = {1.0f, 0.5f, 2.0f, 1.0f};
  const Image want = Convolve(image, kW, kH, Kernel3x3(kDisc3, 2.0f / 6.6f, colour));
  for (bool point : {false, true}) {
    PPFX::CRenderTexture* source = Half16(image);
    PPFX::CRenderTexture* destination = Target();
    ASSERT_EQ(util->DiscFilter(source, destination, 3, 2.0f, 0, colour, false, point, 0, 0), S_OK);
    const std::string name = point ? "disc3_point" : "disc3_bilinear";
    ExpectInterior(Read(destination, name), want, kW, kH, 2, 3e-3f, name);
  }
}

TEST_F(FilterTest, KernelFilter3x3TapCountFollowsThePermission) {
  struct Case {
    bool point;
    uint32_t pair;
    bool nine;  // point taps expected
  } cases[] = {{false, 0, false}, {true, 0, true}, {false, 1, true}, {false, 3, false}};
  PPFX::CRenderTexture* source = Half16(Delta());
  PPFX::CRenderTexture* destination = Target();
  for (const Case& c : cases) {
    ASSERT_EQ(util->KernelFilter3x3(source, destination, kDisc3, true, c.pair, nullptr, false, c.point, 0, 0), S_OK);
    // The point path starts at (-1, -1) and has a ninth tap (1, 1); the bilinear one starts at the
    // centre.
    const std::vector<float> offsets = Vectors("afUV_TexCoordOffsetV16", 8);
    const std::vector<float> rest = Vectors("afUV_TexCoordOffsetP32", 1);
    if (c.nine) {
      EXPECT_FLOAT_EQ(offsets[0], -source->GetTexelWidth()) << c.pair;
      EXPECT_FLOAT_EQ(offsets[4 * 5], source->GetTexelWidth()) << c.pair;
      // The ninth reaches the program relative to the first, (-1, -1).
      EXPECT_FLOAT_EQ(rest[0], 2.0f * source->GetTexelWidth()) << c.pair;
      EXPECT_FLOAT_EQ(rest[1], 2.0f * source->GetTexelHeight()) << c.pair;
    } else {
      EXPECT_EQ(offsets[0], 0.0f) << c.pair;
      EXPECT_EQ(offsets[1], 0.0f) << c.pair;
    }
  }
}

TEST_F(FilterTest, KernelFilter3x3ZeroKernelDrawsBlack) {
  PPFX::CRenderTexture* source = Half16(glare::Noise(5, 1.0f, kW * kH));
  PPFX::CRenderTexture* destination = Target();
  ASSERT_EQ(util->DiscFilter3(source, destination, 1.0f, 0, nullptr, false, false, 0, 0), S_OK);
  const float zero[9] = {};
  ASSERT_EQ(util->KernelFilter3x3(source, destination, zero, true, 0, nullptr, false, false, 0, 0), S_OK);
  const Image got = Read(destination, "kernel_zero");
  for (const Color& c : got) EXPECT_EQ(c, (Color{0, 0, 0, 0}));
}

TEST_F(FilterTest, BilinearBoxFilterProfiles) {
  const float box1[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  const float box05[9] = {1, 6, 1, 6, 36, 6, 1, 6, 1};
  const float centre[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  struct Case {
    const char* name;
    float radius;
    bool point;
    const float* kernel;
    float sum;
  } cases[] = {
      {"r1_bilinear", 1.0f, false, box1, 16.0f},
      {"r1_point", 1.0f, true, box1, 16.0f},
      // Below half a texel the radius is held at 0.5: four taps on the centre, or 1, 6, 1.
      {"r02_bilinear", 0.2f, false, centre, 1.0f},
      {"r02_point", 0.2f, true, box05, 64.0f},
  };
  const Image image = glare::Noise(13, 1.0f, kW * kH);
  const float colour[4] = {0.5f, 1.0f, 1.5f, 1.0f};
  for (const Case& c : cases) {
    PPFX::CRenderTexture* source = Half16(image);
    PPFX::CRenderTexture* destination = Target();
    ASSERT_EQ(util->BilinearBoxFilter(source, destination, 3.0f, 0, colour, c.radius, false, c.point, 0, 0), S_OK);
    const Image want = Convolve(image, kW, kH, Kernel3x3(c.kernel, 3.0f / c.sum, colour));
    ExpectInterior(Read(destination, std::string("box_") + c.name), want, kW,
                   kH, 2, 4e-3f, c.name);
  }
}

TEST_F(FilterTest, DiscFilterTablesSpreadADeltaSymmetrically) {
  for (int diameter : {5, 9}) {
    PPFX::CRenderTexture* source = Half16(Delta());
    PPFX::CRenderTexture* destination = Target();
    // Point taps are not read by the fixed tables.
    ASSERT_EQ(util->DiscFilter(source, destination, diameter, 2.0f, 0, nullptr, false, true, 0, 0), S_OK);
    const Image got =
        Read(destination, "disc" + std::to_string(diameter) + "_delta");
    float sum = 0.0f;
    for (const Color& c : got) sum += c[0];
    EXPECT_NEAR(sum, 2.0f, 2e-2f) << diameter;  // normalised weights times the scale
    // Mirror symmetric about the delta (kW / 2, kH / 2), and spread beyond it.
    const int cx = kW / 2, cy = kH / 2;
    for (int dy = -4; dy <= 4; ++dy) {
      for (int dx = 1; dx <= 4; ++dx) {
        EXPECT_NEAR(got[(cy + dy) * kW + cx + dx][0], got[(cy + dy) * kW + cx - dx][0], 3e-3f) << diameter;
        EXPECT_NEAR(got[(cy + dx) * kW + cx + dy][0], got[(cy - dx) * kW + cx + dy][0], 3e-3f) << diameter;
      }
    }
    EXPECT_LT(got[cy * kW + cx][0], 1.0f) << diameter;
    EXPECT_GT(got[cy * kW + cx + 1][0], 0.0f) << diameter;
  }
}

TEST_F(FilterTest, DiscFilterLargeWeighsBoxAndDiscByArea) {
  // 28 taps: h = 0.58 x 80 + 8 = 54.4, so the box carries 169 / 223.4 and the disc 54.4 / 223.4.
  struct Case {
    bool wide;
    float h;
  } cases[] = {{true, 54.4f}, {false, 59.2f}};
  constexpr uint32_t n = 32;
  const float colour[4] = {1.0f, 0.5f, 2.0f, 1.0f};
  for (const Case& c : cases) {
    PPFX::CRenderTexture* source = Half16(Delta(n, n), n, n);
    PPFX::CRenderTexture* workA = Target(n, n);
    PPFX::CRenderTexture* workB = Target(n, n);
    PPFX::CRenderTexture* result = Target(n, n);
    ASSERT_EQ(util->DiscFilterLarge(source, workA, workB, result, 2.0f, c.wide, 0, colour, false, false, 0, 0), S_OK);
    auto total = [&](PPFX::CRenderTexture* t, const char* name, int channel) {
      float sum = 0.0f;
      for (const Color& p : Read(t, std::string("disc_large_") + name))
        sum += p[channel];
      return sum;
    };
    const float box = 2.0f * 169.0f / (c.h + 169.0f), disc = 2.0f * c.h / (c.h + 169.0f);
    for (int ch : {0, 2}) {
      EXPECT_NEAR(total(workA, "box", ch), box * colour[ch], 2e-2f) << c.wide;
      EXPECT_NEAR(total(workB, "disc", ch), disc * colour[ch], 2e-2f) << c.wide;
      EXPECT_NEAR(total(result, c.wide ? "wide" : "narrow", ch), 2.0f * colour[ch], 3e-2f) << c.wide;
    }
    // The box is 13 texels wide: the texel 6 off the delta is lit in work A, 7 off is not.
    const Image a = Read(workA, "disc_large_box");
    EXPECT_GT(a[(n / 2) * n + n / 2 + 6][0], 0.0f);
    EXPECT_EQ(a[(n / 2) * n + n / 2 + 7][0], 0.0f);
    // Work textures shared with each other or with the ends are refused.
    EXPECT_EQ(util->DiscFilterLarge(source, workA, workA, result, 2.0f, c.wide, 0, colour, false, false, 0, 0),
              E_INVALIDARG);
    EXPECT_EQ(util->DiscFilterLarge(source, workA, result, result, 2.0f, c.wide, 0, colour, false, false, 0, 0),
              E_INVALIDARG);
    EXPECT_EQ(util->DiscFilterLarge(source, source, workB, result, 2.0f, c.wide, 0, colour, false, false, 0, 0),
              E_INVALIDARG);
    // Both parts were point-sampled for the sum and are left bilinear.
    EXPECT_EQ(workA->GetTexture()->GetSamplerStateMode_Filter(), 0);
    EXPECT_EQ(workB->GetTexture()->GetSamplerStateMode_Filter(), 0);
  }
}

TEST_F(FilterTest, DiscFilterRefusesOtherDiameters) {
  PPFX::CRenderTexture* source = Half16(glare::Noise(2, 1.0f, kW * kH));
  PPFX::CRenderTexture* destination = Target();
  SelectSentinel();
  for (int diameter : {7, 0, -3, 15}) {
    EXPECT_EQ(util->DiscFilter(source, destination, diameter, 1.0f, 0, nullptr, false, false, 0, 0), E_NOTIMPL);
  }
  EXPECT_EQ(Current(), Sentinel());
  for (const Color& c : Read(destination, "disc7"))
    EXPECT_EQ(c, (Color{0, 0, 0, 0}));
}

}  // namespace
}  // namespace filter
