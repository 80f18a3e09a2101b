// The frame's toon-light part: the holder of the scene toon-light manager and its initialiser and
// finaliser.
#include "renderpass/GameRenderPass.h"
#include "renderpass/GameRenderPassHolders.h"

namespace Qo::Game::Common {

// The toon-light manager has not joined the frame yet: no holder, and the finaliser only clears
// what the frame keeps of it.
Qo::SingletonObjBase* createDynToonLightManagerHolder() { return nullptr; }

void GameRenderPass::InitializeDynToonLight() {}

void GameRenderPass::FinalizeDynToonLight() { dynToonLightFlag = 0; }

}  // namespace Qo::Game::Common
