// The cameras the post-effect bridge reads. They are the scene's; the scene's reads join with the
// scene, and until then there is no camera to hand out, which the bridge takes as "no camera"
// (it keeps its last camera state and uses its default aspect).
#include "renderpass/RenderTaskProcedures.h"

namespace Qo::Game::Common {

const Eva::EmCamera* getMainCameraForPostFx() { return nullptr; }
const Eva::EmCamera* getMainPrevCameraForPostFx() { return nullptr; }

}  // namespace Qo::Game::Common
