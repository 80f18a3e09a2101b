// Portraits: small character pictures rendered into cells of atlas canvases. So far the records
// of the portrait types and the description of the atlas canvases exist; units, layout and
// rendering join with the portrait subsystem.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "qocore/Canvas.h"
#include "qocore/Types.h"
#include "renderpass/Export.h"
#include "renderpass/Singleton.h"

namespace Qo::Game::Common {

// One portrait type: its canvases, atlas layout and look.
struct PortraitTypeParams {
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
  float maxCellWidth = 0.0f;
  float maxCellHeight = 0.0f;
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

class QO_RENDERPASS_API PortraitManagerLayoutFixer {
 public:
  virtual ~PortraitManagerLayoutFixer() = default;
};

class QO_RENDERPASS_API PortraitManager : public PortraitManagerLayoutFixer, public Qo::Singleton<PortraitManager> {
 public:
  using CanvasDescList = std::vector<std::pair<int, Qo::Eva::EmCanvasDesc>>;

  PortraitManager();
  ~PortraitManager() override;

  int IsInitialized() const { return initialized; }

  // Keeps a copy of the description and appends one (id, description) pair per atlas canvas.
  void MakePortraitCanvasDesc(CanvasDescList& descs, const PortraitCanvasDesc& desc);
  // The pairs alone, for a canvas table made while no manager exists.
  static void AppendPortraitCanvasDescs(CanvasDescList& descs, const PortraitCanvasDesc& desc);

 private:
  int32_t initialized = 0;
  PortraitInitConfig types;
  PortraitCanvasDesc canvasDesc = {};
};

}  // namespace Qo::Game::Common
