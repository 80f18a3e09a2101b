// The front of the massive particles: the GPU resources (a unit quad, two particle buffers used in
// turn, the indirect arguments), the particle manager, the presets and the tables of emission and
// render types. Two render tasks drive it every frame: the update task records one simulation
// step when the host asked for one, the render task draws the current buffer with one indirect
// draw. The particle count never leaves the GPU. The host reaches it through a client handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "massptcl/ParticleManager.h"
#include "massptcl/ParticlePreset.h"
#include "qocore/FixedSizeAllocator.h"
#include "qocore/Sync.h"
#include "qocore/Task.h"
#include "renderpass/framework/Export.h"
#include "renderpass/framework/RenderPassFramework.h"
#include "renderpass/framework/Singleton.h"

namespace Qo::Eva {
class EmDrawContext;
}

namespace Qo::MassPtcl {

class MassiveParticlesClient;

// The constant block of one emission dispatch (96 bytes).
struct EmitConstants {
  float initialVelocity[3];
  uint32_t emissionNum;
  float lifetime;
  float emissionRadius;
  float emissionDirRange;
  uint32_t emissionRandomSeed;
  float emissionArea[4];
  float colour[3];
  float glareColorCoeff;
  float emissionPosition[3];
  float size;
  float basePosition[3];
  float resistance;
};
static_assert(sizeof(EmitConstants) == 96);

// The constant block of the setup dispatch (16 bytes).
struct SetupConstants {
  uint32_t countOffset;
  uint32_t pad[3];
};
static_assert(sizeof(SetupConstants) == 16);

// The constant block of the update dispatch (80 bytes).
struct UpdateConstants {
  float gravity[3];
  float elapsedTime;
  uint32_t capacity;
  float flowVelocity;
  float flowAttenuationStart;
  float flowAttenuationEnd;
  float curlScale[3];
  uint32_t curlOctavesWavelength;
  float curlOffset[3];
  float curlPersistence;
  uint32_t countOffset;
  uint32_t pad[3];
};
static_assert(sizeof(UpdateConstants) == 80);

class QO_RENDERPASS_API MassiveParticlesInterface : public Qo::Singleton<MassiveParticlesInterface> {
 public:
  // 0 frozen (drawn, not moved), 1 simulate without emission, 2 and above emit and run the preset.
  enum ParticleActivityLevel : int32_t {
    PARTICLE_ACTIVITY_FROZEN = 0,
    PARTICLE_ACTIVITY_SIMULATE = 1,
    PARTICLE_ACTIVITY_EMIT = 2,
  };
  using RenderHook = std::function<void(Qo::Eva::EmDrawContext*)>;

  static constexpr uint64_t kNoClient = ~uint64_t{0};
  static constexpr uint64_t kFirstClientHandle = 0x12345678u;
  static constexpr uint32_t kNoResource = 0xFFFFFFFFu;
  // The step length of one simulation step.
  static constexpr float kStepSeconds = 1.0f / 60.0f;

  MassiveParticlesInterface();
  ~MassiveParticlesInterface();
  MassiveParticlesInterface(const MassiveParticlesInterface&) = delete;
  MassiveParticlesInterface& operator=(const MassiveParticlesInterface&) = delete;

  void Initialize();
  void Finalize();
  int IsInitialized() const { return initialized; }

  uint64_t CreateClient();
  MassiveParticlesClient* GetClient(uint64_t handle);
  void ReleaseClient(uint64_t handle);
  void ReleaseAllClients();

  void RequestUpdate() { updateRequests.fetch_add(1); }
  void RequestSkipRender() { skipRenderRequests.fetch_add(1); }
  void ClearUpdateRequest() { updateRequests.exchange(0); }
  void ClearSkipRenderRequest() { skipRenderRequests.exchange(0); }

  const char* GetPresetName(unsigned int index) const;
  uint64_t GetPresetNum() const { return presets.size(); }

  void MakeMassiveParticleRenderPassTaskState(int updateKey, int renderKey,
                                              Qo::RenderPass::SubScenePriority updateSubScene,
                                              Qo::RenderPass::SubScenePriority renderSubScene, RenderHook beforeRender,
                                              RenderHook afterRender);

  // For tests and diagnostics: what the frame holds between steps.
  struct Resources {
    uint32_t quadVertexBuffer, quadIndexBuffer, dispatchArguments, drawArguments, resetDrawArguments;
    uint32_t particleBuffers[2];
    int32_t setupShader, updateShader;
  };
  Resources GetResources() const;
  int GetCurrentBufferIndex() const { return currentBuffer; }
  int IsStepTaken() const { return stepTaken; }
  int IsResetting() const { return resetting; }
  ParticlePresetBase* GetPreset(unsigned int index) const;
  const RenderHook& GetBeforeRenderHook() const { return beforeRenderHook; }
  const RenderHook& GetAfterRenderHook() const { return afterRenderHook; }

  // The capacity of each particle buffer and the most particles one step emits.
  static constexpr uint32_t c_max_particle_num = 65536;

 private:
  friend class MassiveParticlesClient;

  void update();
  void dispatchPtclUpdate();
  void preRender();
  void render();
  uint64_t allocClientHandle();
  void releaseClientHandle(uint64_t handle);
  void releaseAllClientHandles();
  static void updateMassiveParticles(Qo::Eva::EmTask& task);
  static void renderMassiveParticles(Qo::Eva::EmTask& task);

  // The client's forwarding targets.
  void SetActivity(ParticleActivityLevel level) { activity = level; }
  ParticleActivityLevel GetParticleActivity() const { return activity; }
  ParticleManager* GetParticleManager() const { return manager; }
  void SetPreset(int enable, unsigned int index);
  void RestartPreset();
  int IsPresetEnabled() const { return presetEnabled == 1 ? 1 : 0; }
  int IsPresetUpdateActive() const { return presetEnabled != 0 && activity > PARTICLE_ACTIVITY_SIMULATE ? 1 : 0; }
  int IsPresetEnd(unsigned int index) const;
  int IsPresetRepeat(unsigned int index) const;
  uint32_t GetPresetIndex() const { return presetIndex; }
  void SetPresetControlParam(const PresetControlParam& param);
  const PresetControlParam& GetPresetControlParam() const;
  void SetEmissionType(unsigned int index);
  void SetEmissionType(const char* name);
  uint32_t GetEmissionTypeIndex() const { return emissionTypeIndex; }
  uint64_t GetEmissionTypeNum() const { return emissionTypes.size(); }
  const char* GetEmissionTypeName(unsigned int index) const;
  void SetRenderType(unsigned int index);
  void SetRenderType(const char* name);
  uint32_t GetRenderTypeIndex() const { return renderTypeIndex; }
  uint64_t GetRenderTypeNum() const { return renderTypes.size(); }
  const char* GetRenderTypeName(unsigned int index) const;
  void SetRenderTranslation(const Qo::Vector4& translation) { renderTranslation = translation; }
  const Qo::Vector4& GetRenderTranslation() const { return renderTranslation; }
  void ResetParticles() { resetRequested = 1; }

  int32_t initialized = 0;
  uint32_t quadVertexBuffer = kNoResource;
  uint32_t quadIndexBuffer = kNoResource;
  uint32_t dispatchArgumentBuffer = kNoResource;
  uint32_t drawArgumentBuffer = kNoResource;
  uint32_t resetDrawArgumentBuffer = kNoResource;
  uint32_t particleBuffers[2] = {kNoResource, kNoResource};
  int32_t setupShader = -1;
  int32_t updateShader = -1;
  int32_t currentBuffer = 0;
  int32_t stepTaken = 1;
  int32_t resetRequested = 1;
  int32_t resetting = 0;
  ParticleActivityLevel activity = PARTICLE_ACTIVITY_FROZEN;
  int32_t presetEnabled = 0;
  uint32_t presetIndex = 0;
  uint32_t emissionTypeIndex = 0;
  uint32_t renderTypeIndex = 0;
  Qo::Vector4 renderTranslation;
  std::atomic<int32_t> updateRequests{0};
  std::atomic<int32_t> skipRenderRequests{0};
  RenderHook beforeRenderHook;
  RenderHook afterRenderHook;
  ParticleManager* manager = nullptr;
  std::vector<std::pair<ParticlePresetBase*, std::string>> presets;  // a null preset: its allocation failed
  // The preset at this index; null past the list or where the preset could not be allocated.
  ParticlePresetBase* presetAt(size_t index) const { return index < presets.size() ? presets[index].first : nullptr; }
  std::vector<std::pair<int32_t, std::string>> emissionTypes;
  std::vector<std::pair<int32_t, std::string>> renderTypes;
  uint64_t clientHandle = kNoClient;
  uint64_t releasedClientHandle = kNoClient;
  MassiveParticlesClient* client = nullptr;
  Qo::Monitor monitor{0};
};

// The host's stateless facade: every member reaches the interface through its singleton pointer;
// without one, getters answer 0 (null for pointers and names) and setters do nothing.
class QO_RENDERPASS_API MassiveParticlesClient {
 public:
  using ParticleActivityLevel = MassiveParticlesInterface::ParticleActivityLevel;

  MassiveParticlesClient() = default;
  MassiveParticlesClient(const MassiveParticlesClient&) {}
  MassiveParticlesClient& operator=(const MassiveParticlesClient&) { return *this; }
  ~MassiveParticlesClient();

  // Each puts the activity back to 1.
  void Initialize();
  void Finalize();

  void SetActivity(ParticleActivityLevel level);
  ParticleActivityLevel GetParticleActivity() const;
  ParticleManager* GetParticleManager() const;
  void SetPreset(int enable, unsigned int index);
  void RestartPreset();
  int IsPresetEnabled() const;
  int IsPresetUpdateActive() const;
  int IsPresetEnd(unsigned int index) const;
  int IsPresetRepeat(unsigned int index) const;
  uint32_t GetPresetIndex() const;
  void SetPresetControlParam(const PresetControlParam& param);
  // Without an instance: a record of zeros.
  const PresetControlParam& GetPresetControlParam() const;
  void SetEmissionType(unsigned int index);
  void SetEmissionType(const char* name);
  uint32_t GetEmissionTypeIndex() const;
  uint64_t GetEmissionTypeNum() const;
  const char* GetEmissionTypeName(unsigned int index) const;
  void SetRenderType(unsigned int index);
  void SetRenderType(const char* name);
  uint32_t GetRenderTypeIndex() const;
  uint64_t GetRenderTypeNum() const;
  const char* GetRenderTypeName(unsigned int index) const;
  void SetRenderTranslation(const Qo::Vector4& translation);
  // Without an instance: a zero vector.
  const Qo::Vector4& GetRenderTranslation() const;
  void ResetParticles();
};

}  // namespace Qo::MassPtcl
