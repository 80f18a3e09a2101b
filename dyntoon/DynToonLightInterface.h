// The owner of every toon light source: fixed pools of both kinds, handed out and taken back in
// first-in first-out order, and the upload of one source as pixel-shader constants for the host's
// toon draws. The pools never grow and take no lock: the scene's toon-light manager and the
// lighting interface call them from one thread at a time.
#pragma once

#include <cstdint>

#include "dyntoon/DynToonLightSource.h"
#include "qocore/Types.h"
#include "renderpass/framework/Export.h"
#include "renderpass/framework/Singleton.h"

namespace Qo::Eva {
class EmDrawContext;
}  // namespace Qo::Eva

namespace Qo::DynToon {

// Gives the interface a table pointer ahead of the singleton base, where hosts expect it.
class QO_RENDERPASS_API DynToonLightInterfaceLayoutFixer {
 public:
  virtual ~DynToonLightInterfaceLayoutFixer() = default;
};

class QO_RENDERPASS_API DynToonLightInterface : public DynToonLightInterfaceLayoutFixer,
                                                public Qo::Singleton<DynToonLightInterface> {
 public:
  static constexpr uint32_t LIGHT_SRC_POOL_SIZE = 32;

  enum LightSourceImplType : int32_t {
    LIGHT_SRC_IMPL_BASIC = 0,
    LIGHT_SRC_IMPL_EMLIGHT = 1,
    LIGHT_SRC_IMPL_NUM = 2,
  };

  // Pixel-shader registers of ApplyShaderConstants: alphas, attenuation and position from 113,
  // diffuse, rim and specular colours from 94.
  static constexpr int32_t PS_REG_ALPHA_ATTENUATION_POSITION = 113;
  static constexpr int32_t PS_REG_COLORS = 94;

  DynToonLightInterface();
  ~DynToonLightInterface() override;
  DynToonLightInterface(const DynToonLightInterface&) = delete;
  DynToonLightInterface& operator=(const DynToonLightInterface&) = delete;

  // Every source of both pools free again (also when already initialised).
  void Initialize();
  void Finalize();
  int32_t IsInitialized() const { return initialized; }

  // Null when the kind's free queue is empty. The source comes cleared; the EmLight kind is bound
  // to `light` (which may be null).
  DynToonLightSourceBasic* CreateLightSourceBasic();
  DynToonLightSourceEmLight* CreateLightSourceEmLight(Qo::Eva::EmLight* light);
  // Back to the end of its kind's queue; cleared in every case. Null is ignored.
  void ReleaseLightSource(IDynToonLightSource* source);

  // Uploads the source's alphas, attenuation and position (`position` in place of the source's
  // own when non-null, w always 1) and its three colours. Nothing without a context or a source.
  void ApplyShaderConstants(Qo::Eva::EmDrawContext* ctx, const IDynToonLightSource* source,
                            const Qo::Eva::EmVector* position);

  // Read-only views for the host's diagnostics and the tests.
  size_t GetFreeCount(LightSourceImplType kind) const;
  size_t GetInUseCount(LightSourceImplType kind) const;

 protected:
  void setupLightSrcManagement();
  void shutdownLightSrcManagement();
  // Null for a kind other than Basic or EmLight or an index of 32 or more.
  IDynToonLightSource* getLightSrcPoolElement(LightSourceImplType kind, uint32_t index);
  void clearLightSrc(IDynToonLightSource* source);

 private:
  // A kind's free sources in the order they go out, in room for the whole pool: taking and giving
  // back a source never allocates, so neither can fail half-way with the source in neither place.
  struct FreeRing {
    IDynToonLightSource* slots[LIGHT_SRC_POOL_SIZE] = {};
    uint32_t head = 0;
    uint32_t count = 0;
    void Clear() { head = count = 0; }
    bool PushBack(IDynToonLightSource* source);
    IDynToonLightSource* PopFront();
  };

  IDynToonLightSource* takeFree(LightSourceImplType kind);
  // The pool index of a source of that kind; -1 for a source of neither pool.
  int32_t poolIndex(LightSourceImplType kind, const IDynToonLightSource* source);

  int32_t initialized = 0;
  DynToonLightSourceBasic basicPool[LIGHT_SRC_POOL_SIZE];
  DynToonLightSourceEmLight emLightPool[LIGHT_SRC_POOL_SIZE];
  FreeRing freeQueues[LIGHT_SRC_IMPL_NUM];
  bool inUse[LIGHT_SRC_IMPL_NUM][LIGHT_SRC_POOL_SIZE] = {};
  uint32_t inUseCounts[LIGHT_SRC_IMPL_NUM] = {};
};

}  // namespace Qo::DynToon
