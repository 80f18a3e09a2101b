#include "massptcl/ParticlePreset.h"

#include <cmath>

#include "massptcl/ParticleManager.h"
#include "ppfxCheckedConversion.h"

namespace Qo::MassPtcl {

// ---- base ----

void ParticlePresetBase::update(ParticleManager* manager, float dt) {
  // A step length that is not a number of seconds would stay in every timer and phase for good
  // (a NaN never compares, an infinity never wraps), and a negative one winds the wait timers back
  // (by -FLT_MAX, for good): such an update runs nothing.
  if (!std::isfinite(dt) || dt < 0.0f) return;
  if (repeat != 0 && stepIndex >= steps.size()) stepIndex = 0;
  updateSteps(manager, dt);
}

void ParticlePresetBase::Restart(ParticleManager* manager) {
  CallEndCallback(manager);
  stepIndex = 0;
}

void ParticlePresetBase::CallEndCallback(ParticleManager* manager) {
  if (endCallback) endCallback(manager);
}

int ParticlePresetBase::IsEnd() const {
  if (repeat != 0) return 0;
  return stepIndex >= steps.size() ? 1 : 0;
}

void ParticlePresetBase::addStep(StepFunction function, uint32_t flags) {
  steps.push_back({std::move(function), flags});
}

void ParticlePresetBase::updateSteps(ParticleManager* manager, float dt) {
  while (stepIndex < steps.size()) {
    const PresetStep& step = steps[stepIndex];
    const uint32_t flags = step.flags;
    if (step.function(manager, dt) == 0) return;
    ++stepIndex;
    if ((flags & STEP_FLAG_END) != 0 && endCallback) endCallback(manager);
    if ((flags & STEP_FLAG_CONTINUE) == 0) return;
  }
}

// ---- building blocks ----

namespace {

constexpr uint64_t kNoEmitter = ~uint64_t{0};
constexpr double kPhaseWrap = 6.28;

// What the emission area of a setup becomes.
enum class Area { Kept, TwiceControlHeight, Flat };

struct SetupValues {
  const char* emissionType;
  const char* renderType;
  int32_t repeat;
  float rate;
  float radius;
  Area area;
  float directionRange;
  Qo::Vector4 velocity;
  float lifetime;
  Qo::Eva::EmColor32 colour;
  float glare;
  float size;
  bool positionAtControl;  // else the origin
  float resistance;
  float flowVelocity;
  float flowStart, flowEnd;
  Qo::Vector4 curlScale, curlOffset;
  unsigned short octaves, wavelength;
  float persistence;
  Qo::Vector4 gravity;
  bool renderParams;  // else the manager keeps the cleared ones
  Qo::Vector4 renderParam0, renderParam1;
};

constexpr Qo::Vector4 kZero{0, 0, 0, 0};
constexpr Qo::Vector4 kOrigin{0, 0, 0, 1};
constexpr Qo::Vector4 kUnitScale{1, 1, 1, 0};
constexpr Qo::Vector4 kLowCurl{0, -100, 0, 0};

// clang-format off
constexpr SetupValues kConfettiFall{"Cylinder", "Confetti", 0, 0, 20, Area::TwiceControlHeight, 1.570795f,
                                    {0, -1, 0, 0}, 40, 0xFFFFFFFFu, 1, 0.1f, true, 0, 0.4f, 64, 64,
                                    {0.1f, 0.1f, 0.1f, 0}, kLowCurl, 4, 16, 1, kZero, false, kZero, kZero};
constexpr SetupValues kEmberParticles{"Cylinder", "Round", 0, 0, 90, Area::TwiceControlHeight, 3.14159f,
                                      {0, 5, 0, 0}, 20, 0xFFFF7F00u, 2, 0.03f, true, 1.5f, 1, 0, 1,
                                      kUnitScale, kLowCurl, 4, 128, 1, kZero, false, kZero, kZero};
constexpr SetupValues kEnergyEmission{"Sphere", "Line", 0, 6000, 0.5f, Area::Kept, 3.14159f,
                                      {0, 3.5f, 0, 0}, 3, 0xFFFF00FFu, 1, 0.01f, true, 1.5f, 1.5f, 1.5f, 2,
                                      {0.5f, 0.5f, 0.5f, 0}, kZero, 4, 16, 1, kZero, false, kZero, kZero};
constexpr SetupValues kExplosion{"Sphere", "Line", 1, 0, 0.3f, Area::Kept, 3.14159f, {0, 30, 0, 0}, 2,
                                 0xFFFFA27Cu, 1, 0.01f, true, 2, 0, 0, 0, kUnitScale, kZero, 4, 128, 1,
                                 kZero, false, kZero, kZero};
constexpr SetupValues kFireball{"Sphere", "RoundFade", 0, 10000, 0.1f, Area::Kept, 0.785f, {0, 0, 0, 0}, 5,
                                0xFFFF6400u, 1, 0.015f, false, 0.5f, 0.1f, 64, 64, {0.3f, 0.3f, 0.3f, 0},
                                kZero, 4, 8, 1, kZero, true, {0.5f, 0.5f, 0.5f, 1}, {4.95f, 4.8f, 0, 0}};
constexpr SetupValues kFriction{"Sphere", "Line", 0, 1000, 0.2f, Area::Kept, 0.523333f, {0, 15, 0, 0}, 0.5f,
                                0xFFFF7F00u, 1, 0.025f, false, 5, 0, 0, 0, kUnitScale, kLowCurl, 4, 128, 1,
                                {0, -15, 0, 0}, false, kZero, kZero};
constexpr SetupValues kSnowfall{"Cylinder", "Round", 0, 0, 0, Area::Flat, 1.570795f, {0, -4, 0, 0}, 25,
                                0xFFFFFFFFu, 1, 0.05f, false, 0, 1, 64, 64, kUnitScale, kLowCurl, 4, 128, 1,
                                kZero, false, kZero, kZero};
constexpr SetupValues kWelding{"Sphere", "Line", 1, 60, 0.1f, Area::Kept, 1.57f, {0, 15, 0, 0}, 0.7f,
                               0xFFFF7F00u, 1, 0.025f, true, 5, 0, 0, 0, kUnitScale, kLowCurl, 4, 128, 1,
                               {0, -15, 0, 0}, false, kZero, kZero};
// clang-format on

Qo::Vector4 controlPosition(const PresetControlParam& c) { return {c.x, c.y, c.z, 1.0f}; }

// A new emitter with the preset's values, and the manager's scene parameters. Without an emitter
// (the pool is exhausted) the manager is still set up and the preset holds the handle it got.
int setupStep(ParticleManager* manager, const SetupValues& v, const PresetControlParam& control, uint64_t& handle) {
  manager->ClearParam();
  handle = manager->DeployEmitter();
  if (ParticleEmitter* e = manager->GetEmitter(handle)) {
    e->SetEmissionNumPerSec(v.rate);
    e->SetEmissionRadius(v.radius);
    if (v.area == Area::TwiceControlHeight) e->SetEmissionArea({0, 1, 0, 2.0f * control.y});
    if (v.area == Area::Flat) e->SetEmissionArea({0, 1, 0, 0});
    e->SetEmissionDirRange(v.directionRange);
    e->SetInitialVelocity(v.velocity);
    e->SetLifetimeSec(v.lifetime);
    e->SetColor(v.colour, v.glare);
    e->SetSize(v.size);
    e->SetEmissionPosition(v.positionAtControl ? controlPosition(control) : kOrigin);
    e->SetBasePosition(kOrigin);
    e->SetResistance(v.resistance);
  }
  manager->SetFlowVelocity(v.flowVelocity);
  manager->SetFlowAttenuation(v.flowStart, v.flowEnd);
  manager->SetCurlParameter(v.curlScale, v.curlOffset, v.octaves, v.wavelength, v.persistence);
  manager->SetGravity(v.gravity);
  if (v.renderParams) {
    manager->SetRenderParamVS(0, v.renderParam0);
    manager->SetRenderParamVS(1, v.renderParam1);
  }
  return 1;
}

// Steps after the setup find no emitter once the end callback gave it back (the preset was
// switched away from and back without a restart): they leave the manager alone and finish as
// they would have.
int rateStep(ParticleManager* manager, uint64_t handle, float rate) {
  if (ParticleEmitter* e = manager->GetEmitter(handle)) e->SetEmissionNumPerSec(rate);
  return 1;
}

// Finishes on the call that comes closest to `seconds`.
int waitStep(float& timer, float dt, float seconds) {
  timer += dt;
  return timer + 0.5f * dt >= seconds ? 1 : 0;
}

void advancePhase(float& phase, float dt, float speed) {
  const float next = phase + dt * speed;
  if (std::isfinite(next) && std::fabs(static_cast<double>(next)) <= 2.0 * kPhaseWrap) {
    phase = static_cast<double>(next) > kPhaseWrap ? static_cast<float>(static_cast<double>(next) - kPhaseWrap) : next;
    return;
  }
  // A long step (or one whose product overflows a float) wraps as often as it needs, so that the
  // phase stays a finite angle whatever the step was; a step that is no number leaves it alone.
  const double advanced = static_cast<double>(phase) + static_cast<double>(dt) * static_cast<double>(speed);
  if (std::isfinite(advanced)) phase = static_cast<float>(std::fmod(advanced, kPhaseWrap));
}

// v as a row vector times the rotation about y by `phase`, built from its quaternion.
Qo::Vector4 rotateY(const Qo::Vector4& v, float phase) {
  const float qy = std::sin(phase * 0.5f);
  const float qw = std::cos(phase * 0.5f);
  const float r[3][3] = {{1.0f - 2.0f * qy * qy, 0.0f, 2.0f * qw * qy},
                         {0.0f, 1.0f, 0.0f},
                         {-2.0f * qw * qy, 0.0f, 1.0f - 2.0f * qy * qy}};
  return {v.x * r[0][0] + v.y * r[1][0] + v.z * r[2][0], v.x * r[0][1] + v.y * r[1][1] + v.z * r[2][1],
          v.x * r[0][2] + v.y * r[1][2] + v.z * r[2][2], v.w};
}

// The emitter circles the control position at radius 5, its velocity turning with it.
int orbitStep(ParticleManager* manager, uint64_t handle, float& phase, float dt, const Qo::Vector4& velocity,
              const PresetControlParam& control) {
  advancePhase(phase, dt, 0.785f);
  if (ParticleEmitter* e = manager->GetEmitter(handle)) {
    e->SetInitialVelocity(rotateY(velocity, phase));
    const Qo::Vector4 arm = rotateY({5.0f, 0.0f, 0.0f, 1.0f}, phase);
    e->SetEmissionPosition({arm.x + control.x, arm.y + control.y, arm.z + control.z, 1.0f});
  }
  return 0;
}

// Red cycles between 255 and 127 every 2 s.
int colourStep(ParticleManager* manager, uint64_t handle, float& phase, float dt, const PresetControlParam& control) {
  advancePhase(phase, dt, 3.14f);
  if (ParticleEmitter* e = manager->GetEmitter(handle)) {
    uint32_t red = PPFX::SaturatingCast<uint32_t>((std::cos(phase) + 1.0f) * 0.5f * 128.0f) + 127u;
    if (red > 255u) red = 255u;
    e->SetColor(0xFF0000FFu | (red << 16), 1.0f);
    e->SetEmissionPosition(controlPosition(control));
  }
  return 0;
}

int idleStep(ParticleManager*, float) { return 0; }

// Every preset ends by giving its emitter back.
void releaseEmitter(ParticleManager* manager, uint64_t& handle) {
  if (handle == kNoEmitter) return;
  manager->ReleaseEmitter(handle);
  handle = kNoEmitter;
}

void applyNames(const SetupValues& v, std::string& emission, std::string& render, int32_t& repeat) {
  emission = v.emissionType;
  render = v.renderType;
  repeat = v.repeat;
}

}  // namespace

// ---- presets ----

constexpr uint32_t kContinue = ParticlePresetBase::STEP_FLAG_CONTINUE;
constexpr uint32_t kEnd = ParticlePresetBase::STEP_FLAG_END;

void PresetConfettiFall::Setup() {
  applyNames(kConfettiFall, emissionTypeName, renderTypeName, repeat);
  addStep([this](ParticleManager* m, float) { return setupStep(m, kConfettiFall, controlParam, emitterHandle); }, 0);
  addStep([this](ParticleManager* m, float) { return rateStep(m, emitterHandle, 245760.0f); }, 0);
  addStep([this](ParticleManager* m, float) { return rateStep(m, emitterHandle, 0.0f); }, 0);
  addStep(idleStep, 0);
  setEndCallback([this](ParticleManager* m) { releaseEmitter(m, emitterHandle); });
}

void PresetEmberParticles::Setup() {
  applyNames(kEmberParticles, emissionTypeName, renderTypeName, repeat);
  addStep([this](ParticleManager* m, float) { return setupStep(m, kEmberParticles, controlParam, emitterHandle); },
          kContinue);
  addStep([this](ParticleManager* m, float) { return rateStep(m, emitterHandle, 900000.0f); }, 0);
  addStep([this](ParticleManager* m, float) { return rateStep(m, emitterHandle, 1500.0f); }, 0);
  addStep(idleStep, 0);
  setEndCallback([this](ParticleManager* m) { releaseEmitter(m, emitterHandle); });
}

void PresetSnowfall::Setup() {
  applyNames(kSnowfall, emissionTypeName, renderTypeName, repeat);
  addStep([this](ParticleManager* m, float) { return setupStep(m, kSnowfall, controlParam, emitterHandle); },
          kContinue);
  // A heavy first fall from a wide, tall cylinder, then a steady one from a narrower disc.
  addStep(
      [this](ParticleManager* m, float) {
        if (ParticleEmitter* e = m->GetEmitter(emitterHandle)) {
          e->SetEmissionNumPerSec(900000.0f);
          e->SetEmissionRadius(150.0f);
          e->SetEmissionArea({0, 1, 0, controlParam.y});
          e->SetEmissionPosition({controlParam.x, 0.5f * controlParam.y, controlParam.z, 1.0f});
        }
        return 1;
      },
      0);
  addStep(
      [this](ParticleManager* m, float) {
        if (ParticleEmitter* e = m->GetEmitter(emitterHandle)) {
          e->SetEmissionNumPerSec(1000.0f);
          e->SetEmissionRadius(120.0f);
          e->SetEmissionArea({0, 1, 0, 0});
          e->SetEmissionPosition(controlPosition(controlParam));
        }
        return 1;
      },
      0);
  addStep(idleStep, 0);
  setEndCallback([this](ParticleManager* m) { releaseEmitter(m, emitterHandle); });
}

void PresetEnergyEmission::Setup() {
  applyNames(kEnergyEmission, emissionTypeName, renderTypeName, repeat);
  addStep(
      [this](ParticleManager* m, float) {
        value = 0.0f;
        return setupStep(m, kEnergyEmission, controlParam, emitterHandle);
      },
      kContinue);
  addStep([this](ParticleManager* m, float dt) { return colourStep(m, emitterHandle, value, dt, controlParam); }, 0);
  setEndCallback([this](ParticleManager* m) { releaseEmitter(m, emitterHandle); });
}

// Bursts: a rate, a wait, the rate back to 0, a longer wait that ends the cycle (and gives the
// emitter back); the preset repeats with a new emitter.
void PresetExplosion::Setup() {
  applyNames(kExplosion, emissionTypeName, renderTypeName, repeat);
  addStep([this](ParticleManager* m, float) { return setupStep(m, kExplosion, controlParam, emitterHandle); },
          kContinue);
  addStep(
      [this](ParticleManager* m, float) {
        value = 0.0f;
        return rateStep(m, emitterHandle, 10000.0f);
      },
      kContinue);
  addStep([this](ParticleManager*, float dt) { return waitStep(value, dt, 0.1f); }, 0);
  addStep(
      [this](ParticleManager* m, float) {
        value = 0.0f;
        return rateStep(m, emitterHandle, 0.0f);
      },
      kContinue);
  addStep([this](ParticleManager*, float dt) { return waitStep(value, dt, 4.0f); }, kEnd);
  setEndCallback([this](ParticleManager* m) { releaseEmitter(m, emitterHandle); });
}

void PresetWelding::Setup() {
  applyNames(kWelding, emissionTypeName, renderTypeName, repeat);
  addStep([this](ParticleManager* m, float) { return setupStep(m, kWelding, controlParam, emitterHandle); }, kContinue);
  addStep(
      [this](ParticleManager* m, float) {
        value = 0.0f;
        return rateStep(m, emitterHandle, 1000.0f);
      },
      kContinue);
  addStep([this](ParticleManager*, float dt) { return waitStep(value, dt, 1.0f); }, 0);
  addStep(
      [this](ParticleManager* m, float) {
        value = 0.0f;
        return rateStep(m, emitterHandle, 0.0f);
      },
      kContinue);
  addStep([this](ParticleManager*, float dt) { return waitStep(value, dt, 1.0f); }, kEnd);
  setEndCallback([this](ParticleManager* m) { releaseEmitter(m, emitterHandle); });
}

void PresetFireball::Setup() {
  applyNames(kFireball, emissionTypeName, renderTypeName, repeat);
  addStep(
      [this](ParticleManager* m, float) {
        value = 0.0f;
        return setupStep(m, kFireball, controlParam, emitterHandle);
      },
      kContinue);
  addStep(
      [this](ParticleManager* m, float dt) {
        return orbitStep(m, emitterHandle, value, dt, {0.0f, 0.0f, -0.5f, 0.0f}, controlParam);
      },
      0);
  setEndCallback([this](ParticleManager* m) { releaseEmitter(m, emitterHandle); });
}

void PresetFriction::Setup() {
  applyNames(kFriction, emissionTypeName, renderTypeName, repeat);
  addStep(
      [this](ParticleManager* m, float) {
        value = 0.0f;
        return setupStep(m, kFriction, controlParam, emitterHandle);
      },
      kContinue);
  addStep(
      [this](ParticleManager* m, float dt) {
        return orbitStep(m, emitterHandle, value, dt, {0.0f, 14.0f, -20.0f, 0.0f}, controlParam);
      },
      0);
  setEndCallback([this](ParticleManager* m) { releaseEmitter(m, emitterHandle); });
}

}  // namespace Qo::MassPtcl
