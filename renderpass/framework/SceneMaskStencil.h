// The material callbacks that switch the scene-mask stencil bit (0x80) around the character and
// opaque stage layers. The procedures that bracket those layers make one on the stack and call it
// directly; the engine could run the same objects as material callbacks.
#pragma once

#include <cstdint>

#include "qocore/DrawUtil.h"

namespace Qo::Game::Common {

// Stencil object mode and stencil on; with setMask non-zero what is drawn writes bit 0x80 (the
// characters), with 0 it clears that bit (the stage drawn over them).
class SceneMaskStencilApplyingMCbFunctor : public Eva::IEmMaterialCallbackFunctor {
 public:
  explicit SceneMaskStencilApplyingMCbFunctor(int32_t mask) : setMask(mask) {}
  void Callback(Eva::EmDrawContext* context, uint8_t state) override;

  int32_t setMask;
};

// Stencil off with the default test and operations, stencil object mode off.
class SceneMaskStencilResetMCbFunctor : public Eva::IEmMaterialCallbackFunctor {
 public:
  void Callback(Eva::EmDrawContext* context, uint8_t state) override;
};

}  // namespace Qo::Game::Common
