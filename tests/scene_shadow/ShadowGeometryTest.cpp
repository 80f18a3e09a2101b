// The shared matrix routines and the working geometry of the shadow fit.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "renderpass/framework/SceneMatrixRoutines.h"
#include "scene/ShadowGeometry.h"

namespace {

using Qo::Eva::EmMatrix;
using Qo::Eva::EmVector;
namespace L = Qo::Game::Common::PB_LISPSM;
using namespace Qo::Game::Common;

EmVector transform(const EmVector& p, const EmMatrix& m) {
  EmVector r;
  r.x = p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + p.w * m.m[3][0];
  r.y = p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + p.w * m.m[3][1];
  r.z = p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + p.w * m.m[3][2];
  r.w = p.x * m.m[0][3] + p.y * m.m[1][3] + p.z * m.m[2][3] + p.w * m.m[3][3];
  return r;
}

void expectNear(const EmVector& actual, const EmVector& expected, float tolerance = 1e-5f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
  EXPECT_NEAR(actual.w, expected.w, tolerance);
}

TEST(SceneMatrixRoutinesTest, ProductAppliesTheLeftMatrixFirstAndMayTakeItselfAsRight) {
  const EmMatrix a = {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}}};
  const EmMatrix b = {{{0, 1, 0, 0}, {2, 0, 0, 0}, {0, 0, 3, 1}, {1, 1, 1, 1}}};
  EmMatrix ab = a;
  mulMatrixInPlace(ab, b);
  const EmVector p{1.5f, -2.0f, 0.5f, 1.0f};
  expectNear(transform(p, ab), transform(transform(p, a), b), 1e-4f);

  EmMatrix square = a;
  EXPECT_EQ(&mulMatrixInPlace(square, square), &square);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a.m[i][k] * a.m[k][j];
      EXPECT_FLOAT_EQ(square.m[i][j], sum) << i << "," << j;
    }
  }
}

TEST(SceneMatrixRoutinesTest, LookAtPutsTheTargetOnThePositiveZAxis) {
  EmMatrix view;
  const EmVector eye{1.0f, 2.0f, 3.0f, 1.0f}, target{4.0f, 2.0f, 7.0f, 1.0f}, up{0.0f, 1.0f, 0.0f, 0.0f};
  makeLookAtMatrix(view, eye, target, up);
  expectNear(transform(eye, view), {0, 0, 0, 1});
  expectNear(transform(target, view), {0, 0, 5, 1});
  // Left-handed: with y up and z forward, x points to the right of the view.
  const EmVector right{eye.x + 0.8f, eye.y, eye.z - 0.6f, 1.0f};
  expectNear(transform(right, view), {1, 0, 0, 1});
  expectNear(transform({eye.x, eye.y + 2.0f, eye.z, 1.0f}, view), {0, 2, 0, 1});

  // An up vector along the view leaves x zero and reports nothing.
  makeLookAtMatrix(view, eye, {1.0f, 5.0f, 3.0f, 1.0f}, up);
  EXPECT_EQ(view.m[0][0], 0.0f);
  EXPECT_EQ(view.m[1][0], 0.0f);
  EXPECT_EQ(view.m[2][0], 0.0f);
  EXPECT_FLOAT_EQ(view.m[1][2], 1.0f);
}

TEST(SceneMatrixRoutinesTest, OrthoOffCenterMapsTheBoxToTheUnitVolume) {
  EmMatrix ortho;
  makeOrthoOffCenterMatrix(ortho, -3.0f, 5.0f, 2.0f, 6.0f, 1.0f, 11.0f);
  expectNear(transform({-3.0f, 2.0f, 1.0f, 1.0f}, ortho), {-1, -1, 0, 1});
  expectNear(transform({5.0f, 6.0f, 11.0f, 1.0f}, ortho), {1, 1, 1, 1});
  expectNear(transform({1.0f, 4.0f, 6.0f, 1.0f}, ortho), {0, 0, 0.5f, 1});
}

TEST(ShadowGeometryTest, PointsAreEqualOnlyStrictlyWithinTheTolerance) {
  const L::StLV base(1.0f, 2.0f, 3.0f, 1.0f);
  struct Case {
    L::StLV other;
    int equal;
  } cases[] = {
      {{1.0f, 2.0f, 3.0f, 1.0f}, 1},
      {{1.00005f, 1.99995f, 3.0f, 1.0f}, 1},
      {{0.5f, 2.0f, 3.0f, 1.0f}, 0},
      {{1.0f, 2.0f, 3.0f, 0.0f}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(base == c.other, c.equal) << c.other.x;
  // Components exactly 0.0001 apart (as floats) are not equal.
  const L::StLV zero(0.0f, 0.0f, 0.0f, 0.0f);
  EXPECT_EQ(zero == L::StLV(0.0001f, 0.0f, 0.0f, 0.0f), 0);
  EXPECT_EQ(zero == L::StLV(0.0f, 0.0f, 0.0f, -0.0001f), 0);
}

TEST(ShadowGeometryTest, BoundsOfPointsWithAndWithoutAMatrix) {
  EmVector min, max;
  L::calcPointsBounds({}, min, max, nullptr);
  EXPECT_EQ(min, (EmVector{100000.0f, 100000.0f, 100000.0f, 1.0f}));
  EXPECT_EQ(max, (EmVector{-100000.0f, -100000.0f, -100000.0f, 1.0f}));

  const L::PointList points = {{1, -2, 3, 1}, {-4, 5, 0.5f, 1}, {2, 2, 2, 2}};
  L::calcPointsBounds(points, min, max, nullptr);
  EXPECT_EQ(min, (EmVector{-4, -2, 0.5f, 1}));
  EXPECT_EQ(max, (EmVector{2, 5, 3, 1}));

  // Through a matrix each point is divided by its w: here w = z, so (x, y, z) -> (x/z, y/z, 1).
  EmMatrix project = Qo::Eva::EmMathConst::mIdentity;
  project.m[2][3] = 1.0f;
  project.m[3][3] = 0.0f;
  L::calcPointsBounds({{2, 4, 2, 1}, {-3, 1, 4, 1}}, min, max, &project);
  EXPECT_EQ(min, (EmVector{-0.75f, 0.25f, 1, 1}));
  EXPECT_EQ(max, (EmVector{1, 2, 1, 1}));
}

// The faces of the box -1 ... 1 in every axis, wound as the shadow fit winds its frustum faces.
L::Body unitBox() {
  L::StLV c[8];
  for (int i = 0; i < 8; ++i) {
    c[i].Set((i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f, 1.0f);
  }
  const int faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}};
  L::Body body;
  for (const auto& face : faces) body.push_back({c[face[0]], c[face[1]], c[face[2]], c[face[3]]});
  return body;
}

TEST(ShadowGeometryTest, ClippingABodyWhollyInsideOrOutside) {
  const L::Body box = unitBox();
  L::Body inside;
  L::clipBodyByPlane(box, {0.0f, 0.0f, 1.0f, 5.0f}, inside);
  ASSERT_EQ(inside.size(), 6u);
  for (size_t f = 0; f < 6; ++f) {
    ASSERT_EQ(inside[f].size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(inside[f][i] == box[f][(i + 1) % 4], 1) << f << "," << i;
  }

  L::Body outside = box;
  L::clipBodyByPlane(outside, {0.0f, 0.0f, -1.0f, -5.0f}, outside);
  EXPECT_TRUE(outside.empty());

  // An empty body stays as the output was.
  L::Body untouched = box;
  L::clipBodyByPlane({}, {0.0f, 0.0f, 1.0f, 0.0f}, untouched);
  EXPECT_EQ(untouched.size(), 6u);
}

TEST(ShadowGeometryTest, ClippingABoxThroughItsMiddleClosesTheCut) {
  L::Body body = unitBox();
  L::clipBodyByPlane(body, {0.0f, 0.0f, 1.0f, 0.0f}, body);  // keeps z <= 0
  ASSERT_EQ(body.size(), 6u);
  // The near face (z = -1) whole, the four side faces cut at z = 0, the closing face last.
  for (const L::StLV& p : body[0]) EXPECT_EQ(p.z, -1.0f);
  for (size_t f = 1; f < 5; ++f) {
    ASSERT_EQ(body[f].size(), 4u) << f;
    for (const L::StLV& p : body[f]) {
      EXPECT_LE(p.z, 0.0f);
      EXPECT_GE(p.z, -1.0f);
    }
  }
  ASSERT_EQ(body[5].size(), 4u);
  L::PointList expected = {{-1, -1, 0, 1}, {1, -1, 0, 1}, {1, 1, 0, 1}, {-1, 1, 0, 1}};
  for (const L::StLV& corner : expected) {
    EXPECT_GE(L::findPointInPolygon(body[5], corner), 0) << corner.x << "," << corner.y;
  }
  // The closing ring walks the square's edges: consecutive points share x or y.
  for (size_t i = 0; i < 4; ++i) {
    const L::StLV& a = body[5][i];
    const L::StLV& b = body[5][(i + 1) % 4];
    EXPECT_TRUE(a.x == b.x || a.y == b.y) << i;
  }
}

TEST(ShadowGeometryTest, PolygonsOfFewerThanThreePointsClipToNothing) {
  L::Polygon out, cuts;
  L::clipPolygonByPlane({{0, 0, 0, 1}, {1, 0, 0, 1}}, {1, 0, 0, 0.5f}, out, cuts);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(cuts.empty());
}

TEST(ShadowGeometryTest, ClosingTakesOnlyEntriesOfTwoPoints) {
  // Fewer than three usable entries after the trailing ones are dropped: nothing is added.
  L::Body body;
  L::Body entries = {{{0, 0, 0, 1}, {1, 0, 0, 1}}, {{1, 0, 0, 1}, {1, 1, 0, 1}}, {{5, 5, 5, 1}}};
  L::closeClippedBody(body, entries);
  EXPECT_TRUE(body.empty());

  // A triangle from shuffled, reversed segments; the chain tolerance is 0.001.
  body.clear();
  entries = {{{1, 0, 0, 1}, {0, 0, 0, 1}}, {{0.0005f, 0, 0, 1}, {0, 1, 0, 1}}, {{0, 1, 0, 1}, {1, 0, 0, 1}}};
  L::closeClippedBody(body, entries);
  ASSERT_EQ(body.size(), 1u);
  ASSERT_EQ(body[0].size(), 3u);
  EXPECT_EQ(body[0][0] == L::StLV(0, 1, 0, 1), 1);
  EXPECT_EQ(body[0][1] == L::StLV(1, 0, 0, 1), 1);
  EXPECT_EQ(body[0][2] == L::StLV(0, 0, 0, 1), 1);
}

TEST(ShadowGeometryTest, RayExitsThroughABox) {
  const EmVector min{-1, -1, -1, 1}, max{1, 1, 1, 1};
  struct Case {
    const char* name;
    EmVector origin, direction;
    int hit;
    EmVector out;
  } cases[] = {
      {"starts inside: the exit point", {0, 0, 0, 1}, {1, 0, 0, 0}, 1, {1, 0, 0, 1}},
      {"enters and leaves: the exit wins", {-5, 0.5f, 0, 1}, {1, 0, 0, 0}, 1, {1, 0.5f, 0, 1}},
      {"diagonal from inside", {0, 0, 0, 1}, {0, 2, 1, 0}, 1, {0, 1, 0.5f, 1}},
      {"points away", {5, 0, 0, 1}, {1, 0, 0, 0}, 0, {}},
      {"parallel to a slab and outside it", {0, 3, 0, 1}, {1, 0, 0, 0}, 0, {}},
      {"passes 0.0005 outside a corner: inside", {-2, 0, 0, 1}, {1, 1.0005f, 0, 0}, 1, {-1.0005f, 1, 0, 1}},
      {"passes 0.01 outside a corner: misses", {-2, 0, 0, 1}, {1, 1.01f, 0, 0}, 0, {}},
  };
  for (const Case& c : cases) {
    EmVector out{7, 7, 7, 7};
    EXPECT_EQ(L::intersectRayBox(out, c.origin, c.direction, min, max), c.hit) << c.name;
    if (c.hit) {
      expectNear(out, c.out);
    } else {
      EXPECT_EQ(out, (EmVector{7, 7, 7, 7})) << c.name;
    }
  }
}

TEST(ShadowGeometryTest, LightVolumeIsTheBodyAndItsExitsTowardsTheLight) {
  // A unit square at y = 0 inside a box reaching to y = 10; the light shines straight down.
  const L::Body body = {{{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 1, 1}, {0, 0, 1, 1}},
                        {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 1, 1}}};
  L::PointList points = {{9, 9, 9, 9}};
  L::calcLightVolumePoints(points, body, {0, -1, 0, 0}, {-5, -5, -5, 1}, {5, 10, 5, 1});
  ASSERT_EQ(points.size(), 8u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(points[i].y, 0.0f);
    EXPECT_EQ(points[i + 4] == L::StLV(points[i].x, 10.0f, points[i].z, 1.0f), 1) << i;
  }
}

// The fit's eight corners: the near four at distance 1 whatever the near clip, the far four at the
// frustum's far distance held between farMin and far, ordered by x then y as in the corner table.
TEST(ShadowGeometryTest, FrustumCornersFollowTheTable) {
  // tan(fovY / 2) = 0.5 and aspect 2: the half sizes at distance 1 are 1 across and 0.5 up.
  const float fovY = 2.0f * std::atan(0.5f);
  struct Case {
    const char* name;
    float nearClip, frustumFar, farMin, far;
    float expectedFar;
  } cases[] = {
      {"between the limits: its own far", 0.3f, 30.0f, 10.0f, 50.0f, 30.0f},
      {"short of farMin: farMin", 2.0f, 5.0f, 10.0f, 50.0f, 10.0f},
      {"beyond far: far", 0.1f, 80.0f, 10.0f, 50.0f, 50.0f},
  };
  for (const Case& c : cases) {
    Qo::Eva::EmFrustum frustum;
    ASSERT_TRUE(frustum.SetPerspective(fovY, 2.0f, c.nearClip, c.frustumFar)) << c.name;
    EmVector corners[8];
    L::calcFrustumCorners(corners, frustum, c.farMin, c.far);
    const float signs[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
      expectNear(corners[i], {signs[i][0] * 1.0f, signs[i][1] * 0.5f, 1.0f, 1.0f});
      const float d = c.expectedFar;
      expectNear(corners[i + 4], {signs[i][0] * d, signs[i][1] * 0.5f * d, d, 1.0f});
    }
  }
}

}  // namespace
