// A lens ray model whose rays all meet the axis at one distance per channel (1.0, 1.1, 1.2; the
// single-channel run uses the first), so that the best focus is known.
#pragma once

#include <cstdint>

inline double* FocusLensModel(double* out2, float, double, int32_t channel, double, const void*) {
  out2[0] = 1.0 + 0.1 * (channel == 3 ? 0 : channel);
  out2[1] = 0.0;
  return out2;
}
