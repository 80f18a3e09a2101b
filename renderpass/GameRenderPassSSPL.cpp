// The frame's screen-space point-light part: the holder of the point-light manager, its
// initialiser and finaliser, and the schedule's call that appends its tasks.
#include "renderpass/framework/CanvasIds.h"
#include "renderpass/GameRenderPass.h"
#include "renderpass/GameRenderPassHolders.h"
#include "scene/SceneSSPLManager.h"

namespace Qo::Game::Common {

Qo::SingletonObjBase* createSSPLManagerHolder() { return Qo::SingletonObj<SceneSSPLManager>::Create(); }

// The host's call: the frame's own Initialize leaves the point lights uninitialised.
void GameRenderPass::InitializeSSPL() {
  SceneSSPLManager* manager = SceneSSPLManager::GetInstancePtr();
  if (manager == nullptr) return;
  manager->Initialize();
  ssplFlag = 1;
}

void GameRenderPass::FinalizeSSPL() {
  ssplFlag = 0;
  SceneSSPLManager* manager = SceneSSPLManager::GetInstancePtr();
  if (manager != nullptr && manager->IsInitialized() != 0) manager->Finalize();
}

// Lights are drawn at low resolution against the post-effect depth map and blended into the main
// scene.
void GameRenderPass::makeSSPLRenderPassTasks() {
  if (startState.ssplEnable == 0) return;
  SceneSSPLManager* manager = SceneSSPLManager::GetInstancePtr();
  if (manager == nullptr) return;
  const SSPLRenderPassDesc desc{0x4480000u,
                                0x4480001u,
                                50,
                                colorHandle(RENDER_COLOR_BUFFER_MAIN_SCENE),
                                depthHandle(RENDER_DEPTH_BUFFER_MAIN_DEPTH),
                                colorHandle(RENDER_COLOR_BUFFER_DEPTH_MAP_POSTFX),
                                colorHandle(RENDER_COLOR_BUFFER_LOWREZ),
                                colorHandle(RENDER_COLOR_BUFFER_LOWREZ),
                                depthHandle(RENDER_DEPTH_BUFFER_LOWREZ_DEPTH),
                                static_cast<uint32_t>(startState.ssplExtensionEnable)};
  manager->MakeSSPLRenderPassTaskState(desc);
}

}  // namespace Qo::Game::Common
