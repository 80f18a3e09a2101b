#include "scene/PortraitManager.h"

namespace Qo::Game::Common {

PortraitManager::PortraitManager() = default;
PortraitManager::~PortraitManager() = default;

void PortraitManager::MakePortraitCanvasDesc(CanvasDescList& descs, const PortraitCanvasDesc& desc) {
  canvasDesc = desc;
  AppendPortraitCanvasDescs(descs, desc);
}

void PortraitManager::AppendPortraitCanvasDescs(CanvasDescList& descs, const PortraitCanvasDesc& desc) {
  // Ids run on across the entries, so the atlas canvases of all types are consecutive.
  uint32_t id = desc.baseCanvasId;
  for (const PortraitCanvasDesc::Entry& entry : desc.entries) {
    const Qo::Eva::EmCanvasDesc canvas{0, 0, static_cast<int32_t>(entry.sizeClass), entry.width, entry.height, {0, 0}};
    for (uint32_t i = 0; i < entry.canvasCount; ++i) descs.emplace_back(static_cast<int>(id++), canvas);
  }
}

}  // namespace Qo::Game::Common
