// The lens projection and the inverse tone curves on the CPU.
#include <gtest/gtest.h>

#include <cmath>

#include "GPUTextureUtil.h"

using namespace PPFX;

namespace {

TEST(LensMath, ProjectionOfEachAxisAndOfAnUnknownOne) {
  const float fov = 1.0f, aspect = 2.0f;
  float F = -1, ex = -1, ey = -1, A = -1;
  struct Case {
    int32_t axis;
    float ex, ey;
  } cases[] = {{0, 2.0f, 1.0f}, {1, 1.0f, 0.5f}, {2, 2.0f / std::sqrt(5.0f), 1.0f / std::sqrt(5.0f)}, {3, 0, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(CalcLensProjection(fov, aspect, 0.5f, 0, 0, 0, 0, c.axis, 2.0f, &F, &ex, &ey, &A), 0);
    EXPECT_NEAR(ex, c.ex / 2.0f, 1e-6f) << c.axis;
    EXPECT_NEAR(ey, c.ey / 2.0f, 1e-6f) << c.axis;
    EXPECT_EQ(A, 0.5f);
  }
  EXPECT_EQ(F, 0.0f);  // axis 3: no angle at all
  // Axis 0 at zoom 2: the tangent of the half angle doubles.
  CalcLensProjection(fov, aspect, 0.5f, 0, 0, 0, 0, 0, 2.0f, &F, nullptr, nullptr, nullptr);
  EXPECT_NEAR(std::tan(F / 2.0f), 2.0f * std::tan(0.5f), 1e-5f);
  // Above the switch angle and below f, the amount shrinks by the cube root of the ratio.
  CalcLensProjection(1.5f, aspect, 1.0f, 1.0f, 0.5f, 2.0f, 1.0f, 0, 1.0f, nullptr, nullptr, nullptr, &A);
  EXPECT_NEAR(A, std::cbrt(0.5f), 1e-6f);
}

TEST(LensMath, AmountZeroAndTheCentreAreFixedPoints) {
  const float points[][2] = {{0.1f, 0.2f}, {0.9f, 0.35f}, {0.5f, 0.99f}, {0.0f, 0.0f}};
  for (uint8_t inverse : {0, 1}) {
    for (const auto& p : points) {
      float out[2];
      TransformTexCoordByLensDistortion(out, inverse, p, 1.2f, 1.5f, 0.0f, 0, 0, 0, 0, 0, 1.0f);
      EXPECT_NEAR(out[0], p[0], 1e-6f);
      EXPECT_NEAR(out[1], p[1], 1e-6f);
    }
    for (float amount : {-0.5f, 0.3f, 1.0f}) {
      const float centre[2] = {0.5f, 0.5f};
      float out[2];
      TransformTexCoordByLensDistortion(out, inverse, centre, 1.2f, 1.5f, amount, 0, 0, 0, 0, 2, 1.3f);
      EXPECT_EQ(out[0], 0.5f);
      EXPECT_EQ(out[1], 0.5f);
    }
  }
  // Full conversion to equidistant pulls a corner point inwards; the inverse pushes it out.
  const float corner[2] = {0.9f, 0.9f};
  float in[2], out[2];
  TransformTexCoordByLensDistortion(in, 0, corner, 1.5f, 1.0f, 1.0f, 0, 0, 0, 0, 0, 1.0f);
  TransformTexCoordByLensDistortion(out, 1, corner, 1.5f, 1.0f, 1.0f, 0, 0, 0, 0, 0, 1.0f);
  EXPECT_LT(in[0], 0.9f);
  EXPECT_GT(out[0], 0.9f);
}

// Below the switch angle d the lens bends toward a fisheye: the amount scales by (fov - d) / (d - e),
// or is negated at or below the lower angle e, and the angle is remapped through g. Outside
// 0 < d <= pi nothing changes. References in double from the formulas.
TEST(LensMath, SwitchAngleBendsTheAmountAndTheAngle) {
  struct Case {
    float fov, amount, d, e, f, g;
    double wantFov, wantAmount;
  } cases[] = {
      // between e and d: amount x (0.6 - 1) / (1 - 0.2); l = 1 - (0.6 - 0.2) / 1 = 0.6
      {0.6f, 0.8f, 1.0f, 0.2f, 2.0f, 0.8f, std::atan(std::cbrt(std::tan(0.6 * 0.8))), 0.8 * -0.4 / 0.8},
      // at or below e: the amount flips and l clamps to 1
      {0.1f, 0.8f, 1.0f, 0.2f, 2.0f, 0.8f, std::atan(std::cbrt(std::tan(0.8))), -0.8},
      // at or above d with f not above the angle: unchanged
      {1.5f, 0.8f, 1.0f, 0.2f, 1.2f, 0.8f, 1.5, 0.8},
      // d outside (0, pi]: unchanged
      {0.6f, 0.8f, 4.0f, 0.2f, 2.0f, 0.8f, 0.6, 0.8},
      {0.6f, 0.8f, 0.0f, 0.2f, 2.0f, 0.8f, 0.6, 0.8},
  };
  for (const Case& c : cases) {
    float F = -1, A = -1;
    ASSERT_EQ(CalcLensProjection(c.fov, 1.0f, c.amount, c.d, c.e, c.f, c.g, 0, 1.0f, &F, nullptr, nullptr, &A), 0);
    EXPECT_NEAR(F, c.wantFov, 2e-6) << c.fov << " " << c.d;
    EXPECT_NEAR(A, c.wantAmount, 2e-6) << c.fov << " " << c.d;
  }
}

// The radial factor of each direction, against the formulas in double: rectilinear to equidistant
// atan(tan(F/2) r) (2/F) / r, and back tan(r F/2) / (tan(F/2) r), raised to the amount.
TEST(LensMath, RadialFactorOfEachDirection) {
  const double F = 1.2;
  const float point[2] = {0.8f, 0.5f};  // X = 0.6, Y = 0 at aspect 1, axis 0, zoom 1
  const double r = 0.6;
  for (float amount : {1.0f, 0.5f}) {
    const double toEquidistant = std::pow(std::atan(std::tan(F / 2) * r) * (2 / F) / r, amount);
    const double toRectilinear = std::pow(std::tan(r * F / 2) / (std::tan(F / 2) * r), amount);
    float out[2];
    TransformTexCoordByLensDistortion(out, 0, point, 1.2f, 1.0f, amount, 0, 0, 0, 0, 0, 1.0f);
    EXPECT_NEAR(out[0], r * toEquidistant / 2 + 0.5, 1e-6) << amount;
    EXPECT_NEAR(out[1], 0.5f, 1e-7);
    TransformTexCoordByLensDistortion(out, 1, point, 1.2f, 1.0f, amount, 0, 0, 0, 0, 0, 1.0f);
    EXPECT_NEAR(out[0], r * toRectilinear / 2 + 0.5, 1e-6) << amount;
  }
  // Far off axis the equidistant angle passes a right angle: it stops just short of it, so the
  // point lands far outside but finite.
  const float corner[2] = {1.0f, 1.0f};
  float out[2];
  TransformTexCoordByLensDistortion(out, 1, corner, 3.0f, 1.0f, 1.0f, 0, 0, 0, 0, 0, 1.0f);
  EXPECT_TRUE(std::isfinite(out[0]) && std::isfinite(out[1]));
  EXPECT_GT(out[0], 1000.0f);
  EXPECT_EQ(out[0], out[1]);
}

TEST(ToneCurves, PremapFormsAndInverseEdges) {
  for (int32_t t = 0; t < 16; ++t) {
    const bool premap = t == 3 || t == 5 || t == 7 || t == 9 || t == 11 || t == 12 || t == 13 || t == 15;
    EXPECT_EQ(HDRTMAP_IsPremap(t), premap) << t;
  }
  EXPECT_EQ(HDRTMAP_InverseTonemap(0, 0.7f, 8.0f, 2.0f), 0.7f);
  EXPECT_EQ(HDRTMAP_InverseTonemap(1, -0.3f, 8.0f, 2.0f), -0.3f);
  EXPECT_EQ(HDRTMAP_InverseTonemap(16, 0.25f, 8.0f, 2.0f), 0.25f);
  EXPECT_EQ(HDRTMAP_InverseTonemap(14, 0.25f, 8.0f, 2.0f), 0.5f);
  for (int32_t t : {2, 3, 4, 6, 7, 8, 10, 11, 13}) {
    for (float y : {0.0f, -0.5f}) EXPECT_EQ(HDRTMAP_InverseTonemap(t, y, 8.0f, 2.0f), 0.0f) << t;
  }
  // White maps back to the white value in the Reinhard and logarithmic families.
  EXPECT_NEAR(HDRTMAP_InverseTonemap(2, 1.0f, 8.0f, 2.0f), 8.0f, 1e-4f);
  EXPECT_NEAR(HDRTMAP_InverseTonemap(6, 1.0f, 8.0f, 2.0f), 8.0f, 1e-4f);
  EXPECT_NEAR(HDRTMAP_InverseTonemap(10, 0.5f, 8.0f, 2.0f), std::log(2.0f) * 2.0f, 1e-6f);
}

}  // namespace
