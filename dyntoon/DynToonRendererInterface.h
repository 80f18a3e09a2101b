// The toon renderer: owner of the toon rendering units, the custom colours they tint with, the
// toon canvases they draw into and the two samplers they bind, and of the render task that draws
// every prepared unit once per frame. Around it: the controller through which the rest of the
// system holds a unit, the property bundle a light source owns, and the bundle factory.
//
// Footprint: the pools are built with the renderer and never grow: 3 x 1,024 units and 2,048
// custom colours (each custom colour holds a cluster of 32 one-tone lines), a few megabytes in all.
#pragma once

#include <bitset>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "dyntoon/DynToonModel.h"
#include "dyntoon/DynToonRenderingUnit.h"
#include "qocore/Canvas.h"
#include "qocore/Sync.h"
#include "renderpass/framework/Export.h"
#include "renderpass/framework/Singleton.h"

namespace Qo::Eva {
class EmTask;
class EmDrawContext;
class EmTextureContainer;
}  // namespace Qo::Eva

namespace Qo::DynToon {

inline constexpr int32_t TRU_POOL_SIZE = 1024;
inline constexpr int32_t CUSTOM_COLOR_POOL_SIZE = 2048;
inline constexpr int32_t DYN_TOON_SAMPLER_POOL_SIZE = 8;

class QO_RENDERPASS_API DynToonCustomColor {
 public:
  static constexpr Qo::Eva::EmColor32 TOON_CUSTOM_DEFAULT_COLOR = 0xFFFFFFFF;

  int32_t IsValid() const { return valid; }
  int32_t IsUpToDate() const { return changed == 0 ? 1 : 0; }
  void MarkUpToDate() { changed = 0; }
  uint32_t GetBlockCustomColorEnableList() const { return enableBits; }
  const DynToonCluster& GetDynToonCluster() const { return cluster; }

  int32_t IsEnabled(uint32_t block) const;
  int32_t SetEnable(uint32_t block, int32_t on);
  int32_t GetColor(Qo::Eva::EmColor32& out, uint32_t block, DynToonBlock::ToonLineIdx line) const;
  int32_t GetColor(uint32_t* out, uint32_t count, uint32_t block) const;
  int32_t SetColor(uint32_t block, const uint32_t* colours, uint32_t count);
  int32_t SetColor(uint32_t block, DynToonBlock::ToonLineIdx line, Qo::Eva::EmColor32 colour);
  void Reset() { reset(); }

 private:
  friend class DynToonRendererInterface;
  bool usable(uint32_t block) const { return valid != 0 && block < 8; }
  void setup();
  void reset();
  void clear();

  int32_t valid = 0;
  int32_t changed = 1;
  uint32_t enableBits = 0;
  DynToonCluster cluster;
};

class QO_RENDERPASS_API DynToonRUController {
 public:
  DynToonRUController() = default;
  virtual ~DynToonRUController();
  // A copy would detach (and free) the same unit twice.
  DynToonRUController(const DynToonRUController&) = delete;
  DynToonRUController& operator=(const DynToonRUController&) = delete;

  void attachTRUDytc(DynToonRenderingUnitDytc* unit, DynToonContainer* container);
  void attachTRUEmtc(DynToonRenderingUnitEmtc* unit, Qo::Eva::EmTextureContainer* container);
  void attachTRUEmtcSimplified(DynToonRenderingUnitEmtcSimplified* unit, Qo::Eva::EmTextureContainer* container);
  int32_t IsTRUAttached() const { return unit != nullptr ? 1 : 0; }
  TRUColorCustomizer* GetColorCustomizer() const { return customizer; }
  IDynToonRenderingUnit* GetTRU() const { return unit; }
  void DetachTRU();

  int32_t IsPrepared() const;
  TRUType GetTRUType() const;
  void SetMainCluster(const char* name);
  void SetMainCluster(int32_t index);
  void SetBlendCluster(int32_t index);
  void SetBlendRatio(float ratio);
  int32_t GetClusterNum() const;
  int32_t GetMainCluster() const;
  int32_t GetBlendCluster() const;
  float GetBlendRatio() const;
  void SetTexture(Qo::Eva::EmDrawContext* context, uint32_t textureSlot) const;
  void SetTexture(Qo::Eva::EmDrawContext* context) const;
  uint32_t GetTexture() const;
  void SetShaderParameter(Qo::Eva::EmDrawContext* context, uint32_t block) const;
  // Without a unit nothing happens (the other forwarders test the same).
  void setUnchangeSamplerStateOption(int32_t option);

 private:
  // The renderer lets the controller go when it frees the unit itself.
  friend class DynToonRendererInterface;
  IDynToonRenderingUnit* unit = nullptr;
  TRUColorCustomizer* customizer = nullptr;
};

class QO_RENDERPASS_API DynToonPropertyBundle {
 public:
  DynToonPropertyBundle() = default;
  ~DynToonPropertyBundle();
  // A copy would release the same containers and unit twice.
  DynToonPropertyBundle(const DynToonPropertyBundle&) = delete;
  DynToonPropertyBundle& operator=(const DynToonPropertyBundle&) = delete;

  DynToonContainer* GetDynToonContainer() const { return toonContainer; }
  Qo::Eva::EmTextureContainer* GetEmTextureContainer() const { return textureContainer; }
  DynToonRUController* GetDynToonRUController() const { return controllerInUse; }

 private:
  friend class DynToonUtil;
  void setDynToonContainer(DynToonContainer* container) { toonContainer = container; }
  void setEmTextureContainer(Qo::Eva::EmTextureContainer* container) { textureContainer = container; }
  void setDynToonRUController(DynToonRUController* controller) { controllerInUse = controller; }
  void setDefaultDynToonRUController() { controllerInUse = &embeddedController; }

  DynToonContainer* toonContainer = nullptr;
  Qo::Eva::EmTextureContainer* textureContainer = nullptr;
  DynToonRUController embeddedController;
  DynToonRUController* controllerInUse = nullptr;
};

class QO_RENDERPASS_API DynToonUtil {
 public:
  static DynToonPropertyBundle* CreateDynTRUCFromDyt(const void* data, uint32_t size, int32_t mainCluster);
  static DynToonPropertyBundle* CreateDynTRUCFromEmb(const void* data, int32_t mainIndex, int32_t simplified);
  static void ReleasePropertyBundle(DynToonPropertyBundle* bundle);
  DynToonUtil& operator=(const DynToonUtil&) { return *this; }
};

class QO_RENDERPASS_API DynToonRendererInterface : public Qo::Singleton<DynToonRendererInterface> {
 public:
  struct InitConfig {
    int32_t reserved0;                   // stored, not consulted
    int32_t unchangeSamplerStateOption;  // handed to every unit on preparation
  };

  using CanvasDescList = std::vector<std::pair<int, Qo::Eva::EmCanvasDesc>>;

  static constexpr uint32_t TOON_CANVAS_WIDTH = 128;
  static constexpr uint32_t TOON_CANVAS_HEIGHT = 32;
  static constexpr uint32_t NO_CANVAS = 0xFFFFFFFF;

  DynToonRendererInterface();
  virtual ~DynToonRendererInterface();

  // Appends the description of every toon canvas id from `first` to `last` inclusive (none when
  // last < first). The description needs no renderer, so the canvas table can be made before one
  // exists.
  static void MakeDynToonCanvasDesc(int first, int last, CanvasDescList& descs);

  void Initialize(const InitConfig& config);
  void Finalize();
  int32_t IsInitialized() const { return initialized; }
  const InitConfig& GetInitConfig() const { return config; }

  IDynToonRenderingUnit* AllocTRU(TRUType type);
  void FreeTRU(IDynToonRenderingUnit* unit);
  void FreeAllTRU();
  DynToonCustomColor* AllocCustomColor();
  void FreeCustomColor(DynToonCustomColor* color);
  void FreeAllCustomColor();
  uint32_t AllocToonCanvas();
  void FreeToonCanvas(uint32_t handle);
  // 0 and NO_CANVAS name no canvas and are refused: queued, they would be handed to a unit.
  void RegisterCanvas(uint32_t handle);
  void UnregisterAllCanvas();

  int32_t PrepareToonRenderingUnit(DynToonRUController* controller, DynToonContainer* container);
  int32_t PrepareToonRenderingUnit(DynToonRUController* controller, Qo::Eva::EmTextureContainer* container,
                                   int32_t simplified);

  void MakeDynToonRenderPassTaskState(uint32_t updateKey, uint32_t renderKey, uint32_t thirdKey,
                                      int32_t renderSubScene, int32_t fifthValue);
  static void taskProcRender(Qo::Eva::EmTask& task);
  static void taskProcUpdate(Qo::Eva::EmTask& task);
  void update() {}
  void ExecuteDirectDynToonRenderPassUpdate() {}
  void ExecuteDirectDynToonRenderPassRender() { render(); }
  void RequestRerenderDynToon();
  void OnLostDevice() {}
  void OnResetDevice() { deviceReset = 1; }

  // Read-only views for the host's diagnostics and the tests.
  size_t GetFreeCanvasCount() const { return freeCanvases.size(); }
  size_t GetHeldCanvasCount() const { return heldCanvases.size(); }
  // 0xFFFFFFFF (no sampler) for an index past the pool.
  uint32_t GetSamplerHandle(int32_t index) const {
    return index >= 0 && index < DYN_TOON_SAMPLER_POOL_SIZE ? samplers[index] : 0xFFFFFFFFu;
  }
  int32_t IsRerenderRequested() const { return rerenderRequest; }
  int32_t IsDeviceResetPending() const { return deviceReset; }

 protected:
  void render();
  void setForceRerender();
  void initializeSampler();
  void finalizeSampler();
  void setupCustomColorManagement();
  void shutdownCustomColorManagement();
  IDynToonRenderingUnit* getTRU(TRUType type, int32_t index);

 private:
  template <class Visit>
  void forEachPreparedUnitInUse(Visit visit);
  // The controller that holds the unit forgets it: the unit is no longer that controller's.
  static void disown(IDynToonRenderingUnit& unit);
  void disownAllInUse();
  TRUColorCustomizer* customizerOf(TRUType type, int32_t index);

  Qo::Monitor monitor{0};
  int32_t initialized = 0;
  InitConfig config{0, 0};
  int32_t rerenderRequest = 0;
  std::deque<uint32_t> freeCanvases;
  std::set<uint32_t> heldCanvases;
  std::bitset<CUSTOM_COLOR_POOL_SIZE> customColorUse;
  std::vector<DynToonCustomColor> customColors;
  std::bitset<TRU_POOL_SIZE> unitUse[TRU_TYPE_NUM];
  std::map<const IDynToonRenderingUnit*, int32_t> unitIndex[TRU_TYPE_NUM];
  std::vector<DynToonRenderingUnitDytc> dytcUnits;
  std::vector<DynToonRenderingUnitEmtc> emtcUnits;
  std::vector<DynToonRenderingUnitEmtcSimplified> simplifiedUnits;
  uint32_t samplers[DYN_TOON_SAMPLER_POOL_SIZE];
  int32_t deviceReset = 0;
};

}  // namespace Qo::DynToon
