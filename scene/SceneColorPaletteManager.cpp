#include "scene/SceneColorPaletteManager.h"

#include <array>

namespace Qo::Game::Common {

namespace {

constexpr std::array<uint32_t, 16> kNamedColors = {
    0x00000000u, 0xFFEE1111u, 0xFF11EE11u, 0xFF1111EEu, 0xFFEEEE11u, 0xFF11EEEEu, 0xFFEE11EEu, 0xFFEE9911u,
    0xFF11EE99u, 0xFF9911EEu, 0xFFEEAAAAu, 0xFFAAEEAAu, 0xFFAAAAEEu, 0xFFFFFFFFu, 0xFF999999u, 0xFF111111u,
};

// Past the named colours the table is a ramp that wraps around in 32 bits; from id 101 on the
// alpha byte is no longer 0xFF, and that is the table the shaders were made for.
constexpr uint32_t rampColor(uint32_t id) { return 0xFF000000u + (id - 15u) * 0x00030201u; }

}  // namespace

SceneColorPaletteManager::SceneColorPaletteManager()
    : initialized(0), paletteParams(), paletteCanvasHandle(0xFFFFFFFFu) {}

SceneColorPaletteManager::~SceneColorPaletteManager() {
  initialized = 0;
  clearColors();
}

void SceneColorPaletteManager::clearColors() {
  for (PaletteParam& param : paletteParams) param.color = 0;
}

void SceneColorPaletteManager::Initialize() {
  initialized = 0;
  clearColors();
  for (uint32_t id = 0; id < static_cast<uint32_t>(CP_ID_NUM); ++id) {
    paletteParams[id].color = id < kNamedColors.size() ? kNamedColors[id] : rampColor(id);
  }
  initialized = 1;
}

void SceneColorPaletteManager::Finalize() {
  initialized = 0;
  clearColors();
}

void SceneColorPaletteManager::SetColorPaletteParam(int id, const PaletteParam& param) {
  if (initialized == 0 || id <= CP_ID_ZERO || id >= CP_ID_NUM) return;
  paletteParams[id] = param;
}

void SceneColorPaletteManager::MakeColorPaletteCanvasDesc(Qo::Eva::EmCanvasDesc& desc) const {
  desc.kind = 0;
  desc.format = 0;
  desc.sizeClass = 0;
  desc.width = PALETTE_CANVAS_SIZE;
  desc.height = PALETTE_CANVAS_SIZE;
  desc.reserved[0] = 0;
}

void SceneColorPaletteManager::RegisterCanvas(unsigned int handle) {
  if (initialized == 0 || handle == 0 || handle == 0xFFFFFFFFu) return;
  paletteCanvasHandle = handle;
}

}  // namespace Qo::Game::Common
