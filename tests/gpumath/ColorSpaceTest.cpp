/*
 * Checks the colour-space tables, the colour-adjustment matrices and the lens ray polynomial
 * against reference sums done in double precision. A matrix is 16 floats in row order and colours
 * are row vectors, so row k is the image of input channel k and elements 12 to 14 are an added
 * offset that takes effect when the fourth component is 1. The usual path is that a PPFX call
 * fills a Mat, then MultiplyD or RowTimesD applies it and the result is compared with a
 * hand-written formula or with a second PPFX route to the same matrix. Exact comparison is kept
 * for values that must be copied or constant, and the tolerances elsewhere follow the rounding of
 * the published tables. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "GPUMath.h"
#include "MathTestUtil.h"

using namespace MathTest;

namespace {

using PPFX::GPUCOLORSPACE;

// Turns a raw index into the enum, so that loops can walk the table from 0 to the count and tests
// can form values that lie outside it.
GPUCOLORSPACE Type(uint32_t t) { return static_cast<GPUCOLORSPACE>(t); }

// Multiplies each stored matrix with its stored inverse in both orders, since the rounding errors
// of the two products differ and one small residual does not bound the other.
TEST(GPUMathColorSpace, EveryPairInvertsItself) {
  // The stored pairs are six-decimal tables rounded to single precision; the CIE RGB pair drifts
  // furthest (about 2.4e-6), so the bound is 5e-6 rather than the 1e-6 of exact arithmetic.
  double worst = 0;
  for (uint32_t t = 0; t < PPFX::GPUCOLORSPACE_COUNT; ++t) {
    Mat toXYZ, fromXYZ;
    PPFX::GPUMath_GetColorSpaceToXYZMatrix(toXYZ.data(), Type(t));
    PPFX::GPUMath_GetXYZToColorSpaceMatrix(fromXYZ.data(), Type(t));
    const double forward = DistanceFromIdentity(MultiplyD(toXYZ.data(), fromXYZ.data()));
    const double backward = DistanceFromIdentity(MultiplyD(fromXYZ.data(), toXYZ.data()));
    EXPECT_LT(forward, 5e-6) << "type " << t;
    EXPECT_LT(backward, 5e-6) << "type " << t;
    worst = std::fmax(worst, std::fmax(forward, backward));
    // The fourth column and fourth row must be exactly those of the identity, so a conversion adds
    // no offset and passes the fourth component through. They are constants rather than rounded
    // results, hence no tolerance.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(toXYZ[4 * i + 3], 0.0f);
      EXPECT_EQ(toXYZ[12 + i], 0.0f);
    }
    EXPECT_EQ(toXYZ[15], 1.0f);
  }
  EXPECT_GT(worst, 0.0);  // the tables are not exact inverses, so the bound above is doing work
}

// Runs over all ordered pairs, so each conversion is used both as the way there and as the way
// back.
TEST(GPUMathColorSpace, ConversionBetweenEveryPair) {
  for (uint32_t s = 0; s < PPFX::GPUCOLORSPACE_COUNT; ++s) {
    for (uint32_t d = 0; d < PPFX::GPUCOLORSPACE_COUNT; ++d) {
      Mat there, back;
      PPFX::GPUMath_MakeColorSpaceConversionMatrix(there.data(), Type(s), Type(d));
      PPFX::GPUMath_MakeColorSpaceConversionMatrix(back.data(), Type(d), Type(s));
      // Equal types must give the exact identity. Multiplying the two stored tables instead would
      // leave a residue of up to a few 1e-6 and fail this comparison.
      if (s == d) {
        EXPECT_EQ(there, Identity()) << s;
        continue;
      }
      // The bound is four times that of a single stored pair, because a round trip composes two
      // conversions that each carry table rounding.
      EXPECT_LT(DistanceFromIdentity(MultiplyD(there.data(), back.data())), 2e-5) << s << " -> " << d;
    }
  }
  // Into XYZ the conversion is the source's own RGB-to-XYZ matrix.
  Mat toXYZ, conversion;
  // Exact equality holds only if the XYZ side of the conversion adds no rounding of its own.
  PPFX::GPUMath_GetMatrix_SRGBToXYZ(toXYZ.data());
  PPFX::GPUMath_MakeColorSpaceConversionMatrix(conversion.data(), PPFX::GPUCOLORSPACE_SRGB, PPFX::GPUCOLORSPACE_XYZ);
  EXPECT_EQ(conversion, toXYZ);
}

TEST(GPUMathColorSpace, TypeOutsideTheTableLeavesTheOutputUntouched) {
  // The count is the first index past the table. The all-ones value is the largest unsigned index
  // and would become -1 in a signed comparison, so a check of the upper bound alone must be made
  // unsigned.
  const GPUCOLORSPACE bad[] = {Type(PPFX::GPUCOLORSPACE_COUNT), Type(0xFFFFFFFFu)};
  for (GPUCOLORSPACE type : bad) {
    Mat out;
    out.fill(-3);
    const Mat before = out;
    // The output pointer comes back even when the type is rejected, so the return value does not
    // tell a caller that nothing was written.
    EXPECT_EQ(PPFX::GPUMath_GetColorSpaceToXYZMatrix(out.data(), type), out.data());
    EXPECT_EQ(PPFX::GPUMath_GetXYZToColorSpaceMatrix(out.data(), type), out.data());
    EXPECT_EQ(PPFX::GPUMath_MakeColorSpaceConversionMatrix(out.data(), type, PPFX::GPUCOLORSPACE_SRGB), out.data());
    EXPECT_EQ(PPFX::GPUMath_MakeColorSpaceConversionMatrix(out.data(), PPFX::GPUCOLORSPACE_SRGB, type), out.data());
    // With both types bad and equal, a shortcut for equal types would write the identity if it ran
    // before the range check. The fill of -3 would then be gone.
    EXPECT_EQ(PPFX::GPUMath_MakeColorSpaceConversionMatrix(out.data(), type, type), out.data());
    EXPECT_EQ(out, before);
  }
}

TEST(GPUMathColorSpace, PrimariesReproduceTheTables) {
  // One colour space given by the xy chromaticities of its three primaries and its white point,
  // with z implied as 1 - x - y.
  struct Case {
    GPUCOLORSPACE type;
    float r[2], g[2], b[2], white[2];
  };
  const float d65[2] = {0.3127f, 0.3290f};
  const float aces[2] = {0.32168f, 0.33767f};
  const float d50[2] = {0.34567f, 0.3585f};
  // The AP0 row has a blue primary with a negative y and a green one at (0, 1), so the builder has
  // to accept chromaticities outside the visible range and a primary whose z is 0.
  const Case cases[] = {
      {PPFX::GPUCOLORSPACE_SRGB, {0.64f, 0.33f}, {0.30f, 0.60f}, {0.15f, 0.06f}, {d65[0], d65[1]}},
      {PPFX::GPUCOLORSPACE_REC2020, {0.708f, 0.292f}, {0.170f, 0.797f}, {0.131f, 0.046f}, {d65[0], d65[1]}},
      {PPFX::GPUCOLORSPACE_ACES_AP0, {0.7347f, 0.2653f}, {0, 1}, {0.0001f, -0.077f}, {aces[0], aces[1]}},
      {PPFX::GPUCOLORSPACE_ACES_AP1, {0.713f, 0.293f}, {0.165f, 0.830f}, {0.128f, 0.044f}, {aces[0], aces[1]}},
      {PPFX::GPUCOLORSPACE_ADOBERGB, {0.64f, 0.33f}, {0.21f, 0.71f}, {0.15f, 0.06f}, {d65[0], d65[1]}},
      {PPFX::GPUCOLORSPACE_DCIP3, {0.680f, 0.320f}, {0.265f, 0.690f}, {0.150f, 0.060f}, {0.314f, 0.351f}},
      {PPFX::GPUCOLORSPACE_DISPLAYP3, {0.680f, 0.320f}, {0.265f, 0.690f}, {0.150f, 0.060f}, {d65[0], d65[1]}},
      {PPFX::GPUCOLORSPACE_WIDEGAMUT, {0.7347f, 0.2653f}, {0.1152f, 0.8264f}, {0.1566f, 0.0177f}, {d50[0], d50[1]}},
      {PPFX::GPUCOLORSPACE_PROPHOTO, {0.7347f, 0.2653f}, {0.1596f, 0.8404f}, {0.0366f, 0.0001f}, {d50[0], d50[1]}},
  };
  for (const Case& c : cases) {
    Mat made, table;
    // The primaries fix the direction of each row, and the white point fixes the three row scales:
    // RGB (1, 1, 1) must land on the white with Y = 1. For D65 that is X = 0.3127 / 0.3290 =
    // 0.9505 and Z = 0.3583 / 0.3290 = 1.0891.
    PPFX::GPUMath_MakeRGBToXYZMatrix(made.data(), c.r, c.g, c.b, c.white);
    PPFX::GPUMath_GetColorSpaceToXYZMatrix(table.data(), c.type);
    // The tables are the long-published matrices, rounded along the way; only the blue Z drifts past
    // 1e-4 from what the four-digit chromaticities give (3e-4 for sRGB).
    for (int i = 0; i < 16; ++i) {
      EXPECT_NEAR(made[i], table[i], i == 10 ? 4e-4 : 1e-4) << "type " << c.type << " element " << i;
    }
  }
}

TEST(GPUMathColorSpace, DegeneratePrimariesLeaveTheOutputUntouched) {
  const float r[2] = {0.64f, 0.33f}, g[2] = {0.30f, 0.60f}, b[2] = {0.15f, 0.06f}, d65[2] = {0.3127f, 0.3290f};
  // A white point with y = 0 has no finite XYZ at Y = 1, since X = x / y and Z = z / y divide by
  // zero.
  const float whiteOnAxis[2] = {0.3f, 0.0f};
  Mat out;
  out.fill(5);
  const Mat before = out;
  // Repeating a primary makes two rows parallel, so the system for the row scales is singular and
  // has no unique solution. Here blue equals red, and in the next call green equals red.
  PPFX::GPUMath_MakeRGBToXYZMatrix(out.data(), r, g, r, d65);
  PPFX::GPUMath_MakeRGBToXYZMatrix(out.data(), r, r, b, d65);
  PPFX::GPUMath_MakeRGBToXYZMatrix(out.data(), r, g, b, whiteOnAxis);
  // One comparison after the three calls is enough, because a write by any of them would replace
  // the fill of 5.
  EXPECT_EQ(out, before);
}

TEST(GPUMathColorSpace, NamedGettersMatchTheirTypes) {
  using Getter = float* (*)(float*);
  // Ties a pair of named getters to the enum value whose table entries they must return.
  struct Case {
    Getter toXYZ, fromXYZ;
    GPUCOLORSPACE type;
  };
  const Case cases[] = {
      {PPFX::GPUMath_GetMatrix_SRGBToXYZ, PPFX::GPUMath_GetMatrix_XYZToSRGB, PPFX::GPUCOLORSPACE_SRGB},
      {PPFX::GPUMath_GetMatrix_Rec2020ToXYZ, PPFX::GPUMath_GetMatrix_XYZToRec2020, PPFX::GPUCOLORSPACE_REC2020},
      {PPFX::GPUMath_GetMatrix_ACESAP0ToXYZ, PPFX::GPUMath_GetMatrix_XYZToACESAP0, PPFX::GPUCOLORSPACE_ACES_AP0},
      {PPFX::GPUMath_GetMatrix_ACESAP1ToXYZ, PPFX::GPUMath_GetMatrix_XYZToACESAP1, PPFX::GPUCOLORSPACE_ACES_AP1},
      {PPFX::GPUMath_GetMatrix_AdobeRGBToXYZ, PPFX::GPUMath_GetMatrix_XYZToAdobeRGB, PPFX::GPUCOLORSPACE_ADOBERGB},
      {PPFX::GPUMath_GetMatrix_WideGamutToXYZ, PPFX::GPUMath_GetMatrix_XYZToWideGamut, PPFX::GPUCOLORSPACE_WIDEGAMUT},
      {PPFX::GPUMath_GetMatrix_ProPhotoToXYZ, PPFX::GPUMath_GetMatrix_XYZToProPhoto, PPFX::GPUCOLORSPACE_PROPHOTO},
      {PPFX::GPUMath_GetMatrix_DCIP3ToXYZ, PPFX::GPUMath_GetMatrix_XYZToDCIP3, PPFX::GPUCOLORSPACE_DCIP3},
      {PPFX::GPUMath_GetMatrix_DisplayP3ToXYZ, PPFX::GPUMath_GetMatrix_XYZToDisplayP3, PPFX::GPUCOLORSPACE_DISPLAYP3},
      {PPFX::GPUMath_GetMatrix_BradfordToXYZ, PPFX::GPUMath_GetMatrix_XYZToBradford, PPFX::GPUCOLORSPACE_BRADFORD},
      {PPFX::GPUMath_GetMatrix_CIERGBToXYZ, PPFX::GPUMath_GetMatrix_XYZToCIERGB, PPFX::GPUCOLORSPACE_CIERGB},
  };
  // Both routes should deliver the same stored numbers, so they are compared without tolerance.
  // This catches a getter wired to a neighbouring type or to the opposite direction, which the
  // inverse test could not see.
  for (const Case& c : cases) {
    Mat named, indexed;
    c.toXYZ(named.data());
    PPFX::GPUMath_GetColorSpaceToXYZMatrix(indexed.data(), c.type);
    EXPECT_EQ(named, indexed) << c.type;
    c.fromXYZ(named.data());
    PPFX::GPUMath_GetXYZToColorSpaceMatrix(indexed.data(), c.type);
    EXPECT_EQ(named, indexed) << c.type;
  }
  // The sRGB white (Y = 1 at D65) carries its luminance into CIE RGB, where 1931 RGB weighs
  // luminance with the unnormalised 1 : 4.5907 : 0.0601.
  Mat toCIE, fromCIE;
  // The direct sRGB and CIE RGB getters are checked twice: against each other as inverses, and
  // below against the general conversion, which must agree bit for bit in value.
  PPFX::GPUMath_GetMatrix_SRGBToCIERGB(toCIE.data());
  PPFX::GPUMath_GetMatrix_CIERGBToSRGB(fromCIE.data());
  EXPECT_LT(DistanceFromIdentity(MultiplyD(toCIE.data(), fromCIE.data())), 2e-5);
  Mat conversion;
  PPFX::GPUMath_MakeColorSpaceConversionMatrix(conversion.data(), PPFX::GPUCOLORSPACE_SRGB, PPFX::GPUCOLORSPACE_CIERGB);
  EXPECT_EQ(toCIE, conversion);
  const auto cie = RowTimesD({1, 1, 1, 1}, toCIE.data());
  EXPECT_NEAR(cie[0] * 1.0 + cie[1] * 4.5907 + cie[2] * 0.0601, 1.0, 1e-4);
}

TEST(GPUMathColorSpace, LumaChromaPairs) {
  using Getter = float* (*)(float*);
  struct Case {
    const char* name;
    Getter forward, inverse;
    // Luma weights of red, green and blue. Each set sums to 1, which is why a grey of 0.6 must
    // come out with luma 0.6.
    double wr, wg, wb;
  };
  const Case cases[] = {
      {"YUV", PPFX::GPUMath_GetMatrix_RGBToYUV, PPFX::GPUMath_GetMatrix_YUVToRGB, 0.299, 0.587, 0.114},
      {"YCbCr601", PPFX::GPUMath_GetMatrix_RGBToYCbCr601, PPFX::GPUMath_GetMatrix_YCbCr601ToRGB, 0.29891, 0.58661,
       0.11448},
      {"YCbCr709", PPFX::GPUMath_GetMatrix_RGBToYCbCr709, PPFX::GPUMath_GetMatrix_YCbCr709ToRGB, 0.2126, 0.7152,
       0.0722},
  };
  for (const Case& c : cases) {
    Mat forward, inverse;
    c.forward(forward.data());
    c.inverse(inverse.data());
    // The 601 pair combines the five-digit luma weights with the inverse of the rounded 0.299 set,
    // so it inverts only to about 5e-4.
    EXPECT_LT(DistanceFromIdentity(MultiplyD(forward.data(), inverse.data())), 1e-3) << c.name;
    // Luma is the weighted sum; grey has no chroma (and no 0.5 offset).
    const auto colour = RowTimesD({0.2, 0.5, 0.9, 1}, forward.data());
    // For the YUV weights this is 0.0598 + 0.2935 + 0.1026 = 0.4559. Luma is the first output
    // component, with the two chroma components after it.
    EXPECT_NEAR(colour[0], 0.2 * c.wr + 0.5 * c.wg + 0.9 * c.wb, 1e-6) << c.name;
    const auto grey = RowTimesD({0.6, 0.6, 0.6, 1}, forward.data());
    EXPECT_NEAR(grey[0], 0.6, 1e-5) << c.name;
    EXPECT_NEAR(grey[1], 0.0, 1e-5) << c.name;
    EXPECT_NEAR(grey[2], 0.0, 1e-5) << c.name;
    EXPECT_EQ(grey[3], 1.0) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------------
// Colour matrices

double Luma(const std::array<double, 4>& c, const double w[3]) { return c[0] * w[0] + c[1] * w[1] + c[2] * w[2]; }

// Ties the two matrices together: saturation 1 must be the identity, saturation 0 the luminance
// matrix, and values between or beyond them a linear blend of the two.
TEST(GPUMathColorMatrix, LuminanceAndSaturation) {
  const double rec709[3] = {0.2126, 0.7152, 0.0722};
  const double rec601[3] = {0.29891, 0.58661, 0.11448};
  const std::array<double, 4> colour = {0.8, 0.3, 0.1, 1};
  for (bool use601 : {false, true}) {
    const double* w = use601 ? rec601 : rec709;
    Mat luminance;
    PPFX::GPUMath_MakeLuminanceMatrix(luminance.data(), use601);
    const auto grey = RowTimesD(colour, luminance.data());
    // All three outputs carry the same luma. With the 709 weights the colour gives 0.17008 +
    // 0.21456 + 0.00722 = 0.39186.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(grey[i], Luma(colour, w), 1e-6) << use601;
    EXPECT_EQ(grey[3], 1.0);

    Mat m;
    PPFX::GPUMath_ColorMatrixSaturation(m.data(), 1, 1, 1, use601);
    // Multiplying by the identity changes no value; it converts the float matrix to the double
    // form that DistanceFromIdentity takes.
    EXPECT_LT(DistanceFromIdentity(MultiplyD(m.data(), Identity().data())), 1e-7) << use601;
    PPFX::GPUMath_ColorMatrixSaturation(m.data(), 0, 0, 0, use601);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], luminance[i], 1e-7) << use601;
    // A uniform saturation moves colours along the line through their own grey.
    for (float s : {0.4f, 1.7f}) {
      PPFX::GPUMath_ColorMatrixSaturation(m.data(), s, s, s, use601);
      const auto out = RowTimesD(colour, m.data());
      const double y = Luma(colour, w);
      // For red 0.8 and luma 0.39186, s = 0.4 gives 0.5551 and s = 1.7 gives 1.0857. The second
      // result exceeds 1 because a matrix cannot clamp.
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], y + s * (colour[i] - y), 1e-6) << use601 << " " << s;
    }
  }
  // Separate saturations act on the input channels: green alone at 0 turns pure green grey.
  Mat m;
  PPFX::GPUMath_ColorMatrixSaturation(m.data(), 1, 0, 1, false);
  // Pure green reads out the green row alone, which at saturation 0 holds the green luma weight in
  // all three columns. Red keeps saturation 1, so its row must still be that of the identity.
  const auto green = RowTimesD({0, 1, 0, 1}, m.data());
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(green[i], 0.7152, 1e-6);
  const auto red = RowTimesD({1, 0, 0, 1}, m.data());
  EXPECT_NEAR(red[0], 1, 1e-6);
  EXPECT_NEAR(red[1], 0, 1e-6);
}

TEST(GPUMathColorMatrix, Contrast) {
  Mat m;
  // Contrast scales the distance from 0.5, as out = 0.5 + c * (in - 0.5), so mid grey is a fixed
  // point. An input of 0.75 gives 1.0, 0.625 and 0.75 for the factors 2, 0.5 and 1.
  PPFX::GPUMath_MakeContrastMatrix(m.data(), 2.0f, 0.5f, 1.0f);
  const auto mid = RowTimesD({0.5, 0.5, 0.5, 1}, m.data());
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(mid[i], 0.5, 1e-7);
  const auto c = RowTimesD({0.75, 0.75, 0.75, 1}, m.data());
  EXPECT_NEAR(c[0], 1.0, 1e-7);
  EXPECT_NEAR(c[1], 0.625, 1e-7);
  EXPECT_NEAR(c[2], 0.75, 1e-7);
  Mat uniform, perChannel;
  PPFX::GPUMath_MakeUniformContrastMatrix(uniform.data(), 1.3f);
  PPFX::GPUMath_MakeContrastMatrix(perChannel.data(), 1.3f, 1.3f, 1.3f);
  EXPECT_EQ(uniform, perChannel);
}

TEST(GPUMathColorMatrix, HueRotation) {
  // Weights of the sum that the preserving mode keeps. They are the 709 luma weights rounded to
  // three decimals, so the exact weights would not fit as closely.
  const double keptWeights[3] = {0.213, 0.715, 0.072};
  for (bool preserve : {true, false}) {
    Mat m;
    PPFX::GPUMath_ColorMatrixHueRotation(m.data(), 0.0f, preserve);
    EXPECT_LT(DistanceFromIdentity(MultiplyD(m.data(), Identity().data())), 1e-6) << preserve;
  }
  for (float angle : {0.5f, 2.0f, -1.3f, 3.0f}) {
    Mat m;
    PPFX::GPUMath_ColorMatrixHueRotation(m.data(), angle, true);
    // The first entry names its type because the element type of the list is deduced from it; the
    // bare braces after it could not be deduced alone.
    for (const std::array<double, 4>& c : {std::array<double, 4>{1, 0, 0, 1}, {0.2, 0.9, 0.4, 1}, {0, 0, 1, 1}}) {
      // The three-decimal coefficients keep the weighted sum to about 2e-4.
      EXPECT_NEAR(Luma(RowTimesD(c, m.data()), keptWeights), Luma(c, keptWeights), 5e-4) << angle;
    }
    PPFX::GPUMath_ColorMatrixHueRotation(m.data(), angle, false);
    // Without preservation the rotation turns about the grey axis, so greys stay fixed while the
    // weighted sum of other colours may change.
    const auto grey = RowTimesD({0.3, 0.3, 0.3, 1}, m.data());
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(grey[i], 0.3, 1e-6) << angle;
  }
  // About the grey axis a third of a turn takes red to green.
  Mat m;
  PPFX::GPUMath_ColorMatrixHueRotation(m.data(), 2.0943952f, false);
  // The angle is 2 pi / 3 in radians. The result also pins the direction of rotation, since the
  // opposite turn would take red to blue.
  const auto red = RowTimesD({1, 0, 0, 1}, m.data());
  EXPECT_NEAR(red[0], 0, 1e-6);
  EXPECT_NEAR(red[1], 1, 1e-6);
  EXPECT_NEAR(red[2], 0, 1e-6);
}

TEST(GPUMathColorMatrix, Tint) {
  Mat m;
  // With amount 0 the tint is purely added: it sits in the offset row and the diagonal stays 1, so
  // black becomes the tint itself.
  PPFX::GPUMath_MakeTintMatrix(m.data(), 0.1f, 0.2f, 0.3f, 0.0f);
  const auto black = RowTimesD({0, 0, 0, 1}, m.data());
  EXPECT_NEAR(black[0], 0.1, 1e-7);
  EXPECT_NEAR(black[1], 0.2, 1e-7);
  EXPECT_NEAR(black[2], 0.3, 1e-7);
  EXPECT_EQ(m[0], 1.0f);
  EXPECT_EQ(m[5], 1.0f);
  EXPECT_EQ(m[10], 1.0f);
  // With amount 1 a channel moves towards 1 by the tint: white stays white.
  PPFX::GPUMath_MakeTintMatrix(m.data(), 0.1f, 0.2f, 0.3f, 1.0f);
  const auto white = RowTimesD({1, 1, 1, 1}, m.data());
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(white[i], 1.0, 1e-6);
  const auto mid = RowTimesD({0.5, 0.5, 0.5, 1}, m.data());
  // Blue has tint 0.3, so its scale is 1 - 0.3 = 0.7 and 0.5 maps to 0.35 + 0.3 = 0.65.
  EXPECT_NEAR(mid[2], 0.5 * 0.7 + 0.3, 1e-6);

  // Hue tint: red rotated by 0, desaturated fully, scaled by 2 gives the grey 2 x 0.2126.
  Mat hueTint;
  PPFX::GPUMath_MakeHueTintMatrix(hueTint.data(), 0.0f, 0.0f, 2.0f, 0.5f);
  Mat expected;
  PPFX::GPUMath_MakeTintMatrix(expected.data(), 0.4252f, 0.4252f, 0.4252f, 0.5f);
  // Comparing with MakeTintMatrix checks the derived tint and its use at amount 0.5 in one step,
  // over all 16 elements.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(hueTint[i], expected[i], 1e-6) << i;
  // Full saturation keeps red at angle 0.
  PPFX::GPUMath_MakeHueTintMatrix(hueTint.data(), 0.0f, 1.0f, 1.0f, 0.0f);
  // At amount 0 the offset row is the tint colour, so elements 12 to 14 read it back directly as
  // pure red.
  EXPECT_NEAR(hueTint[12], 1.0, 1e-6);
  EXPECT_NEAR(hueTint[13], 0.0, 1e-6);
  EXPECT_NEAR(hueTint[14], 0.0, 1e-6);
}

// ---------------------------------------------------------------------------------------------------
// Lens model

TEST(GPUMathLensModel, Polynomial) {
  // Starting from 7 shows that a null descriptor makes the model write zeros to both outputs
  // rather than leave them alone.
  double out[2] = {7, 7};
  EXPECT_EQ(PPFX::GPUMath_DefaultLensRayModel(out, 1.0f, 0.5, 0, 0.0, nullptr), out);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 0.0);

  // Channel 1: A = 2, B = 3, C = 0.5; terms n = 0, 1, 2 and 4 with E and D per term.
  float desc[101] = {};
  // The table is a flag slot, then groups of four floats with one slot per channel: groups at 1, 5
  // and 9, eleven from 13 and eleven from 57. That makes 1 + 12 + 44 + 44 = 101 floats.
  const auto set = [&desc](int base, int channel, float value) { desc[base + channel] = value; };
  set(1, 1, 2.0f);
  set(5, 1, 3.0f);
  set(9, 1, 0.5f);
  // These values, like A, B and C, are exact in single precision, so storing them in the table
  // costs no accuracy and the result can be held to 1e-12.
  const float e[11] = {1, 1, 2, 0, 0.5f};
  const float d[11] = {0.25f, -1, 0.125f, 0, 4};
  for (int n = 0; n < 11; ++n) {
    set(13 + 4 * n, 1, e[n]);
    set(57 + 4 * n, 1, d[n]);
  }
  const double y = 0.8;
  double expected = 2.0 * 0.25;  // n = 0: A x D
  for (int n = 1; n < 11; ++n) {
    // With y = 0.8 the terms are 0.5 for n = 0, then 0.4 * 6 * -1 = -2.4, 0.64 * 6 * 0.125 = 0.48
    // and 0.0016 * 6 * 4 = 0.0384, which sum to -1.3816.
    if (d[n] != 0) expected += std::pow(0.5 * e[n] * y, n) * 2.0 * 3.0 * d[n];
  }
  PPFX::GPUMath_DefaultLensRayModel(out, 0.0f, y, 1, 0.0, desc);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_NEAR(out[1], expected, 1e-12);

  // A non-zero flag byte sends the sum to the first output.
  const uint32_t flag = 1;
  // The flag is copied as integer bits because the slot is read as bytes. Assigning 1.0f would
  // store a different pattern, whose lowest byte is 0.
  std::memcpy(&desc[0], &flag, sizeof(flag));
  PPFX::GPUMath_DefaultLensRayModel(out, 0.0f, y, 1, 0.0, desc);
  EXPECT_NEAR(out[0], expected, 1e-12);
  EXPECT_EQ(out[1], 0.0);

  // Channel 3 (a single-channel run) reads channel 0; channel 0 is empty here.
  PPFX::GPUMath_DefaultLensRayModel(out, 0.0f, y, 3, 0.0, desc);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 0.0);
  // Copies the channel 1 values into channel 0 and leaves slot 3 at zero, so the expected sum can
  // appear for channel 3 only if it reads channel 0. The flag is still set, so the sum goes to the
  // first output.
  for (int base : {1, 5, 9}) desc[base] = desc[base + 1];
  for (int n = 0; n < 11; ++n) {
    desc[13 + 4 * n] = desc[14 + 4 * n];
    desc[57 + 4 * n] = desc[58 + 4 * n];
  }
  PPFX::GPUMath_DefaultLensRayModel(out, 0.0f, y, 3, 0.0, desc);
  EXPECT_NEAR(out[0], expected, 1e-12);

  // Channels past the table leave the output alone.
  for (int32_t channel : {4, 100, -1}) {
    // Two different start values reveal a swap as well as a write. The channels tried are the
    // first past the four slots, one far beyond them and a negative one.
    double untouched[2] = {7, 8};
    PPFX::GPUMath_DefaultLensRayModel(untouched, 0.0f, y, channel, 0.0, desc);
    EXPECT_EQ(untouched[0], 7.0) << channel;
    EXPECT_EQ(untouched[1], 8.0) << channel;
  }
}

}  // namespace
