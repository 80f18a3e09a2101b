// Portraits: small character pictures rendered into cells of atlas canvases that the host then
// binds as textures. Up to 16 portrait types, each with its own atlas layout, scratch canvases and
// look, and 128 portrait units, each owning one atlas cell. The host creates a unit of a type, sets
// it up for one render (holding the one render lock), records the render on a draw context and
// binds the finished cell.
#pragma once

#include <bitset>
#include <cstdint>
#include <utility>
#include <vector>

#include "qocore/Canvas.h"
#include "qocore/Sync.h"
#include "qocore/Types.h"
#include "renderpass/framework/Export.h"
#include "renderpass/framework/Singleton.h"

namespace Qo::Eva {
class EmDrawContext;
}

namespace Qo::Game::Common {

inline constexpr uint32_t PORTRAIT_UNIT_NUM = 128;
inline constexpr uint32_t PORTRAIT_UNIT_HANDLE_INVALID = 0xFFFFFFFFu;

// One portrait type: its canvases, atlas layout and look.
struct PortraitTypeParams {
  // The colour canvas's size is the reference size of the layout; -1 makes the colour and edge
  // passes draw into the unit's atlas canvas.
  uint32_t colorCanvas = 0xFFFFFFFFu;
  uint32_t unionSourceCanvas = 0xFFFFFFFFu;
  uint32_t normalCanvas = 0xFFFFFFFFu;
  uint32_t edgeSourceCanvas = 0xFFFFFFFFu;
  uint32_t depthCanvas = 0xFFFFFFFFu;
  uint32_t columns = 0;
  uint32_t rows = 0;
  uint32_t unitCount = 0;
  int32_t transpose = 0;
  int32_t swapSecondComponents = 0;
  int32_t swapFirstComponents = 0;
  int32_t limitCell = 0;
  float maxCellWidth = 0.0f;   // pixels
  float maxCellHeight = 0.0f;  // pixels
  int32_t renderScaleEnable = 0;
  float renderScale = 1.0f;
  int32_t fullSource = 0;
  int32_t canvasSubRectEnable = 0;
  float subRect[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // uL, vT, uR, vB in cell units
  int32_t ownEdgeValues = 0;
  float edgeValues[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int32_t edgeStepsByRect = 0;
  int32_t ownDofAdjustment = 0;
  float dofAdjustment[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int32_t ownUnionTechnique = 0;
  int32_t unionTechniqueId = 195;  // "SIMPLE_Filter_Ath"
  float unionScale = 0.0f;
  float unionBias = 0.0f;
  Qo::Eva::EmVector cameraOffset = {0.0f, 0.0f, 0.0f, 0.0f};
  Qo::Eva::EmVector cameraAngles = {0.0f, 0.0f, 0.0f, 0.0f};  // radians about x, y, z
  float cameraBlendOffset = 0.0f;
  // Read only while the manager is initialised with the record.
  std::vector<uint32_t>* atlasCanvases = nullptr;
};

struct PortraitInitConfig {
  static constexpr uint32_t TYPE_NUM = 16;
  PortraitTypeParams types[TYPE_NUM];
};

// The atlas canvases to make: per type the canvas count and the three words that become words 2
// to 4 of each canvas description (size class, width, height; every atlas canvas is a colour
// canvas of format 0), then the id of the first canvas.
struct PortraitCanvasDesc {
  struct Entry {
    uint32_t canvasCount;
    uint32_t sizeClass;
    uint32_t width;
    uint32_t height;
  };
  Entry entries[PortraitInitConfig::TYPE_NUM];
  uint32_t baseCanvasId;
};

// What one render of one unit needs. Each callback is a pair of user data and function; the user
// data is the function's first argument.
struct PortraitRenderingSetupParam {
  using EmDrawContext = Qo::Eva::EmDrawContext;
  using EmMatrix = Qo::Eva::EmMatrix;
  using EmVector = Qo::Eva::EmVector;

  template <typename Function>
  struct Callback {
    void* userData = nullptr;
    Function function = nullptr;
  };
  using SetupFunction = void (*)(void* userData, const PortraitRenderingSetupParam* setup);
  using DrawFunction = void (*)(void* userData, EmDrawContext* context);
  // The scratch block is 64 bytes that the state-get and state-set calls of one render share.
  using StateSetFunction = void (*)(void* userData, const EmVector& a, const EmVector& b, void* scratch);
  using StateGetFunction = void (*)(void* userData, EmVector& a, EmVector& b, void* scratch);

  uint64_t hostValue = 0;
  alignas(16) uint8_t hostBlock[48] = {};
  uint32_t typeIndex = 0;  // written by the manager before each render
  EmMatrix view = Qo::Eva::EmMathConst::mIdentity;  // written by the manager during the render
  EmMatrix targetView = Qo::Eva::EmMathConst::mIdentity;
  EmMatrix projection = Qo::Eva::EmMathConst::mIdentity;  // written by the manager during the render
  float hostFloat = 0.0f;
  float edgeOffsetY = 0.0f;
  float edgeOffsetZ = 0.0f;
  EmVector cameraOffset = {0.0f, 0.0f, 0.0f, 0.0f};
  float cameraBlend = 0.0f;  // from the current view towards the target view
  int32_t useSceneDofAdjustment = 0;
  Callback<SetupFunction> setupCallback;     // while the camera is set up
  Callback<SetupFunction> finishedCallback;  // after the edge pass
  Callback<DrawFunction> colorCallback;
  Callback<DrawFunction> normalCallback;
  Callback<StateSetFunction> stateSetCallback;  // before and after the render
  Callback<StateGetFunction> stateGetCallback;  // before the render
};

// One portrait's four corners, (x, y) or (u, v) each, in the order (left, top), (left, bottom),
// (right, top), (right, bottom) of the unswapped layout.
struct PortraitCorners {
  float c[4][2] = {};
};

struct PortraitUnit {
  int32_t inUse = 0;
  int32_t rendered = 0;
  uint32_t canvas = 0xFFFFFFFFu;  // atlas canvas
  // (0, 0), (0, I), (J, 0), (J, I): the used fractions of the reference canvas.
  PortraitCorners sourceRegion;
  PortraitCorners cellUVs;    // the cell in the atlas canvas
  PortraitCorners canvasUVs;  // what GetPortraitCanvasUV reports
  uint32_t typeIndex = PORTRAIT_UNIT_HANDLE_INVALID;
  PortraitRenderingSetupParam setup;
  int32_t setUp = 0;
};

struct PortraitData {
  uint32_t canvas;
  float uvs[4][2];
};

class QO_RENDERPASS_API PortraitManagerLayoutFixer {
 public:
  virtual ~PortraitManagerLayoutFixer() = default;
};

class QO_RENDERPASS_API PortraitManager : public PortraitManagerLayoutFixer, public Qo::Singleton<PortraitManager> {
 public:
  using CanvasDescList = std::vector<std::pair<int, Qo::Eva::EmCanvasDesc>>;
  using EmDrawContext = Qo::Eva::EmDrawContext;

  PortraitManager();
  ~PortraitManager() override;
  PortraitManager(const PortraitManager&) = delete;
  PortraitManager& operator=(const PortraitManager&) = delete;

  // Ranges, atlas canvases and UVs of the units, and the two samplers. On a manager that is
  // already initialised it starts from Finalize, so that no unit stays in use behind a cleared
  // range.
  void Initialize(const PortraitInitConfig& config);
  // Frees every unit and the render lock, releases the samplers and resets the types.
  void Finalize();
  int IsInitialized() const { return initialized; }

  // PORTRAIT_UNIT_HANDLE_INVALID when not initialised, for a type of 16 or more, or when the
  // type's units are all in use.
  uint32_t CreatePortraitUnit(uint32_t type) { return allocUnit(type); }
  void ReleasePortraitUnit(uint32_t unit) { freeUnit(unit); }

  // 1 when the unit is in use and took the render lock; the set-up is copied into the unit.
  int SetupPortraitRendering(uint32_t unit, const PortraitRenderingSetupParam& setup);
  void ClearPortraitRendering(uint32_t unit);
  // Records the unit's render on the context; 0 unless the unit is set up, holds the render lock
  // and a scene exists. A unit without a canvas or layout records nothing and counts as rendered.
  int RenderPortrait(EmDrawContext* context, uint32_t unit);

  int IsPortraitRendered(uint32_t unit);
  int IsAllPortraitRendered();
  // 1 when the unit counts as rendered and its atlas canvas went onto the texture slot.
  int SetPortraitTexture(EmDrawContext* context, uint32_t slot, uint32_t unit);
  uint32_t GetPortraitCanvas(uint32_t unit) const;
  PortraitData GetPortraitCanvasUV(uint32_t unit) const;

  // Keeps a copy of the description and appends one (id, description) pair per atlas canvas.
  void MakePortraitCanvasDesc(CanvasDescList& descs, const PortraitCanvasDesc& desc);
  // The pairs alone, for a canvas table made while no manager exists.
  static void AppendPortraitCanvasDescs(CanvasDescList& descs, const PortraitCanvasDesc& desc);

  // Canvas handles and samplers outlive a device loss, but the pictures in the atlas canvases do
  // not: every unit in use reports itself not rendered until it is rendered again, so that a host
  // that redraws only the unrendered portraits redraws them all.
  void OnLostDevice();
  // The back buffer may have taken another size while the device was gone, and the reference
  // canvas with it: each unit's source region and UVs follow the canvases' sizes now. Units in use,
  // their set-ups and canvases stay; a held unit's next render and UV query use the new layout.
  void OnResetDevice();
  int updateFigureForPortrait(PortraitUnit&) { return 1; }

 protected:
  struct TypeRange {
    uint32_t unitCount = 0;
    uint32_t firstUnit = 0;
    uint32_t endUnit = 0;
    std::bitset<PORTRAIT_UNIT_NUM> usedUnits;
  };

  uint32_t allocUnit(uint32_t type);
  // Also gives up the render lock when the unit holds it.
  void freeUnit(uint32_t unit);
  PortraitUnit* getUnit(uint32_t unit);
  const PortraitUnit* getUnit(uint32_t unit) const;

  int acquirePortraitRenderLock(uint32_t unit);
  int isPortraitRenderLockAcquired(uint32_t unit);
  void releasePortraitRenderLock(uint32_t unit);

  void setupPortraitTypeState(const PortraitTypeParams& params, uint32_t type);
  void setupPortraitUnitCanvas(const PortraitTypeParams& params, uint32_t type);
  void setupPortraitUnitUVs(const PortraitTypeParams& params, uint32_t type);

  // The passes of one render (scene/PortraitRender.cpp).
  int clearNormalBufferForPortrait(EmDrawContext* context, PortraitUnit& unit);
  int clearColorBufferForPortrait(EmDrawContext* context, PortraitUnit& unit);
  int renderFigureNormalForPortrait(EmDrawContext* context, PortraitUnit& unit);
  int renderFigureColorForPortrait(EmDrawContext* context, PortraitUnit& unit);
  int renderEdgeFilterForPortrait(EmDrawContext* context, PortraitUnit& unit);
  int renderUnionTextureForPortrait(EmDrawContext* context, PortraitUnit& unit);
  // The set-up's view and projection from the context's saved ones, the blend and the type's
  // offsets and angles.
  void setupPortraitCamera(PortraitUnit& unit, const Qo::Eva::EmMatrix& view, const Qo::Eva::EmMatrix& projection);

  int32_t initialized = 0;
  PortraitInitConfig types;
  PortraitCanvasDesc canvasDesc = {};
  PortraitUnit units[PORTRAIT_UNIT_NUM];
  TypeRange typeRanges[PortraitInitConfig::TYPE_NUM];
  uint32_t renderLockHolder = PORTRAIT_UNIT_HANDLE_INVALID;
  uint32_t samplers[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  Qo::Monitor monitor{0};
};

}  // namespace Qo::Game::Common
