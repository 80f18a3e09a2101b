// Decals of the host: up to 128 decal control units, of which at most 32 are chosen each frame,
// by priority, to be drawn. A chosen unit's mesh is drawn as a carving decal, which cuts the
// mesh's volume into the scene through the stencil and depth buffers; the host's decal materials
// get callbacks that draw them with the decal depth test and the scene-mask stencil test.
#pragma once

#include <bitset>
#include <cstdint>
#include <vector>

#include "qocore/DrawUtil.h"
#include "qocore/Sync.h"
#include "renderpass/framework/Export.h"
#include "renderpass/framework/Singleton.h"

namespace Qo::Eva {
class EmDrawContext;
class EmMaterial;
class EmMaterialContainer;
class EmObject;
class EmObjectCompiled;
class EmTask;
}  // namespace Qo::Eva

namespace Qo::Game::Common {

// Switches the stencil-object mode and a stencil test that passes where the scene-mask bit 0x80
// is clear, so decals are not drawn over what set it (the characters).
class SceneMaskStencilTestMCbFunctor : public Eva::IEmMaterialCallbackFunctor {
 public:
  void Callback(Eva::EmDrawContext* context, uint8_t state) override;
};

// Sets the depth compare: 4 when overrideZTest is non-zero, else zTestFunc. The passes whose
// state byte has bit 0x20 or 0x40 keep the compare they have.
class DecalZTestFuncSettingMCbFunctor : public Eva::IEmMaterialCallbackFunctor {
 public:
  DecalZTestFuncSettingMCbFunctor(int32_t func, int32_t overrideFunc) : zTestFunc(func), overrideZTest(overrideFunc) {}
  void Callback(Eva::EmDrawContext* context, uint8_t state) override;

  int32_t zTestFunc;
  int32_t overrideZTest;
};

// What the schedule hands over for the update task; only its first word is read.
struct DecalRenderPassDesc {
  uint32_t taskKey;
};

class QO_RENDERPASS_API DecalManagerLayoutFixer {
 public:
  virtual ~DecalManagerLayoutFixer() = default;
};

class QO_RENDERPASS_API DecalManager : public DecalManagerLayoutFixer, public Qo::Singleton<DecalManager> {
 public:
  static const int DCU_POOL_SIZE;
  static const int DECAL_RENDER_NUM_MAX;
  static const int DCU_HANDLE_INVALID;

  // Copied whole into and out of a unit.
  struct DCUParam {
    int32_t userValue = -1;  // carried with the unit
    int32_t priority = 0;    // higher wins
    int32_t frustumTest = 0;
    uint8_t userData[36] = {};  // carried with the unit
  };
  struct DecalControlUnit {
    int32_t userValue = -1;
    int32_t priority = 0;
    int32_t frustumTest = 0;
    uint8_t userData[36] = {};
  };
  struct InitConfig {
    int32_t subScenePriority;  // the sub-scene of the carving passes
  };
  // Selects a row of the callback table, which has one.
  enum DecalType : int32_t {
    DECAL_TYPE_DEFAULT = 0,
    DECAL_TYPE_NUM = 1,
  };
  // Filled by SetupDecalMaterial, read by RevertDecalMaterial; the lists stay empty.
  struct DecalMaterialRevertInfo {
    int32_t decalType = DECAL_TYPE_DEFAULT;
    std::vector<Eva::EmMaterial*> lists[4];
  };

  DecalManager();
  ~DecalManager() override;
  DecalManager(const DecalManager&) = delete;
  DecalManager& operator=(const DecalManager&) = delete;

  // A second call without Finalize sets the units up again and keeps the callbacks already made,
  // which the host's decal materials may hold.
  void Initialize(const InitConfig& config);
  void Finalize();
  int IsInitialized() const;

  // The handle of a fresh unit holding `param`; DCU_HANDLE_INVALID when not initialised or full.
  int CreateAddDecalControlUnit(const DCUParam& param);
  // 1 when the handle is a unit in use (and the manager initialised), else 0 and nothing changes.
  int UpdateDecalControlUnitParam(int handle, const DCUParam& param);
  int GetDecalControlUnitParam(DCUParam& out, int handle) const;
  void ReleaseDecalControlUnit(int handle);
  void ReleaseAllDecalControlUnit();

  // Registers (Revert: unregisters) the callbacks of the type's row on every material of the
  // container. 0, and nothing changes, when not initialised, for a null container or for a type
  // the table has no row for; else 1.
  int SetupDecalMaterial(Eva::EmMaterialContainer* materials, DecalType type, DecalMaterialRevertInfo& info);
  int RevertDecalMaterial(Eva::EmMaterialContainer* materials, DecalMaterialRevertInfo& info);

  // The carving passes: Begin and End bracket the draws under the carving sub-scene (the int is
  // not used); a unit's mesh is drawn only when the unit was chosen for this frame.
  void BeginDrawCarvingDecal(Eva::EmDrawContext* context, int unused);
  void DrawCarvingDecal(Eva::EmDrawContext* context, Eva::EmObject* object, const Eva::EmObjectCompiled* compiled,
                        int handle);
  void DrawCarvingDecal(Eva::EmDrawContext* context, Eva::EmObject* object, int handle);
  void EndDrawCarvingDecal(Eva::EmDrawContext* context, int unused);

  // Appends the task "Update Decal Management", which chooses the units to draw once a frame.
  void MakeDecalRenderPassTaskState(const DecalRenderPassDesc& desc);

 protected:
  static constexpr int CALLBACK_NUM = 4;

  int allocDCU();
  void freeDCU(int handle);
  DecalControlUnit* getDCU(int handle);
  const DecalControlUnit* getDCU(int handle) const;
  int isDCUUsed(int handle) const;
  int appendToDCURegisteredList(int handle);
  void removeFromDCURegisteredList(int handle);
  int isAllowedToDraw(int handle) const;
  int isDCUInsideViewFrustum(int handle, const Eva::EmDrawContext* context) const;
  void discardDrawableDCUList();
  void buildDrawableDCUList(const Eva::EmDrawContext* context);
  void update(const Eva::EmDrawContext* context);
  static void updateDecalManagement(Eva::EmTask& task);
  void setupDCUManagement();
  void shutdownDCUManagement();
  void setupDecalMcbfTable();
  void shutdownDecalMcbfTable();
  void resetAllUnits();
  void drawObject(Eva::EmDrawContext* context, Eva::EmObject* object, const Eva::EmObjectCompiled* compiled);

  // Re-entrant: ReleaseAllDecalControlUnit takes it again for every unit.
  mutable Qo::Monitor monitor{0};
  int32_t initialized = 0;
  int32_t carvingSubScene = -1;
  Eva::IEmMaterialCallbackFunctor* mcbfTable[CALLBACK_NUM] = {};
  std::bitset<128> dcuUsedMask;
  DecalControlUnit dcuPool[128];
  // Each list with its room: the registered list holds every unit in creation order, the
  // drawable list the units chosen this frame, its room being the limit of the choice.
  std::vector<int32_t> dcuRegisteredList;
  size_t dcuRegisteredRoom = 0;
  std::vector<int32_t> drawableDcuList;
  size_t drawableDcuRoom = 0;
};

}  // namespace Qo::Game::Common
