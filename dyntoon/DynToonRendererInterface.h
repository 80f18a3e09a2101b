// The toon renderer: owner of the toon rendering units and of the toon canvases they draw into.
// So far only its configuration record and the description of its canvases exist; the renderer
// itself joins the frame with the toon subsystem.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "qocore/Canvas.h"
#include "renderpass/Export.h"

namespace Qo::DynToon {

class QO_RENDERPASS_API DynToonRendererInterface {
 public:
  struct InitConfig {
    int32_t reserved0;                   // stored, not consulted
    int32_t unchangeSamplerStateOption;  // handed to every unit on preparation
  };

  using CanvasDescList = std::vector<std::pair<int, Qo::Eva::EmCanvasDesc>>;

  static constexpr uint32_t TOON_CANVAS_WIDTH = 128;
  static constexpr uint32_t TOON_CANVAS_HEIGHT = 32;

  // Appends the description of every toon canvas id from `first` to `last` inclusive (none when
  // last < first). The description needs no renderer, so the canvas table can be made before one
  // exists.
  static void MakeDynToonCanvasDesc(int first, int last, CanvasDescList& descs);
};

}  // namespace Qo::DynToon
