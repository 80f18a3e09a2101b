// The rotated two-pass box and the iterated three-tap box: spacing, weights by form, pixels.
#include <cmath>
#include <string>

#include "FilterFixture.h"

namespace filter {
namespace {

// A quarter turn only swaps the axes of the two passes, so a square box gives the same picture as
// at angle 0.
constexpr float kHalfPi = 1.57079633f;
// Unnormalised ones; the caller supplies the 1/9 through the factor of Kernel3x3.
constexpr float kBox[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};

// Checks the constants that the last pass leaves behind, not pixels, so the same three textures
// can serve every case.
TEST_F(FilterTest, DirectionalFilterSpacesTapsByLengthOverCount) {
  struct Case {
    int32_t n;
    // A positive length is shared out over the taps: 10 over 5 taps spaces them 2 texels apart.
    // Zero and negative lengths fall back to one texel.
    float length;
    std::vector<float> t;  // texel positions across, in the last pass
  } cases[] = {
      {9, 0.0f, {-4, -3, -2, -1, 0, 1, 2, 3, 4}},  // no length: one texel apart
      {9, 9.0f, {-4, -3, -2, -1, 0, 1, 2, 3, 4}},
      {4, -1.0f, {-1, 0, 1, 2}},  // (n - 1) / 2 truncates
      {5, 10.0f, {-4, -2, 0, 2, 4}},
  };
  PPFX::CRenderTexture* source = Half16(Delta());
  PPFX::CRenderTexture* temporary = Target();
  PPFX::CRenderTexture* destination = Target();
  for (const Case& c : cases) {
    ASSERT_EQ(util->DirectionalFilter(source, temporary, destination, c.n, 0.0f, nullptr, true, c.length, 1.0f, 0,
                                      nullptr, nullptr, nullptr, false, 0, 0),
              S_OK);
    const std::vector<float> offsets = Vectors("afUV_TexCoordOffsetV16", 8);
    // Only the 9-tap cases read this vector, for their tap 8.
    const std::vector<float> rest = Vectors("afUV_TexCoordOffsetP32", 1);
    for (int32_t i = 0; i < c.n; ++i) {
      // Taps beyond the eighth reach the program relative to the first.
      const float* o = i < 8 ? &offsets[4 * i] : &rest[4 * (i - 8)];
      // For the ninth of nine taps this gives 4 - (-4) = 8 texels, while the first eight are
      // measured from the pixel itself.
      const float t = i < 8 ? c.t[i] : c.t[i] - c.t[0];
      // At angle 0 the last pass runs down the columns, so x stays zero and the spacing shows up
      // in y, in units of the texel height.
      EXPECT_NEAR(o[0], 0.0f, 1e-7f) << c.n << " tap " << i;
      EXPECT_NEAR(o[1], t * source->GetTexelHeight(), 1e-6f) << c.n << " tap " << i;
    }
  }
}

// The plain form splits its offsets between two arrays; the CoC form keeps all three in
// afUV_TexCoordOffsetP32. The test pairs each offset with its modulate colour by index.
TEST_F(FilterTest, DirectionalFilterWeighsByCocWithPerTapColours) {
  PPFX::CRenderTexture* source = Half16(Delta());
  PPFX::CRenderTexture* coc = Half16(Image(kW * kH, Color{1, 1, 1, 1}));
  PPFX::CRenderTexture* temporary = Target();
  PPFX::CRenderTexture* destination = Target();
  const float colour[4] = {2.0f, 1.0f, 0.5f, 1.0f};
  const float cocVector[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  const float weights[3] = {1.0f, 2.0f, 1.0f};
  ASSERT_EQ(util->DirectionalFilter(source, temporary, destination, 3, 0.0f, weights, true, 0.0f, 4.0f, 0, colour, coc,
                                    cocVector, false, 0, 0),
            S_OK);
  // Last pass: sqrt(4) x w / 4 x colour per tap, each weight with its own tap. The CoC pass measures
  // every tap from the first, which its program reads on the pixel: the centre tap comes first.
  const std::vector<float> modulate = Vectors("afRGBA_Modulate", 3);
  const std::vector<float> offsets = Vectors("afUV_TexCoordOffsetP32", 3);
  const float th = source->GetTexelHeight();
  EXPECT_EQ(offsets[0], 0.0f);
  EXPECT_EQ(offsets[1], 0.0f);
  // The order of the two outer taps is left open. Three taps that must set three flags also rule
  // out a position used twice.
  bool seen[3] = {};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(offsets[4 * i], 0.0f, 1e-7f) << i;
    // Turns the offset back into a whole texel position. The assertion after it keeps t + 1 a
    // valid index into seen and weights.
    const int t = static_cast<int>(std::lround(offsets[4 * i + 1] / th));
    ASSERT_TRUE(t >= -1 && t <= 1) << i;
    EXPECT_NEAR(offsets[4 * i + 1], static_cast<float>(t) * th, 1e-6f) << i;
    seen[t + 1] = true;
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(modulate[4 * i + c], 0.5f * weights[t + 1] * colour[c], 1e-6f) << i << c;
  }
  EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
  // The CoC form needs its vector.
  EXPECT_EQ(util->DirectionalFilter(source, temporary, destination, 3, 0.0f, weights, true, 0.0f, 4.0f, 0, colour, coc,
                                    nullptr, false, 0, 0),
            E_INVALIDARG);
}

TEST_F(FilterTest, DirectionalFilterRefusesTapCountsBeyondItsArray) {
  PPFX::CRenderTexture* source = Half16(Delta());
  PPFX::CRenderTexture* temporary = Target();
  PPFX::CRenderTexture* destination = Target();
  // With the sentinel selected first, any refused call that still picked a program would show up
  // in the check after the loop.
  SelectSentinel();
  for (int32_t n : {0, -1, 16, 100}) {
    EXPECT_EQ(util->DirectionalFilter(source, temporary, destination, n, 0.3f, nullptr, true, 0.0f, 1.0f, 0, nullptr,
                                      nullptr, nullptr, false, 0, 0),
              E_INVALIDARG)
        << n;
  }
  // Must come before the accepted call below, which draws and so replaces the sentinel.
  EXPECT_EQ(Current(), Sentinel());
  // 15 is the largest count accepted, right below the refused 16.
  EXPECT_EQ(util->DirectionalFilter(source, temporary, destination, 15, 0.3f, nullptr, true, 0.0f, 1.0f, 0, nullptr,
                                    nullptr, nullptr, false, 0, 0),
            S_OK);
}

// Three uniform taps and one CoC iteration both put taps at -1, 0 and 1 in each pass, so one 3 x 3
// reference serves every case.
TEST_F(FilterTest, DirectionalBoxesMatchTheCpuBox) {
  const Image image = glare::Noise(21, 1.0f, kW * kH);
  const float colour[4] = {1.0f, 0.5f, 2.0f, 1.0f};
  const float white[4] = {1, 1, 1, 1};
  struct Case {
    const char* name;
    int kind;  // 0 DirectionalFilterUniform, 1 DirectionalFilterCoc
    float angle;
    const float* colour;
  } cases[] = {
      {"uniform_0", 0, 0.0f, colour},
      {"uniform_90", 0, kHalfPi, white},
      {"coc1_0", 1, 0.0f, colour},
  };
  for (const Case& c : cases) {
    PPFX::CRenderTexture* source = Half16(image);
    PPFX::CRenderTexture* temporary = Target();
    PPFX::CRenderTexture* destination = Target();
    const HRESULT hr = c.kind == 0 ? util->DirectionalFilterUniform(source, temporary, destination, 3, c.angle, 0.0f,
                                                                    1.0f, 0, c.colour, nullptr, nullptr, false, 0, 0)
                                   : util->DirectionalFilterCoc(source, temporary, destination, 1, c.angle, 1.0f, 0,
                                                                c.colour, nullptr, nullptr, false, 0, 0);
    ASSERT_EQ(hr, S_OK) << c.name;
    // Colour enters the reference once although the filter runs two passes: a channel with colour
    // 0.5 weighs each of the nine taps 1/18.
    const Image want = Convolve(image, kW, kH, Kernel3x3(kBox, 1.0f / 9.0f, c.colour));
    // Taps reach one texel, so a margin of 2 keeps border addressing out of the comparison and
    // leaves 12 x 10 pixels.
    ExpectInterior(Read(destination, std::string("directional_") + c.name),
                   want, kW, kH, 2, 3e-3f, c.name);
  }
}

// Each iteration is two passes and triples the spacing: 1 texel, then 3, which together reach 1 +
// 3 = 4 texels each way. The gain is spread evenly as a root over all passes.
TEST_F(FilterTest, DirectionalFilterCocIteratesWithSpacingPowersOfThree) {
  PPFX::CRenderTexture* source = Half16(Delta());
  PPFX::CRenderTexture* temporary = Target();
  PPFX::CRenderTexture* destination = Target();
  // Count 0 draws nothing and succeeds.
  SelectSentinel();
  // Unlike DirectionalFilter, which refuses a count of 0, this accepts it as no work.
  EXPECT_EQ(util->DirectionalFilterCoc(source, temporary, destination, 0, 0.0f, 4.0f, 0, nullptr, nullptr, nullptr,
                                       false, 0, 0),
            S_OK);
  EXPECT_EQ(Current(), Sentinel());
  // Count 2 with gain 16: four passes of 16^(1/4) / 3; the last one spaced 3 texels across.
  const float colour[4] = {1.0f, 2.0f, 1.0f, 1.0f};
  ASSERT_EQ(util->DirectionalFilterCoc(source, temporary, destination, 2, 0.0f, 16.0f, 0, colour, nullptr, nullptr,
                                       false, 0, 0),
            S_OK);
  const std::vector<float> offsets = Vectors("afUV_TexCoordOffsetV16", 3);
  const float th = source->GetTexelHeight();
  // Vectors are four floats apart, so 1, 5 and 9 are the y offsets of the three taps.
  EXPECT_NEAR(offsets[1], -3.0f * th, 1e-6f);
  EXPECT_NEAR(offsets[5], 0.0f, 1e-7f);
  EXPECT_NEAR(offsets[9], 3.0f * th, 1e-6f);
  const std::vector<float> modulate = Vectors("afRGBA_Modulate", 3);
  for (int i = 0; i < 3; ++i) {
    // The last pass carries the colour on top of its share of the gain: 2 / 3 x 2 = 4 / 3 in
    // green, 2 / 3 elsewhere.
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(modulate[4 * i + c], 2.0f / 3.0f * colour[c], 1e-6f);
  }
  // A 9 x 9 box of a delta: every texel within 4 of the delta holds gain / 81.
  const Image got = Read(destination, "directional_coc2_delta");
  // The delta sits at (8, 7), so the 9 x 9 box covers columns 4 to 12 and rows 3 to 11, clear of
  // the 16 x 14 border.
  const int cx = kW / 2, cy = kH / 2;
  for (int dy = -4; dy <= 4; ++dy) {
    for (int dx = -4; dx <= 4; ++dx) {
      EXPECT_NEAR(got[(cy + dy) * kW + cx + dx][0], 16.0f / 81.0f, 2e-3f) << dx << ", " << dy;
      // Green is doubled by its colour of 2, applied once over the four passes.
      EXPECT_NEAR(got[(cy + dy) * kW + cx + dx][1], 32.0f / 81.0f, 3e-3f) << dx << ", " << dy;
    }
  }
}

}  // namespace
}  // namespace filter
