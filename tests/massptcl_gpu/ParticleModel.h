// The documented particle model on the CPU, written apart from the kernels: the tests' reference.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "qoprograms/ParticlePrograms.h"

namespace particles {

using qoprograms::ParticleRecord;
using qoprograms::UpdateBlock;

inline constexpr float kStep = 1.0f / 60.0f;

// |a - b| within 1e-4 of the larger of |b| and 1.
inline bool Near(float a, float b) { return std::fabs(a - b) <= 1e-4f * std::max(1.0f, std::fabs(b)); }

inline float Length(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

struct CpuParticle {
  float position[3];
  float velocity[3];
  float age;
  float lifetime;
  float resistance;
};

inline CpuParticle FromRecord(const ParticleRecord& r) {
  CpuParticle p{};
  for (int i = 0; i < 3; ++i) p.position[i] = r.position[i], p.velocity[i] = r.velocity[i];
  p.age = r.age;
  p.lifetime = r.lifetime;
  p.resistance = r.resistance;
  return p;
}

// The flow at a place and age: the curl of (sin k y, sin k z, sin k x) summed over the octaves,
// scaled by the flow velocity and its linear fade between the attenuation start and end.
inline void Flow(const UpdateBlock& b, const float p[3], float age, float out[3]) {
  const uint32_t octaves = b.curlOctavesWavelength >> 16;
  const float wavelength = static_cast<float>(b.curlOctavesWavelength & 0xFFFF);
  const float q[3] = {p[0] * b.curlScale[0] + b.curlOffset[0], p[1] * b.curlScale[1] + b.curlOffset[1],
                      p[2] * b.curlScale[2] + b.curlOffset[2]};
  float fade = 1.0f;
  if (age >= b.flowAttenuationEnd) {
    fade = 0.0f;
  } else if (age > b.flowAttenuationStart) {
    fade = (b.flowAttenuationEnd - age) / (b.flowAttenuationEnd - b.flowAttenuationStart);
  }
  float curl[3] = {0, 0, 0};
  for (uint32_t o = 0; o < octaves; ++o) {
    const float k = 6.28318530717958647692f / wavelength * static_cast<float>(1u << o);
    const float w = std::pow(b.curlPersistence, static_cast<float>(o));
    curl[0] += -w * std::cos(k * q[2]);
    curl[1] += -w * std::cos(k * q[0]);
    curl[2] += -w * std::cos(k * q[1]);
  }
  for (int i = 0; i < 3; ++i) out[i] = b.flowVelocity * fade * curl[i];
}

// One explicit Euler step; false when the particle dies in it.
inline bool Advance(const UpdateBlock& b, CpuParticle& p) {
  const float age = p.age + b.elapsed;
  if (age >= p.lifetime) return false;
  float flow[3];
  Flow(b, p.position, p.age, flow);
  for (int i = 0; i < 3; ++i) {
    const float a = b.gravity[i] + p.resistance * (flow[i] - p.velocity[i]);
    p.position[i] += b.elapsed * p.velocity[i];
    p.velocity[i] += b.elapsed * a;
  }
  p.age = age;
  return true;
}

using Id = std::pair<uint32_t, uint32_t>;  // emission seed, thread

}  // namespace particles
