// What every task procedure of the schedule shares: its work record, draw context 0, its State and
// drawing rectangle, the frame's per-frame state copies, the screen buffer and small recording
// helpers.
#pragma once

#include <cstdint>

#include "qocore/Draw.h"
#include "qocore/Task.h"
#include "qocore/Types.h"
#include "renderpass/framework/GameRenderPassState.h"
#include "renderpass/framework/RenderPassFramework.h"
#include "renderpass/framework/RenderPassTables.h"

namespace Qo::Game::Common::task {

// The task's work record, draw context 0, its State and the drawing rectangle of its post param
// (target width and height sw, sh; rectangle width and height rw, rh).
struct TaskFrame {
  RenderPass::RenderTaskWork* work;
  Eva::EmDrawContext* context;
  RenderPass::State* state;
  float sw = 0.0f, sh = 0.0f, rw = 0.0f, rh = 0.0f;

  explicit TaskFrame(Eva::EmTask& task);
  // False when the task has no State or there is no draw context: the procedure records nothing.
  bool Valid() const { return context != nullptr && state != nullptr; }
  // The rectangle of the State's post param.
  void ComputeRectangle();
  void Begin() { RenderPass::BeginRender(context, work); }
  void End() { RenderPass::EndRender(context, work); }
  Eva::EmGeDeviceContext* Device() { return context->GetGDC(); }
};

// The frame's copies of the two state records that GameRenderPass::Execute refreshes before the
// tasks run; the defaults while there is no render pass.
GameRenderPassState FrameState();
GameRenderPassTargetState FrameTargetState();

// The canvas handles of the canvas table; 0xFFFFFFFF without a table or an entry.
uint32_t ColourCanvas(uint32_t id);
uint32_t DepthCanvas(uint32_t id);

// Colour canvas 235 plus the state manager's current render-target index: the buffer the frame is
// drawn into before it reaches the device's back buffer. 0xFFFFFFFF from canvas 238 on.
uint32_t ScreenBuffer();

// A technique of the frame's table, or an engine technique index as it is.
void ApplyTechnique(Eva::EmDrawContext* context, RenderPass::RenderTechniqueId id);
void ApplyEngineTechnique(Eva::EmDrawContext* context, int32_t index);

void SetPixelConstant(Eva::EmDrawContext* context, int32_t reg, float x, float y, float z, float w);
void SetVertexConstant(Eva::EmDrawContext* context, int32_t reg, float x, float y, float z, float w);
// VS c43 = (full-screen width, height, near, far).
void SetScreenAndClipVS(Eva::EmDrawContext* context);

// Binds the sampler of a framework slot to texture stage `stage` of the pixel shader.
void SetSampler(Eva::EmDrawContext* context, uint32_t stage, uint32_t slot);

}  // namespace Qo::Game::Common::task
