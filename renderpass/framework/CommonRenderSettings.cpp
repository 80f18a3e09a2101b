/*
 * Defines the static quality settings, expanding storage, default, getter and setter from one list
 * so that they stay in step, and caps the level settings on request.
 */
#include "renderpass/framework/CommonRenderSettings.h"

#include <algorithm>

#define QO_RENDER_SETTING_DEFINITION(name, stored, result, argument, initial)      \
  stored common_render_settings::name = initial;                                   \
  result common_render_settings::Get##name() { return static_cast<result>(name); } \
  void common_render_settings::Set##name(argument value) { name = static_cast<stored>(value); }
QO_COMMON_RENDER_SETTINGS(QO_RENDER_SETTING_DEFINITION)
#undef QO_RENDER_SETTING_DEFINITION

common_render_settings::common_render_settings() = default;

common_render_settings::~common_render_settings() = default;

// The values are unsigned, so only upper bounds are needed: a GlareLevel of 5 becomes 2, while 0
// stays 0.
void common_render_settings::ValidateValues() {
  ShadowMapMultiplier = std::min(ShadowMapMultiplier, 3u);
  GlareLevel = std::min(GlareLevel, 2u);
  DofLevel = std::min(DofLevel, 2u);
  LODLevel = std::min(LODLevel, 3u);
}
