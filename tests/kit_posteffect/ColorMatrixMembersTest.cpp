// The six transform matrices and the white balance, applied to colours and compared with a CPU
// reference.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "GPUPostEffectObject.h"

namespace {

using PPFX::CPostEffect;
using Rgb = std::array<double, 3>;

// Exercises the colour-matrix calls of CPostEffect and the two free colour-temperature functions.
// A matrix test starts from a fresh object, changes one or more matrices by index, reads them back
// and runs sample colours through Apply, which treats 16 floats as an affine map on row vectors
// with the offset in elements 12 to 14. The order of calls matters, since each further Multiply
// call acts on the result of the ones before it. The white-balance tests rebuild the expected
// chromaticity and gains in double through LocusX, LocusY and LocusRgb.
Rgb Apply(const std::array<float, 16>& m, const Rgb& c) {
  Rgb out{};
  for (int j = 0; j < 3; ++j) out[j] = c[0] * m[j] + c[1] * m[4 + j] + c[2] * m[8 + j] + m[12 + j];
  return out;
}

constexpr Rgb kColours[] = {{0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}, {0.25, 0.5, 0.75}, {0.9, 0.1, 0.3}};

// Reads the matrix once and compares it with a formula on four colours. The reference is a plain
// function pointer, so a lambda passed here cannot capture anything. The tolerance is absolute.
void ExpectMaps(const CPostEffect& effect, int32_t index, Rgb (*reference)(const Rgb&), double tolerance = 1e-5) {
  const std::array<float, 16> m = effect.GetColorMatrixValueAt(index);
  for (const Rgb& c : kColours) {
    const Rgb got = Apply(m, c);
    const Rgb want = reference(c);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "channel " << i << " of " << c[i];
  }
}

// The weights sum to 1, so a grey has its own value as luma and no saturation factor moves it.
double Luma709(const Rgb& c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }

TEST(PostEffectColorMatrices, FactorsApplyAfterWhatTheMatrixHolds) {
  {
    CPostEffect effect;
    EXPECT_FALSE(effect.IsColorMatrixValidAt(0));  // nothing handed to the tone mapping
    EXPECT_EQ(effect.MultiplyColorMatrixBrightness(2.0f), S_OK);
    EXPECT_EQ(effect.MultiplyColorMatrixNegative(), S_OK);
    // The forms without an index work on matrix 0, and one multiplication is enough to mark it
    // valid.
    EXPECT_TRUE(effect.IsColorMatrixValidAt(0));
    // Brightness acts first: 0.25 doubles to 0.5 and inverts to 0.5. The other order would give 2
    // * (1 - 0.25) = 1.5.
    ExpectMaps(effect, 0, [](const Rgb& c) { return Rgb{1 - 2 * c[0], 1 - 2 * c[1], 1 - 2 * c[2]}; });
  }
  {
    CPostEffect effect;
    EXPECT_EQ(effect.MultiplyColorMatrixTint(0.1f), S_OK);
    // Black must come out as 0.1, which only the offset row can produce.
    ExpectMaps(effect, 0, [](const Rgb& c) { return Rgb{c[0] + 0.1, c[1] + 0.1, c[2] + 0.1}; });
  }
  {
    CPostEffect effect;
    EXPECT_EQ(effect.MultiplyColorMatrixHueSaturation(0.0f, 0.5f, 2.0f), S_OK);
    // Hue 0 leaves saturation 0.5, then brightness 2. For (0.25, 0.5, 0.75) the luma is 0.4649, so
    // red becomes 2 * (0.4649 + 0.5 * (0.25 - 0.4649)) = 0.7149.
    ExpectMaps(effect, 0, [](const Rgb& c) {
      const double l = Luma709(c);
      return Rgb{2 * (l + 0.5 * (c[0] - l)), 2 * (l + 0.5 * (c[1] - l)), 2 * (l + 0.5 * (c[2] - l))};
    });
  }
  {
    CPostEffect effect;
    EXPECT_EQ(effect.MultiplyColorMatrixToning(0.5f, 1.0f, 2.0f, 0.25f), S_OK);  // saturation 0.75, then 1/4 toned
    ExpectMaps(effect, 0, [](const Rgb& c) {
      const double l = Luma709(c);
      // The tone is blended in by the same 0.25 that lowers the saturation, giving factors 0.875,
      // 1 and 1.25. White therefore maps to exactly those factors.
      const double tone[3] = {1 + 0.25 * (0.5 - 1), 1.0, 1 + 0.25 * (2.0 - 1)};
      Rgb out{};
      for (int i = 0; i < 3; ++i) out[i] = (l + 0.75 * (c[i] - l)) * tone[i];
      return out;
    });
  }
  {
    CPostEffect effect;
    EXPECT_EQ(effect.MultiplyColorMatrixColorFilter(1.0f, 0.5f, 0.0f, 0.25f), S_OK);
    // The filter colour is mixed in, not multiplied: a quarter of (1, 0.5, 0) is added to three
    // quarters of the input, so black turns into (0.25, 0.125, 0).
    ExpectMaps(effect, 0, [](const Rgb& c) {
      return Rgb{0.75 * c[0] + 0.25, 0.75 * c[1] + 0.125, 0.75 * c[2]};
    });
  }
  {
    CPostEffect effect;
    EXPECT_EQ(effect.MultiplyColorMatrixOffsetAt(4, 0.5f, 0.0f, -0.5f), S_OK);
    EXPECT_EQ(effect.MultiplyColorMatrixScaleRGBAt(4, 2.0f, 3.0f, 4.0f), S_OK);
    // Offset before scale: red 0.25 gives 2 * (0.25 + 0.5) = 1.5, where the reverse order would
    // give 1.0.
    ExpectMaps(effect, 4, [](const Rgb& c) { return Rgb{2 * (c[0] + 0.5), 3 * c[1], 4 * (c[2] - 0.5)}; });
    EXPECT_FALSE(effect.IsColorMatrixValidAt(0));
  }
}

TEST(PostEffectColorMatrices, IndicesOutsideTheSixChangeNothing) {
  CPostEffect effect;
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Both sides of the range are tried, with -1 and 6 as the nearest misses around the valid 0 to
  // 5.
  for (int32_t index : {-2, -1, 6, 100}) {
    EXPECT_EQ(effect.MultiplyColorMatrixAt(index, identity), E_INVALIDARG) << index;
    EXPECT_EQ(effect.MultiplyColorMatrixBrightnessAt(index, 2.0f), E_INVALIDARG) << index;
    EXPECT_EQ(effect.MultiplyColorMatrixHueSaturationAt(index, 1.0f, 0.5f, 2.0f, true), E_INVALIDARG) << index;
    EXPECT_EQ(effect.MultiplyColorMatrixToningExAt(index, 1.0f, 0.5f, 0.5f, 0.5f, 0.5f), E_INVALIDARG) << index;
    EXPECT_EQ(effect.MultiplyColorMatrixColorTemperatureAt(index, 3000.0f, 0.0f), E_INVALIDARG) << index;
    EXPECT_EQ(effect.SetColorMatrixAt(index, identity), E_INVALIDARG) << index;
    float out[16];
    EXPECT_EQ(effect.GetColorMatrixAt(index, out), E_INVALIDARG) << index;
  }
  // A reset takes PFXMTX_ALL as well as a single index, but neither -1 nor 6 may be taken for it.
  EXPECT_EQ(effect.ResetColorMatrixAt(-1), E_INVALIDARG);
  EXPECT_EQ(effect.ResetColorMatrixAt(6), E_INVALIDARG);
  for (int32_t i = 0; i < PPFX::PFXMTX_COUNT; ++i) {
    // Writing an identity by mistake would leave the values unchanged, so only the valid flag can
    // reveal such a write.
    EXPECT_FALSE(effect.IsColorMatrixValidAt(i));
    EXPECT_EQ(effect.GetColorMatrixValueAt(i), effect.GetColorMatrixValueAt(-1));  // identity
  }
}

TEST(PostEffectColorMatrices, SetGetAndResetAll) {
  CPostEffect effect;
  float m[16];
  // Sixteen different values make a transposed or shifted copy visible, and small integers are
  // exact in float, so the round trip can be compared without a tolerance.
  for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(i + 1);
  for (int32_t i = 0; i < PPFX::PFXMTX_COUNT; ++i) ASSERT_EQ(effect.SetColorMatrixAt(i, m), S_OK);
  float out[16];
  ASSERT_EQ(effect.GetColorMatrixAt(3, out), S_OK);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], m[i]);
  EXPECT_EQ(effect.ResetColorMatrixAt(1), S_OK);
  EXPECT_FALSE(effect.IsColorMatrixValidAt(1));
  EXPECT_TRUE(effect.IsColorMatrixValidAt(2));
  EXPECT_EQ(effect.ResetColorMatrixAt(PPFX::PFXMTX_ALL), S_OK);
  for (int32_t i = 0; i < PPFX::PFXMTX_COUNT; ++i) {
    EXPECT_FALSE(effect.IsColorMatrixValidAt(i));
    EXPECT_EQ(effect.GetColorMatrixValueAt(i)[0], 1.0f);
    // This element held 2 before the reset. Element 0 was already 1, so it could not show on its
    // own that the matrix was cleared.
    EXPECT_EQ(effect.GetColorMatrixValueAt(i)[1], 0.0f);
  }
}

TEST(PostEffectColorMatrices, InputColorMatrixIsGivenColumnByColumn) {
  CPostEffect effect;
  // The first three arguments are the weights of the red output, which land in elements 0, 4 and
  // 8. Red becomes 0.1 + 0.4 + 0.9 = 1.4; stored as a row they would leave red at 0.1.
  ASSERT_EQ(effect.SetInputColorMatrix(1, 2, 3, 0, 1, 0, 0, 0, 1), S_OK);
  float m[16];
  effect.GetInputColorMatrixWithConversion(m);  // equal colour spaces: no conversion
  std::array<float, 16> a{};
  for (int i = 0; i < 16; ++i) a[i] = m[i];
  const Rgb got = Apply(a, {0.1, 0.2, 0.3});
  EXPECT_NEAR(got[0], 0.1 + 2 * 0.2 + 3 * 0.3, 1e-6);
  EXPECT_NEAR(got[1], 0.2, 1e-6);
  EXPECT_NEAR(got[2], 0.3, 1e-6);
}

// ---- White balance ----

// The daylight locus, written the way the CIE gives it.
double LocusX(double t) {
  // Exactly 4000 belongs to the next formula. The two differ there by more than 1e-4, so the
  // chromaticity test notices if the boundary moves to the other side.
  if (t < 4000) return 1.208 - 0.012 * std::pow(std::log(t), 2);
  const double a = 1e3 / t;
  if (t <= 7000) return 0.244063 + 0.09911 * a + 2.9678 * a * a - 4.6070 * a * a * a;
  return 0.237040 + 0.24748 * a + 1.9018 * a * a - 2.0064 * a * a * a;
}
double LocusY(double x) { return -3.0 * x * x + 2.870 * x - 0.275; }

// Linear sRGB of unit luminance at the locus point, with the standard D65 XYZ-to-sRGB matrix.
Rgb LocusRgb(double t) {
  // The chromaticity is rounded to float, the type GetColorTemperatureChromaticity delivers,
  // before the rest continues in double.
  const double x = static_cast<float>(LocusX(t));
  const double y = static_cast<float>(LocusY(LocusX(t)));
  const double X = x / y;
  const double Y = 1.0;
  const double Z = (1 - x - y) / y;
  return {3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z, -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z,
          0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z};
}

TEST(PostEffectWhiteBalance, ChromaticityFollowsTheDaylightLocus) {
  // The temperatures reach all three formulas and include both limits, 4000 and 7000.
  for (double t : {2500.0, 4000.0, 5500.0, 7000.0, 9000.0, 20000.0}) {
    float x = 0.0f;
    float y = 0.0f;
    PPFX::GetColorTemperatureChromaticity(static_cast<float>(t), &x, &y);
    EXPECT_NEAR(x, LocusX(t), 2e-7) << t;
    EXPECT_NEAR(y, LocusY(LocusX(t)), 2e-7) << t;
  }
}

TEST(PostEffectWhiteBalance, GainsAgainstSixtyFiveHundred) {
  for (double t : {3000.0, 12000.0}) {
    const Rgb warm = LocusRgb(t);
    const Rgb reference = LocusRgb(6500.0);
    float gains[3];
    PPFX::GetColorTemperatureGains(static_cast<float>(t), 0.0f, 0, false, gains);
    float inverse[3];
    PPFX::GetColorTemperatureGains(static_cast<float>(t), 0.0f, 0, true, inverse);
    for (int i = 0; i < 3; ++i) {
      // A gain is the locus colour at t divided by the one at 6500, channel by channel. The
      // tolerance scales with the expected gain.
      const double want = warm[i] / reference[i];
      EXPECT_NEAR(gains[i], want, 2e-3 * std::fabs(want)) << t << " channel " << i;
      // With the inverse flag set, each gain must be the reciprocal of the plain one.
      EXPECT_NEAR(inverse[i] * gains[i], 1.0, 1e-5);
    }
  }
  // Low temperatures are warm: red gained, blue cut; high ones the other way.
  float g[3];
  PPFX::GetColorTemperatureGains(3000.0f, 0.0f, 0, false, g);
  EXPECT_GT(g[0], 1.0f);
  EXPECT_LT(g[2], 1.0f);
  PPFX::GetColorTemperatureGains(12000.0f, 0.0f, 0, false, g);
  EXPECT_LT(g[0], 1.0f);
  EXPECT_GT(g[2], 1.0f);

  // Exactly 6500 K: the normalisation's magnitude, or 1 without one.
  struct Case {
    float n;
    float gain;
  };
  for (const Case& c : {Case{0.0f, 1.0f}, Case{2.0f, 2.0f}, Case{-0.5f, 0.5f}}) {
    PPFX::GetColorTemperatureGains(6500.0f, c.n, 0, false, g);
    // Compared exactly: at 6500 all channels must be equal, with no rounding left from a division
    // of locus colours. The -0.5 case shows that the sign does not reach the gain.
    for (float v : g) EXPECT_EQ(v, c.gain);
  }
}

TEST(PostEffectWhiteBalance, Normalisation) {
  float g[3];
  PPFX::GetColorTemperatureGains(3000.0f, 1.0f, 0, false, g);
  // A positive normalisation fixes the luma of the gains, here at 1.
  EXPECT_NEAR(0.2126 * g[0] + 0.7152 * g[1] + 0.0722 * g[2], 1.0, 1e-5);
  PPFX::GetColorTemperatureGains(3000.0f, -1.0f, 0, false, g);
  // A negative one fixes the largest gain instead, so no channel exceeds 1.
  EXPECT_EQ(std::max({g[0], g[1], g[2]}), 1.0f);  // exactly
  EXPECT_EQ(g[0], 1.0f);                           // red is the largest when warm
  for (float v : g) EXPECT_GE(v, 0.0f);
}

TEST(PostEffectWhiteBalance, MatrixMembers) {
  CPostEffect effect;
  ASSERT_EQ(effect.MultiplyColorMatrixColorTemperatureAt(0, 6500.0f, 0.0f), S_OK);
  // The flag records that a multiplication took place, even if the matrix is still an identity.
  EXPECT_TRUE(effect.IsColorMatrixValidAt(0));
  EXPECT_EQ(effect.GetColorMatrixValueAt(0), effect.GetColorMatrixValueAt(-1));  // still the identity

  struct Clamp {
    float asked;
    float acts;
  };
  for (const Clamp& c : {Clamp{1000.0f, 2000.0f}, Clamp{30000.0f, 25000.0f}}) {
    CPostEffect asked;
    CPostEffect acts;
    ASSERT_EQ(asked.MultiplyColorMatrixColorTemperatureAt(2, c.asked, 0.0f), S_OK);
    ASSERT_EQ(acts.MultiplyColorMatrixColorTemperatureAt(2, c.acts, 0.0f), S_OK);
    // Temperatures are limited to 2000 to 25000, so asking for 1000 must give bit for bit the
    // matrix of 2000.
    EXPECT_EQ(asked.GetColorMatrixValueAt(2), acts.GetColorMatrixValueAt(2)) << c.asked;
    // Without this check, two matrices left untouched would also pass as equal.
    EXPECT_NE(asked.GetColorMatrixValueAt(2), asked.GetColorMatrixValueAt(-1));
  }

  // The Ex form undoes the plain one.
  CPostEffect both;
  ASSERT_EQ(both.MultiplyColorMatrixColorTemperatureAt(1, 4000.0f, 0.0f), S_OK);
  ASSERT_EQ(both.MultiplyColorMatrixColorTemperatureExAt(1, 4000.0f, 0.0f), S_OK);
  const std::array<float, 16> m = both.GetColorMatrixValueAt(1);
  // Elements 0, 5, 10 and 15 form the diagonal. Gain times reciprocal can round, hence the small
  // tolerance.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-6) << i;
}

}  // namespace
