// The frame's feature switches and the numeric parameters of its passes, as the host hands them
// to the state manager. Both records are plain 32-bit words so that the host can fill them as
// arrays; every switch is "on" when non-zero.
#pragma once

#include <cstdint>

namespace Qo::Game::Common {

struct GameRenderPassState {
  int32_t postEffectEnable = 0;  // post effects replace "PreFXAA"/"FXAA" and "ColorFilter"
  int32_t dynToonEnable = 0;
  int32_t ssplEnable = 0;
  int32_t ssplExtensionEnable = 0;
  int32_t decalEnable = 0;
  int32_t bgEdgeLineEnable = 0;
  int32_t waterEnable = 0;
  int32_t reflectMirrorDisable = 0;
  int32_t colorFilterEnable = 0;
  int32_t edgeLineDisable = 0;
  int32_t ssReflectionEnable = 0;
  int32_t drawBackDivided = 0;  // cleared whenever the divided screens are flipped
  int32_t massiveParticlesEnable = 0;
  int32_t velocityMapDisable = 0;
  int32_t vfxTranslucentDisable = 0;
  int32_t reserved15 = 0;
  float frameRate = 60.0f;

  bool operator==(const GameRenderPassState&) const = default;
};
static_assert(sizeof(GameRenderPassState) == 17 * 4, "the frame state is 17 words");

struct GameRenderPassTargetState {
  float charaEdgeWidth = 0.5f;
  float charaEdgeParams[3] = {9.0f, 3.0f, 0.6f};
  int32_t normalFade = 0;
  float flatNormalParams[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  int32_t bgEdgeMode = 0;  // 0 to 5
  float bgEdgeOffset = 0.0f;
  float bgEdgeParamW = 0.0f;
  float bgColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};  // red, green, blue, alpha
  int32_t bgEdgeHalfForm = 0;
  float bgEdgeParams[4] = {0.0f, 1.0f, 1.0f, 0.0f};
  float bgEdgeScale = 3.0f;
  int32_t bgEdgeRamp2Enable = 0;
  float bgEdgeRamp2Start = 1.0f;
  float bgEdgeRamp2End = 0.0f;
  int32_t bgEdgeRamp1Enable = 0;
  float bgEdgeRamp1Start = 1.0f;
  float bgEdgeRamp1End = 0.0f;
  float bgEdgeRamp1Y = 0.0f;
  // Nothing reads these; they are zeroed so that a copied record never carries stale bytes.
  int32_t reserved29 = 0;
  int32_t reserved30 = 0;
  int32_t reserved31 = 0;

  bool operator==(const GameRenderPassTargetState&) const = default;
};
static_assert(sizeof(GameRenderPassTargetState) == 32 * 4, "the target state is 32 words");

}  // namespace Qo::Game::Common
