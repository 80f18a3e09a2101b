// The scene's colour palette: 256 packed colours that materials index, drawn every frame into a
// 16 x 16 canvas. The palette's table and canvas exist here; its render task joins the frame with
// the schedule.
#pragma once

#include <cstdint>

#include "qocore/Canvas.h"
#include "renderpass/Export.h"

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
  void Finalize();
  int IsInitialized() const { return initialized; }

  // The caller passes an id from 0 to 255.
  const PaletteParam& GetColorPaletteParam(int id) const { return paletteParams[id]; }
  // Ids 1 to 255 while initialised; anything else is ignored.
  void SetColorPaletteParam(int id, const PaletteParam& param);

  // Describes the palette canvas; word 6 is the caller's.
  void MakeColorPaletteCanvasDesc(Qo::Eva::EmCanvasDesc& desc) const;
  // Takes the palette canvas while initialised; 0 and 0xFFFFFFFF are no canvas.
  void RegisterCanvas(unsigned int handle);
  unsigned int GetCanvasHandle() const { return paletteCanvasHandle; }

 private:
  void clearColors();

  int32_t initialized;
  PaletteParam paletteParams[CP_ID_NUM];
  uint32_t paletteCanvasHandle;
};

}  // namespace Qo::Game::Common
