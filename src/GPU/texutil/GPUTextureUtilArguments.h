// The float-argument check of the texture utility's public members: a value that is not finite
// (or an array holding one) has no picture to draw, so a member refuses it before it changes
// anything. Null arrays are a member's defaults and pass.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>

namespace PPFX {

inline bool AllFinite(std::initializer_list<float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

inline bool AllFinite(const float* values, size_t n) {
  return values == nullptr || std::all_of(values, values + n, [](float v) { return std::isfinite(v); });
}

}  // namespace PPFX
