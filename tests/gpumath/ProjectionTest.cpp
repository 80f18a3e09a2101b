/*
 * Checks the perspective projection functions by building a matrix from known frustum planes and
 * testing what it does, in both depth ranges and both handednesses. One test projects points in
 * double precision and looks at where they land, others decompose the matrix and compare the
 * recovered planes and angles with the inputs, and the last compares converted matrices with ones
 * built directly in the target convention. Points are row vectors multiplied from the left, so the
 * fourth column gives w.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "GPUMath.h"
#include "MathTestUtil.h"

using namespace MathTest;

namespace {

struct FrustumCase {
  float left, right, bottom, top, zNear, zFar;
};

// The planes are the window edges on the near plane. The first window is centred, so its
// off-centre terms vanish; the second is skewed; the third lies wholly right of and below the view
// axis, which exposes a wrong sign in those terms.
constexpr FrustumCase kFrusta[] = {
    {-1, 1, -0.75f, 0.75f, 1, 100},
    {-0.3f, 0.5f, -0.2f, 0.4f, 0.5f, 2000},
    {0.1f, 0.9f, -1.2f, -0.1f, 2, 40},
};

struct Convention {
  bool minusOneToOne, leftHanded;
  std::string Name() const {
    return std::string(minusOneToOne ? "-1..1 " : "0..1 ") + (leftHanded ? "left-handed" : "right-handed");
  }
};

// Order within each pair is depth range, then handedness.
constexpr Convention kConventions[] = {{false, true}, {false, false}, {true, true}, {true, false}};

Mat OffCenter(const FrustumCase& f, bool minusOneToOne, bool leftHanded) {
  Mat m;
  PPFX::GPUMath_MatrixPerspectiveOffCenter(m.data(), minusOneToOne, leftHanded, f.left, f.right, f.bottom, f.top,
                                           f.zNear, f.zFar);
  return m;
}

// Normalised device coordinates of a camera-space point.
std::array<double, 3> Project(const Mat& m, double x, double y, double z) {
  // Dividing by c[3] needs a nonzero w. These matrices have w = z or -z, so callers pass a z in
  // front of the camera, never 0.
  const auto c = RowTimesD({x, y, z, 1}, m.data());
  return {c[0] / c[3], c[1] / c[3], c[2] / c[3]};
}

TEST(GPUMathProjection, OffCenterMapsTheFrustumCorners) {
  for (const Convention& conv : kConventions) {
    for (const FrustumCase& f : kFrusta) {
      const Mat m = OffCenter(f, conv.minusOneToOne, conv.leftHanded);
      // m[11] carries z into w and m[15] adds nothing, so w is exactly the positive distance ahead
      // of the camera in either handedness.
      EXPECT_EQ(m[11], conv.leftHanded ? 1.0f : -1.0f);
      EXPECT_EQ(m[15], 0.0f);
      // Camera looks along +z when left-handed, along -z otherwise.
      const double dir = conv.leftHanded ? 1 : -1;
      const double nearDepth = conv.minusOneToOne ? -1 : 0;
      const auto lowNear = Project(m, f.left, f.bottom, dir * f.zNear);
      const auto highNear = Project(m, f.right, f.top, dir * f.zNear);
      // The window edges widen in proportion to distance. For the first frustum k = 100, so the
      // right edge goes from x = 1 on the near plane to x = 100 at z = 100, and both must project
      // to 1.
      const double k = f.zFar / f.zNear;
      const auto highFar = Project(m, f.right * k, f.top * k, dir * f.zFar);
      // The far plane has depth 1 in both ranges; only the near depth differs.
      const std::array<double, 3> expected[] = {{-1, -1, nearDepth}, {1, 1, nearDepth}, {1, 1, 1}};
      const std::array<double, 3>* actual[] = {&lowNear, &highNear, &highFar};
      for (int p = 0; p < 3; ++p) {
        for (int i = 0; i < 3; ++i) {
          EXPECT_NEAR((*actual[p])[i], expected[p][i], 1e-4) << conv.Name() << " corner " << p << " axis " << i;
        }
      }
    }
  }
}

TEST(GPUMathProjection, DecompositionRoundTrips) {
  for (const Convention& conv : kConventions) {
    for (const FrustumCase& f : kFrusta) {
      const Mat m = OffCenter(f, conv.minusOneToOne, conv.leftHanded);
      // Starts at the wrong answer, so the check below fails if the function never writes it.
      bool leftHanded = !conv.leftHanded;
      float l, r, b, t, n, fa, tanX, tanY, fovX, fovY, aspect, w, h;
      PPFX::GPUMath_DecomposePerspectiveMatrix(m.data(), conv.minusOneToOne, &leftHanded, &l, &r, &b, &t, &n, &fa,
                                               &tanX, &tanY, &fovX, &fovY, &aspect, &w, &h);
      const std::string name = conv.Name();
      const double rel = 1e-4;
      EXPECT_EQ(leftHanded, conv.leftHanded) << name;
      EXPECT_NEAR(l, f.left, rel) << name;
      EXPECT_NEAR(r, f.right, rel) << name;
      EXPECT_NEAR(b, f.bottom, rel) << name;
      EXPECT_NEAR(t, f.top, rel) << name;
      EXPECT_NEAR(n, f.zNear, f.zNear * rel) << name;
      // Far gets a wider tolerance because it depends on a tiny difference. With planes 0.5 and
      // 2000 in the 0..1 range the depth scale is 2000 / 1999.5, about 1.00025, and float rounding
      // near 1 is already about 2e-4 of that 0.00025 excess.
      EXPECT_NEAR(fa, f.zFar, f.zFar * 1e-3) << name;
      const double width = f.right - f.left, height = f.top - f.bottom;
      EXPECT_NEAR(w, width, rel) << name;
      EXPECT_NEAR(h, height, rel) << name;
      // The tangents are half the window size over near, even when the window is off-centre: the
      // second frustum gives 0.8 / (2 * 0.5) = 0.8.
      EXPECT_NEAR(tanX, width / (2 * f.zNear), rel) << name;
      EXPECT_NEAR(tanY, height / (2 * f.zNear), rel) << name;
      // This is the angle of a centred window of the same size, not the sum of the two side
      // angles. For the second frustum it is about 1.349, while the sides themselves add up to
      // about 1.326.
      EXPECT_NEAR(fovX, 2 * std::atan(width / (2 * f.zNear)), rel) << name;
      EXPECT_NEAR(fovY, 2 * std::atan(height / (2 * f.zNear)), rel) << name;
      EXPECT_NEAR(aspect, width / height, rel) << name;

      float gn, gf, gtx, gty, cx, cy;
      PPFX::GPUMath_GetProjectionParameters(m.data(), conv.minusOneToOne, &gn, &gf, &gtx, &gty, &cx, &cy);
      EXPECT_NEAR(gn, f.zNear, f.zNear * rel) << name;
      EXPECT_NEAR(gf, f.zFar, f.zFar * 1e-3) << name;
      // The centre is measured in half-widths from the axis: (-0.3 + 0.5) / 0.8 = 0.25 for the
      // second frustum.
      EXPECT_NEAR(cx, (f.left + f.right) / width, rel) << name;
      EXPECT_NEAR(cy, (f.bottom + f.top) / height, rel) << name;

      float nn, ff, fov;
      // Each depth range has its own entry point, and the return value must equal the vertical
      // angle written through the last pointer, bit for bit.
      const float result = conv.minusOneToOne
                               ? PPFX::GPUMath_GetPerspectiveNearFarFovMinusOneToOne(m.data(), &nn, &ff, &fov)
                               : PPFX::GPUMath_GetPerspectiveNearFarFovZeroToOne(m.data(), &nn, &ff, &fov);
      EXPECT_EQ(result, fov) << name;
      EXPECT_NEAR(fov, 2 * std::atan(height / (2 * f.zNear)), rel) << name;
      EXPECT_NEAR(nn, f.zNear, f.zNear * rel) << name;
    }
  }
  // Every output is optional.
  Mat m;
  // A square window of half-size 1 at near distance 1, so both half-angle tangents are 1.
  PPFX::GPUMath_MatrixPerspectiveOffCenter(m.data(), false, true, -1, 1, -1, 1, 1, 10);
  float n = 0;
  PPFX::GPUMath_DecomposePerspectiveMatrix(m.data(), false, nullptr, nullptr, nullptr, nullptr, nullptr, &n, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NEAR(n, 1.0f, 1e-6);
  float tanY = 0;
  EXPECT_EQ(PPFX::GPUMath_GetProjectionTanHalfFov(m.data(), nullptr, &tanY), 1.0f);
  EXPECT_NEAR(tanY, 1.0f, 1e-6);
  float tanX = 0;
  EXPECT_NEAR(PPFX::GPUMath_GetProjectionTanHalfFov(m.data(), &tanX, nullptr), 1.0f, 1e-6);
}

TEST(GPUMathProjection, FieldOfViewForms) {
  const float fovY = 1.0f, aspect = 16.0f / 9.0f, zn = 0.5f, zf = 500, width = 1280, height = 720;
  for (const Convention& conv : kConventions) {
    Mat centred;
    PPFX::GPUMath_MatrixPerspectiveFov(centred.data(), conv.minusOneToOne, conv.leftHanded, fovY, aspect, zn, zf);
    // With all three outputs null, the angle still comes back as the return value.
    EXPECT_NEAR(PPFX::GPUMath_GetPerspectiveNearFarFov(centred.data(), conv.minusOneToOne, nullptr, nullptr, nullptr),
                fovY, 1e-6)
        << conv.Name();
    float aspectBack;
    PPFX::GPUMath_DecomposePerspectiveMatrix(centred.data(), conv.minusOneToOne, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &aspectBack,
                                             nullptr, nullptr);
    EXPECT_NEAR(aspectBack, aspect, 1e-5) << conv.Name();

    // Shifting the frustum by a pixel offset moves the image by the opposite amount on screen.
    const float ox = 0.25f, oy = -0.5f;
    Mat shifted;
    PPFX::GPUMath_MatrixPerspectiveFovOffset(shifted.data(), conv.minusOneToOne, conv.leftHanded, fovY, aspect, zn, zf,
                                             width, height, ox, oy);
    // Ten units in front of the camera in either handedness.
    const double z = conv.leftHanded ? 10 : -10;
    const auto a = Project(centred, 1, 2, z);
    const auto b = Project(shifted, 1, 2, z);
    // One pixel spans 2 / width in normalised coordinates, so 0.25 pixels move x by -0.5 / 1280,
    // about -0.00039. The negative oy moves y up by 1 / 720.
    EXPECT_NEAR(b[0] - a[0], -2 * ox / width, 1e-6) << conv.Name();
    EXPECT_NEAR(b[1] - a[1], -2 * oy / height, 1e-6) << conv.Name();
    // The offset slides the window sideways only, so depth must not change.
    EXPECT_NEAR(b[2], a[2], 1e-6) << conv.Name();
  }
}

TEST(GPUMathProjection, OffsetProjectionShiftsNdcInEitherHandedness) {
  const float width = 800, height = 600, ox = 0.5f, oy = 0.25f;
  for (const Convention& conv : kConventions) {
    Mat source;
    PPFX::GPUMath_MatrixPerspectiveFov(source.data(), conv.minusOneToOne, conv.leftHanded, 0.9f, 4.0f / 3, 1, 100);
    for (bool keepYSign : {true, false}) {
      Mat jittered;
      // Here the image moves with ox, not against it as above, and keepYSign chooses the direction
      // for y. Since w is z or -z, the change to the matrix's z row must flip sign with handedness
      // to give the same shift on screen.
      PPFX::GPUMath_OffsetProjectionMatrix(jittered.data(), source.data(), keepYSign, width, height, ox, oy);
      const double z = conv.leftHanded ? 7 : -7;
      const auto a = Project(source, -1, 0.5, z);
      const auto b = Project(jittered, -1, 0.5, z);
      EXPECT_NEAR(b[0] - a[0], 2 * ox / width, 1e-6) << conv.Name();
      EXPECT_NEAR(b[1] - a[1], (keepYSign ? 2 : -2) * oy / height, 1e-6) << conv.Name() << " " << keepYSign;
      // Source and destination may be the same matrix. Exact equality catches an element that is
      // overwritten before it is read.
      Mat inPlace = source;
      PPFX::GPUMath_OffsetProjectionMatrix(inPlace.data(), inPlace.data(), keepYSign, width, height, ox, oy);
      EXPECT_EQ(inPlace, jittered);
    }
  }
}

TEST(GPUMathProjection, HandednessAndRangeConversionsKeepTheFrustum) {
  enum Kind { kFlip, kToMinusOne, kToZero };
  struct Case {
    Kind kind;
    bool sourceLeftHanded;
    bool force;
    bool expectedLeftHanded;
  };
  // Without force a range conversion keeps the source handedness. With it, conversion to -1..1
  // ends right-handed and conversion to 0..1 ends left-handed. Flipping always swaps and has no
  // use for force.
  const Case cases[] = {
      {kFlip, true, false, false},      {kFlip, false, false, true},        {kToMinusOne, true, false, true},
      {kToMinusOne, true, true, false}, {kToMinusOne, false, false, false}, {kToZero, false, false, false},
      {kToZero, false, true, true},     {kToZero, true, false, true},
  };
  for (const Case& c : cases) {
    for (const FrustumCase& f : kFrusta) {
      // Only the conversion to 0..1 starts from -1..1. Flipping starts and ends in 0..1.
      const bool sourceMinusOne = c.kind == kToZero;
      const bool targetMinusOne = c.kind == kToMinusOne;
      Mat out = OffCenter(f, sourceMinusOne, c.sourceLeftHanded);
      switch (c.kind) {
        case kFlip:
          PPFX::GPUMath_ProjectionFlipHandedness(out.data(), out.data());
          break;
        case kToMinusOne:
          PPFX::GPUMath_ProjectionToMinusOneToOne(out.data(), out.data(), c.force);
          break;
        case kToZero:
          PPFX::GPUMath_ProjectionToZeroToOne(out.data(), out.data(), c.force);
          break;
      }
      // Built from the same planes, so a match means near, far and the window edges all survived
      // the conversion.
      const Mat expected = OffCenter(f, targetMinusOne, c.expectedLeftHanded);
      for (int i = 0; i < 16; ++i) {
        // The tolerance is absolute for zero elements and grows with large ones: an expected -80 /
        // 38, about -2.1, allows about 3.1e-4.
        EXPECT_NEAR(out[i], expected[i], 1e-4 * (1 + std::fabs(expected[i])))
            << "kind " << c.kind << " source left-handed " << c.sourceLeftHanded << " force " << c.force << " element "
            << i;
      }
    }
  }
}

}  // namespace
