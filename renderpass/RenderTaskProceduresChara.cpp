// Character and stage procedures: the render state that frames the host's 2D menu background and
// the scene-mask stencil bit around the character layer.
#include "renderpass/framework/RenderTaskCommon.h"
#include "renderpass/RenderTaskProcedures.h"
#include "renderpass/framework/SceneMaskStencil.h"
#include "scene/Scene.h"

namespace Qo::Game::Common {

namespace {
constexpr int32_t MRT_TARGET_1 = 1;
constexpr uint32_t CHARA_SAMPLER_STAGE = 4;
constexpr uint32_t CHARA_SAMPLER_SLOT = 1;

// A procedure that only sets render state for what follows it in its sub-scene.
template <typename Body>
void bracket(Eva::EmTask& task, Body body) {
  task::TaskFrame frame(task);
  if (!frame.Valid()) return;
  frame.Begin();
  body(frame.context);
  frame.End();
}
}  // namespace

// The host draws the 2D menu background between these two without touching target 1.
void renderMenuCmnBgBegin(Eva::EmTask& task) {
  bracket(task, [](Eva::EmDrawContext* c) { c->GetGDC()->SetColorBufferMaskMrt(0, MRT_TARGET_1); });
}

void renderMenuCmnBgEnd(Eva::EmTask& task) {
  bracket(task, [](Eva::EmDrawContext* c) { c->GetGDC()->SetColorBufferMaskMrt(15, MRT_TARGET_1); });
}

void renderCharaBegin(Eva::EmTask& task) {
  bracket(task, [](Eva::EmDrawContext* c) {
    // Characters write the scene-mask bit, which the edge lines and merges test later.
    SceneMaskStencilApplyingMCbFunctor(1).Callback(c, 0);
    c->GetGDC()->SetZBufferState(1, 1);
    // The character shaders light by the camera's position; the rest of the state stands without
    // a scene.
    if (const Scene* scene = Scene::GetInstancePtr()) scene->SetMainCameraWorldPositionVS(c, 245);
    task::SetSampler(c, CHARA_SAMPLER_STAGE, CHARA_SAMPLER_SLOT);
  });
}

void renderCharaEnd(Eva::EmTask& task) {
  bracket(task, [](Eva::EmDrawContext* c) { SceneMaskStencilResetMCbFunctor().Callback(c, 0); });
}

void renderStageMainOpaqueEnd(Eva::EmTask& task) {
  bracket(task, [](Eva::EmDrawContext* c) { SceneMaskStencilResetMCbFunctor().Callback(c, 0); });
}

}  // namespace Qo::Game::Common
