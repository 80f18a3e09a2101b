// The scene's members that live in the post-effect bridge's per-screen states rather than in the
// scene: the full-screen blur and the light-shaft source.
#include "postfx/PostFxInterface.h"
#include "postfx/PostFxStateMgr.h"
#include "renderpass/framework/FrameServices.h"
#include "scene/Scene.h"

namespace Qo::Game::Common {

namespace {

using Qo::PostFx::PostFxState_Pelta;

// The per-screen states, when the frame and its bridge are up.
Qo::PostFx::PostFxPeltaStateMgr* stateManager() {
  const IFrameServices* frame = FrameServices();
  if (frame == nullptr || frame->IsInitialized() == 0) return nullptr;
  const Qo::PostFx::PostFxInterface* bridge = Qo::PostFx::PostFxInterface::GetInstancePtr();
  if (bridge == nullptr) return nullptr;
  return bridge->GetPeltaPostFxStateMgr();
}

}  // namespace

// A screen at or beyond the manager's count is not copied out, so it reads as the default state.
int Scene::getPostFxState(PostFxState_Pelta& out, uint32_t screen) const {
  const Qo::PostFx::PostFxPeltaStateMgr* manager = stateManager();
  if (manager == nullptr) return 0;
  manager->getState(out, screen);
  return 1;
}

int Scene::updatePostFxState(const PostFxState_Pelta& state, uint32_t screen) {
  Qo::PostFx::PostFxPeltaStateMgr* manager = stateManager();
  if (manager == nullptr) return 0;
  manager->setState(state, screen);
  return 1;
}

void Scene::GetFullScreenBlur(FullScreenBlurParam& out, uint32_t screen) const {
  PostFxState_Pelta state;
  if (getPostFxState(state, screen) == 0) return;
  out.enable = state.gaussianBlurEnable != 0 ? 1 : 0;
  out.amount = state.gaussianBlurStrength;
}

int Scene::IsFullScreenBlurEnabled(uint32_t screen) const {
  PostFxState_Pelta state;
  if (getPostFxState(state, screen) == 0) return 0;
  return state.gaussianBlurEnable != 0 ? 1 : 0;
}

void Scene::SetFullScreenBlur(const FullScreenBlurParam& param, uint32_t screen) {
  PostFxState_Pelta state;
  if (getPostFxState(state, screen) == 0) return;
  state.gaussianBlurEnable = param.enable != 0 ? 1 : 0;
  state.gaussianBlurStrength = param.amount;
  updatePostFxState(state, screen);
}

void Scene::SetLightShaftSourcePosition(const EmVector& position) {
  for (uint32_t screen = 0;; ++screen) {
    // The frame or the bridge may go between screens; each access checks again.
    const Qo::PostFx::PostFxPeltaStateMgr* manager = stateManager();
    if (manager == nullptr || screen >= manager->getCount()) return;
    PostFxState_Pelta state;
    if (getPostFxState(state, screen) == 0) return;
    state.lightShaftPosition = position;
    if (updatePostFxState(state, screen) == 0) return;
  }
}

void Scene::GetLightShaftSourcePosition(EmVector& out) const {
  PostFxState_Pelta state;
  if (getPostFxState(state, 0) != 0) out = state.lightShaftPosition;
}

}  // namespace Qo::Game::Common
