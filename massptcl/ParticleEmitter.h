// An emitter of the massive particles: what the CPU keeps of it is its random stream, the
// emission-rate countdown that decides how many particles each simulation step emits, and the
// initial properties the emission kernels read.
#pragma once

#include <cmath>
#include <cstdint>

#include "massptcl/EmRandom.h"
#include "qocore/FixedSizeAllocator.h"
#include "qocore/Types.h"
#include "renderpass/framework/Export.h"

namespace Qo::MassPtcl {

class QO_RENDERPASS_API ParticleEmitter : public Qo::Eva::EmRandom {
 public:
  explicit ParticleEmitter(unsigned int seed);
  ParticleEmitter(const ParticleEmitter&) = default;
  ParticleEmitter& operator=(const ParticleEmitter&) = default;
  ~ParticleEmitter() override = default;

  // The emission kernels read these as they are: a value that is not a finite number would seed
  // NaN particles, so each setter refuses one and keeps what it had.
  void SetBasePosition(const Qo::Vector4& v) { setFinite(basePosition_, v); }
  void SetEmissionPosition(const Qo::Vector4& v) { setFinite(emissionPosition_, v); }
  void SetEmissionArea(const Qo::Vector4& v) { setFinite(emissionArea_, v); }
  void SetInitialVelocity(const Qo::Vector4& v) { setFinite(initialVelocity_, v); }
  void SetEmissionRadius(float v) { setFinite(emissionRadius_, v); }
  void SetEmissionDirRange(float v) { setFinite(emissionDirRange_, v); }
  void SetLifetimeSec(float v) { setFinite(lifetime_, v); }
  void SetSize(float v) { setFinite(size_, v); }
  void SetResistance(float v) { setFinite(resistance_, v); }
  void SetColor(const Qo::Eva::EmColor32& color, float glareColorCoeff) {
    if (!std::isfinite(glareColorCoeff)) return;
    color_ = color;
    glareColorCoeff_ = glareColorCoeff;
  }
  // A new rate restarts the countdown, so the next step with a positive length emits at once. The
  // rate reaches no kernel: any value gives a sound count (Update saturates it).
  void SetEmissionNumPerSec(float rate) {
    emissionRate_ = rate;
    emissionTimer_ = 0.0f;
  }

  const Qo::Vector4& GetBasePosition() const { return basePosition_; }
  const Qo::Vector4& GetEmissionPosition() const { return emissionPosition_; }
  const Qo::Vector4& GetEmissionArea() const { return emissionArea_; }
  const Qo::Vector4& GetInitialVelocity() const { return initialVelocity_; }
  float GetEmissionRadius() const { return emissionRadius_; }
  float GetEmissionDirRange() const { return emissionDirRange_; }
  float GetEmissionNumPerSec() const { return emissionRate_; }
  float GetLifetimeSec() const { return lifetime_; }
  float GetSize() const { return size_; }
  float GetResistance() const { return resistance_; }
  const Qo::Eva::EmColor32& GetColor() const { return color_; }
  float GetGlareColorCoeff() const { return glareColorCoeff_; }
  uint32_t GetEmissionNum() const { return emissionNum_; }
  uint32_t GetEmissionRandomSeed() const { return emissionRandomSeed_; }

  // One simulation step of length dt: draws the step's random seed and sets the emission count.
  void Update(float dt);
  // Back to the initial seed with the countdown, count and drawn seed at 0; the rest stays.
  void ResetState();

 private:
  static void setFinite(float& to, float v) {
    if (std::isfinite(v)) to = v;
  }
  static void setFinite(Qo::Vector4& to, const Qo::Vector4& v) {
    if (std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w)) to = v;
  }

  uint32_t initialSeed_;
  float emissionTimer_ = 0.0f;
  uint32_t emissionNum_ = 0;
  uint32_t emissionRandomSeed_ = 0;
  float emissionRate_ = 0.0f;
  Qo::Vector4 basePosition_{0.0f, 0.0f, 0.0f, 1.0f};
  Qo::Vector4 emissionPosition_{0.0f, 0.0f, 0.0f, 1.0f};
  float emissionRadius_ = 0.0f;
  Qo::Vector4 emissionArea_{0.0f, 0.0f, 0.0f, 0.0f};
  float emissionDirRange_ = 0.0f;
  Qo::Vector4 initialVelocity_{0.0f, 0.0f, 0.0f, 0.0f};
  float lifetime_ = 0.0f;
  Qo::Eva::EmColor32 color_ = 0xFFFFFFFFu;
  float glareColorCoeff_ = 0.0f;
  float size_ = 1.0f;
  float resistance_ = 0.0f;
};

}  // namespace Qo::MassPtcl
