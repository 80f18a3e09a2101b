// The cameras the post-effect bridge reads: the scene's. Without a scene there is no camera to hand
// out, which the bridge takes as "no camera" (it keeps its last camera state and uses its default
// aspect).
#include "renderpass/RenderTaskProcedures.h"
#include "scene/Scene.h"

namespace Qo::Game::Common {

const Eva::EmCamera* getMainCameraForPostFx() {
  const Scene* scene = Scene::GetInstancePtr();
  return scene != nullptr ? scene->GetMainCamera() : nullptr;
}

const Eva::EmCamera* getMainPrevCameraForPostFx() {
  const Scene* scene = Scene::GetInstancePtr();
  return scene != nullptr ? scene->GetMainPrevCamera() : nullptr;
}

}  // namespace Qo::Game::Common
