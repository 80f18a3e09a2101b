// The vignette factor shared by every program with a vignette form (the offset passes, the bright
// pass, the tone map). (u, v) is the pixel's place in the vignette rectangle's coordinate set, so r
// is its distance from the optical centre in units of the rectangle's half-extent.
#pragma once

#include <algorithm>
#include <cmath>

namespace texutil {

// The cosine-fourth law: cos^4 of the angle whose tangent is r.
inline float PlainVignette(float u, float v) {
  const float k = 1.0f / (1.0f + u * u + v * v);
  return k * k;
}

// The cosine law to the power P (uploaded as P / 2, so (1 + r^2)^(-P/2) = cos^P), times the blend
// from 1 inside to d outside: lerp(d, 1, saturate(s r + o)) with simulate = (s, o, d, e). The fourth
// component (e, the squared ratio of centre to half-width) is not read by this factor.
inline float SimulatedVignette(float u, float v, const float* simulate4, float halfPowerOfCosine) {
  const float r2 = u * u + v * v;
  const float cosine = std::pow(1.0f + r2, -halfPowerOfCosine);
  const float t = std::clamp(simulate4[0] * std::sqrt(r2) + simulate4[1], 0.0f, 1.0f);
  return cosine * (simulate4[2] + (1.0f - simulate4[2]) * t);
}

}  // namespace texutil
