// Scripted particle presets: each is a list of steps that the particle update task runs once per
// frame against the particle manager. A preset deploys its own emitter, sets the manager's scene
// parameters, changes the emission over time and gives the emitter back when it is switched away
// from or ends a cycle.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qocore/Heap.h"
#include "renderpass/framework/Export.h"

namespace Qo::MassPtcl {

class ParticleManager;

// A position the host moves a preset with; the steps read x, y and z.
struct PresetControlParam {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
};

class QO_RENDERPASS_API ParticlePresetBaseLayoutFixer {
 public:
  virtual ~ParticlePresetBaseLayoutFixer() = default;
  // Presets live on the engine heap, so a delete through the base gives the block back there.
  static void operator delete(void* block) { Qo::HeapFree(block); }
};

class QO_RENDERPASS_API ParticlePresetBase : public ParticlePresetBaseLayoutFixer {
 public:
  // Continue with the next step in the same update once this one has finished.
  static constexpr uint32_t STEP_FLAG_CONTINUE = 0x1;
  // Call the end callback once this step has finished.
  static constexpr uint32_t STEP_FLAG_END = 0x2;

  // Non-zero when the step has finished.
  using StepFunction = std::function<int(ParticleManager*, float)>;
  using EndCallback = std::function<void(ParticleManager*)>;
  struct PresetStep {
    StepFunction function;
    uint32_t flags = 0;
  };

  ParticlePresetBase() = default;
  ParticlePresetBase(const ParticlePresetBase&) = delete;
  ParticlePresetBase& operator=(const ParticlePresetBase&) = delete;
  ~ParticlePresetBase() override = default;

  // Builds the step list; called once, right after the presets are created.
  virtual void Setup() {}
  // Kept so that every preset shares one table layout; nothing overrides it.
  virtual void Reserved() {}

  // Runs the steps due in this update; a repeating preset that finished its list starts again.
  void update(ParticleManager* manager, float dt);
  void Restart(ParticleManager* manager);
  void CallEndCallback(ParticleManager* manager);

  PresetControlParam& GetControlParam() { return controlParam; }
  // The steps place their emitters from it: a value that is not a finite number is refused.
  void SetControlParam(const PresetControlParam& param) {
    if (std::isfinite(param.x) && std::isfinite(param.y) && std::isfinite(param.z) && std::isfinite(param.w))
      controlParam = param;
  }
  const char* GetEmissionTypeName() const { return emissionTypeName.c_str(); }
  const char* GetRenderTypeName() const { return renderTypeName.c_str(); }
  int IsEnd() const;
  int IsRepeat() const { return repeat; }

  // For tests and diagnostics.
  uint32_t GetStepNum() const { return static_cast<uint32_t>(steps.size()); }
  uint32_t GetStepIndex() const { return stepIndex; }
  uint32_t GetStepFlags(uint32_t index) const { return index < steps.size() ? steps[index].flags : 0; }

 protected:
  void addStep(StepFunction function, uint32_t flags);
  void setEndCallback(EndCallback callback) { endCallback = std::move(callback); }
  void updateSteps(ParticleManager* manager, float dt);

  std::vector<PresetStep> steps;
  uint32_t stepIndex = 0;
  EndCallback endCallback;
  PresetControlParam controlParam;
  std::string emissionTypeName = "Sphere";
  std::string renderTypeName = "Rect";
  int32_t repeat = 0;
};

// The presets. The emitter handle is all ones while a preset holds no emitter; the float is a
// phase in radians (EnergyEmission, Fireball, Friction) or a wait timer in seconds (Explosion,
// Welding).
#define QO_MASSPTCL_PRESET_WITH_HANDLE(Name)                    \
  class QO_RENDERPASS_API Name : public ParticlePresetBase {    \
   public:                                                      \
    ~Name() override = default;                                 \
    void Setup() override;                                      \
    uint64_t GetEmitterHandle() const { return emitterHandle; } \
                                                                \
   private:                                                     \
    uint64_t emitterHandle = ~uint64_t{0};                      \
  };
#define QO_MASSPTCL_PRESET_WITH_VALUE(Name)                     \
  class QO_RENDERPASS_API Name : public ParticlePresetBase {    \
   public:                                                      \
    ~Name() override = default;                                 \
    void Setup() override;                                      \
    uint64_t GetEmitterHandle() const { return emitterHandle; } \
    float GetValue() const { return value; }                    \
                                                                \
   private:                                                     \
    float value = 0.0f;                                         \
    uint64_t emitterHandle = ~uint64_t{0};                      \
  };

QO_MASSPTCL_PRESET_WITH_HANDLE(PresetConfettiFall)
QO_MASSPTCL_PRESET_WITH_HANDLE(PresetEmberParticles)
QO_MASSPTCL_PRESET_WITH_HANDLE(PresetSnowfall)
QO_MASSPTCL_PRESET_WITH_VALUE(PresetEnergyEmission)
QO_MASSPTCL_PRESET_WITH_VALUE(PresetExplosion)
QO_MASSPTCL_PRESET_WITH_VALUE(PresetFireball)
QO_MASSPTCL_PRESET_WITH_VALUE(PresetFriction)
QO_MASSPTCL_PRESET_WITH_VALUE(PresetWelding)

#undef QO_MASSPTCL_PRESET_WITH_HANDLE
#undef QO_MASSPTCL_PRESET_WITH_VALUE

}  // namespace Qo::MassPtcl
