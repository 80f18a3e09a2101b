/*
 * One callback turns stencil on and picks between setting and clearing a single bit for the draws
 * that follow, and the other returns to neutral settings afterwards, without either saving what
 * was set before.
 */
#include "renderpass/framework/SceneMaskStencil.h"

#include "qocore/Draw.h"

namespace Qo::Game::Common {

namespace {
constexpr int32_t SCENE_MASK_BIT = 0x80;
constexpr Eva::EmCmpType CMP_ALWAYS = 8;
constexpr Eva::EmStencilOp OP_KEEP = 1, OP_ZERO = 2, OP_REPLACE = 3;
}  // namespace

void SceneMaskStencilApplyingMCbFunctor::Callback(Eva::EmDrawContext* context, uint8_t /*state*/) {
  if (context == nullptr) return;
  Eva::EmGeDeviceContext* device = context->GetGDC();
  context->SetStencilObjectModeEnable(1);
  device->SetStencilBufferState(1);
  if (setMask != 0) {
    // With reference and write mask both 0x80, a stored 0x05 becomes 0x85.
    device->SetStencilTestFunc(SCENE_MASK_BIT, CMP_ALWAYS, SCENE_MASK_BIT, SCENE_MASK_BIT);
    device->SetStencilOperation(OP_KEEP, OP_KEEP, OP_REPLACE);
  } else {
    // Zeroing under the write mask 0x80 clears the scene-mask bit and leaves the others.
    device->SetStencilTestFunc(0, CMP_ALWAYS, SCENE_MASK_BIT, SCENE_MASK_BIT);
    device->SetStencilOperation(OP_KEEP, OP_KEEP, OP_ZERO);
  }
}

void SceneMaskStencilResetMCbFunctor::Callback(Eva::EmDrawContext* context, uint8_t /*state*/) {
  if (context == nullptr) return;
  Eva::EmGeDeviceContext* device = context->GetGDC();
  device->SetStencilBufferState(0);
  // Full masks go back too, or later stencil users that set none would still write only bit 0x80.
  device->SetStencilTestFunc(0, CMP_ALWAYS, 0xFFFFFFFFu, 0xFFFFFFFFu);
  device->SetStencilOperation(OP_KEEP, OP_KEEP, OP_KEEP);
  context->SetStencilObjectModeEnable(0);
}

}  // namespace Qo::Game::Common
