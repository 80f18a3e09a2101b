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
