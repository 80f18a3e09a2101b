#include "massptcl/ParticleEmitter.h"

namespace Qo::MassPtcl {

ParticleEmitter::ParticleEmitter(unsigned int seed) : EmRandom(seed), initialSeed_(seed) {}

void ParticleEmitter::Update(float dt) {
  if (!(dt > 0.0f)) return;
  emissionRandomSeed_ = NextUInt();
  emissionTimer_ -= dt;
  if (emissionTimer_ > 0.0f) {
    emissionNum_ = 0;
    return;
  }
  if (!(emissionRate_ > 0.0f)) {
    emissionTimer_ = 0.0f;
    emissionNum_ = 0;
    return;
  }
  const float period = 1.0f / emissionRate_;
  if (period > dt) {
    // Fewer than one particle per step: a fresh full period, the remainder is dropped.
    emissionTimer_ = period;
    emissionNum_ = 1;
    return;
  }
  emissionTimer_ = 0.0f;
  const float perStep = 1.0f / dt;
  const float count = (perStep * 0.5f + emissionRate_) / perStep;
  // A rate too large for the count word saturates instead of overflowing the conversion.
  if (!(count >= 0.0f)) {
    emissionNum_ = 0;  // a step so short that 1/dt overflows
  } else {
    emissionNum_ = count >= 4294967296.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(count);
  }
}

void ParticleEmitter::ResetState() {
  SetSeed(initialSeed_);
  emissionTimer_ = 0.0f;
  emissionNum_ = 0;
  emissionRandomSeed_ = 0;
}

}  // namespace Qo::MassPtcl
