/*
 * Answers, for the task procedures, whether the post-effect bridge can be used and whether
 * optional character work is due this frame. SetDepthFactorPS goes through ReadyBridge, so an
 * uninitialised bridge leaves the shader register as it was.
 */
#include "renderpass/RenderTaskChecks.h"

#include "postfx/PostFxInterface.h"
#include "renderpass/RenderTaskProcedures.h"
#include "scene/Scene.h"

namespace Qo::Game::Common::task {

// ---- the scene's switches and the post-effect bridge, shared by the procedures ----

PostFx::PostFxInterface* ReadyBridge() {
  PostFx::PostFxInterface* bridge = PostFx::PostFxInterface::GetInstancePtr();
  return bridge != nullptr && bridge->IsInitialized() != 0 ? bridge : nullptr;
}

void SetDepthFactorPS(Eva::EmDrawContext* context) {
  const PostFx::PostFxInterface* bridge = ReadyBridge();
  if (bridge != nullptr && bridge->UsesOptimizedDepthFactor() != 0)
    bridge->SetDepthMapDepthFactorShaderConstant(context, 110);
}

bool HUDCharaEdgeActive(const Scene& scene) {
  HUDCharaEdgeParam param;
  scene.GetHUDCharaEdge(param);
  return IsHUDCharaEdgeActive(param);
}

bool CharaSubBufferBackDrawn(const Scene& scene) {
  // One back type is enough to need the sub buffers filled; the merges that use them test a single
  // type and the general draw switch too.
  return scene.IsCharaSubBufferDrawBack(CharaSubBufferDrawParam::BACK_TYPE_1) != 0 ||
         scene.IsCharaSubBufferDrawBack(CharaSubBufferDrawParam::BACK_TYPE_2) != 0;
}

// ---- end shared scene and bridge tests ----

}  // namespace Qo::Game::Common::task
