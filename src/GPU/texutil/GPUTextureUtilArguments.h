// The argument checks of the texture utility's public drawing members, made before a member
// changes anything. A value that is not finite (or an array holding one) has no picture to draw;
// null arrays are a member's defaults and pass. A rectangle must also stay finite where the
// drawing core places it, so that the core's own refusal never comes after a member has set its
// sampler modes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>

#include "GPUInterfaceDevice.h"

namespace PPFX {

inline bool AllFinite(std::initializer_list<float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

inline bool AllFinite(const float* values, size_t n) {
  return values == nullptr || std::all_of(values, values + n, [](float v) { return std::isfinite(v); });
}

// The corners the drawing core computes (CalcDrawRectGeometry): the triangle doubles the rectangle
// to the right and upward in the viewport's clip space, and each source rectangle (left, top,
// right, bottom in turn) likewise. A viewport without area draws nothing and places nothing.
inline bool Placeable(IGPUDevice* device, float x, float y, float width, float height,
                      std::initializer_list<float> sources = {}) {
  GPUViewport viewport{};
  if (device != nullptr) device->GetViewport(&viewport);
  if (viewport.Width == 0 || viewport.Height == 0) return true;
  const float w = static_cast<float>(viewport.Width), h = static_cast<float>(viewport.Height);
  const float left = x - 0.5f * w, bottom = y - 0.5f * h + height;
  const float right = left + 2.0f * width, top = bottom - 2.0f * height;
  if (!AllFinite({left * 2.0f / w, right * 2.0f / w, top * 2.0f / h, bottom * 2.0f / h})) return false;
  const float* s = sources.begin();
  for (size_t i = 0; i + 3 < sources.size(); i += 4) {
    if (!AllFinite({s[i] + 2.0f * (s[i + 2] - s[i]), s[i + 3] + 2.0f * (s[i + 1] - s[i + 3])})) return false;
  }
  return true;
}

}  // namespace PPFX
