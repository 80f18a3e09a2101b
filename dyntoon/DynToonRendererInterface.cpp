#include "dyntoon/DynToonRendererInterface.h"

#include <cstdint>

namespace Qo::DynToon {

void DynToonRendererInterface::MakeDynToonCanvasDesc(int first, int last, CanvasDescList& descs) {
  // Counted in 64 bits so that a last id of INT_MAX ends the loop.
  for (int64_t id = first; id <= last; ++id) {
    descs.emplace_back(static_cast<int>(id),
                       Qo::Eva::EmCanvasDesc{0, 0, 0, TOON_CANVAS_WIDTH, TOON_CANVAS_HEIGHT, {0, 0}});
  }
}

}  // namespace Qo::DynToon
