// The checks the task procedures share that read the scene or the post-effect bridge. They live
// with the procedures, above the subsystems, so that the framework under the subsystems stays free
// of them.
#pragma once

#include "qocore/Draw.h"

namespace Qo::PostFx {
class PostFxInterface;
}  // namespace Qo::PostFx

namespace Qo::Game::Common {
class Scene;
}  // namespace Qo::Game::Common

namespace Qo::Game::Common::task {

// ---- the scene's switches and the post-effect bridge, shared by the procedures ----
// The bridge when it exists and is initialised, else null.
PostFx::PostFxInterface* ReadyBridge();
// PS c110 = the depth factor of the depth maps, when the bridge is ready and uses the optimised
// factor; nothing otherwise.
void SetDepthFactorPS(Eva::EmDrawContext* context);
// The scene's HUD chara edge is drawn this frame.
bool HUDCharaEdgeActive(const Scene& scene);
// Some character sub buffer is drawn behind another layer (back type 1 or 2).
bool CharaSubBufferBackDrawn(const Scene& scene);
// ---- end shared scene and bridge tests ----

}  // namespace Qo::Game::Common::task
