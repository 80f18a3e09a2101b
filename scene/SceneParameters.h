// What the host tells the renderer about its scene: the per-screen parameter set with its cameras,
// lights, fog, shadow, glare and fills, and the records of the scene-wide settings. The defaults
// here are what a freshly constructed Scene holds; Scene::Initialize writes its own values over
// some of them.
#pragma once

#include <cstdint>

#include "qocore/Light.h"
#include "qocore/Types.h"
#include "renderpass/framework/Export.h"
#include "scene/ShadowParam.h"

namespace Qo::Eva {
class EmCamera;
}

namespace Qo::Game::Common {

struct SceneLight {
  // Lights 0 and 1 keep it relative to the main camera; the frame turns it into world space.
  Eva::EmVector direction{0.0f, -1.0f, 0.0f, 0.0f};
  // The two angles (degrees) last given to the rotation setter, in x and y.
  Eva::EmVector rotation{0.0f, 0.0f, 0.0f, 0.0f};
  Eva::EmVector diffuse{1.0f, 1.0f, 1.0f, 1.0f};
};

struct FogParam {
  int32_t enable = 0;
  Eva::EmVector color{1.0f, 1.0f, 1.0f, 1.0f};
  Eva::EmVector color2{0.0f, 0.0f, 0.0f, 0.0f};
  float start = 10.0f;
  float end = 1000.0f;
};

struct HeightFogParam {
  int32_t enable = 0;
  int32_t followCamera = 0;  // both heights move with the main camera's world y
  float startHeight = -999.0f;
  float endHeight = -1000.0f;
  float start = 10.0f;
  float end = 1000.0f;
  Eva::EmVector color{1.0f, 1.0f, 1.0f, 1.0f};
  Eva::EmVector color2{0.0f, 0.0f, 0.0f, 0.0f};
};

struct GlareParam {
  float scalar0 = 1.0f;
  Eva::EmColor color{1.0f, 1.0f, 1.0f, 1.0f};
  float scalar1 = 1.0f;
};

struct DfdAaParam {
  int32_t enable = 0;
  float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

struct ShimmerDOFParam {
  int32_t enable = 0;
  float value = 0.0f;
};

// Stored for the host only.
struct FilterParam {
  int32_t enable = 0;
  float values[3] = {0.0f, 0.0f, 1.0f};
};

struct SoftParticleParam {
  int32_t enable = 0;
  float range = 1.0f;
  float offset = 0.0f;
};

struct BgFillParam {
  int32_t enable = 0;
  int32_t mode = 0;  // 1: depth-range fill; anything else a plain fill
  int32_t blendType = 1;
  int32_t reserved = 0;
  float range0Start = -1.0f, range0End = -1.0f;
  float range1Start = -9999.0f, range1End = -9999.0f;
  float range2Start = -1.0f, range2End = -1.0f;
  float scale0 = 1.0f, scale1 = 1.0f;
  Eva::EmColor32 colors[4] = {0xFFFFFFFFu, 0u, 0xFFFFFFFFu, 0u};  // 0xAARRGGBB
};

struct HUDCharaEdgeParam {
  static constexpr uint32_t CHARA_NUM = 32;
  int32_t enable = 0;
  int32_t mode = 0;  // 0: `enable` for every character; 1: `charaEnable` per character
  float edgeParams[4] = {3.0f, 6.0f, 5.0f, 50.0f};
  Eva::EmColor color{0.698f, 1.0f, 0.292f, 1.0f};
  int32_t charaEnable[CHARA_NUM] = {};  // by the character's HUD index
};

struct FarBgParam {
  int32_t enable = 0;
  int32_t followCamera = 0;
  float fovY = 45.0f;  // degrees
  float aspect = 1.7778f;
  float nearClip = 1000.0f;
  float farClip = 40000.0f;
  int32_t fillEnable = 0;
  float fillDepth = 0.999996f;
  float fillValue0 = 1.0f;
  float fillValue1 = 0.95833f;
};

struct ScreenDivisionParam {
  uint32_t division = 1;
};

// Has no storage in the scene: it lives in the per-screen post-effect state.
struct FullScreenBlurParam {
  int32_t enable = 0;
  float amount = 0.0f;
};

struct EffectEdgeParam {
  int32_t edgeId = 0;
  int32_t reserved = 0;
  float rangeStart = 10.0f;
  float rangeEnd = 1000.0f;
  float edgeValue0 = 1.0f;
  float edgeValue1 = 0.0f;
};

struct EffectEdgeCommonParam {
  int32_t enable = 0;
  float offset0X = 4.0f, offset0Y = 4.0f;  // pixels
  float offset1X = 1.0f, offset1Y = 1.0f;  // pixels
  float value0 = 1.0f;
  float value1 = 0.0f;
  float value2 = 1.0f;
};

struct EffectEdgeSlot {
  int32_t enable = 0;
  uint32_t entry = 0;  // index into the effect-edge entries
};

struct CharaSubBufferDrawParam {
  // Bits: 1 and 2 select colour A, 2 and 4 colour B, 8 vector C and the scalars.
  enum DrawType : int32_t {
    DRAW_TYPE_NONE = 0,
    DRAW_TYPE_1 = 1,
    DRAW_TYPE_2 = 2,
    DRAW_TYPE_4 = 4,
    DRAW_TYPE_8 = 8,
  };
  enum BackType : int32_t {
    BACK_TYPE_0 = 0,
    BACK_TYPE_1 = 1,
    BACK_TYPE_2 = 2,  // also selects colour A
  };

  DrawType drawType = DRAW_TYPE_NONE;
  BackType backType = BACK_TYPE_0;
  Eva::EmVector colorA{1.0f, 1.0f, 1.0f, 1.0f};
  float paramsA[3] = {0.0f, 0.0f, 1.0f};
  Eva::EmVector colorB{1.0f, 1.0f, 1.0f, 1.0f};
  Eva::EmVector vectorB{1.0f, 0.0f, 0.0f, 1.0f};
  Eva::EmVector vectorC{1.1f, 0.2f, 0.8f, 0.1f};
  float scalarC0 = 8.0f;
  float scalarC1 = 0.4f;
  float scalarC2 = 1.0f;
  float edgeFactor = 0.6f;
};

struct CharaSubBufferDrawLegacyParam {
  int32_t mode = 0;
  float value = 1.0f;
  int32_t reserved = 0;
};

// One parameter set. It owns its six cameras, so it is neither copied nor moved.
class QO_RENDERPASS_API SceneParameters {
 public:
  static constexpr int LIGHT_NUM = 3;

  SceneParameters();
  ~SceneParameters();
  SceneParameters(const SceneParameters&) = delete;
  SceneParameters& operator=(const SceneParameters&) = delete;

  Eva::EmVector ambOclColor{1.0f, 1.0f, 1.0f, 1.0f};
  SceneLight lights[LIGHT_NUM];  // 0 main character, 1 second character, 2 background
  SceneLight vfxLight;
  // The scene's lights inside the lighting interface; [1] is never created by the scene.
  Eva::EmLight* lightObjects[LIGHT_NUM] = {nullptr, nullptr, nullptr};
  FogParam fog;
  HeightFogParam heightFog;
  ShadowParam shadow;
  Eva::EmCamera* mainCamera = nullptr;
  Eva::EmCamera* mainPrevCamera = nullptr;
  Eva::EmCamera* mainSavedCamera = nullptr;
  Eva::EmCamera* devCamera = nullptr;
  Eva::EmCamera* devPrevCamera = nullptr;
  Eva::EmCamera* devSavedCamera = nullptr;
  GlareParam glare;
  GlareParam glareVfx;
  Eva::EmColor glareChara{0.0f, 0.0f, 0.0f, 0.0f};
  DfdAaParam dfdAutoAdjustment;
  BgFillParam bgFill;
  BgFillParam bgFillPe;
  HUDCharaEdgeParam hudCharaEdge;
  ShimmerDOFParam shimmerDof;
  FilterParam filter;
  SoftParticleParam softParticle;
};

}  // namespace Qo::Game::Common
