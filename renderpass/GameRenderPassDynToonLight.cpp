// The frame's toon-light part: the holder of the scene toon-light manager and its initialiser and
// finaliser.
#include "qocore/Draw.h"
#include "renderpass/GameRenderPass.h"
#include "renderpass/GameRenderPassHolders.h"
#include "scene/SceneDynToonLightManager.h"

namespace Qo::Game::Common {

namespace {

// One id per draw context for the lighting interface's per-context sources, and eight for the host.
constexpr int32_t kHostLightSourceIds = 8;

}  // namespace

Qo::SingletonObjBase* createDynToonLightManagerHolder() {
  return Qo::SingletonObj<SceneDynToonLightManager>::Create();
}

void GameRenderPass::InitializeDynToonLight() {
  SceneDynToonLightManager* manager = SceneDynToonLightManager::GetInstancePtr();
  if (manager == nullptr) return;
  manager->Initialize({Qo::Eva::EmDraw::GetInstance()->GetContextNum() + kHostLightSourceIds});
  dynToonLightFlag = 1;
}

void GameRenderPass::FinalizeDynToonLight() {
  dynToonLightFlag = 0;
  SceneDynToonLightManager* manager = SceneDynToonLightManager::GetInstancePtr();
  if (manager != nullptr && manager->IsInitialized() != 0) manager->Finalize();
}

}  // namespace Qo::Game::Common
