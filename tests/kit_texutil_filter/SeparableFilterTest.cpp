// The separable box: merged bilinear taps, normalisation, the scalar and colour weight forms, and
// refusal of tap counts its arrays cannot hold.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "FilterFixture.h"

namespace filter {
namespace {

using TapList = std::vector<std::pair<float, float>>;

// One filter set-up and the kernel it must amount to. expected1d gives a weight for each source
// texel, although the filter may fetch two texels with one bilinear tap, so a case fixes the
// resulting picture and not the way taps are merged.
struct SeparableCase {
  const char* name;
  int32_t n;
  std::vector<float> weights;  // empty: the default weights
  bool normalise;
  float scale;
  Color colour;
  TapList expected1d;  // texel offset and weight of one pass, before sqrt(scale)
};

TEST_F(FilterTest, SeparableFilterMatchesTheCpuBox) {
  const float fifth = 0.2f, quarter = 0.25f;
  const SeparableCase cases[] = {
      // Odd n: pairs (-2, -1), (0, 1) merge, tap 2 stands alone.
      {"n5 white", 5, {}, true, 1.0f, {1, 1, 1, 1}, {{-2, fifth}, {-1, fifth}, {0, fifth}, {1, fifth}, {2, fifth}}},
      // Even n runs from -h to h - 1.
      {"n4 colour",
       4,
       {},
       true,
       2.0f,
       {0.5f, 1.0f, 2.0f, 1.0f},
       {{-2, quarter}, {-1, quarter}, {0, quarter}, {1, quarter}}},
      // Unnormalised: each source tap weighs half its weight, the mean a bilinear fetch returns.
      {"n3_weights", 3, {1.0f, 2.0f, 3.0f}, false, 4.0f, {1, 1, 1, 1}, {{-1, 0.5f}, {0, 1.0f}, {1, 1.5f}}},
  };
  const Image image = glare::Noise(7, 1.0f, kW * kH);
  for (const SeparableCase& c : cases) {
    PPFX::CRenderTexture* source = Half16(image);
    PPFX::CRenderTexture* temporary = Target();
    PPFX::CRenderTexture* destination = Target();
    // Null selects the default weights. It is passed explicitly because data() of an empty vector
    // need not be null.
    ASSERT_EQ(util->SeparableFilter(source, temporary, destination, c.n, c.weights.empty() ? nullptr : c.weights.data(),
                                    c.normalise, c.scale, 0, c.colour.data(), false, 0, 0),
              S_OK)
        << c.name;
    TapList scaled = c.expected1d;
    // Each of the two passes carries the square root of the scale, so together they carry it once.
    // In the n4 case a weight becomes 0.25 x sqrt(2) = 0.354, and a texel of the 4 x 4 box weighs
    // 0.354 x 0.354 = 0.125, which is 2 / 16, before the colour.
    for (auto& t : scaled) t.second *= std::sqrt(c.scale);
    const Image want = Convolve(image, kW, kH, Product(scaled, c.colour.data()));
    const Image got = Read(destination, std::string("separable_") + c.name);
    // Only the interior is compared. The widest kernel here reaches 2 texels, so near the border
    // the result would also depend on how reads outside the picture are addressed.
    ExpectInterior(got, want, kW, kH, 3, 3e-3f, c.name);
  }
}

// Checks the tap constants left by the filter's last upload and never reads the picture, so a
// wrong merge shows up even where the blurred result would look the same.
TEST_F(FilterTest, SeparableFilterMergesTapsInTheVerticalPass) {
  PPFX::CRenderTexture* source = Half16(Delta());
  PPFX::CRenderTexture* temporary = Target();
  PPFX::CRenderTexture* destination = Target();
  const float colour[4] = {2.0f, 1.0f, 0.5f, 1.0f};
  ASSERT_EQ(util->SeparableFilter(source, temporary, destination, 5, nullptr, true, 4.0f, 0, colour, false, 0, 0),
            S_OK);
  // The last pass is the vertical one with weights sqrt(4) x (1, 1, 0.5) / 2.5 times the colour.
  const std::vector<float> offsets = Vectors("afUV_TexCoordOffsetV16", 3);
  const float th = source->GetTexelHeight();
  // Two equal neighbours merge at their midpoint: texels -2 and -1 at -1.5, texels 0 and 1 at 0.5.
  // Texel 2 has no partner and is fetched at its centre.
  const float wantY[3] = {-1.5f * th, 0.5f * th, 2.0f * th};
  // A texel weighs 1/5 after normalisation, and 0.4 once multiplied by sqrt(4). A merged tap
  // stands for two texels and gets 0.8, the lone one keeps 0.4.
  const float wantW[3] = {0.8f, 0.8f, 0.4f};
  const std::vector<float> modulate = Vectors("afRGBA_Modulate", 3);
  for (int i = 0; i < 3; ++i) {
    // A zero u offset tells this pass from the horizontal one, whose taps move in u.
    EXPECT_FLOAT_EQ(offsets[4 * i], 0.0f) << i;
    EXPECT_NEAR(offsets[4 * i + 1], wantY[i], 1e-7f) << i;
    // The colour enters here at its full value, not as a root like the scale: red of tap 0 is 0.8
    // x 2 = 1.6.
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(modulate[4 * i + c], wantW[i] * colour[c], 1e-6f) << i << c;
  }
}

TEST_F(FilterTest, SeparableFilterRefusesTapCountsBeyondItsArrays) {
  PPFX::CRenderTexture* source = Half16(glare::Noise(3, 1.0f, kW * kH));
  PPFX::CRenderTexture* temporary = Target();
  PPFX::CRenderTexture* destination = Target();
  // Holds 32 values so that the refused count of 31 still lies within the caller's array, and the
  // refusal is about the count alone.
  const float weights[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                             1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  struct Refused {
    int32_t n;
    const float* weights;
  } refused[] = {{0, weights}, {-3, weights}, {31, weights}, {30, nullptr}, {0, nullptr}};
  // A known technique is selected first. Finding it still current after the loop shows that no
  // refused call selected one of its own.
  SelectSentinel();
  for (const Refused& r : refused) {
    EXPECT_EQ(
        util->SeparableFilter(source, temporary, destination, r.n, r.weights, true, 1.0f, 0, nullptr, false, 0, 0),
        E_INVALIDARG)
        << r.n;
  }
  EXPECT_EQ(Current(), Sentinel());
  const Image untouched = Read(destination, "separable_refused");
  for (const Color& c : untouched) EXPECT_EQ(c, (Color{0, 0, 0, 0}));
  // The largest counts that fit do draw.
  EXPECT_EQ(util->SeparableFilter(source, temporary, destination, 30, weights, true, 1.0f, 0, nullptr, false, 0, 0),
            S_OK);
  // Without weights the limit is one lower: 29 is accepted here, while 30 with null weights was
  // refused above.
  EXPECT_EQ(util->SeparableFilter(source, temporary, destination, 29, nullptr, true, 1.0f, 0, nullptr, false, 0, 0),
            S_OK);
}

}  // namespace
}  // namespace filter

namespace filter {
namespace {

// The two-pass filters split their scale over the passes; a negative scale must still come out as
// that scale: the picture of -s is the negated picture of s, with nothing undefined in it.
TEST_F(FilterTest, NegativeScaleNegatesEveryTwoPassFilter) {
  using PPFX::CRenderTexture;
  const Image image = glare::Noise(41, 1.0f, kW * kH);
  const float tint[4] = {1.0f, 0.5f, 2.0f, 1.0f};
  const float sigma[4] = {1.5f, 1.5f, 1.5f, 1.5f};
  struct Case {
    const char* name;
    // Takes source, temporary, destination and scale. Everything else is fixed inside the case, so
    // the two runs differ in the sign of the scale alone.
    std::function<HRESULT(CRenderTexture*, CRenderTexture*, CRenderTexture*, float)> run;
  } cases[] = {
      {"separable_white",
       [&](CRenderTexture* s, CRenderTexture* t, CRenderTexture* d, float k) {
         return util->SeparableFilter(s, t, d, 5, nullptr, true, k, 0, nullptr, false, 0, 0);
       }},
      {"separable_tint",
       [&](CRenderTexture* s, CRenderTexture* t, CRenderTexture* d, float k) {
         return util->SeparableFilter(s, t, d, 4, nullptr, true, k, 0, tint, false, 0, 0);
       }},
      {"directional",
       [&](CRenderTexture* s, CRenderTexture* t, CRenderTexture* d, float k) {
         return util->DirectionalFilter(s, t, d, 3, 0.4f, nullptr, true, 0.0f, k, 0, nullptr, nullptr, nullptr, false,
                                        0, 0);
       }},
      {"gaussian_general",
       [&](CRenderTexture* s, CRenderTexture* t, CRenderTexture* d, float k) {
         return util->GaussianFilterMax29x29_2Pass(s, t, d, sigma, k, -9.0f, 0, tint, false, false, false, 0, 0);
       }},
      {"gaussian_radius3",
       [&](CRenderTexture* s, CRenderTexture* t, CRenderTexture* d, float k) {
         return util->GaussianFilterRadius3_2Pass(s, t, d, sigma, k, 0.0f, 0, nullptr, false, false, false, 0, 0);
       }},
      {"gaussian_31",
       [&](CRenderTexture* s, CRenderTexture* t, CRenderTexture* d, float k) {
         return util->GaussianFilter(s, t, d, sigma, k, -21.0f, 0, nullptr, false, false, false, 0, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image result[2];
    for (int sign = 0; sign < 2; ++sign) {
      CRenderTexture* source = Half16(image);
      CRenderTexture* temporary = Target();
      CRenderTexture* destination = Target();
      // The square root of -2 is NaN, so a negative scale cannot be split like a positive one.
      // Factors of sqrt(2) and -sqrt(2), for instance, do multiply to -2.
      ASSERT_EQ(c.run(source, temporary, destination, sign == 0 ? 2.0f : -2.0f), S_OK);
      result[sign] = Read(destination, std::string("negative_scale_") + c.name + (sign == 0 ? "_plus" : "_minus"));
    }
    float largest = 0.0f;
    for (size_t i = 0; i < result[0].size(); ++i) {
      for (int ch = 0; ch < 4; ++ch) {
        // Checked before the comparison because infinities of opposite sign would satisfy it. The
        // assertion also ends the test at the first bad value.
        ASSERT_TRUE(std::isfinite(result[1][i][ch])) << i << " " << ch;
        // No tolerance is needed: rounding to nearest treats both signs alike, and 0 compares
        // equal to -0.
        EXPECT_EQ(result[1][i][ch], -result[0][i][ch]) << i << " " << ch;
        largest = std::max(largest, result[0][i][ch]);
      }
    }
    // Two black pictures would pass the loop above, so the positive one must contain something
    // visible.
    EXPECT_GT(largest, 0.1f);
  }
}

}  // namespace
}  // namespace filter
