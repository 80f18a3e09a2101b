/*
 * Checks the vector, matrix, rotation, camera and scalar helpers against formulas worked out
 * separately in double precision. Matrices are stored by rows and multiply row vectors from the
 * right, so translation sits in elements 12 to 14 and the left factor of a product acts first.
 * Random inputs come from generators with fixed seeds, so a failing trial repeats. Some tests feed
 * one PPFX routine into another, such as axis rotations and MatrixMultiply into the Euler check,
 * so a fault in a basic routine can also show up in later tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

#include "GPUMath.h"
#include "MathTestUtil.h"

using namespace MathTest;

namespace {

// A matrix with a perspective column, so that divides and the w row all matter.
constexpr float kM[16] = {2, 0.5f, -1, 0.25f, 0.1f, 3, 0.2f, -0.5f, -0.3f, 0.4f, 1.5f, 1, 5, -6, 7, 2};

TEST(GPUMathVectors, TransformsMatchTheRowVectorProduct) {
  const float p3[3] = {1.5f, -2, 0.75f};
  const float p2[2] = {-0.5f, 4};
  const float v4[4] = {1, 2, 3, 0.5f};
  // The references differ in the fourth component they assume: 1 for points, so translation
  // applies, and 0 for the normal, so it drops out. The 2D point also takes z = 0.
  const auto ref3 = RowTimesD({p3[0], p3[1], p3[2], 1}, kM);
  const auto ref2 = RowTimesD({p2[0], p2[1], 0, 1}, kM);
  const auto ref4 = RowTimesD({v4[0], v4[1], v4[2], v4[3]}, kM);
  const auto refNormal = RowTimesD({p3[0], p3[1], p3[2], 0}, kM);
  constexpr double kTol = 1e-5;

  float out[4] = {9, 9, 9, 9};
  PPFX::GPUMath_Vec4Transform(out, v4, kM);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], ref4[i], kTol) << "Vec4Transform " << i;
  // The Coord variants divide by the transformed w, which is 3.25 for this vector and 4.125 for
  // the 3D point below, so a missing divide is far outside the tolerance.
  PPFX::GPUMath_Vec4TransformCoord(out, v4, kM);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], ref4[i] / ref4[3], kTol) << "Vec4TransformCoord " << i;
  PPFX::GPUMath_TransformCoord3(out, p3, kM);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], ref3[i] / ref3[3], kTol) << "TransformCoord3 " << i;
  // The Point variants skip the divide even though this matrix yields w = 4.125. They suit affine
  // matrices, where w stays 1.
  PPFX::GPUMath_TransformPoint3(out, p3, kM);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], ref3[i], kTol) << "TransformPoint3 " << i;
  PPFX::GPUMath_TransformPoint3ToVec4(out, p3, kM);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], ref3[i], kTol) << "TransformPoint3ToVec4 " << i;
  // The fourth output is set to the constant 1 and is not the computed w.
  EXPECT_EQ(out[3], 1.0f);
  PPFX::GPUMath_TransformPoint2(out, p2, kM);
  for (int i = 0; i < 2; ++i) EXPECT_NEAR(out[i], ref2[i], kTol) << "TransformPoint2 " << i;
  PPFX::GPUMath_TransformPoint2ToVec4(out, p2, kM);
  for (int i = 0; i < 2; ++i) EXPECT_NEAR(out[i], ref2[i], kTol) << "TransformPoint2ToVec4 " << i;
  // Here z is the constant 0, although the full product would give 8.3.
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_EQ(out[3], 1.0f);
  PPFX::GPUMath_TransformNormal3(out, p3, kM);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], refNormal[i], kTol) << "TransformNormal3 " << i;
  PPFX::GPUMath_TransformNormal3Transposed(out, p3, kM);
  for (int i = 0; i < 3; ++i) {
    // Takes the dot product with the rows of the upper 3x3 part instead of its columns, which is
    // multiplication by its transpose. For a pure rotation that is the inverse.
    const double dot = p3[0] * double{kM[4 * i]} + p3[1] * double{kM[4 * i + 1]} + p3[2] * double{kM[4 * i + 2]};
    EXPECT_NEAR(out[i], dot, kTol) << "TransformNormal3Transposed " << i;
  }

  // In-place use reads the whole input before writing.
  float inPlace[4] = {v4[0], v4[1], v4[2], v4[3]};
  // If the first result were stored before the other three were computed, they would be built from
  // an already transformed x.
  PPFX::GPUMath_Vec4Transform(inPlace, inPlace, kM);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(inPlace[i], ref4[i], kTol) << "in place " << i;
}

TEST(GPUMathVectors, Normalize) {
  struct Case {
    float in[3];
    float expected[3];
  };
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 0}},
      {{1, 0, 0}, {1, 0, 0}},
      {{3, 4, 0}, {0.6f, 0.8f, 0}},
      {{0, -2, 0}, {0, -1, 0}},
  };
  // The zero vector must come back as zero, since dividing by its length would give NaN.
  for (const Case& c : cases) {
    float out[3];
    PPFX::GPUMath_Vec3Normalize(out, c.in);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], c.expected[i], 1e-7) << c.in[0] << "," << c.in[1] << " " << i;
  }
  const double v[4] = {1, 2, 2, 4};
  double out[4];
  PPFX::GPUMath_Vec4dNormalize(out, v);
  // The length is sqrt(1 + 4 + 4 + 16) = 5. A bound of 1e-15 can be met only by arithmetic in
  // double precision throughout.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], v[i] / 5.0, 1e-15);
  const double zero[4] = {0, 0, 0, 0};
  PPFX::GPUMath_Vec4dNormalize(out, zero);
  for (double x : out) EXPECT_EQ(x, 0.0);
}

TEST(GPUMathMatrices, MultiplyIsAliasSafe) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 8; ++trial) {
    const Mat a = RandomMatrix(rng);
    const Mat b = RandomMatrix(rng);
    const MatD ref = MultiplyD(a.data(), b.data());
    Mat out;
    PPFX::GPUMath_MatrixMultiply(out.data(), a.data(), b.data());
    ExpectMatrixNear(out.data(), ref.data(), 1e-5, "out");
    Mat intoA = a;
    PPFX::GPUMath_MatrixMultiply(intoA.data(), intoA.data(), b.data());
    // Aliasing may not change even the last bit, because the same operations run on the same
    // inputs. The two cases overwrite the left and the right factor in turn.
    EXPECT_EQ(intoA, out);
    Mat intoB = b;
    PPFX::GPUMath_MatrixMultiply(intoB.data(), a.data(), intoB.data());
    EXPECT_EQ(intoB, out);
  }
}

TEST(GPUMathMatrices, InverseOfRegularMatrices) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 16; ++trial) {
    const Mat a = RandomMatrix(rng);
    Mat inv;
    PPFX::GPUMath_MatrixInverse(inv.data(), a.data());
    // Multiplies in both orders, because a computed inverse can fit better on one side than on the
    // other.
    EXPECT_LT(DistanceFromIdentity(MultiplyD(a.data(), inv.data())), 1e-5) << trial;
    EXPECT_LT(DistanceFromIdentity(MultiplyD(inv.data(), a.data())), 1e-5) << trial;
  }
  // Zeros on the diagonal force pivoting on other rows: a permutation inverts to its transpose.
  const Mat permutation = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0};
  Mat inv;
  PPFX::GPUMath_MatrixInverse(inv.data(), permutation.data());
  for (int r = 0; r < 4; ++r) {
    // The permutation is not symmetric, so returning the input would fail: the 1 at row 0, column
    // 2 has to move to row 2, column 0. With pivots of 1 there is no rounding, hence the exact
    // comparison.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(inv[4 * r + c], permutation[4 * c + r]) << r << "," << c;
  }
  // A pure translation inverts to the negated translation.
  const Mat translation = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, -4, 5.5f, 1};
  PPFX::GPUMath_MatrixInverse(inv.data(), translation.data());
  const Mat expected = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -3, 4, -5.5f, 1};
  // Array equality compares float values, so a negative zero left by the elimination still counts
  // as 0.
  EXPECT_EQ(inv, expected);
  // Aliasing: inverting in place.
  Mat inPlace = translation;
  PPFX::GPUMath_MatrixInverse(inPlace.data(), inPlace.data());
  EXPECT_EQ(inPlace, expected);
}

TEST(GPUMathMatrices, InverseOfSingularMatrixLeavesOutputUntouched) {
  const Mat zeroRow = {1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 9, 1, 2, 3};
  const Mat equalRows = {1, 2, 3, 4, 1, 2, 3, 4, 0, 1, 0, 0, 0, 0, 0, 1};
  const Mat zero = {};
  // The three inputs fail in different ways: a row that is zero from the start, two equal rows
  // that cancel exactly during elimination, and no usable pivot at all.
  for (const Mat* singular : {&zeroRow, &equalRows, &zero}) {
    Mat out;
    out.fill(42.0f);
    const Mat before = out;
    EXPECT_EQ(PPFX::GPUMath_MatrixInverse(out.data(), singular->data()), out.data());
    // Compares bytes, so the output must be untouched and not merely close. The routine returns
    // its output pointer here too, so callers cannot detect a singular matrix from the return
    // value.
    EXPECT_EQ(std::memcmp(out.data(), before.data(), sizeof(out)), 0);
  }
}

TEST(GPUMathMatrices, IsIdentityIsExact) {
  struct Case {
    int index;
    float value;
    bool expected;
  };
  // Negative zero equals 0 and passes, while 1.0f + 1e-7f rounds to the next float above 1 and
  // fails. NaN is tried both off and on the diagonal because it compares false with everything, so
  // a check written with less-than and greater-than would let it through.
  const Case cases[] = {
      {-1, 0, true},
      {1, -0.0f, true},
      {4, 1e-7f, false},
      {0, 1.0f + 1e-7f, false},
      {15, 0.9999999f, false},
      {7, std::numeric_limits<float>::quiet_NaN(), false},
      {10, std::numeric_limits<float>::quiet_NaN(), false},
  };
  for (const Case& c : cases) {
    Mat m = Identity();
    // Index -1 stands for the unmodified identity.
    if (c.index >= 0) m[c.index] = c.value;
    EXPECT_EQ(PPFX::GPUMath_MatrixIsIdentity(m.data()), c.expected) << c.index << " = " << c.value;
  }
}

TEST(GPUMathMatrices, ScaleTranslationDefaults) {
  const float scale[3] = {2, 3, 4};
  const float translation[3] = {-1, 5, 0.5f};
  Mat m;
  // A fill of 7 shows that all 16 elements are written, zeros included.
  m.fill(7);
  // A null scale stands for 1 on each axis and a null translation for 0.
  PPFX::GPUMath_MatrixScaleTranslation(m.data(), nullptr, nullptr);
  EXPECT_EQ(m, Identity());
  PPFX::GPUMath_MatrixScaleTranslation(m.data(), scale, translation);
  // The translation stays -1, 5, 0.5 and is not multiplied by the scale, so points are scaled
  // first and moved afterwards.
  const Mat both = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, -1, 5, 0.5f, 1};
  EXPECT_EQ(m, both);
  PPFX::GPUMath_MatrixScaleTranslation(m.data(), nullptr, translation);
  const Mat translationOnly = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, 5, 0.5f, 1};
  EXPECT_EQ(m, translationOnly);
}

// Rodrigues' rotation of v about the unit axis k, in double precision.
std::array<double, 3> Rodrigues(const double v[3], const double k[3], double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  // This is k x v in that order, which fixes the right-hand sense: about +z, x turns towards +y.
  // Swapping the factors would reverse the rotation.
  const double cross[3] = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
  const double dot = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
  std::array<double, 3> r;
  // The part of v across the axis turns with cosine and sine while the part along it is kept. At
  // angle 0 the last term vanishes and v comes back unchanged.
  for (int i = 0; i < 3; ++i) r[i] = v[i] * c + cross[i] * s + k[i] * dot * (1 - c);
  return r;
}

TEST(GPUMathMatrices, RotationAxisFollowsTheRightHandRule) {
  struct Case {
    float axis[3];
    float angle;
  };
  // The axes include lengths 5 and 3, so the routine has to normalise them itself. A negative
  // angle and a zero angle are covered as well.
  const Case cases[] = {
      {{0, 0, 1}, 1.5707964f}, {{0, 0, 5}, 0.3f}, {{1, 2, -2}, 2.0f}, {{-0.3f, 0.1f, 0.7f}, -1.1f}, {{0, 1, 0}, 0},
  };
  for (const Case& c : cases) {
    Mat m;
    PPFX::GPUMath_MatrixRotationAxis(m.data(), c.axis, &c.angle);
    const double len =
        std::sqrt(double{c.axis[0]} * c.axis[0] + double{c.axis[1]} * c.axis[1] + double{c.axis[2]} * c.axis[2]);
    const double k[3] = {c.axis[0] / len, c.axis[1] / len, c.axis[2] / len};
    for (int basis = 0; basis < 3; ++basis) {
      double v[3] = {0, 0, 0};
      v[basis] = 1;
      const auto expected = Rodrigues(v, k, c.angle);
      // Row n of the matrix is the image of basis vector n. For a quarter turn about z, row 0 must
      // be close to (0, 1, 0).
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(m[4 * basis + i], expected[i], 2e-6) << c.angle << " row " << basis;
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(m[4 * i + 3], 0.0f);
      EXPECT_EQ(m[12 + i], 0.0f);
    }
    EXPECT_EQ(m[15], 1.0f);
  }
}

// Distance between two angles on the circle. The remainder folds the difference into -pi to pi, so
// 3.1 and -3.1 are about 0.083 apart rather than 6.2.
double AngleDistance(double a, double b) {
  const double d = std::remainder(a - b, 2 * std::numbers::pi);
  return std::fabs(d);
}

TEST(GPUMathMatrices, EulerAnglesRoundTrip) {
  struct Case {
    float yaw, pitch, roll;
  };
  // Pitch stays inside a quarter turn and yaw and roll inside a half turn, where the three angles
  // are unique. That is why they can be compared directly, without wrapping.
  const Case cases[] = {
      {0, 0, 0}, {0.3f, -0.2f, 0.1f}, {-2.5f, 1.2f, 3.0f}, {1.0f, -1.5f, -0.7f}, {3.1f, 0.01f, -3.1f},
  };
  for (const Case& c : cases) {
    Mat m;
    PPFX::GPUMath_MatrixRotationEuler(m.data(), c.yaw, c.pitch, c.roll);
    // Roll about z first, then pitch about x, then yaw about y.
    Mat rz, rx, ry;
    const float z[3] = {0, 0, 1}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
    PPFX::GPUMath_MatrixRotationAxis(rz.data(), z, &c.roll);
    PPFX::GPUMath_MatrixRotationAxis(rx.data(), x, &c.pitch);
    PPFX::GPUMath_MatrixRotationAxis(ry.data(), y, &c.yaw);
    Mat rzx;
    PPFX::GPUMath_MatrixMultiply(rzx.data(), rz.data(), rx.data());
    // With row vectors the leftmost factor acts first, so the product runs roll, pitch, yaw.
    // Another order gives a different matrix as soon as two of the angles are non-zero.
    ExpectMatrixNear(m.data(), MultiplyD(rzx.data(), ry.data()).data(), 1e-6, "composition");

    // 9 lies outside the range of the angles tried, so an output that is not written cannot pass.
    float yaw = 9, pitch = 9, roll = 9;
    PPFX::GPUMath_MatrixToEulerAngles(m.data(), &yaw, &pitch, &roll);
    EXPECT_NEAR(yaw, c.yaw, 2e-5) << c.yaw << "," << c.pitch << "," << c.roll;
    EXPECT_NEAR(pitch, c.pitch, 2e-5);
    EXPECT_NEAR(roll, c.roll, 2e-5);
  }
}

TEST(GPUMathMatrices, EulerAnglesAtGimbalLockTurnBackHalfATurn) {
  // At a right-angle pitch the single-precision cosine is about -4.4e-8: both arctangents land in
  // the opposite quadrant and the half-turn correction brings yaw and roll back.
  const float right = 1.5707964f;
  struct Case {
    float yaw, pitch, roll;
  };
  const Case cases[] = {{0.4f, right, -0.9f}, {-2.0f, right, 1.3f}, {1.1f, -right, 0.6f}, {-0.5f, -right, -2.8f}};
  for (const Case& c : cases) {
    Mat m;
    PPFX::GPUMath_MatrixRotationEuler(m.data(), c.yaw, c.pitch, c.roll);
    float yaw, pitch, roll;
    PPFX::GPUMath_MatrixToEulerAngles(m.data(), &yaw, &pitch, &roll);
    EXPECT_NEAR(pitch, c.pitch, 1e-6);
    // Yaw and roll are compared on the circle because the half-turn correction may return an angle
    // a full turn away from the input.
    EXPECT_LT(AngleDistance(yaw, c.yaw), 1e-5) << c.yaw << " -> " << yaw;
    EXPECT_LT(AngleDistance(roll, c.roll), 1e-5) << c.roll << " -> " << roll;
  }
  // Every output is optional.
  Mat m;
  PPFX::GPUMath_MatrixRotationEuler(m.data(), 0.1f, 0.2f, 0.3f);
  float pitch = 0;
  PPFX::GPUMath_MatrixToEulerAngles(m.data(), nullptr, &pitch, nullptr);
  EXPECT_NEAR(pitch, 0.2f, 1e-6);
}

TEST(GPUMathMatrices, FlipZMirrorsOnBothSides) {
  std::mt19937 rng(3);
  // Mirrors z. Applied on both sides it negates row 2 and column 2, except element 10, which is
  // negated twice and keeps its sign.
  const Mat s = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
  for (int trial = 0; trial < 4; ++trial) {
    const Mat a = RandomMatrix(rng);
    Mat sa;
    PPFX::GPUMath_MatrixMultiply(sa.data(), s.data(), a.data());
    const MatD expected = MultiplyD(sa.data(), s.data());
    Mat out;
    PPFX::GPUMath_MatrixFlipZ(out.data(), a.data());
    // Changing signs involves no rounding, so the match is exact. For the same reason a second
    // flip, done here in place, restores the input bit for bit.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], static_cast<float>(expected[i])) << i;
    PPFX::GPUMath_MatrixFlipZ(out.data(), out.data());
    EXPECT_EQ(out, a);
  }
}

TEST(GPUMathMatrices, LookAtAndCameraWorldAreInverse) {
  const float eye[3] = {1, 2, -3};
  const float target[3] = {4, 0.5f, 2};
  const float up[3] = {0, 1, 0};
  // The target is offset from the eye by (3, -1.5, 5), so its distance is sqrt(36.25), about 6.02.
  const double distance = std::sqrt(9.0 + 2.25 + 25.0);
  for (bool leftHanded : {true, false}) {
    Mat view, world;
    PPFX::GPUMath_MatrixLookAt(view.data(), leftHanded, eye, target, up);
    PPFX::GPUMath_MatrixCameraWorld(world.data(), leftHanded, eye, target, up);
    // The view matrix takes world to camera space and the camera world matrix takes it back, so
    // their product must be the identity in either handedness.
    EXPECT_LT(DistanceFromIdentity(MultiplyD(view.data(), world.data())), 1e-6) << leftHanded;

    // The eye goes to the origin; the target lies on +z when left-handed, on -z otherwise.
    const auto e = RowTimesD({eye[0], eye[1], eye[2], 1}, view.data());
    const auto t = RowTimesD({target[0], target[1], target[2], 1}, view.data());
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(e[i], 0, 1e-5);
    EXPECT_NEAR(t[0], 0, 1e-5);
    EXPECT_NEAR(t[1], 0, 1e-5);
    EXPECT_NEAR(t[2], leftHanded ? distance : -distance, 1e-5);
    // Up stays up: a point above the eye has a positive view-space y.
    const auto above = RowTimesD({eye[0], eye[1] + 1, eye[2], 1}, view.data());
    // The line of sight dips, so the camera's up axis leans and the point is only about 0.97 up in
    // view space. A flipped up axis would give a negative value.
    EXPECT_GT(above[1], 0.5);
  }
}

// The table pins a search over the powers 2^0 to 2^(count - 1). For 9 the search must reach 16,
// which needs a count of 5, so a count of 4 gives 0 in both directions even though 8 is in range.
TEST(GPUMathScalars, RoundToPowerOfTwo) {
  struct Case {
    int32_t value;
    bool upward;
    int32_t count;
    int32_t expected;
  };
  // Values of 0 or less round up to 1, the smallest power, and 0 rounds down to 0. INT32_MAX
  // rounds down to 2^30, but its upper neighbour 2^31 does not fit in int32_t, so rounding up
  // gives 0. A count of 99 must not cause an overlong shift.
  const Case cases[] = {
      {3, true, 16, 4},         {3, false, 16, 2},        {8, true, 16, 8},
      {8, false, 16, 8},        {9, true, 4, 0},          {9, false, 4, 0},
      {8, true, 4, 8},          {0, true, 16, 1},         {0, false, 16, 0},
      {-5, true, 16, 1},        {1, false, 16, 1},        {5, true, 0, 0},
      {5, true, -3, 0},         {1000, true, 31, 1024},   {INT32_MAX, false, 32, 1 << 30},
      {INT32_MAX, true, 32, 0}, {INT32_MAX, true, 99, 0}, {1 << 30, true, 99, 1 << 30},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PPFX::GPUMath_RoundToPowerOfTwo(c.value, c.upward, c.count), c.expected)
        << c.value << (c.upward ? " up " : " down ") << c.count;
  }
}

// Unpolarised reflectance from the s and p Fresnel amplitudes, in double precision.
double FresnelReference(double cosI, double n) {
  // Snell's law with n as the index beyond the surface relative to the one before it.
  const double sinT = std::sqrt(1 - cosI * cosI) / n;
  // No refracted ray exists past this point, so all light is reflected. Returning here also keeps
  // the next square root from going negative.
  if (sinT >= 1) return 1;
  const double cosT = std::sqrt(1 - sinT * sinT);
  const double rs = (cosI - n * cosT) / (cosI + n * cosT);
  const double rp = (n * cosI - cosT) / (n * cosI + cosT);
  return 0.5 * (rs * rs + rp * rp);
}

TEST(GPUMathScalars, FresnelReflectance) {
  // At normal incidence the reflectance is ((n - 1) / (n + 1))^2, which is (0.5 / 2.5)^2 = 0.04.
  // An index of 1 is no boundary at all and reflects nothing.
  EXPECT_NEAR(PPFX::GPUMath_FresnelReflectance(1.0f, 1.5f), 0.04f, 1e-7);
  EXPECT_EQ(PPFX::GPUMath_FresnelReflectance(0.3f, 1.0f), 0.0f);
  EXPECT_EQ(PPFX::GPUMath_FresnelReflectance(0.5f, 0.5f), 1.0f);
  struct Case {
    float cosine, index;
  };
  // The negative cosine must act like its absolute value. Of the two indices below 1, the pair
  // 0.95 and 0.8 still refracts, while 0.6 and 0.75 gives a sine of 0.8 / 0.75, above 1, and so
  // total reflection.
  const Case cases[] = {{0.9f, 1.33f}, {0.5f, 1.5f}, {0.1f, 2.4f}, {-0.7f, 1.5f}, {0.95f, 0.8f}, {0.6f, 0.75f}};
  for (const Case& c : cases) {
    EXPECT_NEAR(PPFX::GPUMath_FresnelReflectance(c.cosine, c.index), FresnelReference(std::fabs(c.cosine), c.index),
                1e-6)
        << c.cosine << " " << c.index;
  }
}

TEST(GPUMathScalars, FocalLengthFromFieldOfView) {
  const float fov = std::numbers::pi_v<float> / 2, size = 36, atInfinity = 0;
  // A focus distance of 0 means focus at infinity, where f = size / (2 tan(fov / 2)) = 36 / 2 =
  // 18.
  EXPECT_NEAR(PPFX::GetFocalLengthFromFieldOfView(&fov, &size, &atInfinity), 18.0f, 1e-5);
  // Focused at d, the thin lens images an object that spans the field of view at d onto the sensor.
  for (float d : {50.0f, 300.0f, 5000.0f}) {
    const float fov2 = 0.7f;
    const double f = PPFX::GetFocalLengthFromFieldOfView(&fov2, &size, &d);
    const double objectSize = 2 * d * std::tan(0.35);
    // Thin-lens magnification at object distance d. For d = 50 it requires f near 24.83, against
    // 49.31 at infinity, so ignoring the focus distance would fail clearly.
    const double magnification = f / (d - f);
    EXPECT_NEAR(objectSize * magnification, size, 1e-3) << d;
  }
  // A null field of view gives 0 instead of being read.
  EXPECT_EQ(PPFX::GetFocalLengthFromFieldOfView(nullptr, &size, &atInfinity), 0.0f);
}

}  // namespace
