// The fixed colour tables checked value by value against their published form: the two matrices of
// every colour space as stored (RGB to XYZ by primary, XYZ to RGB by XYZ component), the luma and
// chroma transforms written as the equations of each output channel, and the luminance-preserving hue
// rotation's coefficients at several angles. A mistyped digit anywhere shows here even when the
// matrix still nearly inverts its partner.
#include <gtest/gtest.h>

#include <cmath>

#include "GPUMath.h"
#include "MathTestUtil.h"

using namespace MathTest;

namespace {

struct StoredPair {
  uint32_t type;
  float toXYZ[9];    // rows R, G, B: the X, Y, Z of a unit amount of each primary
  float fromXYZ[9];  // rows X, Y, Z
};

// clang-format off
const StoredPair kStored[] = {
      {0,
       {0.412453f, 0.212671f, 0.019334f, 0.35758f, 0.71516f, 0.119193f, 0.180423f, 0.072169f, 0.950227f},
       {3.240479f, -0.969256f, 0.055648f, -1.53715f, 1.875991f, -0.204043f, -0.498535f, 0.041556f, 1.057311f}},
      {1,
       {0.636953f, 0.262698f, 0, 0.144619f, 0.678009f, 0.028073f, 0.168856f, 0.059293f, 1.060827f},
       {1.716663f, -0.666674f, 0.017642f, -0.355673f, 1.616456f, -0.042777f, -0.253368f, 0.015768f, 0.942243f}},
      {2,
       {0.952552f, 0.343966f, 0, 0, 0.728166f, 0, 0.000094f, -0.072133f, 1.008825f},
       {1.049811f, -0.495903f, 0, 0, 1.373313f, 0, -0.000097f, 0.09824f, 0.991252f}},
      {3,
       {0.662454f, 0.272229f, -0.005575f, 0.134004f, 0.674082f, 0.004061f, 0.156188f, 0.05369f, 1.010339f},
       {1.641023f, -0.663663f, 0.011722f, -0.324803f, 1.615332f, -0.008284f, -0.236425f, 0.016756f, 0.988395f}},
      {4,
       {0.576669f, 0.297345f, 0.027031f, 0.185558f, 0.627364f, 0.070689f, 0.188229f, 0.075291f, 0.991338f},
       {2.041587f, -0.969243f, 0.013445f, -0.565006f, 1.875966f, -0.118363f, -0.344732f, 0.041556f, 1.015174f}},
      {5,
       {0.716397f, 0.258691f, 0, 0.101026f, 0.724718f, 0.051214f, 0.14679f, 0.016591f, 0.773974f},
       {1.462517f, -0.522842f, 0.034597f, -0.184552f, 1.447917f, -0.09581f, -0.273421f, 0.068123f, 1.287525f}},
      {6,
       {0.797667f, 0.288037f, 0, 0.135192f, 0.711877f, 0, 0.031353f, 0.000086f, 0.825188f},
       {1.345956f, -0.544597f, 0, -0.25561f, 1.508161f, 0, -0.051112f, 0.020535f, 1.211844f}},
      {7,
       {0.44517f, 0.209492f, 0, 0.277134f, 0.721595f, 0.047061f, 0.172283f, 0.068913f, 0.907355f},
       {2.725394f, -0.795168f, 0.041242f, -1.018003f, 1.689732f, -0.087639f, -0.440163f, 0.022647f, 1.100929f}},
      {8,
       {0.486569f, 0.228973f, 0, 0.265673f, 0.691752f, 0.045114f, 0.198187f, 0.079275f, 1.043786f},
       {2.493509f, -0.829473f, 0.035851f, -0.931388f, 1.762631f, -0.076184f, -0.402713f, 0.023624f, 0.957029f}},
      {9,
       {0.986993f, 0.432305f, -0.008529f, -0.147054f, 0.51836f, 0.040043f, 0.159963f, 0.049291f, 0.968487f},
       {0.8951f, -0.7502f, 0.0389f, 0.2664f, 1.7135f, -0.0685f, -0.1614f, 0.0367f, 1.0296f}},
      {10,
       {2.769f, 1, 0, 1.7517f, 4.5907f, 0.0565f, 1.1301f, 0.0601f, 5.5928f},
       {0.418434f, -0.09116f, 0.000921f, -0.158645f, 0.252423f, -0.00255f, -0.082845f, 0.015708f, 0.178643f}},
};
// clang-format on

// A 3x3 block in rows becomes a colour matrix with (0, 0, 0, 1) as fourth row and column.
Mat Expand3(const float* m) {
  return {m[0], m[1], m[2], 0, m[3], m[4], m[5], 0, m[6], m[7], m[8], 0, 0, 0, 0, 1};
}

TEST(GPUMathStoredTables, EveryColourSpaceHoldsItsPublishedPair) {
  ASSERT_EQ(std::size(kStored), 11u);
  for (const StoredPair& p : kStored) {
    Mat toXYZ, fromXYZ;
    toXYZ.fill(-5);
    fromXYZ.fill(-5);
    PPFX::GPUMath_GetColorSpaceToXYZMatrix(toXYZ.data(), static_cast<PPFX::GPUCOLORSPACE>(p.type));
    PPFX::GPUMath_GetXYZToColorSpaceMatrix(fromXYZ.data(), static_cast<PPFX::GPUCOLORSPACE>(p.type));
    // Each value is the single-precision float nearest the decimal: exact equality.
    EXPECT_EQ(toXYZ, Expand3(p.toXYZ)) << "type " << p.type;
    EXPECT_EQ(fromXYZ, Expand3(p.fromXYZ)) << "type " << p.type;
  }
  Mat xyz;
  for (auto get : {PPFX::GPUMath_GetColorSpaceToXYZMatrix, PPFX::GPUMath_GetXYZToColorSpaceMatrix}) {
    xyz.fill(-5);
    get(xyz.data(), PPFX::GPUCOLORSPACE_XYZ);
    EXPECT_EQ(xyz, Identity());
  }
}

// Output channel o = in[0] c[o][0] + in[1] c[o][1] + in[2] c[o][2]; as a row-vector matrix the
// coefficient of input i for output o sits in row i, column o.
Mat FromEquations(const double c[3][3]) {
  Mat m = Identity();
  for (int o = 0; o < 3; ++o) {
    for (int i = 0; i < 3; ++i) m[4 * i + o] = static_cast<float>(c[o][i]);
  }
  return m;
}

TEST(GPUMathStoredTables, LumaAndChromaTransformsFollowTheirEquations) {
  using Getter = float* (*)(float*);
  struct Case {
    const char* name;
    Getter get;
    double c[3][3];
  };
  const Case cases[] = {
      {"RGB to YUV", PPFX::GPUMath_GetMatrix_RGBToYUV,
       {{0.299, 0.587, 0.114}, {-0.14713, -0.28886, 0.436}, {0.615, -0.51499, -0.10001}}},
      {"YUV to RGB", PPFX::GPUMath_GetMatrix_YUVToRGB,
       {{1, -0.000012, 1.139835}, {1.000004, -0.394646, -0.580594}, {0.99998, 2.032112, -0.000015}}},
      {"RGB to YCbCr 601", PPFX::GPUMath_GetMatrix_RGBToYCbCr601,
       {{0.29891, 0.58661, 0.11448}, {-0.16874, -0.33126, 0.5}, {0.5, -0.41869, -0.08131}}},
      {"YCbCr 601 to RGB", PPFX::GPUMath_GetMatrix_YCbCr601ToRGB,
       {{1, 0, 1.402}, {1, -0.34414, -0.71414}, {1, 1.772, 0}}},
      {"RGB to YCbCr 709", PPFX::GPUMath_GetMatrix_RGBToYCbCr709,
       {{0.2126, 0.7152, 0.0722}, {-0.1146, -0.3854, 0.5}, {0.5, -0.4542, -0.0458}}},
      {"YCbCr 709 to RGB", PPFX::GPUMath_GetMatrix_YCbCr709ToRGB,
       {{1, 0, 1.5748}, {1, -0.1873, -0.4681}, {1, 1.8556, 0}}},
  };
  for (const Case& c : cases) {
    Mat m;
    m.fill(-5);
    c.get(m.data());
    EXPECT_EQ(m, FromEquations(c.c)) << c.name;
  }
}

TEST(GPUMathStoredTables, LuminancePreservingHueRotationCoefficients) {
  for (float angle : {0.0f, 0.7f, -2.1f, 3.14159265f, 5.0f}) {
    const double c = std::cos(angle), s = std::sin(angle);
    // Rows by input channel, as the colour is a row vector.
    const double expected[3][3] = {
        {0.213 + 0.787 * c - 0.213 * s, 0.213 - 0.213 * c + 0.143 * s, 0.213 - 0.213 * c - 0.787 * s},
        {0.715 - 0.715 * c - 0.715 * s, 0.715 + 0.285 * c + 0.140 * s, 0.715 - 0.715 * c + 0.715 * s},
        {0.072 - 0.072 * c + 0.928 * s, 0.072 - 0.072 * c - 0.283 * s, 0.072 + 0.928 * c + 0.072 * s},
    };
    Mat m;
    m.fill(-5);
    PPFX::GPUMath_ColorMatrixHueRotation(m.data(), angle, true);
    for (int r = 0; r < 3; ++r) {
      for (int col = 0; col < 3; ++col) EXPECT_NEAR(m[4 * r + col], expected[r][col], 2e-6) << angle << " " << r << col;
      EXPECT_EQ(m[4 * r + 3], 0.0f);
      EXPECT_EQ(m[12 + r], 0.0f);
    }
    EXPECT_EQ(m[15], 1.0f);
  }
}

}  // namespace
