// Fits the view and projection of the scene's directional-light shadow map to the main camera once
// a frame: light-space perspective shadow maps, or an orthographic fit with the warp off.
#pragma once

#include <cstdint>

#include "qocore/Camera.h"
#include "qocore/SceneObjects.h"
#include "qocore/Types.h"
#include "renderpass/framework/Export.h"
#include "scene/ShadowGeometry.h"
#include "scene/ShadowParam.h"

namespace Qo::Eva {
class EmDrawContext;
}

namespace Qo::Game::Common {

class QO_RENDERPASS_API CommonSceneShadow {
 public:
  CommonSceneShadow();
  ~CommonSceneShadow();
  CommonSceneShadow(const CommonSceneShadow&) = delete;
  CommonSceneShadow& operator=(const CommonSceneShadow&) = delete;

  // Copies the fit's fields of the record; its colours and depth biases are not the fit's.
  void setShadowParameter(const ShadowParam& param);
  void setShadowFar(float farMin, float far, float exponent);
  void setShadowHeight(float base, float range);
  void setPerspective(int enable) { perspective = enable; }
  void setLiSPSM(int enable) { lispsmEnable = enable; }
  void setMovingAABB(int enable) { movingAABB = enable; }
  void setOrthoProjScale(float scale) { orthoProjScale = scale; }
  void setAdjustNearClipCoeff(float coeff) { adjustNearClipCoeff = coeff; }
  void setAdjustNearClipThreshold(float threshold) { adjustNearClipThreshold = threshold; }
  void setForce_sceneMin_Y(int enable, float y);
  void setSceneAABB(int enable, const Eva::EmVector& min, const Eva::EmVector& max);
  void setAABBFloorHeight(float height) { aabbFloorHeight = height; }
  void setAABBCeilingHeight(float height) { aabbCeilingHeight = height; }

  // Identity until the first fit.
  const Eva::EmMatrix& getViewMatrix() const { return viewMatrix; }
  const Eva::EmMatrix& getProjectionMatrix() const { return projectionMatrix; }
  // The fitted volume's centre in light view space and its radius; every fit that runs sets them,
  // the one with a fixed orthographic square included, since culling tests against them.
  const Eva::EmVector& getFrustumCenter() const { return frustumCenter; }
  float getFrustumRadius() const { return frustumRadius; }
  float getShadowFar() const { return currentShadowFar; }
  // The fit runs only with a scene box and the fit both enabled.
  int isAvailable() const { return sceneAABBEnable != 0 && lispsmEnable != 0 ? 1 : 0; }

  void calcBegin(const Eva::EmCamera* camera, const Eva::EmVector& lightDirection);
  void calcEnd() {}
  // The fit takes the whole scene box; single objects add nothing to it.
  int addObject(Eva::EmVector& /*center*/, float /*radius*/, float /*height*/) { return 0; }
  int addObject(Eva::EMG_BOUNDING* /*bounding*/, float /*height*/) { return 0; }
  int addObject(Eva::EmObject* /*object*/, float /*radius*/, float /*height*/) { return 0; }
  int addObject(Eva::Skeleton* /*skeleton*/, const Eva::EmMatrix& /*world*/, float /*radius*/, float /*height*/) {
    return 0;
  }

  int isCullingShadowEnable() const { return 1; }
  // 1 when the sphere lies wholly outside the fitted volume.
  int isCullingShadow(const Eva::EmVector& center, const float& radius) const;

  // Debug drawing of the volumes is not part of this module's frames.
  void drawDebugVolumes(Eva::EmDrawContext* /*context*/) {}
  void drawFrustumVolume(Eva::EmDrawContext* /*context*/, Color /*color*/) {}
  void drawLightVolume(Eva::EmDrawContext* /*context*/, Color /*color*/) {}
  void drawViewVolume(Eva::EmDrawContext* /*context*/, Color /*color*/) {}
  void drawWarpedVolume(Eva::EmDrawContext* /*context*/, Color /*color*/) {}
  void drawWarpingVolume(Eva::EmDrawContext* /*context*/, Color /*color*/) {}
  void drawSceneAABB(Eva::EmDrawContext* /*context*/, Color /*lineColor*/, Color /*faceColor*/) {}
  void drawVectors(Eva::EmDrawContext* /*context*/, Color /*lightColor*/, Color /*viewColor*/) {}

 protected:
  // The convex hull in the x-z plane of exactly eight points; `count` is written only when at
  // least two distinct positions remain.
  void calcFrustumConvex(Eva::EmVector* points, Eva::EmVector* hull, int& count);

 private:
  void fitPerspective(float sinGamma);
  void fitOrthographic();

  float shadowFar = 0.0f;
  float shadowFarMin = 0.0f;
  float shadowFarBlendExponent = 0.0f;
  float currentShadowFar = 1000.0f;
  float shadowHeightBase = 0.0f;
  float shadowHeightRange = 0.0f;
  int32_t perspective = 1;
  float orthoProjScale = 1.0f;
  int32_t lispsmEnable = 0;
  int32_t movingAABB = 0;
  float fitFactor = 1.0f;
  float adjustNearClipCoeff = 0.0f;
  float adjustNearClipThreshold = 0.85f;
  float nearClipScale = 0.0f;
  Eva::EmMatrix lightLookAt = Eva::EmMathConst::mIdentity;
  Eva::EmVector lightDirection{0.0f, 0.0f, 0.0f, 0.0f};
  Eva::EmMatrix viewMatrix = Eva::EmMathConst::mIdentity;
  Eva::EmMatrix projectionMatrix = Eva::EmMathConst::mIdentity;
  Eva::EmVector frustumCenter{0.0f, 0.0f, 0.0f, 0.0f};
  float frustumRadius = 0.0f;
  Eva::EmVector cullingCenter{0.0f, 0.0f, 0.0f, 0.0f};
  Eva::EmVector cullingPlanes[6] = {};
  Eva::EmVector boundsMin{0.0f, 0.0f, 0.0f, 0.0f};
  Eva::EmVector boundsMax{0.0f, 0.0f, 0.0f, 0.0f};
  Eva::EmVector boundsCorners[8] = {};
  float aabbFloorHeight = -9999.0f;
  float aabbCeilingHeight = 9999.0f;
  Eva::EmVector sceneAABBMin{100000.0f, 100000.0f, 100000.0f, 1.0f};
  Eva::EmVector sceneAABBMax{-100000.0f, -100000.0f, -100000.0f, 1.0f};
  int32_t sceneAABBEnable = 0;
  int32_t forceSceneMinY = 0;
  float forcedSceneMinY = 0.0f;
  Eva::EmVector cameraPosition{0.0f, 0.0f, 0.0f, 0.0f};
  Eva::EmVector viewDirection{0.0f, 0.0f, 0.0f, 0.0f};
  float nearDistance = 0.0f;
  float farDistance = 0.0f;
  PB_LISPSM::Body clipBody;
  PB_LISPSM::PointList volumePoints;
  Eva::EmVector lispsmUp{0.0f, 0.0f, 0.0f, 0.0f};

  friend class CommonSceneShadowTestPeer;
};

}  // namespace Qo::Game::Common
