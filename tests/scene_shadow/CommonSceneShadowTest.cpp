// The shadow-map fit: its branches, its edge cases and a property test over random cameras.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "renderpass/framework/MatrixRoutines.h"
#include "scene/CommonSceneShadow.h"
#include "renderpass/framework/SceneMatrixRoutines.h"

namespace Qo::Game::Common {

// Reads what the fit keeps to itself.
class CommonSceneShadowTestPeer {
 public:
  // Holds a reference, so the shadow must outlive the peer. The accessors below return references
  // into the shadow itself, which is why a result taken from a temporary Peer(shadow) stays valid
  // after that temporary is gone.
  explicit CommonSceneShadowTestPeer(CommonSceneShadow& s) : shadow(s) {}
  const Eva::EmVector& lispsmUp() const { return shadow.lispsmUp; }
  float nearClipScale() const { return shadow.nearClipScale; }
  float fitFactor() const { return shadow.fitFactor; }
  const Eva::EmVector* planes() const { return shadow.cullingPlanes; }
  const Eva::EmVector* corners() const { return shadow.boundsCorners; }
  const Eva::EmVector& boundsMin() const { return shadow.boundsMin; }
  const Eva::EmVector& boundsMax() const { return shadow.boundsMax; }
  const PB_LISPSM::PointList& volumePoints() const { return shadow.volumePoints; }
  // The fit's fields a ShadowParam writes, in the record's order.
  std::vector<float> fitFields() const {
    const CommonSceneShadow& s = shadow;
    // Flags are turned into floats so that one vector comparison covers the whole record.
    // shadowFar is followed by currentShadowFar, a second field that the same parameter writes, so
    // the expected list holds that value twice. The box corners give x, y and z only; their w is
    // not compared.
    return {float(s.perspective), float(s.lispsmEnable), float(s.movingAABB), s.shadowFar, s.currentShadowFar,
            s.shadowFarMin, s.shadowFarBlendExponent, s.shadowHeightBase, s.shadowHeightRange, s.orthoProjScale,
            s.adjustNearClipCoeff, s.adjustNearClipThreshold, float(s.sceneAABBEnable), s.sceneAABBMin.x,
            s.sceneAABBMin.y, s.sceneAABBMin.z, s.sceneAABBMax.x, s.sceneAABBMax.y, s.sceneAABBMax.z,
            float(s.forceSceneMinY), s.forcedSceneMinY, s.aabbFloorHeight, s.aabbCeilingHeight};
  }
  // Forwards count by reference and adds nothing to it: the hull test relies on seeing whether the
  // routine wrote to it at all.
  static void hull(CommonSceneShadow& s, Eva::EmVector* points, Eva::EmVector* hull, int& count) {
    s.calcFrustumConvex(points, hull, count);
  }

 private:
  CommonSceneShadow& shadow;
};

}  // namespace Qo::Game::Common

namespace {

using Qo::Eva::EmCamera;
using Qo::Eva::EmMatrix;
using Qo::Eva::EmVector;
using Qo::Game::Common::CommonSceneShadow;
using Peer = Qo::Game::Common::CommonSceneShadowTestPeer;
namespace L = Qo::Game::Common::PB_LISPSM;

// The camera comes from Instantiate and is given back through Release, so the smart pointer must
// not fall back on plain delete.
struct CameraDeleter {
  void operator()(EmCamera* camera) const { camera->Release(); }
};
using CameraPtr = std::unique_ptr<EmCamera, CameraDeleter>;

// Position and interest must differ, since their distance is a divisor below. The far clip
// defaults to 500, well past kFar, so the shadow distance and not the camera's own far plane
// limits the fitted frustum.
CameraPtr makeCamera(const EmVector& position, const EmVector& interest, float fovY = 0.8f, float aspect = 1.5f,
                     float nearClip = 0.5f, float farClip = 500.0f) {
  const Qo::Eva::EmCameraCreateDesc desc{1};
  CameraPtr camera(EmCamera::Instantiate(nullptr, -1, nullptr, &desc));
  camera->SetPosition(position);
  camera->SetInterest(interest);
  // An up vector off the view: the property test draws any direction.
  const EmVector view{interest.x - position.x, interest.y - position.y, interest.z - position.z, 0};
  const float length = std::sqrt(view.x * view.x + view.y * view.y + view.z * view.z);
  // An up vector parallel to the view leaves the camera's sideways axis undefined. A view whose y
  // share exceeds 0.9 therefore takes x as up, and the rest take y: straight down gives 1.0 and so
  // x, a level view gives 0 and so y.
  camera->SetUpVector(std::fabs(view.y / length) > 0.9f ? EmVector{1, 0, 0, 0} : EmVector{0, 1, 0, 0});
  camera->SetFovY(fovY);
  camera->SetAspect(aspect);
  camera->SetNearClip(nearClip);
  camera->SetFarClip(farClip);
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and can only stand in
  // a function returning void.
  EXPECT_TRUE(camera->Calculate());
  return camera;
}

// The fixed scene box. Cameras placed inside it see part of it; one at x = 500 has a 50-unit
// frustum that cannot reach it, which gives the empty volume some tests need.
const EmVector kBoxMin{-60.0f, -5.0f, -60.0f, 1.0f};
const EmVector kBoxMax{60.0f, 40.0f, 60.0f, 1.0f};
constexpr float kFar = 50.0f;

// The common starting point: both the LiSPSM switch and the scene box must be on before the fit
// runs. An orthographic scale of 0 selects the fitted orthographic volume and not the fixed
// square. Tests that need other values call the setters again after this and before calcBegin.
void enableFit(CommonSceneShadow& shadow, int perspective, int moving) {
  shadow.setLiSPSM(1);
  shadow.setSceneAABB(1, kBoxMin, kBoxMax);
  shadow.setPerspective(perspective);
  shadow.setMovingAABB(moving);
  shadow.setOrthoProjScale(0.0f);
  // Far min = far: the fitted far plane does not depend on the angle, so the test can rebuild the
  // light volume by itself.
  shadow.setShadowFar(kFar, kFar, 1.0f);
}

// The light volume as the fit sees it, built here from the camera's inverted view.
L::PointList lightVolume(const EmCamera& camera, const EmVector& light, int moving) {
  // The cases may pass lights of any length, such as (0.3, -1, 0.2), so the direction is brought
  // to unit length here.
  const float length = std::sqrt(light.x * light.x + light.y * light.y + light.z * light.z);
  const EmVector l{light.x / length, light.y / length, light.z / length, light.w / length};
  EmVector corners[8];
  // Works on a copy of the camera's frustum, so shortening it to kFar leaves the camera as the fit
  // saw it.
  Qo::Eva::EmFrustum frustum = camera.GetFrustum();
  frustum.SetFar(kFar);
  L::calcFrustumCorners(corners, frustum, kFar, kFar);
  EmMatrix toWorld;
  Qo::Game::Common::invertMatrix(toWorld, camera.GetViewMatrix());
  L::StLV world[8];
  for (int i = 0; i < 8; ++i) {
    // The corner sits in the first row of an otherwise zero matrix, so the matrix product carries
    // it from view to world space as a row vector. Only row 0 of the result means anything.
    EmMatrix row = {{{corners[i].x, corners[i].y, corners[i].z, corners[i].w}, {}, {}, {}}};
    Qo::Game::Common::mulMatrixInPlace(row, toWorld);
    world[i].Set(row.m[0][0], row.m[0][1], row.m[0][2], row.m[0][3]);
  }
  // Each face lists its corners around the edge and not in counting order: 0, 1, 3, 2 changes one
  // bit of the index at a time, so neighbours share an edge. The order 0, 1, 2, 3 would give a
  // polygon that crosses itself, and clipping it would go wrong.
  const int faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}};
  L::Body body;
  for (const auto& f : faces) body.push_back({world[f[0]], world[f[1]], world[f[2]], world[f[3]]});
  EmVector boxMin = kBoxMin, boxMax = kBoxMax;
  if (moving != 0) {
    // Half the frustum's width at kFar, by similar triangles from the near plane. With the half
    // height it gives r, the distance from the camera to a far corner: halves of 30 and 20 at 50
    // give sqrt(900 + 400 + 2500), about 61.6. A box of that reach holds the frustum whichever way
    // the camera turns, so nothing is clipped in this branch.
    const float halfW = kFar * frustum.GetNearWidth() / (2 * frustum.GetNear());
    const float halfH = kFar * frustum.GetNearHeight() / (2 * frustum.GetNear());
    const float r = std::sqrt(halfW * halfW + halfH * halfH + kFar * kFar);
    const EmVector& c = camera.GetPosition();
    boxMin = {c.x - r, c.y - 9999.0f, c.z - r, 0};
    boxMax = {c.x + r, c.y + 9999.0f, c.z + r, 0};
  } else {
    // Each plane is an outward normal with, in w, the value of n.p on the face, so the box is
    // where n.p <= w. For the floor at -5 the plane is (0, -1, 0, 5), and -y <= 5 means y >= -5.
    // The culling planes read through the peer use the other convention, with n.p + w positive
    // inside.
    const EmVector planes[6] = {{0, -1, 0, -boxMin.y}, {0, 1, 0, boxMax.y},  {-1, 0, 0, -boxMin.x},
                                {1, 0, 0, boxMax.x},   {0, 0, -1, -boxMin.z}, {0, 0, 1, boxMax.z}};
    // The body is both source and target, so each plane cuts what the earlier ones left. A frustum
    // wholly outside the box ends as an empty body.
    for (const EmVector& plane : planes) L::clipBodyByPlane(body, plane, body);
  }
  L::PointList points;
  // An empty body yields an empty list, which callers must expect: checkFit then skips its plane
  // check.
  if (!body.empty()) L::calcLightVolumePoints(points, body, l, boxMin, boxMax);
  return points;
}

struct Mapped {
  double x, y, z;
};
// Multiplies a row vector by the view and then the projection, and divides by w, so the result is
// in the map's own space: x and y from -1 to 1, z from 0 to 1. The sums run in double, which keeps
// the test's own rounding small beside the 1e-4 tolerance of checkFit.
Mapped project(const L::StLV& p, const EmMatrix& view, const EmMatrix& projection) {
  double v[4], r[4];
  const double in[4] = {p.x, p.y, p.z, 1.0};
  for (int j = 0; j < 4; ++j) {
    v[j] = 0;
    for (int k = 0; k < 4; ++k) v[j] += in[k] * view.m[k][j];
  }
  for (int j = 0; j < 4; ++j) {
    r[j] = 0;
    for (int k = 0; k < 4; ++k) r[j] += v[k] * projection.m[k][j];
  }
  return {r[0] / r[3], r[1] / r[3], r[2] / r[3]};
}

// Position and interest are points, while light is a direction that need not have unit length.
struct FitCase {
  EmVector position, interest, light;
  float fovY, aspect;
};

// Checks one fit: every light-volume point inside the unit box, planes facing inwards, and no
// small sphere on a light-volume point culled.
void checkFit(const FitCase& c, int perspective, int moving, const std::string& label) {
  SCOPED_TRACE(label);
  CommonSceneShadow shadow;
  enableFit(shadow, perspective, moving);
  CameraPtr camera = makeCamera(c.position, c.interest, c.fovY, c.aspect);
  shadow.calcBegin(camera.get(), c.light);
  const EmMatrix& view = shadow.getViewMatrix();
  const EmMatrix& projection = shadow.getProjectionMatrix();
  // Checked before any point is projected, so a matrix with NaN or infinity is reported as such
  // and not as a point outside the map.
  for (const auto& row : projection.m) {
    for (float e : row) ASSERT_TRUE(std::isfinite(e));
  }
  for (const auto& row : view.m) {
    for (float e : row) ASSERT_TRUE(std::isfinite(e));
  }
  // Built from the camera and the light alone, without reading the shadow, so an error in the
  // fitted volume cannot hide in the expected one.
  const L::PointList points = lightVolume(*camera, c.light, moving);
  constexpr double kTolerance = 1e-4;
  for (const L::StLV& p : points) {
    const Mapped m = project(p, view, projection);
    ASSERT_TRUE(m.x >= -1 - kTolerance && m.x <= 1 + kTolerance) << m.x;
    ASSERT_TRUE(m.y >= -1 - kTolerance && m.y <= 1 + kTolerance) << m.y;
    ASSERT_TRUE(m.z >= -kTolerance && m.z <= 1 + kTolerance) << m.z;
    // The points lie on the surface of the volume, so a sphere of radius 0.05 around one still
    // reaches inside and must be kept. A culling test that ignored the radius could fail here
    // through rounding alone.
    ASSERT_EQ(shadow.isCullingShadow(p.ToVector(), 0.05f), 0) << p.x << "," << p.y << "," << p.z;
  }
  Peer peer(shadow);
  // The mean of the eight corners lies inside the box they span, which makes it a fair point to
  // ask on which side of a plane the inside is.
  EmVector centre{0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) {
    centre.x += peer.corners()[i].x / 8;
    centre.y += peer.corners()[i].y / 8;
    centre.z += peer.corners()[i].z / 8;
  }
  // With no light volume there is no inside for the planes to face.
  if (points.empty()) return;
  for (int i = 0; i < 6; ++i) {
    const EmVector& n = peer.planes()[i];
    // Strictly positive, so a plane through the centre fails as well as one that faces outwards.
    EXPECT_GT(n.x * centre.x + n.y * centre.y + n.z * centre.z + n.w, 0.0f) << "plane " << i;
  }
}

TEST(CommonSceneShadowTest, FittedVolumesHoldTheLightVolume_FixedCases) {
  const EmVector pos{1.0f, 3.0f, -2.0f, 1.0f};
  const FitCase cases[] = {
      {pos, {pos.x, pos.y, pos.z + 1, 1}, {0, 0, -1, 0}, 0.8f, 1.5f},                // looking into the light
      {pos, {pos.x, pos.y, pos.z + 1, 1}, {0, 0, 1, 0}, 0.8f, 1.5f},                 // along the light
      {pos, {pos.x, pos.y - 1, pos.z, 1}, {0, -1, 0, 0}, 0.8f, 1.5f},                // down with a vertical light
      {pos, {pos.x, pos.y + 1, pos.z, 1}, {0, -1, 0, 0}, 0.8f, 1.5f},                // up into a vertical light
      {pos, {pos.x + 1, pos.y, pos.z, 1}, {0, -1, 0, 0}, 0.8f, 1.5f},                // across the light
      {pos, {pos.x + 1, pos.y - 1, pos.z + 0.3f, 1}, {0.3f, -1, 0.2f, 0}, 1.2f, 2.0f},
  };
  int index = 0;
  for (const FitCase& c : cases) {
    for (int moving = 0; moving < 2; ++moving) {
      for (int perspective = 0; perspective < 2; ++perspective) {
        // Each fixed case runs in four combinations of box and projection, 24 fits in total; the
        // label names the one that failed.
        checkFit(c, perspective, moving,
                 "case " + std::to_string(index) + " perspective " + std::to_string(perspective) + " moving " +
                     std::to_string(moving));
      }
    }
    ++index;
  }
}

TEST(CommonSceneShadowTest, FittedVolumesHoldTheLightVolume_RandomCameras) {
  // The fixed seed makes a failure repeatable with the same standard library. The distribution's
  // exact results are left to the implementation, so another library may draw other cameras.
  std::mt19937 random(20261212u);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  auto direction = [&] {
    for (;;) {
      EmVector v{unit(random), unit(random), unit(random), 0.0f};
      const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
      // Draws from the cube and keeps what falls inside the unit ball, which favours no direction;
      // normalising the whole cube would crowd the diagonals. The lower limit of 0.1 avoids
      // dividing by a length near zero.
      if (l > 0.1f && l <= 1.0f) return EmVector{v.x / l, v.y / l, v.z / l, 0.0f};
    }
  };
  for (int i = 0; i < 300; ++i) {
    // Gives x and z within 40 of the origin and y from 0 to 30, so the cameras stand inside the
    // fixed box.
    const EmVector position{unit(random) * 40.0f, unit(random) * 15.0f + 15.0f, unit(random) * 40.0f, 1.0f};
    const EmVector view = direction();
    // Braced initialisers are evaluated from left to right, so the light, the field of view and
    // the aspect are drawn in a set order. Swapping members of FitCase would change the random
    // cases. The field of view runs from 0.5 to 1.9 and the aspect from 1 to 2.
    FitCase c{position,
              {position.x + view.x, position.y + view.y, position.z + view.z, 1.0f},
              direction(),
              0.5f + 0.7f * (unit(random) + 1.0f),
              1.0f + 0.5f * (unit(random) + 1.0f)};
    // i % 2 picks the projection and (i / 2) % 2 the box, so any four runs in a row cover the four
    // combinations, 75 times each over 300 runs.
    checkFit(c, i % 2, (i / 2) % 2, "random case " + std::to_string(i));
    // A fatal assertion leaves checkFit only, so without this the loop would go on and bury the
    // first failure under later ones.
    if (HasFatalFailure()) return;
  }
}

TEST(CommonSceneShadowTest, TheOppositeLightGivesFiniteMatrices) {
  // With the view straight into the light the warp's sine is 0 unless the view is nudged.
  CommonSceneShadow shadow;
  enableFit(shadow, 1, 0);
  CameraPtr camera = makeCamera({0, 5, 0, 1}, {0, 5, 1, 1});
  shadow.calcBegin(camera.get(), {0, 0, -1, 0});
  Peer peer(shadow);
  // A nudge of 0.01 across a unit view gives a sine of 0.01 / sqrt(1.0001), just under 0.01. The
  // two bounds therefore accept a nudged view and reject both an exact 0 and a view turned much
  // further.
  EXPECT_GT(peer.fitFactor(), 0.0f);
  EXPECT_LT(peer.fitFactor(), 0.02f);
  for (const auto& row : shadow.getProjectionMatrix().m) {
    for (float e : row) EXPECT_TRUE(std::isfinite(e));
  }
}

TEST(CommonSceneShadowTest, TheShadowRecordWritesTheFitsFields) {
  CommonSceneShadow shadow;
  // Most values differ from one another, so a setter that wrote a number into the wrong field
  // would show in the comparison.
  Qo::Game::Common::ShadowParam param;
  param.perspective = 0;
  param.lispsmEnable = 1;
  param.movingAABB = 1;
  param.shadowFar = 61;
  param.shadowFarMin = 3;
  param.shadowFarBlendExponent = 2;
  param.shadowHeightBase = 4;
  param.shadowHeightRange = 5;
  param.orthoProjScale = 6;
  param.adjustNearClipCoeff = 7;
  param.adjustNearClipThreshold = 0.5f;
  param.sceneAABBEnable = 1;
  param.sceneAABBMin = {-1, -2, -3, 1};
  param.sceneAABBMax = {1, 2, 3, 1};
  param.forceSceneMinY = 1;
  param.forcedSceneMinY = -8;
  param.aabbFloorHeight = -9;
  param.aabbCeilingHeight = 10;
  param.shadowFarScale = 123;  // not the fit's
  shadow.setShadowParameter(param);
  const std::vector<float> expected = {0, 1, 1, 61, 61, 3, 2, 4, 5, 6, 7, 0.5f, 1, -1, -2, -3, 1, 2, 3, 1, -8, -9, 10};
  EXPECT_EQ(Peer(shadow).fitFields(), expected);
  // Both switches came in through the record, and that alone makes the fit available. The far
  // distance below is read before any calcBegin, so it is the record's value.
  EXPECT_EQ(shadow.isAvailable(), 1);
  EXPECT_EQ(shadow.getShadowFar(), 61.0f);
}

TEST(CommonSceneShadowTest, WithoutTheFitEnabledNothingChanges) {
  // Turns off one of the two switches at a time, since either alone must stop the fit. The second
  // object gets the same setters but no calcBegin, so its matrices show what an unfitted shadow
  // holds.
  for (int which = 0; which < 2; ++which) {
    CommonSceneShadow shadow;
    enableFit(shadow, 1, 0);
    if (which == 0) shadow.setLiSPSM(0);
    if (which == 1) shadow.setSceneAABB(0, kBoxMin, kBoxMax);
    EXPECT_EQ(shadow.isAvailable(), 0);
    CommonSceneShadow untouched;
    enableFit(untouched, 1, 0);
    if (which == 0) untouched.setLiSPSM(0);
    if (which == 1) untouched.setSceneAABB(0, kBoxMin, kBoxMax);
    CameraPtr camera = makeCamera({0, 5, 0, 1}, {1, 4, 1, 1});
    shadow.calcBegin(camera.get(), {0.2f, -1, 0.1f, 0});
    EXPECT_EQ(std::memcmp(&shadow.getViewMatrix(), &untouched.getViewMatrix(), sizeof(EmMatrix)), 0);
    EXPECT_EQ(std::memcmp(&shadow.getProjectionMatrix(), &untouched.getProjectionMatrix(), sizeof(EmMatrix)), 0);
    EXPECT_EQ(shadow.getShadowFar(), untouched.getShadowFar());
    // A fit that ran would leave at least 1 here, so 0 shows that calcBegin went back before
    // reaching the near distance.
    EXPECT_EQ(Peer(shadow).nearClipScale(), 0.0f);
    EXPECT_EQ(shadow.getFrustumRadius(), 0.0f);
  }
}

// Without a camera there is nothing to fit: the last fit's results stay.
TEST(CommonSceneShadowTest, WithoutACameraTheLastFitStays) {
  CommonSceneShadow shadow;
  enableFit(shadow, 1, 0);
  CameraPtr camera = makeCamera({0, 5, 0, 1}, {1, 4, 1, 1});
  shadow.calcBegin(camera.get(), {0.2f, -1, 0.1f, 0});
  const EmMatrix view = shadow.getViewMatrix(), projection = shadow.getProjectionMatrix();
  const float far = shadow.getShadowFar();
  // The setter changes the current far distance at once, without a fit. The next call also passes
  // another light, so a refit would show in the matrices.
  shadow.setShadowFar(5.0f, 5.0f, 1.0f);
  shadow.calcBegin(nullptr, {1, 0, 0, 0});
  EXPECT_EQ(std::memcmp(&shadow.getViewMatrix(), &view, sizeof(EmMatrix)), 0);
  EXPECT_EQ(std::memcmp(&shadow.getProjectionMatrix(), &projection, sizeof(EmMatrix)), 0);
  EXPECT_EQ(shadow.getShadowFar(), 5.0f) << "the setter's value, not a fit's";
  // Shows that the first fit had left another distance, so the check above cannot pass by chance.
  EXPECT_NE(far, 5.0f);
}

TEST(CommonSceneShadowTest, ViewAlongTheLightIsNudgedBeforeTheUpVectorIsFormed) {
  // The double product (L x V) x L is the part of the view at right angles to the light, and it
  // vanishes when the two are parallel. Hence the nudge once the cosine's size passes 0.9, in
  // either direction: a view of (-1, 0, 0) against a light of (1, 0, 0) becomes (-1, 0.01, 0) and
  // gives the up vector (0, 1, 0). At 0.9 itself nothing is added.
  struct Case {
    const char* name;
    EmVector light, view;
    EmVector nudge;  // what is added to the view before (L x V) x L
  } cases[] = {
      {"vertical light: along x", {0, -1, 0, 0}, {0, -1, 0.05f, 0}, {0.01f, 0, 0, 0}},
      {"level light: along y", {1, 0, 0, 0}, {1, 0, 0.1f, 0}, {0, 0.01f, 0, 0}},
      {"into the light: also nudged", {1, 0, 0, 0}, {-1, 0, 0, 0}, {0, 0.01f, 0, 0}},
      {"cosine 0.9 exactly: not nudged", {0, 0, 1, 0}, {0, 0.43588989f, 0.9f, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    CommonSceneShadow shadow;
    enableFit(shadow, 1, 0);
    CameraPtr camera = makeCamera({0, 5, 0, 1}, {c.view.x, 5 + c.view.y, c.view.z, 1});
    shadow.calcBegin(camera.get(), c.light);
    // The expected up vector from the camera's own (normalised) view direction.
    EmVector v{c.view.x, c.view.y, c.view.z, 0};
    float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // The nudge goes onto the normalised view and the sum is not normalised again; only the final
    // up vector is. In the first case the view is about (0.01, -0.9988, 0.0499), so up comes to
    // about (0.196, 0, 0.981), where a view without the nudge would give (0, 0, 1).
    v = {v.x / l + c.nudge.x, v.y / l + c.nudge.y, v.z / l + c.nudge.z, 0};
    const EmVector& L = c.light;
    const EmVector lv{L.y * v.z - L.z * v.y, L.z * v.x - L.x * v.z, L.x * v.y - L.y * v.x, 0};
    EmVector up{lv.y * L.z - lv.z * L.y, lv.z * L.x - lv.x * L.z, lv.x * L.y - lv.y * L.x, 0};
    l = std::sqrt(up.x * up.x + up.y * up.y + up.z * up.z);
    const EmVector& got = Peer(shadow).lispsmUp();
    EXPECT_NEAR(got.x, up.x / l, 1e-4f) << c.name;
    EXPECT_NEAR(got.y, up.y / l, 1e-4f) << c.name;
    EXPECT_NEAR(got.z, up.z / l, 1e-4f) << c.name;
    // Without a near adjustment strength the near distance keeps its factor of 1.
    EXPECT_EQ(Peer(shadow).nearClipScale(), 1.0f) << c.name;
  }
}

TEST(CommonSceneShadowTest, FarBlendFollowsAngleAndHeight) {
  // The angle gives far = min + (max - min) x (1 - cosine)^exponent: at 45 degrees with exponent 1
  // that is 10 + 30 x 0.2929, about 18.8. An exponent of 0 gives the full distance even along the
  // light, as 0^0 counts as 1. Height then blends that result towards the maximum by (y - base) /
  // (range + 0.01): at 10.005 it is 5.005 / 10.01, one half, so 10 becomes 25.
  struct Case {
    const char* name;
    float cameraY, exponent;
    EmVector view;
    float expectedFar;
  } cases[] = {
      // shadowFar 40, shadowFarMin 10, height base 5, range 10.
      {"across the light: far", 0.0f, 2.0f, {1, 0, 0, 0}, 40.0f},
      {"along the light: far min", 0.0f, 2.0f, {0, -1, 0, 0}, 10.0f},
      {"along the light, exponent 0: far", 0.0f, 0.0f, {0, -1, 0, 0}, 40.0f},
      {"at the height base: the angle alone", 5.0f, 2.0f, {0, -1, 0, 0}, 10.0f},
      {"half way up: half way", 10.005f, 2.0f, {0, -1, 0, 0}, 25.0f},
      {"above base + range + 0.01: far", 15.01f, 2.0f, {0, -1, 0, 0}, 40.0f},
      {"45 degrees, exponent 1", 0.0f, 1.0f, {0.70710678f, -0.70710678f, 0, 0}, 10.0f + 30.0f * 0.29289322f},
  };
  for (const Case& c : cases) {
    CommonSceneShadow shadow;
    enableFit(shadow, 1, 0);
    shadow.setShadowFar(10.0f, 40.0f, c.exponent);
    shadow.setShadowHeight(5.0f, 10.0f);
    CameraPtr camera = makeCamera({0, c.cameraY, 0, 1}, {c.view.x, c.cameraY + c.view.y, c.view.z, 1}, 0.8f, 1.5f,
                                  0.5f, 1000.0f);
    shadow.calcBegin(camera.get(), {0, -1, 0, 0});
    EXPECT_NEAR(shadow.getShadowFar(), c.expectedFar, 1e-3f) << c.name;
  }
}

// A view and a light along the same direction can give a cosine a rounding above 1 once both are
// normalised; a fractional exponent of 1 - cosine must not turn the far distance into NaN.
TEST(CommonSceneShadowTest, FarBlendStaysFiniteWhenTheViewRunsExactlyAlongTheLight) {
  // Directions whose single-precision unit vector has a squared length above 1, found the way the
  // fit normalises (each component divided by the length over x, y, z).
  std::vector<EmVector> directions;
  // The size check stands in all three loop conditions, so the search ends as soon as six
  // directions are found.
  for (int x = 1; x <= 9 && directions.size() < 6; ++x) {
    for (int y = -9; y <= -1 && directions.size() < 6; ++y) {
      for (int z = -9; z <= 9 && directions.size() < 6; ++z) {
        const EmVector v{0.37f * x, 0.53f * y, 0.29f * z, 0.0f};
        const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        const EmVector n{v.x / l, v.y / l, v.z / l, 0.0f};
        // With the same vector as view and light, this sum is the cosine. Above 1 it makes 1 -
        // cosine slightly negative, and a negative base raised to 1.5 is NaN.
        if (n.x * n.x + n.y * n.y + n.z * n.z > 1.0f) directions.push_back(v);
      }
    }
  }
  // Without a direction the loop below would not run and the test would pass without checking
  // anything.
  ASSERT_FALSE(directions.empty());
  for (const EmVector& v : directions) {
    for (int perspective = 0; perspective < 2; ++perspective) {
      CommonSceneShadow shadow;
      enableFit(shadow, perspective, 0);
      shadow.setShadowFar(10.0f, 40.0f, 1.5f);
      shadow.setShadowHeight(100.0f, 10.0f);  // the camera below the base: the angle alone
      // From the origin, so that interest - position is v itself.
      CameraPtr camera = makeCamera({0, 0, 0, 1}, {v.x, v.y, v.z, 1}, 0.8f, 1.5f, 0.5f, 1000.0f);
      shadow.calcBegin(camera.get(), v);
      const std::string label = std::to_string(v.x) + "," + std::to_string(v.y) + "," + std::to_string(v.z) +
                                " perspective " + std::to_string(perspective);
      // Straight along the light the far distance is the near end of the blend.
      EXPECT_NEAR(shadow.getShadowFar(), 10.0f, 1e-3f) << label;
      for (const auto& row : shadow.getProjectionMatrix().m) {
        for (float e : row) EXPECT_TRUE(std::isfinite(e)) << label;
      }
    }
  }
}

// Casters wholly outside the fitted volume are culled, whichever test catches them, and a caster
// on the volume never is; in every branch of the fit, the fixed orthographic square included.
TEST(CommonSceneShadowTest, CullingRejectsSpheresOutsideTheFittedVolumeOnly) {
  // The three ways the projection is formed. The scale matters only to the last: 0 leaves the
  // orthographic volume fitted, while 20 sets a square of fixed size.
  struct Branch {
    const char* name;
    int perspective;
    float orthoScale;
  } branches[] = {{"perspective warp", 1, 0.0f}, {"fitted orthographic", 0, 0.0f}, {"fixed square", 0, 20.0f}};
  const EmVector light{0.3f, -1.0f, 0.2f, 0.0f};
  // Far from the origin, so that a culling sphere left at the origin cannot pass for the volume.
  const EmVector position{45, 12, 38, 1};
  for (const Branch& b : branches) {
    CommonSceneShadow shadow;
    enableFit(shadow, b.perspective, 0);
    shadow.setOrthoProjScale(b.orthoScale);
    CameraPtr camera = makeCamera(position, {44, 11.5f, 37, 1});
    shadow.calcBegin(camera.get(), light);
    const L::PointList points = lightVolume(*camera, light, 0);
    ASSERT_FALSE(points.empty()) << b.name;
    int culled = 0;
    // The points reach much further from the camera than the 10 units a fixed square of 20 covers,
    // so in that branch culling must go by the fitted volume and not by the edge of the map.
    for (const L::StLV& p : points) culled += shadow.isCullingShadow(p.ToVector(), 0.05f);
    EXPECT_EQ(culled, 0) << b.name << ": points of the volume culled, of " << points.size();
    // Just beyond each face of the light-space box, by more than the radius.
    Peer peer(shadow);
    EmVector centre{0, 0, 0, 1};
    for (int i = 0; i < 8; ++i) {
      centre.x += peer.corners()[i].x / 8;
      centre.y += peer.corners()[i].y / 8;
      centre.z += peer.corners()[i].z / 8;
    }
    for (int i = 0; i < 6; ++i) {
      const EmVector& n = peer.planes()[i];
      const float inside = n.x * centre.x + n.y * centre.y + n.z * centre.z + n.w;
      // With a unit normal, inside is the distance from the centre to the face, and stepping back
      // by one more ends 1 unit beyond it: a distance of 7 gives a step of 8 and a signed distance
      // of -1. The radius of 0.5 is less than that, so the sphere lies wholly outside.
      const float back = inside + 1.0f;
      const EmVector beyond{centre.x - n.x * back, centre.y - n.y * back, centre.z - n.z * back, 1};
      EXPECT_EQ(shadow.isCullingShadow(beyond, 0.5f), 1) << b.name << " face " << i;
    }
    EXPECT_EQ(shadow.isCullingShadow({position.x + 1000, position.y, position.z, 1}, 5.0f), 1) << b.name;
  }
}

// Above the threshold cosine the near distance grows by (c - threshold) x coeff / (1 - threshold).
TEST(CommonSceneShadowTest, NearAdjustmentGrowsWithTheCosineAboveTheThreshold) {
  // In the first case the scale is 1 + (0.8 - 0.5) x 2 / (1 - 0.5) = 2.2. A cosine below the
  // threshold, or a negative one, leaves it at 1.
  struct Case {
    const char* name;
    float threshold, coeff;
    EmVector view;  // light (0, -1, 0)
    float expected;
  } cases[] = {
      {"cosine 0.8 over 0.5", 0.5f, 2.0f, {0.6f, -0.8f, 0, 0}, 1.0f + 0.3f * 2.0f / 0.5f},
      {"cosine 0.8 under 0.85", 0.85f, 2.0f, {0.6f, -0.8f, 0, 0}, 1.0f},
      {"looking up, away from the light", 0.5f, 2.0f, {0.6f, 0.8f, 0, 0}, 1.0f},
      {"nudged view (cosine 1 before)", 0.5f, 1.0f, {0, -1, 0, 0}, -1.0f},
  };
  for (const Case& c : cases) {
    CommonSceneShadow shadow;
    enableFit(shadow, 1, 0);
    shadow.setAdjustNearClipThreshold(c.threshold);
    shadow.setAdjustNearClipCoeff(c.coeff);
    CameraPtr camera = makeCamera({0, 5, 0, 1}, {c.view.x, 5 + c.view.y, c.view.z, 1});
    shadow.calcBegin(camera.get(), {0, -1, 0, 0});
    float expected = c.expected;
    // A negative value marks the case whose result is worked out here, since a real scale in this
    // table is at least 1. The cosine is that of the nudged view, 0.99995, so the scale comes to
    // 1.9999; taking the cosine before the nudge would give 2, and the tolerance of 1e-5 tells the
    // two apart.
    if (expected < 0) {
      // The view nudged by 0.01 along x (the light is vertical), normalised.
      const float l = std::sqrt(1.0f + 0.0001f);
      const float cosine = 1.0f / l;
      expected = 1.0f + (cosine - c.threshold) * c.coeff / (1.0f - c.threshold);
    }
    EXPECT_NEAR(Peer(shadow).nearClipScale(), expected, 1e-5f) << c.name;
  }
}

TEST(CommonSceneShadowTest, FrustumOutsideAFixedBoxLeavesTheInitialBounds) {
  CommonSceneShadow shadow;
  enableFit(shadow, 1, 0);
  CameraPtr camera = makeCamera({500, 5, 500, 1}, {501, 5, 500, 1});
  shadow.calcBegin(camera.get(), {0, -1, 0.2f, 0});
  Peer peer(shadow);
  // The bounds start inside out, with the minimum above the maximum, so that the first point would
  // replace both. Finding them unchanged shows that no point was added.
  EXPECT_EQ(peer.boundsMin(), (EmVector{100000, 100000, 100000, 1}));
  EXPECT_EQ(peer.boundsMax(), (EmVector{-100000, -100000, -100000, 1}));
  EXPECT_TRUE(peer.volumePoints().empty());
}

TEST(CommonSceneShadowTest, MovingBoxAndForcedFloorShapeTheLightVolume) {
  // Orthographic fits keep their points, so the box they were cut to can be read back.
  const EmVector light{0.3f, -1.0f, 0.2f, 0.0f};
  {
    CommonSceneShadow shadow;
    enableFit(shadow, 0, 1);
    CameraPtr camera = makeCamera({500, 5, 500, 1}, {501, 5, 500, 1});
    shadow.calcBegin(camera.get(), light);
    // Far outside the fixed box, yet the frustum is whole: its far corners are among the points.
    const L::PointList expected = lightVolume(*camera, light, 1);
    // The sizes are asserted first because the loop indexes both lists. The points are then
    // compared exactly and in order, so lightVolume must keep the fit's sequence of steps.
    ASSERT_EQ(Peer(shadow).volumePoints().size(), 16u);
    ASSERT_EQ(expected.size(), 16u);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(Peer(shadow).volumePoints()[i] == expected[i], 1) << i;
  }
  // The floor that counts is the highest of the box minimum, the forced value and the floor
  // height: -5, 2 and -9999 give 2, while -5, -20 and 1 give 1. A forced value can thus raise the
  // floor but not lower it.
  struct Case {
    const char* name;
    int force;
    float forcedY, floor;
    float expectedMinY;
  } cases[] = {
      {"forced above the box minimum", 1, 2.0f, -9999.0f, 2.0f},
      {"forced below the box minimum: no change", 1, -20.0f, -9999.0f, -5.0f},
      {"forced below, the floor higher", 1, -20.0f, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    CommonSceneShadow shadow;
    enableFit(shadow, 0, 0);
    shadow.setForce_sceneMin_Y(c.force, c.forcedY);
    shadow.setAABBFloorHeight(c.floor);
    // Looking down from 10 over a short range: the frustum reaches below every candidate floor.
    CameraPtr camera = makeCamera({0, 10, 0, 1}, {0, 9, 0.01f, 1});
    shadow.calcBegin(camera.get(), {0, -1, 0, 0});
    // Starts far above any point, so an empty volume fails the check below.
    float lowest = 1e9f;
    for (const L::StLV& p : Peer(shadow).volumePoints()) lowest = std::min(lowest, p.y);
    EXPECT_NEAR(lowest, c.expectedMinY, 1e-3f) << c.name;
  }
}

TEST(CommonSceneShadowTest, FixedOrthographicScaleCoversASquareAroundTheCamera) {
  CommonSceneShadow shadow;
  enableFit(shadow, 0, 0);
  shadow.setOrthoProjScale(20.0f);
  const EmVector position{3, 7, -4, 1};
  CameraPtr camera = makeCamera(position, {4, 6, -4, 1});
  shadow.calcBegin(camera.get(), {0, -1, 0, 0});
  const EmMatrix& view = shadow.getViewMatrix();
  const EmMatrix& projection = shadow.getProjectionMatrix();
  // The camera's own position must land in the middle of the map.
  const Mapped centre = project(L::StLV(position), view, projection);
  EXPECT_NEAR(centre.x, 0.0, 1e-5);
  EXPECT_NEAR(centre.y, 0.0, 1e-5);
  // Ten units across the light from the camera reaches the edge of the map, whatever the bounds.
  for (const EmVector& edge : {EmVector{13, 7, -4, 1}, EmVector{3, 7, 6, 1}, EmVector{-7, 2, -4, 1}}) {
    const Mapped m = project(L::StLV(edge), view, projection);
    // The scale is the full width of the square, so the edge is 10 units from the camera. Which
    // map axis a world axis falls on depends on the up vector, so the larger of the two is
    // checked. The third point is also 5 units lower, which must not matter under a vertical
    // light.
    EXPECT_NEAR(std::max(std::fabs(m.x), std::fabs(m.y)), 1.0, 1e-5);
  }
}

TEST(CommonSceneShadowTest, FrustumConvexHullTieRules) {
  CommonSceneShadow shadow;
  struct Case {
    const char* name;
    EmVector points[8];
    int count;  // -1: not written
    std::vector<std::pair<float, float>> hull;  // (x, z)
  } cases[] = {
      {"one distinct position: nothing written", {{1, 0, 2, 1}, {1, 0, 2, 1}, {1, 0, 2, 1}, {1, 0, 2, 1},
                                                   {1, 0, 2, 1}, {1, 0, 2, 1}, {1, 0, 2, 1}, {1, 0, 2, 1}},
       -1, {}},
      {"two distinct positions: those two", {{1, 0, 2, 1}, {3, 0, 5, 1}, {1, 0, 2, 1}, {3, 0, 5, 1},
                                              {1, 0, 2, 1}, {3, 0, 5, 1}, {1, 0, 2, 1}, {3, 0, 5, 1}},
       2, {{1, 2}, {3, 5}}},
      {"square with inner and repeated points", {{0, 0, 0, 1}, {4, 0, 0, 1}, {4, 0, 4, 1}, {0, 0, 4, 1},
                                                  {2, 0, 2, 1}, {1, 0, 3, 1}, {4, 0, 4, 1}, {0, 0, 0, 1}},
       4, {{4, 0}, {0, 0}, {0, 4}, {4, 4}}},
      {"collinear points on an edge are dropped", {{0, 0, 0, 1}, {2, 0, 0, 1}, {4, 0, 0, 1}, {4, 0, 2, 1},
                                                    {4, 0, 4, 1}, {0, 0, 4, 1}, {0, 0, 2, 1}, {1, 0, 1, 1}},
       4, {{4, 0}, {0, 0}, {0, 4}, {4, 4}}},
  };
  // Not const, because the hull routine takes its points through a non-const pointer.
  for (Case& c : cases) {
    EmVector hull[16];
    // A count the routine cannot produce, so finding it afterwards means that nothing was written.
    int count = -1;
    Peer::hull(shadow, c.points, hull, count);
    EXPECT_EQ(count, c.count) << c.name;
    // A wrong count leaves no agreed number of points to compare, and reading on could touch
    // entries that were not filled. The order matters as well: the squares are expected to start
    // at (4, 0), the largest x with the smallest z.
    if (count != c.count) continue;
    for (int i = 0; i < count && i < static_cast<int>(c.hull.size()); ++i) {
      EXPECT_EQ(hull[i].x, c.hull[i].first) << c.name << " point " << i;
      EXPECT_EQ(hull[i].z, c.hull[i].second) << c.name << " point " << i;
    }
  }
  int count = 7;
  // Null pointers must be turned away before anything is read or written, so the caller's count
  // keeps its value.
  Peer::hull(shadow, nullptr, nullptr, count);
  EXPECT_EQ(count, 7);
}

}  // namespace
