// The scene's colour palette: 256 packed colours that materials index, drawn every frame by its
// own render task into a 16 x 16 canvas, one texel per id.
#pragma once

#include <cstdint>

#include "qocore/Canvas.h"
#include "renderpass/framework/Export.h"
#include "renderpass/framework/RenderPassTables.h"

namespace Qo::Eva {
class EmDrawContext;
class EmTask;
}  // namespace Qo::Eva

namespace Qo::Game::Common {

class QO_RENDERPASS_API SceneColorPaletteManager {
 public:
  // One packed colour, in the channel order of the engine's vertex colour.
  struct PaletteParam {
    uint32_t color;
  };

  static constexpr int CP_ID_INVALID = -1;
  static constexpr int CP_ID_ZERO = 0;  // always colour 0
  static constexpr int CP_ID_NUM = 256;
  static constexpr uint32_t PALETTE_CANVAS_SIZE = 16;

  SceneColorPaletteManager();
  virtual ~SceneColorPaletteManager();
  SceneColorPaletteManager(const SceneColorPaletteManager&) = default;
  SceneColorPaletteManager& operator=(const SceneColorPaletteManager&) = default;

  // Writes the default table; the registered canvas stays.
  void Initialize();
  // Forgets the registered canvas with the table.
  void Finalize();
  int IsInitialized() const { return initialized; }

  // An id outside 0 to 255 answers the colour of id 0.
  const PaletteParam& GetColorPaletteParam(int id) const {
    return paletteParams[id >= 0 && id < CP_ID_NUM ? id : CP_ID_ZERO];
  }
  // Ids 1 to 255 while initialised; anything else is ignored.
  void SetColorPaletteParam(int id, const PaletteParam& param);

  // Describes the palette canvas; word 6 is the caller's.
  void MakeColorPaletteCanvasDesc(Qo::Eva::EmCanvasDesc& desc) const;
  // Takes the palette canvas while initialised; 0 and 0xFFFFFFFF are no canvas.
  void RegisterCanvas(unsigned int handle);
  unsigned int GetCanvasHandle() const { return paletteCanvasHandle; }

  // Adds the "Common Color Palette Render" task's State (bound to the palette canvas alone);
  // nothing while not initialised.
  void MakeColorPaletteRenderPassTaskState(int key, Qo::RenderPass::SubScenePriority subScene);
  // Draws the whole table into the bound target, one texel per id, in one draw; the blend, depth
  // and cull state are restored. Nothing while not initialised.
  void DrawColorPalette(Qo::Eva::EmDrawContext* context) const;

 private:
  static void taskProcRender(Qo::Eva::EmTask& task);
  void clearColors();

  int32_t initialized;
  PaletteParam paletteParams[CP_ID_NUM];
  uint32_t paletteCanvasHandle;
};

}  // namespace Qo::Game::Common
