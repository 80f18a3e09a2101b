// The thin-lens model: focal length and aperture from the camera inputs, the circle of confusion
// against the thin-lens formula, the lens limit's power law, F-number stops, the focus limits and
// the depth-to-blur-factor conversion.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "LensProbe.h"

using namespace PPFX;

namespace {

// Thin lens: object at d, focus at s, focal length f, aperture diameter A.
double ThinLensCoc(double f, double A, double s, double d) { return A * f * (d - s) / (d * (s - f)); }

// The margin scales with the size of the expected value, and fabs keeps it positive for negative
// ones. An expected value of 0 leaves no margin at all, so such cases need EXPECT_NEAR with an
// absolute floor.
void ExpectRelative(double got, double expected, double tolerance, const char* what) {
  EXPECT_NEAR(got, expected, std::fabs(expected) * tolerance) << what;
}

}  // namespace

// The circle is signed: positive behind the focus plane and negative in front of it. For the 50 mm
// f/2 lens focused at 2000, an object at 1000 gives 25 * 50 * -1000 / (1000 * 1950) = -0.641.
TEST(DofLens, CircleOfConfusionIsTheThinLensValue) {
  const struct {
    double f, N, s, d;
  } cases[] = {
      {50, 2, 2000, 4000},    {50, 2, 2000, 1000},   {85, 1.4, 3000, 10000},
      {24, 8, 500, 100000},   {200, 4, 10000, 9000}, {35, 2.8, 1200, 1200},
  };
  for (const auto& c : cases) {
    LensProbe dof;
    ASSERT_EQ(dof.Lens(c.f, static_cast<float>(c.N), static_cast<float>(c.s)), S_OK);
    ExpectRelative(dof.GetFocalLength(), c.f, 1e-5, "focal length");
    ExpectRelative(dof.GetApertureDiameter(), c.f / c.N, 1e-5, "aperture");
    const double expected = ThinLensCoc(c.f, c.f / c.N, c.s, c.d);
    const float got = dof.GetCircleOfConfusion(static_cast<float>(c.d), true);
    // The last case has its object on the focus plane, where the expected value is 0 and a
    // relative margin would vanish. The floor of 1e-7 leaves room for float rounding there.
    EXPECT_NEAR(got, expected, std::max(std::fabs(expected) * 1e-4, 1e-7)) << c.f << " " << c.N << " " << c.s << " " << c.d;
    // The relative form is the circle divided by the sensor size, which is 24 when Lens() is
    // called without its fourth argument.
    EXPECT_NEAR(dof.GetCircleOfConfusionRelative(static_cast<float>(c.d)), expected / 24.0,
                std::max(std::fabs(expected) * 1e-4, 1e-7) / 24.0);
    EXPECT_TRUE(dof.IsLensValid());
  }
  // The 50 mm lens at f/2 focused at 2 m: an object at 4 m blurs to 0.3205 mm.
  LensProbe dof;
  dof.Lens(50, 2.0f, 2000.0f);
  EXPECT_NEAR(dof.GetCircleOfConfusion(4000.0f, false), 0.3205f, 1e-4f);
}

// Distances at or behind the lens fall outside the ordinary formula, so each has its own rule. The
// lens here has f = 50 and A = 25, with the image plane at v = 1 / (1/50 - 1/2000) = 51.28.
TEST(DofLens, BehindTheLensAndAtIt) {
  LensProbe dof;
  dof.Lens(50, 2.0f, 2000.0f);
  const float v = dof.GetImageDistance();
  const double f = dof.GetFocalLength(), A = dof.GetApertureDiameter();
  // The image distance satisfies the thin-lens equation.
  EXPECT_NEAR(1.0 / 50.0, 1.0 / 2000.0 + 1.0 / v, 1e-7);
  // Clamped, a point beyond the image plane counts as on it, where the circle vanishes.
  EXPECT_NEAR(dof.GetCircleOfConfusion(-10.0f * v, true), 0.0f, 1e-6f);
  // The image distance cancels out of this expression: 0.5 v * -25 / (-0.5 v) = 25, the full
  // aperture.
  EXPECT_NEAR(dof.GetCircleOfConfusion(-0.5f * v, false), (0.5 * v) * -A / (-0.5 * v), 1e-4);
  // The formula divides by the object distance. At 0 the result is the lowest finite float, the
  // sign the circle already has close in front of the lens, and clamping does not change it.
  EXPECT_EQ(dof.GetCircleOfConfusion(0.0f, false), -FLT_MAX);
  EXPECT_EQ(dof.GetCircleOfConfusion(0.0f, true), -FLT_MAX);

  // Defocus: the image of an object at y lies at 1 / (1/f - 1/y); the term is A (image - f).
  for (const double y : {100.0, 5000.0}) {
    // For y = 100 the image lies at 100 and the term is 25 * (100 - 50) = 1250; for y = 5000 it
    // lies at 50.505 and the term falls to about 12.6. The focus distance plays no part.
    const double image = 1.0 / (1.0 / f - 1.0 / y);
    EXPECT_NEAR(dof.GetDefocusTerm(static_cast<float>(y), false), A * (image - f), A * (image - f) * 1e-4) << y;
  }
  EXPECT_EQ(dof.GetDefocusTerm(0.0f, true), 0.0f);
  // At -25 the expected term is -((50 - 25) * 25 / -25) = 25.
  EXPECT_NEAR(dof.GetDefocusTerm(-25.0f, false), -((f - 25.0) * A / -25.0), 1e-4);
  // With the distance held at -f the factor f + y is 0, so the whole term vanishes.
  EXPECT_NEAR(dof.GetDefocusTerm(-1000.0f, true), 0.0f, 1e-6f);  // raised to -f
  // The same term of 25 over the 24-unit sensor, about 1.042.
  EXPECT_NEAR(dof.GetDefocusTermRelative(-25.0f), (f - 25.0) * A / 25.0 / 24.0, 1e-5);
}

TEST(DofLens, InputEdgeCases) {
  // Tangent 0 stands for a quarter-turn view.
  LensProbe wide;
  // The arguments used in these tests are, by position: 1 near clip, 3 tangent of the half view, 6
  // focus distance, 7 sensor size, 8 aperture value, 9 its type, 10 power, 11 reference view, 12
  // and 13 distance and size of the blur reference, 14 far limit, 15 near depth. Most are plain
  // floats, so a swapped pair still compiles.
  wide.SetLensParameters(0.1f, 1000.0f, 0.0f, 0, 0, 2000.0f, 24.0f, 2.0f, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_FLOAT_EQ(wide.GetFieldOfView(), 0.7853982f);

  // Focus 0: the infinity form of the focal length, and no valid lens.
  LensProbe infinity;
  // S_FALSE is a success code, so the SUCCEEDED macro does not tell this state from a valid lens;
  // callers have to compare with S_OK or ask IsLensValid().
  EXPECT_EQ(infinity.SetLensParameters(0.1f, 1000.0f, 0.5f, 0, 0, 0.0f, 24.0f, 2.0f, 0, 0, 0, 0, 0, 0, 0, 0), S_FALSE);
  // This is 24 / (2 * 0.5) = 24, the focal length for an image plane lying at the focal point.
  EXPECT_FLOAT_EQ(infinity.GetFocalLength(), 24.0f / (2.0f * 0.5f));
  EXPECT_FALSE(infinity.IsLensValid());
  // The two scalars start at -1, so the zeros checked below must have been written by the call.
  // The null arguments show that unwanted outputs may be left out.
  float u = -1, t = -1, factor[4] = {};
  infinity.GetDepthOfFieldParameters(nullptr, nullptr, nullptr, nullptr, nullptr, &u, &t, factor);
  EXPECT_EQ(u, 0.0f);
  EXPECT_EQ(t, 0.0f);
  EXPECT_EQ(factor[0], 1.0f);
  EXPECT_EQ(factor[1], 0.0f);
  EXPECT_EQ(factor[2], 1.0f);
  EXPECT_EQ(factor[3], 0.0f);

  // No sensor: not valid either.
  LensProbe blind;
  EXPECT_EQ(blind.Lens(50, 2.0f, 2000.0f, 0.0f), S_FALSE);
  EXPECT_FALSE(blind.IsLensValid());

  // F-number 0 (and an unknown input type): a pinhole of N = 1e20 that still counts as a lens.
  for (const int32_t type : {0, 9}) {
    LensProbe pinhole;
    // The tangent 0.234 gives a focal length of 24 * 2000 / 2 / (0.234 * 2000 + 12) = 50. Type 9
    // is treated like type 0 here, so both runs end as the same pinhole.
    EXPECT_EQ(pinhole.SetLensParameters(0.1f, 1000.0f, 0.234f, 0, 0, 2000.0f, 24.0f, 0.0f, type, 0, 0, 0, 0, 0, 0, 0),
              S_OK);
    EXPECT_EQ(pinhole.GetFNumber(), 1e20f);
    // The aperture is tiny but not zero, so later divisions by it or by the F-number stay finite.
    EXPECT_FLOAT_EQ(pinhole.GetApertureDiameter(), pinhole.GetFocalLength() / 1e20f);
    EXPECT_TRUE(pinhole.IsLensValid());
    EXPECT_NEAR(pinhole.GetCircleOfConfusion(4000.0f, true), 0.0f, 1e-15f);
  }
}

// The value is read by type: 0 is an F-number, 1 a diameter, and 2 and 3 are the same two given
// for a reference view and carried over to the current focal length.
TEST(DofLens, ApertureInputTypes) {
  // This tangent makes the focal length 50 at focus 2000 on a 24-unit sensor, so each expected
  // diameter is 50 / N.
  const float tan50 = LensProbe::TanHalfFovFor(50, 2000, 24);
  // A reference view whose focal length is 25 on the 24-unit sensor (infinity form).
  const float referenceFov = 2.0f * std::atan(24.0f / 50.0f);
  const struct {
    const char* what;
    float value;
    int32_t type;
    float power, referenceFov, step;
    double N, A, N0;
  } cases[] = {
      {"F-number", 4.0f, 0, 0, 0, 0, 4.0, 12.5, 4.0},
      {"F-number on stops", 5.0f, 0, 0, 0, 1.0f, 5.656854, 50 / 5.656854, 5.656854},
      {"diameter", 25.0f, 1, 0, 0, 0, 2.0, 25.0, 2.0},
      {"diameter on stops", 10.0f, 1, 0, 0, 1.0f, 5.656854, 50 / 5.656854, 5.656854},
      // N = (h / fr) f^(1-p) fr^p with p = 0: h f / fr; the request is h itself.
      {"F-number at the reference", 2.0f, 2, 0.0f, referenceFov, 0, 4.0, 12.5, 2.0},
      {"F-number at the reference, p = 1", 2.0f, 2, 1.0f, referenceFov, 0, 2.0, 25.0, 2.0},
      // A = (h / fr) f^p fr^(1-p) with p = 1: h f / fr.
      {"diameter at the reference", 5.0f, 3, 1.0f, referenceFov, 0, 5.0, 10.0, 5.0},
  };
  for (const auto& c : cases) {
    LensProbe dof;
    // The step is used while the lens is being set, so it has to be in place before the call.
    dof.m_fFNumberStopStep = c.step;
    ASSERT_EQ(dof.SetLensParameters(0.1f, 1000.0f, tan50, 0, 0, 2000.0f, 24.0f, c.value, c.type, c.power,
                                    c.referenceFov, 0, 0, 0, 0, 0),
              S_OK)
        << c.what;
    ExpectRelative(dof.GetFNumber(), c.N, 1e-4, c.what);
    ExpectRelative(dof.GetApertureDiameter(), c.A, 1e-4, c.what);
    // For types 2 and 3 the request can differ from the result: f/2 at the 25 reference with power
    // 0 becomes 2 * 50 / 25 = f/4, while the requested number stays 2. Rounding to stops, in
    // contrast, changes both.
    ExpectRelative(dof.GetRequestedFNumber(), c.N0, 1e-4, c.what);
    ExpectRelative(dof.GetInverseFNumber(), 1.0 / c.N, 1e-4, c.what);
  }
}

// A blur reference takes precedence over the ordinary aperture input. Value 99 with type 1 would
// mean a diameter of 99, and the results below show that it is not used.
TEST(DofLens, BlurReferenceSetsTheAperture) {
  const float tan50 = LensProbe::TanHalfFovFor(50, 2000, 24);
  LensProbe dof;
  // A blur reference of size 0.01 at 4000: h = |z| m (s - f)(e - f) / (e - s).
  ASSERT_EQ(dof.SetLensParameters(0.1f, 1000.0f, tan50, 0, 0, 2000.0f, 24.0f, 99.0f, 1, 0, 0, 4000.0f, -0.01f, 0, 0, 0),
            S_OK);
  const double m = 2.0 * tan50, f = 50.0;
  // With m = 0.468 this is 0.01 * 0.468 * 1950 * 3950 / 2000 = 18.02. The size was passed as
  // -0.01, so only its magnitude counts.
  ExpectRelative(dof.GetApertureDiameter(), 0.01 * m * (2000 - f) * (4000 - f) / 2000.0, 1e-4, "reference behind");
  // In front of the focus plane the sign turns with the distance, so the aperture stays positive.
  dof.SetLensParameters(0.1f, 1000.0f, tan50, 0, 0, 2000.0f, 24.0f, 99.0f, 1, 0, 0, 1000.0f, 0.01f, 0, 0, 0);
  // Here 0.01 * 0.468 * 1950 * 950 / 1000 = 8.67, a smaller aperture for the same blur size.
  ExpectRelative(dof.GetApertureDiameter(), 0.01 * m * (2000 - f) * (1000 - f) / 1000.0, 1e-4, "reference in front");
  // A reference on the focus plane itself blurs nothing (not 0 / 0).
  EXPECT_EQ(dof.SetLensParameters(0.1f, 1000.0f, tan50, 0, 0, 2000.0f, 24.0f, 99.0f, 1, 0, 0, 2000.0f, 0.01f, 0, 0, 0),
            S_OK);
  // The lens ends as the same pinhole that F-number 0 gives, which keeps the diameter and the
  // circle finite.
  EXPECT_EQ(dof.GetFNumber(), 1e20f);
  EXPECT_TRUE(std::isfinite(dof.GetApertureDiameter()));
  EXPECT_TRUE(std::isfinite(dof.GetCircleOfConfusion(4000.0f, true)));
}

// Stops are counted as 2 log2 N, rounded to the nearest multiple of the step and turned back. N =
// 5 is 4.64 stops, which rounds to 5 and gives 2^2.5 = 5.657; N = 3 with step 2 is 3.17 stops,
// which goes to 4 and gives f/4. A zero or negative step leaves N as it is.
TEST(DofLens, StopQuantisation) {
  const struct {
    float N, step, expected;
  } cases[] = {
      {5.0f, 1.0f, 5.656854f}, {4.5f, 1.0f, 4.0f}, {5.0f, 0.0f, 5.0f},
      {4.5f, -1.0f, 4.5f},     {3.0f, 2.0f, 4.0f}, {2.9f, 0.5f, 2.828427f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(CDepthOfField::QuantizeFNumber(c.N, c.step), c.expected, 1e-4f) << c.N << " step " << c.step;
  }
}

TEST(DofLens, MinimumFNumberFollowsThePowerLawThroughItsPoints) {
  const double s = 5000, S = 24;
  // CalcMinimumFNumber takes a view angle, so each wanted focal length is first turned into the
  // view that produces it at this focus distance and sensor size.
  auto fovFor = [&](double f) { return 2.0f * std::atan(LensProbe::TanHalfFovFor(f, s, S)); };
  auto nmin = [&](const LensProbe& dof, double f) {
    return dof.CalcMinimumFNumber(fovFor(f), static_cast<float>(s), static_cast<float>(S));
  };
  // A straight line through both points on logarithmic axes: it returns n1 at f1 and n2 at f2, and
  // goes on with the same slope outside them.
  auto law = [](double f, double f1, double n1, double f2, double n2) {
    return n1 * std::pow(f / f1, std::log(n2 / n1) / std::log(f2 / f1));
  };

  LensProbe one;
  one.m_bLensReferencesAreFocalLengths = 1;
  one.m_fLensMinFNumber1 = 2.8f;
  one.m_fLensReference1 = 24.0f;
  // A single point leaves the slope open, so a fixed exponent of 0.25 applies. At 96, four times
  // the reference, the limit is 2.8 * 4^0.25 = 3.96.
  for (const double f : {24.0, 50.0, 96.0}) {
    EXPECT_NEAR(nmin(one, f), 2.8 * std::pow(f / 24.0, 0.25), 2e-4) << "one point at " << f;
  }

  LensProbe two;
  two.m_bLensReferencesAreFocalLengths = 1;
  two.m_fLensMinFNumber1 = 2.8f;
  two.m_fLensReference1 = 24.0f;
  two.m_fLensMinFNumber2 = 5.6f;
  two.m_fLensReference2 = 105.0f;
  // The focal length 150 lies beyond the second point and checks that the law is extended there,
  // not held at 5.6: the limit is about 6.62.
  for (const double f : {24.0, 50.0, 105.0, 150.0}) {
    EXPECT_NEAR(nmin(two, f), law(f, 24, 2.8, 105, 5.6), 2e-4) << "two points at " << f;
  }

  // Three points, given in either order: each focal length uses the segment that encloses it.
  const float points[2][6] = {{2.8f, 24.0f, 4.0f, 70.0f, 5.6f, 200.0f}, {5.6f, 200.0f, 4.0f, 70.0f, 2.8f, 24.0f}};
  for (const auto& p : points) {
    LensProbe three;
    three.m_bLensReferencesAreFocalLengths = 1;
    three.m_fLensMinFNumber1 = p[0];
    three.m_fLensReference1 = p[1];
    three.m_fLensMinFNumber2 = p[2];
    three.m_fLensReference2 = p[3];
    three.m_fLensMinFNumber3 = p[4];
    three.m_fLensReference3 = p[5];
    // Up to the middle point the first segment applies. At 70 both segments give 4.0, so the limit
    // has no jump where they meet.
    for (const double f : {24.0, 40.0, 70.0}) {
      EXPECT_NEAR(nmin(three, f), law(f, 24, 2.8, 70, 4.0), 2e-4) << "three points at " << f << " from " << p[0];
    }
    // Beyond the last point, at 300, the segment from 70 to 200 is extended.
    for (const double f : {120.0, 200.0, 300.0}) {
      EXPECT_NEAR(nmin(three, f), law(f, 70, 4.0, 200, 5.6), 2e-4) << "three points at " << f << " from " << p[0];
    }
  }

  // References as views: the focal lengths come from the thin-lens form at the focus distance.
  LensProbe view;
  view.m_fLensMinFNumber1 = 2.0f;
  view.m_fLensReference1 = 0.8f;
  // Focal length 58.5 for the view 0.4 and 28.2 for 0.8, so the expected limit is 2 * 2.073^0.25 =
  // 2.40.
  auto fl = [&](double fov) { return (S * s / 2) / (std::tan(fov / 2) * s + S / 2); };
  EXPECT_NEAR(view.CalcMinimumFNumber(0.4f, 5000.0f, 24.0f), 2.0 * std::pow(fl(0.4) / fl(0.8), 0.25), 2e-4);

  // The results fall into three kinds: 0 when no limit is set, the first F-number unchanged when
  // it has no reference, and -1 when the limit cannot be computed. Two points at one focal length
  // belong to the last kind, because the slope would divide by log(1) = 0.
  const struct {
    const char* what;
    float n1, r1, n2, r2, fov, s, S, expected;
  } edges[] = {
      {"no limit", 0.0f, 24.0f, 0, 0, 0.5f, 5000, 24, 0.0f},
      {"no reference", 2.8f, 0.0f, 0, 0, 0.5f, 5000, 24, 2.8f},
      {"no view", 2.8f, 24.0f, 0, 0, 0.0f, 5000, 24, -1.0f},
      {"no focus", 2.8f, 24.0f, 0, 0, 0.5f, 0, 24, -1.0f},
      {"no sensor", 2.8f, 24.0f, 0, 0, 0.5f, 5000, 0, -1.0f},
      {"two points at one focal length", 2.8f, 24.0f, 4.0f, 24.0f, 0.5f, 5000, 24, -1.0f},
      {"two equal points at one focal length", 2.8f, 24.0f, 2.8f, 24.0f, 0.5f, 5000, 24, -1.0f},
  };
  for (const auto& e : edges) {
    LensProbe dof;
    dof.m_bLensReferencesAreFocalLengths = 1;
    dof.m_fLensMinFNumber1 = e.n1;
    dof.m_fLensReference1 = e.r1;
    dof.m_fLensMinFNumber2 = e.n2;
    dof.m_fLensReference2 = e.r2;
    EXPECT_EQ(dof.CalcMinimumFNumber(e.fov, e.s, e.S), e.expected) << e.what;
  }
}

// The clamp must act the same way however the aperture is given, and the limit is reported even
// when it is not applied.
TEST(DofLens, LensLimitClampsTheAperture) {
  // f/1.4 asked for as an F-number (type 0) and as a diameter (type 1), on a lens limited to f/2.8.
  for (const int32_t type : {0, 1}) {
    for (const bool clamp : {false, true}) {
      LensProbe dof;
      dof.m_bLensReferencesAreFocalLengths = 1;
      dof.m_fLensMinFNumber1 = 2.8f;
      dof.m_fLensReference1 = 50.0f;
      dof.m_bClampToMinimumFNumber = clamp ? 1 : 0;
      // The reference sits at focal length 50 and this tangent yields just that, so the limit is
      // 2.8 itself with no power law in play.
      const float tan50 = LensProbe::TanHalfFovFor(50, 5000, 24);
      // The same request in either form: f/1.4, or a diameter of 50 / 1.4 = 35.7.
      const float value = type == 0 ? 1.4f : 50.0f / 1.4f;
      ASSERT_EQ(dof.SetLensParameters(0.1f, 1000.0f, tan50, 0, 0, 5000.0f, 24.0f, value, type, 0, 0, 0, 0, 0, 0, 0),
                S_OK);
      const float nMin = dof.GetMinimumFNumber();
      EXPECT_NEAR(nMin, 2.8f, 1e-4f);
      const float N = clamp ? nMin : 1.4f;
      EXPECT_NEAR(dof.GetFNumber(), N, 1e-4f) << type << " " << clamp;
      // Clamping changes the requested number as well as the final one, so the original 1.4 cannot
      // be read back afterwards.
      EXPECT_NEAR(dof.GetRequestedFNumber(), N, 1e-4f) << type << " " << clamp;
      EXPECT_NEAR(dof.GetApertureDiameter(), dof.GetFocalLength() / N, 1e-3f) << type << " " << clamp;
      // The ratio is 2.8 / 1.4 = 2 for the lens left open beyond its limit and 1 once it is
      // clamped.
      EXPECT_NEAR(dof.GetApertureOpeningRatio(), nMin / N, 1e-4f) << type << " " << clamp;
    }
  }
  // A limit that cannot be computed leaves the lens unlimited, never a NaN.
  LensProbe broken;
  broken.m_bLensReferencesAreFocalLengths = 1;
  broken.m_fLensMinFNumber1 = 2.8f;
  broken.m_fLensReference1 = 50.0f;
  broken.m_fLensMinFNumber2 = 2.8f;
  broken.m_fLensReference2 = 50.0f;
  broken.m_bClampToMinimumFNumber = 1;
  ASSERT_EQ(broken.Lens(50, 1.4f, 5000.0f), S_OK);
  // CalcMinimumFNumber answers -1 for these two equal points, but the stored limit is 0, meaning
  // none. That is why f/1.4 survives although the clamp is switched on.
  EXPECT_EQ(broken.GetMinimumFNumber(), 0.0f);
  EXPECT_FLOAT_EQ(broken.GetFNumber(), 1.4f);
  EXPECT_EQ(broken.GetApertureOpeningRatio(), 0.0f);
}

TEST(DofLens, FocusLimitsAndDerivedQuantities) {
  LensProbe dof;
  // The frame height has to be set before the lens, because the permissible circle is one pixel
  // row of the sensor: 24 / 720 = 0.0333.
  dof.m_uiFrameHeight = 720;
  dof.Lens(50, 2.0f, 2000.0f);
  const double f = 50, N = 2, s = 2000, c = 24.0 / 720, A = 25;
  EXPECT_FLOAT_EQ(dof.GetPermissibleCircleOfConfusion(), static_cast<float>(c));
  EXPECT_FLOAT_EQ(dof.GetInverseCocDivisor(), 1.0f / 720);
  // H = 2500 / (2 * 0.0333) + 50 = 37550.
  const double H = f * f / (N * c) + f;
  ExpectRelative(dof.GetHyperfocalDistance(), H, 1e-4, "hyperfocal");
  // The near limit is 1898.9 and the far limit 2112.5. They use a simpler form than the front and
  // rear depths below, so one cannot be derived from the other: 2000 - 1898.9 is 101.1, while the
  // front depth is 98.9.
  ExpectRelative(dof.GetNearFocusLimit(), H * s / (H + s), 1e-4, "near limit");
  ExpectRelative(dof.GetFarFocusLimit(), H * s / (H - s), 1e-4, "far limit");
  ExpectRelative(dof.GetFrontDepthOfField(), N * c * s * (s - f) / (f * f + N * c * (s - f)), 1e-4, "front");
  ExpectRelative(dof.GetRearDepthOfField(), N * c * s * (s - f) / (f * f - N * c * (s - f)), 1e-4, "rear");
  // The image distance is 51.28, so the working F-number rises slightly from 2 to 2.051.
  const double v = f * s / (s - f), Nw = N * v / f;
  ExpectRelative(dof.GetMagnification(), v / s, 1e-4, "magnification");
  ExpectRelative(dof.GetWorkingFNumber(), Nw, 1e-4, "working F-number");
  ExpectRelative(dof.GetScaledWorkingFNumber(), Nw * c, 1e-4, "scaled working F-number");
  ExpectRelative(dof.GetApertureRadiusForFocalLength(10.0f), 10.0 / (2 * Nw), 1e-4, "radius");
  // 2.4392 is twice the 1.22 of the Airy formula, which turns a radius into a diameter. The second
  // argument divides the result.
  ExpectRelative(dof.GetAiryDiscDiameter(550e-6f, 0.01f), Nw * 2.4392 * 550e-6 / 0.01, 1e-4, "airy");
  ExpectRelative(dof.GetAiryDiscDiameterRelative(550e-6f, 0.01f), Nw * 2.4392 * 550e-6 / 0.01 / 24, 1e-4, "airy/S");
  ExpectRelative(dof.GetEffectiveWorkingFNumber(), Nw, 1e-4, "effective working");
  EXPECT_EQ(dof.GetEffectiveFNumber(), dof.GetFNumber());

  float out[8];
  float factor[4];
  // The outputs come in the order focus distance, focal length, F-number, aperture, sensor size,
  // blur term, blur term over sensor size, and the four conversion factors.
  dof.GetDepthOfFieldParameters(&out[0], &out[1], &out[2], &out[3], &out[4], &out[5], &out[6], factor);
  EXPECT_EQ(out[0], 2000.0f);
  EXPECT_NEAR(out[1], f, 1e-3);
  EXPECT_EQ(out[2], 2.0f);
  EXPECT_NEAR(out[3], A, 1e-3);
  EXPECT_EQ(out[4], 24.0f);
  // A f / (s - f) = 0.641 is the value the circle of confusion approaches for an infinitely
  // distant object.
  EXPECT_NEAR(out[5], A * f / (s - f), 1e-5);
  EXPECT_NEAR(out[6], A * f / (s - f) / 24, 1e-6);
  // The aperture alone, without a sensor-size output, writes only the aperture.
  float aperture = 0;
  dof.GetDepthOfFieldParameters(nullptr, nullptr, nullptr, &aperture, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NEAR(aperture, A, 1e-3);

  // Focused beyond the hyperfocal distance: everything behind is sharp.
  dof.Lens(50, 2.0f, 40000.0f);
  // At focus 40000, past H = 37550, the denominator H - s turns negative, and so does that of the
  // rear depth. FLT_MAX stands for infinity in both.
  EXPECT_EQ(dof.GetFarFocusLimit(), FLT_MAX);
  EXPECT_EQ(dof.GetRearDepthOfField(), FLT_MAX);
}

// Passing -1 takes the precision from the level format: the channel width for the 8 and 16 bit
// normalised formats, 0 for the float formats and 24 for the two others in the table.
TEST(DofLens, DepthPrecisionFollowsTheLevelFormat) {
  const struct {
    DXGI_FORMAT format;
    int32_t bits;
  } formats[] = {
      {DXGI_FORMAT_R16G16B16A16_UNORM, 16},  {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 8}, {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, 8},
      {DXGI_FORMAT_R32G32B32A32_FLOAT, 0},   {DXGI_FORMAT_R16G16B16A16_FLOAT, 0},  {DXGI_FORMAT_UNKNOWN, 24},
      {DXGI_FORMAT_R10G10B10A2_UNORM, 24},   {DXGI_FORMAT_R16_UNORM, 16},          {DXGI_FORMAT_R11G11B10_FLOAT, 0},
  };
  for (const auto& f : formats) {
    LensProbe dof;
    dof.m_dofParam.m_eLevelTextureFormat = f.format;
    EXPECT_EQ(dof.SetDepthPrecisionBits(-1), S_OK);
    EXPECT_EQ(dof.GetDepthPrecisionBits(), f.bits) << f.format;
    // Zero bits switch the conversion off, which is how float levels go without it.
    EXPECT_EQ(dof.IsDepthConvertActive(), f.bits != 0) << f.format;
  }
  LensProbe dof;
  dof.m_dofParam.m_eLevelTextureFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
  dof.SetDepthPrecisionBits(12);
  // An explicit precision wins over the 8 bits that the format would give.
  EXPECT_EQ(dof.GetDepthPrecisionBits(), 12);
  dof.SetDepthPrecisionBits(0);
  EXPECT_FALSE(dof.IsDepthConvertActive());
  dof.m_bDepthConvertForced = 1;
  dof.SetDepthPrecisionBits(0);
  // The forced flag keeps the conversion active even at 0 bits.
  EXPECT_TRUE(dof.IsDepthConvertActive());
}

TEST(DofLens, DepthConvertFactor) {
  // 50 mm at f/2 focused at 2000 on a 24-unit sensor: t = u / S.
  const double t = 25.0 * 50 / 1950 / 24;
  // A far limit nearer than the focus changes w to (2000 - 100) / 100 * t = 19 t, so C = 1 / 20;
  // one beyond the focus has no effect. The forced rows use 64000 * near / focus, which is 16 for
  // a near depth of 0.5. A smaller far limit takes the place of that depth, and without a near
  // depth the clip plane 0.1 serves.
  const struct {
    const char* what;
    int32_t bits;
    bool forced;
    float farLimit, depthNear;
    double C;
    bool plain;
  } cases[] = {
      {"8 bits", 8, false, 0, 0, t / (0.2 + t), false},
      {"10 bits", 10, false, 0, 0, t / (0.4 + t), false},
      {"16 bits", 16, false, 0, 0, t / (1.0 + t), false},
      {"8 bits, focus beyond the far limit", 8, false, 100, 0, t / ((2000 - 100) / 100.0 * t + t), false},
      {"8 bits, focus before the far limit", 8, false, 5000, 0, t / (0.2 + t), false},
      {"forced without precision", 0, true, 0, 0.5f, 64000 * 0.5 / 2000, true},
      {"forced, far limit nearer", 0, true, 0.25f, 0.5f, 64000 * 0.25 / 2000, true},
      {"forced, clip plane as near", 0, true, 0, 0, 64000 * 0.1 / 2000, true},
  };
  for (const auto& c : cases) {
    LensProbe dof;
    dof.m_bDepthConvertForced = c.forced ? 1 : 0;
    // Both the flag and the precision come before SetLensParameters, as the factors are read
    // straight after that call.
    dof.SetDepthPrecisionBits(c.bits);
    ASSERT_EQ(dof.SetLensParameters(0.1f, 1000.0f, LensProbe::TanHalfFovFor(50, 2000, 24), 0, 0, 2000.0f, 24.0f, 2.0f,
                                    0, 0, 0, 0, 0, c.farLimit, c.depthNear, 0),
              S_OK);
    const float* k = dof.GetDepthConvertFactor();
    // The unforced C is held to 0.0001..0.5, while the forced one may be far larger, such as 16.
    // No row reaches either bound.
    const double C = std::clamp(c.C, c.plain ? 0.0 : 1e-4, c.plain ? 1e30 : 0.5);
    EXPECT_NEAR(k[0], C, C * 1e-4) << c.what;
    if (c.plain) {
      // The four numbers form a pair of linear maps that undo each other: y = C x - C, and x = y /
      // C + 1.
      EXPECT_NEAR(k[1], -C, C * 1e-4) << c.what;
      EXPECT_NEAR(k[2], 1 / C, 1e-4 / C) << c.what;
      EXPECT_EQ(k[3], 1.0f) << c.what;
    } else {
      // Here the pair is y = C x + (1 - C) and its inverse x = y / C - (1 - C) / C. The value 1
      // maps to itself, and 0 maps to 1 - C.
      EXPECT_NEAR(k[1], 1 - C, 1e-5) << c.what;
      EXPECT_NEAR(k[2], 1 / C, 1e-4 / C) << c.what;
      EXPECT_NEAR(k[3], -(1 - C) / C, 1e-4 / C) << c.what;
    }
  }
  // Inactive conversion: the neutral factor.
  LensProbe off;
  // The lens itself is valid and has a blur term, so it is the zero precision alone that keeps the
  // factors neutral.
  off.SetDepthPrecisionBits(0);
  off.Lens(50, 2.0f, 2000.0f);
  EXPECT_EQ(off.GetDepthConvertFactor()[0], 1.0f);
  EXPECT_EQ(off.GetDepthConvertFactor()[1], 0.0f);
  EXPECT_EQ(off.GetDepthConvertFactor()[2], 1.0f);
  EXPECT_EQ(off.GetDepthConvertFactor()[3], 0.0f);
}
