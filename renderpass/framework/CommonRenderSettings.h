// The process-wide render-quality settings. The host sets them; the frame, the grass action map,
// the particles and the post-effect bridge read them. Setters store any value; ValidateValues
// brings the levels into the ranges the readers handle.
#pragma once

#include <cstdint>

#include "renderpass/framework/Export.h"

// X(name, stored as, getter result, setter argument, default)
#define QO_COMMON_RENDER_SETTINGS(X)                                  \
  X(FXAAEnabled, uint8_t, unsigned int, bool, 1)                      \
  X(HDREnabled, uint8_t, bool, bool, 1)                               \
  X(MotionBlurEnabled, uint8_t, bool, bool, 1)                        \
  X(GrassEnabled, uint8_t, bool, bool, 1)                             \
  X(ShadowMapMultiplier, uint32_t, unsigned int, unsigned int, 1)     \
  X(GlareLevel, uint32_t, unsigned int, unsigned int, 1)              \
  X(DofLevel, uint32_t, unsigned int, unsigned int, 1)                \
  X(LODLevel, uint32_t, unsigned int, unsigned int, 1)                \
  X(LightShaftsEnabled, uint32_t, unsigned int, unsigned int, 1)      \
  X(CharactersLimit, uint32_t, unsigned int, unsigned int, 1)         \
  X(MassiveParticlesEnabled, uint32_t, unsigned int, unsigned int, 1) \
  X(LobbyMode, uint8_t, bool, bool, 0)                                \
  X(TexturesLevel, uint32_t, unsigned int, unsigned int, 0)

class QO_RENDERPASS_API common_render_settings {
 public:
  common_render_settings();
  ~common_render_settings();

#define QO_RENDER_SETTING_ACCESSORS(name, stored, result, argument, initial) \
  static result Get##name();                                                 \
  static void Set##name(argument value);
  QO_COMMON_RENDER_SETTINGS(QO_RENDER_SETTING_ACCESSORS)
#undef QO_RENDER_SETTING_ACCESSORS

  // Clamps the shadow-map multiplier to 3, the glare and depth-of-field levels to 2 and the LOD
  // level to 3.
  static void ValidateValues();

 private:
#define QO_RENDER_SETTING_VARIABLE(name, stored, result, argument, initial) static stored name;
  QO_COMMON_RENDER_SETTINGS(QO_RENDER_SETTING_VARIABLE)
#undef QO_RENDER_SETTING_VARIABLE
};
