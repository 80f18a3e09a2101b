// The render pass of the game: the frame's singleton.
#pragma once

#include "qocore/Types.h"
#include "renderpass/Export.h"

namespace Qo::Eva {
class EmDrawContext;
}

namespace Qo::Game::Common {

class QO_RENDERPASS_API GameRenderPass {
 public:
  // Draws the rectangle (rw x rh at x, y) with each vertex carrying the view-space ray of its
  // screen corner at unit depth, for passes that rebuild view positions from depth; VS c43 gets
  // (rw, rh, near, far). The target size arguments are not used: the rectangle is its own
  // target. Changes no depth, cull or projection state.
  static void DrawRectangleScreenViewPos(Eva::EmDrawContext* context, float sw, float sh, float rw, float rh, float x,
                                         float y);
};

}  // namespace Qo::Game::Common
