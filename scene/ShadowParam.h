// The scene's shadow-map record: what the host sets for the shadow fit and the shadow sampling.
#pragma once

#include <cstdint>

#include "qocore/Types.h"

namespace Qo::Game::Common {

struct ShadowParam {
  Eva::EmColor color{0.25f, 0.25f, 0.25f, 0.0f};  // stored and returned only
  Eva::EmColor shadowMapColor{0.5f, 0.5f, 0.5f, 0.0f};
  int32_t perspective = 1;
  int32_t lispsmEnable = 0;
  int32_t movingAABB = 0;
  float shadowFar = 35.0f;
  float shadowFarMin = 2.0f;
  float shadowFarBlendExponent = 1.0f;
  float shadowHeightBase = 0.0f;
  float shadowHeightRange = 1.0f;
  float shadowFarScale = 0.9f;
  float depthBias = 0.01f;
  float depthBiasScale = 1.0f;
  float orthoProjScale = 20.0f;
  float adjustNearClipCoeff = 0.0f;
  float adjustNearClipThreshold = 0.85f;
  int32_t sceneAABBEnable = 0;
  // Empty until the host gives a box (minimum above maximum).
  Eva::EmVector sceneAABBMin{10000.0f, 10000.0f, 10000.0f, 1.0f};
  Eva::EmVector sceneAABBMax{-10000.0f, -10000.0f, -10000.0f, 1.0f};
  int32_t forceSceneMinY = 0;
  float forcedSceneMinY = -10000.0f;
  float aabbFloorHeight = -10000.0f;
  float aabbCeilingHeight = 10000.0f;
};

}  // namespace Qo::Game::Common
