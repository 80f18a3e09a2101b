#include <gtest/gtest.h>

#include "renderpass/framework/MatrixRoutines.h"

namespace {

using Qo::Eva::EmMatrix;
using namespace Qo::Game::Common;

void ExpectNear(const EmMatrix& actual, const EmMatrix& expected, float tolerance) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(actual.m[r][c], expected.m[r][c], tolerance) << r << "," << c;
  }
}

// A matrix with element m13 = 2.
const EmMatrix kSample{{{2, 0, 1, 3}, {1, -1, 0, 2}, {0, 3, 1, -1}, {4, 1, -2, 0}}};

// By hand: the 2 x 2 minors of rows 0 and 1 are (01) -2, (02) -1, (03) 1, (12) 1, (13) 3, (23) 2;
// of rows 2 and 3 (01) -12, (02) -4, (03) 4, (12) -7, (13) 1, (23) -2. So the determinant is
// (-2)(-2) - (-1)(1) + (1)(-7) + (1)(4) - (3)(-4) + (2)(-12) = 4 + 1 - 7 + 4 + 12 - 24 = -10.
TEST(MatrixRoutinesTest, DeterminantByLaplaceExpansion) {
  EXPECT_FLOAT_EQ(matrixDeterminant(kSample), -10.0f);
  EXPECT_FLOAT_EQ(matrixDeterminant(Qo::Eva::EmMathConst::mIdentity), 1.0f);
  EmMatrix swapped = kSample;  // two rows exchanged: the sign turns
  std::swap(swapped.m[0], swapped.m[3]);
  EXPECT_FLOAT_EQ(matrixDeterminant(swapped), 10.0f);
}

// The inverse is exact cofactor quotients, also with m13 non-zero (element (0, 0) is the minor of
// rows 1 to 3 and columns 1 to 3, -12, over -10), and in place it gives the same.
TEST(MatrixRoutinesTest, InvertsOutOfPlaceAndInPlace) {
  const EmMatrix expected{
      {{1.2f, -2.2f, -0.8f, 0.2f}, {-1.0f, 2.0f, 1.0f, 0.0f}, {1.9f, -3.4f, -1.1f, -0.1f}, {-1.1f, 2.6f, 0.9f, -0.1f}}};
  EmMatrix inverse{};
  invertMatrix(inverse, kSample);
  ExpectNear(inverse, expected, 1e-5f);
  EXPECT_FLOAT_EQ(inverse.m[0][0], 1.2f);

  EmMatrix inPlace = kSample;
  invertMatrix(inPlace, inPlace);
  EXPECT_EQ(inPlace, inverse);
}

// Reflection in the plane n.p + d = 0: the "Reflect" pass's floor plane flips y; a tilted plane
// away from the origin moves points across it.
TEST(MatrixRoutinesTest, ReflectionMatrices) {
  EmMatrix out{};
  makeReflectionMatrix(out, {0.0f, 1.0f, 0.0f, 0.0f});
  ExpectNear(out, EmMatrix{{{1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}, 0.0f);

  makeReflectionMatrix(out, {0.6f, 0.8f, 0.0f, -2.0f});
  ExpectNear(out, EmMatrix{{{0.28f, -0.96f, 0, 0}, {-0.96f, -0.28f, 0, 0}, {0, 0, 1, 0}, {2.4f, 3.2f, 0, 1}}}, 1e-6f);
}

}  // namespace
