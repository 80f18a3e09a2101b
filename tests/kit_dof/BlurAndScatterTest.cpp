// Blur radii in both modes, optical blur from an aperture, the scatter lookup position and values,
// the transmittance behind the effective F-number, and the settings that pick resample pairs and
// level results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"
#include "LensProbe.h"

using namespace PPFX;

namespace {

// 50 mm at f/2 focused at 2000 on a 24-unit sensor.
constexpr double kF = 50, kA = 25, kS = 2000, kSensor = 24;
// The thin-lens image distance behind the lens, 50 * 2000 / 1950 = 51.28, not the focal length;
// the expected blur limits below scale with it.
constexpr double kV = kF * kS / (kS - kF);
// Signed diameter of the blur circle on the sensor: zero at the focus distance, positive behind it
// and negative in front. Coc(4000) is 0.3205 and Coc(1000) is -0.641; the tests halve it because
// the object answers radii.
double Coc(double d) { return kA * kF * (d - kS) / (d * (kS - kF)); }

// A scatter-mode object whose lens limit is 2.8 at its focal length, opened to N.
void ScatterLens(LensProbe& dof, float N) {
  dof.m_dofParam.m_bScatterMethodMode = 1;
  dof.m_bLensReferencesAreFocalLengths = 1;
  dof.m_fLensMinFNumber1 = 2.8f;
  dof.m_fLensReference1 = 50.0f;
  // A failed ASSERT in a helper returns from the helper only, so the calling test would go on with
  // a lens that was not set.
  ASSERT_EQ(dof.Lens(50, N, 5000.0f), S_OK);
}

// The lookup position from its definition over the boundaries 2^{0, 0.75, 1.75, 3}.
double LookupPosition(double r, double position) {
  const double B[4] = {1.0, std::exp2(0.75), std::exp2(1.75), 8.0};
  // The position bends the ratio through an exponent: 0.5 gives 10^0 = 1 and leaves it alone, 1
  // gives 0.1 and pulls x towards 1, 0 gives 10 and pushes it out. With r = 0.5 the three x values
  // are 2, 1.07 and 1024.
  const double x = 1.0 / std::pow(r, std::pow(10.0, -(2.0 * position - 1.0)));
  for (int i = 0; i < 3; ++i) {
    // Each of the three intervals takes a quarter of the position, counted down from 1. For x = 2
    // the interval is 1.682 to 3.364, so i = 1, the fraction is 0.189 and the result is 1 - 1.189
    // / 4 = 0.7027.
    if (B[i + 1] > x) return std::clamp(1.0 - ((x - B[i]) / (B[i + 1] - B[i]) + i) / 4.0, 0.0, 1.0);
  }
  // An x of 8 or more lies past the last boundary, as with r = 0.1, where x = 10.
  return 0.0;
}

}  // namespace

TEST(DofBlur, OpticalRadiiAreTheCircleOfConfusionWithinTheLimit) {
  // The limit and blur columns are radii in sensor units. At scale 100 and distance 4000 the limit
  // is 0.641 and the blur of 0.160 fits under it; at scale 0.1 the limit shrinks to 0.000641 and
  // cuts the blur. In front of the focus the cut keeps the sign, so scale 1 at 1000 gives -0.0256
  // instead of -0.3205.
  const struct {
    float scale, distance;
    HRESULT result;
    double limit, blur;
  } cases[] = {
      {0.0f, 4000.0f, S_FALSE, 0, 0},
      {0.1f, 0.0f, S_FALSE, 0, 0},
      {100.0f, 4000.0f, S_OK, kV * 100 / 2 / 4000, Coc(4000) / 2},
      {0.1f, 4000.0f, S_OK, kV * 0.1 / 2 / 4000, kV * 0.1 / 2 / 4000},
      {100.0f, 1000.0f, S_OK, kV * 100 / 2 / 1000, Coc(1000) / 2},
      {1.0f, 1000.0f, S_OK, kV / 2 / 1000, -kV / 2 / 1000},
      // Far in front of the lens: raised to the image plane, where nothing blurs.
      {100.0f, -1e6f, S_OK, kV * 100 / 2 / 1e6, 0},
  };
  for (const auto& c : cases) {
    LensProbe dof;
    dof.Lens(kF, 2.0f, static_cast<float>(kS));
    for (const bool relative : {false, true}) {
      // The -9 markers show that both outputs are written even on S_FALSE, where each must come
      // back as 0.
      float limit = -9, blur = -9;
      EXPECT_EQ(dof.CalcBlurRadii(c.scale, c.distance, &limit, &blur, relative), c.result);
      // A relative value is a diameter as a share of the sensor, so a radius is multiplied by 2 /
      // 24.
      const double k = relative ? 2 / kSensor : 1;
      EXPECT_NEAR(limit, c.limit * k, std::fabs(c.limit * k) * 1e-4 + 1e-9) << c.scale << " " << c.distance;
      EXPECT_NEAR(blur, c.blur * k, std::fabs(c.blur * k) * 1e-4 + 1e-7) << c.scale << " " << c.distance;
    }
    // The same inputs now go through the stored parameters. The setter accepts a zero scale or
    // distance with S_OK; that there is no blur shows only when the radii are asked for.
    EXPECT_EQ(dof.SetOpticalBlurParameters(c.scale, c.distance), S_OK);
    float limit = -9, blur = -9;
    EXPECT_EQ(dof.GetBlurRadii(&limit, &blur), c.result);
    EXPECT_NEAR(blur, c.blur, std::fabs(c.blur) * 1e-4 + 1e-7);
    // This follows the result code, not the size of the blur: the last row expects a blur of 0
    // with S_OK and still counts as effective.
    EXPECT_EQ(dof.HasEffectiveBlur(), c.result == S_OK);
  }
}

TEST(DofBlur, SettersAndModes) {
  LensProbe dof;
  dof.Lens(kF, 2.0f, static_cast<float>(kS));
  ASSERT_EQ(dof.SetOpticalBlurParameters(100.0f, 4000.0f), S_OK);
  // A refused call must leave both stored values alone, including the distance of 1000, which
  // would be valid by itself.
  EXPECT_EQ(dof.SetOpticalBlurParameters(-1.0f, 1000.0f), E_INVALIDARG);
  EXPECT_EQ(dof.m_fOpticalBlurScale, 100.0f);
  EXPECT_EQ(dof.m_fOpticalBlurDistance, 4000.0f);

  // Manual radii are diameters relative to the sensor.
  ASSERT_EQ(dof.SetManualBlurRadii(0.02f, 0.01f), S_OK);
  // Setting manual radii also switches the mode, so the optical parameters stored above no longer
  // decide the result.
  EXPECT_EQ(dof.GetBlurMode(), 1);
  float limit = -9, blur = -9;
  EXPECT_EQ(dof.GetBlurRadii(&limit, &blur), S_OK);
  // Half of the relative diameter times the sensor size: 0.02 * 24 / 2 = 0.24, and 0.01 * 24 / 2 =
  // 0.12 for the blur.
  EXPECT_FLOAT_EQ(limit, 0.24f);
  EXPECT_FLOAT_EQ(blur, 0.12f);
  EXPECT_EQ(dof.GetBlurRadiiRelative(&limit, &blur), S_OK);
  EXPECT_FLOAT_EQ(limit, 0.02f);
  EXPECT_FLOAT_EQ(blur, 0.01f);
  EXPECT_TRUE(dof.HasEffectiveBlur());
  // A negative manual blur means none.
  dof.SetManualBlurRadii(0.02f, -0.01f);
  // The positive limit of 0.02 does not survive either: without a blur both outputs are zeroed.
  EXPECT_EQ(dof.GetBlurRadii(&limit, &blur), S_FALSE);
  EXPECT_EQ(limit, 0.0f);
  EXPECT_EQ(blur, 0.0f);
  EXPECT_FALSE(dof.HasEffectiveBlur());
  // This call works from its arguments and not from the stored negative blur: 0.5 * 24 / 2 = 6 and
  // 0.25 * 24 / 2 = 3.
  EXPECT_EQ(dof.GetBlurRadiiManual(0.5f, 0.25f, &limit, &blur, false), S_OK);
  EXPECT_FLOAT_EQ(limit, 6.0f);
  EXPECT_FLOAT_EQ(blur, 3.0f);

  // An unknown mode answers E_UNEXPECTED and leaves the outputs alone.
  dof.m_eBlurMode = 2;
  limit = blur = -9;
  EXPECT_EQ(dof.GetBlurRadii(&limit, &blur), E_UNEXPECTED);
  EXPECT_EQ(dof.GetBlurRadiiRelative(&limit, &blur), E_UNEXPECTED);
  EXPECT_EQ(limit, -9.0f);
  EXPECT_EQ(blur, -9.0f);
  EXPECT_FALSE(dof.HasEffectiveBlur());
}

TEST(DofBlur, OpticalBlurFromAperture) {
  LensProbe dof;
  const float tan50 = LensProbe::TanHalfFovFor(kF, kS, kSensor);
  dof.SetLensParameters(0.1f, 1000.0f, tan50, 0, 0, static_cast<float>(kS), 24.0f, 2.0f, 0, 0, 0, 0, 0, 0, 0, 0);
  const double f = dof.GetFocalLength(), A = dof.GetApertureDiameter(), v = f * kS / (kS - f), Nw = 2 * kS / (kS - f);
  const struct {
    float size, direction, angle;
  } cases[] = {{0.02f, 1.0f, 0.2f}, {0.05f, -1.0f, 0.3f}};
  for (const auto& c : cases) {
    // The direction's sign picks the side of the lens: direction 1 gives b = -0.5 and t2 = -f / 2,
    // direction -1 gives b = 0.5 and t2 = f / 2. The formulas for defocus and w below branch on
    // that same side.
    const double b = -c.direction / 2.0, t2 = f / 2 * (b > 0 ? 1 : -1);
    const double g = kSensor * c.size / v * std::fabs(t2);
    const double defocus = t2 > 0 ? (f * t2 / (t2 - f)) * A - f * A : -((f + t2) * A / t2);
    const double q = std::fabs(std::tan(c.angle / 2.0) / tan50 / Nw * kSensor * b / (defocus / 2));
    const double w = b > 0 ? 1 / (q * f) : 2 / (q + 1);
    ASSERT_EQ(dof.SetOpticalBlurParametersFromAperture(c.size, c.direction, c.angle), S_OK);
    EXPECT_EQ(dof.GetBlurMode(), 0);
    // The weight w multiplies both scale and distance, so it cancels in the limit v * scale / (2 *
    // distance). What remains is sensor * size / 2, for size 0.02 a radius of 0.24, the same as a
    // manual limit of 0.02.
    EXPECT_NEAR(dof.m_fOpticalBlurScale, g * w, g * w * 1e-4) << c.direction;
    EXPECT_NEAR(dof.m_fOpticalBlurDistance, w * t2, std::fabs(w * t2) * 1e-4) << c.direction;
  }
  // Size 0: no blur.
  dof.SetManualBlurRadii(0.1f, 0.1f);
  // The manual blur set just before makes the change visible: a size of 0 must return to optical
  // mode and not leave the manual blur in force.
  EXPECT_EQ(dof.SetOpticalBlurParametersFromAperture(0.0f, 1.0f, 0.2f), S_OK);
  EXPECT_EQ(dof.GetBlurMode(), 0);
  EXPECT_FALSE(dof.HasEffectiveBlur());

  // Without a lens there is no image distance to scale by: refused, the previous blur kept.
  LensProbe none;
  // A blur that differs from a new object's state, so that the checks below can tell a refused
  // call from one that reset the mode.
  none.SetManualBlurRadii(0.1f, 0.05f);
  EXPECT_EQ(none.SetOpticalBlurParametersFromAperture(0.02f, 1.0f, 0.2f), E_INVALIDARG);
  EXPECT_EQ(none.GetBlurMode(), 1);
  EXPECT_EQ(none.m_fOpticalBlurScale, 0.0f);
  EXPECT_EQ(none.m_fOpticalBlurDistance, 0.0f);
}

TEST(DofBlur, OpticsFeatureNeedsSwitchBlurAndScatter) {
  // One row has all three conditions and each other row drops exactly one, so a condition that is
  // ignored fails its own row.
  const struct {
    bool optics, blur, scatter, expected;
  } cases[] = {{true, true, true, true}, {false, true, true, false}, {true, false, true, false}, {true, true, false, false}};
  for (const auto& c : cases) {
    LensProbe dof;
    dof.Lens(kF, 2.0f, static_cast<float>(kS));
    dof.m_bOpticsEnabled = c.optics ? 1 : 0;
    dof.m_dofParam.m_bScatterMethodMode = c.scatter ? 1 : 0;
    // The negative blur is what removes the effective blur here, while the limit stays positive.
    dof.SetManualBlurRadii(0.1f, c.blur ? 0.05f : -1.0f);
    EXPECT_EQ(dof.TestOpticsFeatureEnabled(), c.expected);
    EXPECT_EQ(dof.IsScatterMethodMode(), c.scatter);
  }
}

TEST(DofScatter, TransmittanceIsOneWideOpenAndFalls) {
  EXPECT_EQ(GetApertureTransmittance(0.0f), 1.0f);
  double sum = 0;
  for (int i = 0; i < 100; ++i) {
    const double x = 1.4 * (i + 0.5) / 100;
    // A midpoint sum of 100 samples over 0 to 1.4, the whole range for a ratio of 1. The curve
    // starts at 1.02 - 0.02 = 1 and is still about 0.046 at 1.4, so the clamp is not reached
    // there.
    sum += std::clamp(1.02 * std::exp(-x * x * x) - 0.02, 0.0, 1.0);
  }
  EXPECT_NEAR(GetApertureTransmittance(1.0f), sum / 100, 1e-5);
  float previous = 1.0f;
  // The ratios rise, so each value must be strictly below the one before; starting from 1 also
  // keeps the first one under the wide-open value.
  for (const float r : {0.125f, 0.25f, 0.5f, 0.75f, 1.0f}) {
    const float t = GetApertureTransmittance(r);
    EXPECT_LT(t, previous) << r;
    EXPECT_GT(t, 0.0f) << r;
    previous = t;
  }
}

TEST(DofScatter, EffectiveFNumberDividesByTheTransmittance) {
  // The base ratio is 2.8 / 5.6 = 0.5, multiplied by the falloff scale. A scale of -2 gives 1.0,
  // so its sign does not carry over. The rows with r = 0 each break one condition and must get the
  // plain F-number back.
  const struct {
    const char* what;
    bool scatter;
    int32_t opticsShape;
    float falloff, N;
    bool limited;
    double r;  // 0: the plain F-number
  } cases[] = {
      {"half open", true, 5, 1.0f, 5.6f, true, 0.5},   {"falloff doubles the ratio", true, 5, -2.0f, 5.6f, true, 1.0},
      {"falloff halves it", true, 5, 0.5f, 5.6f, true, 0.25}, {"other optics shape", true, 4, 1.0f, 5.6f, true, 0},
      {"gather mode", false, 5, 1.0f, 5.6f, true, 0},  {"no lens limit", true, 5, 1.0f, 5.6f, false, 0},
  };
  for (const auto& c : cases) {
    LensProbe dof;
    ScatterLens(dof, c.N);
    if (!c.limited) {
      dof.m_fLensMinFNumber1 = 0.0f;
      // The lens is set again after the limit is cleared, so the object is at the same F-number
      // with no limit to form a ratio from.
      dof.Lens(50, c.N, 5000.0f);
    }
    dof.m_dofParam.m_bScatterMethodMode = c.scatter ? 1 : 0;
    dof.m_iScatterOpticsShape = c.opticsShape;
    dof.m_fApertureFalloffScale = c.falloff;
    const double expected = c.r > 0 ? c.N / GetApertureTransmittance(static_cast<float>(c.r)) : c.N;
    EXPECT_NEAR(dof.GetEffectiveFNumber(), expected, expected * 1e-4) << c.what;
    if (c.r > 0) {
      EXPECT_NEAR(dof.GetScaledApertureRatio(), c.r, 1e-5) << c.what;
    }
    // The transmittance is at most 1, so dividing by it can only raise the F-number; the two are
    // equal in the rows that keep the plain one.
    EXPECT_GE(dof.GetEffectiveWorkingFNumber(), dof.GetWorkingFNumber()) << c.what;
  }
  LensProbe unlimited;
  unlimited.Lens(50, 4.0f, 5000.0f);
  // Without a lens limit the ratio counts as 1, and the falloff scale still applies to it.
  EXPECT_EQ(unlimited.GetScaledApertureRatio(), 1.0f);
  unlimited.m_fApertureFalloffScale = 0.5f;
  EXPECT_EQ(unlimited.GetScaledApertureRatio(), 0.5f);
}

TEST(DofScatter, LookupPositionIndexAndValues) {
  // The indices agree with (1 - position) * 4 rounded down and held at 3: 0.7027 gives 1.19 and so
  // 1, the manual 0.3 gives 2.8 and so 2, and 0 gives 4, held at 3. An index of -1 is not checked.
  const struct {
    const char* what;
    float N, position;
    bool manual;
    double expected;
    int32_t index;
  } cases[] = {
      {"wide open", 2.8f, 0.5f, false, 1.0, 0},
      {"half open", 5.6f, 0.5f, false, 0.702698, 1},
      {"half open, bias 1", 5.6f, 1.0f, false, 0.973682, 0},
      {"half open, bias 0.25", 5.6f, 0.25f, false, -1, -1},
      {"past the last boundary", 28.0f, 0.5f, false, 0.0, 3},
      {"half open, bias 0", 5.6f, 0.0f, false, 0.0, 3},
      {"manual", 5.6f, 0.3f, true, 0.3, 2},
  };
  for (const auto& c : cases) {
    LensProbe dof;
    ScatterLens(dof, c.N);
    dof.m_fScatterLutPosition = c.position;
    dof.m_bScatterLutManual = c.manual ? 1 : 0;
    const double r = double{dof.GetMinimumFNumber()} / dof.GetRequestedFNumber();
    // A negative expected value means that the helper supplies it. For bias 0.25 the exponent is
    // 3.16 and x is 8.95, past the last boundary, so the position is 0.
    const double expected = c.expected >= 0 ? c.expected : LookupPosition(r, c.position);
    EXPECT_NEAR(dof.GetScatterLutPosition(), expected, 2e-5) << c.what;
    if (!c.manual) {
      // Checks the helper itself against the numbers in the table. The manual row is left out
      // because its position does not come from the aperture ratio.
      EXPECT_NEAR(LookupPosition(r, c.position), expected, 2e-5) << c.what;
    }
    if (c.index >= 0) {
      EXPECT_EQ(dof.GetScatterLutIndex(), c.index) << c.what;
    }
  }
  LensProbe gather;
  gather.Lens(50, 5.6f, 5000.0f);
  // Outside scatter mode the position is 0 whatever the lens is.
  EXPECT_EQ(gather.GetScatterLutPosition(), 0.0f);
  LensProbe unlimited;
  unlimited.m_dofParam.m_bScatterMethodMode = 1;
  unlimited.Lens(50, 5.6f, 5000.0f);
  unlimited.m_fScatterLutPosition = 0.4f;
  // With no limit there is no ratio to look up, so the stored position is returned unchanged
  // although the manual switch is off.
  EXPECT_EQ(unlimited.GetScatterLutPosition(), 0.4f);

  // Values: the current shape's coverage between the two levels around the position.
  LensProbe dof;
  ScatterLens(dof, 5.6f);
  const float coverage[4] = {0.8f, 0.6f, 0.4f, 0.2f};
  std::copy(coverage, coverage + 4, dof.m_aafScatterBokehLutCoverage[1]);
  for (int k = 0; k < 6; ++k) dof.m_afScatterBokehOpticsEnergy[k] = 0.5f + 0.1f * k;
  dof.m_fScatterBokehLutValueDefault = 0.33f;
  dof.m_fScatterBokehRadiusScaleDefault = 0.44f;
  // The factor 0.9999 keeps the level below 4 even at position 0, where it is 3.9996. Here it is
  // 1.189, so the value lies 0.189 of the way from entry 1 (0.6) to entry 2 (0.4), which is 0.5622
  // before the last factor.
  const double e = (1 - 0.702698) * 4 * 0.9999;
  const double value = (0.6 + (0.4 - 0.6) * (e - 1)) * 0.87890625;
  EXPECT_NEAR(dof.GetScatterBokehLutValue(true), value, 1e-5);
  EXPECT_EQ(dof.GetScatterBokehLutValue(false), 0.33f);
  EXPECT_NEAR(dof.GetScatterBokehRadiusScale(true, 2), value / 0.7853982 * 0.7 * 0.87890625, 1e-5);
  // Index 2 uses the energy 0.5 + 0.2 = 0.7; index -1 names no entry and gets the 0.9 of entry 4
  // on this object. Index 6 is one past the six entries and gives 0.
  EXPECT_NEAR(dof.GetScatterBokehRadiusScale(true, -1), value / 0.7853982 * 0.9 * 0.87890625, 1e-5);
  EXPECT_EQ(dof.GetScatterBokehRadiusScale(true, 6), 0.0f);
  EXPECT_EQ(dof.GetScatterBokehRadiusScale(false, 2), 0.44f);
  // Past the last level the last entry holds; a manual position outside [0, 1] holds the nearer
  // end (the first entry above 1, the last below 0), however far out it is.
  dof.m_fScatterLutPosition = 0.0f;
  EXPECT_NEAR(dof.GetScatterBokehLutValue(true), 0.2 * 0.87890625, 1e-6);
  dof.m_bScatterLutManual = 1;
  // The huge positions matter because (1 - position) * 4 can overflow a float to infinity, and
  // converting an out-of-range float to an integer is undefined in C++. The value has to be
  // limited before it becomes an index.
  const struct {
    float position;
    double coverage;
  } ends[] = {{1.0f, 0.8}, {1.5f, 0.8}, {2.5e27f, 0.8}, {FLT_MAX, 0.8}, {-0.5f, 0.2}, {-2.5e27f, 0.2}, {-FLT_MAX, 0.2}};
  for (const auto& end : ends) {
    dof.m_fScatterLutPosition = end.position;
    EXPECT_NEAR(dof.GetScatterBokehLutValue(true), end.coverage * 0.87890625, 1e-6) << end.position;
  }
  dof.m_bScatterLutManual = 0;
  dof.m_iScatterLutShape = 4;
  // A shape index of 4 gives 0, not the default value that the call with false returns.
  EXPECT_EQ(dof.GetScatterBokehLutValue(true), 0.0f);
}

TEST(DofSettings, ResampleModesAndScatterQuality) {
  // An up value of -1 derives the up pair from the down pair, turned round: 7 goes from LOGRGB to
  // RGB, so up goes from RGB to LOGRGB. An explicit up value, such as 2, overrides that. Accepted
  // values run from -1, meaning none, to 21.
  const struct {
    int32_t down, up, format;
    HRESULT result;
    HDRFMTPAIR eDown, eUp, eFormat;
  } cases[] = {
      {-1, -1, -1, S_OK, HDRFMTPAIR_NONE, HDRFMTPAIR_NONE, HDRFMTPAIR_NONE},
      {7, -1, 4, S_OK, HDRFMTPAIR_LOGRGB_RGB, HDRFMTPAIR_RGB_LOGRGB, HDRFMTPAIR_REINHARDRGBLUM_RGB},
      {14, -1, 21, S_OK, HDRFMTPAIR_RGBALUM_RGBFAST, HDRFMTPAIR_RGB_RGBALUM, HDRFMTPAIR_ALPHA_RGB},
      {18, -1, 0, S_OK, HDRFMTPAIR_LOGRGB_LOGRGB, HDRFMTPAIR_LOGRGB_LOGRGB, HDRFMTPAIR_NONE},
      {7, 2, -1, S_OK, HDRFMTPAIR_LOGRGB_RGB, HDRFMTPAIR_REINHARDRGB_RGBFAST, HDRFMTPAIR_NONE},
      {22, -1, 0, E_INVALIDARG, HDRFMTPAIR_REINHARDRGB_RGB, HDRFMTPAIR_RGB_REINHARDRGB, HDRFMTPAIR_RGB_REINHARDRGB},
      {-2, -1, 0, E_INVALIDARG, HDRFMTPAIR_REINHARDRGB_RGB, HDRFMTPAIR_RGB_REINHARDRGB, HDRFMTPAIR_RGB_REINHARDRGB},
      {0, 22, 0, E_INVALIDARG, HDRFMTPAIR_REINHARDRGB_RGB, HDRFMTPAIR_RGB_REINHARDRGB, HDRFMTPAIR_RGB_REINHARDRGB},
      {0, -3, 0, E_INVALIDARG, HDRFMTPAIR_REINHARDRGB_RGB, HDRFMTPAIR_RGB_REINHARDRGB, HDRFMTPAIR_RGB_REINHARDRGB},
      {0, 0, 22, E_INVALIDARG, HDRFMTPAIR_REINHARDRGB_RGB, HDRFMTPAIR_RGB_REINHARDRGB, HDRFMTPAIR_RGB_REINHARDRGB},
  };
  for (const auto& c : cases) {
    LensProbe dof;
    ASSERT_EQ(dof.SetApertureFilterResampleModes(1, -1, 3), S_OK);  // refused calls keep these
    EXPECT_EQ(dof.SetApertureFilterResampleModes(c.down, c.up, c.format), c.result) << c.down << " " << c.up;
    // A refused call is all or nothing: in the rows where just one argument is out of range, all
    // three settings still hold what the first call set.
    EXPECT_EQ(dof.GetApertureFilterDownFilter(), c.eDown) << c.down << " " << c.up;
    EXPECT_EQ(dof.GetApertureFilterUpFilter(), c.eUp) << c.down << " " << c.up;
    EXPECT_EQ(dof.GetApertureFilterResampleFormat(), c.eFormat) << c.down << " " << c.up;
  }

  // Quality 2 takes the full level even with the flag off. Quality 1 needs both level 1 and the
  // flag, and lower qualities never qualify in these rows.
  const struct {
    int32_t quality, level;
    bool flag, expected;
  } levels[] = {{2, 0, false, true}, {1, 1, true, true}, {1, 1, false, false},
                {1, 0, true, false}, {0, 1, true, false}, {-1, 1, true, false}};
  for (const auto& l : levels) {
    LensProbe dof;
    dof.m_dofParam.m_iScatterQuality = l.quality;
    EXPECT_EQ(dof.UsesFullScatterLevel(l.level, l.flag), l.expected) << l.quality << " " << l.level;
  }
}

TEST(DofSettings, ScatterSourceSelectPicksEachLevelsAlternative) {
  CRenderTexture small0("s0"), large0("l0"), maskedSmall0("ms0"), maskedLarge0("ml0"), small1("s1"), masked1("m1");
  DOF_LEVELPARAM levels[2] = {};
  levels[0].m_pResultSmall = &small0;
  levels[0].m_pResultLarge = &large0;
  levels[0].m_pResultMaskedBackgroundSmall = &maskedSmall0;
  levels[0].m_pResultMaskedBackgroundLarge = &maskedLarge0;
  levels[0].m_pResult = &small0;
  levels[0].m_pResultMaskedBackground = &maskedSmall0;
  // Level 1 is as wide as its source: it has only the small alternative.
  levels[1].m_pResultSmall = &small1;
  levels[1].m_pResultMaskedBackgroundSmall = &masked1;
  levels[1].m_pResult = &small1;
  levels[1].m_pResultMaskedBackground = &masked1;

  LensProbe dof;
  dof.m_pDOFLevelParam = levels;
  dof.m_nDOFLevelParams = 2;
  dof.m_dofParam.m_bAlternateLevelTextures = 1;
  EXPECT_EQ(dof.SetScatterSourceSelect(1.0f), S_OK);
  EXPECT_EQ(dof.GetScatterSourceSelect(), 1.0f);
  EXPECT_EQ(levels[0].m_pResult, &large0);
  EXPECT_EQ(levels[0].m_pResultMaskedBackground, &maskedLarge0);
  // Level 1's large pointers are null from the zero initialisation, so selecting the large
  // textures must keep its small ones and not hand out null.
  EXPECT_EQ(levels[1].m_pResult, &small1);
  EXPECT_EQ(levels[1].m_pResultMaskedBackground, &masked1);
  dof.SetScatterSourceSelect(0.0f);
  EXPECT_EQ(levels[0].m_pResult, &small0);
  EXPECT_EQ(levels[0].m_pResultMaskedBackground, &maskedSmall0);

  // Without alternative textures only the value is kept.
  dof.m_dofParam.m_bAlternateLevelTextures = 0;
  // The level still points at the small texture from the call before, so a switch to the large one
  // would show.
  dof.SetScatterSourceSelect(2.0f);
  EXPECT_EQ(dof.GetScatterSourceSelect(), 2.0f);
  EXPECT_EQ(levels[0].m_pResult, &small0);
  // The level array and its textures live on this test's stack, so the object is detached from
  // them before its destructor runs.
  dof.m_pDOFLevelParam = nullptr;
  dof.m_nDOFLevelParams = 0;
}

TEST(DofSettings, DepthConvertFactorNeedsTheSharedUtility) {
  // The shared utility is one per process. If one already existed, the E_FAIL below would not test
  // its absence, so the test stops here.
  ASSERT_EQ(CSingleTextureUtil::GetInstance(), nullptr);
  LensProbe dof;
  EXPECT_EQ(dof.SubmitDepthConvertFactor(), E_FAIL);
  EXPECT_EQ(CSingleTextureUtil::GetInstance(), nullptr) << "no utility may be made for the call";
}
