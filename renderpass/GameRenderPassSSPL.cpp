// The frame's screen-space point-light part: the holder of the point-light manager, its
// initialiser and finaliser, and the schedule's call that appends its tasks.
#include "renderpass/GameRenderPass.h"
#include "renderpass/GameRenderPassHolders.h"

namespace Qo::Game::Common {

// The point-light manager has not joined the frame yet: no holder, the finaliser only clears what
// the frame keeps of it, and the schedule gets no tasks from it.
Qo::SingletonObjBase* createSSPLManagerHolder() { return nullptr; }

void GameRenderPass::InitializeSSPL() {}

void GameRenderPass::FinalizeSSPL() { ssplFlag = 0; }

void GameRenderPass::makeSSPLRenderPassTasks() {}

}  // namespace Qo::Game::Common
